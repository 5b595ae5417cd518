#pragma once

// Edits of the game library: rename a game, move profiles between games or out of all of them,
// choose a game's default profile, switch its own rules on or off, replace them, or dissolve the
// game. Each edit works on a copy of the settings that is saved whole before it replaces the
// settings in memory, so a failed edit changes nothing; the engine is not told.

#include <expected>
#include <string>

#include "desktop/app/app_state.h"
#include "desktop/records/arguments.h"

namespace pivora::desktop::library_edits {

inline constexpr char kSelectProfilesFirst[] = "请先选择配置";
inline constexpr char kEnableGameRulesFirst[] = "请先启用游戏专用规则";

// The new settings. Takes the control lock, then the settings lock; the return profile is
// forgotten only when the rules in force for the engine's active profile changed.
std::expected<Settings, std::string> edit_game_library(const app::AppState& state,
                                                       const LibraryEdit& edit);

}  // namespace pivora::desktop::library_edits
