/*
 * Passes the engine client's calls on to the shell and to the application state registered with
 * it. The shell pointer is checked and used under one hold of lock_, and a state cell's own lock
 * is taken inside it. Without a shell or a registered state, a call does nothing.
 */
#include "desktop/app/engine_host.h"

#include "desktop/app/app_state.h"

namespace pivora::desktop::app {

void ShellEngineHost::emit(std::string_view event, std::string payload) {
  // This mutex is not recursive, so nothing called while it is held may call back into this host
  // on the same thread.
  std::lock_guard hold(lock_);
  if (shell_ != nullptr) shell_->emit(event, payload);
}

void ShellEngineHost::request_window_refresh() {
  std::lock_guard hold(lock_);
  if (shell_ == nullptr) return;
  const auto state = shell_->state<AppState>();
  if (!state) return;
  std::lock_guard window(state->calibration_window->lock);
  if (state->calibration_window->link) state->calibration_window->link->request_refresh();
}

void ShellEngineHost::calibration_button(const codec::Uuid& session, std::uint8_t code) {
  std::lock_guard hold(lock_);
  if (shell_ == nullptr) return;
  const auto state = shell_->state<AppState>();
  if (!state) return;
  std::lock_guard window(state->calibration_window->lock);
  auto& link = state->calibration_window->link;
  // Queued only once the window has been told, so it never misses one it was not told of.
  if (link && link->session() == session && link->announce_button()) link->buttons.push_back(code);
}

std::optional<std::string> ShellEngineHost::store_calibration(const protocol::CalibrationEvent& c) {
  std::lock_guard hold(lock_);
  if (shell_ == nullptr) return std::nullopt;
  const auto state = shell_->state<AppState>();
  if (!state) return std::nullopt;
  std::lock_guard settings(state->settings->lock);
  Settings& value = state->settings->value;
  // Memory changes before the save, so a calibration stays usable until exit even if the file
  // cannot be written.
  value.calibrations.insert_or_assign(c.device_path, c.bias);
  value.motion_calibrations.insert_or_assign(c.device_path, c.sensor);
  auto saved = state->save_settings(value);
  if (!saved) return saved.error();
  return std::nullopt;
}

void ShellEngineHost::detach() {
  std::lock_guard hold(lock_);
  shell_ = nullptr;
}

}  // namespace pivora::desktop::app
