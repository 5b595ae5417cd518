#pragma once

// The front-end's commands that steer the running engine without starting it: switching it to
// another stored profile, the on-controller interface navigation, the binding capture, the plain
// engine actions and the keyboard shortcut capture. Every one but the shortcut capture holds the
// control lock throughout, so none interleaves with a start or another steering command.

#include <expected>
#include <optional>
#include <string_view>

#include "desktop/app/app_state.h"

namespace pivora::desktop::commands {

inline constexpr char kUnknownEngineAction[] = "未知引擎操作";

// Makes the profile the selected one; while the engine is active it is also applied, except
// when `already_applied` says the engine runs it already. A switch to another profile shows its
// notice.
std::expected<void, std::string> activate_profile(const app::AppState& state,
                                                  std::string_view profile_id,
                                                  std::optional<bool> already_applied);

// On: the engine drives the interface from the device, which becomes the settings' device. Off:
// ends only an engine that is navigating, never a mapping or an observation.
std::expected<void, std::string> set_ui_navigation(const app::AppState& state, bool active,
                                                   std::string_view device_path);

std::expected<void, std::string> set_binding_capture(const app::AppState& state, bool active);

// "stop", "scan", "calibrate" or "recover" (a new engine process), compared exactly.
std::expected<void, std::string> engine_action(const app::AppState& state, std::string_view action);

// Arms the shortcut capture for 5 s or disarms it; takes no control lock.
std::expected<void, std::string> set_shortcut_capture(const app::AppState& state, bool active);

}  // namespace pivora::desktop::commands
