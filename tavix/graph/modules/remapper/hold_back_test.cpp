/*
 * Runs the hold-back stage tick by tick over small lists of JSON entries and checks what it
 * decides for an entry and what it leaves readable in the frame. HoldBackRig supplies the loop:
 * the test sets pins, a tick builds a new frame from them, derives the stick directions and
 * evaluates the stage, whose state carries over to the next tick. Expected durations are therefore
 * tick counts, and a change of the tick length shifts them. The tracker and classification tests
 * call their code directly, without the rig.
 */
#include "tavix/graph/modules/remapper/hold_back.h"

#include <gtest/gtest.h>

#include <map>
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

// A power of two, so sums of ticks are exact in float and the tick on which a window ends does not
// hang on rounding. One tick is 7.8125 ms: 50 ms falls between 6 and 7 ticks, 100 ms between 12
// and 13, 300 ms between 38 and 39.
constexpr float kHoldBackDt = 1.0f / 128.0f;

// The stage over a list of entries, ticked with the pins the test sets (they stay set until
// changed), like the remapper ticks it.
struct HoldBackRig {
  // The index of an entry is its place in the JSON array, and the tests use that index for
  // decision().
  explicit HoldBackRig(const char* mappings_json) : mappings(core::Json::parse(mappings_json)) {
    for (const core::Json& item : mappings) entries.push_back(read_remap_entry(item));
  }
  void set(const std::string& name, Signal s) { pins[name] = s; }
  // Sets the two axes and the parent vector together, since the stage filters both forms and they
  // have to agree on the way in.
  void stick(float x, float y) {
    set("left_stick_x", F(x));
    set("left_stick_y", F(y));
    set("left_stick", V(x, y));
  }
  // One tick; the filtered frame is kept in `frame`.
  const HoldBackResult& tick() {
    // Starts from an empty frame because the stage rewrites it: a pin suppressed in the last tick
    // would otherwise still be suppressed when the input is fed again.
    frame = PinFrame();
    frame.ensure_slots();
    for (const auto& [name, s] : pins) frame.set_str(name, s);
    // Has to run before the stage, as entries may name a direction such as left_stick_up, which
    // the test sets just through the axes.
    write_stick_direction_pins(frame);
    // state and result are the rig's own, so gestures go on from tick to tick, while result shows
    // the latest tick alone.
    eval_hold_back(entries, frame, state, kHoldBackDt, result);
    return result;
  }
  // A pin missing from the frame reads as not pressed, so a false here does not tell a suppressed
  // pin from an absent one; held_back() does.
  bool reads(const std::string& name) const {
    const Signal* s = frame.get(name);
    return s != nullptr && s->as_bool();
  }
  float number(const std::string& name) const {
    const Signal* s = frame.get(name);
    return s != nullptr ? s->magnitude() : 0.0f;
  }
  bool held_back(std::string_view name) const {
    return std::find(result.held_names.begin(), result.held_names.end(), name) !=
           result.held_names.end();
  }
  // The entry must have a decision: an entry left to the remapper has an empty optional, which
  // tests check with has_value() instead.
  const HoldBackDecision& decision(std::size_t i) const { return *result.decisions[i]; }

  core::Json mappings;
  std::vector<RemapEntry> entries;
  std::map<std::string, Signal> pins;
  PinFrame frame;
  NodeState state;
  HoldBackResult result;
};

// Entry 0 is the plain mapping and entry 1 the long press on the same button, so decision(1) is
// the gesture in the tests that use it.
constexpr const char* kLong =
    R"([{"in": ["btn_south"], "out": ["btn_east"]},
        {"in": ["btn_south"], "out": ["btn_north"], "mode": "long", "window_ms": 50}])";

// Three held ticks are 23.4 ms, short of the 50 ms window, so the press turns out not to be a long
// one. It was hidden while undecided and has to reach the frame afterwards with its own length:
// three ticks.
TEST(HoldBack, LongPressReleasedEarlyIsReplayedForAsLongAsItWasHeld) {
  HoldBackRig rig(kLong);
  rig.set("btn_south", B(true));
  for (int t = 0; t < 3; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.reads("btn_south")) << t;
    EXPECT_TRUE(rig.held_back("btn_south")) << t;
    EXPECT_FALSE(rig.result.decisions[0].has_value()) << "a plain entry is left to the remapper";
    EXPECT_FALSE(rig.decision(1).activated);
  }
  rig.set("btn_south", B(false));
  for (int t = 0; t < 3; ++t) {
    rig.tick();
    EXPECT_TRUE(rig.reads("btn_south")) << "replay tick " << t;
    EXPECT_FALSE(rig.held_back("btn_south"));
  }
  // The fourth tick after the release ends the replay, and the record of the input has to go with
  // it, or the next press would meet old state.
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_south"));
  EXPECT_TRUE(rig.state.hold_back->held_inputs.empty());
}

