/*
 * Builds a complete run configuration and starts the engine with it. start_mapping gathers the
 * profile, a copy of the settings and the profile's path, lets run_config_for join them, sends the
 * start and records the selection last. A failure before the engine's acceptance therefore leaves
 * the settings untouched. The control lock is held from the first read to the save, so other
 * commands that take it see either none or all of these steps.
 */
#include "desktop/commands/mapping_commands.h"

#include <memory>
#include <mutex>
#include <utility>

namespace pivora::desktop::commands {

// The strings and the profile are taken by value and moved into the result, so a caller that is
// done with them can hand them over without a copy.
protocol::RunConfig run_config_for(const Settings& settings, std::string profile_id,
                                   records::Profile profile, std::string profile_file,
                                   std::string device_path, bool emit) {
  protocol::RunConfig config;
  config.profile_id = std::move(profile_id);
  config.profile = std::move(profile);
  config.profile_file = std::move(profile_file);
  config.emit = emit;
  config.auto_hide = settings.auto_hide;
  config.output_backend = settings.output_backend;
  config.gamepad_backend = settings.gamepad_backend;
  config.mouse_display_sync = settings.mouse_display_sync;
  config.io_rates = settings.io_rates;
  // Paths are keys as the engine lists them: no trimming, no case folding.
  if (const auto bias = settings.calibrations.find(device_path);
      bias != settings.calibrations.end()) {
    config.bias = bias->second;
  }
  // Looked up apart from the bias: a device may have either one without the other, and a missing
  // entry leaves that field at its default.
  if (const auto motion = settings.motion_calibrations.find(device_path);
      motion != settings.motion_calibrations.end()) {
    config.sensor_calibration = motion->second;
  }
  // Moved last because both lookups above still read it; moved any earlier, they would search for
  // a string already emptied.
  config.device_path = std::move(device_path);
  return config;
}

std::expected<Settings, std::string> start_mapping(const app::AppState& state,
                                                   std::string_view profile_id,
                                                   std::string_view device_path, bool emit,
                                                   std::optional<bool> remember) {
  std::lock_guard control(*state.control_lock);
  auto entry = state.load_profile(profile_id);
  if (!entry) return std::unexpected(entry.error());
  // A copy, so the whole configuration comes from one state of the settings and their lock is not
  // needed while the engine is awaited.
  const Settings settings = state.settings_copy();
  // Resolved before anything is sent, so an id without a valid path fails here and the engine
  // hears nothing of it.
  auto path = state.profile_path(profile_id);
  if (!path) return std::unexpected(path.error());

  protocol::Start start;
  start.config = std::make_unique<protocol::RunConfig>(
      run_config_for(settings, std::string(profile_id), std::move(entry->profile), path->string(),
                     std::string(device_path), emit));
  // Leaving here skips remember_selection: a refused or unanswered start changes neither the
  // settings in memory nor the file.
  if (auto started = state.engine->send(std::move(start)); !started) {
    return std::unexpected(started.error());
  }
  // The engine runs from here on, even when the selection cannot be saved.
  const bool keep_profile = remember.value_or(true);
  // An absent profile tells remember_selection to keep the selected one. If saving fails, that
  // failure is the reply although the start was accepted.
  return state.remember_selection(
      keep_profile ? std::optional<std::string>(std::string(profile_id)) : std::nullopt,
      std::string(device_path));
}

}  // namespace pivora::desktop::commands
