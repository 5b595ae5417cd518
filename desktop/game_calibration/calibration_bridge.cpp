#include "desktop/game_calibration/calibration_bridge.h"

#include <utility>

namespace pivora::desktop::game_calibration {

void calibration_window_task(std::promise<WindowResult> reply, const WindowContent& build) {
  // A promise whose future is gone keeps the value to itself: the result is dropped.
  reply.set_value(build());
}

void close_calibration_session(const app::AppState& state, const codec::Uuid& session_id) {
  std::lock_guard control(*state.control_lock);
  std::optional<app::CalibrationSession> session;
  {
    std::lock_guard lock(state.calibration_session->lock);
    if (state.calibration_session->value) session = *state.calibration_session->value;
  }
  if (!session || session->session_id != session_id) return;

  if (session->measure_open) {
    const EngineSnapshot snapshot = state.engine->snapshot();
    const auto& status = snapshot.status;
    const bool same_run = snapshot.restart_count == session->restart_count && status.profile_id &&
                          *status.profile_id == session->profile_id &&
                          status.revision == session->revision &&
                          status.reconnects == session->reconnects;
    if (same_run) {
      if (auto ended = state.engine->request(protocol::EndMeasure{session->revision}); !ended) {
        state.engine->push_log(ended.error());
      }
    }
  }
  if (auto off = state.engine->request(
          protocol::SetCalibrationControls{session->session_id, session->revision, false});
      !off) {
    state.engine->push_log(off.error());
  }
  std::lock_guard lock(state.calibration_session->lock);
  state.calibration_session->value.reset();
}

WindowResult calibration_window_error_text(const std::shared_ptr<platform::ShellWindow>& window,
                                           WindowResult result) {
  if (!window) return result;
  window->destroy();
  return {};
}

WindowResult emit_game_calibration_saved(platform::Shell& shell,
                                         const app::SaveProfileReply& reply) {
  shell.emit_to("main", kSavedEvent, reply.serialize());
  return {};
}

}  // namespace pivora::desktop::game_calibration
