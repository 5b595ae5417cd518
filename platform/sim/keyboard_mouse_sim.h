// The stand-in's desktop as a person at it and a test see it: keys held by hand, and what
// injected input holds and has sent (for tests, demos and harnesses, never product code).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pivora::platform {

// Holds or releases a key in the stand-in's desktop (what a person pressing it would do).
void set_sim_key_down(const std::filesystem::path& data_dir, std::uint16_t virtual_key, bool down);

// Shows or hides the stand-in desktop's mouse cursor (shown until a test hides it).
void set_sim_cursor_showing(const std::filesystem::path& data_dir, bool showing);

// What injected input holds in the stand-in's desktop: keys by virtual key (with the scan code
// and extended flag they were sent with or map to) and mouse buttons by name ("left", "right",
// "middle", "x1", "x2").
struct SimHeldKey {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  bool extended = false;
  friend bool operator==(const SimHeldKey&, const SimHeldKey&) = default;
};
struct SimHeldInput {
  std::vector<SimHeldKey> keys;
  std::vector<std::string> buttons;
  bool empty() const { return keys.empty() && buttons.empty(); }
};
SimHeldInput sim_held_input(const std::filesystem::path& data_dir);
// The injected records so far, one JSON object a line, oldest first.
std::vector<std::string> sim_input_log(const std::filesystem::path& data_dir);

}  // namespace pivora::platform
