// Gamepad bindings into actions, chord parts, the chord-wait table and the stick-mouse points.
#include "engine/chord_wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/action_graph.h"
#include "engine/bezier.h"
#include "engine/gamepad_bindings.h"

namespace pivora::engine {
namespace {

// Names the action after its raw input text, spaces included, so expectations can tell actions
// apart by the chord they were given.
Action chord_action(std::string input, float threshold = 0.5f, std::uint32_t chord_wait_ms = 80) {
  Action a;
  // The copy must come before the move on the next line, which would otherwise leave the name with
  // a moved-from string.
  a.name = input;
  a.input = std::move(input);
  a.output = "key:A";
  a.threshold = threshold;
  a.chord_wait_ms = chord_wait_ms;
  return a;
}

GamepadBinding pad_binding(std::string input, std::string output) {
  GamepadBinding b;
  b.input = std::move(input);
  b.output = std::move(output);
  return b;
}

// Flattens each action to "name=output" in list order, so one vector comparison checks the order,
// the count and both strings at once.
std::vector<std::string> names(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const Action& a : actions) out.push_back(a.name + "=" + a.output);
  return out;
}

TEST(ActionList, DefaultBindingsPerTarget) {
  struct Case {
    GamepadTarget target;
    std::size_t bindings;
    std::size_t actions;  // the sticks and trigger pass-throughs make none
  };
  for (const Case& c :
       {Case{GamepadTarget::xbox_360, 19, 15}, Case{GamepadTarget::dualshock_4, 20, 16},
        Case{GamepadTarget::dualsense, 20, 16}}) {
    Profile p;
    p.virtual_gamepad = c.target;
    p.gamepad_bindings = default_gamepad_bindings(c.target);
    EXPECT_EQ(p.gamepad_bindings->size(), c.bindings);
    const auto actions = build_action_list(p);
    ASSERT_EQ(actions.size(), c.actions);
    EXPECT_EQ(actions.front().name, "pad:south");
    EXPECT_EQ(actions.front().output, "pad:btn_south");
    // The two targets with 20 bindings have one action more than the 15 of xbox_360: the touchpad
    // click, which comes last in the list.
    if (c.target != GamepadTarget::xbox_360) {
      EXPECT_EQ(actions.back().name + "=" + actions.back().output, "pad:touchpad=pad:btn_touchpad");
    }
  }
}

// A synthesized action is named after the binding's output, not its input: "south" to
// "left_trigger" becomes "pad:left_trigger". Trigger to trigger yields nothing, even across sides
// or with spaces around the name, and neither does a button bound to a whole stick. A touchpad
// output yields an action on dualsense but none on xbox_360.
TEST(ActionList, SkippedAndSynthesizedBindings) {
  struct Case {
    GamepadTarget target;
    GamepadBinding binding;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {GamepadTarget::dualsense, pad_binding("left_trigger", "left_trigger"), {}},
      {GamepadTarget::dualsense, pad_binding(" right_trigger ", "left_trigger"), {}},
      {GamepadTarget::dualsense,
       pad_binding("south", "left_trigger"),
       {"pad:left_trigger=pad:left_trigger"}},
      {GamepadTarget::dualsense, pad_binding("south", "left_stick"), {}},
      {GamepadTarget::dualsense,
       pad_binding("north", "touchpad"),
       {"pad:touchpad=pad:btn_touchpad"}},
      {GamepadTarget::xbox_360, pad_binding("north", "touchpad"), {}},
      {GamepadTarget::xbox_360,
       pad_binding("south+east", "right_stick_click"),
       {"pad:right_stick_click=pad:btn_rs"}},
      // Without a virtual gamepad bindings are not read at all.
      {GamepadTarget::none, pad_binding("south", "east"), {}},
  };
  for (const Case& c : cases) {
    Profile p;
    p.virtual_gamepad = c.target;
    // A profile action beside the binding shows that it survives in every case, also when the
    // binding is dropped, and that it stands ahead of the synthesized ones.
    p.actions = {chord_action("west")};
    p.gamepad_bindings = std::vector<GamepadBinding>{c.binding};
    auto expected = c.expected;
    expected.insert(expected.begin(), "west=key:A");
    EXPECT_EQ(names(build_action_list(p)), expected)
        << c.binding.input << " -> " << c.binding.output;
  }
}

TEST(ActionList, CopiesBindingFields) {
  GamepadBinding b = pad_binding("south", "east");
  b.toggle = true;
  b.threshold = 0.25f;
  b.trigger = Trigger::long_;
  b.trigger_ms = 400;
  b.sustain = false;
  b.turbo_ms = 30;
  b.allow_simultaneous = true;
  b.chord_wait_ms = 12;
  Profile p;
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.gamepad_bindings = std::vector<GamepadBinding>{b};
  const auto actions = build_action_list(p);
  ASSERT_EQ(actions.size(), 1u);
  // Built from a default Action and compared as a whole, so a field the binding does not carry
  // must still hold its default, and a field copied wrongly shows up too.
  Action want;
  want.name = "pad:east";
  want.input = "south";
  want.output = "pad:btn_east";
  want.toggle = true;
  want.threshold = 0.25f;
  want.trigger = Trigger::long_;
  want.trigger_ms = 400;
  want.sustain = false;
  want.turbo_ms = 30;
  want.allow_simultaneous = true;
  want.chord_wait_ms = 12;
  EXPECT_EQ(actions[0], want);
}

// Parts are trimmed and put in alphabetical order, so "west+ east+south" gives the key
// "east+south+west" however the chord was typed. The key has no spaces around the plus signs.
TEST(ChordParts, SortedAndAnalog) {
  EXPECT_EQ(sorted_chord_parts("south + east").view().size(), 2u);
  EXPECT_EQ(sorted_chord_parts("south + east")[0], "east");
  EXPECT_EQ(sorted_chord_parts("west+ east+south")[2], "west");
  EXPECT_EQ(sorted_chord_key("west+ east+south"), "east+south+west");
  EXPECT_EQ(sorted_chord_key("south"), "south");
  // One analog part is enough to make the whole chord analog, here the stick direction beside a
  // plain button.
  const ChordParts stick = sorted_chord_parts("south+left_stick_up");
  EXPECT_TRUE(chord_has_analog_part(stick.view()));
  // None of these counts as analog, although some names begin with a stick or trigger:
  // "left_trigger_full" is not analog, while the bare "right_trigger" below is.
  for (const char* chord :
       {"south+east", "left_stick_outer", "touch1", "left_trigger_full", "touch_swipe_up"}) {
    EXPECT_FALSE(chord_has_analog_part(sorted_chord_parts(chord).view())) << chord;
  }
  EXPECT_TRUE(chord_has_analog_part(sorted_chord_parts("right_trigger").view()));
}

// Actions share a group when both their sorted parts and their threshold are equal. Single inputs
// get no group, and a chord with a wait of 0 still gets one.
TEST(ChordWait, GroupsAndSupersets) {
  const std::vector<Action> actions = {
      chord_action("south+east", 0.5f, 80),      // 0: group 0
      chord_action("east + south", 0.5f, 120),   // 1: same group, wait grows
      chord_action("south+east", 0.7f, 40),      // 2: other threshold, group 1
      chord_action("south"),                     // 3: no group
      chord_action("east+south+west", 0.5f, 0),  // 4: group 2
      chord_action("north"),                     // 5: no group, no supersets
  };
  const ChordWaitTable table = build_chord_wait_table(actions);
  ASSERT_EQ(table.groups.size(), 3u);
  EXPECT_EQ(table.groups[0].parts, (std::vector<std::string_view>{"east", "south"}));
  // The group takes the longest wait of its members: 80 ms and 120 ms give 120 ms, held in
  // nanoseconds.
  EXPECT_EQ(table.groups[0].wait_ns, 120'000'000u);
  EXPECT_EQ(table.groups[1].wait_ns, 40'000'000u);
  EXPECT_EQ(table.groups[2].wait_ns, 0u);
  EXPECT_EQ(table.groups[0].state, ChordGroupState::Idle);
  using Opt = std::optional<std::size_t>;
  EXPECT_EQ(table.action_group,
            (std::vector<Opt>{Opt{0}, Opt{0}, Opt{1}, std::nullopt, Opt{2}, std::nullopt}));
  using L = std::vector<std::size_t>;
  // Each list holds group numbers, not action numbers. Only groups with strictly more parts count,
  // so groups 0 and 1, with equal parts, do not list each other. Thresholds play no role: "south"
  // at 0.5 lists group 1 at 0.7 as well.
  EXPECT_EQ(table.supersets, (std::vector<L>{L{2}, L{2}, L{2}, L{0, 1, 2}, L{}, L{}}));
}

// NaN compares unequal even to itself, so two chords with the same sorted parts still end up in
// separate groups.
TEST(ChordWait, NaNThresholdNeverSharesAGroup) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ChordWaitTable table = build_chord_wait_table(
      std::vector<Action>{chord_action("south+east", nan), chord_action("east+south", nan)});
  EXPECT_EQ(table.groups.size(), 2u);
}

