/*
 * Sends motion commands to the engine and decides where a controller's new sensor calibration
 * belongs. Both commands hold the control lock throughout, so they never interleave with a start.
 * For a calibration, engine_route reads the last status, and the result is either one message to
 * the engine or one write to the settings, never both. When the settings lock is needed it is
 * taken after the control lock, an order that other code has to keep.
 */
#include "desktop/commands/motion_commands.h"

#include <memory>
#include <mutex>

#include "codec/utf8.h"
#include "engine/motion_config.h"

namespace pivora::desktop::commands {

std::expected<void, std::string> motion_action(const app::AppState& state, std::string_view action,
                                               std::optional<std::uint64_t> axis,
                                               std::optional<bool> positive) {
  std::lock_guard control(*state.control_lock);
  if (action == "reset_pose") return state.engine->send(protocol::ResetPose{});
  if (action == "reset_filters") return state.engine->send(protocol::ResetFilters{});
  if (action == "calibrate_face") {
    // The axis is checked first, so a call that lacks both values is told about the axis.
    if (!axis) return std::unexpected(kMissingAxis);
    if (!positive) return std::unexpected(kMissingDirection);
    return state.engine->send(protocol::CalibrateFace{*axis, *positive});
  }
  return std::unexpected(kUnknownMotionAction);
}

namespace {

// Where the engine stands, as the last status tells.
struct EngineRoute {
  bool on_device = false;
  bool waiting_for_device = false;
};

// Tells from one snapshot whether the engine works with this device or still waits for one. The
// two flags exclude each other, as one needs a device in the status and the other needs none. With
// another controller connected both stay false, and the calibration is stored instead of sent.
EngineRoute engine_route(const EngineSnapshot& snapshot, std::string_view device_path) {
  const auto& status = snapshot.status;
  // A faulted or idle engine, or one that is only serving UI navigation, does not count as up,
  // even if its status still names this device.
  const bool up = snapshot.engine_ready && !status.ui_navigation && status.state != "faulted" &&
                  status.state != "idle";
  EngineRoute route;
  route.on_device = up && status.device && status.device->path == device_path;
  route.waiting_for_device =
      up && !status.device && (status.state == "waiting" || status.state == "preparing_output");
  return route;
}

}  // namespace

std::expected<void, std::string> save_sensor_calibration(
    const app::AppState& state, std::string_view device_path,
    const records::SensorCalibration& calibration) {
  std::lock_guard control(*state.control_lock);
  if (auto valid = engine::validate_sensor_calibration(calibration); !valid) {
    return std::unexpected(valid.error().render());
  }
  // Trimming serves this test alone. The path is used as given from here on, because
  // run_config_for looks it up by its exact spelling.
  if (codec::trim_white_space(device_path).empty()) return std::unexpected(kChooseDevice);

  const EngineRoute route = engine_route(state.engine->snapshot(), device_path);
  bool to_engine = route.on_device;
  // While the engine waits, its status names no device, so the settings have to tell which one it
  // is waiting for. The settings lock ends with this block and is not held during the send.
  if (route.waiting_for_device) {
    std::lock_guard settings(state.settings->lock);
    to_engine = state.settings->value.device_path == device_path;
  }
  if (to_engine) {
    protocol::SetSensorCalibration command;
    command.calibration = std::make_unique<records::SensorCalibration>(calibration);
    // The settings stay unwritten on this path, and the engine's refusal, if any, is returned as
    // it is.
    return state.engine->send(std::move(command));
  }

  // Kept in memory even when the file cannot be written, so the next mapping of this controller
  // uses the calibration just measured; the failure tells the user it is not on disk yet.
  std::lock_guard settings(state.settings->lock);
  // Adds the entry or replaces an older one for this path. The lock taken above is held through
  // the save, so the file gets exactly the settings that include this change.
  state.settings->value.motion_calibrations[std::string(device_path)] = calibration;
  return state.save_settings(state.settings->value);
}

}  // namespace pivora::desktop::commands
