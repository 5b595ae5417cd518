// The action pass through the event path: chord waits, consumption, blocking, timed labels,
// toggles, wheel notches, the virtual pad and the trigger pass-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "engine/gamepad_bindings.h"
#include "engine/keyboard_keys.h"
#include "engine/testdata/fixture_profiles.h"

namespace pivora::engine {
namespace {

using namespace test_driver;
using Steps = std::vector<Step>;

Action action(std::string input, std::string output, Trigger trigger = Trigger::down) {
  Action a;
  a.name = input + ">" + output;
  a.input = std::move(input);
  a.output = std::move(output);
  a.trigger = trigger;
  return a;
}

// A chord's action with its wait for the rest of its parts.
Action chord_action(std::string input, std::string output, std::uint32_t wait_ms) {
  Action a = action(std::move(input), std::move(output));
  a.chord_wait_ms = wait_ms;
  return a;
}

Profile with_actions(std::vector<Action> actions) {
  Profile p;
  p.actions = std::move(actions);
  return p;
}

bool holds(const Observed& o, std::string_view output) {
  return std::find(o.held.begin(), o.held.end(), output) != o.held.end();
}

// One expectation after a step: the held outputs (space separated) and the labels.
struct Expect {
  std::string held;
  std::string labels;
};

std::string held_text(const Observed& o) {
  std::string s;
  for (const std::string& h : o.held) s += (s.empty() ? "" : " ") + h;
  return s;
}

void check(const std::vector<Observed>& got, const std::vector<Expect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(held_text(got[i]), want[i].held) << "step " << i << " at tick " << got[i].tick;
    EXPECT_EQ(labels_text(got[i]), want[i].labels) << "step " << i << " at tick " << got[i].tick;
  }
}

// A scenario: the chord wait of the longer chord, the steps and the expectations after each.
struct WaitCase {
  const char* what;
  std::uint32_t wait_ms;
  Steps steps;
  std::vector<Expect> want;
};

TEST(ActionPass, ChordWaits) {
  const std::vector<WaitCase> cases = {
      {"completed within its wait fires",
       100,
       {press(0, "btn_south"), press(8, "btn_east"), release(10, "btn_east")},
       {{"", "idle"}, {"key:A", "active"}, {"", "idle"}}},
      {"completed late stays silent until all parts are released",
       100,
       {press(0, "btn_south"), press(20, "btn_east"), release(22, "btn_east"),
        press(24, "btn_east"), release(26, "btn_south"), release(27, "btn_east"),
        press(30, "btn_east"), press(31, "btn_south")},
       {{"", "idle"},
        {"", "idle"},
        {"", "idle"},
        {"", "idle"},
        {"", "idle"},
        {"", "idle"},
        {"", "idle"},
        {"key:A", "active"}}},
      {"wait 0 fires whenever complete",
       0,
       {press(0, "btn_south"), press(40, "btn_east"), release(41, "btn_south"),
        press(60, "btn_south")},
       {{"", "idle"}, {"key:A", "active"}, {"", "idle"}, {"", "idle"}}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Action a = action("south+east", "key:A");
    a.chord_wait_ms = c.wait_ms;
    Engine e = make_engine(with_actions({a}));
    check(drive(e, c.steps), c.want);
  }
}

TEST(ActionPass, FiredChordNeedsAFullRelease) {
  Engine e = make_engine(with_actions({action("south+east", "key:A")}));
  const Steps steps = {press(0, "btn_south"),  press(2, "btn_east"),   release(4, "btn_east"),
                       press(6, "btn_east"),   release(8, "btn_east"), release(9, "btn_south"),
                       press(12, "btn_south"), press(13, "btn_east")};
  check(drive(e, steps), {{"", "idle"},
                          {"key:A", "active"},
                          {"", "idle"},
                          {"", "idle"},
                          {"", "idle"},
                          {"", "idle"},
                          {"", "idle"},
                          {"key:A", "active"}});
}

TEST(ActionPass, ShorterChordUnderAWaitingLongerOne) {
  const std::vector<WaitCase> cases = {
      {"the longer chord completes: the shorter is consumed",
       100,
       {press(0, "btn_south"), tick(4), press(8, "btn_east"), release(10, "btn_east"),
        release(12, "btn_south"), tick(13)},
       {{"", "waiting_chord idle"},
        {"", "waiting_chord idle"},
        {"key:B", "consumed active"},
        {"", "consumed idle"},
        {"", "consumed idle"},
        {"", "idle idle"}}},
      {"the longer chord expires: the shorter fires late",
       100,
       {press(0, "btn_south"), tick(12), tick(13), release(20, "btn_south")},
       {{"", "waiting_chord idle"},
        {"", "waiting_chord idle"},
        {"key:A", "active idle"},
        {"", "idle idle"}}},
      {"the longer chord fired and broke: on the next press it waits again",
       100,
       {press(0, "btn_south"), press(4, "btn_east"), release(6, "btn_east"),
        release(8, "btn_south"), press(20, "btn_south"), tick(24)},
       {{"", "waiting_chord idle"},
        {"key:B", "consumed active"},
        {"", "consumed idle"},
        {"", "consumed idle"},
        {"", "waiting_chord idle"},
        {"", "waiting_chord idle"}}},
      {"the longer chord never waits: the shorter fires, then is consumed",
       0,
       {press(0, "btn_south"), press(4, "btn_east")},
       {{"key:A", "active idle"}, {"key:B", "consumed active"}}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Action longer = action("south+east", "key:B");
    longer.chord_wait_ms = c.wait_ms;
    Engine e = make_engine(with_actions({action("south", "key:A"), longer}));
    check(drive(e, c.steps), c.want);
  }
}

TEST(ActionPass, ChordsThatDoNotContainEachOtherBothFire) {
  Engine e =
      make_engine(with_actions({action("south+east", "key:A"), action("east+west", "key:B")}));
  const auto got =
      drive(e, Steps{press(0, "btn_south"), press(1, "btn_east"), press(2, "btn_west")});
  check(got, {{"", "idle idle"}, {"key:A", "active idle"}, {"key:A key:B", "active active"}});
}

TEST(ActionPass, HeldWhileObservingBlocksATimedAction) {
  Engine e = make_engine(with_actions({action("south", "key:A", Trigger::on_press)}));
  Steps steps = {press(0, "btn_south"), tick(30), release(31, "btn_south"), press(32, "btn_south"),
                 tick(33)};
  steps[0].map = false;  // pressed before mapping started
  const auto got = drive(e, steps);
  check(got,
        {{"", "blocked"}, {"", "blocked"}, {"", "idle"}, {"key:A", "active"}, {"key:A", "active"}});
}

TEST(ActionPass, PaddleChordFires) {
  Engine e = make_engine(with_actions({action("right_paddle1+left_paddle2", "key:P")}));
  const auto got = drive(e, Steps{press(0, "btn_rp1"), press(1, "btn_lp2")});
  EXPECT_TRUE(holds(got[1], "key:P")) << labels_text(got[1]);
}

TEST(ActionPass, LabelsOverTimeForTimedActionsOnOneChord) {
  struct Case {
    const char* what;
    std::vector<Action> actions;
    Steps steps;
    std::vector<Expect> want;
  };
  Action shorter = action("south", "key:S", Trigger::short_);
  shorter.trigger_ms = 200;
  Action longer = action("south", "key:L", Trigger::long_);
  longer.trigger_ms = 500;
  Action quick_long = longer;
  quick_long.sustain = false;
  Action twice = action("south", "key:D", Trigger::double_);
  twice.trigger_ms = 300;
  // 1/128 s ticks: 64 is 500 ms, 19 is 148 ms, 13 is 102 ms, 32 is 250 ms, 39 is 305 ms.
  const std::vector<Case> cases = {
      {"held: both wait for a long press, then the long one takes it",
       {shorter, longer},
       {press(0, "btn_south"), tick(63), tick(64), tick(70), release(71, "btn_south")},
       {{"", "waiting_long waiting_long"},
        {"", "waiting_long waiting_long"},
        {"key:L", "claimed active"},
        {"key:L", "claimed active"},
        {"", "idle idle"}}},
      {"a long press without sustain is active for 10 ms",
       {shorter, quick_long},
       {press(0, "btn_south"), tick(64), tick(66)},
       {{"", "waiting_long waiting_long"}, {"key:L", "claimed active"}, {"", "claimed claimed"}}},
      {"a tap goes to the short action for as long as it lasted",
       {shorter, longer},
       {press(0, "btn_south"), release(19, "btn_south"), tick(20), tick(37), tick(39)},
       {{"", "waiting_long waiting_long"},
        {"key:S", "active idle"},
        {"key:S", "active idle"},
        {"key:S", "active idle"},
        {"", "idle idle"}}},
      {"a tap waits out the double window",
       {shorter, twice},
       {press(0, "btn_south"), release(13, "btn_south"), tick(38), tick(39), tick(53)},
       {{"", "waiting_double waiting_double"},
        {"", "waiting_double waiting_double"},
        {"", "waiting_double waiting_double"},
        {"key:S", "active idle"},
        {"", "idle idle"}}},
      {"a second press in time is a double press",
       {shorter, twice},
       {press(0, "btn_south"), release(13, "btn_south"), press(32, "btn_south"), tick(40),
        release(45, "btn_south"), tick(90)},
       {{"", "waiting_double waiting_double"},
        {"", "waiting_double waiting_double"},
        {"key:D", "claimed active"},
        {"key:D", "claimed active"},
        {"", "idle idle"},
        {"", "idle idle"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = make_engine(with_actions(c.actions));
    check(drive(e, c.steps), c.want);
  }
}

TEST(ActionPass, ToggleWithTurboPulsesWhileLatched) {
  Action a = action("south", "key:T");
  a.toggle = true;
  a.turbo_ms = 50;
  Engine e = make_engine(with_actions({a}));
  // Period 50 ms: on for the first 25 ms (ticks of 7.8 ms: 0-3 on, 4-6 off, 7-9 on).
  const auto got = drive(e, Steps{press(0, "btn_south"), release(1, "btn_south"), tick(4), tick(7),
                                  press(20, "btn_south"), release(21, "btn_south"), tick(30)});
  EXPECT_TRUE(holds(got[0], "key:T"));
  EXPECT_TRUE(holds(got[1], "key:T"));
  EXPECT_FALSE(holds(got[2], "key:T"));
  EXPECT_TRUE(holds(got[3], "key:T"));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].labels[0], "latched") << i;
  const std::vector<MappingStatus> status = e.mapping_status();
  EXPECT_EQ(got[4].labels[0], "idle");
  EXPECT_FALSE(holds(got[6], "key:T"));
  EXPECT_EQ(got[6].labels[0], "idle");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_FALSE(status[0].latched);
  EXPECT_EQ(status[0].trigger, Trigger::down);
}

TEST(ActionPass, WheelNotchPerPressAndRepeatsWhileHeld) {
  Action plain = action("south", "wheel:down");
  Action repeating = action("east", "wheel:right+key:A");
  repeating.repeat_ms = 100;
  Engine e = make_engine(with_actions({plain, repeating}));
  // The repeat counts the 1/128 s ticks from the press: the 13th reaches 100 ms.
  const auto got = drive(e, Steps{press(0, "btn_south"), tick(5), release(6, "btn_south"),
                                  press(7, "btn_south"), press(10, "btn_east"), tick(21), tick(22),
                                  tick(35), tick(36), release(37, "btn_east")});
  const std::vector<std::pair<int, int>> want = {{0, -1}, {0, 0}, {0, 0}, {0, -1}, {1, 0},
                                                 {0, 0},  {1, 0}, {1, 0}, {0, 0},  {0, 0}};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].scroll_x, want[i].first) << i;
    EXPECT_EQ(got[i].scroll_y, want[i].second) << i;
  }
  EXPECT_EQ(held_text(got[5]), "key:A");
}

TEST(ActionPass, WheelRepeatKeepsTheRemainder) {
  Action a = action("south", "wheel:up");
  a.repeat_ms = 100;
  Engine e = make_engine(with_actions({a}));
  e.map_event(tavix::devices::InputEvent::button(0, true, 1));
  EXPECT_EQ(e.frame().scroll_y, 1);
  EXPECT_EQ(e.advance(0.05f, 2).scroll_y, 0);
  EXPECT_EQ(e.advance(0.03f, 3).scroll_y, 0);
  EXPECT_EQ(e.advance(0.05f, 4).scroll_y, 1);  // 0.13 s: one notch, 0.03 s kept
  EXPECT_NEAR(e.repeat_timer(0), 0.03, 1e-6);
  EXPECT_EQ(e.advance(0.0500001f, 5).scroll_y, 0);  // a broken tick restarts the timer
  EXPECT_EQ(e.repeat_timer(0), 0.0);
}

TEST(ActionPass, PadOutputsNeedAVirtualPad) {
  const auto binding = [](std::string input, std::string output) {
    GamepadBinding b;
    b.input = std::move(input);
    b.output = std::move(output);
    return b;
  };
  Profile p;
  p.gamepad_bindings =
      std::vector<GamepadBinding>{binding("south", "north"), binding("east", "left_trigger"),
                                  binding("right_trigger", "right_trigger")};
  {
    SCOPED_TRACE("no virtual pad: nothing drives one");
    Engine e = make_engine(p);
    EXPECT_TRUE(e.actions().empty());
    const auto got = drive(e, Steps{press(0, "btn_south"), axis(1, 5, 1.0f)});
    EXPECT_FALSE(got[1].pad.has_value());
    EXPECT_TRUE(got[1].held.empty());
  }
  {
    SCOPED_TRACE("an Xbox 360 pad");
    p.virtual_gamepad = GamepadTarget::xbox_360;
    Engine e = make_engine(p);
    const auto got = drive(e, Steps{press(0, "btn_south"), press(1, "btn_east")});
    ASSERT_TRUE(got[1].pad.has_value());
    EXPECT_EQ(got[1].pad->buttons, 0x8000);
    EXPECT_EQ(got[1].pad->left_trigger, 255);
    EXPECT_TRUE(got[1].pad->left_trigger_pressed);
    EXPECT_TRUE(got[1].held.empty());
    EXPECT_EQ(labels_text(got[1]), "active active");
  }
}

// An action's pad button is held as writing its pin would hold it, for every output a binding
// may press: the buttons, the touchpad click and the two triggers (pulled fully and pressed).
TEST(ActionPass, PadOutputsHoldWhatTheirPinsWrite) {
  const char* outputs[] = {"south",
                           "east",
                           "west",
                           "north",
                           "back",
                           "guide",
                           "start",
                           "left_stick_click",
                           "right_stick_click",
                           "left_shoulder",
                           "right_shoulder",
                           "dpad_up",
                           "dpad_down",
                           "dpad_left",
                           "dpad_right",
                           "touchpad",
                           "left_trigger",
                           "right_trigger"};
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    GamepadBinding b;
    b.input = "misc1";
    b.output = output;
    Profile p;
    p.virtual_gamepad = GamepadTarget::dualsense;
    p.gamepad_bindings = std::vector<GamepadBinding>{b};
    Engine e = make_engine(p);
    const auto got = drive(e, Steps{tick(1), press(2, "btn_misc1"), release(3, "btn_misc1")});
    ASSERT_TRUE(got[0].pad && got[1].pad && got[2].pad);
    const auto pin = pad_pin_named(*digital_pad_output(output));
    ASSERT_TRUE(pin);
    PadState want = *got[0].pad;
    want.set_pin(*pin, tavix::core::Signal::make_bool(true));
    if (*pin == PadPin::left_trigger) want.left_trigger_pressed = true;
    if (*pin == PadPin::right_trigger) want.right_trigger_pressed = true;
    EXPECT_EQ(*got[1].pad, want);
    EXPECT_EQ(*got[2].pad, *got[0].pad);
  }
}

