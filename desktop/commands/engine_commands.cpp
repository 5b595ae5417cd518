#include "desktop/commands/engine_commands.h"

#include <mutex>
#include <string>

#include "desktop/engine_client/engine_client.h"

namespace pivora::desktop::commands {

std::expected<void, std::string> activate_profile(const app::AppState& state,
                                                  std::string_view profile_id,
                                                  std::optional<bool> already_applied) {
  std::lock_guard control(*state.control_lock);
  if (auto loaded = state.load_profile(profile_id); !loaded) {
    return std::unexpected(loaded.error());
  }
  if (state.engine_active()) {
    const auto running = state.engine->snapshot().status.profile_id;
    const bool differs = !running || *running != profile_id;
    if (differs || already_applied != true) {
      if (auto applied = state.apply_profile(profile_id); !applied) {
        return std::unexpected(applied.error());
      }
    }
    if (differs) state.notify_profile_applied(profile_id);
  }
  auto remembered = state.remember_selection(std::string(profile_id), std::nullopt);
  if (!remembered) return std::unexpected(remembered.error());
  return {};
}

std::expected<void, std::string> set_ui_navigation(const app::AppState& state, bool active,
                                                   std::string_view device_path) {
  std::lock_guard control(*state.control_lock);
  if (!active) {
    if (!state.engine->snapshot().status.ui_navigation) return {};
    return state.engine->send(protocol::Stop{});
  }
  if (auto sent = state.engine->send(protocol::Navigate{std::string(device_path)}); !sent) {
    return sent;
  }
  // The engine navigates with this controller now, so the settings in memory follow it even when
  // the file cannot be written; the next save that works writes it too.
  std::lock_guard settings(state.settings->lock);
  state.settings->value.device_path = std::string(device_path);
  return state.save_settings(state.settings->value);
}

std::expected<void, std::string> set_binding_capture(const app::AppState& state, bool active) {
  std::lock_guard control(*state.control_lock);
  return state.engine->send(protocol::SetBindingCapture{active});
}

std::expected<void, std::string> engine_action(const app::AppState& state,
                                               std::string_view action) {
  std::lock_guard control(*state.control_lock);
  if (action == "stop") return state.engine->send(protocol::Stop{});
  if (action == "scan") return state.engine->send(protocol::Scan{});
  if (action == "calibrate") return state.engine->send(protocol::Calibrate{});
  if (action == "recover") {
    std::lock_guard lifecycle(state.engine->lifecycle());
    return engine_client::restart_engine(state.engine);
  }
  return std::unexpected(kUnknownEngineAction);
}

std::expected<void, std::string> set_shortcut_capture(const app::AppState& state, bool active) {
  return state.arm_shortcut_capture(active);
}

}  // namespace pivora::desktop::commands
