#pragma once

// The workspace the main window loads in one reply, the diagnostics file a user passes on with a
// problem report, a preview of the configuration notice, and opening the data folders, the
// program's web pages and the outside tools. None of them takes the control lock.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "desktop/app/app_state.h"
#include "desktop/components/context.h"
#include "desktop/context/chosen_paths.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::commands {

inline constexpr char kSaveAsJson[] = "请保存为 JSON";
inline constexpr char kSampleNoticeText[] = "体感瞄准 · 示例配置";
inline constexpr char kUnknownLocation[] = "未知位置";
inline constexpr char kHidHideToolMissing[] =
    "未找到 HidHide 官方管理工具。自动隐藏不需要此工具；请直接启动映射，由软件管理隐藏与恢复。";
inline constexpr char kNoWindowsDirectory[] = "Windows directory was not found";

// {"data_dir", "profiles", "settings", "snapshot", "warnings"}, every object's keys in byte order.
std::expected<nlohmann::json, std::string> workspace(const app::AppState& state);

// {"snapshot": the engine snapshot, "version": the program's version} as indented JSON, keys in
// byte order at every depth, replacing the file whole. Only a ".json" path a save dialog gave
// this run is written to.
std::expected<void, std::string> export_diagnostics(const app::AppState& state,
                                                    const context::ChosenPaths& chosen,
                                                    std::string_view path);
// The bytes of the diagnostics file for this snapshot.
std::string diagnostics_text(const EngineSnapshot& snapshot, std::string_view version);

// Shows the selected profile's name (or a sample text when it does not load) as the notice
// would, unless notices are off.
std::expected<void, std::string> preview_overlay(const app::AppState& state);

// "profiles" and "data" (folders), "community", "releases" and "usbip" (web pages) through the
// shell's default handler; "hidhide" (HidHide's own client) and "gamepads" (the system's game
// controller settings) started on their own, not waited for.
std::expected<void, std::string> open_location(const app::AppState& state, platform::Shell& shell,
                                               const components::ComponentContext& components,
                                               std::string_view kind);

}  // namespace pivora::desktop::commands
