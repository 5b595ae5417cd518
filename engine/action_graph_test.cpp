// Chord compilation: node lists per target, sibling timings and the published chord states.
#include "engine/action_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/gamepad_bindings.h"
#include "engine/testdata/fixture_profiles.h"
#include "tavix/core/pin_key.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/signals.h"

namespace pivora::engine {
namespace {

Action action(std::string input, Trigger trigger = Trigger::down, std::uint32_t ms = 250,
              float threshold = 0.5f, bool simultaneous = false) {
  Action a;
  a.name = input;
  a.input = std::move(input);
  a.output = "key:A";
  a.trigger = trigger;
  a.trigger_ms = ms;
  a.threshold = threshold;
  a.allow_simultaneous = simultaneous;
  return a;
}

std::vector<std::string> types(const std::vector<graph::Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.type);
  return out;
}

const graph::Node* find_sink(const std::vector<graph::Node>& nodes, std::string_view device) {
  for (const auto& n : nodes) {
    if (n.type == "device.sink" && n.binding && n.binding->device == device) return &n;
  }
  return nullptr;
}

TEST(ActionGraph, NodeCountsAndSinksPerTarget) {
  struct Case {
    GamepadTarget target;
    std::vector<Action> actions;
    std::size_t nodes;
    std::size_t pad_pins;  // 0: no pad sink
    bool actions_sink;
  };
  const std::vector<Case> cases = {
      {GamepadTarget::none, {}, 1, 0, false},
      {GamepadTarget::none, {action("south")}, 4, 0, true},
      // A chord of four parts: a constant, four comparisons and three "and" nodes.
      {GamepadTarget::none, {action("south+east+west+north")}, 10, 0, true},
      // Default bindings: 15 button actions of two nodes each, plus both sinks.
      {GamepadTarget::xbox_360, {}, 1 + 30 + 2, 21, true},
      {GamepadTarget::dualsense, {}, 1 + 32 + 2, 24, true},
  };
  for (const Case& c : cases) {
    Profile p;
    p.virtual_gamepad = c.target;
    p.actions = c.actions;
    if (c.target != GamepadTarget::none) p.gamepad_bindings = default_gamepad_bindings(c.target);
    const auto actions = build_action_list(p);
    const auto nodes = action_graph_nodes(p, actions);
    EXPECT_EQ(nodes.size(), c.nodes) << nodes.size();
    EXPECT_EQ(nodes[0].outputs.size(), 62u);
    EXPECT_EQ(find_sink(nodes, "pivora.actions") != nullptr, c.actions_sink);
    const graph::Node* pad = find_sink(nodes, "pivora.pad");
    ASSERT_EQ(pad != nullptr, c.pad_pins != 0);
    if (pad) {
      EXPECT_EQ(pad->binding->pins.size(), c.pad_pins);
    }
  }
}

TEST(ActionGraph, AnalogPassThroughWiring) {
  for (GamepadTarget target : {GamepadTarget::xbox_360, GamepadTarget::dualsense}) {
    Profile p;
    p.virtual_gamepad = target;
    p.gamepad_bindings = default_gamepad_bindings(target);
    // The sticks crossed over.
    (*p.gamepad_bindings)[15].input = " right_stick";
    const auto nodes = action_graph_nodes(p, build_action_list(p));
    const graph::DeviceBinding& pad = *find_sink(nodes, "pivora.pad")->binding;
    auto wires = [&](std::string_view pin) {
      for (std::size_t i = 0; i < pad.pins.size(); ++i) {
        if (pad.pins[i] == pin) return pad.wiring[i];
      }
      return std::vector<graph::WireSource>{{999, 999}};
    };
    EXPECT_EQ(wires("left_stick_x"), (std::vector<graph::WireSource>{{0, 28}}));
    EXPECT_EQ(wires("left_stick_y"), (std::vector<graph::WireSource>{{0, 29}}));
    EXPECT_EQ(wires("right_stick_x"), (std::vector<graph::WireSource>{{0, 28}}));
    EXPECT_EQ(wires("left_trigger"), (std::vector<graph::WireSource>{{0, 30}}));
    EXPECT_TRUE(wires("btn_south").empty());
    if (target == GamepadTarget::xbox_360) {
      EXPECT_EQ(wires("btn_lt_dig"), (std::vector<graph::WireSource>{{999, 999}}));
    } else {
      EXPECT_EQ(wires("btn_rt_dig"), (std::vector<graph::WireSource>{{0, 31}}));
    }
  }
}

TEST(ActionGraph, EqualNodeListsFromTwoCompilations) {
  Profile p;
  p.virtual_gamepad = GamepadTarget::dualshock_4;
  p.gamepad_bindings = default_gamepad_bindings(p.virtual_gamepad);
  p.actions = {action("east + south"), action("left_stick_up", Trigger::long_, 300, 0.7f)};
  const auto actions = build_action_list(p);
  const auto a = action_graph_nodes(p, actions);
  const auto b = action_graph_nodes(p, actions);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(types(a), types(b));
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].id, i);
    EXPECT_EQ(a[i].id, b[i].id);
    EXPECT_EQ(a[i].inputs, b[i].inputs);
    EXPECT_EQ(a[i].params, b[i].params);
    EXPECT_EQ(a[i].outputs, b[i].outputs);
    EXPECT_EQ(a[i].binding.get() != nullptr, b[i].binding.get() != nullptr);
    if (a[i].binding) {
      EXPECT_EQ(a[i].binding->pins, b[i].binding->pins);
      EXPECT_EQ(a[i].binding->wiring, b[i].binding->wiring);
    }
  }
}

