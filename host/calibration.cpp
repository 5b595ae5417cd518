#include "host/calibration.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/motion_config.h"
#include "engine/profile_checks.h"
#include "host/commands.h"
#include "host/output_ops.h"
#include "host/output_stage.h"
#include "host/session.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

using namespace std::chrono_literals;
using engine::refuse;
using tavix::devices::InputKind;

constexpr double kGravity = 9.80665;
constexpr float kTwoGravity = 19.6133f;
constexpr double kGyroMeanLimit = 0.15;
constexpr double kGyroDeviationLimit = 0.03;
constexpr double kAccelDeviationLimit = 0.30000002682209015;
constexpr double kFaceTolerance = 3.0;
constexpr std::uint64_t kMinSamples = 100;
constexpr auto kSettling = 2s;

constexpr char kLayerInForce[] = "请松开配置层按键，切回基础层后再校准。";
constexpr char kCaptureOn[] = "请先结束映射录入";

// The overlay's controls by pad button index; none for the other buttons.
std::optional<protocol::CalibrationControl> control_of_button(std::uint8_t index) {
  switch (index) {
    case 0:  // south
      return protocol::CalibrationControl::measure;
    case 3:  // north
      return protocol::CalibrationControl::apply;
    case 13:  // dpad_left
      return protocol::CalibrationControl::less;
    case 14:  // dpad_right
      return protocol::CalibrationControl::more;
    case 2:  // west
      return protocol::CalibrationControl::mode;
    case 1:  // east
      return protocol::CalibrationControl::back;
    default:
      return std::nullopt;
  }
}

void add_sample(SampleSums& sums, const CalibrationRun& run, MonoInstant now,
                const std::array<float, 3>& v) {
  if (now - run.started < kSettling) return;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return;
  ++sums.count;
  for (std::size_t a = 0; a < 3; ++a) {
    const double x = v[a];
    sums.sum[a] += x;
    sums.sum_sq[a] += x * x;
  }
}

double variance(const SampleSums& sums, std::size_t axis, double mean) {
  const double n = static_cast<double>(sums.count);
  return std::max(sums.sum_sq[axis] / n - mean * mean, 0.0);
}

bool measurement_running(const Runtime& rt) {
  return rt.session && rt.session->engine.measurement_axis().has_value();
}

bool layer_in_force(const Runtime& rt) {
  return !rt.active_layers.empty();
}

std::expected<void, Error> fault_with(Runtime& rt, Error error) {
  fault_session(rt, "输出已暂停：" + error.message);
  return std::unexpected(std::move(error));
}

std::expected<void, Error> pause_or_fault(Runtime& rt) {
  if (auto paused = pause_until_neutral(rt); !paused) return fault_with(rt, paused.error());
  return {};
}

// The checks shared by opening the overlay and starting a probe: the mapping the desktop
// calibrates is still the one running, with output, and nothing else holds the controller.
bool overlay_mapping_current(Runtime& rt, std::uint64_t expected_revision) {
  const protocol::Status& s = rt.status;
  return expected_revision == s.revision && s.emitting && s.state == "running" &&
         !rt.static_calibration && !s.binding_capture && !rt.backlog_hold &&
         !rt.measurement_interrupted && s.device && rt.input && rt.input->selected_connected();
}

// A mark of the probe at input time `t` (a command or the measure control).
std::expected<void, Error> mark_probe(Runtime& rt, std::uint64_t t) {
  CurveProbe& probe = rt.probe;
  if (!probe.running() || t < probe.marked_at_ns) return {};
  if (t - probe.marked_at_ns >= kProbeLimitNs) {
    probe.phase = ProbePhase::interrupted;
    return pause_or_fault(rt);
  }
  if (probe.phase == ProbePhase::waiting_for_mark) {
    probe.phase = ProbePhase::timing;
    probe.marked_at_ns = t;
    return {};
  }
  if (t == probe.marked_at_ns) return {};
  return set_curve_probe_phase(rt, ProbePhase::finished,
                               static_cast<double>(t - probe.marked_at_ns) / 1e9);
}

// Ends this session's probe: a running one through the neutral hold, a finished or interrupted
// one only cleared.
std::expected<void, Error> end_probe_of(Runtime& rt, const codec::Uuid& session_id) {
  if (rt.probe.phase == ProbePhase::none || rt.probe.session_id != session_id) return {};
  if (rt.probe.running()) return set_curve_probe_phase(rt, ProbePhase::none, 0.0);
  rt.probe = CurveProbe{};
  return {};
}

