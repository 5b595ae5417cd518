#pragma once

// The program's notice window, binding windows and switching policy, in the places the
// application state leaves for them: the notice thread beside the shell's windows, the profile
// notice, the controller overlay and its streaming page server, the binding windows' state and
// their window events, and the policy thread. Later parts derive from this to fill their own
// places.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app/app_state.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::policy {

class ToolHooks : public app::AppHooks {
 public:
  // The streaming-overlay source, empty; the shell is kept for the overlay's window steps.
  void register_entry_states(platform::Shell& shell,
                             std::shared_ptr<app::PendingInstaller> pending) override;
  void stop_recording_source(platform::Shell& shell) override;
  std::optional<std::string> apply_overlay_settings(
      const app::AppState& state, const ControllerOverlaySettings& overlay) override;
  void register_binding_windows(platform::Shell& shell) override;
  void start_notice_window(platform::Shell& shell, const app::AppState& state) override;
  std::optional<std::string> show_configuration_notice(const app::AppState& state,
                                                       const std::string& name,
                                                       const Settings& settings) override;
  void window_event(platform::Shell& shell, const platform::WindowEvent& event) override;
  void start_policy_thread(app::AppState state) override;

 private:
  std::atomic<platform::Shell*> shell_{nullptr};
};

}  // namespace pivora::desktop::policy