TEST(HoldBack, LongPressFiresAndConsumesUntilRelease) {
  HoldBackRig rig(kLong);
  rig.set("btn_south", B(true));
  // Six ticks are 46.875 ms, still inside the window, so the gesture may not show in either flag
  // yet.
  for (int t = 1; t <= 6; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.decision(1).activated) << t;
    EXPECT_FALSE(rig.decision(1).held) << t;
  }
  rig.tick();  // 7/128 s reaches the 50 ms window
  EXPECT_TRUE(rig.decision(1).activated);
  EXPECT_TRUE(rig.decision(1).held);
  EXPECT_FALSE(rig.reads("btn_south"));
  // The outcome is settled once the gesture fires, yet the button stays hidden until it is let go;
  // otherwise the plain entry would act on the same press.
  for (int t = 0; t < 5; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.reads("btn_south"));
    EXPECT_TRUE(rig.held_back("btn_south"));
    EXPECT_TRUE(rig.decision(1).held);
  }
  rig.set("btn_south", B(false));
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_south"));
  EXPECT_FALSE(rig.held_back("btn_south"));
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_south")) << "a fired gesture's press is never replayed";
}

// A short press is decided at its release, so the output can come no sooner and is given as a
// pulse afterwards. Two held ticks, 15.6 ms, give two pulse ticks.
TEST(HoldBack, ShortPressPulsesOrLetsATooLongPressThrough) {
  HoldBackRig rig(R"([{"in": ["btn_south"], "out": ["btn_east"]},
              {"in": ["btn_south"], "out": ["btn_north"], "mode": "short", "window_ms": 50}])");
  rig.set("btn_south", B(true));
  rig.tick();
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_south"));
  rig.set("btn_south", B(false));
  int pulse = 0;
  // Runs more ticks than the pulse needs, so that a pulse that lasts too long is counted too.
  for (int t = 0; t < 6; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.reads("btn_south")) << "a short press that fired is not replayed";
    pulse += rig.decision(1).activated ? 1 : 0;
  }
  EXPECT_EQ(pulse, 2) << "the pulse lasts as long as the press";

  // The second press on the same rig also shows that nothing of the finished pulse is left over.
  // It is hidden for six ticks (46.875 ms) and comes through on the seventh (54.7 ms), while still
  // held.
  rig.set("btn_south", B(true));
  for (int t = 1; t <= 6; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.reads("btn_south")) << t;
  }
  rig.tick();  // past the window: no longer pending, the held button passes
  EXPECT_TRUE(rig.reads("btn_south"));
  EXPECT_FALSE(rig.held_back("btn_south"));
}

// A double press can't be ruled out at the first release, so the input goes on waiting while it is
// up. The two pressed ticks and the eleven waiting ones make 13 ticks, 101.6 ms, the first count
// past the 100 ms window.
TEST(HoldBack, DoublePressWaitsThroughItsFirstReleaseThenReplays) {
  HoldBackRig rig(R"([{"in": ["btn_south"], "out": ["btn_east"]},
              {"in": ["btn_south"], "out": ["btn_north"], "mode": "double", "window_ms": 100}])");
  rig.set("btn_south", B(true));
  rig.tick();
  rig.tick();
  rig.set("btn_south", B(false));
  int waited = 0;
  // The comma operator ticks before the check, so when the loop ends the frame is that of the
  // first tick not held back, which is already the first tick of the replay. The assertion in the
  // body keeps a stage that never lets go from looping forever.
  while (rig.tick(), rig.held_back("btn_south")) {
    EXPECT_FALSE(rig.reads("btn_south"));
    ++waited;
    ASSERT_LT(waited, 20);
  }
  EXPECT_EQ(waited, 11) << "the first release waits until the window runs out";
  EXPECT_TRUE(rig.reads("btn_south")) << "then the first press is replayed";
  rig.tick();
  EXPECT_TRUE(rig.reads("btn_south")) << "for two ticks (held 2/128 s)";
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_south"));

  // A second press in time fires and consumes.
  rig.set("btn_south", B(true));
  rig.tick();
  rig.set("btn_south", B(false));
  rig.tick();
  rig.set("btn_south", B(true));
  rig.tick();
  EXPECT_TRUE(rig.decision(1).activated);
  EXPECT_FALSE(rig.reads("btn_south"));
}

