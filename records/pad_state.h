#pragma once

// The virtual gamepad snapshot that the output preview carries in the engine's status message,
// and its compact JSON text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavix/core/signal.h"

namespace pivora::records {

// An axis value as a signed 16-bit report value: clamped to -1..1, scaled by 32767 upwards and
// 32768 downwards, rounded half away from zero; NaN reads 0.
std::int16_t axis_to_i16(float x);

// The pins of a virtual gamepad report, in the order the chord graph's pad sink publishes them.
enum class PadPin : std::uint8_t {
  btn_south,
  btn_east,
  btn_west,
  btn_north,
  btn_back,
  btn_guide,
  btn_start,
  btn_ls,
  btn_rs,
  btn_lb,
  btn_rb,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  left_stick_x,
  left_stick_y,
  right_stick_x,
  right_stick_y,
  left_trigger,
  right_trigger,
  btn_touchpad,
  btn_lt_dig,
  btn_rt_dig,
};
inline constexpr std::size_t kPadPinCount = 24;

// Every pad pin's name, by PadPin.
std::span<const std::string_view, kPadPinCount> pad_pin_names();
std::string_view pad_pin_name(PadPin pin);
// The pad pin of a name; nothing for any other name.
std::optional<PadPin> pad_pin_named(std::string_view name);

struct PadState {
  std::uint16_t buttons = 0;  // a set of button bits
  bool touchpad_click = false;
  bool mic_mute = false;
  // The first and second touchpad contact, each absent or its coordinates.
  std::array<std::optional<std::array<std::int16_t, 2>>, 2> touches{};
  bool left_trigger_pressed = false;
  bool right_trigger_pressed = false;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;

  // Appends the object with all twelve keys, none ever left out; an absent contact is null.
  void serialize_json(std::string& out) const;
  // Writes one pad pin: a button bit, the touchpad click, a digital trigger, a stick axis or an
  // analog trigger. Any other name is ignored.
  void set_pin(std::string_view pin, tavix::core::Signal value);
  // By reference: a signal is larger than two registers and would be copied onto the stack.
  void set_pin(PadPin pin, const tavix::core::Signal& value);
  bool operator==(const PadState&) const = default;
};

}  // namespace pivora::records