// The held outputs are one sorted set however many names the actions hold: past the first 64
// names as well, with outputs that several actions hold named once.
TEST(ActionPass, HeldOutputsAreOneSortedSetPastSixtyFourNames) {
  const auto keys = keyboard_catalogue();
  ASSERT_GE(keys.size(), 95u);
  const char* inputs[] = {"south", "east", "west"};
  std::vector<Action> actions;
  std::vector<std::vector<std::string>> outputs_of(4);
  for (std::size_t k = 0; k < 90; ++k) {
    const std::string output = "key:" + std::string(keys[k].name);
    actions.push_back(action(inputs[k / 30], output));
    outputs_of[k / 30].push_back(output);
  }
  // North holds some of south's outputs, beside names of its own at the end of the list.
  for (std::size_t k = 0; k < 5; ++k) {
    const std::string output =
        k < 3 ? outputs_of[0][k * 7] : "key:" + std::string(keys[90 + k].name);
    actions.push_back(action("north", output));
    outputs_of[3].push_back(output);
  }
  Engine e = make_engine(with_actions(actions));
  const Steps steps = {press(0, "btn_south"),   press(1, "btn_west"),  press(2, "btn_north"),
                       release(3, "btn_south"), press(4, "btn_east"),  release(5, "btn_west"),
                       release(6, "btn_north"), release(7, "btn_east")};
  // Which of south, east, west and north are held after each step.
  const std::vector<std::array<bool, 4>> down = {
      {true, false, false, false}, {true, false, true, false},  {true, false, true, true},
      {false, false, true, true},  {false, true, true, true},   {false, true, false, true},
      {false, true, false, false}, {false, false, false, false}};
  const auto got = drive(e, steps);
  ASSERT_EQ(got.size(), down.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::vector<std::string> want;
    for (std::size_t b = 0; b < 4; ++b) {
      if (down[i][b]) want.insert(want.end(), outputs_of[b].begin(), outputs_of[b].end());
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(got[i].held, want) << "step " << i;
  }
}

// An action whose output is several parts holds every part: with few names, and with a part
// among the names past the first 64 (the mouse button sorts after every key).
TEST(ActionPass, AnOutputOfSeveralPartsHoldsEveryPart) {
  const auto keys = keyboard_catalogue();
  ASSERT_GE(keys.size(), 70u);
  for (const std::size_t others : {std::size_t{0}, std::size_t{70}}) {
    SCOPED_TRACE(std::to_string(others) + " other names");
    std::vector<Action> actions;
    for (std::size_t k = 0; k < others; ++k) {
      actions.push_back(action("east", "key:" + std::string(keys[k].name)));
    }
    actions.push_back(action("south", "key:C+key:D+mouse:left"));
    Engine e = make_engine(with_actions(actions));
    const auto got =
        drive(e, Steps{press(0, "btn_south"), tick(1), tick(2), release(3, "btn_south"), tick(4)});
    const std::vector<std::string> all = {"key:C", "key:D", "mouse:left"};
    EXPECT_EQ(got[1].held, all);
    EXPECT_EQ(got[2].held, all);
    EXPECT_EQ(got[4].held, std::vector<std::string>{});
  }
}

// The chord graph's outputs are kept while its inputs stay the same; a new graph from a changed
// action list must still be run on them.
// The output assembly moves report axes without the arithmetic when they move by zero: for every
// axis and a table of moves (zero of both signs, the smallest that still move an axis, large
// ones, NaN), the same axis as reading it back, adding the move and writing it again. Moved by
// zero, that is the axis read back and written again: itself.
TEST(ActionPass, MovedAxisIsTheAxisReadBackMovedAndWrittenAgain) {
  const float moves[] = {0.0f,   -0.0f,  2e-5f,
                         -2e-5f, 0.25f,  -1.5f,
                         3.0f,   1e-30f, std::numeric_limits<float>::quiet_NaN()};
  for (const float by : moves) {
    for (int v = -32768; v <= 32767; ++v) {
      const auto axis = static_cast<std::int16_t>(v);
      const float read =
          v >= 0 ? static_cast<float>(v) / 32767.0f : static_cast<float>(v) / 32768.0f;
      ASSERT_EQ(moved_axis(axis, by), records::axis_to_i16(read + by)) << v << " moved by " << by;
    }
  }
}

TEST(ActionPass, UnchangedInputsAfterTheActionsChanged) {
  Engine e = make_engine(with_actions({action("south", "key:A")}));
  const auto got = drive(e, Steps{press(0, "btn_south"), tick(2)});
  EXPECT_EQ(held_text(got[1]), "key:A");

  Profile changed = e.profile();
  changed.actions = {action("south", "key:B"), action("east", "key:C")};
  ASSERT_TRUE(e.reconfigure(std::move(changed)));
  e.reevaluate(3 * kTickNs);
  EXPECT_EQ(e.frame().held_outputs, std::vector<std::string>{"key:B"});
  const auto after = drive(e, Steps{tick(5), release(6, "btn_south"), press(7, "btn_east")});
  EXPECT_EQ(held_text(after[0]), "key:B");
  EXPECT_EQ(held_text(after[1]), "");
  EXPECT_EQ(held_text(after[2]), "key:C");
}

// The groups' records follow the groups when a reconfigure drops or adds some while the last
// ones wait or have fired: the sets the pass asks of several groups at once keep no group gone.
TEST(ActionPass, GroupSetsFollowTheGroupsAcrossReconfigures) {
  const Profile few =
      with_actions({action("south", "key:A"), chord_action("south+east", "key:B", 100)});
  const Profile more =
      with_actions({action("south", "key:A"), chord_action("south+east", "key:B", 100),
                    chord_action("west+north", "key:C", 100),
                    chord_action("left_shoulder+right_shoulder", "key:D", 100)});
  struct Case {
    const char* what;
    Steps before;  // played on `more`, then the engine takes `few`
  };
  const Case cases[] = {
      {"the last group waits", Steps{press(1, "btn_west"), tick(2)}},
      {"the last group fired", Steps{press(1, "btn_lb"), press(2, "btn_rb"), tick(3)}},
      {"two groups waiting and fired",
       Steps{press(1, "btn_west"), press(2, "btn_lb"), press(3, "btn_rb"), tick(4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = make_engine(more);
    for (const Step& step : c.before) {
      drive(e, std::span(&step, 1));
      ASSERT_TRUE(EngineTestAccess::group_sets_match_groups(e));
    }
    Profile next = few;
    next.name = e.profile().name;
    ASSERT_TRUE(e.reconfigure(std::move(next)));
    const Steps after{tick(5), press(6, "btn_south"), tick(7), press(8, "btn_east"), tick(9)};
    for (const Step& step : after) {
      drive(e, std::span(&step, 1));
      ASSERT_TRUE(EngineTestAccess::group_sets_match_groups(e)) << "tick " << step.tick;
    }
    // And back to more groups than the records hold.
    Profile back = more;
    back.name = e.profile().name;
    ASSERT_TRUE(e.reconfigure(std::move(back)));
    const Steps again{tick(10), press(11, "btn_west"), tick(12), press(13, "btn_north")};
    for (const Step& step : again) {
      drive(e, std::span(&step, 1));
      ASSERT_TRUE(EngineTestAccess::group_sets_match_groups(e)) << "tick " << step.tick;
    }
  }
}

// A busy stretch of play: presses and releases of the buttons the actions and pad bindings use,
// stick and trigger moves across the thresholds, touches, pauses long enough for every timed
// trigger and chord wait to run out, and stretches observed without output.
Steps busy_play(std::uint32_t seed, std::size_t count) {
  static constexpr std::string_view kButtons[] = {
      "btn_south", "btn_east",  "btn_west", "btn_north", "btn_lb",    "btn_rb",
      "btn_back",  "btn_start", "dpad_up",  "dpad_down", "dpad_left", "btn_misc1"};
  static constexpr float kLevels[] = {-1.0f, -0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f, 0.7f, 1.0f};
  std::uint32_t state = seed;
  const auto next = [&](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  std::vector<bool> down(std::size(kButtons), false);
  Steps steps;
  std::uint64_t at = 1;
  bool observing = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pick = next(20);
    // Mostly the next tick or the same one; now and then a pause of up to 80 ticks (0.6 s),
    // every tick of it a step of its own.
    if (pick < 3) {
      for (std::uint32_t k = next(80); k > 0; --k) {
        steps.push_back(tick(++at));
        steps.back().map = !observing;
      }
    }
    at += next(2);
    if (next(40) == 0) observing = !observing;
    Step step;
    if (pick < 9) {
      // At most two held at once, so that the play often comes back to rest.
      std::size_t b = next(std::size(kButtons));
      if (!down[b] && std::count(down.begin(), down.end(), true) >= 2) {
        b = static_cast<std::size_t>(std::find(down.begin(), down.end(), true) - down.begin());
      }
      down[b] = !down[b];
      step = down[b] ? press(at, kButtons[b]) : release(at, kButtons[b]);
    } else if (pick < 14) {
      step = axis(at, static_cast<std::uint8_t>(next(6)), kLevels[next(std::size(kLevels))]);
    } else if (pick < 17) {
      step = touch(at, 0, 0, next(3) == 0, 0.1f * static_cast<float>(next(10)),
                   0.1f * static_cast<float>(next(10)));
    } else {
      step = tick(at);
    }
    step.map = !observing;
    steps.push_back(step);
  }
  return steps;
}

// A short, a long (sustained) and a double press on one button, a toggle with turbo, turbo on a
// chord, chords inside longer chords with and without a wait, and the pad's default bindings.
Profile timed_profile() {
  Profile p;
  p.name = "timed";
  p.virtual_gamepad = GamepadTarget::xbox_360;
  const auto add = [&](std::string input, std::string output, Trigger trigger, auto&& tune) {
    Action a = action(std::move(input), std::move(output), trigger);
    tune(a);
    p.actions.push_back(a);
  };
  const auto plain = [](Action&) {};
  add("south", "key:A", Trigger::short_, [](Action& a) { a.trigger_ms = 200; });
  add("south", "key:B", Trigger::long_, [](Action& a) {
    a.trigger_ms = 400;
    a.sustain = true;
  });
  add("south", "key:C", Trigger::double_, [](Action& a) { a.trigger_ms = 300; });
  add("west", "key:D", Trigger::down, [](Action& a) {
    a.toggle = true;
    a.turbo_ms = 50;
  });
  add("south+east", "key:E", Trigger::down, [](Action& a) { a.chord_wait_ms = 100; });
  add("south+east+west", "key:F", Trigger::on_press, [](Action& a) { a.chord_wait_ms = 150; });
  add("east+north", "wheel:down", Trigger::down, [](Action& a) {
    a.turbo_ms = 40;
    a.repeat_ms = 60;
  });
  add("left_stick_up", "mouse:left", Trigger::long_, plain);
  add("right_trigger+left_shoulder", "key:G", Trigger::on_release, plain);
  return p;
}

// Presses whose steps wait on their own limits while held: two long presses of different
// lengths on one button (the longer fires after the shorter claimed the press), a long press
// without sustain, a press pulse longer than a tick, a short press alone, plain turbo and a
// double press on a chord with a wait.
Profile held_limits_profile() {
  Profile p;
  p.name = "held limits";
  const auto add = [&](std::string input, std::string output, Trigger trigger, std::uint32_t ms,
                       auto&& tune) {
    Action a = action(std::move(input), std::move(output), trigger);
    a.trigger_ms = ms;
    tune(a);
    p.actions.push_back(a);
  };
  const auto plain = [](Action&) {};
  add("north", "key:A", Trigger::long_, 150, [](Action& a) { a.sustain = true; });
  add("north", "key:B", Trigger::long_, 450, plain);
  add("east", "key:C", Trigger::on_press, 300, plain);
  add("dpad_down", "key:D", Trigger::short_, 120, plain);
  add("west", "key:E", Trigger::down, 200, [](Action& a) { a.turbo_ms = 30; });
  add("south+west", "key:F", Trigger::double_, 250, [](Action& a) { a.chord_wait_ms = 80; });
  // Plain presses, so that the play holds outputs often.
  add("left_shoulder", "key:G", Trigger::down, 200, plain);
  add("start", "mouse:left", Trigger::down, 200, plain);
  return p;
}

// Toggles whose presses run pulses: on a press, a tap, a release and a double press, one with a
// wheel repeat, one with turbo on its toggle, and the shorter chord of a chord that waits.
Profile toggle_pulses_profile() {
  Profile p = with_actions(
      {action("south", "key:A", Trigger::on_press), action("east", "key:B", Trigger::short_),
       action("west", "wheel:up", Trigger::on_release), action("north", "key:D", Trigger::double_),
       action("dpad_up", "key:E", Trigger::on_press),
       action("left_shoulder", "key:F", Trigger::on_press),
       action("left_shoulder+right_shoulder", "key:G"),
       action("left_stick_up", "mouse:left", Trigger::on_press)});
  p.name = "toggle pulses";
  constexpr std::uint32_t kWindows[] = {300, 250, 200, 250, 150, 400, 200, 350};
  for (std::size_t k = 0; k < p.actions.size(); ++k) {
    p.actions[k].toggle = true;
    p.actions[k].trigger_ms = kWindows[k];
  }
  p.actions[2].repeat_ms = 50;
  p.actions[4].turbo_ms = 40;
  p.actions[6].chord_wait_ms = 100;
  return p;
}

// What every pass leaves behind: the frame, the labels and every action's press detectors and
// flags. A pass that spares work must leave all of it as the pass in full does.
TEST(ActionPass, SparedWorkLeavesWhatTheFullPassLeaves) {
  struct Case {
    const char* what;
    Profile profile;
    std::uint32_t seed;
    Steps script = {};  // when given, the play instead of the seed's
  };
  // A chord without a wait fires on a held part whose action holds its key steady, is released
  // and fires again the same way: each time it consumes the held part's action anew. Nothing
  // here runs out in time, so no pass steps every action on its own.
  Action longer_at_once = action("west+north", "key:B");
  longer_at_once.chord_wait_ms = 0;
  const Profile nested_untimed = with_actions({action("west", "key:A"), longer_at_once});
  Steps fired_again;
  for (std::uint64_t round = 0; round < 3; ++round) {
    const std::uint64_t at = 1 + round * 40;
    fired_again.push_back(press(at, "btn_west"));
    for (std::uint64_t k = 1; k <= 8; ++k) fired_again.push_back(tick(at + k));
    fired_again.push_back(press(at + 9, "btn_north"));
    for (std::uint64_t k = 10; k <= 20; ++k) fired_again.push_back(tick(at + k));
    fired_again.push_back(release(at + 21, "btn_north"));
    fired_again.push_back(release(at + 22, "btn_west"));
    for (std::uint64_t k = 23; k <= 30; ++k) fired_again.push_back(tick(at + k));
  }
  // A held part's action waits on two longer chords; one of them fires while the other still
  // waits, and consumes it then and there.
  Action with_east = action("south+east", "key:B");
  with_east.chord_wait_ms = 100;
  Action with_west = action("south+west", "key:C");
  with_west.chord_wait_ms = 100;
  const Profile two_waiting = with_actions({action("south", "key:A"), with_east, with_west});
  Steps one_of_two_fires;
  for (std::uint64_t round = 0; round < 3; ++round) {
    const std::uint64_t at = 1 + round * 40;
    const std::string_view second = round == 1 ? "btn_west" : "btn_east";
    one_of_two_fires.push_back(press(at, "btn_south"));
    for (std::uint64_t k = 1; k <= 4; ++k) one_of_two_fires.push_back(tick(at + k));
    one_of_two_fires.push_back(press(at + 5, second));
    for (std::uint64_t k = 6; k <= 20; ++k) one_of_two_fires.push_back(tick(at + k));
    one_of_two_fires.push_back(release(at + 21, second));
    one_of_two_fires.push_back(release(at + 22, "btn_south"));
    for (std::uint64_t k = 23; k <= 30; ++k) one_of_two_fires.push_back(tick(at + k));
  }
  // The pad's right trigger is a part of a chord that waits: it stays released through the wait,
  // is pulled and let go while the wait holds it back, or is pulled and fires the chord, while
  // the left trigger passes through beside it.
  Profile trigger_in_chord;
  trigger_in_chord.virtual_gamepad = GamepadTarget::xbox_360;
  Action with_trigger = action("right_trigger+south", "key:T");
  with_trigger.chord_wait_ms = 100;
  trigger_in_chord.actions = {action("south", "key:S"), with_trigger};
  Steps trigger_held_back;
  for (std::uint64_t round = 0; round < 3; ++round) {
    const std::uint64_t at = 1 + round * 60;
    const auto ticks = [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t k = from; k <= to; ++k) trigger_held_back.push_back(tick(at + k));
    };
    trigger_held_back.push_back(axis(at, 4, round == 1 ? 0.6f : 0.0f));
    trigger_held_back.push_back(press(at + 1, "btn_south"));
    ticks(2, 4);
    if (round != 0) trigger_held_back.push_back(axis(at + 5, 5, round == 1 ? 0.3f : 0.8f));
    ticks(6, 7);
    if (round == 1) trigger_held_back.push_back(axis(at + 8, 5, 0.0f));
    // The left trigger moves while the right one is held back.
    for (std::uint64_t k = 9; k <= 16; ++k) {
      const float left = round == 1 ? 0.1f * static_cast<float>(k) : 0.0f;
      trigger_held_back.push_back(axis(at + k, 4, left));
    }
    ticks(17, 25);
    trigger_held_back.push_back(axis(at + 26, 5, 0.0f));
    trigger_held_back.push_back(release(at + 27, "btn_south"));
    ticks(28, 40);
  }
  // The flick stick takes the left stick from the chords: at its rim, or while a button is held.
  Profile flick_at_rim = fixtures::busy_profile();
  flick_at_rim.gyro.enabled = true;
  flick_at_rim.gyro.motion.flick.enabled = true;
  flick_at_rim.gyro.motion.flick.stick = Stick::left;
  flick_at_rim.gyro.motion.flick.suppress = Suppress::deadzone;
  Profile flick_on_button = flick_at_rim;
  flick_on_button.gyro.motion.flick.suppress = Suppress::full;
  flick_on_button.gyro.motion.flick.enable_input = "left_shoulder";
  // Nothing to map but the gyro, whose activation, pause and turns read buttons of the play.
  Profile gyro_on_buttons = fixtures::default_gyro_profile();
  gyro_on_buttons.gyro.activation = "left_shoulder";
  gyro_on_buttons.gyro.activation_mode = GyroActivationMode::toggle;
  gyro_on_buttons.gyro.pause_input = "east";
  gyro_on_buttons.gyro.motion.turns.push_back(TurnBinding{.input = "north"});
  Profile gyro_held = gyro_on_buttons;
  gyro_held.gyro.activation_mode = GyroActivationMode::hold;
  gyro_held.gyro.motion.flick.enabled = true;
  gyro_held.gyro.motion.flick.pause_input = "west";
  // More actions than one word of the pass's sets holds: the busy profile's four times over.
  Profile many = fixtures::busy_profile();
  const std::vector<Action> once = many.actions;
  for (int copy = 1; copy < 4; ++copy) {
    for (Action a : once) {
      a.name += " copy " + std::to_string(copy);
      many.actions.push_back(std::move(a));
    }
  }
  // More chord groups than one word of the pass's sets holds: every pair of the play's buttons
  // and some of their triples, each waiting, with single presses beneath them.
  static constexpr std::string_view kParts[] = {"south",         "east",           "west", "north",
                                                "left_shoulder", "right_shoulder", "back", "start",
                                                "dpad_up",       "dpad_left"};
  std::vector<Action> chords = {
      action("south", "key:A"),         action("east", "key:B", Trigger::short_),
      action("north", "mouse:left"),    action("west", "key:E"),
      action("left_shoulder", "key:F"), action("start", "key:G"),
      action("back", "key:H")};
  for (std::size_t a = 0; a < std::size(kParts); ++a) {
    for (std::size_t b = a + 1; b < std::size(kParts); ++b) {
      const std::string pair = std::string(kParts[a]) + "+" + std::string(kParts[b]);
      chords.push_back(action(pair, "key:C"));
      chords.back().chord_wait_ms = 40 + 30 * static_cast<std::uint32_t>((a + b) % 4);
      const std::size_t c = (b + 1) % std::size(kParts);
      if (a < 3 && b >= 3 && c != a) {
        chords.push_back(action(pair + "+" + std::string(kParts[c]), "key:D", Trigger::on_press));
        chords.back().chord_wait_ms = 90;
      }
    }
  }
  const Profile many_groups = with_actions(chords);
  ASSERT_GT(make_engine(many_groups).chord_wait().groups.size(), 64u);
  const Case cases[] = {
      {"busy profile", fixtures::busy_profile(), 1},
      {"more than 64 actions", many, 41},
      {"more than 64 chord groups", many_groups, 43},
      {"no actions", Profile{}, 19},
      {"no actions, gyro toggled, paused and turning on buttons", gyro_on_buttons, 23},
      {"no actions, gyro held, flick paused on a button", gyro_held, 29},
      {"busy profile, other play", fixtures::busy_profile(), 7},
      {"left stick taken at its rim", flick_at_rim, 5},
      {"left stick taken while a button is held", flick_on_button, 9},
      {"timed triggers and nested chords", timed_profile(), 3},
      {"timed triggers, other play", timed_profile(), 11},
      {"limits of held presses", held_limits_profile(), 13},
      {"limits of held presses, other play", held_limits_profile(), 17},
      {"toggles on press pulses", toggle_pulses_profile(), 31},
      {"toggles on press pulses, other play", toggle_pulses_profile(), 37},
      {"a chord fired again on a held part", nested_untimed, 0, fired_again},
      {"one of two waiting chords fires", two_waiting, 0, one_of_two_fires},
      {"a trigger held back by its chord's wait", trigger_in_chord, 0, trigger_held_back}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine spared = make_engine(c.profile);
    Engine full = make_engine(c.profile);
    EngineTestAccess::without_shortcuts(full);
    const Steps steps = c.script.empty() ? busy_play(c.seed, 1000) : c.script;
    std::size_t active = 0;
    std::size_t gyro_on = 0;
    // Step by step (no step is more than a tick after the one before, so no tick goes unseen),
    // to compare the action states after each.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i) + " at tick " + std::to_string(steps[i].tick));
      const Observed a = drive(spared, std::span(&steps[i], 1))[0];
      const Observed b = drive(full, std::span(&steps[i], 1))[0];
      ASSERT_EQ(a.held, b.held);
      ASSERT_EQ(a.mouse_dx, b.mouse_dx);
      ASSERT_EQ(a.mouse_dy, b.mouse_dy);
      ASSERT_EQ(a.scroll_x, b.scroll_x);
      ASSERT_EQ(a.scroll_y, b.scroll_y);
      ASSERT_EQ(a.pad, b.pad);
      ASSERT_EQ(labels_text(a), labels_text(b));
      ASSERT_EQ(spared.gyro_active(), full.gyro_active());
      if (!a.held.empty()) ++active;
      if (spared.gyro_active() != full.gyro_active() || spared.gyro_active()) ++gyro_on;
      // Every pin the chord graph publishes, as a retired engine would read it.
      const auto bank_pin = [](const Engine& e, std::string_view bank, std::string_view pin) {
        const tavix::core::Signal* s = EngineTestAccess::chord_bus(e).get(bank, pin);
        return s != nullptr ? std::optional(*s) : std::nullopt;
      };
      for (std::size_t k = 0; k < spared.actions().size(); ++k) {
        for (const std::string& pin : {std::to_string(k), "raw:" + std::to_string(k)}) {
          const auto x = bank_pin(spared, "pivora.actions", pin);
          const auto y = bank_pin(full, "pivora.actions", pin);
          ASSERT_EQ(x.has_value(), y.has_value()) << pin;
          if (x) {
            ASSERT_TRUE(same_signal_bits(*x, *y)) << pin;
          }
        }
      }
      for (std::string_view pin : pad_pin_names()) {
        const auto x = bank_pin(spared, "pivora.pad", pin);
        const auto y = bank_pin(full, "pivora.pad", pin);
        ASSERT_EQ(x.has_value(), y.has_value()) << pin;
        if (x) {
          ASSERT_TRUE(same_signal_bits(*x, *y)) << pin;
        }
      }
      ASSERT_EQ(spared.action_states().size(), full.action_states().size());
      for (std::size_t k = 0; k < spared.action_states().size(); ++k) {
        const ActionRuntime& x = spared.action_states()[k];
        const ActionRuntime& y = full.action_states()[k];
        ASSERT_EQ(x.press, y.press) << "action " << k;
        ASSERT_EQ(x.toggle_press, y.toggle_press) << "action " << k;
        ASSERT_EQ(x.active, y.active) << "action " << k;
        ASSERT_EQ(x.blocked, y.blocked) << "action " << k;
        ASSERT_EQ(x.raw, y.raw) << "action " << k;
        ASSERT_EQ(x.repeat_start, y.repeat_start) << "action " << k;
        ASSERT_EQ(x.repeat_notches, y.repeat_notches) << "action " << k;
        ASSERT_EQ(x.repeat_armed, y.repeat_armed) << "action " << k;
        ASSERT_EQ(x.reason, y.reason) << "action " << k;
        ASSERT_EQ(x.toggle_seen, y.toggle_seen) << "action " << k;
        ASSERT_TRUE(x.hold_stage == y.hold_stage) << "action " << k;
      }
      // The pad's analog triggers: their hold-back stages and held values.
      ASSERT_EQ(spared.binding_states().size(), full.binding_states().size());
      for (std::size_t k = 0; k < spared.binding_states().size(); ++k) {
        const BindingRuntime& x = spared.binding_states()[k];
        const BindingRuntime& y = full.binding_states()[k];
        ASSERT_TRUE(x.hold_stage == y.hold_stage) << "binding " << k;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x.held_value),
                  std::bit_cast<std::uint32_t>(y.held_value))
            << "binding " << k;
      }
    }
    // The play reaches the outputs, not only the idle labels; without actions, the gyro's.
    if (!c.profile.actions.empty()) {
      EXPECT_GT(active, steps.size() / 10);
    } else if (c.profile.gyro.enabled) {
      EXPECT_GT(gyro_on, steps.size() / 20);
    }
  }
}