TEST(HoldBack, SequenceWindowAndOrder) {
  HoldBackRig rig(R"([{"in": ["btn_west", "btn_north"], "out": ["key_shift"], "mode": "sequence",
               "window_ms": 300}])");
  rig.tick();  // the tracker first learns its inputs' flags
  rig.set("btn_west", B(true));
  rig.tick();
  EXPECT_TRUE(rig.reads("btn_west")) << "without in_order nothing is held back";
  rig.set("btn_west", B(false));
  rig.tick();
  rig.set("btn_north", B(true));
  rig.tick();
  EXPECT_TRUE(rig.decision(0).activated);
  EXPECT_TRUE(rig.decision(0).ordered);
  // Completion is a state and not a one-tick event: it lasts as long as the last step is down and
  // ends with its release.
  rig.tick();
  EXPECT_TRUE(rig.decision(0).activated) << "complete while the last step is held";
  rig.set("btn_north", B(false));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);

  // A gap longer than the window resets the progress.
  rig.set("btn_west", B(true));
  rig.tick();
  rig.set("btn_west", B(false));
  // 40 ticks are 312.5 ms, past the 300 ms window, so the west press is forgotten and the north
  // press that follows has nothing to complete.
  for (int t = 0; t < 40; ++t) rig.tick();
  rig.set("btn_north", B(true));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);
  // Lets go of north so that the next part begins with a new press of it.
  rig.set("btn_north", B(false));
  rig.tick();

  // The second step first does nothing.
  rig.set("btn_north", B(true));
  rig.tick();
  rig.set("btn_west", B(true));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);
}

// With in_order a matched step is hidden while the sequence may still complete. West is still down
// when north arrives, so the steps need not be released in between.
TEST(HoldBack, InOrderSequenceHoldsItsMatchedSteps) {
  HoldBackRig rig(R"([{"in": ["btn_west"], "out": ["btn_east"]},
              {"in": ["btn_west", "btn_north"], "out": ["key_shift"], "mode": "sequence",
               "in_order": true, "window_ms": 300}])");
  rig.tick();
  rig.set("btn_west", B(true));
  rig.tick();
  rig.tick();
  EXPECT_FALSE(rig.reads("btn_west"));
  EXPECT_TRUE(rig.held_back("btn_west"));
  rig.set("btn_north", B(true));
  rig.tick();
  EXPECT_TRUE(rig.decision(1).activated);
  EXPECT_FALSE(rig.held_back("btn_west")) << "a completed sequence no longer waits";
}

// Checks how progress falls back on an unexpected press: to the longest start of the sequence that
// the latest presses still spell, not to zero. For a, a, b the presses a, a, a end in a, a, so
// progress stays 2 and a following b completes it.
TEST(SequenceTracker, WrongPressKeepsTheLongestMatchingPrefix) {
  const std::vector<std::string_view> inputs = {"a", "a", "b"};
  SequenceTracker t;
  const auto step = [&](bool a, bool b) {
    // One value goes into both places of "a", as the two steps name the same input and have to see
    // the same flag.
    const std::vector<std::uint8_t> flags = {a, a, b};
    // The window of 1.0 is far longer than the eight steps here (8/128), so a timeout plays no
    // part in the progress checked.
    return t.step(SequenceTracker::Mode::Sequence, inputs, flags, 1.0f, kHoldBackDt);
  };
  step(false, false);  // first sight of the inputs
  step(true, false);
  EXPECT_EQ(t.progress, 1u);
  // A release between presses is needed, since progress comes from a new press and not from a flag
  // that stays set.
  step(false, false);
  step(true, false);
  EXPECT_EQ(t.progress, 2u);
  step(false, false);
  step(true, false);
  EXPECT_EQ(t.progress, 2u) << "a third a resumes after a, a";
  step(false, false);
  EXPECT_TRUE(step(false, true));
}