// The key holds everything the nodes are compiled from: lists whose keys are equal compile to
// equal nodes, and a change of any input, threshold, pad or binding changes the key.
TEST(ActionGraph, KeyDecidesTheNodes) {
  Profile base;
  base.virtual_gamepad = GamepadTarget::dualshock_4;
  base.gamepad_bindings = default_gamepad_bindings(base.virtual_gamepad);
  base.actions = {action("east + south"), action("left_trigger", Trigger::long_, 300, 0.7f)};
  const auto key = [](const Profile& p) { return chord_graph_key(p, build_action_list(p)); };
  const auto nodes = [](const Profile& p) { return action_graph_nodes(p, build_action_list(p)); };

  Profile other = base;  // only what the nodes do not hold
  other.name = "other";
  other.stick_deadzone = 0.3f;
  for (Action& a : other.actions) {
    a.name += " renamed";
    a.output = "key:Z";
    a.trigger = Trigger::double_;
    a.trigger_ms = 90;
    a.toggle = true;
    a.turbo_ms = 40;
    a.allow_simultaneous = true;
  }
  ASSERT_EQ(key(other), key(base));
  const auto a = nodes(base);
  const auto b = nodes(other);
  ASSERT_EQ(types(a), types(b));
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].inputs, b[i].inputs) << i;
    EXPECT_EQ(a[i].params, b[i].params) << i;
    EXPECT_EQ(a[i].outputs, b[i].outputs) << i;
    if (a[i].binding) {
      EXPECT_EQ(a[i].binding->wiring, b[i].binding->wiring) << i;
    }
  }

  std::vector<Profile> changed(5, base);
  changed[0].actions[0].input = "east + west";
  changed[1].actions[1].threshold = 0.6f;
  changed[2].actions[0].threshold = 0.25f;
  changed[3].actions.pop_back();
  changed[4].gamepad_bindings->pop_back();
  Profile zero = base;
  zero.actions[1].threshold = 0.0f;
  Profile negative_zero = base;
  negative_zero.actions[1].threshold = -0.0f;
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(key(changed[i]), key(base)) << i;
  EXPECT_NE(key(zero), key(negative_zero));
}

