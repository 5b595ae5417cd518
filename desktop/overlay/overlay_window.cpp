/*
 * Makes the running program match the overlay settings, with a server half and a window half that
 * run one after the other. The geometry functions hold no state: a logical size comes from the
 * settings, the monitor's work area is turned into physical pixels, the placement is worked out
 * there, and the result is divided by the scale again for the shell. The page server lives in the
 * shell's shared RecordingSource and is handled under that object's lock.
 */
#include "desktop/overlay/overlay_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/overlay/obs_server.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::overlay {

namespace {

constexpr double kMarginLogical = 16.0;

// Casting an out-of-range double to an integer is undefined, so the value is clamped first: 3e9
// becomes 2147483647. NaN needs its own test because clamp would hand it through.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

std::uint32_t saturate_u32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double hi = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, hi));
}

// Width 320 gives 153.6. Width 160 would give 76.8 and is raised to 128; width 640 would give
// 307.2 and is cut to 224.
double key_mouse_height(double width) {
  return std::clamp(0.48 * width, 128.0, 224.0);
}

// The server half: a poisoned or failed start leaves what was held.
std::expected<void, std::string> apply_server(platform::Shell& shell, const ObsApp& app,
                                              const ControllerOverlaySettings& settings) {
  // A shell without a managed source has no server to run, which counts as success even when the
  // page is enabled.
  const auto source = shell.state<RecordingSource>();
  if (!source) return {};
  // Held across the check, the stop and the start, so two concurrent calls cannot both start a
  // server.
  std::lock_guard lock(source->lock);
  if (!settings.obs_enabled) {
    if (source->server) {
      source->server->stop();
      source->server.reset();
    }
    return {};
  }
  // A running server is kept as it is. Only a finished one falls through and is replaced.
  if (source->server && !source->server->finished()) return {};
  auto started = RecordingServer::start(app, source->options);
  if (!started) return std::unexpected(std::move(started.error()));
  if (source->server) source->server->stop();
  source->server = std::move(*started);
  return {};
}

platform::WebViewWindowSpec overlay_window_spec(const ControllerOverlaySettings& settings) {
  const OverlaySize size = overlay_window_size(settings.width, settings.content);
  platform::WebViewWindowSpec spec;
  spec.label = kOverlayLabel;
  spec.page = "index.html";
  spec.title = kOverlayTitle;
  spec.start_script = kOverlayStartScript;
  // Only the starting size; place_window sets the final one, which is smaller when the work area
  // is too small.
  spec.size = {size.width, size.height};
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  // Shown by the page once it has loaded, and only while the overlay is still wanted.
  spec.visible = false;
  spec.focused = false;
  spec.transparent_click_through = true;
  return spec;
}

// Steps after the window exists: the monitor, the place and the size; then the main window must
// still be there.
std::expected<void, std::string> place_window(platform::Shell& shell, platform::ShellWindow& window,
                                              const ControllerOverlaySettings& settings) {
  const std::vector<platform::Monitor> monitors = shell.monitors();
  // Points into the local monitors vector, so it must not be used after this function returns.
  const platform::Monitor* monitor = choose_overlay_monitor(monitors, settings.monitor);
  if (!monitor) return std::unexpected(std::string(kNoOverlayMonitor));
  const PhysicalArea area = physical_work_area(*monitor);
  const PhysicalPlacement at =
      place_overlay(overlay_window_size(settings.width, settings.content), area, settings.position);
  // The shell takes logical pixels at the monitor's scale.
  const double s = area.scale > 0 ? area.scale : 1.0;
  window.set_position({at.x / s, at.y / s});
  window.set_size({at.width / s, at.height / s});
  // The main window can go while this call is working. The overlay is then destroyed even if it
  // existed before the call, unlike the missing-monitor case above.
  if (!shell.window("main")) {
    window.destroy();
    return std::unexpected(std::string(kAppExiting));
  }
  return {};
}

