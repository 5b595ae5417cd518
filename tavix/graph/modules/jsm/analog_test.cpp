/*
 * Drives the analog stage one tick at a time and checks the buttons, stick readings and pad
 * trigger values it reports. The trigger tests feed pulls to jsm_trigger_buttons and write each
 * tick as one character, so a whole press reads as a string. The step tests call jsm_analog_step
 * and look at the JsmAnalogState it updates. That state carries history from tick to tick, so a
 * sequence keeps one state while independent cases start from a fresh one. Time passes only
 * through the dt given to each call, so durations are counted in ticks.
 */
#include "tavix/graph/modules/jsm/analog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavix::graph::jsm {
namespace {

// A power of two, so small multiples of it are exact in float and the tick counts below do not
// hang on rounding: 0.15 s is 19.2 ticks and 0.04 s is 5.12 ticks.
constexpr float kAnalogDt = 1.0f / 128.0f;
using M = JsmTriggerModeCode;

// Buttons per tick as text: '.' none, 's' soft, 'f' full, 'b' both.
std::string trigger_ticks(M mode, const std::vector<float>& pulls, float threshold = 0.0f) {
  JsmStickSettings settings;
  settings.zl_mode = JsmTriggerMode::of(mode);
  settings.trigger_threshold = threshold;
  // One state for the whole sequence: skip delays and hair trigger direction depend on earlier
  // pulls, so a character can only be read together with the ones before it.
  JsmAnalogState state;
  std::string out;
  for (float pull : pulls) {
    // Only the left trigger is under test; the right one stays at rest with a pull of 0.
    const JsmTriggerButtons b = jsm_trigger_buttons(state, settings, kAnalogDt, pull, 0.0f);
    out += b.zl ? (b.zlf ? 'b' : 's') : (b.zlf ? 'f' : '.');
  }
  return out;
}

std::vector<float> hold(float pull, int ticks) {
  return std::vector<float>(static_cast<std::size_t>(ticks), pull);
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(JsmTriggerButtons, EveryModeTickByTick) {
  // The skip delay of 0.15 s passes on the 20th tick after the press (19.2 ticks).
  struct Case {
    // Printed when the case fails, since the loop reports the same source line for every case.
    const char* what;
    M mode;
    std::vector<float> pulls;
    std::string want;
  };
  // Shared by the modes without a skip delay. The pull passes through soft on the way up and on
  // the way down, so the string shows both directions.
  const std::vector<float> press_full_release{0, 0.5f, 1, 1, 0.5f, 0};
  // In the delayed modes the first soft tick prints '.', because the machine still waits to see
  // whether a full pull follows. With 21 ticks at 0.5 the press is tick 1 and 20/128 s = 0.156 s
  // have passed on tick 21, hence 20 dots before the first 's'. A tap ends before that, so its
  // soft press shows up on the release tick instead.
  const Case cases[] = {
      {"no full", M::NoFull, press_full_release, ".ssss."},
      {"no skip", M::NoSkip, press_full_release, ".sbbs."},
      {"no skip exclusive", M::NoSkipExclusive, press_full_release, ".sffs."},
      {"must skip: quick full gives only full", M::MustSkip, {0.5f, 1, 1, 0.5f, 0, 0}, ".ff..."},
      {"must skip: past the delay only soft", M::MustSkip, join({hold(0.5f, 21), hold(1, 2)}),
       std::string(20, '.') + "sss"},
      {"may skip: past the delay, then both", M::MaySkip, join({hold(0.5f, 21), hold(1, 2)}),
       std::string(20, '.') + "sbb"},
      {"must skip: a tap is one tick of soft", M::MustSkip, {0.5f, 0.5f, 0, 0, 0}, "..s.."},
      {"must skip r: soft at once, full replaces it", M::MustSkipR, {0.5f, 1, 0.5f, 0}, "sf.."},
      {"may skip r: soft, past the delay, then both", M::MaySkipR,
       join({hold(0.5f, 21), hold(1, 1), hold(0.5f, 1), hold(0, 1)}), std::string(21, 's') + "bs."},
      {"after full, pressing short of full again adds nothing",
       M::MustSkip,
       {0.5f, 1, 0.5f, 1, 0.5f, 0},
       ".f.f.."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trigger_ticks(c.mode, c.pulls), c.want) << c.what;
  }
}

TEST(JsmTriggerButtons, HairTriggerFollowsTheDirectionOfThePull) {
  // The 20 pulls match the 20 characters one to one. The press shows on the third tick, the
  // release on the third falling sample (0.6, 0.55, 0.5) and the second press on the third rising
  // one (0.9, 0.95, 1.0), so a change of direction takes effect a little after it begins.
  const std::vector<float> pulls = join({hold(0.5f, 5),
                                         {0.55f, 0.6f, 0.65f},
                                         hold(0.65f, 3),
                                         {0.6f, 0.55f, 0.5f, 0.45f},
                                         hold(0.45f, 2),
                                         {0.9f, 0.95f, 1.0f}});
  // Pressed by the rise from rest, kept through a steady hold at any pull, released by a steady
  // fall, pressed again by a rise.
  EXPECT_EQ(trigger_ticks(M::NoFull, pulls, -1.0f), "..sssssssssss......s");
}

TEST(JsmAnalogStep, PadModeDigitalOnlyAndTouchpad) {
  JsmStickSettings settings;
  // pad_of(1) sends the left trigger's value to pad trigger 1, so the index checked below is that
  // of the target, not of the source.
  settings.zl_mode = JsmTriggerMode::pad_of(1);
  // MustSkip would hold back a soft pull during its delay. ZR is expected on the very first tick,
  // which shows that the digital flag does not go through this mode.
  settings.zr_mode = JsmTriggerMode::of(M::MustSkip);
  JsmAnalogState state;
  JsmAnalogInput in;
  in.triggers[0] = {true, 0.01f};
  // The right trigger has no analog value: its digital flag acts as a full pull in NO_FULL.
  in.digital_triggers[1] = true;
  jsm_analog_step(state, settings, kAnalogDt, in);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(state.pad_triggers[1]);
  EXPECT_FLOAT_EQ(*state.pad_triggers[1], 0.01f);  // passes even below the threshold
  EXPECT_FALSE(state.pad_triggers[0]);
  EXPECT_FALSE(state.pressed.contains(JsmButton::ZL));
  EXPECT_TRUE(state.pressed.contains(JsmButton::ZR));
  EXPECT_FALSE(state.pressed.contains(JsmButton::ZRF));
  // The same trigger now drives the pad value and its own buttons: a full pull gives ZL and ZLF
  // together on this tick.
  in.triggers[0] = {true, 1.0f};
  jsm_analog_step(state, settings, kAnalogDt, in);
  EXPECT_TRUE(state.pressed.contains(JsmButton::ZL));
  EXPECT_TRUE(state.pressed.contains(JsmButton::ZLF));
  EXPECT_TRUE(state.pressed.contains(JsmButton::ZR));
  EXPECT_FALSE(state.pressed.contains(JsmButton::ZRF));

  // The touchpad is a trigger: touched is a soft pull, clicked a full one (NO_SKIP).
  in = {};
  // The state is kept while the input starts from empty, so the click two steps later follows a
  // touch that is already held.
  in.touchpad_touched = true;
  jsm_analog_step(state, settings, kAnalogDt, in);
  EXPECT_TRUE(state.pressed.contains(JsmButton::Touch));
  EXPECT_FALSE(state.pressed.contains(JsmButton::Capture));
  in.touchpad_clicked = true;
  jsm_analog_step(state, settings, kAnalogDt, in);
  EXPECT_TRUE(state.pressed.contains(JsmButton::Touch));
  EXPECT_TRUE(state.pressed.contains(JsmButton::Capture));
}

struct StickCase {
  const char* what;
  JsmPair in;
  JsmPair position;
  float travel;
  bool at_edge;
};

// Travel is (length - 0.15) / 0.75, limited to 0..1, and the position keeps the direction of the
// input. For 0.525 that is 0.375 / 0.75 = 0.5. Both borders are checked exactly: 0.15 still reads
// as rest, while 0.9 already counts as the edge.
TEST(JsmAnalogStep, StickDeadzoneEdges) {
  // Inner 0.15, outer 0.1: the travel runs from 0.15 to 0.9.
  const StickCase cases[] = {
      {"inside the inner deadzone", {0.1f, 0.0f}, {0, 0}, 0, false},
      {"exactly on the inner deadzone", {0.0f, 0.15f}, {0, 0}, 0, false},
      {"half-way", {0.0f, -0.525f}, {0, -0.5f}, 0.5f, false},
      {"exactly on the edge", {0.9f, 0.0f}, {1, 0}, 1, true},
      {"past the edge", {0.6f, 0.8f}, {0.6f, 0.8f}, 1, true},
      {"a non-finite component reads 0",
       {std::numeric_limits<float>::quiet_NaN(), 0.9f},
       {0, 1},
       1,
       true},
  };
  for (const StickCase& c : cases) {
    JsmAnalogState state;
    JsmAnalogInput in;
    in.sticks[0] = c.in;
    jsm_analog_step(state, JsmStickSettings{}, kAnalogDt, in);
    const AimStickInput& s = state.sticks[0];
    // Compared with a tolerance, since rescaling by the deadzones is not exact in float.
    EXPECT_NEAR(s.position.x, c.position.x, 1e-6f) << c.what;
    EXPECT_NEAR(s.position.y, c.position.y, 1e-6f) << c.what;
    EXPECT_NEAR(s.travel, c.travel, 1e-6f) << c.what;
    EXPECT_EQ(s.at_edge, c.at_edge) << c.what;
  }
}

TEST(JsmAnalogStep, OrientationAndInversion) {
  struct Case {
    JsmOrientation orientation;
    bool invert_x;
    JsmPair raw;
  };
  // With the input (0.5, 0.25), Left gives (-y, x) and Right gives (y, -x). The last case fixes
  // the order of the two steps: inverting x first gives (-0.5, 0.25), which Left turns into
  // (-0.25, -0.5). Inverting after the turn would give (0.25, 0.5).
  const Case cases[] = {
      {JsmOrientation::Forward, false, {0.5f, 0.25f}},
      {JsmOrientation::Left, false, {-0.25f, 0.5f}},
      {JsmOrientation::Right, false, {0.25f, -0.5f}},
      {JsmOrientation::Backward, false, {-0.5f, -0.25f}},
      {JsmOrientation::Forward, true, {-0.5f, 0.25f}},
      {JsmOrientation::Left, true, {-0.25f, -0.5f}},
  };
  for (const Case& c : cases) {
    JsmStickSettings settings;
    settings.controller_orientation = c.orientation;
    settings.right_stick.invert_x = c.invert_x;
    JsmAnalogState state;
    JsmAnalogInput in;
    in.sticks[1] = {0.5f, 0.25f};
    jsm_analog_step(state, settings, kAnalogDt, in);
    EXPECT_FLOAT_EQ(state.sticks[1].raw.x, c.raw.x) << int(c.orientation) << c.invert_x;
    EXPECT_FLOAT_EQ(state.sticks[1].raw.y, c.raw.y) << int(c.orientation) << c.invert_x;
    // A second step with a centred stick moves the old reading into previous_raw. It must be the
    // oriented value, or the change between two ticks would mix two coordinate frames.
    jsm_analog_step(state, settings, kAnalogDt, JsmAnalogInput{});
    EXPECT_FLOAT_EQ(state.sticks[1].previous_raw.x, c.raw.x);
  }
}

TEST(JsmAnalogStep, RingsAndDirections) {
  struct Case {
    std::uint8_t ring_mode;
    float magnitude;  // along a diagonal
    bool ring;
  };
  // Deadzones 0 and 0: the travel is the magnitude; the edge is 1.
  const Case cases[] = {
      {kRingOuter, 0.8f, true},  {kRingOuter, 0.6f, false}, {kRingOuter, 1.0f, true},
      {kRingOuter, 0.0f, false}, {kRingInner, 0.6f, true},  {kRingInner, 0.8f, false},
      {kRingInner, 1.0f, false}, {kRingInner, 0.0f, false},
  };
  for (const Case& c : cases) {
    JsmStickSettings settings;
    // Without deadzones the magnitudes in the table can be compared with the ring directly. They
    // place its border between 0.6 and 0.8, and a centred stick presses neither kind of ring.
    settings.left_stick.deadzone_inner = settings.left_stick.deadzone_outer = 0.0f;
    settings.left_stick.ring_mode = c.ring_mode;
    JsmAnalogState state;
    JsmAnalogInput in;
    // (0.6, 0.8) has length 1, so the scaled vector is exactly as long as the magnitude, up to
    // rounding.
    in.sticks[0] = {c.magnitude * 0.6f, c.magnitude * 0.8f};
    jsm_analog_step(state, settings, kAnalogDt, in);
    EXPECT_EQ(state.pressed.contains(JsmButton::LRing), c.ring)
        << int(c.ring_mode) << " " << c.magnitude;
    // NO_MOUSE: up and right at this angle (0.6 is more than half of 0.8).
    EXPECT_EQ(state.pressed.contains(JsmButton::LUp), c.magnitude > 0.0f);
    EXPECT_EQ(state.pressed.contains(JsmButton::LRight), c.magnitude > 0.0f);
    EXPECT_FALSE(state.pressed.contains(JsmButton::LDown));
    EXPECT_EQ(state.sticks[0].engaged, c.magnitude > 0.0f);
  }
}

TEST(StickDpadDirections, HalfAndRatio) {
  // The fields stand for left, right, up and down. The smaller component counts only above half of
  // the larger: 0.4 against 1 is dropped, 0.6 against 1 is kept.
  EXPECT_EQ(stick_dpad_directions(1, 0.4f), (StickDirections{false, true, false, false}));
  EXPECT_EQ(stick_dpad_directions(-1, -0.6f), (StickDirections{true, false, false, true}));
  EXPECT_EQ(stick_dpad_directions(0, 0), StickDirections{});
  EXPECT_EQ(stick_dpad_directions_ratio(1, 1, 0.5f), (StickDirections{false, true, true, false}));
  // Ratio 1: an exact diagonal is left or right only; ratios are clamped to 0..1.
  EXPECT_EQ(stick_dpad_directions_ratio(-0.5f, 0.5f, 1),
            (StickDirections{true, false, false, false}));
  EXPECT_EQ(stick_dpad_directions_ratio(-0.5f, 0.5f, 3),
            (StickDirections{true, false, false, false}));
  EXPECT_EQ(stick_dpad_directions_ratio(0.5f, 0.4f, 1),
            (StickDirections{false, true, false, false}));
  // With x at 0 the larger component is y, so up is reported even at ratio 1.
  EXPECT_EQ(stick_dpad_directions_ratio(0, 0.4f, 1), (StickDirections{false, false, true, false}));
  EXPECT_EQ(stick_dpad_directions_ratio(0.1f, 0.4f, -1),
            (StickDirections{false, true, true, false}));
}

TEST(JsmAnalogStep, EngagementByMode) {
  using S = JsmStickModeCode;
  // Aiming modes engage just outside the inner deadzone, while 0.15 itself does not. The flick
  // modes need more than the edge: 0.9 is not engaged, 0.95 is. The last four modes stay
  // disengaged even at full deflection.
  struct Case {
    S mode;
    float magnitude;
    bool engaged;
  };
  // Inner 0.15, edge 0.9.
  const Case cases[] = {
      {S::Aim, 0.2f, true},           {S::Aim, 0.15f, false},        {S::MouseArea, 0.2f, true},
      {S::Stick, 0.2f, true},         {S::AngleToAxis, 0.2f, true},  {S::Wind, 0.2f, true},
      {S::Midi, 0.2f, true},          {S::Flick, 0.9f, false},       {S::Flick, 0.95f, true},
      {S::FlickOnly, 0.95f, true},    {S::RotateOnly, 0.5f, false},  {S::Steer, 1.0f, false},
      {S::Approximated, 1.0f, false}, {S::ScrollWheel, 1.0f, false}, {S::Latched, 1.0f, false},
  };
  for (const Case& c : cases) {
    JsmStickSettings settings;
    settings.right_stick.mode = JsmStickMode::of(c.mode);
    JsmAnalogState state;
    JsmAnalogInput in;
    in.sticks[1] = {c.magnitude, 0.0f};
    jsm_analog_step(state, settings, kAnalogDt, in);
    EXPECT_EQ(state.sticks[1].engaged, c.engaged) << int(c.mode) << " " << c.magnitude;
    EXPECT_EQ(state.sticks[1].mode.code, c.mode);
    // The stick is pushed to the right, yet in these modes that must not press its direction
    // button.
    EXPECT_FALSE(state.pressed.contains(JsmButton::RRight)) << int(c.mode);
  }
}

TEST(JsmAnalogStep, ScrollWheelPressesOncePerNotch) {
  JsmStickSettings settings;
  settings.left_stick.mode = JsmStickMode::of(JsmStickModeCode::ScrollWheel);
  JsmAnalogState state;
  JsmAnalogInput in;
  int presses = 0;
  std::vector<int> lengths;
  bool was = false;
  // A slow counter-clockwise circle and a little more, one degree a tick, at full deflection.
  for (int deg = 0; deg <= 365; ++deg) {
    // The first sample only sets the starting angle. The samples up to 360 then give twelve
    // notches of 30 degrees, and the five extra ticks let the twelfth press run its full length.
    const float a = static_cast<float>(deg) * 3.14159265f / 180.0f;
    in.sticks[0] = {std::cos(a), std::sin(a)};
    jsm_analog_step(state, settings, kAnalogDt, in);
    const bool now = state.pressed.contains(JsmButton::LLeft);
    EXPECT_FALSE(state.pressed.contains(JsmButton::LRight));
    // Counts rising edges, so a press held over several ticks is one press. A notch takes 30 ticks
    // here and a press six, which leaves a gap between presses.
    if (now && !was) {
      ++presses;
      lengths.push_back(0);
    }
    if (now) ++lengths.back();
    was = now;
  }
  EXPECT_EQ(presses, 12);
  // Each press runs until 0.04 s have passed: six ticks of 1/128 s.
  for (int n : lengths) EXPECT_EQ(n, 6);
  EXPECT_GT(state.sticks[0].scroll_angle, 0.0f);
  // Back at the centre the remainder is dropped.
  in.sticks[0] = {0.0f, 0.0f};
  jsm_analog_step(state, settings, kAnalogDt, in);
  EXPECT_EQ(state.sticks[0].scroll_angle, 0.0f);
  EXPECT_EQ(state.sticks[0].scroll_press, JsmButton::None);

  // Clockwise presses the right direction; crossing ±180 degrees is a small step.
  JsmAnalogState cw;
  // Ten samples make nine steps of -5 degrees, -45 in all. The notch is used up near the end of
  // the loop, at most four ticks of a six-tick press, so LRight is still down afterwards.
  for (int deg = 170; deg <= 215; deg += 5) {
    const float a = static_cast<float>(-deg) * 3.14159265f / 180.0f;
    in.sticks[0] = {std::cos(a), std::sin(a)};
    jsm_analog_step(cw, settings, kAnalogDt, in);
  }
  EXPECT_NEAR(cw.sticks[0].scroll_angle, -15.0f, 1e-3f);  // 45 degrees, one notch of 30 used
  EXPECT_TRUE(cw.pressed.contains(JsmButton::LRight));
}

TEST(JsmAnalogStep, LatchWaitsForTheStickToCentre) {
  JsmStickSettings settings;
  settings.right_stick.mode = JsmStickMode::of(JsmStickModeCode::Latched);
  JsmAnalogState state;
  // Set by hand, to test the release of the latch apart from whatever sets it.
  state.sticks[1].latch = true;
  JsmAnalogInput in;
  // 0.01 lies far inside the inner deadzone of 0.15 and still keeps the latch; in this test only a
  // reading of exactly 0 lets go of it.
  for (JsmPair at : {JsmPair{0.8f, 0.0f}, JsmPair{0.01f, 0.0f}}) {
    in.sticks[1] = at;
    jsm_analog_step(state, settings, kAnalogDt, in);
    EXPECT_TRUE(state.sticks[1].latch);
    EXPECT_FALSE(state.sticks[1].engaged);
    EXPECT_FALSE(state.pressed.contains(JsmButton::RRight));
  }
  in.sticks[1] = {0.0f, 0.0f};
  jsm_analog_step(state, settings, kAnalogDt, in);
  EXPECT_FALSE(state.sticks[1].latch);
}

}  // namespace
}  // namespace tavix::graph::jsm
