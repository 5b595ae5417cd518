/*
 * Translates the profile's gyro section into the settings record that the legacy aim math reads,
 * and builds the per-engine unit around it. Small helpers first pick the legacy codes for stick
 * mode, gyro space and acceleration curve; legacy_aim_settings then fills the record from them and
 * from the profile values. build_motion_aim stores that record in a new unit next to a new fusion
 * object. custom_accel_gain works later from the same record, using the curve points copied into
 * it, so a changed profile takes effect only once the settings are built again.
 */
#include "engine/motion_aim.h"

#include <algorithm>

#include "engine/bezier.h"
#include "engine/internal_fault.h"
#include "tavix/graph/curves/piecewise.h"

namespace pivora::engine {

namespace {

// pitch, yaw, roll flags from the three low bits of a mask.
std::array<std::uint8_t, 3> axis_flags(std::uint8_t mask) {
  // A mask of 0b100 gives {0, 0, 1}, roll alone. Bits above the third are ignored.
  return {static_cast<std::uint8_t>(mask & 1u), static_cast<std::uint8_t>((mask >> 1) & 1u),
          static_cast<std::uint8_t>((mask >> 2) & 1u)};
}

jsm::JsmStickMode aim_mode(const Gyro& gyro) {
  using C = jsm::JsmStickModeCode;
  const Flick& flick = gyro.motion.flick;
  // An enabled flick wins over stick aim, and within flick rotate_only wins over only: with both
  // set, the mode is RotateOnly.
  if (flick.enabled) {
    if (flick.rotate_only) return jsm::JsmStickMode::of(C::RotateOnly);
    return jsm::JsmStickMode::of(flick.only ? C::FlickOnly : C::Flick);
  }
  if (flick.stick_aim) {
    // Stick aim drives the pad's right stick with right-stick output, else the mouse.
    if (gyro.output == GyroOutput::right_stick) return jsm::JsmStickMode::of(C::Stick, 1);
    return jsm::JsmStickMode::of(C::Aim);
  }
  return jsm::JsmStickMode::of(C::NoMouse);
}

jsm::JsmGyroSpace space_code(Space space) {
  using S = jsm::JsmGyroSpace;
  switch (space) {
    case Space::yaw_plus_roll:
      return S::YawPlusRoll;
    case Space::player:
      return S::PlayerTurn;
    case Space::player_lean:
      return S::PlayerLean;
    case Space::world:
      return S::WorldTurn;
    case Space::world_lean:
      return S::WorldLean;
    default:
      // Local also serves pitch_roll, which has no code of its own. What sets that space apart is
      // the roll axis chosen for horizontal movement in legacy_aim_settings.
      return S::Local;
  }
}

jsm::JsmAccelCurveKind curve_code(Curve curve) {
  using K = jsm::JsmAccelCurveKind;
  switch (curve) {
    case Curve::natural:
      return K::Natural;
    case Curve::power:
      return K::Power;
    case Curve::quadratic:
      return K::Quadratic;
    case Curve::sigmoid:
      return K::Sigmoid;
    case Curve::jump:
      return K::Jump;
    default:
      return K::Linear;  // linear, and the profile's own curves through the gain hook
  }
}

// The right-stick curve the legacy math shapes stick output with.
std::optional<RightStickCurve> legacy_right_stick_curve(const Gyro& gyro) {
  if (!gyro.right_stick_curve) return std::nullopt;
  const RightStickCurve& curve = *gyro.right_stick_curve;
  // A curve that is enabled is passed on unchanged. One that only linearizes is replaced by points
  // built from the undeadzone and unpower values, and with neither switch set there is no curve.
  if (curve.enabled) return curve;
  if (!curve.linearize_stick) return std::nullopt;
  const float i = gyro.jsm_response.right_undeadzone_inner;
  const float o = gyro.jsm_response.right_undeadzone_outer;
  const float p = gyro.jsm_response.right_unpower;
  RightStickCurve out;
  out.enabled = false;
  out.linearize_stick = true;
  out.model = CurveModel::points;
  out.points.clear();
  // The flat stretch up to the inner value needs its own starting point only when that value is
  // above zero; otherwise the next point already sits at 0 and x would appear twice. The outer end
  // is handled the same way, so with both values zero just the points at 0 and 1 remain.
  if (i > 0.0f) out.points.push_back({0.0f, 0.0f, 1.0f});
  // An unpower of zero is stored as 1.
  out.points.push_back({i, 0.0f, p == 0.0f ? 1.0f : p});
  out.points.push_back({1.0f - o, 1.0f, 1.0f});
  if (1.0f - o < 1.0f) out.points.push_back({1.0f, 1.0f, 1.0f});
  return out;
}

}  // namespace

float flick_margin(const Flick& flick, float stick_deadzone) {
  // With a flick deadzone of 0.9 and a stick deadzone of 0.15 this is 0.1 / 0.85, about 0.118. A
  // flick deadzone smaller than the stick's would give more than 1 and is capped just below it.
  const float m = (1.0f - flick.deadzone) / (1.0f - stick_deadzone);
  return std::min(0.9999999f, std::max(0.0f, m));
}

LegacyAimSettings legacy_aim_settings(const Gyro& gyro, float flick_deadzone) {
  const Flick& flick = gyro.motion.flick;
  const MotionConfig& motion = gyro.motion;
  const JsmResponse& jr = gyro.jsm_response;
  const GyroAcceleration& accel = gyro.acceleration;
  LegacyAimSettings s;
  jsm::JsmSettings& j = s.jsm;

  // The flick stick: already conditioned, so no inner deadzone of its own; it counts as pushed
  // out within the flick margin of the rim.
  s.flick_stick = flick.stick;
  s.flick_margin = flick_margin(flick, flick_deadzone);
  // A member pointer picks the stick once, so the lines below serve either side. The other stick
  // keeps its default configuration.
  jsm::JsmStickConfig jsm::JsmStickSettings::*const flick_config =
      flick.stick == Stick::left ? &jsm::JsmStickSettings::left_stick
                                 : &jsm::JsmStickSettings::right_stick;
  jsm::JsmStickConfig& stick = j.sticks.*flick_config;
  stick.deadzone_inner = 0.0f;
  stick.deadzone_outer = s.flick_margin;
  stick.mode = aim_mode(gyro);

  s.right_stick_curve = legacy_right_stick_curve(gyro);
  // custom_accel_gain chooses its curve by whether these points are present, so they are set for
  // the bezier curve only.
  if (accel.curve == Curve::bezier) s.accel_bezier_points = accel.bezier_points;
  s.accel_curve = accel.curve;
  if (accel.curve == Curve::custom) {
    for (const FloatPair& pt : accel.points) s.accel_points.push_back({pt[0], pt[1]});
  }

  jsm::JsmVirtualStickSettings& vs = j.virtual_sticks;
  vs.right.undeadzone_inner = jr.right_undeadzone_inner;
  vs.right.undeadzone_outer = jr.right_undeadzone_outer;
  vs.right.unpower = jr.right_unpower;
  vs.virtual_stick_calibration = gyro.stick_full_scale_dps;
  // Every output other than the right stick counts as mouse here, the passthrough ones included.
  // Gyro and flick share the one destination.
  const jsm::JsmGyroOutput out = gyro.output == GyroOutput::right_stick
                                     ? jsm::JsmGyroOutput::RightStick
                                     : jsm::JsmGyroOutput::Mouse;
  vs.gyro_output = out;
  vs.flick_stick_output = out;

  jsm::JsmAccelSettings& a = j.accel;
  a.natural_vhalf = accel.natural_half;
  a.power_vref = accel.power_reference;
  a.power_exponent = accel.power_exponent;
  a.sigmoid_mid = accel.sigmoid_mid;
  a.sigmoid_width = accel.sigmoid_width;
  a.jump_tau = accel.jump_width;
  a.one_euro_min_cutoff = motion.one_euro_cutoff;
  a.one_euro_speed_coeff = motion.one_euro_beta;
  a.angle_snap = motion.angle_snap;
  a.decel_brake_strength = motion.brake_strength;
  a.decel_brake_threshold = motion.brake_threshold;
  a.roll_contribution = motion.space == Space::yaw_plus_roll ? motion.roll_contribution : 0.0f;
  a.accel_curve = curve_code(accel.curve);
  // A value set in the legacy response section overrides the profile's smoothing choice for that
  // filter alone, so both filters can be on together: decay forced on with one-euro selected gives
  // 1 and 1.
  a.smoothing_decay = jr.decay_smoothing.value_or(motion.smoothing == Smoothing::decay) ? 1 : 0;
  a.one_euro_filter = jr.one_euro.value_or(motion.smoothing == Smoothing::one_euro) ? 1 : 0;
  a.angle_snap_ease = motion.angle_snap_ease ? 1 : 0;

  jsm::JsmGyroSettings& g = j.gyro;
  g.min_gyro_sens = {gyro.sensitivity, gyro.sensitivity * gyro.vertical_ratio};
  // Built from the slow sensitivities, which must therefore be set first. Sensitivity 2, ratio 0.5
  // and multiplier 3 give {2, 1} and then {6, 3}.
  g.max_gyro_sens = {accel.fast_multiplier * g.min_gyro_sens.x,
                     accel.fast_multiplier * g.min_gyro_sens.y};
  const float flick_speed = flick.max_dps * flick.aim_sensitivity;
  g.stick_sens = {flick_speed, flick_speed * flick.vertical_ratio};
  g.min_gyro_threshold = accel.start_dps;
  g.max_gyro_threshold = accel.full_dps;
  g.gyro_axis_x = motion.invert_x ? -1.0f : 1.0f;
  g.gyro_axis_y = gyro.invert_y ? -1.0f : 1.0f;
  g.stick_axis_x = 1.0f;
  g.stick_axis_y = 1.0f;
  g.gyro_cutoff_speed = motion.cutoff_dps;
  g.gyro_cutoff_recovery = jr.cutoff_recovery_dps;
  // The profile's own smoothing time and threshold apply unless one-euro smoothing runs.
  const bool own_smoothing = gyro.smoothing_ms > 0.0f && motion.smoothing != Smoothing::one_euro;
  if (jr.smooth_threshold_dps) {
    g.gyro_smooth_threshold = *jr.smooth_threshold_dps;
  } else {
    // Without an override or smoothing of its own, the profile gets a threshold of zero, while the
    // time below stays at 125 ms.
    g.gyro_smooth_threshold = own_smoothing ? motion.decay_threshold : 0.0f;
  }
  float smooth_ms = 125.0f;
  if (jr.smooth_time_ms) {
    smooth_ms = *jr.smooth_time_ms;
  } else if (own_smoothing) {
    smooth_ms = gyro.smoothing_ms;
  }
  g.gyro_smooth_time = smooth_ms / 1000.0f;
  g.trackball_decay = motion.trackball.decay;
  g.real_world_calibration = gyro.counts_per_degree;
  g.in_game_sens = 1.0f;
  g.stick_power = 1.0f;
  g.stick_acceleration_rate = 0.0f;
  g.stick_acceleration_cap = 1000000.0f;
  g.flick_time = flick.smooth_ms / 1000.0f;
  g.flick_time_exponent = flick.time_exponent;
  g.flick_snap_strength = flick.snap_strength;
  g.flick_deadzone_angle = flick.forward_deadzone;
  g.rotate_smooth_override = flick.rotate_smooth_override;
  g.mouse_ring_radius = 128.0f;
  // The number is carried over as it is, so the profile's snap modes must keep the same values as
  // the legacy enum. Reordering either would pick the wrong snap without a compile error.
  g.flick_snap_mode = static_cast<jsm::JsmFlickSnapMode>(flick.snap_mode);
  // An explicit mask comes first. Without one, horizontal movement follows roll in pitch_roll
  // space and yaw in every other.
  if (jr.mouse_x_axes) {
    g.mouse_x_from_gyro = axis_flags(*jr.mouse_x_axes);
  } else if (motion.space == Space::pitch_roll) {
    g.mouse_x_from_gyro = {0, 0, 1};
  } else {
    g.mouse_x_from_gyro = {0, 1, 0};
  }
  g.mouse_y_from_gyro =
      jr.mouse_y_axes ? axis_flags(*jr.mouse_y_axes) : std::array<std::uint8_t, 3>{1, 0, 0};

  j.motion.lean_threshold = 15.0f;
  j.motion.local_axis_offset = motion.hold_angles[0];
  j.motion.gyro_space = space_code(motion.space);

  s.flick_speed_ratio = flick_speed / gyro.stick_full_scale_dps;
  s.fast_multiplier = accel.fast_multiplier;
  s.auto_calibrate = jr.auto_calibrate_gyro;
  return s;
}

std::unique_ptr<MotionAim> build_motion_aim(const Gyro& gyro, float flick_deadzone) {
  auto unit = std::make_unique<MotionAim>();
  unit->settings = legacy_aim_settings(gyro, flick_deadzone);
  // The unit owns the fusion object through its deleter, so destroying the unit frees it too.
  unit->fusion.reset(gamepad_motion_create());
  if (!unit->fusion) engine_internal_fault("allocate GamepadMotion");
  return unit;
}

float custom_accel_gain(const LegacyAimSettings& settings, float speed) {
  // Present points mean the bezier curve. Otherwise the custom points are evaluated, and these are
  // filled for the custom curve only.
  if (settings.accel_bezier_points) {
    return bezier_lookup(*settings.accel_bezier_points, speed, 0);
  }
  return tavix::graph::curves::eval_piecewise_curve(settings.accel_points, {}, speed);
}

}  // namespace pivora::engine