std::expected<void, std::string> apply_window(platform::Shell& shell,
                                              const ControllerOverlaySettings& settings) {
  if (!settings.enabled) {
    if (auto window = shell.window(kOverlayLabel)) window->destroy();
    return {};
  }
  if (!shell.window("main")) return std::unexpected(std::string(kAppExiting));
  std::shared_ptr<platform::ShellWindow> window = shell.window(kOverlayLabel);
  bool built = false;
  if (!window) {
    auto made = shell.create_window(overlay_window_spec(settings));
    if (!made) return std::unexpected(std::move(made.error()));
    window = std::move(*made);
    built = true;
  }
  auto placed = place_window(shell, *window, settings);
  // Undoes only a window made by this call; an older one stays where it was. The identity check
  // skips a window that is no longer the one registered under the label, for instance because
  // place_window destroyed it.
  if (!placed && built && shell.window(kOverlayLabel) == window) window->destroy();
  return placed;
}

}  // namespace

OverlaySize overlay_window_size(std::uint32_t width, OverlayContent content) {
  const double w = width;
  switch (content) {
    case OverlayContent::controller:
      return {w, 0.75 * w};
    case OverlayContent::key_mouse:
      return {w, key_mouse_height(w)};
    case OverlayContent::both:
      return {w, 0.75 * w + key_mouse_height(w)};
  }
  // Reached only by a value outside the enumerators, which is sized like the controller.
  return {w, 0.75 * w};
}

PhysicalPlacement place_overlay(OverlaySize size, const PhysicalArea& area,
                                OverlayPosition position) {
  const double s = area.scale;
  const double ww = area.width;
  const double wh = area.height;
  // One factor for both sides keeps the aspect ratio. For 640 x 704 in 1280 x 680 at scale 2 the
  // candidates are 2, 2 and about 0.966, which gives 618 x 680. A zero side falls back to the
  // scale to avoid dividing by zero.
  const double f =
      std::min({s, size.width > 0 ? ww / size.width : s, size.height > 0 ? wh / size.height : s});
  PhysicalPlacement out;
  out.width = std::max<std::uint32_t>(1, saturate_u32(std::round(size.width * f)));
  out.height = std::max<std::uint32_t>(1, saturate_u32(std::round(size.height * f)));
  const std::int64_t margin = saturate_i32(std::round(kMarginLogical * s));
  // Free space is floored at zero because the one-pixel minimum can exceed an empty area.
  const std::int64_t fw = std::max<std::int64_t>(0, std::int64_t{area.width} - out.width);
  const std::int64_t fh = std::max<std::int64_t>(0, std::int64_t{area.height} - out.height);
  const bool left =
      position == OverlayPosition::top_left || position == OverlayPosition::bottom_left;
  const bool top = position == OverlayPosition::top_left || position == OverlayPosition::top_right;
  // The margin gives way when space is short: with 2 free pixels and a margin of 16 the offset is
  // 2 from the top or left, and 0 for the opposite edge.
  const std::int64_t dx = left ? std::min(fw, margin) : fw - std::min(fw, margin);
  const std::int64_t dy = top ? std::min(fh, margin) : fh - std::min(fh, margin);
  // Added in 64 bits, since an area near the 32-bit limit plus its offset would overflow.
  out.x = saturate_i32(static_cast<double>(std::int64_t{area.x} + dx));
  out.y = saturate_i32(static_cast<double>(std::int64_t{area.y} + dy));
  return out;
}

// The result points into the caller's list and lives only as long as it does. Null means the list
// is empty.
const platform::Monitor* choose_overlay_monitor(std::span<const platform::Monitor> monitors,
                                                const std::optional<std::string>& name) {
  if (name) {
    for (const auto& monitor : monitors) {
      if (monitor.name == *name) return &monitor;
    }
  }
  for (const auto& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

PhysicalArea physical_work_area(const platform::Monitor& monitor) {
  const double s = monitor.scale_factor;
  const auto& w = monitor.work_area;
  return {saturate_i32(std::round(w.position.x * s)), saturate_i32(std::round(w.position.y * s)),
          saturate_u32(std::round(w.size.width * s)), saturate_u32(std::round(w.size.height * s)),
          s};
}

std::expected<void, std::string> apply_overlay_settings(platform::Shell& shell, const ObsApp& app,
                                                        const ControllerOverlaySettings& settings) {
  // Checked before either half runs, so an invalid record leaves both server and window untouched.
  if (auto valid = store::validate_controller_overlay(settings); !valid) {
    return std::unexpected(valid.error().render());
  }
  auto server = apply_server(shell, app, settings);
  auto window = apply_window(shell, settings);
  // The window half has run whatever the server half returned. If both failed, the window's error
  // is the one reported.
  if (!window) return window;
  return server;
}

}  // namespace pivora::desktop::overlay
