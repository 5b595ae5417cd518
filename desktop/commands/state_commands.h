#pragma once

// The commands that read the desktop program's state on the thread that delivers the call: the
// polled engine snapshot, the controller overlay's state, displays and readiness, and the
// address and frame size of the streaming-overlay page. Each takes one lock at a time, briefly,
// never the control lock, and touches no file (the clipboard write of `obs_source_info` is the
// one outside call, when asked for).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"
#include "pivora/platform/clipboard.h"
#include "pivora/platform/webview_shell.h"
#include "protocol/status.h"

namespace pivora::desktop::commands {

inline constexpr char kObsInfoWindowRefused[] = "请在 Pivora 查看录制地址";

// One display as the overlay's monitor choice lists it, in physical pixels.
struct OverlayDisplay {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OverlayDisplay&) const = default;
};

// What the controller overlay polls: its settings and language, the status while it has
// something live to show, the status's age, the device it shows and the engine's restarts.
struct ControllerOverlayState {
  ControllerOverlaySettings settings;
  Language language = Language::zh_cn;
  std::optional<protocol::Status> status;
  std::optional<std::uint64_t> status_age_ms;
  std::optional<protocol::Device> device;
  std::uint32_t restart_count = 0;
  bool operator==(const ControllerOverlayState&) const = default;
  std::string serialize_json() const;
};

// The streaming-overlay page's address and its frame (width, height).
struct ObsSourceInfo {
  std::string url;
  std::array<std::uint32_t, 2> size{};
  bool operator==(const ObsSourceInfo&) const = default;
  std::string serialize_json() const;
};

// The engine snapshot as the front-end polls it.
std::string snapshot_reply(const app::AppState& state);

// The overlay's view of the state now (by the engine client's clock); refused outside the main
// and overlay windows.
std::expected<ControllerOverlayState, std::string> controller_overlay_state(
    std::string_view label, const app::AppState& state);

// The displays the shell lists that have a name, in its order.
std::expected<std::vector<OverlayDisplay>, std::string> controller_overlay_displays(
    std::string_view label, platform::Shell& shell);
std::string serialize_overlay_displays(const std::vector<OverlayDisplay>& displays);

// The overlay page is loaded: its window is shown when the overlay is switched on. `window` is
// the calling window, none once it has closed.
std::expected<void, std::string> controller_overlay_ready(std::string_view label,
                                                          const app::AppState& state,
                                                          platform::ShellWindow* window);

// The frame the streaming page draws for an overlay `width` pixels wide showing `content`.
std::array<std::uint32_t, 2> obs_frame_size(std::uint32_t width, OverlayContent content);

// The page's address while its server runs, also put on the clipboard with `copy`.
std::expected<ObsSourceInfo, std::string> obs_source_info(std::string_view label,
                                                          const app::AppState& state,
                                                          overlay::RecordingSource& source,
                                                          bool copy,
                                                          platform::Clipboard& clipboard);

}  // namespace pivora::desktop::commands
