#include "tavix/graph/modules/jsm/aim.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"

namespace tavix::graph::jsm {
namespace {

constexpr float kAimDt = 1.0f / 128.0f;
constexpr float kAimNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kAimInf = std::numeric_limits<float>::infinity();

// Gyro steps with a sensitivity of 1 (so the aim rate is the processed gyro rate) and the
// other settings at their defaults unless a test changes them.
struct GyroRig {
  JsmSettings s;
  GyroAimState state;
  GyroStepOutput out;

  GyroRig() { s.gyro.min_gyro_sens = s.gyro.max_gyro_sens = {1.0f, 1.0f}; }

  GyroStepOutput step(float x, float y, GyroActionSet actions = {}, bool off = false,
                      float dt = kAimDt) {
    gyro_aim_step(out, state, s.gyro, s.virtual_sticks, s.accel, x, y, dt, {x, y, 0.0f}, actions,
                  off);
    return out;
  }
};

TEST(GyroAimStep, RollingAverageSmoothsBelowTheThreshold) {
  struct Case {
    const char* what;
    float smooth_time;
    float threshold;
    std::vector<float> in;
    std::vector<float> want;
  };
  const Case cases[] = {
      // n = 1: every sample passes whatever its tier.
      {"no window", 0.0f, 10.0f, {2, 7.5f, 20, 0}, {2, 7.5f, 20, 0}},
      // Below half the threshold a sample enters the 4-sample average in full.
      {"low tier", 4 * kAimDt, 10.0f, {2, 2, 2, 2, 2, 0}, {0.5f, 1, 1.5f, 2, 2, 1.5f}},
      // At or above the threshold it passes directly and leaves 0 behind.
      {"direct tier", 4 * kAimDt, 10.0f, {10, 12, 2}, {10, 12, 0.5f}},
      // Between: half passes directly (k = 0.5), half is averaged: 3.75 + 3.75/4.
      {"soft tier", 4 * kAimDt, 10.0f, {7.5f}, {4.6875f}},
      // A threshold of 0 passes everything directly.
      {"threshold 0", 4 * kAimDt, 0.0f, {2, 2}, {2, 2}},
  };
  for (const Case& c : cases) {
    GyroRig rig;
    rig.s.gyro.gyro_smooth_time = c.smooth_time;
    rig.s.gyro.gyro_smooth_threshold = c.threshold;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      EXPECT_NEAR(rig.step(c.in[i], 0.0f).aim_x, c.want[i], 1e-5f) << c.what << " #" << i;
    }
  }
}

// A step over a smoothing ring that holds only zeros adds +0 for its mean instead of walking
// the window. Streams that fill the ring (a threshold above the speeds), empty it again (a
// threshold of 0 leaves zeros of either sign behind), change the window and the step, reset and
// restart the state must aim bit for bit as the steps that always walk the window.
TEST(GyroAimStep, EmptySmoothingRingAimsAsTheWindowWalked) {
  struct Case {
    const char* what;
    std::uint32_t seed;
    bool decay_smoother_now_and_then;
  };
  const Case cases[] = {{"rolling average", 3, false},
                        {"rolling average, other stream", 29, false},
                        {"now and then the decaying smoother", 11, true}};
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(c.seed);
    const auto uniform = [&](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GyroRig skipped;
    GyroRig walked;
    walked.state.skip_empty_smooth_ring = false;
    std::size_t skips = 0;
    for (int i = 0; i < 6000; ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      if (i % 400 == 0) {
        // New settings for a while: no smoothing, a threshold under or over the speeds.
        const float thresholds[] = {0.0f, 0.0f, 0.5f, 3.0f, 40.0f};
        const float times[] = {0.125f, 4 * kAimDt, 0.0f, 1.0f};
        for (GyroRig* rig : {&skipped, &walked}) {
          rig->s.gyro.gyro_smooth_threshold = thresholds[(i / 400) % 5];
          rig->s.gyro.gyro_smooth_time = times[(i / 400) % 4];
          rig->s.accel.smoothing_decay = c.decay_smoother_now_and_then && (i / 400) % 3 == 2;
        }
      }
      const int event = pick(200);
      if (event == 0) {
        skipped.state.reset();
        walked.state.reset();
      } else if (event == 1) {
        skipped.state.restart();
        walked.state.restart();
      }
      // Speeds from rest to fast, exact zeros of either sign, and now and then a NaN.
      float x = pick(4) == 0 ? 0.0f : uniform(-20.0f, 20.0f);
      float y = pick(4) == 0 ? 0.0f : uniform(-2.0f, 2.0f);
      if (pick(5) == 0) x = -x;
      if (pick(7) == 0) y = -0.0f;
      if (pick(300) == 0) x = kAimNan;
      const float dt = pick(3) == 0 ? uniform(0.0002f, 0.01f) : 0.001f;
      const bool off = pick(50) == 0;
      if (skipped.state.smooth_ring_live == 0) ++skips;
      const GyroStepOutput a = skipped.step(x, y, {}, off, dt);
      const GyroStepOutput b = walked.step(x, y, {}, off, dt);
      ASSERT_EQ(bits(a.aim_x), bits(b.aim_x));
      ASSERT_EQ(bits(a.aim_y), bits(b.aim_y));
      ASSERT_EQ(bits(a.speed), bits(b.speed));
      ASSERT_EQ(bits(a.raw), bits(b.raw));
      ASSERT_EQ(skipped.state.smooth_index, walked.state.smooth_index);
      ASSERT_EQ(skipped.state.smooth_ring_live, walked.state.smooth_ring_live);
    }
    // The stream spends a good share of its steps on an empty ring, and the rest on a full one.
    EXPECT_GT(skips, 1000u);
    EXPECT_LT(skips, 5000u);
  }
}

TEST(GyroAimStep, DecayingSmootherEasesSlowMotion) {
  GyroRig rig;
  rig.s.accel.smoothing_decay = 1;
  rig.s.gyro.gyro_smooth_threshold = 10.0f;
  rig.s.gyro.gyro_smooth_time = 0.1f;
  // Seeded with its own smoothed component, a steady input passes unchanged: 2·0.36 + 1.28.
  EXPECT_NEAR(rig.step(2.0f, 0.0f).aim_x, 2.0f, 1e-6f);
  EXPECT_TRUE(rig.state.decay.seeded);
  // At rest the smoothed component (1.28) decays with the full time constant: 1.28·exp(−dt/0.1).
  EXPECT_NEAR(rig.step(0.0f, 0.0f).aim_x, 1.1838065f, 1e-5f);
  // Above the threshold the smoothed component snaps to 0 and the input passes directly.
  EXPECT_NEAR(rig.step(20.0f, 0.0f).aim_x, 20.0f, 1e-5f);
  // A threshold of 0 switches it off.
  rig.s.gyro.gyro_smooth_threshold = 0.0f;
  EXPECT_FLOAT_EQ(rig.step(3.0f, 0.0f).aim_x, 3.0f);
  EXPECT_FALSE(rig.state.decay.seeded);

  DecaySmoother own;
  const JsmPair v = tiered_decay_smooth(own, 2.0f, 0.0f, kAimDt, 0.1f, 10.0f);
  EXPECT_NEAR(v.x, 2.0f, 1e-6f);
  EXPECT_NEAR(tiered_decay_smooth(own, 0.0f, 0.0f, kAimDt, 0.1f, 10.0f).x, 1.1838065f, 1e-5f);
}

TEST(GyroAimStep, OneEuroFilterOnAndOff) {
  GyroRig rig;
  rig.s.accel.one_euro_filter = 1;
  rig.s.accel.one_euro_min_cutoff = 1.0f;
  rig.s.accel.one_euro_speed_coeff = 0.0f;
  // Seeded with the first sample; then α = 1/(128/2π + 1) of each new sample.
  EXPECT_FLOAT_EQ(rig.step(10.0f, 0.0f).aim_x, 10.0f);
  EXPECT_NEAR(rig.step(0.0f, 0.0f).aim_x, 9.5320944f, 1e-4f);
  EXPECT_TRUE(rig.state.one_euro[0].filtered_seeded);
  // Off: the input passes and the state is cleared every step.
  rig.s.accel.one_euro_filter = 0;
  EXPECT_FLOAT_EQ(rig.step(4.0f, 0.0f).aim_x, 4.0f);
  EXPECT_FALSE(rig.state.one_euro[0].filtered_seeded);
  EXPECT_FALSE(rig.state.one_euro[1].previous_raw_seeded);
}

TEST(GyroAimStep, CutoffIsHardOrSoft) {
  struct Case {
    float speed_limit;
    float recovery;
    float in;
    float want;
  };
  const Case cases[] = {
      {10, 0, 5, 0},  {10, 0, 9.99f, 0},  {10, 0, 10, 10},  {10, 10, 5, 0},
      {10, 20, 5, 0}, {10, 20, 15, 7.5f}, {10, 20, 25, 25}, {0, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    GyroRig rig;
    rig.s.gyro.gyro_cutoff_speed = c.speed_limit;
    rig.s.gyro.gyro_cutoff_recovery = c.recovery;
    EXPECT_NEAR(rig.step(c.in, 0.0f).aim_x, c.want, 1e-5f)
        << c.speed_limit << " " << c.recovery << " " << c.in;
  }
}

TEST(GyroAimStep, TrackballGlidesAndDecaysWithinTheCapFromBeforeTracking) {
  GyroRig rig;
  // 125 ms at 1/128 s is 16 samples. Fifteen of 8 and a last one of 2: the ring averages 7.625,
  // but the cap is the 2 that the last untracked step had.
  for (int i = 0; i < 15; ++i) rig.step(8.0f, 1.0f);
  rig.step(2.0f, 1.0f);
  const auto track_x = GyroActionSet::of({GyroAction::GyroTrackX});
  GyroStepOutput o = rig.step(0.0f, 3.0f, track_x);
  EXPECT_FLOAT_EQ(o.aim_x, 2.0f);
  EXPECT_FLOAT_EQ(o.aim_y, 3.0f);  // y follows the gyro
  EXPECT_FLOAT_EQ(rig.state.trackball_cap_x, 2.0f);

  // Without the cap in the way the glide halves every 1/trackball_decay seconds.
  GyroRig glide;
  glide.s.gyro.trackball_decay = 2.0f;
  for (int i = 0; i < 16; ++i) glide.step(-8.0f, 0.0f);
  const auto ball = GyroActionSet::of({GyroAction::GyroTrackball});
  EXPECT_FLOAT_EQ(glide.step(0.0f, 5.0f, ball).aim_x, -8.0f);
  for (int i = 1; i < 64; ++i) glide.step(0.0f, 5.0f, ball);
  EXPECT_NEAR(glide.step(0.0f, 5.0f, ball).aim_x, -4.0f, 1e-4f);  // 0.5 s later
  EXPECT_FLOAT_EQ(glide.state.trackball_cap_x, 8.0f);             // kept while tracking
}

TEST(GyroAimStep, InversionAppliesOnce) {
  struct Case {
    GyroActionSet actions;
    float axis_x;
    float want_x;
    float want_y;
  };
  const Case cases[] = {
      {{}, 1, 3, 4},
      {GyroActionSet::of({GyroAction::GyroInvX}), 1, -3, 4},
      {GyroActionSet::of({GyroAction::GyroInvY}), 1, 3, -4},
      {GyroActionSet::of({GyroAction::GyroInvert}), 1, -3, -4},
      {GyroActionSet::of({GyroAction::GyroInvert, GyroAction::GyroInvX}), 1, -3, -4},
      {GyroActionSet::of({GyroAction::GyroInvX}), -1, 3, 4},
  };
  for (const Case& c : cases) {
    GyroRig rig;
    rig.s.gyro.gyro_axis_x = c.axis_x;
    const GyroStepOutput o = rig.step(3.0f, 4.0f, c.actions);
    EXPECT_FLOAT_EQ(o.aim_x, c.want_x) << int(c.actions.bits);
    EXPECT_FLOAT_EQ(o.aim_y, c.want_y) << int(c.actions.bits);
  }
}

TEST(GyroAimStep, GyroOffZeroesTheOutputAndEmptiesTheBrake) {
  GyroRig rig;
  rig.s.virtual_sticks.gyro_output = JsmGyroOutput::Midi;
  rig.s.accel.decel_brake_strength = 1.0f;
  rig.s.accel.one_euro_filter = 1;
  GyroStepOutput on = rig.step(30.0f, 0.0f);
  EXPECT_FLOAT_EQ(on.speed, 30.0f);
  EXPECT_FLOAT_EQ(on.raw, 30.0f);
  EXPECT_FLOAT_EQ(on.midi_x, 30.0f);
  EXPECT_GT(rig.state.decel_brake.count, 0);
  const GyroStepOutput off = rig.step(30.0f, 0.0f, {}, true);
  EXPECT_EQ(off.aim_x, 0.0f);
  EXPECT_EQ(off.speed, 0.0f);
  EXPECT_EQ(off.raw, 0.0f);
  EXPECT_EQ(off.midi_x, 0.0f);
  EXPECT_EQ(rig.state.decel_brake.count, 0);
  EXPECT_EQ(rig.state.decel_brake.level, 0.0f);
  EXPECT_FALSE(rig.state.one_euro[0].filtered_seeded);
}

TEST(DecelBrake, ActsOnlyBetweenTwoAndSixtyDegreesPerSecond) {
  JsmAccelSettings accel;
  accel.decel_brake_strength = 1.0f;
  accel.decel_brake_threshold = 25.0f;
  struct Case {
    float output_speed;
    float factor;
  };
  // A drop from 50 to 10 within 10 ms: 4000/s against 2500/s gives k = 0.24 and a level of
  // 0.24 · dt/0.01 = 0.1875 in one step.
  const Case cases[] = {
      {1.9f, 1.0f}, {2.0f, 0.8125f}, {30.0f, 0.8125f}, {60.0f, 0.8125f}, {60.5f, 1.0f}};
  for (const Case& c : cases) {
    DecelBrake brake;
    for (int i = 0; i < 4; ++i) brake.update(accel, kAimDt, 50.0f, 50.0f);
    EXPECT_NEAR(brake.update(accel, kAimDt, 10.0f, c.output_speed).factor, c.factor, 1e-5f)
        << c.output_speed;
  }
  // Strength 0 is off and empties the ring.
  DecelBrake brake;
  brake.update(accel, kAimDt, 50.0f, 50.0f);
  accel.decel_brake_strength = 0.0f;
  EXPECT_FLOAT_EQ(brake.update(accel, kAimDt, 10.0f, 10.0f).factor, 1.0f);
  EXPECT_EQ(brake.count, 0);
}

TEST(DecelBrake, RingStaysBoundedWhenTimeDoesNotAdvance) {
  // Entries leave by age only, so steps of no time would keep every one of them; the ring
  // keeps the newest 256 instead.
  JsmAccelSettings accel;
  accel.decel_brake_strength = 1.0f;
  DecelBrake brake;
  for (int i = 0; i < 1000; ++i) brake.update(accel, 0.0f, static_cast<float>(i), 30.0f);
  EXPECT_EQ(brake.count, DecelBrake::kCapacity);
  EXPECT_FLOAT_EQ(brake.ring[(brake.head + brake.count - 1) % DecelBrake::kCapacity].speed, 999);
  EXPECT_FLOAT_EQ(brake.ring[brake.head].speed, 1000 - 256);
  // Ageing still works after the ring was full.
  brake.update(accel, 0.06f, 5.0f, 30.0f);
  EXPECT_EQ(brake.count, 1);
}

TEST(AngleSnap, SnapsNearTheAxes) {
  struct Case {
    const char* what;
    float snap;
    bool ease;
    float x, y;
    float want_x, want_y;
  };
  const Case cases[] = {
      {"off", 0, false, 1, 10, 1, 10},
      {"zero vector", 10, false, 0, 0, 0, 0},
      {"x = 0 is exactly vertical", 10, true, 0, -5, 0, -5},
      {"near vertical", 10, false, 1, 10, 0, 10.0498757f},
      {"near vertical, downwards", 10, false, -1, -10, 0, -10.0498757f},
      {"near horizontal", 10, false, 10, -1, 10.0498757f, 0},
      {"between", 10, false, 1, 1, 1, 1},
      {"above 45 degrees the vertical test wins", 50, false, 1, 1, 0, 1.4142135f},
      {"eased", 10, true, 1, 10, 0.6058714f, 10.0196574f},
  };
  for (const Case& c : cases) {
    JsmAccelSettings accel;
    accel.angle_snap = c.snap;
    accel.angle_snap_ease = c.ease;
    const JsmPair v = angle_snap(accel, c.x, c.y);
    EXPECT_NEAR(v.x, c.want_x, 1e-5f) << c.what;
    EXPECT_NEAR(v.y, c.want_y, 1e-5f) << c.what;
  }
}

TEST(AccelCurve, EveryCurveBetweenTheTwoSensitivities) {
  struct Case {
    const char* what;
    JsmAccelCurveKind kind;
    float speed;
    float slider;
    float high;
    float want;
  };
  // Low sensitivity 1, high 3.
  const Case cases[] = {
      {"linear half-way", JsmAccelCurveKind::Linear, 50, 0.5f, 100, 2},
      {"natural at vhalf", JsmAccelCurveKind::Natural, 200, 0, 100, 2},
      {"power at vref: 1 - 1/e", JsmAccelCurveKind::Power, 10, 0, 100, 2.2642411f},
      {"power at rest", JsmAccelCurveKind::Power, 0, 0, 100, 1},
      {"quadratic half-way", JsmAccelCurveKind::Quadratic, 50, 0, 100, 1.5f},
      {"quadratic past the high threshold", JsmAccelCurveKind::Quadratic, 150, 0, 100, 3},
      {"quadratic with high 0", JsmAccelCurveKind::Quadratic, 0, 0, 0, 3},
      {"sigmoid at its midpoint", JsmAccelCurveKind::Sigmoid, 20, 0, 100, 1.917915f},
      {"sigmoid at 0", JsmAccelCurveKind::Sigmoid, 0, 0, 100, 1},
      {"jump below", JsmAccelCurveKind::Jump, 50, 0, 100, 1.0133857f},
      {"jump at the high threshold", JsmAccelCurveKind::Jump, 100, 0, 100, 3},
  };
  for (const Case& c : cases) {
    JsmAccelSettings accel;
    accel.accel_curve = c.kind;
    accel.power_vref = 10.0f;
    accel.power_exponent = 2.0f;
    accel.jump_tau = 10.0f;
    EXPECT_NEAR(AccelCurve::evaluate(accel, c.speed, c.slider, c.high, 1.0f, 3.0f), c.want, 1e-5f)
        << c.what;
  }
  JsmAccelSettings hard;
  hard.accel_curve = JsmAccelCurveKind::Jump;
  hard.jump_tau = 0.0f;
  EXPECT_FLOAT_EQ(AccelCurve::evaluate(hard, 99.9f, 0, 100, 1, 3), 1.0f);
  EXPECT_FLOAT_EQ(AccelCurve::evaluate(hard, 100.0f, 0, 100, 1, 3), 3.0f);
}

TEST(GyroAimStep, SensitivityRampsBetweenTheThresholdsOrFollowsTheHook) {
  GyroRig rig;
  rig.s.gyro.min_gyro_threshold = 10.0f;
  rig.s.gyro.max_gyro_threshold = 30.0f;
  rig.s.gyro.min_gyro_sens = {1.0f, 2.0f};
  rig.s.gyro.max_gyro_sens = {3.0f, 4.0f};
  // Speed 20: half-way up the ramp, sensitivities 2 and 3.
  GyroStepOutput o = rig.step(12.0f, 16.0f);
  EXPECT_NEAR(o.aim_x, 24.0f, 1e-4f);
  EXPECT_NEAR(o.aim_y, 48.0f, 1e-4f);
  float seen_speed = 0.0f;
  float seen_min = 0.0f;
  auto hook = [&](float speed, float min_threshold) {
    seen_speed = speed;
    seen_min = min_threshold;
    return 0.5f;
  };
  gyro_aim_step(o, rig.state, rig.s.gyro, rig.s.virtual_sticks, rig.s.accel, 12.0f, 16.0f, kAimDt,
                {}, {}, false, GyroCurveHook(hook));
  EXPECT_FLOAT_EQ(seen_speed, 20.0f);
  EXPECT_FLOAT_EQ(seen_min, 10.0f);
  EXPECT_NEAR(o.aim_x, 6.0f, 1e-5f);  // 12 · 0.5 · 1
  EXPECT_NEAR(o.aim_y, 16.0f, 1e-5f);
}

TEST(GyroAimStep, NonFiniteSamplesReadAsZeroAndLeaveTheFiltersWorking) {
  // One NaN sample would otherwise stay in the One Euro and smoothing state for good.
  for (bool decay : {false, true}) {
    GyroRig rig;
    rig.s.accel.one_euro_filter = 1;
    rig.s.accel.smoothing_decay = decay;
    rig.s.gyro.gyro_smooth_threshold = 5.0f;
    rig.step(1.0f, 1.0f);
    const GyroStepOutput bad = rig.step(kAimNan, kAimInf);
    EXPECT_TRUE(std::isfinite(bad.aim_x) && std::isfinite(bad.aim_y));
    EXPECT_TRUE(std::isfinite(bad.speed));
    for (int i = 0; i < 400; ++i) rig.step(20.0f, 0.0f);
    EXPECT_NEAR(rig.out.aim_x, 20.0f, 1e-3f) << decay;
  }
  // A non-finite setting cannot leave a NaN in the state either.
  GyroRig rig;
  rig.s.accel.smoothing_decay = 1;
  rig.s.gyro.gyro_smooth_threshold = 5.0f;
  rig.s.gyro.gyro_smooth_time = kAimNan;
  rig.step(1.0f, 0.0f);
  EXPECT_EQ(rig.out.aim_x, rig.out.aim_x);
  rig.s.gyro.gyro_smooth_time = 0.1f;
  for (int i = 0; i < 400; ++i) rig.step(20.0f, 0.0f);
  EXPECT_NEAR(rig.out.aim_x, 20.0f, 1e-3f);
}

TEST(JsmGyroToMouseAxes, EverySpace) {
  const JsmVec3 sample{1.0f, 2.0f, 3.0f};  // r = (2, −3, 1)
  const GravityEstimate flat{{0, -1, 0}, true};
  const GravityEstimate upright{{0, 0, -1}, true};
  const GravityEstimate tilted{{-0.6f, -0.8f, 0}, true};
  const GravityEstimate along_axis0{{-1, 0, 0}, true};
  const GravityEstimate none{{0, -1, 0}, false};
  struct Case {
    const char* what;
    JsmGyroSpace space;
    GravityEstimate gravity;
    float want_x, want_y;
  };
  const float r12 = std::sqrt(10.0f);
  const Case cases[] = {
      {"local", JsmGyroSpace::Local, none, 3, -2},
      {"yaw plus roll", JsmGyroSpace::YawPlusRoll, none, 3, -2},
      {"player turn, flat", JsmGyroSpace::PlayerTurn, flat, r12, -2},
      {"player turn, upright", JsmGyroSpace::PlayerTurn, upright, -2, -2},
      {"player turn, tilted", JsmGyroSpace::PlayerTurn, tilted, r12, -2},
      {"player turn, no gravity", JsmGyroSpace::PlayerTurn, none, 0, -2},
      {"player lean, flat", JsmGyroSpace::PlayerLean, flat, -1.41f, -2},
      {"player lean, upright", JsmGyroSpace::PlayerLean, upright, -r12, -2},
      {"player lean, tilted", JsmGyroSpace::PlayerLean, tilted, -1.41f, -2},
      {"player lean, along axis 0", JsmGyroSpace::PlayerLean, along_axis0, 0, -2},
      {"world turn, flat", JsmGyroSpace::WorldTurn, flat, 3, -2},
      {"world turn, upright", JsmGyroSpace::WorldTurn, upright, -1, -2},
      {"world turn, tilted", JsmGyroSpace::WorldTurn, tilted, 1.2f, -3.4f},
      {"world turn, along axis 0", JsmGyroSpace::WorldTurn, along_axis0, -2, 0},
      {"world lean, flat", JsmGyroSpace::WorldLean, flat, -1, -2},
      {"world lean, upright", JsmGyroSpace::WorldLean, upright, -3, -2},
      {"world lean, tilted", JsmGyroSpace::WorldLean, tilted, -1, -3.4f},
      {"world lean, along axis 0", JsmGyroSpace::WorldLean, along_axis0, 0, 0},
  };
  for (const Case& c : cases) {
    JsmSettings s;
    s.motion.gyro_space = c.space;
    const JsmPair v = jsm_gyro_to_mouse_axes(s.gyro, s.motion, s.accel, c.gravity, sample);
    EXPECT_NEAR(v.x, c.want_x, 1e-5f) << c.what;
    EXPECT_NEAR(v.y, c.want_y, 1e-5f) << c.what;
  }
}

TEST(JsmGyroToMouseAxes, LocalAxesOffsetAndRoll) {
  const JsmVec3 sample{1.0f, 2.0f, 3.0f};
  struct Case {
    const char* what;
    void (*edit)(JsmSettings&);
    float want_x, want_y;
  };
  const Case cases[] = {
      {"roll mixed into x", [](JsmSettings& s) { s.accel.roll_contribution = 50.0f; }, 2.5f, -2},
      {"yaw plus roll",
       [](JsmSettings& s) {
         s.motion.gyro_space = JsmGyroSpace::YawPlusRoll;
         s.accel.roll_contribution = 50.0f;
       },
       2.5f, -2},
      {"offset of 90 degrees", [](JsmSettings& s) { s.motion.local_axis_offset = 90.0f; }, -1, -2},
      {"mouse x from nothing",
       [](JsmSettings& s) {
         s.gyro.mouse_x_from_gyro = {0, 0, 0};
       },
       0, -2},
      {"mouse x from Z, y from Y",
       [](JsmSettings& s) {
         s.gyro.mouse_x_from_gyro = {0, 0, 1};
         s.gyro.mouse_y_from_gyro = {0, 1, 0};
       },
       -1, -3},
      {"a NaN sample axis reads 0",
       [](JsmSettings& s) {
         s.gyro.mouse_y_from_gyro = {0, 0, 1};
       },
       3, 1},
  };
  for (const Case& c : cases) {
    JsmSettings s;
    c.edit(s);
    const JsmVec3 in =
        std::string_view(c.what).starts_with("a NaN") ? JsmVec3{1.0f, kAimNan, 3.0f} : sample;
    const JsmPair v = jsm_gyro_to_mouse_axes(s.gyro, s.motion, s.accel, {}, in);
    EXPECT_NEAR(v.x, c.want_x, 1e-5f) << c.what;
    EXPECT_NEAR(v.y, c.want_y, 1e-5f) << c.what;
  }
}

TEST(TrackGravity, SeedsBlendsAndTurnsByTheCalibration) {
  GravityTracker tracker;
  EXPECT_FALSE(track_gravity(tracker, std::nullopt, kAimDt));
  EXPECT_FALSE(track_gravity(tracker, JsmVec3{0.005f, 0, 0}, kAimDt));  // too short to use
  auto g = track_gravity(tracker, JsmVec3{0, 9.8f, 0}, kAimDt);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->valid);
  EXPECT_NEAR(g->direction.y, -1.0f, 1e-6f);
  // Half a second towards x blends in 1 − 1/e of the new direction.
  g = track_gravity(tracker, JsmVec3{9.8f, 0, 0}, 0.5f);
  EXPECT_NEAR(g->direction.x, -0.8642888f, 1e-5f);
  EXPECT_NEAR(g->direction.y, -0.5029959f, 1e-5f);
  // Without a sample the tracked value stands.
  g = track_gravity(tracker, std::nullopt, kAimDt);
  EXPECT_NEAR(g->direction.x, -0.8642888f, 1e-5f);

  GravityTracker turned;
  turned.calibration = core::Quat{1.0f, 0.0f, 0.0f, 0.0f};  // half a turn about x
  g = track_gravity(turned, JsmVec3{0, 1, 0}, kAimDt);
  EXPECT_NEAR(g->direction.y, 1.0f, 1e-6f);
  EXPECT_NEAR(g->direction.z, 0.0f, 1e-6f);
}

TEST(GyroAimState, ResetKeepsTimeAndFlicks) {
  GyroRig rig;
  rig.s.gyro.gyro_smooth_threshold = 10.0f;
  rig.step(2.0f, 1.0f);
  rig.state.time = 3.0;
  rig.state.queued_flicks.push_back({});
  rig.state.flick_sticks[0].flicking = true;
  rig.state.reset();
  EXPECT_EQ(rig.state.smooth_index, 0u);
  EXPECT_EQ(rig.state.smooth_ring[255].x, 0.0f);
  EXPECT_EQ(rig.state.trackball_cap_x, 0.0f);
  EXPECT_EQ(rig.state.last.aim_x, 0.0f);
  EXPECT_EQ(rig.state.time, 3.0);
  EXPECT_EQ(rig.state.queued_flicks.size(), 1u);
  EXPECT_TRUE(rig.state.flick_sticks[0].flicking);
  reset_flick_sticks(rig.state);
  EXPECT_FALSE(rig.state.flick_sticks[0].flicking);
}

// A restarted state is a new one: it steps exactly as a state made fresh, flicks queued before
// are gone, and restarting allocates nothing (a held reset restarts the aim on every tick).
TEST(GyroAimState, RestartIsANewStateWithoutAllocating) {
  const auto drive = [](GyroRig& rig, float bias) {
    std::vector<float> seen;
    for (int i = 0; i < 40; ++i) {
      const GyroStepOutput o = rig.step(bias + 0.3f * static_cast<float>(i % 7), 1.5f - bias);
      seen.push_back(o.aim_x);
      seen.push_back(o.aim_y);
    }
    return seen;
  };
  const auto setup = [](GyroRig& rig) {
    rig.s.gyro.gyro_smooth_time = 4 * kAimDt;
    rig.s.gyro.gyro_smooth_threshold = 10.0f;
    rig.s.accel.one_euro_filter = 1;
  };
  GyroRig used;
  setup(used);
  drive(used, 5.0f);
  used.state.time = 3.0;
  used.state.queued_flicks.push_back({});
  used.state.flick_sticks[1].flicking = true;
  {
    const tavix::testing::AllocationCounter allocations;
    used.state.restart();
    EXPECT_EQ(allocations.count(), 0u);
  }
  EXPECT_TRUE(used.state.queued_flicks.empty());
  EXPECT_GE(used.state.queued_flicks.capacity(), kQueuedFlickCapacity);
  EXPECT_FALSE(used.state.flick_sticks[1].flicking);
  EXPECT_EQ(used.state.time, 0.0);
  GyroRig fresh;
  setup(fresh);
  EXPECT_EQ(drive(used, 0.5f), drive(fresh, 0.5f));
}

}  // namespace
}  // namespace tavix::graph::jsm
