/*
 * Takes one inbound item at a time and turns it into changes on the shared Runtime. A request
 * passes the curve-probe check, then a visit over the command variant picks its handler, and the
 * handler's error, if any, becomes the text of the reply. Status and reply are then queued in an
 * order that depends on the command's type. Handlers may move the payload out of the command, so
 * the later steps look only at which alternative it holds. Errors returned to the caller are kept
 * for events that could not be queued, or a failed stop when the desktop has gone.
 */
#include "host/commands.h"

#include "engine/profile_checks.h"
#include "engine/shortcut_rules.h"
#include "host/calibration.h"
#include "host/input_handling.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

using namespace std::chrono_literals;
using engine::refuse;

constexpr char kProbeRunning[] = "请先结束当前曲线测量。";

// The profile of a controller session that drives the desktop program's interface.
constexpr std::string_view kNavigationProfile =
    "schema_version = 1\nname = \"空白配置\"\nvirtual_gamepad = \"none\"\nstick_deadzone = "
    "0.12\n[gyro]\nenabled = false\n";

// Whether the status goes out before the reply.
bool status_before_reply(const protocol::Command& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The choice goes by type alone, so a refused start also sends its status first. For a
        // listed command, a client that reads the reply already has the resulting status; for the
        // others, such as scan or calibrate, the status follows the reply.
        return std::is_same_v<C, protocol::Start> || std::is_same_v<C, protocol::Navigate> ||
               std::is_same_v<C, protocol::Apply> || std::is_same_v<C, protocol::ApplyCursor> ||
               std::is_same_v<C, protocol::Stop> ||
               std::is_same_v<C, protocol::RecoverVisibility> ||
               std::is_same_v<C, protocol::StartCurveProbe> ||
               std::is_same_v<C, protocol::MarkCurveProbe> ||
               std::is_same_v<C, protocol::CancelCurveProbe> ||
               std::is_same_v<C, protocol::SetPadShortcuts> ||
               std::is_same_v<C, protocol::BeginMeasure> ||
               std::is_same_v<C, protocol::TrialTurn> || std::is_same_v<C, protocol::EndMeasure>;
      },
      command);
}

// Commands refused while a curve probe waits for its mark or times.
bool blocked_by_probe(const protocol::Command& command) {
  // Stop, apply and the probe's own mark and cancel are not listed: they reach their handlers even
  // while a probe runs.
  return std::holds_alternative<protocol::Navigate>(command) ||
         std::holds_alternative<protocol::Calibrate>(command) ||
         std::holds_alternative<protocol::CalibrateFace>(command) ||
         std::holds_alternative<protocol::SetSensorCalibration>(command) ||
         std::holds_alternative<protocol::BeginMeasure>(command) ||
         std::holds_alternative<protocol::TrialTurn>(command) ||
         std::holds_alternative<protocol::EndMeasure>(command) ||
         std::holds_alternative<protocol::ResetPose>(command);
}

std::expected<void, Error> navigate(Runtime& rt, const protocol::Navigate& command) {
  if (rt.static_calibration || (rt.session && rt.session->engine.measurement_axis())) {
    return refuse("请先结束校准或转角测量");
  }
  auto profile = engine::parse_and_check_profile(kNavigationProfile);
  if (!profile) return std::unexpected(std::move(profile.error()));
  protocol::RunConfig config;
  config.profile_id = "__pivora_ui__";
  config.profile = std::move(*profile);
  // With no profile file, hot_reload finds no match for a changed file's path and leaves this
  // session alone.
  config.profile_file.clear();
  config.device_path = command.device_path;
  // connect_controller hides a device only when both emit and auto_hide are set, so a navigation
  // session hides nothing.
  config.emit = false;
  config.auto_hide = false;
  config.output_backend = protocol::OutputBackend::hid_maestro;
  config.gamepad_backend = protocol::GamepadBackend::vigem;
  config.mouse_display_sync = false;
  config.io_rates = protocol::IoRates{500, 500};
  // The status is marked as navigation only after the start has succeeded; a failed start returns
  // before these lines. The placeholder id stays in the config and is kept out of the status.
  if (auto started = prepare_start(rt, std::move(config)); !started) return started;
  rt.profile_watch_target->set(std::nullopt);
  rt.status.ui_navigation = true;
  rt.status.profile_id.reset();
  rt.status.profile_name.reset();
  return {};
}