std::expected<void, Error> check_revision(const Runtime& rt,
                                          std::optional<std::uint64_t> revision) {
  if (revision && *revision != rt.status.revision) return refuse(kCalibrationMappingChanged);
  return {};
}

const char* axis_label(std::uint64_t axis) {
  switch (axis) {
    case 0:
      return "X（右握把）";
    case 1:
      return "Y（手柄正面）";
    default:
      return "Z（朝向身体）";
  }
}

// The probe's frame goes to the stage as it is: the engine's own frame is not involved. A paced
// stage sends the stick at the output tick's flush, as it does every analog change.
std::expected<void, Error> write_probe_frame(Runtime& rt, const engine::OutputFrame& frame) {
  return rt.output->apply_frame(frame);
}

}  // namespace

// --- sensor calibration runs --------------------------------------------------------------

std::expected<CalibrationRun, Error> start_face_run(std::uint64_t axis, bool positive,
                                                    MonoInstant now) {
  if (axis > 2) return refuse("校准轴必须为 X、Y 或 Z");
  CalibrationRun run;
  run.axis = axis;
  run.face = positive ? kFacePositive : kFaceNegative;
  run.started = now;
  return run;
}

void add_gyro_sample(CalibrationRun& run, MonoInstant now, const std::array<float, 3>& rad_s) {
  add_sample(run.gyro, run, now, rad_s);
}

void add_accel_sample(CalibrationRun& run, MonoInstant now, const std::array<float, 3>& m_s2) {
  add_sample(run.accel, run, now, m_s2);
}

std::expected<CalibrationResult, Error> finish_calibration(const CalibrationRun& run,
                                                           const records::SensorCalibration& base) {
  if (run.gyro.count < kMinSamples) return refuse("体感样本不足，请检查手柄连接后重试");
  CalibrationResult result;
  double gyro_variance = 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    const double mean = run.gyro.sum[a] / static_cast<double>(run.gyro.count);
    const double v = variance(run.gyro, a, mean);
    // Written so that a NaN fails too; a value equal to a limit passes.
    if (!std::isfinite(mean) || !(std::fabs(mean) <= kGyroMeanLimit) ||
        !(std::sqrt(v) <= kGyroDeviationLimit)) {
      return refuse("手柄未保持静止，校准结果未保存");
    }
    gyro_variance += v;
    result.bias[a] = static_cast<float>(mean);
  }
  records::SensorCalibration& cal = result.calibration;
  cal = base;
  cal.gyro_noise_dps =
      static_cast<float>(std::sqrt(gyro_variance)) * 3.0f * 180.0f / std::numbers::pi_v<float>;

  const bool face_run = run.face != kFaceNone;
  if (run.accel.count >= kMinSamples) {
    std::array<float, 3> mean{};
    double accel_variance = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
      mean[a] = static_cast<float>(run.accel.sum[a] / static_cast<double>(run.accel.count));
      accel_variance += variance(run.accel, a, static_cast<double>(mean[a]));
    }
    const double sigma = std::sqrt(accel_variance);
    if (!(sigma <= kAccelDeviationLimit)) return refuse("加速度计检测到移动，请放稳后重试");
    cal.accel_noise_g = static_cast<float>(sigma) / static_cast<float>(kGravity) * 3.0f;
    if (face_run) {
      const std::size_t axis = static_cast<std::size_t>(run.axis);
      const double expected = run.face == kFacePositive ? kGravity : -kGravity;
      bool aligned = std::fabs(static_cast<double>(mean[axis]) - expected) <= kFaceTolerance;
      for (std::size_t a = 0; a < 3; ++a) {
        if (a != axis && !(std::fabs(static_cast<double>(mean[a])) <= kFaceTolerance)) {
          aligned = false;
        }
      }
      if (!aligned) return refuse("方向不符，请按提示将指定传感器轴朝上，再采集这一面");
      auto& faces = cal.accel_faces[axis];
      faces[run.face == kFacePositive ? 1 : 0] = mean[axis];
      if (faces[0] && faces[1]) {
        cal.accel_offset[axis] = (*faces[0] + *faces[1]) * 0.5f;
        cal.accel_scale[axis] = kTwoGravity / (*faces[1] - *faces[0]);
      }
    }
  } else if (face_run) {
    return refuse("加速度样本不足，无法记录这一面");
  }
  if (auto valid = engine::validate_sensor_calibration(cal); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return result;
}