constexpr const char* kInOrder =
    R"([{"in": ["btn_lb", "btn_south"], "out": ["key_shift"], "in_order": true}])";

// Both inputs being down is not enough: south was down before lb, so it has to be released and
// pressed again in its turn.
TEST(HoldBack, InOrderChordNeedsItsLastInputPressedAgain) {
  HoldBackRig rig(kInOrder);
  rig.set("btn_south", B(true));
  rig.tick();
  rig.set("btn_lb", B(true));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated) << "pressed before its turn";
  EXPECT_EQ(rig.decision(0).released_mask, 0u);
  rig.set("btn_south", B(false));
  rig.tick();
  rig.set("btn_south", B(true));
  rig.tick();
  EXPECT_TRUE(rig.decision(0).activated);
  rig.set("btn_lb", B(false));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);
  // Bit i stands for input i of the entry: btn_lb is input 0, hence the mask 1.
  EXPECT_EQ(rig.decision(0).released_mask, 1u);
  EXPECT_EQ(rig.state.hold_back->sequence_trackers[0].progress, 0u) << "rolled back";
  // South has been down all along, so pressing lb again restores the first step and no more.
  rig.set("btn_lb", B(true));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated) << "the last input must be pressed again";
}

// Here the press being timed is the span in which the whole chord is complete, not that of a
// single button. The plain entries for lb and south have the same inputs, so those must be hidden
// while the chord is undecided.
TEST(HoldBack, ShortInOrderChordWithTurboUsesTheChordTimer) {
  HoldBackRig rig(R"([{"in": ["btn_lb"], "out": ["btn_east"]},
              {"in": ["btn_south"], "out": ["btn_west"]},
              {"in": ["btn_lb", "btn_south"], "out": ["key_shift"], "in_order": true,
               "mode": "short", "turbo": true, "window_ms": 100}])");
  rig.tick();
  rig.set("btn_lb", B(true));
  rig.tick();
  EXPECT_TRUE(rig.held_back("btn_lb")) << "its matched input waits";
  EXPECT_FALSE(rig.reads("btn_lb"));
  rig.set("btn_south", B(true));
  // Three complete ticks, 23.4 ms, stay inside the 100 ms window. The completing tick starts the
  // count, which leaves two ticks for the pulse.
  for (int t = 0; t < 3; ++t) {
    rig.tick();
    EXPECT_TRUE(rig.held_back("btn_lb"));
    EXPECT_TRUE(rig.held_back("btn_south")) << "and once complete its last input too";
    EXPECT_FALSE(rig.decision(2).activated);
  }
  rig.set("btn_south", B(false));
  int pulse = 0;
  for (int t = 0; t < 8; ++t) pulse += rig.tick().decisions[2]->activated ? 1 : 0;
  EXPECT_EQ(pulse, 2) << "as long as it was complete after the completing tick";

  // Staying complete past the window gives nothing.
  rig.set("btn_lb", B(false));
  rig.tick();
  rig.set("btn_lb", B(true));
  rig.tick();
  rig.set("btn_south", B(true));
  pulse = 0;
  // 20 ticks are 156 ms, past the window. The sum runs on over the release as well, where a short
  // chord would give its pulse.
  for (int t = 0; t < 20; ++t) pulse += rig.tick().decisions[2]->activated ? 1 : 0;
  rig.set("btn_south", B(false));
  for (int t = 0; t < 5; ++t) pulse += rig.tick().decisions[2]->activated ? 1 : 0;
  EXPECT_EQ(pulse, 0);
}

