#include "tavix/hidmaestro/answers.h"

#include <algorithm>
#include <array>
#include <optional>

#include "codec/hex.h"
#include "tavix/core/midi_pin.h"
#include "tavix/hidmaestro/answers_json.h"

namespace tavix::hidmaestro {
namespace {

using pivora::codec::hex_digit;

// ---------------------------------------------------------------------------------------------
// The compiled-in answers texts

constexpr std::string_view kXusbCompanion = R"json({
  "id": "xusb-companion",
  "comment": "answers of a wired gamepad's XUSB companion",
  "xusbAnswers": {
    "defaults": {
      "via": "xusbCompanion",
      "subType": "gamepad",
      "flags": ["voice", "pmd"],
      "battery": {"type": "wired", "level": "full"}
    },
    "answers": [
      {"name": "GET_INFORMATION", "ioctl": "0x80006000", "minOutput": 0, "mode": "exact",
       "bytes": "03 01 01 00 00 00 00 00 00 00 00 00",
       "fields": [{"at": 8, "value": "information.vid"}, {"at": 10, "value": "information.pid"}]},
      {"name": "GET_CAPABILITIES, GamepadCapabilities0101", "ioctl": "0x8000E004", "minOutput": 0,
       "mode": "exact",
       "bytes": "03 01 00 00 FF F7 FF FF C0 FF C0 FF C0 FF C0 FF FF FF FF FF 00 00 FF FF",
       "fields": [{"at": 3, "value": "subType"}]},
      {"name": "GET_CAPABILITIES, GamepadCapabilities0102", "ioctl": "0x8000E004", "minOutput": 36,
       "mode": "exact",
       "bytes": "03 01 01 00 00 00 00 00 00 00 10 01 00 FA 34 22 FF F7 FF FF C0 FF C0 FF C0 FF C0 FF FF FF FF FF 00 00 FF FF",
       "fields": [{"at": 3, "value": "subType"}, {"at": 4, "value": "flags"},
                  {"at": 6, "value": "capabilities.vid"}, {"at": 8, "value": "capabilities.pid"},
                  {"at": 12, "value": "controllerIndex"}]},
      {"name": "GET_BATTERY_INFORMATION", "ioctl": "0x8000E018", "minOutput": 0, "mode": "exact",
       "bytes": "00 00 00 00",
       "fields": [{"at": 2, "value": "battery.type"}, {"at": 3, "value": "battery.level"}]},
      {"name": "GET_INFORMATION_EX", "ioctl": "0x8000E3FC", "minOutput": 0, "mode": "upTo",
       "bytes": "03 01 01 01", "size": 64,
       "fields": [{"at": 8, "value": "information.vid"}, {"at": 10, "value": "information.pid"}]}
    ]
  }
})json";

constexpr std::string_view kDualSense = R"json({
  "id": "sony-dualsense",
  "comment": "feature reports of a wired DualSense",
  "featureStubs": {
    "reports": [
      {"id": "0x05", "size": 41, "minLength": 41, "data": "05000000000000401FC0E0401FC0E0401FC0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "motion calibration"},
      {"id": "0x09", "size": 20, "minLength": 20, "data": "0902484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information: address 02:48:4D:00:00:index"},
      {"id": "0x20", "size": 64, "minLength": 64, "data": "204A756C202034203230323531303A31303A333203000400101300002A00100101C800000000000000000000300600003C0001000A0002000600000000000000", "notify": true, "comment": "firmware information"},
      {"id": "0x12", "size": 16, "minLength": 16, "data": "1202484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information, same address"},
      {"id": "0x22", "size": 64, "minLength": 64, "data": "22", "notify": true},
      {"id": "0x02", "sizes": [41, 37], "data": "02000000000000401FC0E0401FC0E0401FC0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "calibration"},
      {"id": "0xA3", "size": 49, "minLength": 49, "data": "A34175672020332032303133000000000030373A30313A3132000000000000000000010031030000004900050000800300", "notify": true, "comment": "firmware and hardware information"}
    ]
  }
})json";

