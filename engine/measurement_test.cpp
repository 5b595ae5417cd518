// Turn measurement and trial turns: the commands' refusals, scale bounds, the trial turn through
// the mouse and the right stick, the end of a measurement and the pose reset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "tavix/graph/modules/motion_evaluators.h"

namespace pivora::engine {
namespace {

using tavix::devices::InputEvent;
using tavix::devices::InputKind;

// The refusal texts are matched word for word, so changing one in the engine without changing it
// here fails these tests.
constexpr std::string_view kPassthroughText = "传感器直通由游戏处理，无需校准游戏转角。";
constexpr std::string_view kAlreadyOpenText = "请先结束或取消当前转角测量";
constexpr std::string_view kNeedsPointerText = "转角测量需要启用角速度瞄准模式，并选择水平或垂直轴";
constexpr std::string_view kScaleRangeText = "校准数值超出允许范围";
constexpr std::string_view kPoseResetText = "测量期间姿态已重置，请重新测量";
constexpr std::string_view kTrialTimingText = "试转时输出时序中断，请重新试转。";

// Values at the edge of what a float can hold, used to probe the scale and tick checks. NaN
// compares false with every number, so a range check written as two rejections would let it
// through.
constexpr float kNanInput = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfInput = std::numeric_limits<float>::infinity();
constexpr float kSubnormal = std::numeric_limits<float>::denorm_min();

// By default a mouse profile with gyro aiming on and no virtual pad. Tests with stick or
// passthrough output name a matching pad as well.
Profile gyro_profile(GyroOutput output = GyroOutput::mouse,
                     GamepadTarget pad = GamepadTarget::none) {
  Profile p;
  p.name = "measure";
  p.gyro.enabled = true;
  p.gyro.output = output;
  p.virtual_gamepad = pad;
  return p;
}

// Looks the key up in the parameters of the gyro graph's second node, where the engine writes its
// measurement settings. The result is null when the key is absent and otherwise points into the
// engine's own graph, so it is read at once and not kept.
const tavix::core::Json* measure_param(const Engine& e, std::string_view key) {
  return tavix::core::find_param(e.gyro_graph().graph.nodes()[1].params, key);
}

// The error is read only when the check failed. An accepted command gives a word that matches none
// of the expected texts, so a wrong acceptance shows up as a readable mismatch.
std::string refusal(const Check& c) {
  return c ? std::string("accepted") : c.error().message;
}

// The evaluators are installed once for the suite, while the scoped registry is a member, so
// GoogleTest builds it before each test body and destroys it after.
class Measurement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_driver::install_evaluators(); }
  tavix::graph::ScopedRegistry motion_evaluators_{tavix::graph::install_motion_evaluators};
};