// lb stays down throughout and south alone is tapped twice; the second completion follows two
// ticks after the first, inside the 200 ms window.
TEST(HoldBack, DoubleInOrderChordWithTurboFiresOnItsSecondCompletion) {
  HoldBackRig rig(R"([{"in": ["btn_lb", "btn_south"], "out": ["key_shift"], "in_order": true,
               "mode": "double", "turbo": true, "window_ms": 200}])");
  rig.tick();
  rig.set("btn_lb", B(true));
  rig.tick();
  EXPECT_TRUE(rig.held_back("btn_lb"));
  rig.set("btn_south", B(true));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated) << "the first completion only counts";
  EXPECT_TRUE(rig.held_back("btn_south"));
  rig.set("btn_south", B(false));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);
  EXPECT_TRUE(rig.held_back("btn_south")) << "released, it waits for the second completion";
  rig.set("btn_south", B(true));
  // Unlike a short chord, the second completion fires at once and lasts while the chord is held,
  // with south consumed.
  for (int t = 0; t < 3; ++t) {
    rig.tick();
    EXPECT_TRUE(rig.decision(0).activated) << t;
    EXPECT_TRUE(rig.decision(0).held) << t;
    EXPECT_FALSE(rig.reads("btn_south"));
  }
  // Both inputs go up in the same tick, and the fired gesture must leave no record behind that
  // could be replayed.
  rig.set("btn_south", B(false));
  rig.set("btn_lb", B(false));
  rig.tick();
  EXPECT_FALSE(rig.decision(0).activated);
  EXPECT_TRUE(rig.state.hold_back->held_inputs.empty());
}

// sustain changes which inputs wait: the first one stays usable in the frame, the last one is
// still held back, and last_only reports this along with the decision.
TEST(HoldBack, ShortInOrderChordWithSustainHoldsOnlyItsLastInput) {
  HoldBackRig rig(R"([{"in": ["btn_lb", "btn_south"], "out": ["key_shift"], "in_order": true,
               "mode": "short", "turbo": true, "sustain": true, "window_ms": 100}])");
  rig.tick();
  rig.set("btn_lb", B(true));
  rig.tick();
  EXPECT_FALSE(rig.held_back("btn_lb"));
  rig.set("btn_south", B(true));
  rig.tick();
  EXPECT_FALSE(rig.held_back("btn_lb"));
  EXPECT_TRUE(rig.held_back("btn_south"));
  rig.set("btn_south", B(false));
  rig.tick();
  EXPECT_TRUE(rig.decision(0).activated);
  EXPECT_TRUE(rig.decision(0).last_only);
}

// A direction is timed like a button, with the stick passing a threshold as the press. Three ticks
// at 0.9 give three pulse ticks.
TEST(HoldBack, ShortFlickOfOneStickDirection) {
  HoldBackRig rig(R"([{"in": ["left_stick_up"], "out": ["btn_north"], "mode": "short",
               "window_ms": 100}])");
  rig.stick(0.0f, 0.9f);
  for (int t = 0; t < 3; ++t) {
    rig.tick();
    EXPECT_FALSE(rig.decision(0).activated);
  }
  rig.stick(0.0f, 0.0f);
  int pulse = 0;
  for (int t = 0; t < 8; ++t) pulse += rig.tick().decisions[0]->activated ? 1 : 0;
  EXPECT_EQ(pulse, 3) << "as long as the stick was past its threshold";

  // A slow push past the window gives nothing.
  pulse = 0;
  // 20 ticks at 0.3 are 156 ms. The three ticks at 0.9 that follow would fire on their own, as
  // above, so the zero shows that the time spent on the way to the threshold counts against the
  // window.
  rig.stick(0.0f, 0.3f);
  for (int t = 0; t < 20; ++t) pulse += rig.tick().decisions[0]->activated ? 1 : 0;
  rig.stick(0.0f, 0.9f);
  for (int t = 0; t < 3; ++t) pulse += rig.tick().decisions[0]->activated ? 1 : 0;
  rig.stick(0.0f, 0.0f);
  for (int t = 0; t < 5; ++t) pulse += rig.tick().decisions[0]->activated ? 1 : 0;
  EXPECT_EQ(pulse, 0);
}

// A held-back direction also has to be hidden in the axis and the vector, or a reader of those
// would still see the push. Y goes from 0.6 to 0.9 but stays at 0.6 in both, while x, which the
// entry doesn't name, keeps its 0.2.
TEST(HoldBack, HeldBackDirectionIsLimitedToItsLevel) {
  HoldBackRig rig(R"([{"in": ["left_stick_up"], "out": ["btn_north"], "mode": "short",
               "window_ms": 100}])");
  rig.stick(0.2f, 0.6f);
  rig.tick();
  EXPECT_TRUE(rig.held_back("left_stick_up"));
  EXPECT_FALSE(rig.reads("left_stick_up"));
  rig.stick(0.2f, 0.9f);
  rig.tick();
  EXPECT_FALSE(rig.reads("left_stick_up"));
  EXPECT_FLOAT_EQ(rig.number("left_stick_y"), 0.6f);
  EXPECT_EQ(*rig.frame.get("left_stick"), V(0.2f, 0.6f));
  EXPECT_FLOAT_EQ(rig.number("left_stick_x"), 0.2f);
}

