#pragma once

// The groups of commands, each its own table in its own file; the full table is their list.

#include <span>

#include "desktop/commands/dispatch.h"

namespace pivora::desktop::commands {

using CommandGroup = std::span<const CommandEntry> (*)();

// Starting, steering and stopping the engine's work from the main window.
std::span<const CommandEntry> mapping_session_group();
// The stored profiles and the game library.
std::span<const CommandEntry> profile_library_group();
// The state the windows poll, the settings, the overlays and the diagnostics.
std::span<const CommandEntry> state_settings_group();
// The editors' previews.
std::span<const CommandEntry> preview_group();
// The outside driver components.
std::span<const CommandEntry> component_group();
// Share codes and the legacy import.
std::span<const CommandEntry> sharing_import_group();
// The binding window.
std::span<const CommandEntry> binding_window_group();
// The game-calibration window.
std::span<const CommandEntry> calibration_window_group();
// Checking, downloading and installing updates.
std::span<const CommandEntry> update_group();

inline std::span<const CommandGroup> command_groups() {
  static constexpr CommandGroup groups[] = {
      mapping_session_group, profile_library_group,    state_settings_group,
      preview_group,         component_group,          sharing_import_group,
      binding_window_group,  calibration_window_group, update_group,
  };
  return groups;
}

}  // namespace pivora::desktop::commands
