// The engine's motion steps: gyro and accelerometer samples on the event path (checks, timing,
// calibration, the motion processor, passthrough, motion bindings and aim routing), gyro
// activation at the end of every action pass, the motion parts of a tick (stale samples, flick
// stick and stick aim, stick mouse) and the motion pipeline reset.
#include <algorithm>
#include <cmath>

#include "engine/bindings.h"
#include "engine/engine.h"
#include "engine/motion_config.h"

namespace pivora::engine {

namespace {

using tavix::core::Signal;
using tavix::core::SignalKind;

constexpr std::string_view kInvalidSampleText = "收到无效采样，请重新测量";
constexpr std::string_view kTimingBrokenText = "采样时间中断，请重新测量";
constexpr std::string_view kAccelBrokenText = "加速度采样中断，请重新测量";
constexpr std::string_view kMotionStaleText = "体感采样超时，请重新测量";
constexpr std::string_view kPausedText = "测量期间已暂停，请重新测量";

// The smallest factor that still scales an aim sample (the least positive 32-bit float).
constexpr double kLeastEdgeFactor = 7.006492321624085e-46;

bool space_needs_accelerometer(Space space) {
  return space == Space::player || space == Space::player_lean || space == Space::world ||
         space == Space::world_lean;
}

float length(std::array<float, 2> v) {
  return std::hypot(v[0], v[1]);
}

// What the motion steps read of the gyro graph's and the stick mouse graph's banks, in order.
constexpr std::array<std::string_view, 3> kGyroOutputPins = {"aim_output", "measured", "peak"};
constexpr std::array<std::string_view, 1> kStickMouseOutputPins = {"mouse_move"};

}  // namespace

// --- named inputs --------------------------------------------------------------------------------

NamedInput NamedInput::resolve(std::string_view name) {
  NamedInput in;
  in.set = true;
  if (const auto pin = lookup_input_name(name)) in.pin = chord_source_index(*pin);
  return in;
}

NamedInput NamedInput::resolve_optional(const std::optional<std::string>& name) {
  return name ? resolve(*name) : NamedInput{};
}

MotionInputNames MotionInputNames::resolve(const Gyro& gyro) {
  const MotionConfig& m = gyro.motion;
  MotionInputNames names;
  names.activation = NamedInput::resolve(gyro.activation);
  names.pause = NamedInput::resolve_optional(gyro.pause_input);
  names.flick_enable = NamedInput::resolve_optional(m.flick.enable_input);
  names.flick_pause = NamedInput::resolve_optional(m.flick.pause_input);
  names.reset = NamedInput::resolve_optional(m.reset_input);
  names.neutral = NamedInput::resolve_optional(m.neutral_input);
  names.trackball_x = NamedInput::resolve_optional(m.trackball.horizontal_input);
  names.trackball_y = NamedInput::resolve_optional(m.trackball.vertical_input);
  const bool left = m.rotation.stick == Stick::left;
  names.rotation_x = NamedInput::resolve(std::string_view(left ? "left_stick_x" : "right_stick_x"));
  names.rotation_y = NamedInput::resolve(std::string_view(left ? "left_stick_y" : "right_stick_y"));
  names.turns.reserve(m.turns.size());
  for (const TurnBinding& turn : m.turns) names.turns.push_back(NamedInput::resolve(turn.input));
  // A pause without a pin reads 0, which only a threshold below 0 takes as held.
  names.step_reads_nothing =
      !names.activation.pin &&
      !(names.pause.set && (names.pause.pin || 0.0f > gyro.activation_threshold)) &&
      m.turns.empty() && !m.flick.enabled && !m.flick.stick_aim;
  names.always_on = gyro.activation == "always";
  return names;
}

// --- level tests ---------------------------------------------------------------------------------

std::array<float, 2> Engine::flick_stick_vector() const {
  const Stick stick = profile_.gyro.motion.flick.stick;
  if (stick_suppressed(stick)) return {0.0f, 0.0f};
  return active_input_.stick_value(stick == Stick::left);
}

bool Engine::flick_gate_open() const {
  const Gyro& g = profile_.gyro;
  const Flick& f = g.motion.flick;
  const float t = g.activation_threshold;
  if (!aims_itself(g.output)) return false;
  if (!g.enabled && !f.standalone) return false;
  if (!f.enabled && !f.stick_aim) return false;
  if (measurement_axis_) return false;
  if (motion_names_.flick_enable.set && !(level(motion_names_.flick_enable) > t)) return false;
  if (motion_names_.flick_pause.set && level(motion_names_.flick_pause) > t) return false;
  return true;
}

bool Engine::accelerometer_needed() const {
  const Gyro& g = profile_.gyro;
  const bool own_aim = measurement_axis_.has_value() || (!g.enabled && aims_itself(g.output) &&
                                                         g.motion.mode == MotionMode::pointer);
  if (own_aim) return space_needs_accelerometer(g.motion.space);
  return profile_needs_accelerometer(g);
}

void Engine::record_measurement_error(std::string_view text) {
  if (measurement_axis_) motion().measurement_error = std::string(text);
}

// --- motion pipeline reset -----------------------------------------------------------------------

void Engine::reset_motion_pipeline() {
  // The flick's and the stick rotation's state that the gate asks of starts over, also from the
  // output tick (a stale sensor): the next re-evaluation asks again.
  rerun_next();
  frame_.imu_kind = 0;
  reset_motion_aim(*motion_aim_);
  if (trial_active_) {
    turn_queue_.clear();
    turn_stick_deflection_ = 0.0f;
    turn_stick_remaining_ = 0.0f;
  }
  MotionInput& in = motion();
  in.processor.rebuild_after_reset(profile_.gyro);
  if (measurement_axis_) {
    // The open measurement keeps its record; the rebuilt graph measures without edge handling.
    in.processor.disable_edge();
  } else {
    in.measurement_axis.reset();
    in.measurement_error.reset();
    in.measured_degrees = 0.0f;
    in.measurement_peak = 0.0f;
  }
  gyro_graph_.states.clear();
  gyro_stick_deflection_ = {0.0f, 0.0f};
  clear_motion_binding_outputs();
  last_gyro_ns_.reset();
  rotation_output_.reset();
  std::fill(motion_binding_slots_.begin(), motion_binding_slots_.end(), MotionBindingSlot{});
  assemble_output();
}

// --- motion bindings -----------------------------------------------------------------------------

void Engine::clear_motion_binding_outputs() {
  motion_held_outputs_.clear();
  motion_held_ids_.clear();
  motion_pad_offsets_.clear();
  motion_pad_pins_.clear();
}

void Engine::evaluate_motion_bindings(float dt) {
  motion_outputs_.scroll_x = 0;
  motion_outputs_.scroll_y = 0;
  motion_bindings_.evaluate(motion().readings(), dt, motion_binding_slots_, motion_outputs_);
  // Held outputs as an ordered set, in storage reserved at build: the ids sort as their names.
  motion_held_ids_.assign(motion_outputs_.held_ids.begin(), motion_outputs_.held_ids.end());
  std::sort(motion_held_ids_.begin(), motion_held_ids_.end());
  motion_held_ids_.erase(std::unique(motion_held_ids_.begin(), motion_held_ids_.end()),
                         motion_held_ids_.end());
  motion_held_outputs_.clear();
  for (const std::uint16_t id : motion_held_ids_) motion_held_outputs_.push_back(held_names_[id]);
  motion_pad_offsets_.assign(motion_outputs_.pad_offsets.begin(),
                             motion_outputs_.pad_offsets.end());
  motion_pad_pins_.assign(motion_outputs_.pad_pins.begin(), motion_outputs_.pad_pins.end());
  frame_.scroll_x += motion_outputs_.scroll_x;
  frame_.scroll_y += motion_outputs_.scroll_y;
}

// --- gyro activation -----------------------------------------------------------------------------

// A gyro step that reads no input (MotionInputNames::step_reads_nothing) and that no
// measurement holds: once its state is what such a step leaves (not held, not paused, active as
// its settings say, nothing of the flick stick pending, no stick rotation to let go of), another
// step changes nothing. Inline in the step, which every pass ends with.
[[gnu::always_inline]] inline bool Engine::gyro_step_changes_nothing() const {
  const Gyro& g = profile_.gyro;
  if (!motion_names_.step_reads_nothing || !shortcuts_ || measurement_axis_ ||
      (rotation_output_ && g.motion.mode == MotionMode::stick_rotation)) {
    return false;
  }
  // Never held: a level of 0 stays at or below any threshold.
  const bool active =
      g.enabled && (motion_names_.always_on ||
                    (g.activation_mode == GyroActivationMode::toggle && gyro_toggled_));
  return !gyro_input_held_ && !gyro_paused_ && gyro_active_ == active && !pending_stick_sample_ &&
         !motion_aim_->flick_sample && !motion_aim_->had_stick_sample;
}

void Engine::gyro_activation_step(bool emit, std::uint64_t now_ns) {
  if (gyro_step_changes_nothing()) {
    assemble_output();
    return;
  }
  gyro_activation_full_step(emit, now_ns);
}

// Out of line, so that the step that changes nothing saves no registers for it.
void Engine::switch_gyro_activation(bool paused, bool active, std::uint64_t now_ns) {
  const Gyro& g = profile_.gyro;
  const MotionConfig& m = g.motion;
  const bool measuring = measurement_axis_.has_value();
  // The pause edge lets go of what motion bindings hold, once.
  if (paused && !gyro_paused_) {
    clear_motion_binding_outputs();
    std::fill(motion_binding_slots_.begin(), motion_binding_slots_.end(), MotionBindingSlot{});
  }

  const bool own_motion = is_passthrough(g.output) || m.mode != MotionMode::pointer;
  if (paused != gyro_paused_ && (own_motion || measuring)) {
    // A pause that changes the motion path itself starts it over.
    motion_aim_->gyro_active = false;
    motion_aim_->held = {};
    reset_motion_pipeline();
    if (measuring) record_measurement_error(kPausedText);
  } else if (active != gyro_active_ && !measuring) {
    // Switching aiming on or off.
    if (own_motion) {
      motion_aim_->gyro_active = false;
      motion_aim_->held = {};
      if (!active) activation_edge_ns_.reset();
    } else if (active) {
      // The first aim sample after switching on is scaled by its share after the edge.
      if (g.output == GyroOutput::mouse && now_ns != 0) {
        activation_edge_ns_ = now_ns;
      } else {
        activation_edge_ns_.reset();
      }
    }
    if (!active) {
      activation_edge_ns_.reset();
      motion_aim_->rotation = {};
    }
    motion().processor.reset_state();
    gyro_graph_.states.clear();
    gyro_stick_deflection_ = {0.0f, 0.0f};
    frame_.imu_kind = 0;
    rotation_output_.reset();
  }

  // The new states.
  gyro_paused_ = paused;
  gyro_active_ = active;
}

void Engine::gyro_activation_full_step(bool emit, std::uint64_t now_ns) {
  const Gyro& g = profile_.gyro;
  const MotionConfig& m = g.motion;
  const float t = g.activation_threshold;
  const bool measuring = measurement_axis_.has_value();

  // Activation and pause inputs; the new gyro state.
  const bool held = gyro_activation_held().first;
  if (emit && g.activation_mode == GyroActivationMode::toggle && held && !gyro_input_held_) {
    gyro_toggled_ = !gyro_toggled_;
  }
  gyro_input_held_ = held;
  const bool paused = gyro_pause_held();
  bool active = false;
  if (!paused && g.enabled) {
    // Told when the names were resolved, not compared on every step.
    if (motion_names_.always_on) {
      active = true;
    } else {
      active = g.activation_mode == GyroActivationMode::hold ? held : gyro_toggled_;
    }
  }

  switch_gyro_activation(paused, active, now_ns);

  // Stick rotation lets go once the physical stick is back inside the release radius.
  if (rotation_output_ && m.mode == MotionMode::stick_rotation) {
    const std::array<float, 2> stick = {level(motion_names_.rotation_x),
                                        level(motion_names_.rotation_y)};
    if (length(stick) < m.rotation.deadzone) {
      rotation_output_.reset();
      motion().processor.motion_stick_rotation(g, {0.0f, 0.0f}, 0.0f, 0.0f);
    }
  }

  // Turn bindings: one turn per press.
  const std::size_t turns = std::min(m.turns.size(), turn_inputs_held_.size());
  for (std::size_t i = 0; i < turns; ++i) {
    const bool on = level(motion_names_.turns[i]) > t;
    if (emit && on && !turn_inputs_held_[i] && g.enabled && !paused && !measuring) {
      const TurnBinding& turn = m.turns[i];
      turn_queue_.push_back({turn.degrees, turn.duration_ms / 1000.0f, turn.output});
    }
    turn_inputs_held_[i] = on ? 1 : 0;
  }
  if (paused) {
    turn_queue_.clear();
    turn_stick_deflection_ = 0.0f;
  }

  // Pausing the flick stick at its rim makes a new flick wait for it to come back inside.
  const Flick& f = m.flick;
  if (f.enabled && motion_names_.flick_pause.set && level(motion_names_.flick_pause) > t &&
      length(flick_stick_vector()) >= 1.0f - motion_aim_->settings.flick_margin) {
    flick_at_rim_ = true;
  }

  // Outside its gate the flick stick forgets what it was doing.
  if (!flick_gate_open()) {
    pending_stick_sample_.reset();
    motion_aim_->flick_sample.reset();
    if (motion_aim_->had_stick_sample) reset_motion_aim_runtime(*motion_aim_);
  }

  // The output assembly ends the step.
  assemble_output();
}

// --- flick samples -------------------------------------------------------------------------------

void Engine::flick_sample_step() {
  const Gyro& g = profile_.gyro;
  const Flick& f = g.motion.flick;
  if (!f.enabled) return;
  const std::array<float, 2> s = flick_stick_vector();
  const float c = length(s);
  const float margin = motion_aim_->settings.flick_margin;
  if (c < (1.0f - margin) * 0.9f) {
    flick_at_rim_ = false;
  } else if (flick_at_rim_) {
    return;
  }
  if (is_passthrough(g.output) || (!g.enabled && !f.standalone) || measurement_axis_) return;
  const float t = g.activation_threshold;
  if (motion_names_.flick_enable.set && !(level(motion_names_.flick_enable) > t)) return;
  if (motion_names_.flick_pause.set && level(motion_names_.flick_pause) > t) return;
  if (!motion_aim_->flick_sample && flick_stick_idle(*motion_aim_) && c >= 1.0f - margin) {
    motion_aim_->flick_sample = jsm::JsmPair{s[0], s[1]};
  }
}

// --- sensor events -------------------------------------------------------------------------------

void Engine::process_gyro_event(const tavix::devices::InputEvent& event) {
  const Gyro& g = profile_.gyro;
  const MotionConfig& m = g.motion;
  const std::uint64_t h = event.time_ns();
  const std::uint64_t s = event.sensor_time_ns();

  // Every sample counts; a trial turn owns the motion.
  ++gyro_events_;
  if (trial_active_) return;

  const std::array<float, 3> rates = {event.x(), event.y(), event.z()};
  const std::optional<float> interval = accepted_gyro_interval(rates, h, s);
  if (!interval) return;
  const float dt = *interval;

  // A sample without a host time restarts the motion path.
  if (h == 0) {
    reset_motion_pipeline();
    return;
  }
  if (!g.enabled && (is_passthrough(g.output) || m.mode != MotionMode::pointer)) {
    // Nothing aims; the pose and acceleration may still be asked for.
    if (motion_readings_) {
      const AccelReading reading{accel_fresh(last_accel_ns_, h), last_accel_};
      follow_motion_readings(calibrate_gyro(sensor_calibration_, gyro_bias_, rates), reading, dt, h,
                             s);
    }
    return;
  }
  last_gyro_ns_ = h;

  // The accelerometer reading, and whether this sample needs it.
  const AccelReading reading{accel_fresh(last_accel_ns_, h), last_accel_};
  if (!reading.fresh && accelerometer_needed()) {
    reset_motion_pipeline();
    record_measurement_error(kAccelBrokenText);
    return;
  }

  // Bias and sensor calibration.
  const std::array<float, 3> gyro = calibrate_gyro(sensor_calibration_, gyro_bias_, rates);

  // With gyro aiming off the legacy aim math still follows the controller. The motion processor
  // is left out, as nothing reads its aim, unless its pose and acceleration are asked for.
  if (!g.enabled) {
    legacy_aim_step(*motion_aim_, filter_bank(), gyro, reading, dt, {false, false}, false, h, s);
    if (motion_readings_) follow_motion_readings(gyro, reading, dt, h, s);
    return;
  }

  // The motion processor.
  const bool measuring = measurement_axis_.has_value();
  MotionProcessor::Sample sample = motion_sample(gyro, reading, dt, h, s);
  sample.run_scripts = !measuring && aims_itself(g.output) && m.mode != MotionMode::pointer;
  const MotionResult result = motion().processor.process_sample(g, sample);
  const std::array<bool, 2> trackball = sample.trackball;

  if (is_passthrough(g.output)) {
    pass_motion_through(gyro, reading, dt, h, s);
    return;
  }

  // Motion bindings, unless paused or measuring.
  const bool paused = gyro_pause_held();
  if (paused && measuring) {
    gyro_stick_deflection_ = {0.0f, 0.0f};
    assemble_output();
    return;
  }
  if (!paused && !measuring) {
    evaluate_motion_bindings(dt);
  } else {
    clear_motion_binding_outputs();
  }

  route_motion_aim(result, gyro, reading, dt, trackball, h, s);
  assemble_output();
}

MotionProcessor::Sample Engine::motion_sample(const std::array<float, 3>& gyro,
                                              const AccelReading& reading, float dt,
                                              std::uint64_t h, std::uint64_t s) const {
  const float threshold = profile_.gyro.activation_threshold;
  auto pressed = [&](const NamedInput& in) { return in.set && level(in) > threshold; };
  MotionProcessor::Sample sample;
  sample.gyro = gyro;
  if (reading.fresh) sample.accel = reading.value;
  sample.dt = dt;
  sample.reset = pressed(motion_names_.reset);
  sample.neutral = pressed(motion_names_.neutral);
  sample.trackball = {pressed(motion_names_.trackball_x), pressed(motion_names_.trackball_y)};
  sample.gyro_noise = sensor_calibration_.gyro_noise_dps;
  sample.accel_noise = sensor_calibration_.accel_noise_g;
  sample.host_ns = h;
  sample.sensor_ns = s;
  return sample;
}

// The processor's pose, tilt and acceleration of a sample whose aim nothing reads, taken in with
// the samples waiting beside it; its scripts, which shape aiming, stay idle.
void Engine::follow_motion_readings(const std::array<float, 3>& gyro, const AccelReading& reading,
                                    float dt, std::uint64_t h, std::uint64_t s) {
  readings_waiting_[waiting_readings_++] = motion_sample(gyro, reading, dt, h, s);
  if (waiting_readings_ == readings_waiting_.size() || !shortcuts_) take_waiting_readings();
}

void Engine::take_waiting_readings() {
  MotionProcessor& processor = motion_input_->processor;
  for (std::size_t i = 0; i < waiting_readings_; ++i) {
    processor.process_sample(profile_.gyro, readings_waiting_[i]);
  }
  waiting_readings_ = 0;
}

// Rates beyond any real controller are dropped, and only a sample whose interval the timing
// accepts goes on: either way the motion path starts again.
std::optional<float> Engine::accepted_gyro_interval(const std::array<float, 3>& rates,
                                                    std::uint64_t h, std::uint64_t s) {
  if (!gyro_sample_valid(rates)) {
    ++invalid_gyro_samples_;
    sample_stats_.has_previous = false;
    reset_motion_pipeline();
    record_measurement_error(kInvalidSampleText);
    return std::nullopt;
  }
  const std::uint64_t broken_before = sample_stats_.timestamp_errors + sample_stats_.gaps;
  const std::uint64_t t = sample_stats_.timestamp_source == TimestampSource::sensor ? s : h;
  const std::optional<float> interval = sample_stats_.record(t);
  if (!interval) {
    reset_motion_pipeline();
    if (sample_stats_.timestamp_errors + sample_stats_.gaps != broken_before) {
      record_measurement_error(kTimingBrokenText);
    }
  }
  return interval;
}

// The virtual pad's own motion sensor, fed while the gyro is active and the accelerometer fresh.
void Engine::pass_motion_through(const std::array<float, 3>& gyro, const AccelReading& reading,
                                 float dt, std::uint64_t h, std::uint64_t s) {
  const Gyro& g = profile_.gyro;
  frame_.imu_kind = reading.fresh && gyro_active_ ? 2 : 1;
  if (frame_.imu_kind != 2) return;
  frame_.imu_gyro = motion().processor.process_imu_passthrough(
      g.ds4_imu_filter, gyro, reading.value, dt, h, s, sensor_calibration_.gyro_noise_dps);
  for (int i = 0; i < 3; ++i) frame_.imu_accel[i] = reading.value[i] * 8.0f;
  frame_.imu_timestamp_ns = g.timestamp_source == TimestampSource::sensor ? s : h;
}

void Engine::route_motion_aim(const MotionResult& result, const std::array<float, 3>& gyro,
                              const AccelReading& reading, float dt, std::array<bool, 2> trackball,
                              std::uint64_t h, std::uint64_t s) {
  const Gyro& g = profile_.gyro;
  const MotionConfig& m = g.motion;
  const bool measuring = measurement_axis_.has_value();
  const bool pointer = m.mode == MotionMode::pointer;
  if (!measuring && pointer) {
    const std::array<float, 2> counts = legacy_aim_step(*motion_aim_, filter_bank(), gyro, reading,
                                                        dt, trackball, gyro_active_, h, s);
    if (gyro_active_) {
      double factor = 1.0;
      if (activation_edge_ns_) {
        const double after =
            h > *activation_edge_ns_ ? static_cast<double>(h - *activation_edge_ns_) * 1e-9 : 0.0;
        factor = std::min(after / static_cast<double>(dt), 1.0);
      }
      activation_edge_ns_.reset();
      if (static_cast<float>(factor) > kLeastEdgeFactor) {
        const double dx = factor * counts[0];
        const double dy = factor * counts[1];
        frame_.mouse_dx += dx;
        frame_.mouse_dy -= dy;
        aim_total_[0] += dx;
        aim_total_[1] -= dy;
      }
    }
  } else if (!measuring) {
    if (gyro_active_) {
      if (result.kind == 1) {
        gyro_stick_deflection_ = result.stick;
      } else if (m.mode == MotionMode::stick_rotation) {
        const std::array<float, 2> stick = {level(motion_names_.rotation_x),
                                            level(motion_names_.rotation_y)};
        const std::array<float, 2> out =
            motion().processor.motion_stick_rotation(g, stick, result.processed_rate[0], dt);
        rotation_output_ = RotationOutput{m.rotation.stick, out[0], out[1]};
      } else {
        aim_rate_path(result.processed_rate, h, dt);
      }
    }
  } else {
    const std::array<float, 2> rate =
        pointer ? legacy_raw_aim_axes(*motion_aim_, gyro, reading, dt) : result.raw_rate;
    aim_rate_path(rate, h, dt);
  }
}

void Engine::aim_rate_path(std::array<float, 2> rate, std::uint64_t host_ns, float dt) {
  const Gyro& g = profile_.gyro;
  const std::size_t before = extra_pins_.size();
  extra_pin_slots_.at(extra_pins_, 0, "aim_rate") =
      Signal::make_vec2(rate[0] / 2000.0f, rate[1] / 2000.0f);
  if (measurement_axis_ && *measurement_axis_ == "yaw") {
    const auto stick = active_input_.stick_value(g.motion.flick.stick == Stick::left);
    extra_pin_slots_.at(extra_pins_, 1, "calibration_stick") =
        Signal::make_vec2(stick[0], stick[1]);
  }
  if (extra_pins_.size() != before) extra_pins_layout_.renew();
  tick_graph_masking_stick(gyro_graph_, extra_pins_, extra_pins_layout_.value(), HiddenStick::none,
                           dt);
  const tavix::core::BusMap& out = gyro_graph_.eval.output_bus;
  const tavix::core::SignalBank* bank = gyro_bank_id_.bank(out, kGyroBank);
  const auto ids = gyro_pin_ids_.resolve(out, kGyroOutputPins);
  const auto read = [&](std::size_t i) -> const Signal* {
    return bank != nullptr && ids[i] ? bank->get(*ids[i]) : nullptr;
  };
  if (measurement_axis_) {
    const Signal* measured = read(1);
    const Signal* peak = read(2);
    MotionInput& in = motion();
    in.measured_degrees = measured ? measured->as_f32() : 0.0f;
    in.measurement_peak = peak ? peak->as_f32() : 0.0f;
    in.measurement_axis = *measurement_axis_;
  }
  const Signal* aim = read(0);
  if (aim == nullptr || aim->kind() != SignalKind::Vec2) return;
  const float x = aim->vec2_value().x;
  const float y = aim->vec2_value().y;
  if (g.output == GyroOutput::right_stick) {
    gyro_stick_deflection_ = {x, -y};
    last_gyro_ns_ = host_ns;
    assemble_output();
  } else if (g.output == GyroOutput::mouse) {
    frame_.mouse_dx = x;
    frame_.mouse_dy = y;
    aim_total_[0] += x;
    aim_total_[1] += y;
  }
}

void Engine::process_accel_event(const tavix::devices::InputEvent& event) {
  const std::uint64_t h = event.time_ns();
  const std::array<float, 3> values = {event.x(), event.y(), event.z()};
  if (accel_sample_valid(values, h)) {
    if (last_accel_ns_ && h < *last_accel_ns_) return;
    last_accel_ns_ = h;
    last_accel_ = calibrate_accel(sensor_calibration_, values);
    return;
  }
  last_accel_ns_.reset();
  if (accelerometer_needed()) {
    reset_motion_pipeline();
    record_measurement_error(kAccelBrokenText);
  }
}

// --- ticks ---------------------------------------------------------------------------------------

void Engine::check_stale_motion(std::uint64_t now_ns) {
  const bool stale_accel = frame_.imu_kind == 2 && !accel_fresh(last_accel_ns_, now_ns);
  const bool stale_gyro =
      last_gyro_ns_ && (now_ns < *last_gyro_ns_ || now_ns - *last_gyro_ns_ >= kSensorWindowNs);
  if (!stale_accel && !stale_gyro) return;
  sample_stats_.has_previous = false;
  reset_motion_pipeline();
  record_measurement_error(kMotionStaleText);
}

void Engine::reset_motion_after_bad_tick() {
  // As reset_motion_pipeline: the flick's state that the gate asks of starts over.
  rerun_next();
  pending_stick_sample_.reset();
  reset_motion_aim_runtime(*motion_aim_);
  flick_at_rim_ = profile_.gyro.motion.flick.enabled &&
                  length(flick_stick_vector()) >= 1.0f - motion_aim_->settings.flick_margin;
  turn_queue_.clear();
  turn_stick_deflection_ = 0.0f;
  turn_stick_remaining_ = 0.0f;
}

void Engine::stick_aim_step(float dt) {
  const Gyro& g = profile_.gyro;
  if (measurement_axis_ || !aims_itself(g.output)) return;
  std::optional<std::array<float, 2>> sample;
  if (flick_gate_open() && !flick_at_rim_) sample = flick_stick_vector();
  MotionAim& unit = *motion_aim_;
  if (!sample) {
    unit.flick_sample.reset();
    if (unit.had_stick_sample) {
      jsm::reset_flick_sticks(unit.aim);
      unit.analog = {};
    }
  }
  unit.had_stick_sample = sample.has_value();
  if (unit.flick_sample) {
    sample = std::array<float, 2>{unit.flick_sample->x, unit.flick_sample->y};
    unit.flick_sample.reset();
  }
  if (const auto counts = legacy_stick_step(unit, dt, sample)) {
    frame_.mouse_dx += (*counts)[0];
    frame_.mouse_dy -= (*counts)[1];
    aim_total_[0] += (*counts)[0];
    aim_total_[1] -= (*counts)[1];
  }
}

void Engine::stick_mouse_step(float dt) {
  if (measurement_axis_ || !profile_.stick_mouse.enabled) return;
  // The masking puts back every entry it hid, but may add one.
  input_map_writes_.add_all();
  tick_graph_masking_stick(stick_mouse_graph_, input_map_, input_layout_.of_growing(input_map_),
                           stick_mouse_mask(), dt);
  const tavix::core::BusMap& out = stick_mouse_graph_.eval.output_bus;
  const tavix::core::SignalBank* bank = stick_mouse_bank_id_.bank(out, kStickMouseBank);
  const auto ids = stick_mouse_pin_ids_.resolve(out, kStickMouseOutputPins);
  const Signal* move = bank != nullptr && ids[0] ? bank->get(*ids[0]) : nullptr;
  if (move == nullptr || move->kind() != SignalKind::Vec2) return;
  frame_.mouse_dx += move->vec2_value().x;
  frame_.mouse_dy -= move->vec2_value().y;
}

}  // namespace pivora::engine
