#include "desktop/commands/calibration_window_opening.h"

#include <cmath>
#include <future>
#include <memory>
#include <utility>

#include "desktop/app/calibration_session.h"
#include "desktop/binding_window/binding_window.h"

namespace pivora::desktop::commands {
namespace {

constexpr char kMainWindow[] = "main";
constexpr platform::LogicalSize kCalibrationSize{490, 540};
constexpr platform::LogicalSize kCalibrationMinSize{470, 520};

std::string calibration_title(bool curve, bool english) {
  if (curve) return english ? "Pivora · Game stick curve" : "Pivora · 游戏摇杆曲线测量";
  return english ? "Pivora · Game angle calibration" : "Pivora · 游戏内转角校准";
}

std::shared_ptr<CalibrationWindowEvents> calibration_events(platform::Shell& shell) {
  // The first registration stays; every caller then shares it.
  (void)shell.manage(std::make_shared<CalibrationWindowEvents>());
  return shell.state<CalibrationWindowEvents>();
}

// An open window for a request that fits it is shown again.
std::expected<void, std::string> reuse_calibration_window(platform::ShellWindow& window,
                                                          const app::AppState& state,
                                                          const CalibrationWindowRequest& request) {
  auto session = calibration::calibration_session_status(*state.calibration_session);
  if (!session) return std::unexpected(std::move(session.error()));
  if (session->profile_id != request.profile_id) return std::unexpected(kOtherProfileCalibration);
  if (request.curve_mode && *request.curve_mode != session->probe.has_value()) {
    return std::unexpected(kOtherCalibrationMode);
  }
  return window.try_show();
}

// Top right of the work area of the monitor that holds the main window, by the window's width
// with its frame; a size or monitor that cannot be read leaves the shell's place.
void place_calibration_window(platform::Shell& shell, platform::ShellWindow& window) {
  const auto outer = window.outer_size();
  if (!outer) return;
  const auto main_window = shell.window(kMainWindow);
  if (!main_window) return;
  const auto area = binding_window::window_work_area(shell, *main_window);
  if (!area) return;
  binding_window::place_tool_window(window, *area, outer->width);
}

// The window goes (its destroyed event ends the session); the reply is the failure.
std::expected<void, std::string> drop_calibration_window(platform::ShellWindow& window,
                                                         std::string failure) {
  (void)window.try_destroy();
  return std::unexpected(std::move(failure));
}

// Places, fills and shows the new window; any failure destroys it.
std::expected<void, std::string> finish_calibration_window(platform::Shell& shell,
                                                           platform::ShellWindow& window,
                                                           const CalibrationWindowSteps& steps,
                                                           const codec::Uuid& session_id,
                                                           bool dark) {
  place_calibration_window(shell, window);
  const std::uintptr_t handle = window.native_handle();
  if (handle == 0) return drop_calibration_window(window, kNoNativeHandle);

  auto reply = std::make_shared<std::promise<game_calibration::WindowResult>>();
  auto attached = reply->get_future();
  shell.run_on_loop([reply, build = steps.content(shell, handle, session_id, dark)] {
    game_calibration::calibration_window_task(std::move(*reply), build);
  });
  if (auto built = calibration::await_window_attach(std::move(attached)); !built) {
    return drop_calibration_window(window, std::move(built.error()));
  }
  if (auto shown = window.try_show(); !shown) {
    return drop_calibration_window(window, std::move(shown.error()));
  }
  return {};
}

}  // namespace

void calibration_window_event(platform::Shell& shell, const platform::WindowEvent& event) {
  if (event.label != game_calibration::kCalibrationLabel ||
      event.kind != platform::WindowEventKind::destroyed) {
    return;
  }
  const auto events = shell.state<CalibrationWindowEvents>();
  if (!events) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(events->lock);
    handler = std::exchange(events->destroyed, nullptr);
  }
  if (handler) handler();
}

std::expected<void, std::string> open_calibration_window(platform::Shell& shell,
                                                         std::string_view caller,
                                                         const app::AppState& state,
                                                         const CalibrationWindowRequest& request,
                                                         const CalibrationWindowSteps& steps) {
  if (caller != kMainWindow) return std::unexpected(kCalibrationFromMain);
  const auto events = calibration_events(shell);
  if (const auto open = shell.window(game_calibration::kCalibrationLabel)) {
    {
      // Shown before its panel exists, it would stand empty; the opening call shows it.
      std::lock_guard lock(events->lock);
      if (events->opening) return std::unexpected(calibration::kOpeningOrClosing);
    }
    return reuse_calibration_window(*open, state, request);
  }

  const bool curve = request.curve_mode.value_or(false);
  auto opened = steps.start(state, request.profile_id, curve);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const codec::Uuid session_id = opened->session_id;
  const bool dark = request.theme == "dark";

  platform::NativeWindowSpec spec;
  spec.label = game_calibration::kCalibrationLabel;
  spec.title = calibration_title(curve, opened->english);
  spec.theme = dark ? platform::Theme::dark : platform::Theme::light;
  spec.size = kCalibrationSize;
  spec.min_size = kCalibrationMinSize;
  spec.visible = false;
  spec.focused = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.minimizable = false;
  spec.maximizable = false;
  auto made = shell.create_native_window(spec);
  if (!made) {
    // No window, so no destroyed event: the session ends here.
    game_calibration::close_calibration_session(state, session_id);
    return std::unexpected(std::move(made.error()));
  }
  const std::shared_ptr<platform::ShellWindow> window = std::move(*made);
  {
    // The window is not shown yet, so nothing but this call destroys it before the handler is in.
    std::lock_guard lock(events->lock);
    events->opening = true;
    events->destroyed = [&runtime = shell.runtime(), state = state.clone(), session_id] {
      runtime.spawn_blocking(
          [state, session_id] { game_calibration::close_calibration_session(state, session_id); });
    };
  }

  auto result = finish_calibration_window(shell, *window, steps, session_id, dark);
  {
    std::lock_guard lock(events->lock);
    events->opening = false;
  }
  return result;
}

}  // namespace pivora::desktop::commands
