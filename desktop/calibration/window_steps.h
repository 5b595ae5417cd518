#pragma once

// The calibration panel's slow work, on the blocking pool: one action request of the panel, and
// ending the session once the panel's window has gone.

#include <atomic>
#include <memory>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "desktop/calibration/action.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::calibration {

using BusyFlag = std::shared_ptr<std::atomic<bool>>;

// Runs the request for the panel of `session_id`; always clears `busy` and asks the registered
// panel to redraw at the end. Failures go to the engine log.
void run_calibration_action_step(platform::Shell& app, const codec::Uuid& session_id,
                                 const BusyFlag& busy,
                                 const std::shared_ptr<app::CalibrationWindowCell>& link,
                                 ActionRequest request);

// The "game-calibration" window was destroyed: ends its session.
void close_calibration_window_step(platform::Shell& app, const codec::Uuid& session_id);

}  // namespace pivora::desktop::calibration
