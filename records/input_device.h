// The input device record: what the engine reports of one joystick SDL knows, to the desktop
// and to the guardian's lease lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::records {

enum class DeviceOrigin : std::uint8_t { Physical = 0, Virtual = 1, Unknown = 2 };

// SDL's gamepad button names by button index 0-25, "south" ... "misc6"; the first 15 are the
// buttons every gamepad layout has.
inline constexpr std::array<std::string_view, 26> kGamepadButtonNames = {
    "south",
    "east",
    "west",
    "north",
    "back",
    "guide",
    "start",
    "left_stick_click",
    "right_stick_click",
    "left_shoulder",
    "right_shoulder",
    "dpad_up",
    "dpad_down",
    "dpad_left",
    "dpad_right",
    "misc1",
    "right_paddle1",
    "left_paddle1",
    "right_paddle2",
    "left_paddle2",
    "touchpad",
    "misc2",
    "misc3",
    "misc4",
    "misc5",
    "misc6",
};

// The name of an SDL gamepad button index 0-25; empty for others.
std::string_view gamepad_button_name(int index);

// "physical", "virtual", "unknown".
std::string_view device_origin_text(DeviceOrigin origin);

struct InputDevice {
  std::uint32_t id = 0;  // SDL joystick instance id, the key to select it
  std::string name;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string path;
  DeviceOrigin origin = DeviceOrigin::Unknown;
  bool gyro = false;
  bool gamepad = false;
  bool accelerometer = false;
  std::uint16_t touchpads = 0;
  bool rumble = false;
  bool lightbar = false;
  std::vector<std::string> buttons;
  std::optional<std::string> open_error;
  // Kept only for devices whose path is 64 hexadecimal digits; never sent to the desktop.
  std::optional<std::string> container_id;
  friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

}  // namespace pivora::records
