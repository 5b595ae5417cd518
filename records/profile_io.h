#pragma once

// Readers and writers of every profile record, declared once in record_tables.h:
//
//   codec::RecordIo<Gyro>::from_toml(node)          a TOML value (parse with codec::parse_toml)
//   codec::RecordIo<Gyro>::from_json_value(json)    a JSON value (layer overlay read-back)
//   codec::RecordIo<Gyro>::from_json_text(text)     strict JSON text
//   codec::RecordIo<Gyro>::from_buffered(content)   a message's buffered content
//   codec::RecordIo<Gyro>::to_json_text(gyro)       compact JSON text
//   codec::RecordIo<Gyro>::to_json_value(gyro)      JSON value
//   codec::RecordIo<Gyro>::to_toml(gyro)            TOML document text
//
// Errors are codec::ReadError; render TOML ones with codec::render_toml_error.

#include <expected>
#include <span>
#include <string_view>

#include "codec/record_io.h"
#include "records/profile.h"

#define PIVORA_PROFILE_RECORDS(X) \
  X(Profile)                      \
  X(Layer)                        \
  X(Action)                       \
  X(GamepadBinding)               \
  X(PadShortcut)                  \
  X(InputConfig)                  \
  X(StickMouse)                   \
  X(StickZones)                   \
  X(TriggerStagesConfig)          \
  X(TouchpadConfig)               \
  X(FeedbackConfig)               \
  X(SensorCalibration)            \
  X(Gyro)                         \
  X(JsmResponse)                  \
  X(RightStickCurve)              \
  X(ResponsePoint)                \
  X(GyroAcceleration)             \
  X(ImuFilter)                    \
  X(FilterConfig)                 \
  X(MotionConfig)                 \
  X(Edge)                         \
  X(Rotation)                     \
  X(Flick)                        \
  X(Trackball)                    \
  X(MotionBinding)                \
  X(TurnBinding)

#define PIVORA_EXTERN_RECORD_IO(R) \
  extern template struct pivora::codec::RecordIo<pivora::records::R>;
PIVORA_PROFILE_RECORDS(PIVORA_EXTERN_RECORD_IO)
#undef PIVORA_EXTERN_RECORD_IO

namespace pivora::records {

// The built-in virtual gamepad layout that default_gamepad_bindings walks.
struct GamepadLayout {
  std::span<const std::string_view> buttons;
  std::span<const std::string_view> sticks;
  std::span<const std::string_view> triggers;
  std::span<const std::string_view> dualshock_4;
};
const GamepadLayout& gamepad_layout();

// The profile's top-level keys, in the order of its field table.
std::span<const std::string_view> profile_field_keys();

// Copies the member under the key at `index` of profile_field_keys() from one profile to
// another; an index beyond the table copies nothing.
void copy_profile_field(Profile& to, const Profile& from, std::size_t index);

// The name of a virtual gamepad target: none, xbox_360, dualshock_4, dualsense.
std::string_view gamepad_target_name(GamepadTarget target);

// The target a name (text or raw bytes, compared byte for byte) names; any other name gives the
// unknown-variant message listing the four targets, invalid UTF-8 shown as U+FFFD.
std::expected<GamepadTarget, codec::ReadError> gamepad_target_from_name(std::string_view name);

}  // namespace pivora::records