constexpr std::string_view kDualShock4 = R"json({
  "id": "sony-dualshock4",
  "comment": "feature reports of a wired DualShock 4",
  "featureStubs": {
    "reports": [
      {"id": "0x05", "size": 41, "minLength": 41, "data": "05000000000000401F401F401FC0E0C0E0C0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "motion calibration"},
      {"id": "0x09", "size": 20, "minLength": 20, "data": "0902484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information: address 02:48:4D:00:00:index"},
      {"id": "0x20", "size": 64, "minLength": 64, "data": "204A756C202034203230323531303A31303A333203000400101300002A00100101C800000000000000000000300600003C0001000A0002000600000000000000", "notify": true, "comment": "firmware information"},
      {"id": "0x12", "size": 16, "minLength": 16, "data": "1202484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information, same address"},
      {"id": "0x22", "size": 64, "minLength": 64, "data": "22", "notify": true},
      {"id": "0x02", "sizes": [41, 37], "data": "02000000000000401FC0E0401FC0E0401FC0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "calibration"},
      {"id": "0xA3", "size": 49, "minLength": 49, "data": "A34175672020332032303133000000000030373A30313A3132000000000000000000010031030000004900050000800300", "notify": true, "comment": "firmware and hardware information"}
    ]
  }
})json";

constexpr std::string_view kDualSenseEdge = R"json({
  "id": "sony-dualsense-edge",
  "comment": "feature reports of a wired DualSense Edge",
  "featureStubs": {
    "reports": [
      {"id": "0x05", "size": 41, "minLength": 41, "data": "05000000000000401FC0E0401FC0E0401FC0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "motion calibration"},
      {"id": "0x09", "size": 20, "minLength": 20, "data": "0902484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information: address 02:48:4D:00:00:index"},
      {"id": "0x20", "size": 64, "minLength": 64, "data": "204A756C202034203230323531303A31303A333203004400101300002A00100101C800000000000000000000170200003C0001000A0002000600000000000000", "notify": true, "comment": "firmware information"},
      {"id": "0x12", "size": 16, "minLength": 16, "data": "1202484D000000", "notify": true, "patch": [{"at": 6, "length": 1, "encoding": "uint8", "source": "index"}], "comment": "pairing information, same address"},
      {"id": "0x22", "size": 64, "minLength": 64, "data": "22", "notify": true},
      {"id": "0x02", "sizes": [41, 37], "data": "02000000000000401FC0E0401FC0E0401FC0E0F401F401002000E0002000E0002000E0", "notify": true, "comment": "calibration"},
      {"id": "0xA3", "size": 49, "minLength": 49, "data": "A34175672020332032303133000000000030373A30313A3132000000000000000000010031030000004900050000800300", "notify": true, "comment": "firmware and hardware information"}
    ]
  }
})json";

// ---------------------------------------------------------------------------------------------
// Value forms

struct Named {
  std::string_view name;
  std::uint32_t value;
};

constexpr std::array<Named, 11> kSubTypes = {{{"unknown", 0x00},
                                              {"gamepad", 0x01},
                                              {"wheel", 0x02},
                                              {"arcadeStick", 0x03},
                                              {"flightStick", 0x04},
                                              {"dancePad", 0x05},
                                              {"guitar", 0x06},
                                              {"guitarAlternate", 0x07},
                                              {"drumKit", 0x08},
                                              {"guitarBass", 0x0B},
                                              {"arcadePad", 0x13}}};
constexpr std::array<Named, 5> kFlags = {
    {{"ffb", 0x01}, {"wireless", 0x02}, {"voice", 0x04}, {"pmd", 0x08}, {"noNavigation", 0x10}}};
constexpr std::array<Named, 5> kBatteryTypes = {{{"disconnected", 0x00},
                                                 {"wired", 0x01},
                                                 {"alkaline", 0x02},
                                                 {"nimh", 0x03},
                                                 {"unknown", 0xFF}}};
constexpr std::array<Named, 4> kBatteryLevels = {
    {{"empty", 0}, {"low", 1}, {"medium", 2}, {"full", 3}}};

template <std::size_t N>
std::optional<std::uint32_t> lookup(const std::array<Named, N>& table, std::string_view name) {
  for (const Named& n : table) {
    if (n.name == name) return n.value;
  }
  return std::nullopt;
}

