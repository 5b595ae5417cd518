// HID device models: a model text turned into what the report encoder, the channels and the
// device-creation code need.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/hidmaestro/descriptor.h"

namespace tavix::hidmaestro {

// One paddle of a button-mask field: the byte and bit it lights and the pad button behind it.
struct PaddleBit {
  std::uint64_t byte = 0;
  std::uint32_t mask = 0;
  std::uint8_t bit = 0;
  friend bool operator==(const PaddleBit&, const PaddleBit&) = default;
};

// Byte offsets of the extended report fields, counted from the first byte of the report
// (the report id byte included).
struct ReportOffsets {
  // input report
  std::optional<std::uint64_t> gyro_pitch, gyro_yaw, gyro_roll;
  std::optional<std::uint64_t> accel_x, accel_y, accel_z;
  std::optional<std::uint64_t> sequence_num;
  std::optional<std::uint64_t> sensor_timestamp;
  std::optional<std::uint64_t> battery_level;
  std::vector<std::uint64_t> touch_fingers;
  std::vector<PaddleBit> paddles;
  // output report
  std::optional<std::uint64_t> left_motor, right_motor;
  std::optional<std::uint64_t> lightbar;
  std::optional<std::uint64_t> player_indicator;
  std::optional<std::uint64_t> mute_led;
  std::optional<std::uint64_t> right_trigger_effect, left_trigger_effect;
  std::optional<std::uint64_t> valid_flag0, valid_flag1;
  friend bool operator==(const ReportOffsets&, const ReportOffsets&) = default;
};

struct InputDefault {
  std::uint64_t byte = 0;
  std::uint8_t value = 0;
  friend bool operator==(const InputDefault&, const InputDefault&) = default;
};

// Which layout fields each step of the encoder writes, decided once per model so that encoding
// a report only indexes.
struct EncodingPlan {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Fields that rest at their centre (signed range) or at 0 before the axes are written.
  std::vector<std::uint32_t> rest_fields;
  // Left stick X, left stick Y, right stick X, right stick Y, left trigger, right trigger.
  std::array<std::uint32_t, 6> axis_fields{kNone, kNone, kNone, kNone, kNone, kNone};
  std::uint32_t hat_field = kNone;
  std::vector<std::uint32_t> button_fields;  // usage page 9, descriptor order
  friend bool operator==(const EncodingPlan&, const EncodingPlan&) = default;
};

struct DeviceModel {
  std::string id;
  std::string name;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint32_t version_number = 0x0100;
  std::uint32_t function_mode = 0;
  bool requires_xusb_companion = false;
  bool own_container = false;
  std::optional<std::string> product_string;
  std::optional<std::string> device_description;
  std::vector<std::uint8_t> descriptor;
  ReportLayout layout;
  std::uint64_t input_report_size = 0;
  std::map<std::string, std::string> axis_map;
  std::optional<std::vector<std::int32_t>> button_map;
  std::vector<InputDefault> input_defaults;
  ReportOffsets offsets;
  // Derived from layout and axis_map; rebuild with plan_encoding when either changes.
  EncodingPlan encoding;
};

struct ProfileError {
  enum class Kind : std::uint8_t { Json, DescriptorHex, VidPid };
  Kind kind = Kind::Json;
  std::string text;
  // "profile JSON parse error: ", "descriptor hex decode error: " or "VID/PID parse error: "
  // followed by the text.
  std::string display() const;
  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

std::expected<DeviceModel, ProfileError> parse_model_profile(std::string_view text);

// The six axis usages (usage page 1) after the model's axis map: left stick X, left stick Y,
// right stick X, right stick Y, left trigger, right trigger.
std::array<std::uint16_t, 6> resolve_axis_usages(
    const std::map<std::string, std::string>& axis_map);

EncodingPlan plan_encoding(const ReportLayout& layout,
                           const std::map<std::string, std::string>& axis_map);

// Value forms of the model text. A USB id: white space around it ignored, every leading "0x"
// and then every leading "0X" removed, then an optional "+" and hexadecimal digits up to 0xFFFF.
// Error: the integer parse message.
std::expected<std::uint16_t, std::string> parse_hex_u16(std::string_view text);
// Descriptor bytes: only the hexadecimal digits count, in pairs. Error: "odd number of hex
// digits".
std::expected<std::vector<std::uint8_t>, std::string> decode_descriptor_hex(std::string_view text);

}  // namespace tavix::hidmaestro
