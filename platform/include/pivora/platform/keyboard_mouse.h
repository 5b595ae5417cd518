// Keyboard and mouse of the desktop session: the state of a key as the whole desktop sees it
// (not only this process's windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace pivora::platform {

// Virtual-key codes as Windows numbers them.
inline constexpr std::uint16_t kVirtualKeyF12 = 0x7B;

class KeyboardMouse {
 public:
  virtual ~KeyboardMouse() = default;
  // Whether the key is held down right now, desktop-wide. Cheap enough for every loop pass.
  virtual bool key_down(std::uint16_t virtual_key) = 0;
};

// On Linux the held keys are the stand-in's under `data_dir`/platform-sim/keyboard.json.
std::unique_ptr<KeyboardMouse> open_keyboard_mouse(const std::filesystem::path& data_dir);

// Holds or releases a key in the stand-in's desktop (what a person pressing it would do); for
// tests, demos and harnesses.
void set_sim_key_down(const std::filesystem::path& data_dir, std::uint16_t virtual_key, bool down);

}  // namespace pivora::platform