std::expected<void, Error> scan(Runtime& rt) {
  // A navigation session gives way to a scan, while mapping or observing makes the scan refuse.
  // The config is tested after the stop, so the scan goes on only if the stop has left none.
  if (rt.status.ui_navigation) {
    if (auto stopped = stop_session(rt, "正在重新检测手柄", false); !stopped) return stopped;
  }
  if (rt.config) return refuse("请先停止映射或观察，再重新检测设备；自动重连仍在后台工作");
  // Closing the input drops the loaded SDL, so the listing that follows loads it again and
  // enumerates afresh.
  close_input(rt);
  return refresh_devices(rt);
}

std::expected<void, Error> set_pad_shortcuts(Runtime& rt, protocol::SetPadShortcuts& command) {
  // Unchanged bindings succeed without being stored again.
  if (command.bindings == rt.status.pad_shortcuts) return {};
  return store_pad_shortcuts(rt, std::move(command.bindings));
}

std::expected<void, Error> reset_pose(Runtime& rt) {
  // Outputs are released before the pose changes; if that fails, the pose is kept. Without a
  // session this still succeeds, unlike reset_filters, which refuses.
  if (auto released = release_or_fault(rt); !released) return released;
  if (rt.session) rt.session->engine.reset_pose();
  return {};
}

std::expected<void, Error> reset_filters(Runtime& rt) {
  if (!rt.session) return refuse(kEngineNotRunning);
  rt.session->engine.reset_filter_chain();
  rt.session->engine.discard_pending_mouse_motion();
  return {};
}

