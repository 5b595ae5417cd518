#pragma once

// The controller overlay window: its logical size from the overlay choices, its place in a
// monitor's work area, and the one operation that makes the running program match the choices
// (the page server started or stopped, the window built, placed or destroyed).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "desktop/settings/settings.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::overlay {

struct ObsApp;

inline constexpr char kOverlayLabel[] = "controller-overlay";
inline constexpr char kOverlayTitle[] = "Pivora · Desktop overlay";
inline constexpr char kOverlayStartScript[] = "window.__PIVORA_CONTROLLER_OVERLAY__ = true;";
inline constexpr char kAppExiting[] = "应用正在退出";
inline constexpr char kNoOverlayMonitor[] = "无法确定悬浮手柄显示器";

// Logical pixels.
struct OverlaySize {
  double width = 0;
  double height = 0;
  bool operator==(const OverlaySize&) const = default;
};

// 0.75 × width for the controller, 0.48 × width within 128..224 for keys and mouse, both
// stacked for both.
OverlaySize overlay_window_size(std::uint32_t width, OverlayContent content);

// A work area in physical pixels with its monitor's scale.
struct PhysicalArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

struct PhysicalPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const PhysicalPlacement&) const = default;
};

// The window keeps its logical size at the monitor's scale, shrinks to fit a smaller area, and
// keeps 16 logical pixels from the chosen corner's edges while the margin fits.
PhysicalPlacement place_overlay(OverlaySize size, const PhysicalArea& area,
                                OverlayPosition position);

// The named monitor when one of that name is listed, else the primary one, else the first.
const platform::Monitor* choose_overlay_monitor(std::span<const platform::Monitor> monitors,
                                                const std::optional<std::string>& name);

// A monitor's work area in physical pixels (the shell reports it at the monitor's scale).
PhysicalArea physical_work_area(const platform::Monitor& monitor);

// Starts or stops the page server held in the shell's `RecordingSource` and builds, places or
// destroys the overlay window. Waits for the window loop: call it on a worker, never on the
// loop, and never holding the settings or engine-state lock (stopping the server waits for
// frames in flight, which take them).
std::expected<void, std::string> apply_overlay_settings(platform::Shell& shell, const ObsApp& app,
                                                        const ControllerOverlaySettings& settings);

}  // namespace pivora::desktop::overlay