TEST_F(Measurement, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    // The output, pad, gyro switch and motion mode shape the profile; axis and scale are the
    // command's arguments. A trial row leaves the axis empty because a trial takes only a scale,
    // and it must give one, since the loop dereferences it.
    GyroOutput output;
    GamepadTarget pad;
    bool enabled;
    MotionMode mode;
    std::string axis;
    std::optional<float> scale;
    bool trial;  // a trial turn instead of a measurement
    std::string_view text;
  };
  const Case cases[] = {
      {"passthrough", GyroOutput::dualsense_imu, GamepadTarget::dualsense, true,
       MotionMode::pointer, "yaw", std::nullopt, false, kPassthroughText},
      {"passthrough scale", GyroOutput::ds4_imu, GamepadTarget::dualshock_4, true,
       MotionMode::pointer, "yaw", 10.0f, false, kPassthroughText},
      {"capital axis", GyroOutput::mouse, GamepadTarget::none, true, MotionMode::pointer, "Yaw",
       std::nullopt, false, kNeedsPointerText},
      {"roll", GyroOutput::mouse, GamepadTarget::none, true, MotionMode::pointer, "roll",
       std::nullopt, false, kNeedsPointerText},
      {"gyro off", GyroOutput::mouse, GamepadTarget::none, false, MotionMode::pointer, "yaw",
       std::nullopt, false, kNeedsPointerText},
      {"steering", GyroOutput::right_stick, GamepadTarget::xbox_360, true, MotionMode::steering,
       "yaw", std::nullopt, false, kNeedsPointerText},
      {"range before axis", GyroOutput::right_stick, GamepadTarget::xbox_360, true,
       MotionMode::pointer, "pitch", 29.9f, false, kScaleRangeText},
      {"trial passthrough", GyroOutput::dualsense_imu, GamepadTarget::dualsense, true,
       MotionMode::pointer, "", 10.0f, true, kPassthroughText},
      {"trial range", GyroOutput::mouse, GamepadTarget::none, true, MotionMode::pointer, "", 0.0f,
       true, kScaleRangeText},
      {"trial stick range", GyroOutput::right_stick, GamepadTarget::xbox_360, true,
       MotionMode::pointer, "", 1441.0f, true, kScaleRangeText},
  };
  for (const Case& c : cases) {
    Profile p = gyro_profile(c.output, c.pad);
    p.gyro.enabled = c.enabled;
    p.gyro.motion.mode = c.mode;
    Engine e = test_driver::make_engine(p);
    // A copy taken before the command, so that the comparison below shows any parameter the
    // refused command wrote.
    const auto params = e.gyro_graph().graph.nodes()[1].params;
    const Check got = c.trial ? e.start_trial_turn(*c.scale) : e.begin_measure(c.axis, c.scale);
    EXPECT_EQ(refusal(got), c.text) << c.what;
    EXPECT_FALSE(e.measurement_axis()) << c.what;
    EXPECT_FALSE(e.trial_active()) << c.what;
    EXPECT_EQ(e.gyro_graph().graph.nodes()[1].params, params) << c.what;
    // Nothing was opened, so there is nothing to end. This would catch a command that returned its
    // refusal but had already marked a measurement as running.
    EXPECT_FALSE(e.end_measurement()) << c.what;
  }

  // A measurement or trial already open refuses both commands.
  Engine e = test_driver::make_engine(gyro_profile());
  // A trial occupies the same slot as a measurement and reports the axis name "trial". The second
  // trial must be refused before it queues a turn, which is why the queue still holds one entry.
  ASSERT_TRUE(e.start_trial_turn(10.0f));
  EXPECT_EQ(refusal(e.begin_measure("yaw", std::nullopt)), kAlreadyOpenText);
  EXPECT_EQ(refusal(e.start_trial_turn(10.0f)), kAlreadyOpenText);
  EXPECT_EQ(e.turn_queue().size(), 1u);
  EXPECT_EQ(e.measurement_axis(), "trial");

  // The pause input held refuses a measurement.
  Profile paused = gyro_profile();
  paused.gyro.pause_input = "south";
  Engine f = test_driver::make_engine(paused);
  // Button 0 is the input bound as "south" above. With it held the gyro is paused, and the command
  // is refused with the same text as a disabled gyro.
  f.map_event(InputEvent::button(0, true, 1000));
  EXPECT_EQ(refusal(f.begin_measure("yaw", std::nullopt)), kNeedsPointerText);
}

