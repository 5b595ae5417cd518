#include "engine/stability_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/legacy_acceleration.h"
#include "engine/motion_pipeline.h"
#include "tavix/graph/evaluators.h"

namespace pivora::engine {
namespace {

// The previews install the module registry for their motion graph; the snapshot puts the
// registry back for the tests that follow.
class StabilityPreviewTest : public ::testing::Test {
  tavix::graph::ScopedRegistry registry_;
};

Gyro stick_rotation_gyro() {
  Gyro g;
  g.motion.mode = MotionMode::stick_rotation;
  return g;
}

StabilityPreview preview_of(const Gyro& g, std::optional<float> noise = std::nullopt) {
  auto p = motion_stability_preview(g, noise);
  EXPECT_TRUE(p) << p.error();
  return p ? *p : StabilityPreview{};
}

TEST_F(StabilityPreviewTest, ChartSizesInBothModes) {
  struct Case {
    const char* name;
    Gyro gyro;
    std::size_t recovery;
  };
  Gyro steering;
  steering.motion.mode = MotionMode::steering;
  Gyro imu;
  imu.output = GyroOutput::ds4_imu;
  const Case cases[] = {
      {"legacy response (mouse, pointer)", Gyro{}, 0},
      {"stick rotation", stick_rotation_gyro(), 121},
      {"steering", steering, 121},
      {"pad motion sensor", imu, 121},
  };
  for (const Case& c : cases) {
    const StabilityPreview p = preview_of(c.gyro);
    EXPECT_EQ(p.smoothing.size(), 201u) << c.name;
    EXPECT_EQ(p.idle.size(), 161u) << c.name;
    EXPECT_EQ(p.recovery.size(), c.recovery) << c.name;
    EXPECT_EQ(p.snap.size(), 181u) << c.name;
    EXPECT_EQ(p.brake.size(), 121u) << c.name;
    EXPECT_EQ(p.drift.size(), 101u) << c.name;
    EXPECT_EQ(p.smoothing.back().x, 400.0f) << c.name;
  }
}

TEST_F(StabilityPreviewTest, NoiseFloorUsesOnlyAPlausibleMeasurement) {
  struct Case {
    std::optional<float> noise;
    bool measured;
    float floor;
  };
  const Case cases[] = {{std::nullopt, false, 0.25f}, {0.0f, false, 0.25f}, {-1.0f, false, 0.25f},
                        {25.0f, false, 0.25f},        {NAN, false, 0.25f},  {3.5f, true, 3.5f},
                        {20.0f, true, 20.0f}};
  for (const Case& c : cases) {
    const StabilityPreview p = preview_of(Gyro{}, c.noise);
    EXPECT_EQ(p.measured_noise, c.measured) << c.noise.value_or(-99.0f);
    EXPECT_EQ(p.noise_floor, c.floor) << c.noise.value_or(-99.0f);
  }
}

TEST_F(StabilityPreviewTest, RefusesOutOfRangeSettings) {
  const char* const smoothing = "平滑时间需为 0–50 ms，静止抑制需为 0–5 °/s";
  struct Case {
    float smoothing_ms;
    float noise_threshold;
  };
  for (const Case& c : {Case{51.0f, 0.0f}, Case{-1.0f, 0.0f}, Case{NAN, 0.0f}, Case{0.0f, 5.5f}}) {
    Gyro g;
    g.smoothing_ms = c.smoothing_ms;
    g.noise_threshold = c.noise_threshold;
    const auto p = motion_stability_preview(g, std::nullopt);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), smoothing);
  }
  // The motion section's own checks come first.
  Gyro g;
  g.smoothing_ms = 51.0f;
  g.jsm_response.right_undeadzone_inner = 0.6f;
  g.jsm_response.right_undeadzone_outer = 0.6f;
  const auto p = motion_stability_preview(g, std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "右摇杆内外死区补偿之和必须小于 100%");
}

// The test signal passes the engine's smoothing: unchanged by the legacy response without its
// smoothing (so the rate reaches the aim axis the chart reads), lagging behind with an EMA.
TEST_F(StabilityPreviewTest, SmoothingFollowsTheTestSignal) {
  const StabilityPreview legacy = preview_of(Gyro{});
  for (const PreviewPoint& p : legacy.smoothing) EXPECT_NEAR(p.exponent, p.y, 1e-3f) << p.x;
  EXPECT_EQ(legacy.smoothing[20].x, 40.0f);
  EXPECT_NEAR(legacy.smoothing[20].y, 32.0f, 1e-4f);
  EXPECT_EQ(legacy.smoothing[19].y, 0.0f);
  EXPECT_NEAR(legacy.smoothing[110].y, 105.0f, 1e-4f);

  Gyro g = stick_rotation_gyro();
  g.smoothing_ms = 20.0f;
  const StabilityPreview ema = preview_of(g);
  EXPECT_EQ(ema.smoothing[0].exponent, 0.0f);
  EXPECT_GT(ema.smoothing[21].exponent, 0.0f);
  EXPECT_LT(ema.smoothing[21].exponent, ema.smoothing[21].y);
  EXPECT_GT(ema.smoothing.back().exponent, 0.0f);  // still decaying after the signal ends
  EXPECT_LT(ema.smoothing.back().exponent, ema.smoothing[169].exponent);
}

