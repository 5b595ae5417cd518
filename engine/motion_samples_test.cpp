// The sensor side of the event path: sample timing and bounds, calibration, and the legacy aim
// steps on a steady turn.
#include "engine/motion_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

constexpr float kMotionSamplesInf = std::numeric_limits<float>::infinity();
constexpr float kMotionSamplesNan = std::numeric_limits<float>::quiet_NaN();

TEST(MotionSamples, TimestampsAroundTheWindow) {
  struct Step {
    std::uint64_t t;
    bool accepted;
    std::uint64_t errors, gaps;
  };
  SampleStats s;
  const std::vector<Step> steps = {
      {1'000'000, false, 0, 0},    // first sample
      {1'000'000, false, 1, 0},    // equal: an error, and the next is a first sample again
      {2'000'000, false, 1, 0},    //
      {52'000'000, true, 1, 0},    // exactly 50 ms
      {102'000'001, false, 1, 1},  // 50 ms and 1 ns: a gap, which keeps the time
      {103'000'001, true, 1, 1},   //
      {0, false, 2, 1},            // zero
      {5'000'000, false, 2, 1},    // first again
      {4'000'000, false, 3, 1},    // backwards
  };
  for (const Step& st : steps) {
    const auto dt = s.record(st.t);
    EXPECT_EQ(dt.has_value(), st.accepted) << st.t;
    EXPECT_EQ(s.timestamp_errors, st.errors) << st.t;
    EXPECT_EQ(s.gaps, st.gaps) << st.t;
  }
  EXPECT_EQ(s.samples, steps.size());
  EXPECT_EQ(s.intervals, 2u);
  EXPECT_NEAR(s.sampled_seconds, 0.051, 1e-12);
}

