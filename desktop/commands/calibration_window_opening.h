#pragma once

// Opening the in-game calibration window for one profile: an open window is shown again when the
// request fits it; otherwise a session starts, then a plain always-on-top window is made, placed
// beside the game on the asking main window's monitor, given its native panel on the loop thread
// and shown. After any failure no window of the call stays, and its session ends (at once when
// no window was made, else through the window's destroyed event).

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "desktop/calibration/calibration_window.h"
#include "desktop/calibration/session.h"
#include "desktop/game_calibration/calibration_bridge.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::commands {

inline constexpr char kCalibrationFromMain[] = "请在 Pivora 打开校准悬浮窗。";
inline constexpr char kOtherProfileCalibration[] = "请先关闭另一份配置的校准悬浮窗。";
inline constexpr char kOtherCalibrationMode[] = "请先关闭当前校准悬浮窗，再切换测量方式。";
inline constexpr char kNoNativeHandle[] = "the calibration window has no native window handle";

struct CalibrationWindowRequest {
  std::string profile_id;
  // Exactly "dark" chooses the dark panel.
  std::string theme;
  // True: the stick-curve probe; false: the turn-angle measurement; none: either for an open
  // window, the turn-angle measurement for a new one.
  std::optional<bool> curve_mode;
};

// The steps that reach the engine and the native panel; tests put their own in.
struct CalibrationWindowSteps {
  std::function<std::expected<calibration::OpenedSession, std::string>(
      const app::AppState& state, std::string_view profile_id, bool curve_mode)>
      start = calibration::open_calibration_session;
  std::function<game_calibration::WindowContent(platform::Shell& app, std::uintptr_t window,
                                                codec::Uuid session_id, bool dark)>
      content = calibration::calibration_window_content;
};

// The destroyed-event handler of the calibration window that exists now; the shell manages one.
struct CalibrationWindowEvents {
  std::mutex lock;
  std::function<void()> destroyed;
  // A call is between making the window and showing it: the window exists without its panel.
  bool opening = false;
};

// Hands a destroyed event of the calibration window to its handler, once.
void calibration_window_event(platform::Shell& shell, const platform::WindowEvent& event);

// The whole opening; blocks (the session start, the wait for the panel), so it runs on the
// blocking pool.
std::expected<void, std::string> open_calibration_window(platform::Shell& shell,
                                                         std::string_view caller,
                                                         const app::AppState& state,
                                                         const CalibrationWindowRequest& request,
                                                         const CalibrationWindowSteps& steps = {});

}  // namespace pivora::desktop::commands
