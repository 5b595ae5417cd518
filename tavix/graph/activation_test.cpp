/*
 * Checks how binding settings are parsed, how direction names map to axes, and how an input name
 * is judged against a frame. JSON text goes through the from_params functions, pins are written
 * into a fresh PinFrame, and the parsed settings are then asked about that frame by name. Tests
 * share no state, and the table-driven ones print a label or the tested name on failure, so a new
 * case needs only a new row. Numeric cases sit on or close to a limit, so changing a clamp, a
 * tolerance or an inclusive comparison shows up here.
 */
#include "tavix/graph/activation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::PinFrame;
using core::Signal;
using testing::B;
using testing::F;
using testing::V;

// Slots are set up with ensure_slots before the first pin is written, the order every frame in
// these tests follows.
PinFrame frame_of(std::initializer_list<std::pair<std::string_view, Signal>> pins) {
  PinFrame f;
  f.ensure_slots();
  for (const auto& [n, s] : pins) f.set_str(n, s);
  return f;
}

TEST(ActivationConfig, DefaultsAndMistypedValues) {
  ActivationConfig c = ActivationConfig::from_params(testing::params("{}"));
  EXPECT_EQ(c.mode, "down");
  EXPECT_EQ(c.window_ms, 200.0f);
  EXPECT_FALSE(c.sustain);
  EXPECT_FALSE(c.turbo);
  // Each key is judged alone: a number for the mode, a string for the window and 1 for a flag keep
  // their defaults, while the well-typed turbo in the same object is still taken.
  c = ActivationConfig::from_params(
      testing::params(R"({"mode": 5, "window_ms": "50", "sustain": 1, "turbo": true})"));
  EXPECT_EQ(c.mode, "down");
  EXPECT_EQ(c.window_ms, 200.0f);
  EXPECT_FALSE(c.sustain);
  EXPECT_TRUE(c.turbo);
  // The JSON needs a named local because mode is a view into it; with a temporary, the view would
  // dangle by the time it is compared.
  const core::Json binding = core::Json::parse(R"({"mode": "long", "window_ms": 350})");
  c = ActivationConfig::from_params(binding);
  EXPECT_EQ(c.mode, "long");
  EXPECT_EQ(c.window_ms, 350.0f);
}

