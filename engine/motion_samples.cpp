/*
 * Turns gyro and accelerometer readings into mouse movement and a right-stick deflection for one
 * MotionAim unit. SampleStats and the validity checks judge timestamps and values, the calibrate
 * functions bring readings into the engine's axes and units, and legacy_aim_step fuses a sample
 * and leaves the aim rate in unit.aim. legacy_stick_step runs per tick instead: it advances the
 * stick state and works on that same unit.aim, so the gyro's share of a tick comes from samples
 * fed before it. The two also share gyro_active, which a sample sets and a tick reads to decide
 * whether there is work.
 */
#include "engine/motion_samples.h"

#include <algorithm>
#include <cmath>

#include "engine/stick_response.h"

namespace pivora::engine {

namespace {

constexpr float kRadToUnits = 0.0286478885f;  // 180/π per 2000 °/s
constexpr float kAccelUnit = 78.4532f;        // 8 × 9.80665 m/s²

// Multiplies by the mounting matrix, stored row by row. The callers take off bias or offset and
// apply the signs first, so those calibration values belong to the sensor's own axes, not the
// mounted ones.
std::array<float, 3> mount(const SensorCalibration& c, const std::array<float, 3>& v) {
  const auto& m = c.mounting;
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

bool all_finite_below(const std::array<float, 3>& v, float limit) {
  return std::all_of(v.begin(), v.end(),
                     [&](float x) { return std::isfinite(x) && std::fabs(x) < limit; });
}

// The fusion object fed one sample; the fused gyro (°/s) and the gravity direction.
struct Fused {
  jsm::JsmVec3 gyro;
  jsm::GravityEstimate gravity;
};

// The spaces whose aim axes read the gravity direction; the others leave it out of the fused
// sample.
bool space_reads_gravity(jsm::JsmGyroSpace space) {
  using S = jsm::JsmGyroSpace;
  // A space added to the enum counts as not reading gravity until it is listed here.
  return space == S::PlayerTurn || space == S::PlayerLean || space == S::WorldTurn ||
         space == S::WorldLean;
}

// Advances the fusion by dt, so it may run only once per sample: feeding one sample to both
// legacy_aim_step and legacy_raw_aim_axes would count its time twice.
Fused feed_gamepad_motion(MotionAim& unit, const std::array<float, 3>& g, const AccelReading& accel,
                          float dt) {
  // Undoes the axis order of calibrate_gyro and calibrate_accel, so the fusion sees the mounted
  // axes in °/s and g. The signs differ between the two because a mounted r is stored as (-r2, r0,
  // -r1) for the gyro but (-r2, -r0, r1) for the accelerometer.
  const MotionVec gyro{2000.0f * g[1], -2000.0f * g[2], -2000.0f * g[0]};
  MotionVec a{};
  if (accel.fresh) a = {-8.0f * accel.value[1], 8.0f * accel.value[2], -8.0f * accel.value[0]};
  MotionVec out_gyro{};
  MotionVec out_gravity{};
  // An all-zero sample does not step the fusion and gives a zero rate without a gravity direction.
  // Without a fresh accelerometer value a is zero, so a zero gyro alone is then enough.
  const bool zero = gyro == MotionVec{} && a == MotionVec{};
  if (!zero) {
    gamepad_motion_step(unit.fusion.get(), gyro, a, dt, accel.fresh && unit.settings.auto_calibrate,
                        out_gyro, out_gravity);
  }
  // Back from the fusion's axes to the order of the engine's sample (as the bus carries it).
  Fused f;
  f.gyro = {-out_gyro[2], out_gyro[0], -out_gyro[1]};
  if (!space_reads_gravity(unit.settings.jsm.motion.gyro_space)) return f;
  const float n = std::sqrt(out_gravity[0] * out_gravity[0] + out_gravity[1] * out_gravity[1] +
                            out_gravity[2] * out_gravity[2]);
  // A zero or non-finite length has no direction to normalise; the estimate then keeps its
  // defaults.
  if (n > 0.0f && std::isfinite(n)) {
    f.gravity.direction = {-out_gravity[2] / n, out_gravity[0] / n, -out_gravity[1] / n};
    f.gravity.valid = true;
  }
  return f;
}

filters::FilterSample script_sample(const jsm::JsmVec3& v, const AccelReading& accel, float dt,
                                    std::uint64_t host_ns, std::uint64_t sensor_ns) {
  filters::FilterSample s;
  s.x = s.raw_x = v.x;
  s.y = s.raw_y = v.y;
  s.z = s.raw_z = v.z;
  if (accel.fresh) {
    s.accel =
        std::array<double, 3>{8.0 * accel.value[0], 8.0 * accel.value[1], 8.0 * accel.value[2]};
  }
  s.dt = dt;
  s.host_ns = host_ns;
  s.sensor_ns = sensor_ns;
  return s;
}

}  // namespace

std::optional<float> SampleStats::record(std::uint64_t t) {
  ++samples;
  // A timestamp of 0 counts as missing and drops the previous one, so the next sample only starts
  // a new interval.
  if (t == 0) {
    has_previous = false;
    ++timestamp_errors;
    return std::nullopt;
  }
  const bool had = has_previous;
  const std::uint64_t before = previous_ns;
  previous_ns = t;
  has_previous = true;
  if (!had) return std::nullopt;
  // A repeated or backward timestamp also drops the previous one. Times 100, 100, 104, 108 give no
  // interval for the first three samples and 4 ns for the last.
  if (t <= before) {
    ++timestamp_errors;
    has_previous = false;
    return std::nullopt;
  }
  const std::uint64_t interval = t - before;
  // After a gap the new timestamp stays as the previous one, so the very next sample can give an
  // interval again.
  if (interval > kSensorWindowNs) {
    ++gaps;
    return std::nullopt;
  }
  ++intervals;
  sampled_seconds += static_cast<double>(interval) * 1e-9;
  return static_cast<float>(static_cast<double>(interval) * 1e-9);
}

bool gyro_sample_valid(const std::array<float, 3>& rates) {
  return all_finite_below(rates, 100.0f);
}

bool accel_sample_valid(const std::array<float, 3>& values, std::uint64_t t) {
  return t != 0 && all_finite_below(values, 200.0f);
}

bool accel_fresh(std::optional<std::uint64_t> last_accel_ns, std::uint64_t t) {
  // The order test comes before the subtraction, which is unsigned and would wrap to a huge age
  // for a t earlier than the accelerometer's.
  return last_accel_ns && t >= *last_accel_ns && t - *last_accel_ns < kSensorWindowNs;
}

std::array<float, 3> calibrate_gyro(const SensorCalibration& c, const std::array<float, 3>& bias,
                                    const std::array<float, 3>& rates) {
  std::array<float, 3> w{};
  for (int i = 0; i < 3; ++i) w[i] = (rates[i] - bias[i]) * c.gyro_sign[i];
  const auto r = mount(c, w);
  // Example: 1 rad/s about mounted axis 0 becomes 0.02865 in component 1, which is 57.3 °/s at
  // 2000 °/s per unit.
  return {-r[2] * kRadToUnits, r[0] * kRadToUnits, -r[1] * kRadToUnits};
}

std::array<float, 3> calibrate_accel(const SensorCalibration& c,
                                     const std::array<float, 3>& values) {
  std::array<float, 3> v{};
  for (int i = 0; i < 3; ++i)
    v[i] = (values[i] - c.accel_offset[i]) * c.accel_scale[i] * c.accel_sign[i];
  const auto r = mount(c, v);
  // Example: 9.80665 m/s² along mounted axis 1 becomes 0.125 in component 2, which is 1 g at 8 g
  // per unit.
  return {-r[2] / kAccelUnit, -r[0] / kAccelUnit, r[1] / kAccelUnit};
}

std::array<float, 2> legacy_aim_step(MotionAim& unit, filters::FilterBank& bank,
                                     const std::array<float, 3>& gyro, const AccelReading& accel,
                                     float dt, std::array<bool, 2> trackball, bool gyro_active,
                                     std::uint64_t host_ns, std::uint64_t sensor_ns) {
  const jsm::JsmSettings& s = unit.settings.jsm;
  // Runs even while the gyro is inactive, so the fusion keeps following the controller; the script
  // stages below are skipped then.
  Fused fused = feed_gamepad_motion(unit, gyro, accel, dt);
  ++unit.samples;

  unit.held = {};
  if (trackball[0]) unit.held.insert(jsm::GyroAction::GyroTrackX);
  if (trackball[1]) unit.held.insert(jsm::GyroAction::GyroTrackY);
  unit.gyro_active = gyro_active;

  if (gyro_active && bank.has_stage(filters::FilterStage::raw_gyro)) {
    // Scripts see x with its sign turned; the result is turned back the same way, so a script that
    // returns its input changes nothing.
    jsm::JsmVec3 v{-fused.gyro.x, fused.gyro.y, fused.gyro.z};
    filters::FilterSample fs = script_sample(v, accel, dt, host_ns, sensor_ns);
    const auto out = bank.run_stage(filters::FilterStage::raw_gyro, fs);
    fused.gyro = {-static_cast<float>(out.x), static_cast<float>(out.y), static_cast<float>(out.z)};
  }
  jsm::JsmPair axes =
      jsm::jsm_gyro_to_mouse_axes(s.gyro, s.motion, s.accel, fused.gravity, fused.gyro);
  if (gyro_active && bank.has_stage(filters::FilterStage::before_builtin)) {
    filters::FilterSample fs = script_sample({axes.x, axes.y, 0.0f}, accel, dt, host_ns, sensor_ns);
    const auto out = bank.run_stage(filters::FilterStage::before_builtin, fs);
    axes = {static_cast<float>(out.x), static_cast<float>(out.y)};
  }

  // Only the profile's own curves need the hook; with other curves it stays empty and the settings
  // in s.accel apply.
  const bool own_curve =
      unit.settings.accel_curve == Curve::custom || unit.settings.accel_curve == Curve::bezier;
  const auto gain = [&unit](float speed, float /*min_threshold*/) {
    return custom_accel_gain(unit.settings, speed);
  };
  std::optional<jsm::GyroCurveHook> hook;
  if (own_curve) hook.emplace(gain);
  jsm::gyro_aim_step(unit.aim.last, unit.aim, s.gyro, s.virtual_sticks, s.accel, axes.x, axes.y, dt,
                     fused.gyro, unit.held, !gyro_active, hook);
  std::array<float, 2> a = {unit.aim.last.aim_x, unit.aim.last.aim_y};
  // Works on a copy: the script changes the mouse movement returned here, while unit.aim.last
  // keeps the rate from before it.
  if (gyro_active && bank.has_stage(filters::FilterStage::after_builtin)) {
    filters::FilterSample fs = script_sample({a[0], a[1], 0.0f}, accel, dt, host_ns, sensor_ns);
    const auto out = bank.run_stage(filters::FilterStage::after_builtin, fs);
    a = {static_cast<float>(out.x), static_cast<float>(out.y)};
  }
  // The gyro drives the mouse only with mouse output; a stick output reads the rate at the tick.
  if (s.virtual_sticks.gyro_output != jsm::JsmGyroOutput::Mouse) return {0.0f, 0.0f};
  // The floor on the sensitivity prevents a division by zero. Example: calibration 40 and
  // sensitivity 2 give k = 20, so a rate of 100 over 0.004 s moves 8; y is negated.
  const float k = s.gyro.real_world_calibration / std::max(s.gyro.in_game_sens, 1e-6f);
  return {dt * a[0] * k, -dt * a[1] * k};
}

// The aim axes straight from the fusion, with no scripts, acceleration or smoothing step;
// unit.samples is not counted up.
std::array<float, 2> legacy_raw_aim_axes(MotionAim& unit, const std::array<float, 3>& gyro,
                                         const AccelReading& accel, float dt) {
  const jsm::JsmSettings& s = unit.settings.jsm;
  const Fused fused = feed_gamepad_motion(unit, gyro, accel, dt);
  const jsm::JsmPair axes =
      jsm::jsm_gyro_to_mouse_axes(s.gyro, s.motion, s.accel, fused.gravity, fused.gyro);
  return {axes.x, axes.y};
}

namespace {

// The pad's right stick of the unit's last tick: the gyro's aim rate, the flick turns and the
// stick aim that the settings route there, shaped against the game's own right-stick curve when
// there is one (a turn speed becomes the deflection that gives it).
std::optional<jsm::JsmPair> right_stick_output(MotionAim& unit, float dt,
                                               std::span<const jsm::AimStickInput, 2> sticks) {
  const jsm::JsmSettings& s = unit.settings.jsm;
  const std::optional<RightStickCurve>& curve = unit.settings.right_stick_curve;
  // Both lambdas dereference the curve unchecked, so the hook is passed on only when a curve is
  // set.
  const auto deflection = [&curve](float speed) { return stick_response_inverse(*curve, speed); };
  const auto speed = [&curve](float travel) { return stick_response_forward(*curve, travel); };
  const jsm::StickCurveHook hook{deflection, speed};
  jsm::JsmVirtualSticks out;
  jsm::jsm_virtual_sticks(out, unit.wind, s.virtual_sticks, dt, sticks, s.gyro.stick_power,
                          unit.last.gyro_stick, {unit.last.stick_turn, unit.last.reserved}, {},
                          {nullptr, curve ? &hook : nullptr});
  return out.right;
}

// The step that runs: kept out of line, so that a tick with nothing to aim does not pay for
// what this one needs set up.
[[gnu::noinline]] std::optional<std::array<float, 2>> run_stick_step(
    MotionAim& unit, float dt, std::optional<std::array<float, 2>> stick) {
  const jsm::JsmSettings& s = unit.settings.jsm;
  const bool left = unit.settings.flick_stick == Stick::left;
  jsm::JsmAnalogInput input;
  // Slot 0 is the left stick and slot 1 the right, as flick_stick_idle also indexes them. Without
  // a stick sample the default input is stepped.
  if (stick) input.sticks[left ? 0 : 1] = {(*stick)[0], (*stick)[1]};
  jsm::jsm_analog_step(unit.analog, s.sticks, dt, input);
  const std::span<const jsm::AimStickInput, 2> sticks(unit.analog.sticks.data(), 2);
  const auto never = [](const jsm::JsmTarget&) { return false; };
  ++unit.ticks;
  // NoSample, because gyro samples enter through legacy_aim_step; the tick takes no rate of its
  // own.
  jsm::jsm_aim_tick(unit.last, unit.aim, s.gyro, s.motion, s.virtual_sticks, s.accel, {}, dt, {},
                    sticks, {}, never, jsm::JsmGyroTickMode::NoSample, 0.0f);
  // Must follow jsm_aim_tick, since it reads the gyro stick and turn that the tick left in
  // unit.last.
  unit.stick_output = right_stick_output(unit, dt, sticks);
  // In the aim and stick modes a tick can run with neither input. It then returns no mouse
  // movement, yet stick_output has been updated.
  if (!stick && !unit.gyro_active) return std::nullopt;
  return std::array<float, 2>{unit.last.mouse_x, unit.last.mouse_y};
}

}  // namespace

std::optional<std::array<float, 2>> legacy_stick_step(MotionAim& unit, float dt,
                                                      std::optional<std::array<float, 2>> stick) {
  const jsm::JsmStickModeCode mode = unit.settings.flick_config().mode.code;
  const bool stick_aim = mode == jsm::JsmStickModeCode::Aim || mode == jsm::JsmStickModeCode::Stick;
  // With nothing to do, the last tick's results are cleared, so that an old deflection does not
  // linger in stick_output.
  if (!stick && !unit.gyro_active && !stick_aim) {
    unit.last = {};
    unit.stick_output.reset();
    return std::nullopt;
  }
  return run_stick_step(unit, dt, stick);
}

// Clears the tick side and the gyro filters but keeps the fusion, the held actions and
// gyro_active, which reset_motion_aim handles.
void reset_motion_aim_runtime(MotionAim& unit) {
  unit.flick_sample.reset();
  unit.had_stick_sample = false;
  unit.last = {};
  unit.stick_output.reset();
  unit.wind = {};
  unit.samples = 0;
  unit.ticks = 0;
  jsm::reset_flick_sticks(unit.aim);
  jsm::reset_gyro_filters(unit.aim);
  unit.analog = {};
}

// Restarts the fusion and the aim state, but leaves the counters, wind, analog state and flick
// sample alone; a complete restart takes both resets.
void reset_motion_aim(MotionAim& unit) {
  gamepad_motion_reset(unit.fusion.get());
  unit.held = {};
  unit.aim.reset();
  unit.gyro_active = false;
  unit.last = {};
  unit.stick_output.reset();
}

bool flick_stick_idle(const MotionAim& unit) {
  const jsm::JsmStickModeCode mode = unit.settings.flick_config().mode.code;
  // Other stick modes are never reported idle, so false does not prove that a flick is under way.
  if (mode != jsm::JsmStickModeCode::Flick && mode != jsm::JsmStickModeCode::FlickOnly) {
    return false;
  }
  const jsm::FlickStickState& f =
      unit.aim.flick_sticks[unit.settings.flick_stick == Stick::left ? 0 : 1];
  return !f.flicking && !f.engaged;
}

}  // namespace pivora::engine