TEST_F(Measurement, ScaleBoundsPerOutput) {
  struct Case {
    GyroOutput output;
    float scale;
    bool accepted;
  };
  // Mouse scales run from just above zero to 10000 inclusive: the smallest positive float passes,
  // while 10000.001f, the next float after 10000, fails. Right-stick scales run from 30 to 1440,
  // both ends included.
  const Case cases[] = {
      {GyroOutput::mouse, kSubnormal, true},     {GyroOutput::mouse, 10000.0f, true},
      {GyroOutput::mouse, 0.0f, false},          {GyroOutput::mouse, -1.0f, false},
      {GyroOutput::mouse, 10000.001f, false},    {GyroOutput::mouse, kNanInput, false},
      {GyroOutput::mouse, kInfInput, false},     {GyroOutput::right_stick, 30.0f, true},
      {GyroOutput::right_stick, 1440.0f, true},  {GyroOutput::right_stick, 29.9f, false},
      {GyroOutput::right_stick, 1440.1f, false}, {GyroOutput::right_stick, kNanInput, false},
  };
  for (const Case& c : cases) {
    // Both commands share one set of bounds, so each row runs once as a measurement and once as a
    // trial, with a new engine each time because an accepted command leaves it occupied.
    for (const bool trial : {false, true}) {
      Engine e = test_driver::make_engine(gyro_profile(c.output, GamepadTarget::xbox_360));
      const Check got = trial ? e.start_trial_turn(c.scale) : e.begin_measure("yaw", c.scale);
      EXPECT_EQ(got.has_value(), c.accepted) << c.scale << " trial " << trial;
      if (!got) {
        EXPECT_EQ(got.error().message, kScaleRangeText);
      }
    }
  }
  // The measurement's scale goes on the node its output reads.
  Engine mouse = test_driver::make_engine(gyro_profile());
  // Mouse output puts the given number in "scale", stick output in "stick_out_dps". The
  // "cal_output" value tells the two apart.
  ASSERT_TRUE(mouse.begin_measure("yaw", 25.0f));
  EXPECT_EQ(*measure_param(mouse, "scale"), 25.0);
  EXPECT_EQ(*measure_param(mouse, "cal_measure"), "yaw");
  EXPECT_EQ(*measure_param(mouse, "cal_output"), "mouse");
  Engine stick =
      test_driver::make_engine(gyro_profile(GyroOutput::right_stick, GamepadTarget::xbox_360));
  ASSERT_TRUE(stick.begin_measure("pitch", 720.0f));
  EXPECT_EQ(*measure_param(stick, "stick_out_dps"), 720.0);
  EXPECT_EQ(*measure_param(stick, "cal_output"), "stick");
}

TEST_F(Measurement, MouseTrialSpreadsOneTurnOverASecondAndEndsItself) {
  Engine e = test_driver::make_engine(gyro_profile());
  ASSERT_TRUE(e.start_trial_turn(10.0f));
  // Starting a trial only queues the turn. Movement comes from the ticks that follow.
  EXPECT_EQ(e.frame().mouse_dx, 0.0);
  double total = 0.0;
  int ticks = 0;
  // Each tick is 2 ms, and the nanosecond clock moves by the same amount as the seconds passed in.
  std::uint64_t now = 1'000'000'000;
  while (e.trial_active() && ticks < 600) {
    now += 2'000'000;
    const OutputFrame& f = e.advance(0.002f, now);
    if (f.mouse_dx != 0.0) {
      // Evenly: 0.002 s × 360° × 10 counts per tick; the last takes what remains.
      if (ticks < 499) {
        // The final tick is left out because it carries only the remainder, which may be smaller
        // than 7.2 counts.
        EXPECT_NEAR(f.mouse_dx, 7.2, 1e-3) << ticks;
      }
      total += f.mouse_dx;
      ++ticks;
    }
    EXPECT_TRUE(f.held_outputs.empty());
  }
  // One second at 2 ms is 500 ticks; 0.002 has no exact float form, so the count may be off by
  // one. The total is held tighter: 360° × 10 counts per degree is 3600.
  EXPECT_NEAR(ticks, 500, 1);
  EXPECT_NEAR(total, 3600.0, 0.05);
  EXPECT_FALSE(e.trial_active());
  EXPECT_FALSE(e.measurement_axis());
  EXPECT_TRUE(e.turn_queue().empty());
  // One more tick after the end shows that no movement is left over.
  EXPECT_EQ(e.advance(0.002f, now + 2'000'000).mouse_dx, 0.0);
}

