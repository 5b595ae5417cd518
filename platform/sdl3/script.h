// The scripted-input file of the SDL3 stand-in: one timed controller sample per line (see
// README.md beside this file for the format).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdl3_stub {

struct ScriptTouch {
  int touchpad = 0;
  int finger = 0;
  bool down = false;
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 0.0f;
};

// One line of the file. Only what a line names changes; everything else keeps its last value.
struct ScriptSample {
  std::uint64_t time_ns = 0;
  std::vector<std::pair<int, bool>> buttons;       // gamepad button index, down
  std::vector<std::pair<int, std::int16_t>> axes;  // gamepad axis index, gamepad value
  std::vector<ScriptTouch> touches;
  std::optional<std::array<float, 3>> gyro;
  std::optional<std::array<float, 3>> accel;
};

// The scripted controller has one touchpad with two fingers.
inline constexpr int kScriptTouchpads = 1;
inline constexpr int kScriptFingers = 2;

// Who the scripted controller is: a physical gamepad as SDL presents one, by default a
// DualSense on USB. The optional first line {"device": {...}} overrides any of these.
struct ScriptDevice {
  std::string path =
      "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::string name = "DualSense Wireless Controller";
  std::uint16_t vendor = 0x054C;
  std::uint16_t product = 0x0CE6;
  std::string serial = "a0:b1:c2:d3:e4:f5";
};

// Parses the whole text. On a bad line the error names the line number and the bad value.
struct ScriptParse {
  ScriptDevice device;
  std::vector<ScriptSample> samples;
  // From the optional line {"repeat_ms": n} before the samples: the replay starts over every n
  // ms, later than the last sample, for as long as the controller is attached.
  std::optional<std::uint64_t> repeat_ns;
  std::string error;  // empty on success
};
ScriptParse parse_script(std::string_view text);

// The gamepad button names the file uses, by SDL gamepad button index.
const char* script_button_name(int index);

}  // namespace sdl3_stub
