#include "desktop/calibration/window_steps.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/calibration/session.h"
#include "desktop/game_calibration/calibration_bridge.h"

namespace pivora::desktop::calibration {

namespace {

void request_refresh(const std::shared_ptr<app::CalibrationWindowCell>& cell) {
  if (!cell) return;
  std::lock_guard lock(cell->lock);
  if (cell->link) cell->link->request_refresh();
}

// The action itself; the log text, if any. Runs with the control lock taken inside.
std::optional<std::string> run_request(platform::Shell& app, const app::AppState& state,
                                       const codec::Uuid& session_id,
                                       const ActionRequest& request) {
  std::unique_lock control(*state.control_lock);
  const EngineSnapshot snapshot = state.engine->snapshot();
  auto session = calibration_session_snapshot(*state.calibration_session, snapshot);
  if (!session || session->session_id != session_id) return std::nullopt;
  // A controller button runs only what it still means now: the view may have moved on between
  // the press and this step.
  if (request.pad && !request.input &&
      pad_button_action(*session, snapshot, *request.pad) != request.action) {
    return std::nullopt;
  }
  if (request.action.code == ActionCode::close_window) {
    const auto window = app.window(game_calibration::kCalibrationLabel);
    // The window's destruction starts the closing step, which takes the control lock itself.
    control.unlock();
    auto closed = game_calibration::calibration_window_error_text(window, {});
    if (!closed) return std::move(closed.error());
    return std::nullopt;
  }
  return run_calibration_action(state, app, std::move(*session), snapshot, request.action,
                                request.input);
}

}  // namespace

void run_calibration_action_step(platform::Shell& app, const codec::Uuid& session_id,
                                 const BusyFlag& busy,
                                 const std::shared_ptr<app::CalibrationWindowCell>& link,
                                 ActionRequest request) {
  const auto state = app.state<app::AppState>();
  std::optional<std::string> log;
  if (state) {
    // Whatever happens inside, the panel gets its buttons back below.
    try {
      log = run_request(app, *state, session_id, request);
    } catch (const std::exception& e) {
      log = e.what();
    } catch (...) {
      log = "calibration action failed";
    }
  }
  if (busy) busy->store(false);
  request_refresh(link);
  if (log && state) state->engine->push_log(std::move(*log));
}

void close_calibration_window_step(platform::Shell& app, const codec::Uuid& session_id) {
  if (const auto state = app.state<app::AppState>()) {
    game_calibration::close_calibration_session(*state, session_id);
  }
}

}  // namespace pivora::desktop::calibration