TEST(ActionGraph, SiblingTimings) {
  using T = SiblingTimings;
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::vector<T> expected;
  };
  const std::vector<Case> cases = {
      {"short and long share a button",
       {action("south", Trigger::short_, 200), action("south", Trigger::long_, 500)},
       {T{200, 500, std::nullopt}, T{200, 500, std::nullopt}}},
      {"allow_simultaneous keeps each to itself",
       {action("south", Trigger::short_, 200, 0.5f, true), action("south", Trigger::long_, 500)},
       {T{200, std::nullopt, std::nullopt}, T{std::nullopt, 500, std::nullopt}}},
      {"part order does not matter",
       {action("south+east", Trigger::double_, 300), action("east + south", Trigger::double_, 250),
        action("east+south", Trigger::long_, 700), action("east+south", Trigger::long_, 600)},
       {T{std::nullopt, 600, 300}, T{std::nullopt, 600, 300}, T{std::nullopt, 600, 300},
        T{std::nullopt, 600, 300}}},
      {"analog chords need equal thresholds",
       {action("left_stick_up", Trigger::short_, 100, 0.5f),
        action("left_stick_up", Trigger::long_, 400, 0.8f)},
       {T{100, std::nullopt, std::nullopt}, T{std::nullopt, 400, std::nullopt}}},
      {"button chords do not",
       {action("south", Trigger::short_, 100, 0.5f), action("south", Trigger::long_, 400, 0.8f)},
       {T{100, 400, std::nullopt}, T{100, 400, std::nullopt}}},
      {"plain triggers add nothing",
       {action("south"), action("south", Trigger::on_press), action("south", Trigger::on_release)},
       {T{}, T{}, T{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sibling_timings(c.actions), c.expected) << c.name;
  }
}

TEST(ActionGraph, PublishesChordStates) {
  graph::install_publish_evaluators();
  Profile p;
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.gamepad_bindings = std::vector<GamepadBinding>{};
  GamepadBinding trig;
  trig.input = "left_trigger";
  trig.output = "left_trigger";
  p.gamepad_bindings->push_back(trig);
  p.actions = {action("south+east"), action("left_stick_up", Trigger::down, 250, 0.5f)};
  const auto actions = build_action_list(p);
  ActionGraph g = compile_action_graph(p, actions);
  graph::InputSamples inputs;
  auto set = [&](std::string_view pin, tavix::core::Signal s) {
    inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin), s);
  };
  auto read = [&](std::string_view bank, std::string_view pin) {
    const tavix::core::Signal* s = g.graph.eval.output_bus.get(bank, pin);
    return s ? s->as_f32() : -1.0f;
  };
  struct Step {
    bool south, east;
    float up, trigger;
    float chord, stick, pad_trigger;
  };
  const std::vector<Step> steps = {
      {false, false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {true, false, 0.5f, 0.25f, 0.0f, 0.0f, 0.25f},  // a threshold itself does not pass
      {true, true, 0.51f, 1.0f, 1.0f, 1.0f, 1.0f},
  };
  for (const Step& s : steps) {
    set("btn_south", tavix::core::Signal::make_bool(s.south));
    set("btn_east", tavix::core::Signal::make_bool(s.east));
    set("left_stick_up", tavix::core::Signal::make_float(s.up));
    set("left_trigger", tavix::core::Signal::make_float(s.trigger));
    tick_graph_masking_stick(g.graph, inputs, HiddenStick::none, 1.0f / 128.0f);
    EXPECT_EQ(read("pivora.actions", "0"), s.chord);
    EXPECT_EQ(read("pivora.actions", "raw:0"), s.chord);
    EXPECT_EQ(read("pivora.actions", "1"), s.stick);
    EXPECT_EQ(read("pivora.pad", "left_trigger"), s.pad_trigger);
  }
}

TEST(EngineGraph, AxisToI16AndMaskedTick) {
  struct Case {
    float x;
    int want;
  };
  for (const Case& c :
       {Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{2.0f, 32767}, Case{-3.0f, -32768},
        Case{0.5f, 16384}, Case{-0.5f, -16384}, Case{0.0f, 0}, Case{-0.0f, 0}, Case{1e-5f, 0}}) {
    EXPECT_EQ(axis_to_i16(c.x), c.want) << c.x;
  }

  graph::install_publish_evaluators();
  Profile p;
  p.actions = {action("left_stick_up"), action("right_stick_up")};
  ActionGraph g = compile_action_graph(p, build_action_list(p));
  graph::InputSamples inputs;
  inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_stick_up"),
                          tavix::core::Signal::make_float(0.9f));
  inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, "right_stick_up"),
                          tavix::core::Signal::make_float(0.9f));
  inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_stick"),
                          tavix::core::Signal::make_vec2(0.0f, 0.9f));
  const graph::InputSamples before = inputs;
  tick_graph_masking_stick(g.graph, inputs, HiddenStick::left, 0.01f);
  EXPECT_EQ(g.graph.eval.output_bus.get("pivora.actions", "0")->as_f32(), 0.0f);
  EXPECT_EQ(g.graph.eval.output_bus.get("pivora.actions", "1")->as_f32(), 1.0f);
  EXPECT_EQ(inputs, before);
  tick_graph_masking_stick(g.graph, inputs, HiddenStick::right, 0.01f);
  EXPECT_EQ(g.graph.eval.output_bus.get("pivora.actions", "0")->as_f32(), 1.0f);
  EXPECT_EQ(g.graph.eval.output_bus.get("pivora.actions", "1")->as_f32(), 0.0f);
  EXPECT_EQ(inputs, before);
}

