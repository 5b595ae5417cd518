#include "tavix/hidmaestro/hid_model.h"

#include <fmt/format.h>

#include "codec/hex.h"
#include "tavix/core/midi_pin.h"
#include "tavix/hidmaestro/model_json.h"

namespace tavix::hidmaestro {
namespace {

using pivora::codec::hex_digit;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_model_text(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The part of a range text ("6-8", "0-3") before its first "-", trimmed.
std::string_view range_start(std::string_view s) {
  return trim_model_text(s.substr(0, s.find('-')));
}

std::uint32_t paddle_mask(std::string_view name) {
  if (name == "RightPaddle") return 0x8000;
  if (name == "LeftPaddle") return 0x10000;
  if (name == "RightPaddle2") return 0x20000;
  if (name == "LeftPaddle2") return 0x40000;
  return 0;
}

void read_input_fields(const RawExtendedReport& report, ReportOffsets& o) {
  for (const RawExtField& f : report.fields) {
    if (!f.byte) continue;
    const std::uint64_t byte = *f.byte;
    const std::string_view type = f.type ? std::string_view(*f.type) : std::string_view();
    if (f.semantic) {
      const std::string_view s = *f.semantic;
      if (s == "gyroPitch") o.gyro_pitch = byte;
      if (s == "gyroYaw") o.gyro_yaw = byte;
      if (s == "gyroRoll") o.gyro_roll = byte;
      if (s == "accelX") o.accel_x = byte;
      if (s == "accelY") o.accel_y = byte;
      if (s == "accelZ") o.accel_z = byte;
      if (s == "batteryLevel") o.battery_level = byte;
      if (s == "sequenceNum" && type == "uint8-rolling") o.sequence_num = byte;
      if (s == "sensorTimestamp" && type == "uint32-le") o.sensor_timestamp = byte;
      // A finger record is placed by its byte; any semantic name will do.
      if (type == "touchpad-finger") o.touch_fingers.push_back(byte);
    }
    if (type == "button-mask" && f.buttons) {
      std::uint64_t start = 0;
      if (f.bits) start = core::parse_plus_decimal(range_start(*f.bits), 255).value_or(0);
      for (std::size_t j = 0; j < f.buttons->size(); ++j) {
        const std::uint64_t bit = start + j;
        if (bit >= 8) break;
        const std::uint32_t mask = paddle_mask((*f.buttons)[j]);
        if (mask != 0) o.paddles.push_back({byte, mask, static_cast<std::uint8_t>(bit)});
      }
    }
  }
}

void read_output_fields(const RawExtendedReport& report, ReportOffsets& o) {
  for (const RawExtField& f : report.fields) {
    std::optional<std::uint64_t> offset = f.byte;
    if (!offset && f.bytes) {
      offset = core::parse_plus_decimal(range_start(*f.bytes),
                                        std::numeric_limits<std::uint64_t>::max());
    }
    if (!offset || !f.semantic) continue;
    const std::string_view s = *f.semantic;
    if (s == "leftMotor") o.left_motor = offset;
    if (s == "rightMotor") o.right_motor = offset;
    if (s == "lightbar") o.lightbar = offset;
    if (s == "playerIndicator") o.player_indicator = offset;
    if (s == "muteLed") o.mute_led = offset;
    if (s == "rightTriggerEffect") o.right_trigger_effect = offset;
    if (s == "leftTriggerEffect") o.left_trigger_effect = offset;
    if (s == "validFlag0") o.valid_flag0 = offset;
    if (s == "validFlag1") o.valid_flag1 = offset;
  }
}

constexpr std::array<std::string_view, 6> kAxisNames = {
    "leftstickx", "leftsticky", "rightstickx", "rightsticky", "lefttrigger", "righttrigger"};

}  // namespace

std::string ProfileError::display() const {
  switch (kind) {
    case Kind::Json:
      return "profile JSON parse error: " + text;
    case Kind::DescriptorHex:
      return "descriptor hex decode error: " + text;
    case Kind::VidPid:
      return "VID/PID parse error: " + text;
  }
  return text;
}

std::expected<std::uint16_t, std::string> parse_hex_u16(std::string_view text) {
  std::string_view s = trim_model_text(text);
  while (s.starts_with("0x")) s.remove_prefix(2);
  while (s.starts_with("0X")) s.remove_prefix(2);
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::unexpected("invalid digit found in string");
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::unexpected("invalid digit found in string");
    v = v * 16 + static_cast<std::uint32_t>(d);
    if (v > 0xFFFF) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(v);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_descriptor_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return std::unexpected("odd number of hex digits");
  return out;
}

std::array<std::uint16_t, 6> resolve_axis_usages(
    const std::map<std::string, std::string>& axis_map) {
  std::array<std::uint16_t, 6> usages = {0x30, 0x31, 0x32, 0x35, 0x33, 0x34};
  for (const auto& [key, value] : axis_map) {
    auto usage = parse_hex_u16(key);
    if (!usage) continue;
    std::string lower(value);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::size_t i = 0; i < kAxisNames.size(); ++i) {
      if (lower == kAxisNames[i]) usages[i] = *usage;
    }
  }
  return usages;
}

EncodingPlan plan_encoding(const ReportLayout& layout,
                           const std::map<std::string, std::string>& axis_map) {
  EncodingPlan plan;
  const auto usages = resolve_axis_usages(axis_map);
  for (std::uint32_t i = 0; i < layout.fields.size(); ++i) {
    const ReportField& f = layout.fields[i];
    if (f.usage_page == 9) plan.button_fields.push_back(i);
    if (f.usage_page != 1 || f.constant) continue;
    if (f.usage >= 0x30 && f.usage <= 0x35) plan.rest_fields.push_back(i);
    for (std::size_t a = 0; a < usages.size(); ++a) {
      if (f.usage == usages[a] && plan.axis_fields[a] == EncodingPlan::kNone) {
        plan.axis_fields[a] = i;
      }
    }
    if (f.usage == 0x39 && plan.hat_field == EncodingPlan::kNone) plan.hat_field = i;
  }
  return plan;
}

std::expected<DeviceModel, ProfileError> parse_model_profile(std::string_view text) {
  auto raw = read_raw_profile(text);
  if (!raw) return std::unexpected(ProfileError{ProfileError::Kind::Json, std::move(raw.error())});

  auto descriptor = decode_descriptor_hex(raw->descriptor);
  if (!descriptor) {
    return std::unexpected(
        ProfileError{ProfileError::Kind::DescriptorHex, std::move(descriptor.error())});
  }

  DeviceModel m;
  m.layout = parse_report_descriptor(*descriptor);
  m.descriptor = std::move(*descriptor);
  m.input_report_size =
      raw->input_report_size.value_or((static_cast<std::uint64_t>(m.layout.total_bits) + 7) / 8 +
                                      (m.layout.report_id != 0 ? 1 : 0));
  if (raw->extended_report) read_input_fields(*raw->extended_report, m.offsets);
  if (raw->extended_output_report) read_output_fields(*raw->extended_output_report, m.offsets);

  for (const std::string* id : {&raw->vid, &raw->pid}) {
    auto value = parse_hex_u16(*id);
    if (!value) {
      return std::unexpected(
          ProfileError{ProfileError::Kind::VidPid, fmt::format("{}: {}", *id, value.error())});
    }
    (id == &raw->vid ? m.vid : m.pid) = *value;
  }

  m.id = std::move(raw->id);
  m.name = std::move(raw->name);
  m.version_number = raw->version_number.value_or(0x0100);
  m.requires_xusb_companion = raw->requires_xusb_companion.value_or(false);
  m.function_mode = raw->function_mode.value_or(m.requires_xusb_companion ? 1 : 0);
  m.own_container = raw->own_container.value_or(false);
  m.product_string = std::move(raw->product_string);
  m.device_description = std::move(raw->device_description);
  if (raw->axis_map) m.axis_map = std::move(*raw->axis_map);
  m.button_map = std::move(raw->button_map);
  if (raw->input_defaults) {
    for (const RawInputDefault& d : *raw->input_defaults)
      m.input_defaults.push_back({d.byte, d.value});
  }
  m.encoding = plan_encoding(m.layout, m.axis_map);
  return m;
}

}  // namespace tavix::hidmaestro
