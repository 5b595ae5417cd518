#pragma once

// Where the native game-calibration tool meets the rest of the desktop program: building its
// window's content on the loop for a command that waits, closing a session (a measurement the
// engine still runs for it is ended, its calibration controls switched off), closing its window
// after a step ended the tool, finishing a measurement for the window's own session only, and
// telling the main window that the tool saved a profile.

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "desktop/app/calibration_session.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::game_calibration {

inline constexpr char kCalibrationLabel[] = "game-calibration";
inline constexpr char kSavedEvent[] = "game-calibration-saved";

using WindowResult = std::expected<void, std::string>;
// Adds the tool's native controls to the window (the tool's own content builder).
using WindowContent = std::function<WindowResult()>;

// Runs once on the loop: builds the content and sends the result to the command that waits for
// it; a command that has given up no longer receives it.
void calibration_window_task(std::promise<WindowResult> reply, const WindowContent& build);

// Ends the session with this id under the control lock: end_measure when the engine still shows
// the run, profile, revision and reconnect count the measurement began with, set_calibration_
// controls off always; failures go to the engine log. Another id changes nothing.
void close_calibration_session(const app::AppState& state, const codec::Uuid& session_id);

// Without a window, the step's result; with one, whether destroying it worked.
WindowResult calibration_window_error_text(const std::shared_ptr<platform::ShellWindow>& window,
                                           WindowResult result);

// The measurement of the window's own session, with the session lock the caller holds (none when
// the caller could not take it); released on return.
template <class Finish>
auto finish_measurement_from_window(std::unique_lock<std::mutex> lock,
                                    std::shared_ptr<app::CalibrationSession>& stored,
                                    const codec::Uuid& window_session, Finish&& finish)
    -> std::optional<decltype(finish(std::declval<const app::CalibrationSession&>(),
                                     std::declval<app::CalibrationSession&>()))> {
  if (!lock.owns_lock() || !stored) return std::nullopt;
  const app::CalibrationSession copy = *stored;
  if (copy.session_id != window_session) return std::nullopt;
  return finish(copy, *stored);
}

// "game-calibration-saved" with the save's reply, to the main window only.
WindowResult emit_game_calibration_saved(platform::Shell& shell,
                                         const app::SaveProfileReply& reply);

}  // namespace pivora::desktop::game_calibration
