/*
 * Checks the helpers against small inputs with hand-worked results. The sequence cases feed a list
 * of inputs tick by tick through one node state, so each expectation depends on the ticks before
 * it. The remaining tests build a frame, bus or candidate list, call one helper and compare what
 * it returns or writes, with most of the weight on missing pins, limits and ties.
 */
#include "tavix/graph/modules/shared/input_helpers.h"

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

// One tick of a sequence: the input, and the outputs that must be on.
struct SeqStep {
  bool input;
  std::vector<std::string_view> on;
};

// One binding and its whole run: params is JSON text, dt the tick length in seconds, and entry i
// of ticks is judged at i * dt after the start of the run.
struct SeqCase {
  const char* name;
  const char* params;
  std::vector<std::string_view> outputs;
  float dt;
  std::vector<SeqStep> ticks;
};

class OutputSequenceTicks : public ::testing::TestWithParam<SeqCase> {};

TEST_P(OutputSequenceTicks, OutputsOnEachTick) {
  const SeqCase& c = GetParam();
  const core::NodeParams p = testing::params(c.params);
  // State and list live outside the loop on purpose: the state carries the press from tick to
  // tick, and the reused list would show names left over from the tick before.
  NodeState state;
  std::vector<std::string_view> on;
  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    OutputSequence::prepare(p, c.outputs, c.ticks[i].input, state, {0, 3}, c.dt, on);
    // Compares order as well as content, so names must come in the order of the outputs, as in
    // {"b", "a"} once only the second a is on.
    EXPECT_EQ(on, c.ticks[i].on) << c.name << ", tick " << i;
  }
}

// 1/64 s ticks are exact in binary, so the tick times below are exact too.
constexpr float kInputHelpersDt = 1.0f / 64;