// A pass on unchanged inputs at any instant before the action pass's next deadline changes
// nothing it keeps: an engine that steps every part on every pass, given such a pass after every
// step of the play, keeps every action, group and trigger state and the held outputs of one
// that spares work and is given none, then and after.
TEST(ActionPass, NoPassBeforeTheDeadlineChangesAnything) {
  const std::pair<const char*, std::pair<Profile, std::uint32_t>> plays[] = {
      {"busy profile", {fixtures::busy_profile(), 43}},
      {"timed triggers and nested chords", {timed_profile(), 47}},
      {"limits of held presses", {held_limits_profile(), 53}},
      {"toggles on press pulses", {toggle_pulses_profile(), 59}}};
  for (const auto& [what, play] : plays) {
    SCOPED_TRACE(what);
    Engine extra = make_engine(play.first);
    EngineTestAccess::without_shortcuts(extra);
    Engine plain = make_engine(play.first);
    const Steps steps = busy_play(play.second, 1000);
    std::size_t passes = 0;
    std::size_t timed = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i) + " at tick " + std::to_string(steps[i].tick));
      drive(extra, std::span(&steps[i], 1));
      drive(plain, std::span(&steps[i], 1));
      const std::uint64_t deadline = EngineTestAccess::next_action_deadline(plain);
      const std::uint64_t now = plain.now_ns();
      // Up to the next step's instant, which the play's clock reaches next.
      const std::uint64_t next = i + 1 < steps.size() ? steps[i + 1].tick * kTickNs : now;
      if (deadline > now && next >= now) {
        const std::uint64_t at = std::min(deadline - 1, next);
        // On the emit flag of the last pass: another flag is a change of what the pass reads.
        EngineTestAccess::action_pass(extra, EngineTestAccess::last_emit(plain), at);
        ++passes;
        if (at > now) ++timed;
      }
      ASSERT_EQ(extra.action_states().size(), plain.action_states().size());
      for (std::size_t k = 0; k < extra.action_states().size(); ++k) {
        const ActionRuntime& x = extra.action_states()[k];
        const ActionRuntime& y = plain.action_states()[k];
        ASSERT_TRUE(static_cast<const ActionSteps&>(x) == static_cast<const ActionSteps&>(y))
            << "action " << k;
        ASSERT_EQ(x.toggle_press, y.toggle_press) << "action " << k;
      }
      const std::vector<ChordGroup>& gx = extra.chord_wait().groups;
      const std::vector<ChordGroup>& gy = plain.chord_wait().groups;
      for (std::size_t g = 0; g < gx.size(); ++g) {
        ASSERT_EQ(gx[g].state, gy[g].state) << "group " << g;
        ASSERT_EQ(gx[g].broken, gy[g].broken) << "group " << g;
        ASSERT_EQ(gx[g].since_ns, gy[g].since_ns) << "group " << g;
      }
      for (std::size_t b = 0; b < extra.binding_states().size(); ++b) {
        ASSERT_TRUE(extra.binding_states()[b].hold_stage == plain.binding_states()[b].hold_stage)
            << "binding " << b;
      }
      ASSERT_TRUE(EngineTestAccess::action_held(extra) == EngineTestAccess::action_held(plain));
    }
    // Passes came often, and often later than the step before them.
    EXPECT_GT(passes, steps.size() / 4);
    EXPECT_GT(timed, steps.size() / 10);
  }
}

