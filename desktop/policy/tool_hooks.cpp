/*
 * Connects the application's hook points to the notice, overlay, binding-window and policy code.
 * State objects are registered on the shell and looked up there again by type, so a hook whose
 * state is absent does nothing. The overlay hook works through the shell pointer kept at entry
 * registration, which therefore has to run first. The notice and policy loops each run on their
 * own detached thread, and a failed start is reported through shared state, not to the caller.
 */
#include "desktop/policy/tool_hooks.h"

#include <mutex>

#include "desktop/app/setup.h"
#include "desktop/assets/embedded_assets.h"
#include "desktop/binding_window/binding_window.h"
#include "desktop/notice/notice.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/overlay/overlay_window.h"
#include "desktop/policy/policy_loop.h"
#include "pivora/platform/notice_surface.h"

namespace pivora::desktop::policy {

void ToolHooks::register_entry_states(platform::Shell& shell,
                                      std::shared_ptr<app::PendingInstaller> /*pending*/) {
  // Held as a plain pointer without ownership, so the shell must outlive later overlay calls.
  shell_ = &shell;
  shell.manage(std::make_shared<overlay::RecordingSource>());
}

void ToolHooks::stop_recording_source(platform::Shell& shell) {
  if (const auto source = shell.state<overlay::RecordingSource>()) {
    overlay::stop_recording_source(*source);
  }
}

std::optional<std::string> ToolHooks::apply_overlay_settings(
    const app::AppState& state, const ControllerOverlaySettings& overlay) {
  platform::Shell* shell = shell_.load();
  // Before registration the settings are not applied, yet the result is the same empty optional as
  // success.
  if (shell == nullptr) return std::nullopt;
  const auto files = shell->state<assets::EmbeddedAssets>();
  // The resolver captures the shared pointer by value, so the assets live as long as the resolver
  // does.
  overlay::ObsApp app{state.clone(), [files](std::string_view path) -> std::optional<std::string> {
                        if (!files) return std::nullopt;
                        auto found = files->resolve(path);
                        if (!found) return std::nullopt;
                        return std::move(found->bytes);
                      }};
  auto applied = overlay::apply_overlay_settings(*shell, app, overlay);
  if (!applied) return std::move(applied.error());
  return std::nullopt;
}

void ToolHooks::register_binding_windows(platform::Shell& shell) {
  shell.manage(std::make_shared<binding_window::BindingWindows>());
}

void ToolHooks::start_notice_window(platform::Shell& shell, const app::AppState& state) {
  // The capture list is evaluated here, so the surface is opened on the calling thread before the
  // new one exists.
  auto thread = platform::start_thread(
      "", app::kWorkerStackBytes,
      [notice = state.notice, surface = std::shared_ptr<platform::NoticeSurface>(
                                  platform::open_notice_surface(shell, state.data_dir()))]() {
        notice::notice_window_thread(notice, surface, platform::system_monotonic_clock());
      });
  if (!thread) {
    // The notice state is shared, so its error is written under its lock.
    std::lock_guard lock(state.notice->lock);
    state.notice->error = notice::kNoticeThreadUnavailable;
    return;
  }
  thread->detach();
}

std::optional<std::string> ToolHooks::show_configuration_notice(const app::AppState& state,
                                                                const std::string& name,
                                                                const Settings& settings) {
  auto shown = notice::show_configuration_notice(*state.notice, settings, name);
  if (!shown) return std::move(shown.error());
  return std::nullopt;
}

void ToolHooks::window_event(platform::Shell& shell, const platform::WindowEvent& event) {
  if (const auto windows = shell.state<binding_window::BindingWindows>()) {
    binding_window::binding_window_event(*windows, event);
  }
}

void ToolHooks::start_policy_thread(app::AppState state) {
  // The closure takes the state by move even if the thread cannot start, so the engine needed for
  // the failure log is copied first.
  auto engine = state.engine;
  auto thread = platform::start_thread(
      "", app::kWorkerStackBytes,
      [state = std::move(state)]() mutable { policy_thread_main(std::move(state)); });
  if (!thread) {
    engine->push_log("Switching policy not started: " + thread.error());
    return;
  }
  thread->detach();
}

}  // namespace pivora::desktop::policy
