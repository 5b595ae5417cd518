// The start request: every check that can be made before a device or an output is touched,
// then the switch to the new session.
#include <cmath>

#include "engine/motion_config.h"
#include "host/output_ops.h"
#include "host/session.h"

namespace pivora::host {

namespace {

// Narrows the view from both ends without copying, so the result still points into the caller's
// text. Only these six ASCII characters count as space, whatever the locale, and a text made up of
// them alone comes back empty.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<void, Error> prepare_start(Runtime& rt, protocol::RunConfig config) {
  if (auto rates =
          protocol::validate_io_rates(config.io_rates.polling_hz, config.io_rates.output_hz);
      !rates) {
    return rates;
  }
  // The engine made here is thrown away: creating it is the test that the profile can run at all,
  // made while the old session still works.
  if (auto trial = engine::Engine::create(config.profile); !trial) {
    return std::unexpected(std::move(trial.error()));
  }
  const records::GamepadTarget target = config.profile.virtual_gamepad;
  if (config.emit && engine::profile_uses_sensor_passthrough(config.profile) &&
      target != records::GamepadTarget::dualsense &&
      config.output_backend == protocol::OutputBackend::hid_maestro &&
      config.gamepad_backend != protocol::GamepadBackend::vigem) {
    return std::unexpected(Error("虚拟 PS4 传感器直通需要 ViGEm 手柄输出后端"));
  }
  // Trimming serves this test only; the configuration keeps the path exactly as it was sent.
  if (trim(config.device_path).empty()) return std::unexpected(Error("请先选择一个手柄接口"));
  // The finite test is needed beside the range test because every comparison with NaN is false, so
  // NaN would pass the second one. A bias of 0.15 is accepted, while -0.2 is refused.
  for (float b : config.bias) {
    if (!std::isfinite(b) || std::fabs(b) > 0.15f) {
      return std::unexpected(Error("设备校准值无效"));
    }
  }
  if (auto calibration = engine::validate_sensor_calibration(config.sensor_calibration);
      !calibration) {
    return calibration;
  }
  if (config.emit) {
    const bool pad_through_hidmaestro =
        config.output_backend == protocol::OutputBackend::hid_maestro &&
        config.gamepad_backend != protocol::GamepadBackend::vigem;
    if (auto drivers = check_output_drivers(rt.env.platform, config.output_backend,
                                            pad_through_hidmaestro, target);
        !drivers) {
      return drivers;
    }
  }

  // Decided before stop_session, which may close the input and clear the device that this reads.
  // The order of the operands also guards the two dereferences.
  const bool reuse = rt.status.device && rt.input && rt.input->selected_connected() &&
                     device_path_equals(config.device_path, rt.status.device->path);
  // The input is kept for the same controller, and also when the runtime is idle, with neither a
  // configuration nor a device.
  const bool keep_input = reuse || (!rt.config && !rt.status.device);
  // The point of no return: a failure from here on no longer leaves the previous session running.
  if (auto stopped = stop_session(rt, "正在连接手柄", keep_input); !stopped) return stopped;
  forget_remembered_haptics(rt);
  if (config.output_backend == protocol::OutputBackend::legacy) {
    if (auto shut = shutdown_previous_output_session(); !shut) return shut;
  }
  rt.profile_watch_target->set(std::filesystem::path(config.profile_file));
  rt.status.profile_id = config.profile_id;
  rt.status.profile_name = config.profile.name;
  // An open controller that is only to be observed takes the other branch and starts as "waiting"
  // too.
  if (reuse && config.emit) {
    rt.status.state = "preparing_output";
    rt.status.message = "正在准备输出";
  } else {
    rt.status.state = "waiting";
  }
  rt.status.reload_error.reset();
  rt.status.stats = protocol::Stats{};
  rt.status.visibility.requested = config.emit && config.auto_hide;
  rt.clock.set_rates(config.io_rates.polling_hz, config.io_rates.output_hz);
  rt.clock.reset_deadlines();
  // Moved last, since the lines above still read the path, names, flags and rates from it.
  rt.config = std::move(config);
  rt.next_scan = rt.now();
  return {};
}

}  // namespace pivora::host