// The result is ordered by sorted chord key, then by rising threshold, whatever the order of the
// actions. "south" itself is left out because it adds no part, and "east+west" because it lacks
// "south". Waits stay in milliseconds here.
TEST(ChordWait, SupersetChordsOrder) {
  Action wide = chord_action("west+south+east", 0.6f, 10);
  const std::vector<Action> actions = {chord_action("north+south", 0.5f, 80),
                                       wide,
                                       chord_action("south+east", 0.5f, 80),
                                       chord_action("south+east", 0.3f, 90),
                                       chord_action("south"),
                                       chord_action("east+west")};
  const ChordParts parts = sorted_chord_parts("south");
  const auto result = superset_chords(parts.view(), actions);
  const std::vector<SupersetChord> expected = {{"east+south", 0.3f, 90},
                                               {"east+south", 0.5f, 80},
                                               {"east+south+west", 0.6f, 10},
                                               {"north+south", 0.5f, 80}};
  EXPECT_EQ(result, expected);
}

// The step trusts what it is told: a group steps when a part's place is named changed, when its
// last step changed it, or when its wait ran out, and is left as it is otherwise, even where a
// level moved unnamed.
TEST(ChordGroupSteps, StepsWhatChangedOrRanOut) {
  const std::vector<Action> actions = {chord_action("south+east", 0.5f, 80), chord_action("south"),
                                       chord_action("north")};
  ChordWaitTable table = build_chord_wait_table(actions);
  const std::span<const std::string_view> pins = chord_source_pins();
  ChordGroupSteps steps;
  steps.prepare(table, pins, actions.size());
  std::vector<float> levels(pins.size(), 0.0f);
  // Turns an input name into its position in the source pins, which is also its index in the
  // levels. Both lookups are dereferenced unchecked, so only names that have a source may be
  // passed.
  const auto place = [&](std::string_view part) {
    return static_cast<std::uint16_t>(*chord_source_index(*lookup_input_name(part)));
  };
  const std::uint64_t ms = 1'000'000;
  // Runs one step at the given time and returns the marked action numbers. Levels are read through
  // the callback during the step, while the change set names only what the caller lists, so the
  // two can be made to disagree on purpose.
  const auto step = [&](std::uint64_t now_ns, std::initializer_list<std::string_view> changed) {
    graph::ChangeSet<std::uint16_t> set;
    set.clear();
    for (std::string_view part : changed) set.add(place(part));
    IndexSet marked;
    marked.reset(actions.size());
    steps.step(
        table.groups, {true, HiddenStick::none, &set, false, now_ns},
        [&](std::size_t source) { return levels[source]; }, marked);
    std::vector<std::size_t> out;
    marked.for_each([&](std::size_t a) { out.push_back(a); });
    return out;
  };
  using Marked = std::vector<std::size_t>;
  const ChordGroup& g = table.groups[0];

  EXPECT_EQ(step(0, {}), Marked{});  // after prepare every group steps
  EXPECT_EQ(step(1 * ms, {}), Marked{});
  EXPECT_FALSE(steps.settling());

  levels[place("south")] = 1.0f;
  EXPECT_EQ(step(10 * ms, {"south"}), Marked{1});  // the shorter chord now waits
  EXPECT_EQ(g.state, ChordGroupState::Waiting);
  // The first flag says that a longer chord containing this action is still waiting, the second
  // that one has fired.
  EXPECT_EQ(steps.superset_states(1), std::make_pair(true, false));
  EXPECT_TRUE(steps.settling());
  EXPECT_EQ(step(20 * ms, {}), Marked{});  // changed last step: steps again, settles
  EXPECT_FALSE(steps.settling());
  // The wait runs from the step that saw the press: 10 ms plus the chord's 80 ms.
  EXPECT_EQ(ChordGroupSteps::next_wait_end(table.groups), 90 * ms);

  levels[place("east")] = 1.0f;  // not named: the group is not told
  EXPECT_EQ(step(30 * ms, {"north"}), Marked{});
  EXPECT_EQ(g.state, ChordGroupState::Waiting);
  // Put back before any step of the group could read it, so the wait below runs out with only
  // "south" held.
  levels[place("east")] = 0.0f;

  EXPECT_EQ(step(89 * ms, {}), Marked{});
  EXPECT_EQ(g.state, ChordGroupState::Waiting);
  // The end is inclusive: at 89 ms the group still waits, at 90 ms it expires. The shorter action
  // is marked because its flags change.
  EXPECT_EQ(step(90 * ms, {}), Marked{1});  // ran out, no part named
  EXPECT_EQ(g.state, ChordGroupState::Expired);
  EXPECT_EQ(steps.superset_states(1), std::make_pair(false, false));
  // With no group waiting there is no instant to wake for, which the largest value stands for.
  EXPECT_EQ(ChordGroupSteps::next_wait_end(table.groups), UINT64_MAX);

  // Both parts are up for one step, so that the next press starts from a chord with nothing held.
  levels[place("south")] = 0.0f;
  levels[place("east")] = 0.0f;
  step(100 * ms, {"south"});
  levels[place("south")] = 1.0f;
  levels[place("east")] = 1.0f;
  // Both parts arrive in the same step, so the chord fires at once without passing through a wait.
  EXPECT_EQ(step(110 * ms, {"south", "east"}), (Marked{0, 1}));  // fired: its own and shorter
  EXPECT_TRUE(steps.fired_unbroken(0));
  EXPECT_EQ(steps.superset_states(1), std::make_pair(false, true));
}