// Runs the command; the measurement that "end_measure" ends goes to `measurement`.
std::expected<void, Error> run_handler(Runtime& rt, protocol::Command& command,
                                       std::optional<records::GameAngleMeasurement>& measurement) {
  return std::visit(
      [&](auto& c) -> std::expected<void, Error> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, protocol::Start>) {
          // The config is moved out, so the command must not be read for it afterwards.
          return prepare_start(rt, std::move(*c.config));
        } else if constexpr (std::is_same_v<C, protocol::Navigate>) {
          return navigate(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::Apply> ||
                             std::is_same_v<C, protocol::ApplyCursor>) {
          // Both commands share this path; the last argument tells them apart. A hot reload passes
          // false, as a plain apply does.
          return apply_profile(rt, c.profile_id, std::move(*c.profile),
                               std::filesystem::path(c.profile_file),
                               std::is_same_v<C, protocol::ApplyCursor>);
        } else if constexpr (std::is_same_v<C, protocol::Stop>) {
          return stop_mapping(rt, "映射已停止，输出已释放");
        } else if constexpr (std::is_same_v<C, protocol::RecoverVisibility>) {
          // Only a session that emits blocks recovery; one that merely observes does not.
          if (rt.session && rt.config && rt.config->emit) {
            return refuse("请先停止映射，再恢复隐藏规则");
          }
          auto recovered = rt.visibility->recover();
          if (!recovered) return std::unexpected(std::move(recovered.error()));
          rt.status.visibility = std::move(*recovered);
          return {};
        } else if constexpr (std::is_same_v<C, protocol::SetBindingCapture>) {
          return set_binding_capture(rt, c.active);
        } else if constexpr (std::is_same_v<C, protocol::SetCalibrationControls>) {
          return set_calibration_controls(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::StartCurveProbe>) {
          return start_curve_probe(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::MarkCurveProbe>) {
          return mark_curve_probe(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::CancelCurveProbe>) {
          return cancel_curve_probe(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::SetPadShortcuts>) {
          return set_pad_shortcuts(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::Scan>) {
          return scan(rt);
        } else if constexpr (std::is_same_v<C, protocol::ResetPose>) {
          return reset_pose(rt);
        } else if constexpr (std::is_same_v<C, protocol::ResetFilters>) {
          return reset_filters(rt);
        } else if constexpr (std::is_same_v<C, protocol::Shutdown>) {
          // A failed stop is reported in the reply only: handle_command ends the loop for a
          // shutdown either way.
          return stop_session(rt, "映射已停止，输出已释放", false);
        } else if constexpr (std::is_same_v<C, protocol::Calibrate>) {
          return calibrate(rt);
        } else if constexpr (std::is_same_v<C, protocol::CalibrateFace>) {
          return calibrate_face(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::SetSensorCalibration>) {
          return set_sensor_calibration(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::BeginMeasure>) {
          return begin_measure(rt, c);
        } else if constexpr (std::is_same_v<C, protocol::TrialTurn>) {
          return trial_turn(rt, c);
        } else {
          // A command type added without its own branch fails to compile here instead of being run
          // as the end of a measurement.
          static_assert(std::is_same_v<C, protocol::EndMeasure>);
          return end_measure(rt, c, measurement);
        }
      },
      command);
}

void hot_reload(Runtime& rt, ProfileChanged change) {
  // Changes to a file that the current config does not use are dropped, as are all changes when
  // nothing is configured.
  if (!rt.config || change.path != std::filesystem::path(rt.config->profile_file)) return;
  if (rt.static_calibration || rt.status.binding_capture) {
    // A reload during calibration or binding capture is put off. There is one slot, so of two
    // changes in that time the later one replaces the earlier.
    rt.pending_reload = PendingReload{
        std::move(change.path), std::shared_ptr<const std::expected<records::Profile, std::string>>(
                                    std::move(change.result))};
    return;
  }
  std::expected<void, Error> applied;
  if (change.result && change.result->has_value()) {
    applied =
        apply_profile(rt, rt.config->profile_id, std::move(**change.result), change.path, false);
  } else {
    // Reached for a file that failed to parse or check, and for a null result, which has no text
    // to give.
    applied = refuse(change.result ? change.result->error() : std::string());
  }
  // The state tells the two failures apart: if it is "faulted", the text says output is paused;
  // otherwise it says the current configuration was kept.
  if (!applied) {
    rt.status.reload_error =
        (rt.status.state == "faulted" ? "热更新后输出已暂停：" : "热更新未应用，保留当前配置：") +
        applied.error().message;
  }
}

}  // namespace

std::expected<CommandOutcome, Error> handle_command(Runtime& rt, Inbound item) {
  if (std::holds_alternative<DesktopClosed>(item.item)) {
    if (auto stopped = stop_session(rt, "界面已退出", false); !stopped) {
      return std::unexpected(std::move(stopped.error()));
    }
    return CommandOutcome::stop;
  }
  // A file change has no request id, so it gets no reply; a failure shows up in the status as
  // reload_error.
  if (auto* change = std::get_if<ProfileChanged>(&item.item)) {
    hot_reload(rt, std::move(*change));
    return CommandOutcome::proceed;
  }
  // Only a request can be left at this point; std::get would throw for any other alternative.
  auto& request = std::get<protocol::Request>(item.item);
  protocol::Command& command = request.command;
  std::expected<void, Error> handled;
  std::optional<records::GameAngleMeasurement> measurement;
  // A command refused here still goes through the steps below and gets its reply like any other.
  if (rt.probe.running() && blocked_by_probe(command)) {
    handled = refuse(kProbeRunning);
  } else {
    handled = run_handler(rt, command, measurement);
  }
  // Runs after refused commands too, and ahead of both places that send the status, so that the
  // status sent includes whatever this changes.
  if (!std::holds_alternative<protocol::SetPadShortcuts>(command)) evaluate_pad_shortcuts(rt, true);
  const bool before = status_before_reply(command);
  if (before) {
    if (auto queued = queue_status(rt); !queued) return std::unexpected(std::move(queued.error()));
  }
  protocol::Reply reply{request.id, handled.has_value(), std::nullopt, std::move(measurement)};
  if (!handled) reply.error = handled.error().message;
  if (auto queued = queue_event(rt.events, std::move(reply)); !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  if (!before) publish_status(rt);
  return std::holds_alternative<protocol::Shutdown>(command) ? CommandOutcome::stop
                                                             : CommandOutcome::proceed;
}

void fault_session(Runtime& rt, const std::string& message) {
  (void)stop_session(rt, message, false);
  (void)shutdown_previous_output_session();
  // Set after the stop, so that nothing the stop writes to the state can replace it. The results
  // above are discarded, so the fault is published even when stopping failed.
  rt.status.state = "faulted";
  publish_status(rt);
}

std::expected<void, Error> refresh_devices(Runtime& rt) {
  // Set before listing, so that a failed listing also waits 2 s before the next try.
  rt.next_scan = rt.now() + 2s;
  auto devices = list_controllers(rt);
  if (!devices) return std::unexpected(std::move(devices.error()));
  return queue_event(rt.events, protocol::DevicesEvent{std::move(*devices)});
}

}  // namespace pivora::host
