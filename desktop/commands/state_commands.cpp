/*
 * Answers the overlay window, the page that shows the recording source, and requests for the
 * engine's snapshot. The functions that take a window label check it before anything else, then
 * copy what they need from the settings under their lock and release it before turning to the
 * engine, the window or the recording server. The record tables at the top name the JSON members
 * that the serializers further down write out.
 */
#include "desktop/commands/state_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "desktop/engine_client/error_texts.h"
#include "desktop/overlay/overlay_guards.h"
#include "desktop/overlay/overlay_window.h"
#include "desktop/records/enum_tables.h"
#include "desktop/settings/settings_tables.h"
#include "desktop/sharing/clipboard.h"
#include "protocol/protocol_tables.h"

namespace pivora::codec {

// The strings are the JSON member names the page reads, so changing one changes the reply. These
// specializations must stay ahead of the instantiations below, which need them.
template <>
struct RecordSpec<desktop::commands::OverlayDisplay> {
  using R = desktop::commands::OverlayDisplay;
  static constexpr std::string_view type_name = "struct OverlayDisplay";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("width", &R::width),
                                                 field("height", &R::height));
};

template <>
struct RecordSpec<desktop::commands::ControllerOverlayState> {
  using R = desktop::commands::ControllerOverlayState;
  static constexpr std::string_view type_name = "struct ControllerOverlayState";
  // Status and device name their codecs outright; the other members use the one chosen by their
  // type.
  static constexpr auto fields = std::make_tuple(
      field("settings", &R::settings), field("language", &R::language),
      field<OptionalCodec<protocol::Status, ContentCodec<protocol::Status>>>("status", &R::status),
      field("status_age_ms", &R::status_age_ms),
      field<OptionalCodec<protocol::Device, ContentCodec<protocol::Device>>>("device", &R::device),
      field("restart_count", &R::restart_count));
};

template <>
struct RecordSpec<desktop::commands::ObsSourceInfo> {
  using R = desktop::commands::ObsSourceInfo;
  static constexpr std::string_view type_name = "struct ObsSourceInfo";
  static constexpr auto fields = std::make_tuple(field("url", &R::url), field("size", &R::size));
};

}  // namespace pivora::codec

// Instantiates the record code here, where the tables are visible, so that other sources can link
// to it.
template struct pivora::codec::RecordIo<pivora::desktop::commands::OverlayDisplay>;
template struct pivora::codec::RecordIo<pivora::desktop::commands::ControllerOverlayState>;
template struct pivora::codec::RecordIo<pivora::desktop::commands::ObsSourceInfo>;

namespace pivora::desktop::commands {

namespace {

std::uint32_t saturate_u32(double value) {
  // Written as a negated test so that NaN, which compares false, also gives 0. Converting NaN or
  // an out-of-range double to an integer is undefined behaviour.
  if (!(value > 0)) return 0;
  constexpr double hi = std::numeric_limits<std::uint32_t>::max();
  // A value of 1e10 becomes 4294967295. A fraction is cut off, so callers round beforehand.
  return static_cast<std::uint32_t>(std::min(value, hi));
}

// The engine's side of the overlay's view, copied under the status lock: only what it shows, so a
// poll never copies the log.
struct OverlayEngineView {
  protocol::Status status;
  // Filled only when the status has no device of its own.
  std::optional<protocol::Device> listed_device;
  // Empty when no receive time is known; the status then counts as stale.
  std::optional<platform::MonoInstant> received_at;
  std::uint32_t restart_count = 0;
  bool engine_ready = false;
};

}  // namespace

std::string ControllerOverlayState::serialize_json() const {
  return codec::RecordIo<ControllerOverlayState>::to_json_text(*this);
}

std::string ObsSourceInfo::serialize_json() const {
  return codec::RecordIo<ObsSourceInfo>::to_json_text(*this);
}

std::string snapshot_reply(const app::AppState& state) {
  return state.engine->snapshot_json();
}

std::expected<ControllerOverlayState, std::string> controller_overlay_state(
    std::string_view label, const app::AppState& state) {
  if (auto allowed = overlay::reject_overlay_window_command(label); !allowed) {
    return std::unexpected(allowed.error());
  }
  ControllerOverlayState reply;
  // Copied out so that the device search can run after the settings lock is released.
  std::string device_path;
  {
    std::lock_guard hold(state.settings->lock);
    reply.settings = state.settings->value.controller_overlay;
    reply.language = state.settings->value.language;
    device_path = state.settings->value.device_path;
  }
  OverlayEngineView view;
  state.engine->read_snapshot([&](const EngineSnapshot& snapshot,
                                  std::optional<platform::MonoInstant> received_at) {
    view.status = snapshot.status;
    view.received_at = received_at;
    view.restart_count = snapshot.restart_count;
    view.engine_ready = snapshot.engine_ready;
    // Stands after the other copies, so leaving early skips only the device search.
    if (snapshot.status.device) return;
    // Looks for the saved device among the listed ones by path. If it is not there, the reply has
    // no device.
    const auto listed = std::ranges::find(snapshot.devices, device_path, &protocol::Device::path);
    if (listed != snapshot.devices.end()) view.listed_device = *listed;
  });
  bool fresh = false;
  if (view.received_at) {
    const auto elapsed = state.engine->clock().now() - *view.received_at;
    // A receive time later than `now` would give a negative age, and -1 ms turned into an unsigned
    // 64-bit number would be enormous, so the age stops at zero.
    const auto age = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed),
                              std::chrono::milliseconds::zero());
    reply.status_age_ms = static_cast<std::uint64_t>(age.count());
    // An age exactly at the limit is already stale.
    fresh = age < overlay::kStatusFreshness;
  }
  // Must come before the status is moved from below. The device in the status wins over the listed
  // one.
  reply.device = view.status.device ? view.status.device : view.listed_device;
  // When the overlay is not active the status stays empty, while the device, age and restart count
  // are still sent.
  if (overlay::overlay_active_for_status(view.status, view.engine_ready, fresh)) {
    reply.status = std::move(view.status);
  }
  reply.restart_count = view.restart_count;
  return reply;
}