std::expected<bool, Error> calibration_step(Runtime& rt) {
  if (!rt.static_calibration) return false;
  const auto elapsed = rt.now() - rt.static_calibration->started;
  rt.status.calibration_progress =
      static_cast<float>(std::min(std::chrono::duration<double>(elapsed).count() / 5.0, 1.0));
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 4) return false;
  const CalibrationRun run = *rt.static_calibration;
  rt.static_calibration.reset();
  if (!rt.config) return std::unexpected(Error("Calibration lost config"));
  auto finished = finish_calibration(run, rt.config->sensor_calibration);
  if (finished) {
    rt.config->bias = finished->bias;
    rt.config->sensor_calibration = finished->calibration;
    if (auto queued = queue_event(rt.events,
                                  protocol::CalibrationEvent{rt.config->device_path, finished->bias,
                                                             finished->calibration});
        !queued) {
      return std::unexpected(std::move(queued.error()));
    }
  } else {
    rt.status.reload_error = finished.error().message;
  }
  rt.status.calibration_progress = 0.0f;
  return true;
}

// --- the overlay and the curve probe ------------------------------------------------------

std::expected<bool, Error> overlay_control_filter(Runtime& rt,
                                                  const tavix::devices::InputEvent& event,
                                                  bool observe) {
  if (event.kind() != InputKind::Button) return false;
  const std::uint8_t index = event.index();
  const std::uint32_t bit = index < 32 ? (1u << index) : 0u;
  if (rt.swallowed_buttons & bit) {
    if (!event.down()) rt.swallowed_buttons &= ~bit;
    return true;
  }
  if (!rt.calibration_overlay || index > 25) return false;
  const auto control = control_of_button(index);
  if (!control) return false;
  // A button already held when the overlay opened belongs to the mapping, release included.
  if (index < rt.status.buttons.size() && rt.status.buttons[index]) return false;
  if (!event.down()) return true;
  rt.swallowed_buttons |= bit;
  if (observe || event.time_ns() < rt.calibration_overlay->opened_at_ns) return true;
  // The probe's control moves the engine under the axes that the status may still owe.
  settle_processed_axes(rt);
  auto handled = curve_probe_control(rt, *control, event.time_ns());
  if (!handled) return std::unexpected(std::move(handled.error()));
  if (!*handled) {
    if (auto queued = queue_event(
            rt.events, protocol::CalibrationButton{rt.calibration_overlay->session_id, *control});
        !queued) {
      return std::unexpected(std::move(queued.error()));
    }
  }
  return true;
}

void clear_swallowed_buttons(Runtime& rt) {
  rt.swallowed_buttons = 0;
}

std::expected<void, Error> curve_probe_output(Runtime& rt, std::uint8_t percent) {
  if (!rt.output) return refuse(kEngineNotRunning);
  engine::OutputFrame& frame = rt.frame_copy;
  frame.imu_kind = 0;
  frame.held_outputs.clear();
  frame.mouse_dx = 0.0;
  frame.mouse_dy = 0.0;
  frame.scroll_x = 0;
  frame.scroll_y = 0;
  frame.pad = records::PadState{};
  frame.pad->right_x =
      static_cast<std::int16_t>(std::lround(static_cast<double>(percent) / 100.0 * 32767.0));
  return write_probe_frame(rt, frame);
}

std::expected<void, Error> set_curve_probe_phase(Runtime& rt, ProbePhase phase, double seconds) {
  if (phase == ProbePhase::none) {
    rt.probe = CurveProbe{};
  } else {
    rt.probe.phase = phase;
  }
  rt.probe.seconds = seconds;
  return pause_or_fault(rt);
}

std::expected<bool, Error> curve_probe_control(Runtime& rt, protocol::CalibrationControl control,
                                               std::uint64_t press_ns) {
  if (!rt.probe.running()) return false;
  if (press_ns < rt.probe.marked_at_ns) return true;
  std::expected<void, Error> done;
  switch (control) {
    case protocol::CalibrationControl::measure:
      done = mark_probe(rt, press_ns);
      break;
    case protocol::CalibrationControl::back:
      done = set_curve_probe_phase(rt, ProbePhase::none, 0.0);
      break;
    case protocol::CalibrationControl::mode:
      // The desktop switches the probe's mode only before the first mark, below full deflection.
      return !(rt.probe.phase == ProbePhase::waiting_for_mark && rt.probe.percent < 100);
    default:
      return true;
  }
  if (!done) return std::unexpected(std::move(done.error()));
  if (auto queued = queue_status(rt); !queued) return std::unexpected(std::move(queued.error()));
  return true;
}

// --- the commands -------------------------------------------------------------------------

