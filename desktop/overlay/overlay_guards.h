#pragma once

// What the controller overlay and the streaming-overlay page may show: which windows may ask for
// the overlay's data, and whether the engine has anything live to draw at a given moment.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pivora/platform/timers.h"
#include "protocol/status.h"

namespace pivora::desktop::overlay {

inline constexpr char kOverlayWindowRefused[] = "请在 Pivora 查看悬浮手柄";
// A status older than this shows nothing.
inline constexpr std::chrono::milliseconds kStatusFreshness{600};

// Only the main window and the controller overlay itself.
std::expected<void, std::string> reject_overlay_window_command(std::string_view label);

// A ready engine's fresh status that names a device, in a state that works with it.
bool overlay_active_for_status(const protocol::Status& status, bool engine_ready, bool fresh);

// Whether the status arrived less than 600 whole milliseconds before `now`; never without one.
bool status_fresh(const std::optional<platform::MonoInstant>& received_at,
                  platform::MonoInstant now);

}  // namespace pivora::desktop::overlay