// The legacy response smooths with the request's own smoothing settings on a default section.
TEST_F(StabilityPreviewTest, LegacySmoothingTakesTheRequestsSmoothing) {
  Gyro g;
  g.jsm_response.smooth_time_ms = 100.0f;
  g.jsm_response.smooth_threshold_dps = 500.0f;
  g.counts_per_degree = 25.0f;  // the chart counts in degrees whatever the section's counts
  g.sensitivity = 3.0f;
  const StabilityPreview p = preview_of(g);
  EXPECT_GT(p.smoothing[30].exponent, 0.0f);
  EXPECT_LT(p.smoothing[30].exponent, 0.9f * p.smoothing[30].y);
  EXPECT_LT(p.smoothing[110].exponent, p.smoothing[110].y);
  EXPECT_GT(p.smoothing.back().exponent, 0.0f);

  // Decay smoothing in either section changes the legacy curve.
  Gyro decay = g;
  decay.jsm_response.decay_smoothing = true;
  EXPECT_NE(preview_of(decay).smoothing, p.smoothing);
}

TEST_F(StabilityPreviewTest, IdleTransfer) {
  {
    // Legacy: the gain rises from the cutoff (10) to the recovery speed (20); range 5 × 8.
    Gyro g;
    g.motion.cutoff_dps = 10.0f;
    g.jsm_response.cutoff_recovery_dps = 20.0f;
    const StabilityPreview p = preview_of(g);
    EXPECT_EQ(p.idle.back().x, 40.0f);
    EXPECT_EQ(p.idle[40].x, 10.0f);
    EXPECT_EQ(p.idle[40].exponent, 0.0f);
    EXPECT_NEAR(p.idle[60].exponent, 15.0f * 0.5f, 1e-4f);
    EXPECT_EQ(p.idle[80].exponent, 20.0f);
  }
  {
    // Rest suppression 1 °/s, a gate of 2 × the floor 0.25 and a cutoff of 2 °/s.
    Gyro g = stick_rotation_gyro();
    g.noise_threshold = 1.0f;
    g.motion.noise_gate = 2.0f;
    g.motion.cutoff_dps = 2.0f;
    const StabilityPreview p = preview_of(g);
    const float range = 5.0f;  // (3 + 1 + 1) / 5 rounds up to 1
    EXPECT_EQ(p.idle.back().x, range);
    for (const PreviewPoint& point : p.idle) {
      const float rest = std::max(point.x - 1.0f, 0.0f);
      const float gate = rest <= 0.5f ? 0.0f : 1.0f - std::exp(-(rest - 0.5f) / 0.5f);
      const float expected = rest * gate <= 2.0f ? 0.0f : rest * gate;
      EXPECT_NEAR(point.exponent, expected, 1e-5f) << point.x;
      EXPECT_EQ(point.x, point.y);
    }
  }
}

TEST_F(StabilityPreviewTest, RecoveryRamp) {
  Gyro g = stick_rotation_gyro();
  EXPECT_EQ(preview_of(g).recovery[60].exponent, 100.0f);  // no recovery: full at once
  g.motion.recovery_ms = 100.0f;
  const StabilityPreview p = preview_of(g);
  const float step = 160.0f / 120.0f;
  EXPECT_EQ(p.recovery[0].exponent, 0.0f);
  EXPECT_FLOAT_EQ(p.recovery[30].x, 30.0f * step);
  EXPECT_NEAR(p.recovery[30].exponent, 100.0f * 30.0f * step / 100.0f, 1e-3f);
  EXPECT_EQ(p.recovery[120].exponent, 100.0f);
  EXPECT_EQ(p.recovery[120].y, 100.0f);
}

TEST_F(StabilityPreviewTest, AngleSnap) {
  Gyro g = stick_rotation_gyro();
  g.motion.angle_snap = 10.0f;
  const StabilityPreview p = preview_of(g);
  EXPECT_EQ(p.snap[0].exponent, 0.0f);
  EXPECT_EQ(p.snap[19].exponent, 0.0f);  // 9.5°: within the snap angle of the x axis
  EXPECT_NEAR(p.snap[40].exponent, 20.0f, 1e-4f);
  EXPECT_EQ(p.snap[165].exponent, 90.0f);
  EXPECT_EQ(p.snap[180].x, 90.0f);
  EXPECT_EQ(p.snap[180].exponent, 90.0f);
  // Without snapping every direction stays, 90° included.
  const StabilityPreview plain = preview_of(stick_rotation_gyro());
  for (const PreviewPoint& point : plain.snap) EXPECT_NEAR(point.exponent, point.x, 1e-4f);
}