std::expected<void, Error> set_calibration_controls(
    Runtime& rt, const protocol::SetCalibrationControls& command) {
  if (!command.active) {
    if (!rt.calibration_overlay || rt.calibration_overlay->session_id != command.session_id) {
      return {};
    }
    if (auto ended = end_probe_of(rt, command.session_id); !ended) return ended;
    rt.calibration_overlay.reset();
    return {};
  }
  if (!overlay_mapping_current(rt, command.expected_revision) || rt.probe.running() ||
      rt.status.device->origin == records::DeviceOrigin::Virtual) {
    return refuse(kCalibrationMappingChanged);
  }
  if (rt.calibration_overlay) {
    if (rt.calibration_overlay->session_id == command.session_id) return {};
    return refuse("请先关闭另一份配置的校准悬浮窗。");
  }
  if (!rt.input) return refuse(kEngineNotRunning);
  rt.calibration_overlay = CalibrationOverlay{command.session_id, rt.input->sdl_ticks_ns()};
  return {};
}

std::expected<void, Error> start_curve_probe(Runtime& rt,
                                             const protocol::StartCurveProbe& command) {
  if (command.percent < 1 || command.percent > 100) {
    return refuse("推杆量必须在 1% 到 100% 之间。");
  }
  if (rt.probe.running()) return refuse("请先结束当前曲线测量。");
  if (!overlay_mapping_current(rt, command.expected_revision) || !rt.calibration_overlay ||
      rt.calibration_overlay->session_id != command.session_id) {
    return refuse(kCalibrationMappingChanged);
  }
  if (layer_in_force(rt)) return refuse(kLayerInForce);
  if (!rt.session) return refuse(kEngineNotRunning);
  if (measurement_running(rt)) return refuse("请先结束或取消当前转角测量");
  const bool pad_in_use = rt.config && rt.config->emit &&
                          rt.config->profile.virtual_gamepad != records::GamepadTarget::none &&
                          rt.output && [&] {
                            const auto pad = output_gamepad_status(rt);
                            return pad && pad->connected;
                          }();
  if (!pad_in_use) return refuse("请先连接虚拟手柄并启用映射。");
  if (auto released = release_or_fault(rt); !released) return released;
  if (auto written = curve_probe_output(rt, command.percent); !written) {
    return fault_with(rt, written.error());
  }
  if (!rt.input) return refuse(kEngineNotRunning);
  rt.probe = CurveProbe{ProbePhase::waiting_for_mark, 0.0, command.session_id, command.percent,
                        rt.input->sdl_ticks_ns()};
  return {};
}

std::expected<void, Error> mark_curve_probe(Runtime& rt, const protocol::MarkCurveProbe& command) {
  if (!rt.input) return refuse(kEngineNotRunning);
  if (rt.probe.session_id != command.session_id) return {};
  return mark_probe(rt, rt.input->sdl_ticks_ns());
}

std::expected<void, Error> cancel_curve_probe(Runtime& rt,
                                              const protocol::CancelCurveProbe& command) {
  return end_probe_of(rt, command.session_id);
}

std::expected<void, Error> begin_measure(Runtime& rt, const protocol::BeginMeasure& command) {
  if (auto same = check_revision(rt, command.expected_revision); !same) return same;
  const auto& device = rt.status.device;
  if (rt.static_calibration || !rt.status.emitting || !device || !device->gyro) {
    return refuse("转角测量需要先保存配置并启用映射输出");
  }
  if (rt.backlog_hold) return refuse("正在恢复手柄输入，请稍后重新开始转角测量");
  if (layer_in_force(rt)) return refuse(kLayerInForce);
  if (!rt.session) return refuse(kEngineNotRunning);
  if (auto begun = rt.session->engine.begin_measure(command.axis, command.scale); !begun) {
    return begun;
  }
  if (auto released = release_or_fault(rt); !released) return released;
  refresh_motion_status(rt);
  publish_status(rt);
  return {};
}

std::expected<void, Error> trial_turn(Runtime& rt, const protocol::TrialTurn& command) {
  if (auto same = check_revision(rt, command.expected_revision); !same) return same;
  if (rt.static_calibration || !rt.status.emitting || rt.status.binding_capture ||
      rt.backlog_hold || !rt.status.device) {
    return refuse("试转需要先保存配置并启用映射输出");
  }
  if (layer_in_force(rt)) return refuse(kLayerInForce);
  if (!rt.session) return refuse(kEngineNotRunning);
  if (auto started = rt.session->engine.start_trial_turn(command.scale); !started) return started;
  if (auto released = release_or_fault(rt); !released) return released;
  refresh_motion_status(rt);
  return {};
}

