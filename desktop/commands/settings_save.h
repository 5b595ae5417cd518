#pragma once

// Putting the desktop settings into effect: the front-end's whole settings record is checked
// against the stored profiles and the engine's state, merged with the members other commands own,
// the controller overlay is made to match, and the record is stored and put in force. (The stored
// overlay settings are applied at start-up by the program's set-up.)

#include <expected>
#include <string>

#include "desktop/app/app_state.h"

namespace pivora::desktop::commands {

inline constexpr char kStopBeforeDisplaySync[] = "请先停止映射或观察，再调整输出显示同步";
inline constexpr char kStopBeforeBackendChange[] = "请先停止映射，再切换输出后端或自动隐藏设置";

// The selection, the device, the game library and both calibration maps are always the current
// ones, whatever the record holds. The overlay is applied before the file is written and set back
// when the save fails; memory changes only once the file holds the record. The stored settings,
// or the first failure's text.
std::expected<Settings, std::string> save_settings(const app::AppState& state, Settings settings);

}  // namespace pivora::desktop::commands