TEST_F(StabilityPreviewTest, BrakeAfterASpeedDrop) {
  Gyro g = stick_rotation_gyro();
  g.motion.brake_strength = 0.5f;
  g.motion.brake_threshold = 25.0f;
  const StabilityPreview p = preview_of(g);
  EXPECT_EQ(p.brake.back().x, 160.0f);  // 20 × 2^⌈log2 5⌉
  for (const PreviewPoint& point : p.brake) {
    const float f = std::clamp((point.x - 25.0f) / 62.5f, 0.0f, 1.0f);
    EXPECT_NEAR(point.exponent, 100.0f * (1.0f - 0.5f * f), 1e-3f) << point.x;
    EXPECT_EQ(point.y, 100.0f);
  }
}

TEST_F(StabilityPreviewTest, DriftTableFlatWithoutCorrection) {
  const std::vector<PreviewPoint>& table = drift_demonstration();
  ASSERT_EQ(table.size(), 101u);
  EXPECT_GT(table[0].y, 0.0f);
  EXPECT_EQ(table[0].exponent, table[0].y);
  EXPECT_EQ(table[100].x, 1000.0f);
  EXPECT_LT(table[100].exponent, table[0].y);  // back at rest after the turn
  for (const PreviewPoint& point : table) EXPECT_EQ(point.y, table[0].y);
  Gyro g = stick_rotation_gyro();
  g.motion.drift_correction = true;
  EXPECT_EQ(preview_of(g).drift, table);
  g.motion.drift_correction = false;
  const StabilityPreview flat = preview_of(g);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(flat.drift[i].x, table[i].x);
    EXPECT_EQ(flat.drift[i].exponent, flat.drift[i].y);
  }
}

TEST_F(StabilityPreviewTest, RacingFirstCallsBuildTheDriftTableOnce) {
  std::vector<std::size_t> sizes(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    threads.emplace_back([&sizes, i] { sizes[i] = drift_demonstration().size(); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t n : sizes) EXPECT_EQ(n, 101u);
  EXPECT_EQ(drift_demonstration_builds(), 1u);
}

TEST(LegacyAcceleration, SamplesTheCurveOverItsRange) {
  GyroAcceleration a;
  a.start_dps = 40.0f;
  a.full_dps = 180.0f;
  a.fast_multiplier = 3.0f;
  LegacyAcceleration state;
  state.high = 3.0f;
  state.start_dps = 40.0f;
  state.full_dps = 180.0f;
  state.settings = acceleration_curve_settings(a);
  const auto linear = sample_legacy_acceleration(state, 201);
  ASSERT_EQ(linear.size(), 201u);
  EXPECT_EQ(linear[0][0], 0.0f);
  EXPECT_EQ(linear[200][0], 500.0f);
  EXPECT_EQ(linear[10][0], 25.0f);
  EXPECT_EQ(linear[10][1], 1.0f);                                   // below the start speed
  EXPECT_NEAR(linear[44][1], 1.0f + 2.0f * 70.0f / 140.0f, 1e-5f);  // 110 °/s: half way
  EXPECT_EQ(linear[200][1], 3.0f);

  // Quadratic: as in the aim step, the cap is the full speed counted above the start speed, so
  // the top is reached at 40 + 180 = 220 °/s, not at 180.
  a.curve = Curve::quadratic;
  state.settings = acceleration_curve_settings(a);
  const auto quadratic = sample_legacy_acceleration(state, 201);
  EXPECT_NEAR(quadratic[44][1], 1.0f + 2.0f * (70.0f / 180.0f) * (70.0f / 180.0f), 1e-5f);
  EXPECT_LT(quadratic[72][1], 3.0f);  // 180 °/s
  EXPECT_EQ(quadratic[88][1], 3.0f);  // 220 °/s
  EXPECT_EQ(quadratic[200][1], 3.0f);

  // The range follows the curve's own scales; the speed gate scales the multiplier.
  a.curve = Curve::natural;
  a.natural_half = 800.0f;
  state.settings = acceleration_curve_settings(a);
  state.speed_gate = 0.5f;
  const auto natural = sample_legacy_acceleration(state, 3);
  ASSERT_EQ(natural.size(), 3u);
  EXPECT_EQ(natural[2][0], 800.0f);
  EXPECT_EQ(natural[0][1], 0.5f);
}

}  // namespace
}  // namespace pivora::engine