TEST(MotionSamples, BoundsAndFreshness) {
  EXPECT_TRUE(gyro_sample_valid({99.9f, -99.9f, 0.0f}));
  EXPECT_FALSE(gyro_sample_valid({100.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(gyro_sample_valid({0.0f, kMotionSamplesNan, 0.0f}));
  EXPECT_FALSE(gyro_sample_valid({0.0f, 0.0f, -kMotionSamplesInf}));
  EXPECT_TRUE(accel_sample_valid({199.0f, 0.0f, -9.8f}, 1));
  EXPECT_FALSE(accel_sample_valid({200.0f, 0.0f, 0.0f}, 1));
  EXPECT_FALSE(accel_sample_valid({0.0f, 0.0f, 9.8f}, 0));
  EXPECT_FALSE(accel_sample_valid({1e30f, 0.0f, 9.8f}, 5));
  EXPECT_FALSE(accel_fresh(std::nullopt, 10));
  EXPECT_TRUE(accel_fresh(100, 100));
  EXPECT_TRUE(accel_fresh(100, 100 + kSensorWindowNs - 1));
  EXPECT_FALSE(accel_fresh(100, 100 + kSensorWindowNs));
  EXPECT_FALSE(accel_fresh(100, 99));
}

TEST(MotionSamples, CalibrationWithMounting) {
  SensorCalibration c;
  // A controller mounted turned a quarter about z: x reads what y was, y reads minus x.
  c.mounting = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  c.gyro_sign = {1, -1, 1};
  const std::array<float, 3> bias = {0.1f, 0.0f, 0.0f};
  const float k = 180.0f / std::numbers::pi_v<float> / 2000.0f;
  const auto g = calibrate_gyro(c, bias, {1.1f, 2.0f, 3.0f});
  // w = (1, -2, 3); r = (-2, -1, 3); engine (-r2, r0, -r1).
  EXPECT_FLOAT_EQ(g[0], -3.0f * k);
  EXPECT_FLOAT_EQ(g[1], -2.0f * k);
  EXPECT_FLOAT_EQ(g[2], 1.0f * k);

  c.accel_offset = {0.5f, 0.0f, 0.0f};
  c.accel_scale = {2.0f, 1.0f, 1.0f};
  const auto a = calibrate_accel(c, {1.0f, 0.0f, 9.80665f});
  // v = (1, 0, 9.80665); r = (0, -1, 9.80665); stored (-r2, -r0, r1) / 78.4532.
  EXPECT_FLOAT_EQ(a[0], -0.125f);
  EXPECT_FLOAT_EQ(a[1], 0.0f);
  EXPECT_FLOAT_EQ(a[2], -1.0f / 78.4532f);
}

TEST(MotionSamples, SteadyYawSumsToCountsPerDegree) {
  Gyro g;
  g.enabled = true;
  g.counts_per_degree = 40.0f;
  auto unit = build_motion_aim(g, 0.15f);
  MotionProcessor motion = MotionProcessor::build_motion_graph(g);
  const float yaw_rad = 90.0f * std::numbers::pi_v<float> / 180.0f;
  const auto sample = calibrate_gyro(SensorCalibration{}, {}, {0.0f, yaw_rad, 0.0f});
  const AccelReading accel{true, {0.0f, 0.0f, -0.125f}};
  double sum_x = 0.0;
  double sum_y = 0.0;
  const float dt = 1.0f / 256.0f;
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const auto c = legacy_aim_step(*unit, motion.filter_bank(), sample, accel, dt, {false, false},
                                     true, 1, 1);
      sum_x += c[0];
      sum_y += c[1];
    }
  };
  run(256);  // one second at 90 °/s
  EXPECT_NEAR(std::fabs(sum_x), 40.0 * 90.0, 40.0 * 90.0 * 0.02);
  EXPECT_NEAR(sum_y, 0.0, 1.0);
  tavix::testing::AllocationCounter counter;
  run(16);
  EXPECT_EQ(counter.count(), 0u);

  // Off: the sample still feeds the state, nothing moves.
  const auto off =
      legacy_aim_step(*unit, motion.filter_bank(), sample, accel, dt, {false, false}, false, 1, 1);
  EXPECT_EQ(off, (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(MotionSamples, RightStickOutputAndFlickStep) {
  // The gyro's aim rate over the full-scale rate, y turned so that a rate upwards on screen
  // pushes the stick up; at most full deflection; a broken rate leaves the stick centred.
  Gyro g;
  g.enabled = true;
  g.output = GyroOutput::right_stick;
  g.stick_full_scale_dps = 360.0f;
  auto unit = build_motion_aim(g, 0.15f);
  unit->gyro_active = true;
  struct Case {
    float aim_x, aim_y;
    float x, y;
  };
  for (const Case& c :
       {Case{180.0f, 0.0f, 0.5f, 0.0f}, Case{0.0f, 180.0f, 0.0f, -0.5f},
        Case{720.0f, 0.0f, 1.0f, 0.0f}, Case{kMotionSamplesNan, 0.0f, 0.0f, 0.0f}}) {
    unit->aim.last.aim_x = c.aim_x;
    unit->aim.last.aim_y = c.aim_y;
    ASSERT_TRUE(legacy_stick_step(*unit, 1.0f / 128.0f, std::nullopt));
    ASSERT_TRUE(unit->stick_output) << c.aim_x;
    EXPECT_NEAR(unit->stick_output->x, c.x, 1e-6f) << c.aim_x;
    EXPECT_NEAR(unit->stick_output->y, c.y, 1e-6f) << c.aim_y;
  }
  // The game's own stick deadzone countered: half speed needs 0.2 + 0.5 * 0.8 of the travel.
  g.jsm_response.right_undeadzone_inner = 0.2f;
  g.right_stick_curve = RightStickCurve{};
  g.right_stick_curve->linearize_stick = true;
  auto shaped = build_motion_aim(g, 0.15f);
  shaped->gyro_active = true;
  shaped->aim.last.aim_x = 180.0f;
  ASSERT_TRUE(legacy_stick_step(*shaped, 1.0f / 128.0f, std::nullopt));
  ASSERT_TRUE(shaped->stick_output);
  EXPECT_NEAR(shaped->stick_output->x, 0.6f, 1e-5f);
  // Aiming off and no stick sample: the step does not run and the output is gone.
  unit->gyro_active = false;
  EXPECT_FALSE(legacy_stick_step(*unit, 1.0f / 128.0f, std::nullopt));
  EXPECT_FALSE(unit->stick_output);
  // Mouse output routes nothing to the stick.
  Gyro m;
  m.enabled = true;
  auto mouse = build_motion_aim(m, 0.15f);
  mouse->gyro_active = true;
  mouse->aim.last.aim_x = 180.0f;
  ASSERT_TRUE(legacy_stick_step(*mouse, 1.0f / 128.0f, std::nullopt));
  EXPECT_FALSE(mouse->stick_output);

  // Flick stick: a push to the right rim turns by a quarter over the flick time.
  Gyro f;
  f.enabled = true;
  f.motion.flick.enabled = true;
  auto flick = build_motion_aim(f, 0.15f);
  double turned = 0.0;
  for (int i = 0; i < 64; ++i) {
    const auto c = legacy_stick_step(*flick, 1.0f / 128.0f, std::array<float, 2>{1.0f, 0.0f});
    ASSERT_TRUE(c);
    turned += (*c)[0];
  }
  EXPECT_NEAR(turned, 90.0 * 40.0, 90.0 * 40.0 * 0.05);
  // No sample, gyro off and no stick aim: nothing runs.
  EXPECT_FALSE(legacy_stick_step(*flick, 1.0f / 128.0f, std::nullopt));
}

}  // namespace
}  // namespace pivora::engine