TEST(PressKind, Parse) {
  // Matching is case-sensitive, and an unknown text gives the same 0 as "down", so a caller can't
  // tell a misspelt mode from the default.
  const std::vector<std::pair<std::string_view, int>> cases = {
      {"short", 1},    {"long", 2}, {"double", 3}, {"on_press", 4}, {"on_release", 5},
      {"sequence", 6}, {"down", 0}, {"analog", 0}, {"Short", 0},    {"", 0},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(PressKind::parse(text), kind) << text;
}

TEST(MidiVelocity, ClampsBeforeDividing) {
  MidiVelocity m = MidiVelocity::from_params(testing::params("{}"));
  EXPECT_FLOAT_EQ(m.vel, 100.0f / 127.0f);
  EXPECT_FLOAT_EQ(m.on, 1.0f);
  EXPECT_FLOAT_EQ(m.off, 0.0f);
  // The lower limits differ: a velocity of 0 is raised to 1 and gives 1/127, while an on value of
  // 0 stays 0. The off value of 200 is cut to 127 first, giving 127/127 = 1.
  m = MidiVelocity::from_params(
      testing::params(R"({"midi_vel": 0, "midi_on": 0, "midi_off": 200})"));
  EXPECT_FLOAT_EQ(m.vel, 1.0f / 127.0f);
  EXPECT_FLOAT_EQ(m.on, 0.0f);  // an on value of 0 is a value

  EXPECT_FLOAT_EQ(m.off, 1.0f);
  // A number written as a string counts as absent, so the default of 100/127 remains rather than
  // 64/127.
  m = MidiVelocity::from_params(testing::params(R"({"midi_vel": "64"})"));
  EXPECT_FLOAT_EQ(m.vel, 100.0f / 127.0f);
}

TEST(Directions, AxesParentsAndMasks) {
  struct Case {
    std::string_view name;
    std::optional<AxisSign> axis;
  };
  // Up and right are positive. A whole stick has no single axis, and "left_stick_upper" makes sure
  // that a name merely starting with a direction is rejected.
  const std::vector<Case> cases = {
      {"dpad_up", AxisSign{"dpad_y", 1}},
      {"dpad_down", AxisSign{"dpad_y", -1}},
      {"dpad_left", AxisSign{"dpad_x", -1}},
      {"dpad_right", AxisSign{"dpad_x", 1}},
      {"left_stick_up", AxisSign{"left_stick_y", 1}},
      {"left_stick_left", AxisSign{"left_stick_x", -1}},
      {"right_stick_down", AxisSign{"right_stick_y", -1}},
      {"right_stick_right", AxisSign{"right_stick_x", 1}},
      {"left_stick", std::nullopt},
      {"left_stick_upper", std::nullopt},
      {"btn_south", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(direction_axis(c.name), c.axis) << c.name;
  // The narrower lookup knows sticks only, although direction_axis accepts the same d-pad name.
  EXPECT_FALSE(stick_direction_axis("dpad_up"));
  EXPECT_EQ(parent_vec_pin("dpad_x"), "dpad");
  EXPECT_EQ(parent_vec_pin("right_stick_y"), "right_stick");
  EXPECT_FALSE(parent_vec_pin("left_trigger"));

  const auto m = stick_direction_mask("right_stick_down");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->stick, 1);
  EXPECT_EQ(m->bit, 8);
  EXPECT_EQ(stick_direction_mask("left_stick_left")->bit, 1);
  EXPECT_FALSE(stick_direction_mask("dpad_left"));

  // Opposite directions meet on one axis: dpad_left sets the negative flag of dpad_x and
  // dpad_right the positive one. left_stick_up claims only the positive half of its axis, and
  // btn_a is no direction, which leaves three of the four names in the set.
  const std::vector<std::string_view> names{"dpad_left", "dpad_right", "left_stick_up", "btn_a"};
  const AxisClaims claims = collect_direction_axes(names);
  EXPECT_EQ(claims.axes.at("dpad_x"), (std::array<bool, 2>{true, true}));
  EXPECT_EQ(claims.axes.at("left_stick_y"), (std::array<bool, 2>{false, true}));
  EXPECT_EQ(claims.directions.size(), 3u);
}

TEST(SplitVecParentPins, WritesOnlyDifferingOrMissingAxes) {
  core::BusMap bus;
  // The stick's x differs from its own axis pin by 0.0005 and is skipped, while its y has no pin
  // and is written. For the d-pad, x is 1 against a pin of 0, so the parent's value wins.
  bus.set("collector:1", "left_stick", V(0.5f, -0.25f));
  bus.set("collector:1", "left_stick_x", F(0.5005f));  // within 0.001
  bus.set("collector:1", "dpad", V(1.0f, 0.0f));
  bus.set("collector:1", "dpad_x", F(0.0f));
  // By the bank key, and from the bank found before: the same frame.
  for (const bool by_bank : {false, true}) {
    SCOPED_TRACE(by_bank ? "by bank" : "by key");
    PinFrame f;
    f.ensure_slots();
    if (by_bank) {
      split_vec_parent_pins(bus.bank("collector:1"), f);
    } else {
      split_vec_parent_pins(bus, "collector:1", f);
    }
    // A skipped component leaves the frame without that pin; the bank's own axis value is not
    // copied over either.
    EXPECT_EQ(f.get("left_stick_x"), nullptr);
    EXPECT_EQ(*f.get("left_stick_y"), F(-0.25f));
    EXPECT_EQ(*f.get("dpad_x"), F(1.0f));
    // A missing axis is written even when the parent's component is zero.
    EXPECT_EQ(*f.get("dpad_y"), F(0.0f));
    EXPECT_EQ(f.get("right_stick_x"), nullptr);

    PinFrame untouched;
    untouched.ensure_slots();
    if (by_bank) {
      split_vec_parent_pins(nullptr, untouched);
    } else {
      split_vec_parent_pins(bus, "", untouched);
    }
    EXPECT_EQ(untouched.get("dpad_x"), nullptr);
  }
}

TEST(MidiNotePressure, RelatedPinsInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, Signal>> pins;
    std::string_view name;
    std::pair<bool, float> want;
  };
  // The first result says only whether the name is a note pin, so it stays true for a released
  // note. A note pin at 0.4 reads as released, which forces 0 despite the aftertouch of 0.3.
  // Channel pressure is keyed by channel alone, without a note number.
  const std::vector<Case> cases = {
      {"aftertouch wins",
       {{"midi:note:1:60", B(true)}, {"midi:pat:1:60", F(0.3f)}, {"midi:vel:1:60", F(0.9f)}},
       "midi:note:1:60",
       {true, 0.3f}},
      {"channel pressure next",
       {{"midi:note:1:60", B(true)}, {"midi:cp:1", F(0.5f)}, {"midi:vel:1:60", F(0.9f)}},
       "midi:note:1:60",
       {true, 0.5f}},
      {"velocity clamped",
       {{"midi:note:1:60", B(true)}, {"midi:vel:1:60", F(1.2f)}},
       "midi:note:1:60",
       {true, 1.0f}},
      {"released note",
       {{"midi:note:1:60", F(0.4f)}, {"midi:pat:1:60", F(0.3f)}},
       "midi:note:1:60",
       {true, 0.0f}},
      {"held without related pins", {{"midi:note:1:60", B(true)}}, "midi:note:1:60", {true, 0.0f}},
      {"controller", {{"midi:cc:1:7", F(0.3f)}}, "midi:cc:1:7", {false, 0.0f}},
      {"not MIDI", {{"btn_south", B(true)}}, "btn_south", {false, 0.0f}},
  };
  for (const Case& c : cases) {
    // A new frame for each case keeps one row's related pins from supplying the next row's
    // pressure.
    PinFrame f;
    f.ensure_slots();
    for (const auto& [n, s] : c.pins) f.set_str(n, s);
    const auto got = read_midi_note_pressure(f, c.name);
    EXPECT_EQ(got.first, c.want.first) << c.what;
    EXPECT_NEAR(got.second, c.want.second, 1e-6f) << c.what;
  }
}

TEST(InputShaping, ReadsCurveThresholdAndRanges) {
  // Malformed points are dropped one by one: [1] is too short and "x" is no array, while [1, 0.5,
  // 9] keeps its first two numbers. That leaves two points, the fewest that has_curve accepts. The
  // threshold of 1.5 is cut to 1 and the gyro range of 5 is raised to 10.
  const InputShaping s = InputShaping::from_params(testing::params(
      R"({"curve": [[0, 0], [1], "x", [1, 0.5, 9]], "threshold": 1.5, "imu_range_gyro": 5})"));
  ASSERT_EQ(s.curve.size(), 2u);
  EXPECT_EQ(s.curve[1], (curves::CurvePoint{1.0f, 0.5f}));
  EXPECT_EQ(s.threshold, 1.0f);
  EXPECT_EQ(s.imu.gyro_range, 10.0f);
  // A mistyped threshold leaves the optional empty, which is different from a threshold of 0:
  // without one, stick directions and notes are undecided.
  const InputShaping none = InputShaping::from_params(core::Json::parse(R"({"threshold": "0.2"})"));
  EXPECT_FALSE(none.threshold);
  EXPECT_TRUE(none.curve.empty());
}

TEST(InputShaping, TestDecidesOnlyWhatItCanJudge) {
  struct Case {
    const char* what;
    const char* shaping;
    std::vector<std::pair<std::string_view, Signal>> pins;
    std::string_view name;
    InputTest want;
  };
  // A whole stick is judged by its length: (0.3, 0.4) gives 0.5 and passes, and (0.6, 0.8) gives
  // 1, which the curves turn into 0.5 (active) or 0.4 (inactive). A threshold decides only names
  // with an analog strength, so a plain button stays undecided and a touchpad click is judged only
  // once touch1_pressure is present. The comparison includes equality, so a released note needs
  // its own check: its strength of 0 would otherwise meet a threshold of 0.
  const std::vector<Case> cases = {
      {"stick direction above threshold",
       R"({"threshold": 0.8})",
       {{"left_stick_x", F(-0.9f)}},
       "left_stick_left",
       InputTest::Active},
      {"stick direction below threshold",
       R"({"threshold": 0.8})",
       {{"left_stick_y", F(0.7f)}},
       "left_stick_up",
       InputTest::Inactive},
      {"stick direction without threshold",
       "{}",
       {{"left_stick_y", F(0.7f)}},
       "left_stick_up",
       InputTest::Undecided},
      {"whole stick, default threshold",
       "{}",
       {{"right_stick_x", F(0.3f)}, {"right_stick_y", F(0.4f)}},
       "right_stick",
       InputTest::Active},
      {"whole stick through a curve",
       R"({"curve": [[0, 0], [1, 0.5]]})",
       {{"right_stick_x", F(0.6f)}, {"right_stick_y", F(0.8f)}},
       "right_stick",
       InputTest::Active},
      {"whole stick curved below",
       R"({"curve": [[0, 0], [1, 0.4]]})",
       {{"right_stick_x", F(0.6f)}, {"right_stick_y", F(0.8f)}},
       "right_stick",
       InputTest::Inactive},
      {"plain button with threshold",
       R"({"threshold": 0.1})",
       {{"btn_south", B(true)}},
       "btn_south",
       InputTest::Undecided},
      {"trigger with threshold",
       R"({"threshold": 0.3})",
       {{"left_trigger", F(0.35f)}},
       "left_trigger",
       InputTest::Active},
      {"touchpad click without pressure",
       R"({"threshold": 0.3})",
       {{"btn_touchpad", B(true)}},
       "btn_touchpad",
       InputTest::Undecided},
      {"touchpad click with pressure",
       R"({"threshold": 0.3})",
       {{"btn_touchpad", B(true)}, {"touch1_pressure", F(0.2f)}},
       "btn_touchpad",
       InputTest::Inactive},
      {"note without threshold",
       "{}",
       {{"midi:note:1:60", B(true)}, {"midi:vel:1:60", F(0.5f)}},
       "midi:note:1:60",
       InputTest::Undecided},
      {"note velocity at threshold",
       R"({"threshold": 0.5})",
       {{"midi:note:1:60", B(true)}, {"midi:vel:1:60", F(0.5f)}},
       "midi:note:1:60",
       InputTest::Active},
      {"released note with threshold 0",
       R"({"threshold": 0})",
       {{"midi:note:1:60", B(false)}, {"midi:vel:1:60", F(0.5f)}},
       "midi:note:1:60",
       InputTest::Inactive},
  };
  for (const Case& c : cases) {
    PinFrame f;
    f.ensure_slots();
    for (const auto& [n, s] : c.pins) f.set_str(n, s);
    const InputShaping s = InputShaping::from_params(testing::params(c.shaping));
    EXPECT_EQ(s.test(f, c.name), c.want) << c.what;
    // The cast works because pressed_state uses the numbers of InputTest; renumbering the enum
    // would break this match.
    EXPECT_EQ(s.pressed_state(f, c.name), static_cast<std::uint8_t>(c.want)) << c.what;
  }
  // Undecided falls back to the pin's own reading.
  const InputShaping plain;
  // A float pin reads as pressed from 0.5 upwards, and a pin absent from the frame reads as not
  // pressed.
  EXPECT_TRUE(plain.active(frame_of({{"btn_south", F(0.5f)}}), "btn_south"));
  EXPECT_FALSE(plain.active(frame_of({{"btn_south", F(0.49f)}}), "btn_south"));
  EXPECT_FALSE(plain.active(frame_of({}), "btn_south"));
}

TEST(FrameHasInput, AvailabilityAndStrength) {
  const PinFrame f =
      frame_of({{"left_stick_x", F(0.4f)}, {"midi:pb:1", F(-0.5f)}, {"touch2_pressure", F(2.0f)}});
  // An axis serves both of its directions: at 0.4 the right has strength 0.4, while the left is
  // still available but held at 0 instead of going negative.
  EXPECT_EQ(frame_has_input(f, "left_stick_right"), (std::pair<bool, float>{true, 0.4f}));
  EXPECT_EQ(frame_has_input(f, "left_stick_left"), (std::pair<bool, float>{true, 0.0f}));
  // The strength comes from touch2_pressure, with 2.0 cut to 1, though the frame has no pin named
  // btn_misc2.
  EXPECT_EQ(frame_has_input(f, "btn_misc2"), (std::pair<bool, float>{true, 1.0f}));
  // Pitch bend keeps its sign, so callers can't assume that a strength lies in 0..1.
  EXPECT_EQ(frame_has_input(f, "midi:pb:1"), (std::pair<bool, float>{true, -0.5f}));
  EXPECT_FALSE(frame_has_input(f, "btn_south").first);
  // The second touch's pressure does not count for the touchpad click.
  EXPECT_FALSE(frame_has_input(f, "btn_touchpad").first);
}

}  // namespace
}  // namespace tavix::graph
