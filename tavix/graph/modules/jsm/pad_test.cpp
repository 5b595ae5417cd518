/*
 * Checks how jsm_virtual_sticks turns stick samples, gyro and flick rates and steering into the
 * deflection of two virtual sticks. A test fills a PadRig, calls run and compares the sides
 * through expect_pair. An empty side means nothing drives that stick, while a present pair of
 * zeros means it is driven but centred, and the tests keep the two apart. Wind angle and output
 * live in the rig across runs, so the winding test depends on the number and order of its ticks.
 */
#include "tavix/graph/modules/jsm/pad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace tavix::graph::jsm {
namespace {

constexpr float kPadDt = 1.0f / 128.0f;
constexpr float kPadPi = std::numbers::pi_v<float>;
using StickCode = JsmStickModeCode;

// Builds a sample at rest: previous and current position are equal, so a rotating mode sees no
// turn until a test sets previous_position itself. Travel snaps to 1 from 0.9999 up, because a
// point such as (0.70710677, 0.70710677) can miss length 1 by rounding.
AimStickInput stick(StickCode mode, std::uint8_t side, float x, float y, std::uint8_t axis = 0) {
  AimStickInput s;
  s.mode = JsmStickMode::of(mode, side, axis);
  s.position = s.previous_position = {x, y};
  const float length = std::sqrt(x * x + y * y);
  s.travel = length >= 0.9999f ? 1.0f : length;
  return s;
}

struct PadRig {
  JsmVirtualStickSettings s;
  WindState wind;
  JsmVirtualSticks out;
  std::array<AimStickInput, 5> sticks{};
  JsmPair gyro;
  JsmPair flick;
  SteerInput steer;
  std::array<const StickCurveHook*, 2> hooks{nullptr, nullptr};

  // Passes wind and out back in as the last run left them, so reusing a rig also shows that an old
  // deflection gets replaced.
  const JsmVirtualSticks& run() {
    jsm_virtual_sticks(out, wind, s, kPadDt, sticks, 1.0f, gyro, flick, steer, hooks);
    return out;
  }
};

// On a mismatch ASSERT_EQ leaves just this helper, which keeps the lines below from reading an
// empty optional; the calling test goes on, so what has to name the case.
void expect_pair(const std::optional<JsmPair>& got, std::optional<JsmPair> want, const char* what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!want) return;
  EXPECT_NEAR(got->x, want->x, 1e-5f) << what;
  EXPECT_NEAR(got->y, want->y, 1e-5f) << what;
}

TEST(JsmVirtualSticks, RatesToDeflection) {
  struct Case {
    const char* what;
    std::function<void(PadRig&)> set;
    std::optional<JsmPair> left;
    std::optional<JsmPair> right;
  };
  const Case cases[] = {
      {"nothing routed", [](PadRig&) {}, std::nullopt, std::nullopt},
      {"gyro at the calibration speed is full deflection",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::RightStick;
         r.gyro = {360.0f, 0.0f};
       },
       std::nullopt, JsmPair{1.0f, 0.0f}},
      {"a positive y rate points down",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::RightStick;
         // 720 is twice the calibration speed of 360, yet the expected deflection stays at 1.
         r.gyro = {0.0f, 720.0f};
       },
       std::nullopt, JsmPair{0.0f, -1.0f}},
      {"half the speed: inner + 0.5^(1/unpower)·span",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::LeftStick;
         // Inner and outer 0.1 leave a span of 0.8, and unpower 2 takes the square root of 180 /
         // 360, so x is -(0.1 + 0.7071 · 0.8), about -0.666.
         r.s.left = {0.1f, 0.1f, 2.0f, 1.0f};
         r.gyro = {-180.0f, 0.0f};
       },
       JsmPair{-(0.1f + std::sqrt(0.5f) * 0.8f), 0.0f}, std::nullopt},
      {"a flick turn deflects x only",
       [](PadRig& r) {
         r.s.flick_stick_output = JsmGyroOutput::LeftStick;
         r.flick = {180.0f, 0.0f};
       },
       JsmPair{0.5f, 0.0f}, std::nullopt},
      {"gyro and flick on one side add",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::RightStick;
         r.s.flick_stick_output = JsmGyroOutput::RightStick;
         r.gyro = {90.0f, 0.0f};
         r.flick = {90.0f, 0.0f};
       },
       std::nullopt, JsmPair{0.5f, 0.0f}},
      {"no calibration: absent",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::RightStick;
         // Speed is measured against this value, so at zero there is no ratio to form and the side
         // stays empty although the gyro is routed to it.
         r.s.virtual_stick_calibration = 0.0f;
         r.gyro = {90.0f, 0.0f};
       },
       std::nullopt, std::nullopt},
      {"no span: absent",
       [](PadRig& r) {
         r.s.gyro_output = JsmGyroOutput::RightStick;
         // 0.6 + 0.4 uses up the whole travel and leaves a span of 0.
         r.s.right.undeadzone_inner = 0.6f;
         r.s.right.undeadzone_outer = 0.4f;
         r.gyro = {90.0f, 0.0f};
       },
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PadRig rig;
    c.set(rig);
    rig.run();
    expect_pair(rig.out.left, c.left, c.what);
    expect_pair(rig.out.right, c.right, c.what);
  }
}