// In the last case the -5 ms duration counts as 0, so a is never on, while b is on for 40 ms from
// 0: the ticks at 0 and 0.03125 s show it, and the one at 0.0625 s does not, although the input is
// still held. In "sustain cut" the release comes at 0.0625 s, before b's start at 0.1 s, so b
// never appears.
INSTANTIATE_TEST_SUITE_P(
    Timing, OutputSequenceTicks,
    ::testing::Values(
        // No gaps and no durations: every output follows the input.
        SeqCase{"direct",
                R"({"out_gap": [0, 0]})",
                {"a", "b"},
                kInputHelpersDt,
                {{true, {"a", "b"}}, {true, {"a", "b"}}, {false, {}}}},
        // [a, b, a] with 100 ms gaps: the first a lets go at 0.17 s, 30 ms before it fires again
        // at 0.2 s; b from 0.1 s on, while held. Ticks at 0, 1/64, ... s.
        SeqCase{"early release",
                R"({"out_gap": [0, 100, 100]})",
                {"a", "b", "a"},
                kInputHelpersDt,
                {{true, {"a"}},         // 0
                 {true, {"a"}},         // 0.015625
                 {true, {"a"}},         // 0.03125
                 {true, {"a"}},         // 0.046875
                 {true, {"a"}},         // 0.0625
                 {true, {"a"}},         // 0.078125
                 {true, {"a"}},         // 0.09375
                 {true, {"a", "b"}},    // 0.109375
                 {true, {"a", "b"}},    // 0.125
                 {true, {"a", "b"}},    // 0.140625
                 {true, {"a", "b"}},    // 0.15625
                 {true, {"b"}},         // 0.171875: past the early release
                 {true, {"b"}},         // 0.1875
                 {true, {"b", "a"}},    // 0.203125: the second a
                 {true, {"b", "a"}}}},  // 0.21875
        // A 50 ms output fired at 0.1 s is on for [0.1, 0.15) even though the input is let go.
        SeqCase{"fixed duration after release",
                R"({"out_gap": [100], "out_dur": [50]})",
                {"a"},
                1.0f / 32,
                {{true, {}},      // 0
                 {false, {}},     // 0.03125
                 {false, {}},     // 0.0625
                 {false, {}},     // 0.09375
                 {false, {"a"}},  // 0.125
                 {false, {}},     // 0.15625: finished
                 {false, {}}}},
        // Sustain in "down" mode cuts the sequence when the input is let go before the last
        // output has started.
        SeqCase{"sustain cut",
                R"({"out_gap": [0, 100], "sustain": true})",
                {"a", "b"},
                1.0f / 32,
                {{true, {"a"}}, {true, {"a"}}, {false, {}}, {false, {}}, {false, {}}, {false, {}}}},
        // The same release in "short" mode lets the sequence run on: each output stays on for
        // as long as the input was held (two ticks) from its own start.
        SeqCase{"timed press kinds run on",
                R"({"out_gap": [0, 100], "sustain": true, "mode": "short"})",
                {"a", "b"},
                1.0f / 32,
                {{true, {"a"}},   // 0
                 {true, {"a"}},   // 0.03125
                 {false, {}},     // 0.0625: held for 0.0625 s, a ends now
                 {false, {}},     // 0.09375
                 {false, {"b"}},  // 0.125
                 {false, {"b"}},  // 0.15625
                 {false, {}},     // 0.1875: b ends at 0.1625
                 {false, {}}}},
        // Negative gaps count as 0, so only the duration makes a schedule.
        SeqCase{"negative gap and duration",
                R"({"out_gap": [-50, -10], "out_dur": [-5, 40]})",
                {"a", "b"},
                1.0f / 32,
                {{true, {"b"}}, {true, {"b"}}, {true, {}}, {false, {}}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique. Spaces are the only characters replaced, so a new case name must otherwise keep
      // to that set.
      std::string n = info.param.name;
      for (char& ch : n) {
        if (ch == ' ') ch = '_';
      }
      return n;
    });

TEST(OutputSchedule, StartsDurationsAndAbsence) {
  const auto s = OutputSchedule::from_params(testing::params(R"({"out_gap": [0, 100, 100]})"), 3);
  ASSERT_TRUE(s);
  // Exact comparison works here: 100 / 1000.0 is the double 0.1, and adding it to itself is a
  // doubling, which gives the double 0.2 without rounding.
  EXPECT_EQ(s->starts, (std::vector<double>{0.0, 0.1, 0.2}));
  // Without an "out_dur" list the durations are present as entries but empty.
  EXPECT_FALSE(s->durations[0]);
  EXPECT_FALSE(OutputSchedule::from_params(testing::params(R"({"out_gap": [0, 0]})"), 2));
  // A gap written as a string is not numeric, so it counts as missing and leaves nothing to
  // schedule.
  EXPECT_FALSE(OutputSchedule::from_params(testing::params(R"({"out_gap": ["100"]})"), 1));
}

TEST(OutputSequence, StateIsDroppedWhenTheScheduleGoes) {
  NodeState state;
  std::vector<std::string_view> on;
  const std::vector<std::string_view> outs{"a"};
  // The 10 ms gap makes a schedule, which creates the entry for this key.
  OutputSequence::prepare(testing::params(R"({"out_gap": [10]})"), outs, true, state, {1, 0},
                          kInputHelpersDt, on);
  ASSERT_TRUE(state.output_sequences);
  EXPECT_EQ(state.output_sequences->entries.size(), 1u);
  OutputSequence::prepare(testing::params("{}"), outs, true, state, {1, 0}, kInputHelpersDt, on);
  // The table itself stays; only the entry of this key is erased. With no schedule left, the
  // output follows the held input at once.
  EXPECT_TRUE(state.output_sequences->entries.empty());
  EXPECT_EQ(on, outs);
}

// Pins that are not listed stay unset, which is how the tests reach the rules for missing pins.
PinFrame frame_of(std::initializer_list<std::pair<std::string_view, Signal>> pins) {
  PinFrame f;
  f.ensure_slots();
  for (const auto& [n, s] : pins) f.set_str(n, s);
  return f;
}

TEST(AnalogInputStrength, Rules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, Signal>> pins;
    std::optional<float> want;
  };
  // Covers the difference between 0 and nothing: a missing trigger-like pin such as
  // "touch2_pressure" reads 0, while "btn_touchpad" without a pressure pin has no strength. The
  // stick cases are lengths: (0.6, 0.8) gives 1 and (0.3, 0.4) gives 0.5. The released note gives
  // 0 even though its velocity pin still holds 0.9.
  const std::vector<Case> cases = {
      {"left_stick_left", {{"left_stick_x", F(-0.6f)}}, 0.6f},
      {"left_stick_left", {{"left_stick_x", F(0.6f)}}, 0.0f},
      {"left_stick_left", {}, 0.0f},
      {"right_stick", {{"right_stick_x", F(0.6f)}, {"right_stick_y", F(0.8f)}}, 1.0f},
      {"right_stick", {{"right_stick", V(0.3f, 0.4f)}}, 0.5f},
      {"left_trigger", {{"left_trigger", F(1.4f)}}, 1.0f},
      {"touch2_pressure", {}, 0.0f},
      {"btn_touchpad", {{"touch1_pressure", F(0.25f)}}, 0.25f},
      {"btn_touchpad", {}, std::nullopt},
      {"midi:note:1:60", {{"midi:note:1:60", B(true)}, {"midi:vel:1:60", F(0.9f)}}, 0.9f},
      {"midi:note:1:60", {{"midi:note:1:60", B(false)}, {"midi:vel:1:60", F(0.9f)}}, 0.0f},
      {"midi:cc:1:7", {{"midi:cc:1:7", F(0.4f)}}, 0.4f},
      {"midi:cc:1:7", {}, 0.0f},
      {"btn_south", {{"btn_south", B(true)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    PinFrame f;
    f.ensure_slots();
    for (const auto& [n, s] : c.pins) f.set_str(n, s);
    const auto got = analog_input_strength(f, c.name);
    // Must stop the test on a mismatch, since the lines below dereference the expected value
    // whenever a result came back.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-6f) << c.name;
    }
  }
}

TEST(InputCombo, PlainPinsDecideOverAnalogTerms) {
  const PinFrame held = frame_of({{"btn_lb", B(true)}, {"left_stick_y", F(0.0f)}});
  const std::vector<std::string_view> chord{"btn_lb", "left_stick_up"};
  InputCombo c = eval_input_combo(chord, held);
  // The held button alone decides: the stick is at rest, so it adds 0 to y and does not switch the
  // combo off.
  EXPECT_TRUE(c.on);
  EXPECT_EQ(c.y, 0.0f);

  const std::vector<std::string_view> stick{"left_stick_up"};
  // The same resting stick without a button is off, because an analog-only combo needs a term
  // above 0.
  EXPECT_FALSE(eval_input_combo(stick, held).on);

  const PinFrame moved = frame_of({{"left_stick_y", F(-0.7f)}, {"right_trigger", F(0.5f)}});
  const std::vector<std::string_view> analog{"left_stick_down", "right_trigger"};
  c = eval_input_combo(analog, moved);
  EXPECT_TRUE(c.on);
  // The y term keeps its direction, so a stick pushed down by 0.7 stays negative, while the
  // trigger goes to x.
  EXPECT_NEAR(c.y, -0.7f, 1e-6f);
  EXPECT_NEAR(c.x, 0.5f, 1e-6f);

  const std::vector<std::string_view> released{"btn_lb", "right_trigger"};
  // The trigger is at 0.5, but "btn_lb" is not in the frame, and a plain pin that is missing
  // counts as not held.
  EXPECT_FALSE(eval_input_combo(released, moved).on);
  EXPECT_FALSE(eval_input_combo({}, moved).on);
}

TEST(SpecialInputNames, Classification) {
  for (std::string_view n : {"left_stick_up", "right_stick_left", "touch1_pressure", "left_trigger",
                             "left_stick", "midi:note:1:60", "midi:pb:3", "midi:cp:2"}) {
    EXPECT_TRUE(is_special_input_name(n)) << n;
  }
  // "left_stick_x" is a raw axis and not a direction such as "left_stick_left", and "midi:pc:1:5"
  // counts as neither a note nor a continuous control.
  for (std::string_view n :
       {"btn_south", "btn_touchpad", "midi:pc:1:5", "dpad_up", "left_stick_x"}) {
    EXPECT_FALSE(is_special_input_name(n)) << n;
  }
  EXPECT_EQ(touch_pin_kind("touch_center"), 0);
  EXPECT_EQ(touch_pin_kind("touch_swipe_x"), 1);
  EXPECT_EQ(touch_pin_kind("touch_swipe_y"), 2);
  EXPECT_EQ(touch_pin_kind("touch1_x"), 3);
}

TEST(PublishTouchPoints, AtMostTwoPointsAndStaleCoordinatesKept) {
  core::BusMap bus;
  core::SignalBank& b = bus.bank_at(bus.bank_index("b"));
  const std::vector<core::Vec2> three{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
  // The third point is dropped: there are pins for two touches only.
  publish_touch_points(b, three);
  EXPECT_EQ(*bus.get("b", "touch2_x"), F(0.3f));
  EXPECT_EQ(*bus.get("b", "touch2_active"), B(true));
  EXPECT_EQ(bus.get("b", "touch3_x"), nullptr);

  // With one point left, the second touch goes inactive but keeps x = 0.3 from the call before.
  publish_touch_points(b, std::span<const core::Vec2>(three.data(), 1));
  EXPECT_EQ(*bus.get("b", "touch2_active"), B(false));
  EXPECT_EQ(*bus.get("b", "touch2_x"), F(0.3f));

  // The same rule with no points at all: the first touch keeps x = 0.1 and only its flag falls.
  publish_touch_points(b, {});
  EXPECT_EQ(*bus.get("b", "touch1_active"), B(false));
  EXPECT_EQ(*bus.get("b", "touch1_x"), F(0.1f));
}

TEST(PublishImuPins, NeedsAllThreeGyroAxes) {
  PinFrame f = frame_of({{"gyro_x", F(0.0f)}, {"gyro_y", F(0.0f)}});
  core::ImuTiltState tilt;
  publish_imu_pins(f, tilt, kInputHelpersDt);
  // With "gyro_z" missing the function returns before it writes, so the pin does not exist at all
  // rather than being 0. The tilt is unchanged too and can be used again below.
  EXPECT_EQ(f.get("imu_gyro_yaw"), nullptr);

  // A yaw rate, whatever its sign convention, shows on the signed axis and on exactly one of
  // its halves; the other half is 0.
  f = frame_of({{"gyro_x", F(0.0f)}, {"gyro_y", F(0.0f)}, {"gyro_z", F(0.1f)}});
  publish_imu_pins(f, tilt, kInputHelpersDt);
  const Signal* yaw = f.get("imu_gyro_yaw");
  ASSERT_NE(yaw, nullptr);
  const float left = f.get("imu_gyro_yaw_left")->as_f32();
  const float right = f.get("imu_gyro_yaw_right")->as_f32();
  EXPECT_NE(yaw->as_f32(), 0.0f);
  // One half carries the size of the rate and the other is clipped to 0, so the smaller must be 0
  // and the larger must match the signed pin's absolute value. Which side is which is left open.
  EXPECT_EQ(std::min(left, right), 0.0f);
  EXPECT_NEAR(std::max(left, right), std::fabs(yaw->as_f32()), 1e-6f);
}

TEST(NearestSectorPick, WrapsOnCircularLayoutsAndKeepsEarlierTies) {
  const AreaSector a{0.95f, 0.2f};
  const AreaSector b{0.1f, 0.4f};
  // The null in the middle shows that skipped entries still take up an index: b is expected at 2,
  // not 1.
  const AreaSector* list[] = {&a, nullptr, &b};
  // 0.02 turns lies 0.07 from a across the wrap and 0.08 from b.
  SectorPick p = nearest_sector_pick(0.02f, true, {}, list);
  ASSERT_TRUE(p.index);
  EXPECT_EQ(*p.index, 0u);
  // Without wrapping a is 0.93 away and out of its sector.
  p = nearest_sector_pick(0.02f, false, {}, list);
  // b holds the point, as 0.08 is below half its width of 0.4.
  EXPECT_EQ(*p.index, 2u);
  // Equal distances keep the earlier pick.
  const AreaSector c{0.1f, 0.4f};
  const AreaSector* twins[] = {&b, &c};
  // t is 0.1 from both sectors and inside both, so only the strict comparison decides, and the
  // first stays.
  EXPECT_EQ(*nearest_sector_pick(0.2f, false, {}, twins).index, 0u);
}

TEST(AreaCandidates, FilterAndCellHaptics) {
  const std::vector<std::uint32_t> ids{1, 2, 3};
  const std::unordered_set<std::uint32_t> drop{2};
  const auto self = [](std::uint32_t v) { return v; };
  // The element type is spelled out because a vector argument does not let the compiler deduce it
  // through a span parameter.
  EXPECT_EQ(filter_area_candidates<std::uint32_t>(ids, drop, false, self),
            (std::vector<std::uint32_t>{1, 3}));
  // With keep_all the drop set is ignored, so 2 stays in.
  EXPECT_EQ(filter_area_candidates<std::uint32_t>(ids, drop, true, self), ids);

  const core::Json cells = core::Json::parse(
      R"({"3": 0.5, "+4": {"s": 0.7, "hz": 200}, "-5": 1, "x": 1, "6": {"hz": 3},
          "99999999999": 1, "7": "loud"})");
  const auto parsed = parse_area_cell_haptics(cells);
  // Only "3" and "+4" survive. "-5" and "x" are not accepted as ids, 99999999999 does not fit in
  // 32 bits, "6" has no strength and "loud" is neither a number nor an object.
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.at(3).strength, 0.5f);
  EXPECT_FALSE(parsed.at(3).tone);
  ASSERT_TRUE(parsed.at(4).tone);
  EXPECT_EQ(parsed.at(4).tone->hz, 200.0f);
  // The object gives no "ms", so the tone takes the default of 12.
  EXPECT_EQ(parsed.at(4).tone->ms, 12.0f);
}

}  // namespace
}  // namespace tavix::graph
