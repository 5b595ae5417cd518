/*
 * Starts, renews and stops a key capture that one window owns for a limited time. A stop goes
 * straight to the session check. A start or renewal takes the control lock, checks the focus and
 * the engine snapshot, arms the shortcut deadline, sends the request and records the owner last.
 * The owner slot has its own lock, taken briefly around each access here and released before the
 * engine is asked for anything.
 */
#include "desktop/capture/batch_capture.h"

#include <mutex>
#include <optional>
#include <utility>

namespace pivora::desktop::capture {

namespace {

using binding_window::CaptureOwner;

constexpr std::chrono::seconds kCaptureLifetime{5};

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool engine_busy(const app::AppState& state, binding_window::BindingWindows& windows,
                 const EngineSnapshot& snapshot, platform::MonoInstant now) {
  const auto& status = snapshot.status;
  if (status.binding_capture || status.motion.measuring || status.state == "calibrating" ||
      status.state == "preparing_output") {
    return true;
  }
  {
    // An expired capture does not block; the start replaces it.
    std::lock_guard lock(windows.capture_lock);
    // The comparison is strict: a capture made at 0 s expires at 5 s, so it blocks at 4.999 s and
    // no longer at 5 s.
    if (windows.capture && now < windows.capture->expires) return true;
  }
  std::lock_guard lock(state.capture_deadline->lock);
  const auto& deadline = state.capture_deadline->value;
  return deadline && now < *deadline;
}

}  // namespace

std::expected<void, std::string> batch_capture(platform::ShellWindow& window,
                                               const app::AppState& state,
                                               binding_window::BindingWindows& windows,
                                               std::string_view id, BatchCaptureAction action) {
  const std::string& label = window.label();
  if (label != binding_window::kMainLabel && label != binding_window::kLabel) {
    return fail(kWrongWindow);
  }
  if (action == BatchCaptureAction::stop) {
    return binding_window::check_binding_session(state, windows, label, id);
  }

  // Starts, renewals and stops never interleave, the engine request included.
  std::lock_guard control(*state.control_lock);
  if (!window.is_focused()) return fail(kClickWindowFirst);
  const EngineSnapshot snapshot = state.engine->snapshot();
  const std::uint32_t run = snapshot.restart_count;
  auto& clock = state.engine->clock();

  if (action == BatchCaptureAction::start) {
    if (engine_busy(state, windows, snapshot, clock.now())) return fail(kBusy);
  } else {
    bool live = false;
    {
      std::lock_guard lock(windows.capture_lock);
      // The run number is matched too, so a capture begun before an engine restart cannot be
      // renewed.
      live = binding_window::binding_session_matches(windows.capture, id, label, run);
    }
    if (!live || !snapshot.status.binding_capture || snapshot.status.state != "capturing") {
      return fail(kCaptureEnded);
    }
  }

  if (auto armed = state.arm_shortcut_capture(true); !armed) return armed;
  // A refused request must undo the deadline armed just above, or new starts would stay busy until
  // it passed. The slot is not written yet, so the previous owner survives.
  if (auto sent = state.engine->send(protocol::SetBindingCapture{true}); !sent) {
    (void)state.arm_shortcut_capture(false);
    return std::unexpected(std::move(sent.error()));
  }
  {
    std::lock_guard lock(windows.capture_lock);
    windows.capture = CaptureOwner{std::string(id), label, clock.now() + kCaptureLifetime, run};
  }

  // The window may have lost the focus while the engine answered: then the capture ends at once.
  if (window.is_focused()) return {};
  std::optional<CaptureOwner> taken;
  {
    std::lock_guard lock(windows.capture_lock);
    taken = std::exchange(windows.capture, std::nullopt);
  }
  if (taken) {
    // The recorded run number goes along so that the stop reaches only the engine run that took
    // the capture. If the stop fails, its error replaces the focus message.
    if (auto stopped = binding_window::stop_binding_capture(state, taken->engine_restart_count);
        !stopped) {
      return stopped;
    }
  }
  return fail(kClickWindowFirst);
}

}  // namespace pivora::desktop::capture