TEST(JsmVirtualSticks, PassthroughAddsToTheGyro) {
  PadRig rig;
  rig.sticks[0] = stick(StickCode::Stick, 0, 0.6f, 0.8f);
  rig.run();
  expect_pair(rig.out.left, JsmPair{0.6f, 0.8f}, "full");
  rig.sticks[0] = stick(StickCode::Stick, 0, 0.3f, 0.4f);
  rig.run();
  expect_pair(rig.out.left, JsmPair{0.3f, 0.4f}, "half");
  // The stick's rate (108, −144) and the gyro's (90, 0) add before shaping.
  rig.s.gyro_output = JsmGyroOutput::LeftStick;
  rig.gyro = {90.0f, 0.0f};
  rig.run();
  expect_pair(rig.out.left, JsmPair{0.55f, 0.4f}, "with gyro");
  // The right stick routed to the left side replaces the left stick's output.
  rig.sticks[1] = stick(StickCode::Stick, 0, 0.0f, -1.0f);
  rig.gyro = {};
  rig.run();
  expect_pair(rig.out.left, JsmPair{0.0f, -1.0f}, "later stick");
  expect_pair(rig.out.right, std::nullopt, "later stick");
}

TEST(JsmVirtualSticks, AngleToAxis) {
  struct Case {
    const char* what;
    // 1 gives x and 0 gives y. The angle counts from the direction where the value is zero, so 45
    // of the 80 degrees that matter give 45 / 80 = 0.5625. Travel scales the result, as the
    // half-travel case shows.
    std::uint8_t axis;
    JsmPair at;
    JsmPair want;
  };
  // Outer angle deadzone 10: the value is full from 80 degrees on.
  const Case cases[] = {
      {"X, up", 1, {0, 1}, {0, 0}},
      {"X, right", 1, {1, 0}, {1, 0}},
      {"X, left", 1, {-1, 0}, {-1, 0}},
      {"X, 45 degrees right", 1, {0.70710677f, 0.70710677f}, {0.5625f, 0}},
      {"X, down-right", 1, {0.70710677f, -0.70710677f}, {0.5625f, 0}},
      {"Y, up", 0, {0, 1}, {0, 1}},
      {"Y, down, half travel", 0, {0, -0.5f}, {0, -0.5f}},
      {"Y, right", 0, {1, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    PadRig rig;
    rig.sticks[1] = stick(StickCode::AngleToAxis, 1, c.at.x, c.at.y, c.axis);
    rig.run();
    expect_pair(rig.out.right, c.want, c.what);
    expect_pair(rig.out.left, std::nullopt, c.what);
  }
}

TEST(JsmVirtualSticks, WindFillsAtHalfItsRangeAndUnwinds) {
  PadRig rig;
  // Clockwise one degree a tick at full travel: 450 degrees fill the 900-degree range.
  for (int deg = 0; deg <= 450; ++deg) {
    const float a = -static_cast<float>(deg) * kPadPi / 180.0f;
    AimStickInput s = stick(StickCode::Wind, 0, -std::sin(a), std::cos(a));
    // The previous position is the sample before this one on the circle, so a tick turns by one
    // degree. The sample at 0 has no turn, so 451 runs wind 450 degrees.
    if (deg > 0) {
      const float p = -static_cast<float>(deg - 1) * kPadPi / 180.0f;
      s.previous_position = {-std::sin(p), std::cos(p)};
    }
    rig.sticks[0] = s;
    rig.run();
  }
  EXPECT_NEAR(rig.wind.left, 450.0f, 0.05f);
  expect_pair(rig.out.left, JsmPair{1.0f, 0.0f}, "wound");
  // Released: 1800 degrees per second unwind 14.0625 a tick.
  rig.sticks[0] = stick(StickCode::Wind, 0, 0.0f, 0.0f);
  rig.run();
  EXPECT_NEAR(rig.wind.left, 435.9375f, 0.05f);
  EXPECT_NEAR(rig.out.left->x, 435.9375f / 450.0f, 1e-4f);
  // 32 · 14.0625 is 450, one tick more than the 435.9375 left over needs. The exact zero below
  // then shows that unwinding stops at the centre instead of passing it.
  for (int i = 0; i < 32; ++i) rig.run();  // 450 degrees and the rounding left over
  EXPECT_EQ(rig.wind.left, 0.0f);
  expect_pair(rig.out.left, JsmPair{0.0f, 0.0f}, "unwound");

  // Counter-clockwise winds the other way.
  PadRig ccw;
  // From up to left is a quarter turn, counted as -90, and -90 / 450 is -0.2.
  AimStickInput s = stick(StickCode::Wind, 1, -1.0f, 0.0f);
  s.previous_position = {0.0f, 1.0f};
  ccw.sticks[1] = s;
  ccw.run();
  EXPECT_NEAR(ccw.wind.right, -90.0f, 1e-3f);
  EXPECT_NEAR(ccw.out.right->x, -0.2f, 1e-5f);
}

TEST(JsmVirtualSticks, SteerAndHooks) {
  PadRig rig;
  // Selecting the mode isn't enough: the side stays empty until the steer input is marked present
  // by its first field.
  rig.sticks[1] = stick(StickCode::Steer, 1, 0.0f, 0.0f);
  rig.run();
  expect_pair(rig.out.right, std::nullopt, "no steer input");
  rig.steer = {true, -1.0f, 0.5f};
  rig.run();
  expect_pair(rig.out.right, JsmPair{-0.5f, 0.0f}, "steer");

  // The engine's curve: forward squares, inverse takes the square root.
  const auto forward = [](float f) { return f * f; };
  const auto inverse = [](float t) { return std::sqrt(t); };
  const StickCurveHook hook{forward, inverse};
  PadRig hooked;
  // Index 1 is the right stick's hook and index 0 the left's.
  hooked.hooks = {nullptr, &hook};
  hooked.s.gyro_output = JsmGyroOutput::RightStick;
  // 180 / 360 is 0.5, which the forward curve squares to 0.25.
  hooked.gyro = {0.0f, 180.0f};
  hooked.run();
  expect_pair(hooked.out.right, JsmPair{0.0f, -0.25f}, "forward");
  hooked.s.gyro_output = JsmGyroOutput::Mouse;
  hooked.sticks[1] = stick(StickCode::Stick, 1, 0.25f, 0.0f);
  hooked.run();
  // Travel 0.25 is half speed through the inverse, a quarter again through the forward curve.
  expect_pair(hooked.out.right, JsmPair{0.25f, 0.0f}, "through both");
}

TEST(JsmVirtualSticks, ZeroInputIsCentredInEveryMode) {
  // With an undeadzone a zero magnitude would otherwise hold the stick at the undeadzone.
  const auto forward = [](float f) { return 0.2f + 0.8f * f; };
  const auto inverse = [](float t) { return t; };
  const StickCurveHook hook{forward, inverse};
  struct Case {
    const char* what;
    AimStickInput stick;
    bool gyro;
    bool steer;
    bool hooked;
  };
  const Case cases[] = {
      {"passthrough", stick(StickCode::Stick, 0, 0, 0), false, false, false},
      {"passthrough with a hook", stick(StickCode::Stick, 0, 0, 0), false, false, true},
      {"gyro at rest", AimStickInput{}, true, false, false},
      {"gyro at rest with a hook", AimStickInput{}, true, false, true},
      {"angle to X at rest", stick(StickCode::AngleToAxis, 0, 0, 0, 1), false, false, false},
      {"angle to X straight up", stick(StickCode::AngleToAxis, 0, 0, 1, 1), false, false, false},
      {"wind at rest", stick(StickCode::Wind, 0, 0, 0), false, false, false},
      {"steer at rest", stick(StickCode::Steer, 0, 0, 0), false, true, false},
  };
  for (const Case& c : cases) {
    PadRig rig;
    rig.s.left.undeadzone_inner = 0.2f;
    rig.sticks[0] = c.stick;
    if (c.gyro) rig.s.gyro_output = JsmGyroOutput::LeftStick;
    if (c.steer) rig.steer = {true, 1.0f, 0.0f};
    if (c.hooked) rig.hooks = {&hook, nullptr};
    rig.run();
    expect_pair(rig.out.left, JsmPair{0.0f, 0.0f}, c.what);
  }
}

TEST(JsmVirtualSticks, NonFiniteRatesGiveNoDeflection) {
  PadRig rig;
  rig.s.gyro_output = JsmGyroOutput::RightStick;
  // NaN spreads through arithmetic, and an infinite vector divided by its own length gives NaN
  // too. The side is still present, because the gyro is routed to it.
  rig.gyro = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  rig.run();
  expect_pair(rig.out.right, JsmPair{0.0f, 0.0f}, "non-finite gyro");
}

}  // namespace
}  // namespace tavix::graph::jsm