// Swaps the long press for an analog entry while its button is still waiting. All three kinds of
// state have to be dropped at once, and the button, still down, shows in that same tick.
TEST(HoldBack, NoEntryTakingPartDropsTheStateAndLeavesTheFrame) {
  HoldBackRig rig(kLong);
  rig.set("btn_south", B(true));
  rig.tick();
  ASSERT_FALSE(rig.state.hold_back->held_inputs.empty());
  rig.entries.pop_back();
  rig.entries.push_back(read_remap_entry(
      core::Json::parse(R"({"in": ["btn_south"], "out": ["left_trigger"], "mode": "analog"})")));
  rig.tick();
  EXPECT_TRUE(rig.state.hold_back->held_inputs.empty());
  EXPECT_TRUE(rig.state.hold_back->sequence_trackers.empty());
  EXPECT_TRUE(rig.state.hold_back->hold_timers.empty());
  EXPECT_TRUE(rig.reads("btn_south"));
  EXPECT_TRUE(rig.result.held_names.empty());
  EXPECT_FALSE(rig.result.decisions[0] || rig.result.decisions[1]);
}

// Pins down how an entry's JSON is sorted before a tick runs. in_order counts only as a real true:
// the number 1 gives the same class as false. It makes a chord of a plain or double entry with two
// inputs, has no effect in analog mode, and leaves a sequence a sequence.
TEST(HoldBack, Classification) {
  struct Case {
    const char* entry;
    HoldBackClass want;
  };
  using P = HoldBackParticipation;
  using O = HoldBackOrder;
  const Case cases[] = {
      {R"({"in": ["a"], "mode": "down"})", {P::Excluded, O::Plain, false}},
      {R"({"in": ["a"], "mode": "long"})", {P::Timed, O::Plain, false}},
      {R"({"in": ["a", "b"], "mode": "double", "in_order": true})",
       {P::Timed, O::InOrderChord, true}},
      {R"({"in": ["a", "b"], "in_order": true})", {P::OrderedOnly, O::InOrderChord, true}},
      {R"({"in": ["a", "b"], "in_order": false})", {P::Excluded, O::Plain, false}},
      {R"({"in": ["a", "b"], "in_order": 1})", {P::Excluded, O::Plain, false}},
      {R"({"in": ["a", "b"], "mode": "sequence", "in_order": false})",
       {P::OrderedOnly, O::Sequence, false}},
      {R"({"in": ["a"], "mode": "sequence", "in_order": true})",
       {P::OrderedOnly, O::Sequence, false}},
      {R"({"in": ["left_trigger"], "mode": "sequence", "in_order": true})",
       {P::OrderedOnly, O::Sequence, true}},
      {R"({"in": ["a"], "mode": "short", "out": ["touch_left"]})", {P::Excluded, O::Plain, false}},
      {R"({"in": ["a", "b"], "mode": "analog", "in_order": true})", {P::Excluded, O::Plain, false}},
  };
  // The entry's text goes into the message because it is all that tells one failing case from
  // another.
  for (const Case& c : cases) {
    EXPECT_EQ(read_remap_entry(core::Json::parse(c.entry)).hold_back, c.want) << c.entry;
  }
}

// Entries without inputs still get a decision, one that does not fire, while the number 5 and the
// analog entry get none. All four keep their slots, so an odd entry does not shift the indexes of
// those after it.
TEST(HoldBack, EmptyEntriesGetNeutralDecisions) {
  HoldBackRig rig(R"([{"in": [], "mode": "sequence"}, {"mode": "long"}, 5,
              {"in": ["btn_south"], "mode": "analog"}])");
  rig.tick();
  EXPECT_EQ(rig.decision(0), (HoldBackDecision{0, false, false, true, false}));
  EXPECT_EQ(rig.decision(1), (HoldBackDecision{}));
  EXPECT_FALSE(rig.result.decisions[2].has_value());
  EXPECT_FALSE(rig.result.decisions[3].has_value());
}

}  // namespace
}  // namespace tavix::graph
