#pragma once

// The document the main window works on: the stored profiles, the settings with the game library,
// the engine snapshot, the warnings to show and the data directory, built from the application
// state on demand and changing nothing.

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/app/app_state.h"

namespace pivora::desktop::app {

// "配置 {0} 未加载：{1}。原文件已保留。"
std::string profile_not_loaded(std::string_view id, const store::Error& error);

// Every object's members in name order. The profiles and the settings delivered were read while
// the game library stayed the same: a change between the two reads of the settings starts the
// whole read again. `between_reads` runs after the profiles are loaded (tests change the library
// there).
std::expected<nlohmann::json, std::string> workspace_snapshot(
    const AppState& state, const std::function<void()>& between_reads = {});

}  // namespace pivora::desktop::app