// The busy profile's chord graph ticked as the action pass ticks it, told which of the inputs it
// reads changed and left alone when none did, against the same graph ticked in full on every
// step: over random presses, stick and trigger moves (of pins it reads and pins it does not,
// among them entries that are no source pin at all) and a stick now and then hidden, both
// publish the same pins bit for bit after every step.
TEST(EngineGraph, ChordTickToldTheChangesPublishesAsTheFullTick) {
  graph::install_publish_evaluators();
  const Profile p = fixtures::busy_profile();
  ActionGraph quick = compile_action_graph(p, build_action_list(p));
  ActionGraph full = compile_action_graph(p, build_action_list(p));
  graph::InputSamples quick_inputs, full_inputs;
  const auto pins = chord_source_pins();
  // What the step wrote, as the engine's writers note it.
  MapWrites written;
  const auto put = [&](std::size_t i, tavix::core::Signal v) {
    written.add(&quick_inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pins[i]), v)
                     .first->second);
    full_inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pins[i]), v);
  };
  const auto is_button = [](std::size_t i) { return i < kChordLeftStickX; };
  for (std::size_t i = 0; i < pins.size(); ++i) {
    put(i, is_button(i) ? tavix::core::Signal::make_bool(false)
                        : tavix::core::Signal::make_float(0.0f));
  }
  // Entries of the map that are no source pin of the graph.
  const std::string_view others[] = {"left_stick", "right_stick"};
  const auto put_other = [&](std::string_view pin, tavix::core::Signal v) {
    written.add(
        &quick_inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin), v).first->second);
    full_inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin), v);
  };
  for (std::string_view pin : others) put_other(pin, tavix::core::Signal::make_float(0.0f));
  ASSERT_LT(quick.read_pins.size(), pins.size());
  std::uint64_t s = 12345;
  const auto next = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  };
  TickInputs seen;
  TickInputs every;
  std::vector<std::size_t> last_writes;  // pins by index, others after them
  constexpr std::uint64_t kLayout = 5;
  int told = 0;
  int spared = 0;
  HiddenStick hidden = HiddenStick::none;
  for (int step = 0; step < 800; ++step) {
    // A step names the entries it wrote (none, a few, or more than are named, which counts as
    // all), or now and then does not say; the stick it hides may change all the same.
    // Now and then a step writes the last step's entries again in the same order, as a moving
    // stick's writers do, with new values or the same.
    written.clear();
    const bool again = next() % 3 == 0;
    if (!again) {
      last_writes.clear();
      const std::uint32_t count = step % 50 == 49 ? MapWrites::kRoom + 2 : next() % 4;
      for (std::uint32_t k = 0; k < count; ++k) last_writes.push_back(next() % pins.size());
      if (next() % 3 == 0) last_writes.push_back(pins.size() + next() % std::size(others));
    }
    for (const std::size_t i : last_writes) {
      if (i >= pins.size()) {
        put_other(others[i - pins.size()],
                  tavix::core::Signal::make_float(static_cast<float>(next() % 100)));
        continue;
      }
      const float f = static_cast<float>(next() % 21) / 20.0f;  // thresholds hit exactly too
      put(i, is_button(i) ? tavix::core::Signal::make_bool(next() % 2 == 0)
                          : tavix::core::Signal::make_float(f));
    }
    if (step % 97 == 96) hidden = static_cast<HiddenStick>((static_cast<int>(hidden) + 1) % 3);
    const bool same = seen.same_as_last(quick_inputs, kLayout, hidden, quick.read_pins,
                                        step % 23 == 22 ? nullptr : &written);
    // Told nothing of the writes, a comparer looks at every entry it watches: what it finds
    // changed is what the one told the writes finds, in the same order.
    const bool same_in_full = every.same_as_last(quick_inputs, kLayout, hidden, quick.read_pins);
    ASSERT_EQ(same, same_in_full) << "step " << step;
    if (!same && !seen.changed().all() && !every.changed().all()) {
      ASSERT_TRUE(std::ranges::equal(seen.changed().items(), every.changed().items()))
          << "step " << step;
      ASSERT_TRUE(std::ranges::equal(seen.changed_places().items(), every.changed_places().items()))
          << "step " << step;
    }
    // Both sets say everything together: more changes than they hold, or a map watched anew.
    ASSERT_EQ(seen.changed().all(), seen.changed_places().all()) << "step " << step;
    if (same) {
      ++spared;
    } else {
      if (!seen.changed().all()) ++told;
      tick_graph_masking_stick(quick.graph, quick_inputs, kLayout, seen.changed(), hidden, 0.0f);
    }
    tick_graph_masking_stick(full.graph, full_inputs, kLayout, hidden, 0.0f);
    const std::string what = "step " + std::to_string(step);
    graph::testing::expect_same_bus(quick.graph.eval.output_bus, full.graph.eval.output_bus, what);
    if (::testing::Test::HasFailure()) return;
  }
  // The play takes both ways often.
  EXPECT_GT(told, 150);
  EXPECT_GT(spared, 300);
  EXPECT_TRUE(quick.graph.eval.incremental.usable);
}

