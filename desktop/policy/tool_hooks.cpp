#include "desktop/policy/tool_hooks.h"

#include <mutex>

#include "desktop/app/setup.h"
#include "desktop/binding_window/binding_window.h"
#include "desktop/notice/notice.h"
#include "desktop/policy/policy_loop.h"
#include "pivora/platform/notice_surface.h"

namespace pivora::desktop::policy {

void ToolHooks::register_binding_windows(platform::Shell& shell) {
  shell.manage(std::make_shared<binding_window::BindingWindows>());
}

void ToolHooks::start_notice_window(platform::Shell& shell, const app::AppState& state) {
  auto thread = platform::start_thread(
      "", app::kWorkerStackBytes,
      [notice = state.notice, surface = std::shared_ptr<platform::NoticeSurface>(
                                  platform::open_notice_surface(shell, state.data_dir()))]() {
        notice::notice_window_thread(notice, surface, platform::system_monotonic_clock());
      });
  if (!thread) {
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
