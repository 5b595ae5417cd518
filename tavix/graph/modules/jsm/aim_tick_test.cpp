/*
 * Drives jsm_aim_tick at a fixed 128 ticks per second and checks the mouse counts, stick rates and
 * flick state it leaves behind. Each test fills an AimRig with settings and hand-built stick
 * records, ticks it, and compares the result with figures worked out from 40 counts per degree.
 * The rig's state lives on from tick to tick, so tests that keep using a rig depend on the ticks
 * before. The stick records do not come from the analog step: a test that needs a previous
 * position or a release writes it itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/jsm/aim.h"

namespace tavix::graph::jsm {
namespace {

// A power of two, so products with round rates stay exact in float: 10 degrees per second is
// 0.078125 degrees a tick, or 3.125 counts.
constexpr float kAimTickDt = 1.0f / 128.0f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kAimTickInf = std::numeric_limits<float>::infinity();
constexpr float kAimTickNan = std::numeric_limits<float>::quiet_NaN();

AimStickInput stick_at(JsmStickModeCode mode, float x, float y) {
  AimStickInput s;
  s.mode = JsmStickMode::of(mode);
  s.position = {x, y};
  // The analog step reads a unit vector at the edge as travel 1 exactly.
  const float length = std::sqrt(x * x + y * y);
  // The sine and cosine of stick_towards can give a length that rounds to just under 1; the margin
  // still counts it as at the edge.
  s.at_edge = length >= 0.9999f;
  s.travel = s.at_edge ? 1.0f : length;
  // Any travel engages the stick here, whatever the mode, while the analog step asks the flick
  // modes for a push past the outer edge.
  s.engaged = s.travel > 0.0f;
  return s;
}

// A stick pointing at `degrees` in the flick stick's sense (0 forward, positive to the left).
AimStickInput stick_towards(JsmStickModeCode mode, float degrees) {
  const float a = degrees * kPi / 180.0f;
  // -90 degrees gives (1, 0) within rounding, a push to the right; 90 gives (-1, 0).
  return stick_at(mode, -std::sin(a), std::cos(a));
}

// Aim ticks with a gyro sensitivity of 1 and 40 counts per degree.
struct AimRig {
  JsmSettings s;
  GyroAimState state;
  AimTickOutput out;
  std::array<AimStickInput, 2> sticks{};
  GyroActionSet actions;
  JsmButtonSet held;

  // Equal minimum and maximum sensitivities keep the factor at 1 at any gyro speed, so the
  // expected counts need no ramp.
  AimRig() { s.gyro.min_gyro_sens = s.gyro.max_gyro_sens = {1.0f, 1.0f}; }

  // Returns a copy of `out`, so a result kept from one tick survives the next. The default
  // arguments deliver a new gyro sample of zero, which leaves the sticks and flicks as the sources
  // of motion.
  AimTickOutput tick(JsmVec3 sample = {}, JsmGyroTickMode mode = JsmGyroTickMode::NewSample) {
    // Looks in `held` during the tick, so buttons may be changed between ticks.
    const auto pressed = [&](const JsmTarget& t) { return held.contains(t.code); };
    jsm_aim_tick(out, state, s.gyro, s.motion, s.virtual_sticks, s.accel, GravityEstimate{},
                 kAimTickDt, sample, sticks, actions, pressed, mode, kAimTickDt);
    return out;
  }
  // Ticks until `ticks` have run or the flick ends; returns the summed mouse x.
  float run(int ticks, float* turn_total = nullptr) {
    float total = 0.0f;
    for (int i = 0; i < ticks; ++i) {
      tick();
      total += out.mouse_x;
      // stick_turn is a rate in degrees per second; times the tick length it becomes degrees. It
      // is added to the caller's value, so several runs can share one total.
      if (turn_total) *turn_total += out.stick_turn * kAimTickDt;
    }
    return total;
  }
};

TEST(JsmAimTick, GyroButtonAndGyroActions) {
  using K = JsmGyroButton::Kind;
  const JsmTarget zl = JsmTarget::button(JsmButton::ZL);
  struct Case {
    const char* what;
    std::optional<JsmGyroButtonSetting> button;
    bool zl_held;
    bool left_engaged;
    GyroActionSet actions;
    bool on;
  };
  const auto off_on = [&](K kind) {
    return JsmGyroButtonSetting{{kind, zl}, JsmGyroButtonMode::GyroOff};
  };
  // With kind None nothing can count as pressed, so this setting keeps the gyro off until an
  // action forces it on.
  const auto on_on = [&](K kind) {
    return JsmGyroButtonSetting{{kind, zl}, JsmGyroButtonMode::GyroOn};
  };
  const auto act = [](std::initializer_list<GyroAction> a) { return GyroActionSet::of(a); };
  const Case cases[] = {
      {"no button", std::nullopt, false, false, {}, true},
      {"GYRO_OFF released", off_on(K::Target), false, false, {}, true},
      {"GYRO_OFF held", off_on(K::Target), true, false, {}, false},
      {"GYRO_ON released", on_on(K::Target), false, false, {}, false},
      {"GYRO_ON held", on_on(K::Target), true, false, {}, true},
      {"GYRO_ON = NONE", on_on(K::None), true, false, {}, false},
      {"GYRO_OFF = NONE", off_on(K::None), true, false, {}, true},
      {"GYRO_OFF = LEFT_STICK engaged", off_on(K::LeftStick), false, true, {}, false},
      {"GYRO_OFF = RIGHT_STICK, left engaged", off_on(K::RightStick), false, true, {}, true},
      {"GYRO_ON action forces on", on_on(K::None), false, false, act({GyroAction::GyroOn}), true},
      {"GYRO_OFF action forces off", std::nullopt, false, false, act({GyroAction::GyroOff}), false},
      {"GYRO_OFF action wins", off_on(K::Target), true, false,
       act({GyroAction::GyroOn, GyroAction::GyroOff}), false},
  };
  for (const Case& c : cases) {
    // A new rig for each row keeps the state of one case out of the next.
    AimRig rig;
    rig.s.gyro.gyro_button = c.button;
    if (c.zl_held) rig.held.insert(JsmButton::ZL);
    // Sets the flag alone. The position stays centred, so the counts come from the gyro.
    rig.sticks[0].engaged = c.left_engaged;
    rig.actions = c.actions;
    // 10 degrees per second of yaw for one tick at 40 counts per degree.
    const AimTickOutput o = rig.tick({0.0f, 0.0f, 10.0f});
    EXPECT_FLOAT_EQ(o.mouse_x, c.on ? 3.125f : 0.0f) << c.what;
    // A gyro that is switched off has to report no speed either, not just no counts.
    EXPECT_FLOAT_EQ(o.gyro_speed, c.on ? 10.0f : 0.0f) << c.what;
  }
}

TEST(JsmAimTick, StickAimAcceleratesToTheCap) {
  AimRig rig;
  rig.s.gyro.stick_acceleration_rate = 64.0f;  // +0.5 a tick
  rig.s.gyro.stick_acceleration_cap = 1.5f;
  rig.sticks[0] = stick_at(JsmStickModeCode::Aim, 1.0f, 0.0f);
  // Full deflection: 360 degrees per second at 40 counts per degree, times the multiplier.
  EXPECT_FLOAT_EQ(rig.tick().mouse_x, 112.5f);
  // The multiplier runs 1, 1.5 and would be 2 on the third tick: 112.5, 168.75, then 225 if the
  // cap did not hold it.
  EXPECT_FLOAT_EQ(rig.tick().mouse_x, 168.75f);
  EXPECT_FLOAT_EQ(rig.tick().mouse_x, 168.75f);  // capped at 1.5
  // Leaving the edge resets the multiplier; the power curve shapes the deflection.
  rig.s.gyro.stick_power = 2.0f;
  rig.s.gyro.stick_axis_y = -1.0f;
  // Straight up with no x part, so mouse_x has to drop to zero at once, with nothing left over
  // from the accelerated ticks.
  rig.sticks[0] = stick_at(JsmStickModeCode::Aim, 0.0f, 0.5f);
  const AimTickOutput o = rig.tick();
  EXPECT_FLOAT_EQ(o.mouse_x, 0.0f);
  EXPECT_FLOAT_EQ(o.mouse_y, -28.125f);  // 0.25 · 112.5, axis inverted
  // Back at 1, so the next push to the edge ramps from the start again.
  EXPECT_FLOAT_EQ(rig.state.flick_sticks[0].stick_accel, 1.0f);
}

TEST(JsmAimTick, MouseAreaFollowsTheRawStick) {
  AimRig rig;
  rig.sticks[1].mode = JsmStickMode::of(JsmStickModeCode::MouseArea);
  // The step in raw is (0.25, -0.25) and comes out as (32, -32), 128 counts per unit. `engaged`
  // stays false and `position` centred, so the motion must depend on neither.
  rig.sticks[1].raw = {0.5f, 0.25f};
  rig.sticks[1].previous_raw = {0.25f, 0.5f};
  const AimTickOutput o = rig.tick();
  EXPECT_FLOAT_EQ(o.mouse_x, 32.0f);
  EXPECT_FLOAT_EQ(o.mouse_y, -32.0f);
}

TEST(JsmAimTick, FlickMovesItsAngleInCountsOverTheFlickTime) {
  struct Case {
    const char* what;
    float exponent;
    float degrees;  // where the stick is pushed
    float counts;   // the flick's total
    int ticks;      // ticks until it ends, counted from the tick of the push
  };
  // 0.1 s is 12.8 ticks; a 90-degree flick with exponent 1 takes half of that.
  const Case cases[] = {
      {"right, 90 degrees", 0.0f, -90.0f, 3600.0f, 13},
      {"left, 45 degrees", 0.0f, 45.0f, -1800.0f, 13},
      {"right, 90 degrees, exponent 1", 1.0f, -90.0f, 3600.0f, 7},
      {"backwards, exponent 1", 1.0f, 179.0f, -7160.0f, 13},
  };
  for (const Case& c : cases) {
    AimRig rig;
    // The flick time scales with (angle / 180) to this exponent. At exponent 1, 90 degrees takes
    // 0.1 · 0.5 = 0.05 s or 6.4 ticks, and 179 degrees about 12.73 ticks, which end on ticks 7 and
    // 13.
    rig.s.gyro.flick_time_exponent = c.exponent;
    rig.sticks[1] = stick_towards(JsmStickModeCode::Flick, c.degrees);
    // This tick starts the flick and is not among c.ticks: a case of 13 runs 14 ticks in all, and
    // the flick is still on after the 13th.
    float total = rig.run(1);
    EXPECT_TRUE(rig.state.flick_sticks[1].flicking) << c.what;
    // A release must not cancel the flick; the rest plays out with the stick centred.
    rig.sticks[1] = stick_at(JsmStickModeCode::Flick, 0.0f, 0.0f);  // released at once
    total += rig.run(c.ticks - 1);
    EXPECT_TRUE(rig.state.flick_sticks[1].flicking) << c.what;
    total += rig.run(1);
    EXPECT_FALSE(rig.state.flick_sticks[1].flicking) << c.what;
    // A push to the left counts negative: 45 degrees · 40 is 1800 counts, so -1800.
    EXPECT_NEAR(total, c.counts, 0.05f) << c.what;
    // Compared exactly, because a finished flick may not leave even a rounding remainder for later
    // ticks.
    EXPECT_EQ(rig.run(3), 0.0f) << c.what;
  }
}

TEST(JsmAimTick, FlickSnapAndDeadzoneAngle) {
  AimRig rig;
  rig.s.gyro.flick_snap_mode = JsmFlickSnapMode::Four;
  rig.sticks[0] = stick_towards(JsmStickModeCode::Flick, -70.0f);
  // With the previous position equal to the current one the held stick does not rotate, so the sum
  // is the flick alone. 70 degrees lies 20 from 90 and 70 from 0, hence the snap to 90.
  rig.sticks[0].previous_position = rig.sticks[0].position;
  EXPECT_NEAR(rig.run(20), 3600.0f, 0.05f);  // snapped to 90

  // Within the deadzone angle of forward: no flick, but turning afterwards rotates.
  AimRig dz;
  dz.s.gyro.flick_deadzone_angle = 10.0f;
  dz.sticks[0] = stick_towards(JsmStickModeCode::Flick, -5.0f);
  dz.sticks[0].previous_position = dz.sticks[0].position;
  EXPECT_EQ(dz.run(20), 0.0f);
  // The stick has been engaged since the 20 ticks above, so this move is a rotation. As a fresh
  // push, -15 degrees would lie outside the 10-degree deadzone angle and start a flick.
  dz.sticks[0] = stick_towards(JsmStickModeCode::Flick, -15.0f);
  dz.sticks[0].previous_position = stick_towards(JsmStickModeCode::Flick, -5.0f).position;
  // 10 degrees in one tick is above the smoothing band and passes whole: 400 counts.
  EXPECT_NEAR(dz.tick().mouse_x, 400.0f, 0.05f);
}

TEST(JsmAimTick, RotationAcrossBackwardsTakesTheShortWay) {
  AimRig rig;
  rig.s.gyro.rotate_smooth_override = 0.0f;  // no smoothing band
  rig.sticks[0] = stick_towards(JsmStickModeCode::RotateOnly, 179.0f);
  EXPECT_EQ(rig.tick().mouse_x, 0.0f);  // engaging starts no flick in ROTATE_ONLY
  rig.sticks[0] = stick_towards(JsmStickModeCode::RotateOnly, -179.0f);
  // Plain subtraction of the two angles gives -358 degrees; taken the short way it is +2, and 2 ·
  // 40 makes the 80 counts.
  rig.sticks[0].previous_position = stick_towards(JsmStickModeCode::RotateOnly, 179.0f).position;
  EXPECT_NEAR(rig.tick().mouse_x, -80.0f, 0.01f);  // 2 degrees to the left
}

TEST(JsmAimTick, FlickToAStick) {
  AimRig rig;
  rig.s.virtual_sticks.flick_stick_output = JsmGyroOutput::RightStick;
  rig.sticks[1] = stick_towards(JsmStickModeCode::Flick, -90.0f);
  float turned = 0.0f;
  rig.run(1, &turned);
  // A quarter turn at 360 degrees per second needs 0.25 s: 33 ticks until the time passes it.
  EXPECT_FLOAT_EQ(rig.out.stick_turn, 360.0f);
  EXPECT_EQ(rig.out.mouse_x, 0.0f);
  rig.sticks[1] = stick_at(JsmStickModeCode::Flick, 0.0f, 0.0f);
  // 32 / 128 is exactly 0.25 s. The flick still counts as running at that instant and ends one
  // tick later.
  rig.run(32, &turned);
  EXPECT_TRUE(rig.state.flick_sticks[1].flicking);
  rig.run(1, &turned);
  EXPECT_FALSE(rig.state.flick_sticks[1].flicking);
  EXPECT_EQ(rig.out.stick_turn, 0.0f);
  // The turn comes in whole ticks of 2.8125 degrees, so the total may miss 90 by one of them.
  EXPECT_NEAR(turned, 90.0f, 360.0f * kAimTickDt);
}

TEST(JsmAimTick, QueuedFlicks) {
  struct Case {
    const char* what;
    JsmGyroOutput output;
    std::optional<float> own_time;
    float angle;
    int ticks;  // ticks until it is removed
    float mouse;
    float turn;
  };
  const Case cases[] = {
      {"mouse, flick time", JsmGyroOutput::Mouse, std::nullopt, 90.0f, 13, 3600.0f, 0.0f},
      {"mouse, own time", JsmGyroOutput::Mouse, 0.05f, -45.0f, 7, -1800.0f, 0.0f},
      {"PS motion goes to the mouse too", JsmGyroOutput::PsMotion, std::nullopt, 90.0f, 13, 3600.0f,
       0.0f},
      {"stick, calibration speed", JsmGyroOutput::LeftStick, std::nullopt, 90.0f, 32, 0.0f, 90.0f},
      {"stick, slower own time", JsmGyroOutput::RightStick, 0.5f, -90.0f, 64, 0.0f, -90.0f},
  };
  for (const Case& c : cases) {
    AimRig rig;
    rig.s.virtual_sticks.flick_stick_output = c.output;
    // The start is the clock before the first tick, so n ticks later n / 128 s have passed: 0.1 s
    // ends on tick 13, 0.05 s on tick 7. Positive angles go right here, the opposite of
    // stick_towards.
    rig.state.queued_flicks.push_back({c.own_time, rig.state.time, c.angle, 0.0f, 0.0f});
    float turned = 0.0f;
    float mouse = rig.run(c.ticks - 1, &turned);
    EXPECT_EQ(rig.state.queued_flicks.size(), 1u) << c.what;
    mouse += rig.run(1, &turned);
    EXPECT_TRUE(rig.state.queued_flicks.empty()) << c.what;
    EXPECT_NEAR(mouse, c.mouse, 0.05f) << c.what;
    // Much tighter than for a stick flick, which may be a tick out: 90 degrees over 32 ticks is
    // 2.8125 a tick, and -90 over 64 is -1.40625.
    EXPECT_NEAR(turned, c.turn, 1e-3f) << c.what;
  }
}

TEST(JsmAimTick, GyroToAStickDropsStickMouseMotion) {
  AimRig rig;
  rig.s.virtual_sticks.gyro_output = JsmGyroOutput::RightStick;
  // At full deflection this would add 112.5 mouse counts a tick; they have to vanish while the
  // gyro drives a stick.
  rig.sticks[0] = stick_at(JsmStickModeCode::Aim, 1.0f, 0.0f);
  rig.state.queued_flicks.push_back({0.05f, rig.state.time, 90.0f, 0.0f, 0.0f});
  const AimTickOutput o = rig.tick({0.0f, 0.0f, 10.0f});
  EXPECT_FLOAT_EQ(o.gyro_stick.x, 10.0f);
  EXPECT_GT(o.mouse_x, 0.0f);  // the queued flick only
  // Without a new sample the gyro adds nothing, and a stick output keeps its last value.
  const AimTickOutput still = rig.tick({0.0f, 0.0f, 99.0f}, JsmGyroTickMode::NoSample);
  EXPECT_FLOAT_EQ(still.gyro_stick.x, 10.0f);
  // 0.05 s is 6.4 ticks, so the flick spans seven: the two kept results and five more. Stick
  // motion leaking into any of them would spoil the 3600.
  EXPECT_NEAR(rig.run(5) + o.mouse_x + still.mouse_x, 3600.0f, 0.05f);
  const AimTickOutput reset = rig.tick({}, JsmGyroTickMode::Reset);
  EXPECT_EQ(reset.gyro_stick.x, 0.0f);

  // Here nothing is held over: without a sample both the mouse counts and gyro_rotation fall to 0,
  // unlike gyro_stick above.
  AimRig mouse;
  mouse.tick({0.0f, 0.0f, 10.0f});
  EXPECT_EQ(mouse.tick({0.0f, 0.0f, 10.0f}, JsmGyroTickMode::NoSample).mouse_x, 0.0f);
  mouse.s.virtual_sticks.gyro_output = JsmGyroOutput::LeftStickRotation;
  EXPECT_FLOAT_EQ(mouse.tick({0.0f, 0.0f, 10.0f}).gyro_rotation, 10.0f);
  EXPECT_EQ(mouse.tick({0.0f, 0.0f, 10.0f}, JsmGyroTickMode::NoSample).gyro_rotation, 0.0f);
}

TEST(JsmAimTick, FlicksWithoutAFinitePlaybackTimeEndAtOnce) {
  // Unmended, a flick time of infinity or NaN never reaches its end: `flicking` stays set and
  // queued flicks stay queued for ever.
  struct Case {
    const char* what;
    float flick_time;
    float exponent;
  };
  const Case cases[] = {
      {"infinite flick time", kAimTickInf, 0.0f},
      {"NaN flick time", kAimTickNan, 0.0f},
      {"exponent that overflows", 0.1f, -1000.0f},
      {"NaN exponent", 0.1f, kAimTickNan},
  };
  for (const Case& c : cases) {
    AimRig rig;
    rig.s.gyro.flick_time = c.flick_time;
    rig.s.gyro.flick_time_exponent = c.exponent;
    // One degree makes the base 1 / 180, so the exponent -1000 gives 180 to the power 1000, which
    // overflows to infinity.
    rig.sticks[1] = stick_towards(JsmStickModeCode::Flick, -1.0f);
    rig.state.queued_flicks.push_back({std::nullopt, rig.state.time, 10.0f, 0.0f, 0.0f});
    // A single tick has to end both flicks; at a plain 0.1 s they would last 13.
    rig.tick();
    EXPECT_FALSE(rig.state.flick_sticks[1].flicking) << c.what;
    EXPECT_TRUE(rig.state.queued_flicks.empty()) << c.what;
    EXPECT_TRUE(std::isfinite(rig.out.mouse_x)) << c.what;
  }
  AimRig stick;
  stick.s.virtual_sticks.flick_stick_output = JsmGyroOutput::LeftStick;
  // 90 / 1e-40 is 9e41, beyond the largest float of about 3.4e38, although the calibration itself
  // is positive and finite.
  stick.s.virtual_sticks.virtual_stick_calibration = 1e-40f;  // a playback time of infinity
  stick.sticks[0] = stick_towards(JsmStickModeCode::Flick, -90.0f);
  stick.tick();
  EXPECT_FALSE(stick.state.flick_sticks[0].flicking);
}

TEST(JsmAimTick, NonFiniteOutputsAreWrittenAsZero) {
  AimRig rig;
  rig.s.gyro.real_world_calibration = kAimTickInf;
  rig.s.gyro.stick_sens = {kAimTickInf, kAimTickInf};
  rig.sticks[0] = stick_at(JsmStickModeCode::Aim, 0.5f, 0.0f);
  // The sticks pull opposite ways, so infinities of opposite sign meet and their sum is NaN. The
  // output must be zero for that as well as for infinity.
  rig.sticks[1] = stick_at(JsmStickModeCode::Aim, -0.5f, 0.0f);
  const AimTickOutput o = rig.tick({0.0f, kAimTickNan, 10.0f});
  EXPECT_EQ(o.mouse_x, 0.0f);
  EXPECT_EQ(o.mouse_y, 0.0f);

  // A flick to PS_MOTION turns in counts.
  AimRig turn;
  turn.s.virtual_sticks.flick_stick_output = JsmGyroOutput::PsMotion;
  turn.s.gyro.real_world_calibration = kAimTickInf;
  turn.sticks[0] = stick_towards(JsmStickModeCode::Flick, -90.0f);
  turn.tick();
  EXPECT_EQ(turn.tick().stick_turn, 0.0f);
}

TEST(JsmAimTick, AllocatesNothingAfterTheStateIsMade) {
  AimRig rig;
  // Smoothing and the trackball are switched on so that the count covers their paths too.
  rig.s.gyro.gyro_smooth_threshold = 50.0f;
  rig.actions = GyroActionSet::of({GyroAction::GyroTrackball});
  // Counting starts once the rig and the action set exist, so their set-up is left out. From here
  // on even push_back has to find its room without allocating.
  const tavix::testing::AllocationCounter allocations;
  for (int i = 0; i < 64; ++i) {
    rig.sticks[0] = stick_towards(JsmStickModeCode::Flick, static_cast<float>(i * 7));
    rig.sticks[1] = stick_towards(JsmStickModeCode::Aim, static_cast<float>(i * 3));
    // One flick joins on each tick and lasts about 13, so roughly that many are queued together.
    rig.state.queued_flicks.push_back({std::nullopt, rig.state.time, 30.0f, 0.0f, 0.0f});
    rig.tick({1.0f, 2.0f, 3.0f});
  }
  EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph::jsm
