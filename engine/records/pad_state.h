#pragma once

// The virtual gamepad snapshot that the output preview carries in the engine's status message,
// and its compact JSON text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pivora::engine {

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
  bool operator==(const PadState&) const = default;
};

}  // namespace pivora::engine
