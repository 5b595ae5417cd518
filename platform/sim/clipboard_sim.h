// The stand-in for the Windows clipboard: its Unicode text and the knobs that make it
// misbehave, in platform-sim/clipboard.json (format in README.md beside this file). Every call
// reads the file again under its lock, so all processes over one data directory share one
// clipboard.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "pivora/platform/clipboard.h"

namespace pivora::platform::sim {

std::filesystem::path clipboard_state_path(const std::filesystem::path& data_dir);

std::unique_ptr<Clipboard> sim_clipboard(const std::filesystem::path& data_dir);

// The Unicode text block the clipboard holds (closing zero included), none without one.
std::optional<std::vector<char16_t>> sim_clipboard_units(const std::filesystem::path& data_dir);
// Puts a Unicode text block (taken as it is: add the closing zero) and clears any image.
void put_sim_clipboard_units(const std::filesystem::path& data_dir,
                             const std::vector<char16_t>& units);

}  // namespace pivora::platform::sim