TEST(ChordWait, RecentEntriesAndDeviceNames) {
  const std::deque<TimedEntry> queue = {
      {"key:A", 1, 1'000'000'000}, {"key:B", 0, 2'500'000'000}, {"late", 2, 9'000'000'000}};
  // Ages are in whole milliseconds: 3.0 s less 1.0 s gives 2000. The entry stamped 9 s lies after
  // the given time and reads 0 instead of wrapping around.
  const std::vector<RecentEntry> expected = {{"key:A", 1, 2000}, {"key:B", 0, 500}, {"late", 2, 0}};
  EXPECT_EQ(recent_entries_with_age(queue, 3'000'000'000), expected);

  const std::vector<DeviceEntry> entries = {
      {"Pad One", true, 0}, {"pad two", false, 1}, {"Pad Three", false, 0}, {"Other", true, 0}};
  const std::vector<std::string> wanted = {"pad one", "PAD TWO", "pad three"};
  // Names match regardless of case and come back in the device's own spelling. "Pad Three" is
  // wanted but has neither its flag set nor a nonzero number, so it is left out; either one
  // suffices for the other two.
  EXPECT_EQ(new_matching_device_names(entries, wanted, {}),
            (std::vector<std::string>{"Pad One", "pad two"}));
  const std::vector<std::string> before = {"PAD ONE"};
  // Names seen before are also compared without regard to case, so "PAD ONE" suppresses "Pad One".
  EXPECT_EQ(new_matching_device_names(entries, wanted, before),
            (std::vector<std::string>{"pad two"}));
}

TEST(StickMouseCurve, PowerCustomAndBezier) {
  StickMouse sm;
  sm.exponent = 1.0f;
  auto points = stick_mouse_curve_points(sm);
  // 128 equal steps from 0 to 1 with both ends included make 129 points.
  ASSERT_EQ(points.size(), 129u);
  for (std::size_t k = 0; k < points.size(); ++k) {
    EXPECT_EQ(points[k][0], points[k][1]) << k;
    if (k < 128) {
      // 0.0078125 is 1/128, a power of two that a float holds exactly, so exact equality is fair
      // here.
      EXPECT_EQ(points[k][0], static_cast<float>(k) * 0.0078125f);
    }
  }
  sm.exponent = 2.5f;
  points = stick_mouse_curve_points(sm);
  EXPECT_EQ(points.front(), (FloatPair{0.0f, 0.0f}));
  EXPECT_EQ(points[64], (FloatPair{0.5f, std::pow(0.5f, 2.5f)}));
  EXPECT_EQ(points.back(), (FloatPair{1.0f, 1.0f}));

  // Custom points win over the exponent, which is still 2.5 from above, and are returned
  // unchanged.
  sm.response_points = std::vector<FloatPair>{{0.0f, 0.0f}, {0.5f, 0.2f}, {1.0f, 1.0f}};
  EXPECT_EQ(stick_mouse_curve_points(sm), *sm.response_points);
  // A list that is present but empty still counts as custom: the curve is empty and does not fall
  // back to the power curve.
  sm.response_points = std::vector<FloatPair>{};
  EXPECT_TRUE(stick_mouse_curve_points(sm).empty());

  // The bezier model takes precedence over the custom points, which are still set to the empty
  // list at this stage.
  sm.response_model = CurveModel::bezier;
  sm.response_bezier = {{0.0f, 0.0f}, {0.3f, 0.0f}, {0.7f, 1.0f}, {1.0f, 1.0f}};
  const auto flat = stick_mouse_curve_points(sm);
  EXPECT_EQ(flat, flatten_bezier(sm.response_bezier));
  EXPECT_EQ(flat.front(), (FloatPair{0.0f, 0.0f}));
  EXPECT_EQ(flat.back(), (FloatPair{1.0f, 1.0f}));
}

}  // namespace
}  // namespace pivora::engine