// A comparer told the same written entries before and after the map gained a pin it reads (a
// new layout, entries watched anew at other places) finds the written entry's change all the
// same, as one that compares every watched entry does.
TEST(EngineGraph, TickInputsToldTheWritesAfterNewEntriesFindTheChange) {
  const std::array<std::string_view, 4> pins = {"a", "b", "c", "d"};
  graph::InputSamples map;
  const auto put = [&](std::string_view pin, float v) {
    return &map.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin),
                                 tavix::core::Signal::make_float(v))
                .first->second;
  };
  const tavix::core::Signal* a = put("a", 0.0f);
  const tavix::core::Signal* c = put("c", 0.0f);
  const tavix::core::Signal* d = put("d", 0.0f);
  TickInputs seen;
  MapWrites written;
  // One writer's list, short and long.
  for (const std::size_t listed : {1, 3}) {
    const auto write = [&](float v) {
      written.clear();
      put("c", v);
      written.add(c);
      if (listed < 3) return;
      written.add(a);
      put("d", v);
      written.add(d);
    };
    const std::vector<std::uint16_t> want =
        listed < 3 ? std::vector<std::uint16_t>{2} : std::vector<std::uint16_t>{2, 3};
    map.erase(tavix::core::PinKey(kSelectedBank, "b"));
    const std::uint64_t layout = 10 * listed;
    ASSERT_FALSE(seen.same_as_last(map, layout, HiddenStick::none, pins, &written));
    write(1.0f);
    ASSERT_FALSE(seen.same_as_last(map, layout, HiddenStick::none, pins, &written));
    ASSERT_TRUE(std::ranges::equal(seen.changed_places().items(), want));
    put("b", 0.0f);
    ASSERT_FALSE(seen.same_as_last(map, layout + 1, HiddenStick::none, pins, &written));
    write(2.0f);
    ASSERT_FALSE(seen.same_as_last(map, layout + 1, HiddenStick::none, pins, &written));
    ASSERT_FALSE(seen.changed().all());
    EXPECT_TRUE(std::ranges::equal(seen.changed_places().items(), want)) << listed;
    ASSERT_EQ(seen.changed().items().size(), listed < 3 ? 1u : 2u);
    EXPECT_EQ(seen.changed().items()[0], c);
  }
}

}  // namespace
}  // namespace pivora::engine
