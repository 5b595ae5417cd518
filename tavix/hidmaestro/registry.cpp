#include "tavix/hidmaestro/registry.h"

#include "codec/utf16.h"
#include "codec/utf8.h"

namespace tavix::hidmaestro {

using pivora::platform::RegType;
using pivora::platform::RegValue;

std::string device_enum_key(std::string_view instance_id) {
  std::string key = "SYSTEM\\CurrentControlSet\\Enum\\";
  key += instance_id;
  return key;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool same_ascii_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::vector<char16_t> units_of(std::span<const std::uint8_t> bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::string lossy_utf8(std::span<const char16_t> units) {
  return pivora::codec::utf8_from_utf16_lossy(units);
}

namespace {

std::optional<RegValue> typed(Registry& reg, std::string_view key, std::string_view name,
                              RegType type) {
  auto v = reg.query_value(key, name);
  if (!v || v->type != type) return std::nullopt;
  return std::move(*v);
}

std::vector<std::uint8_t> utf16_bytes(std::string_view text) {
  std::vector<char16_t> units;
  pivora::codec::append_utf16(units, text);
  units.push_back(0);
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

template <class T>
std::vector<std::uint8_t> le_bytes(T v) {
  std::vector<std::uint8_t> out(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

std::optional<std::uint32_t> read_dword(Registry& reg, std::string_view key,
                                        std::string_view name) {
  auto v = typed(reg, key, name, RegType::Dword);
  if (!v || v->data.size() < 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) |
                                    (static_cast<std::uint32_t>(v->data[3]) << 24));
}

std::optional<std::string> read_string(Registry& reg, std::string_view key, std::string_view name) {
  auto v = typed(reg, key, name, RegType::Sz);
  if (!v || v->data.empty()) return std::nullopt;
  std::vector<char16_t> units = units_of(v->data);
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) {
      units.resize(i);
      break;
    }
  }
  return lossy_utf8(units);
}

std::optional<std::vector<std::string>> read_multi_string(Registry& reg, std::string_view key,
                                                          std::string_view name) {
  auto v = typed(reg, key, name, RegType::MultiSz);
  if (!v || v->data.empty()) return std::nullopt;
  const std::vector<char16_t> units = units_of(v->data);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= units.size(); ++i) {
    if (i < units.size() && units[i] != 0) continue;
    if (i > start) out.push_back(lossy_utf8(std::span(units).subspan(start, i - start)));
    start = i + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> list_subkeys(Registry& reg, std::string_view key) {
  auto names = reg.subkeys(key);
  if (!names) return std::nullopt;
  return std::move(*names);
}

std::expected<void, std::uint32_t> write_dword(Registry& reg, std::string_view key,
                                               std::string_view name, std::uint32_t value) {
  const std::uint32_t r = reg.set_value(key, name, {RegType::Dword, le_bytes(value)});
  if (r != 0) return std::unexpected(r);
  return {};
}

bool write_qword(Registry& reg, std::string_view key, std::string_view name, std::uint64_t value) {
  return reg.set_value(key, name, {RegType::Qword, le_bytes(value)}) == 0;
}

bool write_binary(Registry& reg, std::string_view key, std::string_view name,
                  std::span<const std::uint8_t> value) {
  return reg.set_value(key, name, {RegType::Binary, {value.begin(), value.end()}}) == 0;
}

bool write_string(Registry& reg, std::string_view key, std::string_view name,
                  std::string_view value) {
  return reg.set_value(key, name, {RegType::Sz, utf16_bytes(value)}) == 0;
}

}  // namespace tavix::hidmaestro
