// Motion bindings: hold hysteresis, turbo phase, toggle, one wheel notch per press, signed stick
// offsets, and an evaluation that allocates nothing.
#include "engine/motion_bindings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

constexpr std::size_t kTiltRoll = 7;

MotionBinding binding(std::string input, std::string output, BindingMode mode) {
  MotionBinding b;
  b.input = std::move(input);
  b.output = std::move(output);
  b.mode = mode;
  b.range = 10.0f;
  b.threshold = 0.4f;
  return b;
}

struct Runner {
  MotionBindings bindings;
  std::vector<MotionBindingSlot> slots;
  MotionBindingOutputs out;

  explicit Runner(std::vector<MotionBinding> list)
      : bindings(MotionBindings::prepare(list)), slots(list.size()) {
    bindings.reserve(out);
  }
  void step(std::size_t axis, float value, float dt = 0.01f) {
    std::array<float, 8> r{};
    r[axis] = value;
    bindings.evaluate(r, dt, slots, out);
  }
  bool holds(std::string_view name) const {
    return std::find(out.held.begin(), out.held.end(), name) != out.held.end();
  }
};

TEST(MotionBindings, HoldHysteresisAndHalfPins) {
  Runner r({binding("imu_tilt_left", "key:Q", BindingMode::hold)});
  struct Step {
    float roll;  // degrees; left is negative
    bool held;
  };
  // 4 degrees of 10 is exactly the threshold: not above it. Once on, 3.6 still holds.
  for (const Step& s : {Step{-4.0f, false}, Step{-4.1f, true}, Step{-3.6f, true},
                        Step{-3.5f, false}, Step{4.5f, false}, Step{-3.6f, false}}) {
    r.step(kTiltRoll, s.roll);
    EXPECT_EQ(r.holds("key:Q"), s.held) << s.roll;
  }
  // A threshold under 0.05 drops to 0 once active.
  MotionBinding low = binding("imu_tilt_roll", "key:E", BindingMode::hold);
  low.threshold = 0.03f;
  Runner q({low});
  q.step(kTiltRoll, 0.5f);
  EXPECT_TRUE(q.holds("key:E"));
  q.step(kTiltRoll, 0.001f);
  EXPECT_TRUE(q.holds("key:E"));
  q.step(kTiltRoll, 0.0f);
  EXPECT_FALSE(q.holds("key:E"));
}

TEST(MotionBindings, TurboPhaseAndToggle) {
  MotionBinding turbo = binding("imu_tilt_roll", "key:T", BindingMode::turbo);
  turbo.turbo_ms = 125.0f;
  Runner r({turbo});
  // Steps of 1/64 s: on for the first half of each 125 ms period counted from the rising edge
  // (the first step already counts its own time), then off; the period wraps to 0.
  std::string seen;
  for (int i = 0; i < 16; ++i) {
    r.step(kTiltRoll, 8.0f, 1.0f / 64.0f);
    seen += r.holds("key:T") ? '1' : '0';
  }
  EXPECT_EQ(seen, "1110000111100001");
  r.step(kTiltRoll, 0.0f, 1.0f / 64.0f);
  r.step(kTiltRoll, 8.0f, 1.0f / 64.0f);
  EXPECT_TRUE(r.holds("key:T"));  // a new press starts a new period

  Runner t({binding("imu_tilt_roll", "key:G", BindingMode::toggle)});
  struct Step {
    float roll;
    bool held;
  };
  for (const Step& s : {Step{8.0f, true}, Step{0.0f, true}, Step{8.0f, false}, Step{8.0f, false},
                        Step{0.0f, false}, Step{8.0f, true}}) {
    t.step(kTiltRoll, s.roll);
    EXPECT_EQ(t.holds("key:G"), s.held);
  }
}

TEST(MotionBindings, WheelNotchPerPressAndPadOffsets) {
  Runner r({binding("imu_tilt_roll", "wheel:up+key:A", BindingMode::hold),
            binding("imu_tilt_roll", "pad:right_stick_x", BindingMode::hold),
            binding("imu_tilt_roll", "pad:left_trigger", BindingMode::hold)});
  for (int i = 0; i < 10; ++i) r.step(kTiltRoll, -8.0f);
  EXPECT_EQ(r.out.scroll_y, 1);
  EXPECT_EQ(r.out.held, std::vector<std::string_view>{"key:A"});
  ASSERT_EQ(r.out.pad_offsets.size(), 2u);
  EXPECT_EQ(r.out.pad_offsets[0].first, "right_stick_x");
  EXPECT_FLOAT_EQ(r.out.pad_offsets[0].second, -0.8f);  // signed on a stick axis
  EXPECT_EQ(r.out.pad_offsets[1].first, "left_trigger");
  EXPECT_FLOAT_EQ(r.out.pad_offsets[1].second, 0.8f);
  r.step(kTiltRoll, 0.0f);
  EXPECT_TRUE(r.out.held.empty());
  EXPECT_TRUE(r.out.pad_offsets.empty());
  r.step(kTiltRoll, -8.0f);
  EXPECT_EQ(r.out.scroll_y, 2);

  // A NaN reading stays NaN and activates nothing.
  r.step(kTiltRoll, std::nanf(""));
  EXPECT_TRUE(r.out.held.empty());
}

TEST(MotionBindings, BezierCurveAndNoAllocation) {
  MotionBinding b = binding("imu_gyro_yaw", "key:B", BindingMode::hold);
  b.range = 100.0f;
  b.curve_model = CurveModel::bezier;
  b.curve_bezier = {{0, 0}, {0.5f, 0}, {0.5f, 0}, {1, 0.2f}};  // never reaches 0.4
  Runner r({b, binding("imu_gyro_yaw", "key:C+mouse:left", BindingMode::hold)});
  r.step(1, 100.0f);
  EXPECT_FALSE(r.holds("key:B"));
  EXPECT_TRUE(r.holds("key:C"));
  EXPECT_TRUE(r.holds("mouse:left"));
  tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 8; ++i) r.step(1, static_cast<float>(i % 2) * 10.0f);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace pivora::engine