std::expected<std::vector<OverlayDisplay>, std::string> controller_overlay_displays(
    std::string_view label, platform::Shell& shell) {
  if (auto allowed = overlay::reject_overlay_window_command(label); !allowed) {
    return std::unexpected(allowed.error());
  }
  std::vector<OverlayDisplay> displays;
  for (const platform::Monitor& monitor : shell.monitors()) {
    if (monitor.name.empty()) continue;
    // The shell reports logical pixels at the monitor's scale.
    const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
    displays.push_back({monitor.name, saturate_u32(std::round(monitor.bounds.size.width * scale)),
                        saturate_u32(std::round(monitor.bounds.size.height * scale))});
  }
  return displays;
}

// Joins the records by hand, with a comma before each one but the first; no displays give "[]".
std::string serialize_overlay_displays(const std::vector<OverlayDisplay>& displays) {
  std::string out = "[";
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (i != 0) out += ',';
    codec::RecordIo<OverlayDisplay>::append_json_text(out, displays[i]);
  }
  out += ']';
  return out;
}

// The order of the checks matters: with the overlay switched off the call succeeds even without a
// window, and a missing window is an error only when it should be shown.
std::expected<void, std::string> controller_overlay_ready(std::string_view label,
                                                          const app::AppState& state,
                                                          platform::ShellWindow* window) {
  if (label != overlay::kOverlayLabel) {
    return std::unexpected(std::string(overlay::kOverlayWindowRefused));
  }
  bool enabled = false;
  {
    std::lock_guard hold(state.settings->lock);
    enabled = state.settings->value.controller_overlay.enabled;
  }
  if (!enabled) return {};
  if (window == nullptr) return std::unexpected(fmt::format("window `{}` is closed", label));
  window->show();
  return {};
}

std::array<std::uint32_t, 2> obs_frame_size(std::uint32_t width, OverlayContent content) {
  const overlay::OverlaySize frame = overlay::overlay_window_size(width, content);
  // Rounds the height up so that a partial last row still fits: 225.3 becomes 226. The width is
  // returned unchanged.
  return {width, saturate_u32(std::ceil(frame.height))};
}

std::expected<ObsSourceInfo, std::string> obs_source_info(std::string_view label,
                                                          const app::AppState& state,
                                                          overlay::RecordingSource& source,
                                                          bool copy,
                                                          platform::Clipboard& clipboard) {
  if (label != "main") return std::unexpected(std::string(kObsInfoWindowRefused));
  ControllerOverlaySettings overlay_settings;
  {
    std::lock_guard hold(state.settings->lock);
    overlay_settings = state.settings->value.controller_overlay;
  }
  ObsSourceInfo info;
  // Worked out before the source lock is taken, and after the settings lock is released, so the
  // two are never held together here.
  info.size = obs_frame_size(overlay_settings.width, overlay_settings.content);
  // Held until the return, clipboard write included, so the server checked below is the one whose
  // address is used.
  std::lock_guard hold(source.lock);
  // A server object that has finished counts the same as none, as its address would lead nowhere.
  if (!source.server || source.server->finished()) {
    return std::unexpected(fmt::format("OBS 录制源未就绪。请检查本机端口 {}，再重新启用录制模式。",
                                       overlay::kObsPort));
  }
  info.url = "http://" + source.server->address() + "/overlay";
  if (copy) {
    const auto written = sharing::write_clipboard(clipboard, info.url);
    // Takes true for a failed write and gives back the error text. A failed copy fails the whole
    // call, so the address is not returned either.
    if (auto failed = engine_client::clipboard_write_error(!written)) {
      return std::unexpected(std::move(*failed));
    }
  }
  return info;
}

}  // namespace pivora::desktop::commands
