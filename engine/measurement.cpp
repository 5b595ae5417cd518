// Turn measurement and trial turns: the checks and texts of the calibration commands, the turn
// queue that outputs queued turns through the mouse and the right stick, the trial turn's tick,
// the end of a measurement with its result, and the pose reset.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/internal_fault.h"

namespace pivora::engine {

namespace {

using tavix::core::Json;

constexpr std::string_view kPassthroughText = "传感器直通由游戏处理，无需校准游戏转角。";
constexpr std::string_view kAlreadyOpenText = "请先结束或取消当前转角测量";
constexpr std::string_view kNeedsPointerText = "转角测量需要启用角速度瞄准模式，并选择水平或垂直轴";
constexpr std::string_view kScaleRangeText = "校准数值超出允许范围";
constexpr std::string_view kNeedsPadText = "请先启用虚拟手柄输出";
constexpr std::string_view kPoseResetText = "测量期间姿态已重置，请重新测量";
constexpr std::string_view kTrialTimingText = "试转时输出时序中断，请重新试转。";

// The longest tick a trial turn accepts.
constexpr float kMaxTrialTick = 0.05f;

// The scale's range for the output: counts per degree for the mouse (any positive finite value
// up to 10000, subnormals included), full-stick degrees per second for the right stick.
bool scale_in_range(GyroOutput output, float scale) {
  if (output == GyroOutput::mouse) return std::isfinite(scale) && scale > 0.0f && scale <= 10000.0f;
  return scale >= 30.0f && scale <= 1440.0f;
}

float pad_axis(std::int16_t v) {
  return v >= 0 ? static_cast<float>(v) / 32767.0f : static_cast<float>(v) / 32768.0f;
}

}  // namespace

void Engine::set_measure_param(std::string_view key, Json value) {
  if (gyro_graph_.graph.nodes().size() < 2) engine_internal_fault("gyro graph measurement node");
  // An edited node is prepared again before the next tick; a value it holds already needs none.
  const auto& params = gyro_graph_.graph.nodes()[1].params;
  if (auto it = params.find(key); it != params.end() && *it == value) return;
  gyro_graph_.graph.edit_node(1).params.insert_or_assign(std::string(key), std::move(value));
}

void Engine::restore_measure_params() {
  set_measure_param("scale", json_number(profile_.gyro.counts_per_degree));
  set_measure_param("stick_out_dps", json_number(profile_.gyro.stick_full_scale_dps));
}

void Engine::clear_for_measurement() {
  reset_motion_pipeline();
  sample_stats_.has_previous = false;
  turn_queue_.clear();
  turn_stick_deflection_ = 0.0f;
  turn_stick_remaining_ = 0.0f;
  pending_stick_sample_.reset();
  reset_motion_aim_runtime(*motion_aim_);
}

Check Engine::begin_measure(std::string_view axis, std::optional<float> scale) {
  const Gyro& g = profile_.gyro;
  // 1. The scale is checked before anything else.
  if (scale) {
    if (is_passthrough(g.output)) return refuse(std::string(kPassthroughText));
    if (!scale_in_range(g.output, *scale)) return refuse(std::string(kScaleRangeText));
  }
  // 2. Opening the measurement.
  if (is_passthrough(g.output)) return refuse(std::string(kPassthroughText));
  if (measurement_axis_) return refuse(std::string(kAlreadyOpenText));
  if ((axis != "yaw" && axis != "pitch") || !g.enabled || g.motion.mode != MotionMode::pointer ||
      gyro_pause_held()) {
    return refuse(std::string(kNeedsPointerText));
  }
  clear_for_measurement();
  measurement_axis_ = std::string(axis);
  motion().processor.disable_edge();
  set_measure_param("cal_measure", Json(std::string(axis)));
  set_measure_param("cal_output", Json(g.output == GyroOutput::mouse ? "mouse" : "stick"));
  motion().measurement_axis = std::string(axis);
  // 3. The game's scale, reported with the result.
  scale_override_ = scale;
  if (scale) {
    set_measure_param(g.output == GyroOutput::mouse ? "scale" : "stick_out_dps",
                      json_number(*scale));
  }
  // Held outputs and zones follow the measurement's hold on the flick stick.
  refresh_inputs(last_refresh_time_, true);
  run_action_pass(false, now_ns_);
  return {};
}

Check Engine::start_trial_turn(float scale) {
  const Gyro& g = profile_.gyro;
  if (measurement_axis_) return refuse(std::string(kAlreadyOpenText));
  if (is_passthrough(g.output)) return refuse(std::string(kPassthroughText));
  if (!scale_in_range(g.output, scale)) return refuse(std::string(kScaleRangeText));
  const bool stick = g.output == GyroOutput::right_stick;
  if (stick && profile_.virtual_gamepad == GamepadTarget::none) {
    return refuse(std::string(kNeedsPadText));
  }
  clear_for_measurement();
  frame_.mouse_dx = 0.0;
  frame_.mouse_dy = 0.0;
  measurement_axis_ = "trial";
  trial_active_ = true;
  rerun_next();
  trial_scale_ = scale;
  MotionInput& in = motion();
  in.processor.disable_edge();
  in.measurement_axis = "trial";
  // A full turn: spread over one second through the mouse, as fast as the stick allows.
  if (stick) {
    turn_queue_.push_back({360.0f, 0.0f, AimOutput::right_stick});
  } else {
    turn_queue_.push_back({360.0f, 1.0f, AimOutput::mouse});
  }
  assemble_output();
  return {};
}

void Engine::turn_step(float dt) {
  // 1.
  turn_stick_deflection_ = 0.0f;
  const float s = trial_active_ ? trial_scale_ : profile_.gyro.counts_per_degree;
  // 2. Each segment's share of this tick.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < turn_queue_.size(); ++i) {
    TurnSegment seg = turn_queue_[i];
    const float part = dt >= seg.seconds ? seg.degrees : seg.degrees * dt / seg.seconds;
    seg.degrees -= part;
    seg.seconds = std::max(seg.seconds - dt, 0.0f);
    if (seg.stick != AimOutput::right_stick) frame_.mouse_dx += s * part;
    if (seg.stick != AimOutput::mouse) turn_stick_remaining_ += part;
    if (seg.seconds > 0.0f) turn_queue_[kept++] = seg;
  }
  turn_queue_.resize(kept);
  // 3.
  assemble_output();
  // 4. The stick turns only as far as the user's own deflection leaves room for.
  if (turn_stick_remaining_ == 0.0f) return;
  const float c = frame_.pad ? pad_axis(frame_.pad->right_x) : 0.0f;
  const float d = dt * (trial_active_ ? trial_scale_ : profile_.gyro.stick_full_scale_dps);
  if (!(d > 0.0f)) return;
  const float g = turn_stick_remaining_ > 0.0f ? 1.0f : -1.0f;
  const float room = std::max(1.0f - g * c, 0.0f) * d;
  const float f = g * std::min(room, std::fabs(turn_stick_remaining_));
  turn_stick_remaining_ -= f;
  turn_stick_deflection_ = f / d;
  assemble_output();
}

