// The motion-aim unit: every profile setting carried into the legacy aim settings.
#include "engine/motion_aim.h"

#include <gtest/gtest.h>

namespace pivora::engine {
namespace {

using C = jsm::JsmStickModeCode;

// One profile is filled in, converted once, and each group of the resulting record is then
// compared with the values it came from.
TEST(MotionAim, LegacySettingsFromEverySetting) {
  Gyro g;
  g.output = GyroOutput::right_stick;
  g.counts_per_degree = 25.0f;
  g.stick_full_scale_dps = 720.0f;
  g.sensitivity = 2.0f;
  g.vertical_ratio = 0.5f;
  g.invert_y = true;
  g.smoothing_ms = 40.0f;
  g.jsm_response.cutoff_recovery_dps = 3.0f;
  g.jsm_response.right_undeadzone_inner = 0.1f;
  g.jsm_response.right_undeadzone_outer = 0.05f;
  g.jsm_response.right_unpower = 1.5f;
  g.jsm_response.auto_calibrate_gyro = true;
  // The third bit stands for roll, so this mask moves vertical aim from its usual pitch axis to
  // roll.
  g.jsm_response.mouse_y_axes = 0b100;
  GyroAcceleration& a = g.acceleration;
  a.fast_multiplier = 3.0f;
  a.start_dps = 20.0f;
  a.full_dps = 90.0f;
  a.curve = Curve::sigmoid;
  a.natural_half = 150.0f;
  a.power_reference = 0.02f;
  a.power_exponent = 0.7f;
  a.sigmoid_mid = 30.0f;
  a.sigmoid_width = 6.0f;
  a.jump_width = 2.5f;
  MotionConfig& m = g.motion;
  m.space = Space::pitch_roll;
  // Three different angles, of which only the first reaches the record, as its local axis offset.
  m.hold_angles = {12.0f, 5.0f, 1.0f};
  m.invert_x = true;
  m.smoothing = Smoothing::decay;
  m.decay_threshold = 45.0f;
  m.one_euro_cutoff = 4.0f;
  m.one_euro_beta = 0.6f;
  m.angle_snap = 7.0f;
  m.angle_snap_ease = true;
  m.brake_strength = 0.4f;
  m.brake_threshold = 30.0f;
  m.cutoff_dps = 2.0f;
  m.trackball.decay = 3.0f;
  Flick& f = m.flick;
  f.enabled = true;
  f.only = true;
  f.stick = Stick::left;
  // Larger than the 0.15 stick deadzone passed below, so the margin comes out well under its cap.
  f.deadzone = 0.9f;
  f.smooth_ms = 80.0f;
  f.time_exponent = 0.3f;
  f.snap_strength = 0.7f;
  f.forward_deadzone = 4.0f;
  f.rotate_smooth_override = 0.2f;
  f.snap_mode = FlickSnap::eight;
  f.max_dps = 400.0f;
  f.aim_sensitivity = 1.5f;
  f.vertical_ratio = 0.5f;

  const LegacyAimSettings s = legacy_aim_settings(g, 0.15f);
  const jsm::JsmGyroSettings& gy = s.jsm.gyro;
  EXPECT_EQ(gy.min_gyro_sens, (jsm::JsmPair{2.0f, 1.0f}));
  // The fast sensitivities are the slow ones times the multiplier: 3 × 2 and 3 × 1.
  EXPECT_EQ(gy.max_gyro_sens, (jsm::JsmPair{6.0f, 3.0f}));
  // 400°/s × 1.5 is 600 sideways, and the vertical ratio of 0.5 halves that to 300.
  EXPECT_EQ(gy.stick_sens, (jsm::JsmPair{600.0f, 300.0f}));
  EXPECT_EQ(gy.min_gyro_threshold, 20.0f);
  EXPECT_EQ(gy.max_gyro_threshold, 90.0f);
  EXPECT_EQ(gy.gyro_axis_x, -1.0f);
  EXPECT_EQ(gy.gyro_axis_y, -1.0f);
  EXPECT_EQ(gy.gyro_cutoff_speed, 2.0f);
  EXPECT_EQ(gy.gyro_cutoff_recovery, 3.0f);
  // The smoothing time is above zero and one-euro smoothing is not selected, so the profile's own
  // threshold applies.
  EXPECT_EQ(gy.gyro_smooth_threshold, 45.0f);
  // Milliseconds become seconds by a division that may round, so this compares with a float
  // tolerance. Values that are merely copied are compared exactly.
  EXPECT_FLOAT_EQ(gy.gyro_smooth_time, 0.04f);
  EXPECT_EQ(gy.trackball_decay, 3.0f);
  EXPECT_EQ(gy.real_world_calibration, 25.0f);
  EXPECT_EQ(gy.in_game_sens, 1.0f);
  EXPECT_FLOAT_EQ(gy.flick_time, 0.08f);
  EXPECT_EQ(gy.flick_time_exponent, 0.3f);
  EXPECT_EQ(gy.flick_snap_strength, 0.7f);
  EXPECT_EQ(gy.flick_deadzone_angle, 4.0f);
  EXPECT_EQ(gy.rotate_smooth_override, 0.2f);
  EXPECT_EQ(gy.flick_snap_mode, jsm::JsmFlickSnapMode::Eight);
  EXPECT_EQ(gy.mouse_x_from_gyro, (std::array<std::uint8_t, 3>{0, 0, 1}));  // pitch_roll: roll
  EXPECT_EQ(gy.mouse_y_from_gyro, (std::array<std::uint8_t, 3>{0, 0, 1}));  // from the mask
  EXPECT_EQ(s.jsm.motion.local_axis_offset, 12.0f);
  // pitch_roll has no legacy space of its own and falls back to Local; the roll axis checked above
  // carries the difference.
  EXPECT_EQ(s.jsm.motion.gyro_space, jsm::JsmGyroSpace::Local);

  const jsm::JsmAccelSettings& ac = s.jsm.accel;
  EXPECT_EQ(ac.natural_vhalf, 150.0f);
  EXPECT_EQ(ac.power_vref, 0.02f);
  EXPECT_EQ(ac.power_exponent, 0.7f);
  EXPECT_EQ(ac.sigmoid_mid, 30.0f);
  EXPECT_EQ(ac.sigmoid_width, 6.0f);
  EXPECT_EQ(ac.jump_tau, 2.5f);
  EXPECT_EQ(ac.one_euro_min_cutoff, 4.0f);
  EXPECT_EQ(ac.one_euro_speed_coeff, 0.6f);
  EXPECT_EQ(ac.angle_snap, 7.0f);
  EXPECT_EQ(ac.angle_snap_ease, 1);
  EXPECT_EQ(ac.decel_brake_strength, 0.4f);
  EXPECT_EQ(ac.decel_brake_threshold, 30.0f);
  EXPECT_EQ(ac.roll_contribution, 0.0f);  // only with yaw plus roll
  EXPECT_EQ(ac.accel_curve, jsm::JsmAccelCurveKind::Sigmoid);
  // With no override in the legacy response section, the profile's choice of decay switches on
  // that filter and leaves one-euro off.
  EXPECT_EQ(ac.smoothing_decay, 1);
  EXPECT_EQ(ac.one_euro_filter, 0);

  const jsm::JsmVirtualStickSettings& vs = s.jsm.virtual_sticks;
  EXPECT_EQ(vs.right.undeadzone_inner, 0.1f);
  EXPECT_EQ(vs.right.undeadzone_outer, 0.05f);
  EXPECT_EQ(vs.right.unpower, 1.5f);
  EXPECT_EQ(vs.virtual_stick_calibration, 720.0f);
  EXPECT_EQ(vs.gyro_output, jsm::JsmGyroOutput::RightStick);
  EXPECT_EQ(vs.flick_stick_output, jsm::JsmGyroOutput::RightStick);

  EXPECT_EQ(s.flick_stick, Stick::left);
  EXPECT_FLOAT_EQ(s.flick_margin, 0.1f / 0.85f);
  // The margin is stored twice, in the record and as the flick stick's outer deadzone, and the two
  // must be the same number.
  EXPECT_EQ(s.jsm.sticks.left_stick.deadzone_outer, s.flick_margin);
  EXPECT_EQ(s.jsm.sticks.left_stick.mode.code, C::FlickOnly);
  // Only the flick stick receives a mode. The right stick keeps its default even though the output
  // goes to the right stick.
  EXPECT_EQ(s.jsm.sticks.right_stick.mode.code, C::NoMouse);
  // The flick speed of 600°/s set against the stick's full scale of 720°/s.
  EXPECT_FLOAT_EQ(s.flick_speed_ratio, 600.0f / 720.0f);
  EXPECT_EQ(s.fast_multiplier, 3.0f);
  EXPECT_TRUE(s.auto_calibrate);
  // Sigmoid is computed by the legacy math itself, so no curve points are copied.
  EXPECT_FALSE(s.accel_bezier_points);
  EXPECT_FALSE(s.right_stick_curve);
}

TEST(MotionAim, AimModeSmoothingAndCurves) {
  struct Case {
    bool enabled, only, rotate_only, stick_aim;
    GyroOutput output;
    C code;
  };
  // The second row sets only and rotate_only together to fix which one wins. The two stick-aim
  // rows differ in nothing but the output, which alone decides between Aim and Stick.
  for (const Case& c : {Case{true, false, false, false, GyroOutput::mouse, C::Flick},
                        Case{true, true, true, false, GyroOutput::mouse, C::RotateOnly},
                        Case{false, false, false, true, GyroOutput::mouse, C::Aim},
                        Case{false, false, false, true, GyroOutput::right_stick, C::Stick},
                        Case{false, false, false, false, GyroOutput::mouse, C::NoMouse}}) {
    Gyro g;
    g.output = c.output;
    g.motion.flick.enabled = c.enabled;
    g.motion.flick.only = c.only;
    g.motion.flick.rotate_only = c.rotate_only;
    g.motion.flick.stick_aim = c.stick_aim;
    // The flick settings name no stick here, so the mode lands on the right one, the default.
    EXPECT_EQ(legacy_aim_settings(g, 0.1f).jsm.sticks.right_stick.mode.code, c.code);
  }

  // Without the legacy smoothing time and the profile's own smoothing: 125 ms, no threshold.
  Gyro g;
  LegacyAimSettings s = legacy_aim_settings(g, 0.15f);
  EXPECT_FLOAT_EQ(s.jsm.gyro.gyro_smooth_time, 0.125f);
  EXPECT_EQ(s.jsm.gyro.gyro_smooth_threshold, 0.0f);
  g.motion.flick.deadzone = 0.0f;
  // 1 / 0.85 is about 1.18, past the rim, so the cap takes over.
  EXPECT_EQ(legacy_aim_settings(g, 0.15f).flick_margin, 0.9999999f);

  // A right-stick curve that only linearizes becomes points from the undeadzone values.
  g.right_stick_curve = RightStickCurve{};
  // The curve itself stays disabled. Were it enabled, it would be passed on as it is and no points
  // would be built.
  g.right_stick_curve->linearize_stick = true;
  g.jsm_response.right_undeadzone_inner = 0.2f;
  g.jsm_response.right_undeadzone_outer = 0.1f;
  s = legacy_aim_settings(g, 0.15f);
  ASSERT_TRUE(s.right_stick_curve);
  // The inner value 0.2 gives the point where output starts, and 1 - 0.1 = 0.9 the point where it
  // is full. The points at 0 and 1 hold the flat ends.
  EXPECT_EQ(s.right_stick_curve->points,
            (std::vector<ResponsePoint>{
                {0.0f, 0.0f, 1.0f}, {0.2f, 0.0f, 1.0f}, {0.9f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}));

  // The profile's own acceleration curves become the gain hook.
  g.acceleration.curve = Curve::custom;
  g.acceleration.points = {{0.0f, 1.0f}, {100.0f, 3.0f}};
  s = legacy_aim_settings(g, 0.15f);
  // 50 lies halfway between the points at 0 and 100, so the gain is halfway between 1 and 3.
  EXPECT_FLOAT_EQ(custom_accel_gain(s, 50.0f), 2.0f);
  g.acceleration.curve = Curve::bezier;
  // All four control points have a height of 1, which makes the curve flat, so the gain is 1 at
  // any speed between 0 and 100. The custom points set earlier are still in the profile; using
  // them by mistake would give 2.
  g.acceleration.bezier_points = {{0, 1}, {100.0f / 3, 1}, {200.0f / 3, 1}, {100, 1}};
  s = legacy_aim_settings(g, 0.15f);
  ASSERT_TRUE(s.accel_bezier_points);
  EXPECT_FLOAT_EQ(custom_accel_gain(s, 50.0f), 1.0f);

  // The profile still holds the bezier curve and the linearized stick from the steps above, so the
  // unit is built from a section with optional parts filled in.
  const auto unit = build_motion_aim(g, 0.15f);
  ASSERT_TRUE(unit && unit->fusion);
  EXPECT_EQ(unit->samples, 0u);
}

}  // namespace
}  // namespace pivora::engine
