#include "engine/gamepad_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "tavix/core/quat.h"

namespace pivora::engine {
namespace {

constexpr float kDt = 1.0f / 128.0f;

struct Destroy {
  void operator()(GamepadMotion* m) const { gamepad_motion_destroy(m); }
};
using MotionPtr = std::unique_ptr<GamepadMotion, Destroy>;

MotionPtr make_motion() {
  MotionPtr m(gamepad_motion_create());
  EXPECT_NE(m, nullptr);
  return m;
}

struct Sample {
  MotionVec gyro;
  MotionVec accel;
  bool calibrate = true;
};

// One row: a stream of samples (by index, 0-based) and what must hold after each of them.
struct Stream {
  const char* name;
  int count;
  std::function<void(GamepadMotion&)> setup;
  std::function<Sample(int)> sample;
  // Called after each step with the sample index and the step's outputs.
  std::function<void(int, const GamepadMotion&, const MotionVec&, const MotionVec&)> check;
};

constexpr MotionVec kBias{1.0f, 2.0f, 3.0f};
constexpr MotionVec kRest{0.0f, 0.6f, 0.8f};

// The resting accelerometer of a controller turning at omega (deg/s) for t seconds: in the
// sensor's frame gravity turns the other way.
MotionVec turned_rest(MotionVec omega, float t) {
  const tavix::core::Vec3 w{omega[0], omega[1], omega[2]};
  const float rate = tavix::core::length(w);
  const tavix::core::Quat q =
      tavix::core::quat_from_axis_angle(w, -rate * t * 3.14159265358979f / 180.0f);
  const tavix::core::Vec3 v = tavix::core::quat_rotate(q, {kRest[0], kRest[1], kRest[2]});
  return {v.x, v.y, v.z};
}

TEST(GamepadMotion, SampleStreams) {
  const Stream streams[] = {
      {"warm-up: no update before 2 s, then exactly the mean", 300, nullptr,
       [](int) {
         return Sample{kBias, kRest};
       },
       [](int i, const GamepadMotion& m, const MotionVec& gyro, const MotionVec&) {
         const int n = i + 1;
         if (n < 256) {
           EXPECT_EQ(m.calibration.sample_count, 0) << n;
           EXPECT_EQ(gyro, kBias) << n;
           EXPECT_EQ(m.stillness.window_samples, n);
           EXPECT_NEAR(m.stillness.tolerance, 1.0f + 0.1f * kDt * n, 1e-4f) << n;
           EXPECT_EQ(m.stillness.confidence, 0.0f);
         } else {
           // 256 samples of 1/128 s: the window covers exactly 2 s on the first update.
           EXPECT_EQ(m.calibration.sample_count, 1);
           EXPECT_EQ(m.offset(), kBias) << n;
           EXPECT_EQ(gyro, (MotionVec{0.0f, 0.0f, 0.0f})) << n;
           EXPECT_NEAR(m.gravity_length(), 1.0f, 1e-6f);
           EXPECT_NEAR(m.stillness.tolerance, 1.0f + 0.1f * kDt * 255, 1e-4f) << n;
           EXPECT_NEAR(m.stillness.confidence, kDt * (n - 255), 1e-6f);
           EXPECT_EQ(m.stillness.window_samples, n) << "the window keeps growing";
         }
       }},
      {"a spread of 1.3 deg/s is unsteady at tolerance 1.0", 64,
       [](GamepadMotion& m) { m.settings.tolerance_climb = 0.0f; },
       [](int i) {
         return Sample{{i % 2 ? 1.3f : 0.0f, 0.0f, 0.0f}, kRest};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec&) {
         if (i == 63) {
           EXPECT_EQ(m.stillness.window_samples, 0) << "emptied";
         }
         EXPECT_EQ(m.stillness.tolerance, 1.0f);
       }},
      {"and still at tolerance 1.1", 64,
       [](GamepadMotion& m) {
         m.settings.tolerance_climb = 0.0f;
         m.stillness.tolerance = 1.1f;
       },
       [](int i) {
         return Sample{{i % 2 ? 1.3f : 0.0f, 0.0f, 0.0f}, kRest};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec&) {
         EXPECT_EQ(m.stillness.window_samples, i + 1);
       }},
      {"leaving a still period drops the tolerance and starts a fresh window", 258, nullptr,
       [](int i) {
         return i < 257 ? Sample{kBias, kRest} : Sample{{40.0f, 0.0f, 0.0f}, kRest};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec&) {
         if (i == 256) {
           EXPECT_GT(m.stillness.still_time, 0.0f);
         }
         if (i != 257) return;
         EXPECT_NEAR(m.stillness.tolerance, 1.0f + 0.1f * kDt * 255 - 0.1f, 1e-4f);
         EXPECT_EQ(m.stillness.still_time, 0.0f);
         EXPECT_EQ(m.stillness.window_samples, 0);
         EXPECT_EQ(m.offset(), kBias) << "the offset stays";
       }},
      {"the tolerance never drops below 1.0", 258,
       [](GamepadMotion& m) { m.settings.tolerance_climb = 0.0f; },
       [](int i) {
         return i < 257 ? Sample{kBias, kRest} : Sample{{40.0f, 0.0f, 0.0f}, kRest};
       },
       [](int, const GamepadMotion& m, const MotionVec&, const MotionVec&) {
         EXPECT_EQ(m.stillness.tolerance, 1.0f);
       }},
      {"calibration off empties the window and keeps the offset", 300, nullptr,
       [](int i) {
         return i < 256 ? Sample{kBias, kRest} : Sample{{5.0f, 5.0f, 5.0f}, kRest, false};
       },
       [](int i, const GamepadMotion& m, const MotionVec& gyro, const MotionVec&) {
         if (i < 256) return;
         EXPECT_EQ(m.stillness.window_samples, 0);
         EXPECT_EQ(m.stillness.window_time, 0.0f);
         EXPECT_EQ(m.offset(), kBias);
         EXPECT_EQ(gyro, (MotionVec{4.0f, 3.0f, 2.0f}));
       }},
      {"a slow turn of the resting controller is not learned; the axis along gravity is", 256,
       nullptr,
       [](int i) {
         const MotionVec omega{0.2f, 0.0f, 0.3f};
         const MotionVec gyro{kBias[0] + omega[0], kBias[1] + omega[1], kBias[2] + omega[2]};
         return Sample{gyro, turned_rest(omega, kDt * static_cast<float>(i))};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec&) {
         if (i != 255) return;
         ASSERT_EQ(m.calibration.sample_count, 1);
         // The accelerometer sees the part of the turn across gravity: omega less its
         // component along the resting direction, (0.2, -0.144, 0.108).
         EXPECT_NEAR(m.offset()[0], kBias[0], 0.005f) << "compensated";
         EXPECT_NEAR(m.offset()[1], kBias[1] + 0.144f, 0.005f) << "compensated";
         EXPECT_EQ(m.offset()[2], m.stillness.gyro_mean[2]) << "z lies along gravity";
         EXPECT_NEAR(m.offset()[2], kBias[2] + 0.3f, 1e-4f);
       }},
      {"gravity grows at the shaky speed, speeds up, and lands on the target", 1000, nullptr,
       [](int) {
         return Sample{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec& gravity) {
         if (i == 0) {
           EXPECT_NEAR(gravity[2], -0.1f * kDt, 1e-7f) << "shaky speed";
           EXPECT_EQ(m.gravity.shakiness, 1.0f);
         }
         if (i == 999) {
           EXPECT_EQ(gravity, (MotionVec{-0.0f, -0.0f, -1.0f})) << "exactly";
         }
       }},
      {"an accel of zero only turns gravity with the gyro", 130, nullptr,
       [](int i) {
         return i < 128 ? Sample{{0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, false}
                        : Sample{{0.0f, 0.0f, 90.0f * 64.0f}, {0.0f, 0.0f, 0.0f}, false};
       },
       [](int i, const GamepadMotion& m, const MotionVec&, const MotionVec& gravity) {
         if (i != 129) return;
         // Two steps of 45 degrees about z turn (0, g, 0) back to (g, 0, 0) in the sensor frame.
         const float g = std::hypot(gravity[0], gravity[1]);
         EXPECT_GT(g, 0.3f);
         EXPECT_NEAR(gravity[0], g, 1e-4f);
         EXPECT_NEAR(gravity[1], 0.0f, 1e-4f);
         EXPECT_EQ(m.gravity.smoothed_accel[2], 0.0f);
       }},
      {"a gravity of zero stays zero without accel", 10, nullptr,
       [](int) {
         return Sample{{10.0f, 20.0f, 30.0f}, {0.0f, 0.0f, 0.0f}, false};
       },
       [](int, const GamepadMotion&, const MotionVec& gyro, const MotionVec& gravity) {
         EXPECT_EQ(gravity, (MotionVec{0.0f, 0.0f, 0.0f}));
         EXPECT_EQ(gyro, (MotionVec{10.0f, 20.0f, 30.0f}));
       }},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    MotionPtr m = make_motion();
    if (s.setup) s.setup(*m);
    for (int i = 0; i < s.count; ++i) {
      const Sample x = s.sample(i);
      MotionVec gyro{};
      MotionVec gravity{};
      gamepad_motion_step(m.get(), x.gyro, x.accel, kDt, x.calibrate, gyro, gravity);
      s.check(i, *m, gyro, gravity);
      if (::testing::Test::HasFailure()) break;
    }
  }
}

TEST(GamepadMotion, CreationValues) {
  MotionPtr m = make_motion();
  EXPECT_EQ(m->settings.still_min_samples, 10);
  EXPECT_EQ(m->gravity.shake_half_time, 0.25f);
  EXPECT_EQ(m->stillness.tolerance, 1.0f);
  EXPECT_EQ(m->offset(), (MotionVec{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(m->gravity_length(), 1.0f);
}

TEST(GamepadMotion, SixZerosChangeNothing) {
  static_assert(std::is_trivially_copyable_v<GamepadMotion>);
  MotionPtr m = make_motion();
  MotionVec gyro{};
  MotionVec gravity{};
  for (int i = 0; i < 300; ++i) {
    gamepad_motion_step(m.get(), {1.0f + 0.001f * (i % 3), 2.0f, 3.0f}, {0.1f, -0.9f, 0.2f}, kDt,
                        true, gyro, gravity);
  }
  GamepadMotion before;
  std::memcpy(&before, m.get(), sizeof before);
  MotionVec gyro2{};
  MotionVec gravity2{};
  gamepad_motion_step(m.get(), {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, kDt, true, gyro2, gravity2);
  EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);
  EXPECT_EQ(gyro2, gyro);
  EXPECT_EQ(gravity2, gravity);
}

TEST(GamepadMotion, ResetForgetsTheOffsetButNotTheWindow) {
  MotionPtr m = make_motion();
  MotionVec gyro{};
  MotionVec gravity{};
  for (int i = 0; i < 256; ++i)
    gamepad_motion_step(m.get(), kBias, kRest, kDt, true, gyro, gravity);
  const StillnessState kept = m->stillness;
  gamepad_motion_reset(m.get());
  EXPECT_EQ(m->offset(), (MotionVec{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(m->gravity_length(), 1.0f);
  EXPECT_EQ(m->gravity.gravity, (MotionVec{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(m->stillness.tolerance, kept.tolerance);
  EXPECT_EQ(m->stillness.confidence, kept.confidence);
  EXPECT_EQ(m->stillness.window_samples, kept.window_samples);

  // The next update blends from offset 0 with the confidence learned before.
  gamepad_motion_step(m.get(), kBias, kRest, kDt, true, gyro, gravity);
  const float ease = 2.0f * kDt / 3.0f;
  const float decay = std::exp2(-ease * kDt / (0.1f * kept.confidence));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m->offset()[i], kBias[i] * (1.0f - decay), 1e-5f) << i;
  }
  EXPECT_GT(decay, 0.0f);
}

}  // namespace
}  // namespace pivora::engine
