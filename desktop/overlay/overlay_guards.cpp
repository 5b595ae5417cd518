/*
 * Stateless checks on window labels and engine status; the caller supplies the current time and
 * the freshness verdict, so nothing here reads a clock.
 */
#include "desktop/overlay/overlay_guards.h"

#include <array>

namespace pivora::desktop::overlay {

std::expected<void, std::string> reject_overlay_window_command(std::string_view label) {
  if (label == "controller-overlay" || label == "main") return {};
  return std::unexpected(kOverlayWindowRefused);
}

bool overlay_active_for_status(const protocol::Status& status, bool engine_ready, bool fresh) {
  if (!engine_ready || !fresh || !status.device) return false;
  // Matched exactly, case included: a state missing from this list counts as inactive, even with a
  // device present.
  static constexpr std::array<std::string_view, 6> kLive = {
      "running", "observing", "calibrating", "navigating", "capturing", "capture_release"};
  for (const std::string_view state : kLive) {
    if (status.state == state) return true;
  }
  return false;
}

bool status_fresh(const std::optional<platform::MonoInstant>& received_at,
                  platform::MonoInstant now) {
  if (!received_at) return false;
  // Truncates to whole milliseconds: 599.9 ms becomes 599 and is fresh, 600 is stale.
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - *received_at);
  return age < kStatusFreshness;
}

}  // namespace pivora::desktop::overlay