TEST_F(Measurement, BadTickInATrialRecordsItsTextAndStopsOutput) {
  // Zero, negative, NaN and just over 0.05 s are tick lengths the trial can't use. Each gets its
  // own engine because the first bad tick breaks the trial for good.
  for (const float bad : {0.0f, -0.01f, kNanInput, 0.0500001f}) {
    Engine e = test_driver::make_engine(gyro_profile());
    ASSERT_TRUE(e.start_trial_turn(10.0f));
    // A good tick comes first, so the silence that follows is caused by the bad one and not by a
    // trial that never moved.
    EXPECT_GT(e.advance(0.01f, 10'000'000).mouse_dx, 0.0);
    EXPECT_EQ(e.advance(bad, 20'000'000).mouse_dx, 0.0) << bad;
    // The broken trial stays open and silent until it is ended.
    EXPECT_EQ(e.advance(0.01f, 30'000'000).mouse_dx, 0.0) << bad;
    EXPECT_TRUE(e.trial_active());
    const auto result = e.end_measurement();
    ASSERT_TRUE(result) << bad;
    EXPECT_EQ(result->axis, "trial");
    EXPECT_EQ(result->error, std::string(kTrialTimingText)) << bad;
    EXPECT_FALSE(e.trial_active());
  }
}

TEST_F(Measurement, RightStickTrialDeflectsThenReleases) {
  Engine e =
      test_driver::make_engine(gyro_profile(GyroOutput::right_stick, GamepadTarget::xbox_360));
  ASSERT_TRUE(e.start_trial_turn(360.0f));
  ASSERT_TRUE(e.frame().pad);
  int full = 0;
  std::uint64_t now = 0;
  // The limit of 140 leaves some slack over the 128 ticks expected, so a trial that runs too long
  // ends the loop and fails the checks below.
  for (int i = 0; i < 140 && e.trial_active(); ++i) {
    now += test_driver::kTickNs;
    const OutputFrame& f = e.advance(test_driver::kTickSeconds, now);
    ASSERT_TRUE(f.pad);
    if (f.pad->right_x == 32767) ++full;
    EXPECT_EQ(f.pad->right_y, 0);
    EXPECT_EQ(f.mouse_dx, 0.0);
  }
  // 360° at 360°/s of full deflection: one second of ticks.
  EXPECT_EQ(full, 128);
  EXPECT_FALSE(e.trial_active());
  // The tick after the trial must bring the stick back to centre, or the game would go on turning.
  EXPECT_EQ(e.advance(test_driver::kTickSeconds, now + test_driver::kTickNs).pad->right_x, 0);
}

TEST_F(Measurement, AStickTurnLeavesRoomForTheUsersOwnDeflection) {
  Profile p = gyro_profile(GyroOutput::right_stick, GamepadTarget::xbox_360);
  // Without a deadzone the user's own stick values are not cut by one before they are combined
  // with the turn.
  p.input.deadzone_right = 0.0f;
  TurnBinding turn;
  turn.input = "south";
  turn.degrees = 90.0f;
  turn.duration_ms = 0.0f;
  turn.output = AimOutput::right_stick;
  p.gyro.motion.turns.push_back(turn);
  Engine e = test_driver::make_engine(p);
  // The user holds the right stick fully in the turn's direction: no room, no progress.
  e.map_event(InputEvent::axis(2, 32767, 1000));
  // The button press queues the 90° turn while the stick is already held over, so the turn finds
  // no free deflection from its first tick.
  e.map_event(InputEvent::button(0, true, 2000));
  std::uint64_t now = 0;
  for (int i = 0; i < 10; ++i) {
    const OutputFrame& f = e.advance(test_driver::kTickSeconds, now += test_driver::kTickNs);
    EXPECT_EQ(f.pad->right_x, 32767);
  }
  // Exactly the full angle remains. Had the turn counted ticks on which the stick was already at
  // its limit, the game would turn less than 90°.
  EXPECT_EQ(e.turn_stick_remaining(), 90.0f);
  // Back at rest: the turn takes the whole stick, 360°/s × 1/128 s a tick, 32 ticks for 90°.
  e.map_event(InputEvent::axis(2, 0, now += 1000));
  int ticks = 0;
  while (e.turn_stick_remaining() != 0.0f && ticks < 100) {
    // Each tick covers 360 / 128 = 2.8125°, and 32 of them make exactly 90°, so the last tick
    // still needs full deflection.
    const OutputFrame& f = e.advance(test_driver::kTickSeconds, now += test_driver::kTickNs);
    EXPECT_EQ(f.pad->right_x, 32767) << ticks;
    ++ticks;
  }
  EXPECT_EQ(ticks, 32);
  EXPECT_EQ(e.advance(test_driver::kTickSeconds, now += test_driver::kTickNs).pad->right_x, 0);
}