// Hexadecimal digits (at least one) whose value is at most `max`.
std::optional<std::uint32_t> hex_number(std::string_view s, std::uint32_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string_view strip_one_prefix(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  return s;
}

// Hex byte: one optional prefix, then a value up to 0xFF.
std::optional<std::uint8_t> hex_byte(std::string_view s) {
  auto v = hex_number(strip_one_prefix(s), 0xFF);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// IOCTL code: the prefix is required; a "+" may follow it.
std::optional<std::uint32_t> ioctl_code(std::string_view s) {
  if (!s.starts_with("0x") && !s.starts_with("0X")) return std::nullopt;
  s.remove_prefix(2);
  if (s.starts_with("+")) s.remove_prefix(1);
  return hex_number(s, 0xFFFFFFFF);
}

// Hex bytes: white space anywhere, then pairs of digits.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view s) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// ---------------------------------------------------------------------------------------------
// XUSB answers

struct XusbEntry {
  std::uint32_t ioctl = 0;
  std::uint16_t min_output = 0;
  std::uint16_t mode = 0;
  std::vector<std::uint8_t> data;
};

constexpr std::size_t kMaxXusbAnswers = 8;
constexpr std::size_t kMaxXusbTable = 512;

std::optional<std::vector<std::uint8_t>> xusb_table(std::string_view text, std::uint16_t vid,
                                                    std::uint16_t pid, std::uint8_t index) {
  auto file = read_model_file(text);
  if (!file || !file->xusb_answers) return std::nullopt;
  const XusbModel& model = *file->xusb_answers;
  const XusbDefaults& d = model.defaults;
  if (d.via != "xusbCompanion") return std::nullopt;
  const auto sub_type = lookup(kSubTypes, d.sub_type);
  const auto battery_type = lookup(kBatteryTypes, d.battery.type);
  const auto battery_level = lookup(kBatteryLevels, d.battery.level);
  if (!sub_type || !battery_type || !battery_level) return std::nullopt;
  std::uint32_t flags = 0;
  for (const std::string& name : d.flags) {
    const auto bit = lookup(kFlags, name);
    if (!bit) return std::nullopt;
    flags |= *bit;
  }
  // Each value name: what it writes and in how many bytes.
  const std::array<std::pair<std::string_view, std::pair<std::uint32_t, std::size_t>>, 8> values = {
      {
          {"subType", {*sub_type, 1}},
          {"flags", {flags, 2}},
          {"battery.type", {*battery_type, 1}},
          {"battery.level", {*battery_level, 1}},
          {"information.vid", {vid, 2}},
          {"information.pid", {pid, 2}},
          {"capabilities.vid", {vid, 2}},
          {"capabilities.pid", {pid, 2}},
      }};

  if (model.answers.size() > kMaxXusbAnswers) return std::nullopt;
  std::vector<XusbEntry> entries;
  std::size_t total = 12;
  for (const XusbAnswer& a : model.answers) {
    XusbEntry e;
    const auto code = ioctl_code(a.ioctl);
    if (!code) return std::nullopt;
    e.ioctl = *code;
    e.min_output = a.min_output;
    if (a.mode == "exact") {
      e.mode = 0;
    } else if (a.mode == "upTo") {
      e.mode = 1;
    } else {
      return std::nullopt;
    }
    auto bytes = hex_bytes(a.bytes);
    if (!bytes) return std::nullopt;
    const std::uint64_t length = a.size.value_or(bytes->size());
    if (length < 1 || length > 64 || length < bytes->size()) return std::nullopt;
    e.data = std::move(*bytes);
    e.data.resize(length, 0);
    for (const XusbField& f : a.fields) {
      std::optional<std::pair<std::uint32_t, std::size_t>> value;
      if (f.value == "controllerIndex") value = {{index, 1}};
      for (const auto& [name, v] : values) {
        if (name == f.value) value = v;
      }
      if (!value || f.at > length || length - f.at < value->second) return std::nullopt;
      put(e.data, f.at, value->first, value->second);
    }
    total += 12 + e.data.size();
    entries.push_back(std::move(e));
  }
  if (total > kMaxXusbTable) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(total);
  append(out, total, 4);
  append(out, 4, 4);
  append(out, entries.size(), 4);
  std::size_t offset = 0;
  for (const XusbEntry& e : entries) {
    append(out, e.ioctl, 4);
    append(out, e.min_output, 2);
    append(out, e.mode, 2);
    append(out, offset, 2);
    append(out, e.data.size(), 2);
    offset += e.data.size();
  }
  for (const XusbEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Feature answers

struct FeatureEntry {
  std::uint8_t id = 0;
  std::uint8_t flags = 0;
  std::uint8_t length = 0;
  std::uint8_t min_length = 0;
  std::vector<std::uint8_t> sizes;  // largest first
  std::vector<std::uint8_t> data;
};

constexpr std::size_t kMaxFeatureReports = 64;
constexpr std::size_t kMaxFeatureData = 16384;

std::optional<FeatureEntry> feature_entry(const FeatureReport& r, std::uint8_t index) {
  FeatureEntry e;
  const auto id = hex_byte(r.id);
  if (!id) return std::nullopt;
  e.id = *id;
  auto data = hex_bytes(r.data);
  if (!data) return std::nullopt;
  std::uint64_t length = 0;
  std::uint64_t min_length = 0;
  if (r.sizes && !r.sizes->empty()) {
    if (r.sizes->size() > 4) return std::nullopt;
    for (std::uint64_t s : *r.sizes) {
      if (s < 1 || s > 64) return std::nullopt;
      e.sizes.push_back(static_cast<std::uint8_t>(s));
    }
    std::sort(e.sizes.begin(), e.sizes.end(), std::greater<>());
    length = e.sizes.front();
    min_length = e.sizes.back();
  } else {
    length = r.size && *r.size != 0 ? *r.size : data->size();
    min_length = r.min_length.value_or(0);
  }
  if (length < 1 || length > 64 || length < data->size() || min_length > length)
    return std::nullopt;
  e.length = static_cast<std::uint8_t>(length);
  e.min_length = static_cast<std::uint8_t>(min_length);
  e.data = std::move(*data);
  e.data.resize(length, 0);
  if (r.patch) {
    for (const FeaturePatch& p : *r.patch) {
      if (p.encoding != "uint8" || p.source != "index" || p.length != 1 || p.at >= length) {
        return std::nullopt;
      }
      e.data[p.at] = index;
    }
  }
  e.flags = r.notify.value_or(false) ? 0x10 : 0;
  return e;
}

std::optional<std::vector<std::uint8_t>> feature_table(std::string_view text, std::uint8_t index) {
  auto file = read_model_file(text);
  if (!file || !file->feature_stubs) return std::nullopt;
  const auto& reports = file->feature_stubs->reports;
  if (reports.size() > kMaxFeatureReports) return std::nullopt;
  std::vector<FeatureEntry> entries;
  std::size_t data_size = 0;
  for (const FeatureReport& r : reports) {
    auto e = feature_entry(r, index);
    if (!e) return std::nullopt;
    data_size += e->sizes.size() + e->length;
    entries.push_back(std::move(*e));
  }
  if (data_size > kMaxFeatureData) return std::nullopt;

  const std::size_t total = 16 + 16 * entries.size() + data_size;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  append(out, total, 4);
  append(out, 4, 4);
  append(out, entries.size(), 2);
  append(out, 0, 6);
  std::size_t offset = 0;
  for (const FeatureEntry& e : entries) {
    out.push_back(e.id);
    out.push_back(e.flags);
    append(out, 0, 5);
    out.push_back(1);
    out.push_back(e.length);
    out.push_back(e.min_length);
    out.push_back(static_cast<std::uint8_t>(e.sizes.size()));
    out.push_back(0);
    append(out, offset, 2);
    append(out, 0, 2);
    offset += e.sizes.size() + e.length;
  }
  for (const FeatureEntry& e : entries) {
    out.insert(out.end(), e.sizes.begin(), e.sizes.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

constexpr std::uint16_t kSonyVendor = 0x054C;

std::string_view feature_text_for(std::uint16_t pid) {
  switch (pid) {
    case 0x05C4:
    case 0x09CC:
    case 0x0BA0:
      return kDualShock4;
    case 0x0DF2:
      return kDualSenseEdge;
    default:
      return kDualSense;
  }
}

}  // namespace

std::optional<std::string_view> builtin_answers_text(std::string_view id) {
  if (id == "xusb-companion") return kXusbCompanion;
  if (id == "sony-dualsense") return kDualSense;
  if (id == "sony-dualshock4") return kDualShock4;
  if (id == "sony-dualsense-edge") return kDualSenseEdge;
  return std::nullopt;
}

std::vector<std::uint8_t> empty_feature_table() {
  std::vector<std::uint8_t> out;
  append(out, 16, 4);
  append(out, 4, 4);
  append(out, 0, 8);
  return out;
}

std::vector<std::uint8_t> build_xusb_answers_from(std::string_view text, std::uint16_t vid,
                                                  std::uint16_t pid, std::uint8_t index) {
  return xusb_table(text, vid, pid, index).value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> build_feature_stubs_from(std::string_view text, std::uint8_t index) {
  auto table = feature_table(text, index);
  return table ? std::move(*table) : empty_feature_table();
}

std::vector<std::uint8_t> build_xusb_answers(std::uint16_t vid, std::uint16_t pid,
                                             std::uint8_t index) {
  return build_xusb_answers_from(kXusbCompanion, vid, pid, index);
}

std::vector<std::uint8_t> build_feature_stubs(std::uint16_t vid, std::uint16_t pid,
                                              std::uint8_t index) {
  if (vid != kSonyVendor) return empty_feature_table();
  return build_feature_stubs_from(feature_text_for(pid), index);
}

}  // namespace tavix::hidmaestro