// A group left out of the step while it stays as its last step left it, including one whose
// state the next step would only confirm: every group's state, broken flag, pending reset and
// wait start after every step are those of the step that visits every group on every pass.
TEST(ActionPass, GroupsLeftOutOfTheStepStayAsTheFullStepLeavesThem) {
  // Chords that fire at once, one that waits, and their releases part by part, each followed by
  // ticks on the same parts: the steps that only confirm what the last one left.
  const Profile two_chords =
      with_actions({action("west", "key:A"), chord_action("west+north", "key:B", 0),
                    chord_action("south+east", "key:C", 50)});
  Steps releases;
  for (std::uint64_t round = 0; round < 4; ++round) {
    const std::uint64_t at = 1 + round * 60;
    const bool west_first = round % 2 == 0;
    releases.push_back(press(at, west_first ? "btn_west" : "btn_north"));
    releases.push_back(tick(at + 1));
    releases.push_back(press(at + 2, west_first ? "btn_north" : "btn_west"));
    releases.push_back(press(at + 3, "btn_south"));
    for (std::uint64_t k = 4; k <= 6; ++k) releases.push_back(tick(at + k));
    // Within the wait, or after it ran out.
    releases.push_back(press(at + (round < 2 ? 7 : 20), "btn_east"));
    for (std::uint64_t k = 21; k <= 24; ++k) releases.push_back(tick(at + k));
    releases.push_back(release(at + 25, "btn_north"));
    releases.push_back(tick(at + 26));
    releases.push_back(release(at + 27, "btn_south"));
    releases.push_back(tick(at + 28));
    releases.push_back(release(at + 29, "btn_west"));
    releases.push_back(release(at + 29, "btn_east"));
    for (std::uint64_t k = 30; k <= 34; ++k) releases.push_back(tick(at + k));
  }
  // The same, observed without output from the second press on.
  Steps observed = releases;
  for (std::size_t i = 0; i < observed.size(); ++i) observed[i].map = i % 40 < 2;
  // Each play on an engine that leaves groups out and on one that steps every group.
  const std::pair<const char*, std::pair<Profile, Steps>> plays[] = {
      {"busy profile", {fixtures::busy_profile(), busy_play(2, 1000)}},
      {"busy profile, other play", {fixtures::busy_profile(), busy_play(8, 1000)}},
      {"timed triggers and nested chords", {timed_profile(), busy_play(4, 1000)}},
      {"timed triggers, other play", {timed_profile(), busy_play(12, 1000)}},
      {"chords released part by part", {two_chords, releases}},
      {"chords observed without output", {two_chords, observed}}};
  std::size_t fired = 0;
  for (const auto& [what, play] : plays) {
    SCOPED_TRACE(what);
    std::array<Engine, 2> engines{make_engine(play.first), make_engine(play.first)};
    EngineTestAccess::without_shortcuts(engines[1]);
    std::size_t moved = 0;
    for (const Step& step : play.second) {
      SCOPED_TRACE("at tick " + std::to_string(step.tick));
      std::array<std::string, 2> outputs;
      for (std::size_t k = 0; k < 2; ++k) {
        const Observed o = drive(engines[k], std::span(&step, 1))[0];
        outputs[k] = held_text(o) + " / " + labels_text(o);
      }
      ASSERT_EQ(outputs[0], outputs[1]);
      const std::vector<ChordGroup>& x = engines[0].chord_wait().groups;
      const std::vector<ChordGroup>& y = engines[1].chord_wait().groups;
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t g = 0; g < x.size(); ++g) {
        ASSERT_EQ(x[g].state, y[g].state) << "group " << g;
        ASSERT_EQ(x[g].broken, y[g].broken) << "group " << g;
        ASSERT_EQ(x[g].reset_pending, y[g].reset_pending) << "group " << g;
        ASSERT_EQ(x[g].since_ns, y[g].since_ns) << "group " << g;
        if (x[g].state != ChordGroupState::Idle) ++moved;
        if (x[g].state == ChordGroupState::Fired) ++fired;
      }
    }
    // The play moves the groups, not only their parts.
    EXPECT_GT(moved, 0u);
  }
  EXPECT_GT(fired, 0u);
}

}  // namespace
}  // namespace pivora::engine