void Engine::trial_tick(float dt) {
  const bool bad_tick = !(dt > 0.0f && std::isfinite(dt)) || dt > kMaxTrialTick;
  if (bad_tick) record_measurement_error(kTrialTimingText);
  if (bad_tick || motion().measurement_error) {
    // A broken trial stays open, silent, until it is ended.
    turn_queue_.clear();
    turn_stick_deflection_ = 0.0f;
    turn_stick_remaining_ = 0.0f;
    assemble_output();
    return;
  }
  if (!turn_queue_.empty() || turn_stick_remaining_ != 0.0f) {
    turn_step(dt);
  } else {
    end_measurement();
  }
}

std::optional<GameAngleMeasurement> Engine::end_measurement() {
  // 1.
  if (!measurement_axis_) return std::nullopt;
  std::string axis = std::move(*measurement_axis_);
  measurement_axis_.reset();
  // 2.
  if (trial_active_) {
    trial_active_ = false;
    turn_queue_.clear();
    turn_stick_deflection_ = 0.0f;
    turn_stick_remaining_ = 0.0f;
    frame_.mouse_dx = 0.0;
    frame_.mouse_dy = 0.0;
  }
  // 3.
  const Gyro& g = profile_.gyro;
  MotionInput& in = motion();
  GameAngleMeasurement result;
  result.axis = std::move(axis);
  result.degrees = in.measured_degrees;
  result.peak = in.measurement_peak;
  result.error = in.measurement_error;
  result.output = g.output;
  result.scale = scale_override_.value_or(
      g.output == GyroOutput::right_stick ? g.stick_full_scale_dps : g.counts_per_degree);
  scale_override_.reset();
  // 4. A passthrough output has nothing to report.
  if (is_passthrough(g.output)) return std::nullopt;
  // 5.
  restore_measure_params();
  gyro_graph_.graph.edit_node(1).params.erase(std::string("cal_measure"));
  gyro_graph_.states.clear();
  // 6.
  gyro_stick_deflection_ = {0.0f, 0.0f};
  sample_stats_.has_previous = false;
  in.measurement_axis.reset();
  // 7.
  refresh_inputs(last_refresh_time_, true);
  const std::array<float, 2> v = stick_vector(g.motion.flick.stick);
  flick_at_rim_ =
      g.motion.flick.enabled && std::hypot(v[0], v[1]) >= 1.0f - motion_aim_->settings.flick_margin;
  run_action_pass(false, now_ns_);
  // 8.
  return result;
}

void Engine::reset_pose() {
  reset_motion_pipeline();
  sample_stats_.has_previous = false;
  record_measurement_error(kPoseResetText);
}

}  // namespace pivora::engine