std::expected<void, Error> end_measure(Runtime& rt, const protocol::EndMeasure& command,
                                       std::optional<records::GameAngleMeasurement>& measurement) {
  if (auto same = check_revision(rt, command.expected_revision); !same) return same;
  if (!rt.session) {
    publish_status(rt);
    return {};
  }
  measurement = rt.session->engine.end_measurement();
  refresh_motion_status(rt);
  if (measurement) {
    if (auto released = release_or_fault(rt); !released) return released;
    rt.measurement_interrupted = false;
    if (!rt.backlog_hold) {
      if (auto layered = apply_layers(rt, true); !layered) return layered;
    }
  }
  publish_status(rt);
  return {};
}

std::expected<void, Error> calibrate(Runtime& rt) {
  if (rt.status.binding_capture) return refuse(kCaptureOn);
  const auto& device = rt.status.device;
  if (!rt.session || rt.static_calibration || measurement_running(rt) || !device || !device->gyro) {
    return refuse("请先选择体感手柄并开始观察或映射");
  }
  if (auto released = release_or_fault(rt); !released) return released;
  rt.session->engine.reset_runtime_state();
  CalibrationRun run;
  run.started = rt.now();
  rt.static_calibration = run;
  rt.status.state = "calibrating";
  rt.status.message = "请把手柄平放，2 秒后开始采样；此时输出已暂停";
  rt.status.emitting = false;
  return {};
}

std::expected<void, Error> calibrate_face(Runtime& rt, const protocol::CalibrateFace& command) {
  if (rt.status.binding_capture) return refuse(kCaptureOn);
  auto run = start_face_run(command.axis, command.positive, rt.now());
  if (!run) return std::unexpected(std::move(run.error()));
  const auto& device = rt.status.device;
  if (rt.static_calibration || measurement_running(rt) || !device || !rt.session || !device->gyro ||
      !device->accelerometer) {
    return refuse("请先连接带加速度计的体感接口，并等待当前校准完成");
  }
  if (auto released = release_or_fault(rt); !released) return released;
  rt.session->engine.reset_runtime_state();
  rt.static_calibration = std::move(*run);
  rt.status.state = "calibrating";
  rt.status.emitting = false;
  rt.status.message = std::string("六面校准：将 ") + (command.positive ? "+" : "−") +
                      axis_label(command.axis) + " 轴朝上并放稳，2 秒后开始采样";
  return {};
}

std::expected<void, Error> set_sensor_calibration(Runtime& rt,
                                                  protocol::SetSensorCalibration& command) {
  const records::SensorCalibration& calibration = *command.calibration;
  if (auto valid = engine::validate_sensor_calibration(calibration); !valid) return valid;
  if (rt.status.binding_capture) return refuse(kCaptureOn);
  if (rt.static_calibration || measurement_running(rt)) {
    return refuse("请先结束当前校准或转角测量");
  }
  if (!rt.config) return refuse("请先开始观察或映射");
  if (auto released = release_or_fault(rt); !released) return released;
  rt.config->sensor_calibration = calibration;
  std::expected<void, Error> applied;
  if (rt.session) applied = prepare_output(rt);
  // prepare_output may end the session (a lost controller): then there is no event to send.
  if (applied && rt.config) {
    applied =
        queue_event(rt.events, protocol::CalibrationEvent{rt.config->device_path, rt.config->bias,
                                                          rt.config->sensor_calibration});
  }
  if (!applied) {
    fault_session(rt, "应用设备校准失败，输出已暂停：" + applied.error().message);
    return applied;
  }
  return {};
}

void refresh_motion_status(Runtime& rt) {
  if (!rt.session) return;
  const engine::MotionInput& motion = rt.session->engine.motion_input();
  protocol::MotionTelemetry& out = rt.status.motion;
  const engine::MotionStatus& processed = motion.processor.status();
  out.accel_g = processed.raw_accel_g;
  out.accel_fresh = processed.accel_present;
  out.orientation = {processed.yaw, processed.pitch, processed.roll};
  out.orientation_quat.reset();
  if (const auto& q = processed.orientation) out.orientation_quat = {{q->x, q->y, q->z, q->w}};
  out.quantities = processed.tilt;
  out.rotation_offset = processed.rotation_offset_deg;
  out.rotation_taken = processed.rotation_active;
  out.measuring = motion.measurement_axis;
  out.measurement_error = motion.measurement_error;
  out.measured_degrees = motion.measured_degrees;
  out.measurement_peak = motion.measurement_peak;
}

}  // namespace pivora::host