TEST_F(Measurement, EndMeasureResults) {
  Engine none = test_driver::make_engine(gyro_profile());
  EXPECT_FALSE(none.end_measurement());

  // A passthrough output reports nothing, and the measurement is closed all the same.
  Engine pass =
      test_driver::make_engine(gyro_profile(GyroOutput::dualsense_imu, GamepadTarget::dualsense));
  // The flag is set directly because begin_measure refuses a passthrough output and could not
  // reach this state.
  EngineTestAccess::measuring(pass, true);
  EXPECT_FALSE(pass.end_measurement());
  EXPECT_FALSE(pass.measurement_axis());

  Profile p = gyro_profile();
  // The profile's scale differs from the 30 passed below, so the result shows which of the two was
  // used.
  p.gyro.counts_per_degree = 12.5f;
  Engine e = test_driver::make_engine(p);
  ASSERT_TRUE(e.begin_measure("yaw", 30.0f));
  EXPECT_EQ(e.scale_override(), 30.0f);
  // A reset in the middle does not close the measurement. It still ends with its axis and scale,
  // but with an error attached.
  e.reset_pose();
  auto result = e.end_measurement();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->axis, "yaw");
  EXPECT_EQ(result->output, GyroOutput::mouse);
  EXPECT_EQ(result->scale, 30.0f);
  EXPECT_EQ(result->error, std::string(kPoseResetText));
  EXPECT_FALSE(e.scale_override());
  // The node's parameters are the profile's again, and it measures nothing.
  EXPECT_EQ(*measure_param(e, "scale"), 12.5);
  EXPECT_EQ(measure_param(e, "cal_measure"), nullptr);
  EXPECT_FALSE(e.end_measurement());

  // Without a scale the profile's; a pose reset outside a measurement records nothing.
  e.reset_pose();
  ASSERT_TRUE(e.begin_measure("pitch", std::nullopt));
  result = e.end_measurement();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->scale, 12.5f);
  EXPECT_EQ(result->error, std::nullopt);

  Engine stick =
      test_driver::make_engine(gyro_profile(GyroOutput::right_stick, GamepadTarget::xbox_360));
  ASSERT_TRUE(stick.begin_measure("yaw", std::nullopt));
  // With no scale given, the stick reports the profile's full-scale rate, here the default of
  // 360°/s.
  EXPECT_EQ(stick.end_measurement()->scale, 360.0f);
  EXPECT_EQ(*measure_param(stick, "stick_out_dps"), 360.0);
}

TEST_F(Measurement, TurnedYawIsMeasured) {
  Engine e = test_driver::make_engine(gyro_profile());
  ASSERT_TRUE(e.begin_measure("yaw", std::nullopt));
  // 90°/s for one second, the controller lying flat.
  constexpr std::uint64_t kStep = 3'906'250;
  std::uint64_t t = 1'000'000'000;
  for (int i = 0; i < 256; ++i) {
    t += kStep;
    // Gravity lies wholly on the second axis and the rotation is about that same axis, which makes
    // it pure yaw. The gyro rate is converted from degrees to radians per second.
    e.map_event(InputEvent::sensor(InputKind::Accel, 0.0f, 9.80665f, 0.0f, t, 0));
    e.map_event(InputEvent::sensor(InputKind::Gyro, 0.0f,
                                   90.0f * std::numbers::pi_v<float> / 180.0f, 0.0f, t, 0));
  }
  const auto result = e.end_measurement();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error, std::nullopt);
  // Only the size of the turn is checked, not its direction, with 2° allowed for the sensor
  // processing.
  EXPECT_NEAR(std::fabs(result->degrees), 90.0f, 2.0f);
}

}  // namespace
}  // namespace pivora::engine
