#pragma once

// What the engine client reaches of the running program: front-end events go to every window of
// the shell; once the application state is registered, the native game-calibration window's link
// gets its redraws and buttons, and finished sensor calibrations go into the settings.

#include <mutex>

#include "desktop/engine_client/engine_client.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::app {

class ShellEngineHost final : public engine_client::EngineHost {
 public:
  explicit ShellEngineHost(platform::Shell& shell) : shell_(&shell) {}

  void emit(std::string_view event, std::string payload) override;
  void request_window_refresh() override;
  void calibration_button(const codec::Uuid& session, std::uint8_t code) override;
  std::optional<std::string> store_calibration(const protocol::CalibrationEvent& c) override;

  // The shell is going away: from now on nothing reaches it. Waits for a call in progress.
  void detach();

 private:
  std::mutex lock_;  // held across each call, so detach waits for one in progress
  platform::Shell* shell_;
};

}  // namespace pivora::desktop::app
