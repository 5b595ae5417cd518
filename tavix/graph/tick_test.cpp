#include "tavix/graph/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/testing/tick_graph.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

// Builds a self sink whose wiring entry i lists the sources of pin i. A WireSource gives the
// position of a node in the graph's list and then an output number, not a node id.
Node sink_node(std::uint64_t id, std::string device, std::vector<std::string> pins,
               std::vector<std::vector<WireSource>> wiring, std::string_view json = "{}") {
  Node n = Node::create(id, "module.sink_stub", 1);
  // One output of its own, so that a wire can name the sink itself as a source.
  n.outputs = {"btn_south"};
  n.self_sink = true;
  n.params = params(json);
  auto b = make_box<DeviceBinding>();
  b->device = std::move(device);
  b->pins = std::move(pins);
  b->wiring = std::move(wiring);
  n.binding = std::move(b);
  return n;
}

// The value passes through std::to_string, which writes six decimals; 0.25 becomes 0.250000 and is
// read back exactly.
Node constant(std::uint64_t id, float v) {
  Node n = Node::create(id, "module.constant", 1);
  n.params = params("{\"value\": " + std::to_string(v) + "}");
  return n;
}

TEST(PostPasses, SelfSinkFoldsWiredSources) {
  std::vector<Node> nodes;
  nodes.push_back(constant(1, 0.25f));
  nodes.push_back(constant(2, 0.5f));
  // Pin 0: two sources added; pin 1: the node itself, empty, so the device's working value;
  // pin 2: a source that produced nothing leaves the output bus alone.
  nodes.push_back(sink_node(3, "pad", {"rumble_strong", "btn_south", "unfed"},
                            {{{0, 0}, {1, 0}}, {{2, 0}}, {{0, 7}}}));
  // The list is complete before the graph takes it, so index 2 in the wiring is the sink with id
  // 3.
  const Graph g = Graph::from_nodes(std::move(nodes));
  NodeStateTable table;
  EvalState state;
  InputSamples samples;
  samples.insert_or_assign(core::PinKey("pad", "btn_south"), B(true));
  eval_graph_tick(g, table, samples, 1.0f / 128, state);
  // 0.25 from the node at index 0 plus 0.5 from the node at index 1.
  EXPECT_TRUE(SignalNear(*state.output_bus.get("pad", "rumble_strong"), F(0.75f)));
  EXPECT_EQ(*state.output_bus.get("pad", "btn_south"), B(true));
  // Output 7 of a one-output node holds nothing, and the pin then stays absent instead of being
  // set to an empty or zero value.
  EXPECT_EQ(state.output_bus.get("pad", "unfed"), nullptr);
}

// Sinks of names outside the catalogue ticked in turn on one thread, one of them on two buses
// whose tables give the same names other ids: every bus holds each value under its own name.
TEST(PostPasses, SelfSinksOfOtherNamesTickedInTurnWriteUnderTheirNames) {
  // Wires pin 0 to a constant of first and pin 1 to a constant of first + 1, so a value tells
  // which pin position it came from.
  const auto graph_of = [](std::vector<std::string> pins, float first) {
    std::vector<Node> nodes;
    nodes.push_back(constant(1, first));
    nodes.push_back(constant(2, first + 1.0f));
    nodes.push_back(sink_node(3, "pad", std::move(pins), {{{0, 0}}, {{1, 0}}}));
    return Graph::from_nodes(std::move(nodes));
  };
  // "shared" is pin 0 here, with 1, and pin 1 in the other graph, with 11. A value filed by
  // position or by another graph's ids would turn up under the wrong name.
  const Graph a = graph_of({"shared", "only_a"}, 1.0f);
  const Graph b = graph_of({"only_b", "shared"}, 10.0f);
  NodeStateTable table_a, table_b, table_seeded;
  EvalState state_a, state_b, state_seeded;
  // The tick clears this bus before it writes, so the seed's value is gone by then and only its
  // effect on the name table can matter.
  state_seeded.output_bus.set("pad", "seed", F(0.0f));  // shifts the ids of the later names
  const InputSamples samples;
  // From the second round on, each tick follows one of another graph or another bus, so anything
  // the thread kept from the tick before belongs to something else.
  for (int round = 0; round < 3; ++round) {
    eval_graph_tick(a, table_a, samples, 1.0f / 128, state_a);
    eval_graph_tick(b, table_b, samples, 1.0f / 128, state_b);
    eval_graph_tick(a, table_seeded, samples, 1.0f / 128, state_seeded);
    // Both states ran graph a and must agree, although their buses number the names differently.
    for (const EvalState* s : {&state_a, &state_seeded}) {
      ASSERT_NE(s->output_bus.get("pad", "shared"), nullptr) << round;
      EXPECT_TRUE(SignalNear(*s->output_bus.get("pad", "shared"), F(1.0f))) << round;
      EXPECT_TRUE(SignalNear(*s->output_bus.get("pad", "only_a"), F(2.0f))) << round;
      EXPECT_EQ(s->output_bus.get("pad", "only_b"), nullptr) << round;
    }
    ASSERT_NE(state_b.output_bus.get("pad", "shared"), nullptr) << round;
    EXPECT_TRUE(SignalNear(*state_b.output_bus.get("pad", "only_b"), F(10.0f))) << round;
    EXPECT_TRUE(SignalNear(*state_b.output_bus.get("pad", "shared"), F(11.0f))) << round;
    EXPECT_EQ(state_b.output_bus.get("pad", "only_a"), nullptr) << round;
  }
}

// Feedback layers stand-in: copies the "feedback_net:" bank of the sink's device into its
// output bank, so the test sees what the alias pass left there.
bool has_layers(core::BusView node_bus) {
  return core::BusNameResolver::find_bank(node_bus, "feedback_net:pad").has_value();
}
// Carries the sink's device name from fake_sink_feedback, which stores it with the prepared
// parameters, to copy_layers, which gets only those parameters and not the node.
struct FakeSinkDevice {
  std::string device;
};
void fake_sink_feedback(const Node& node, PreparedParams& out) {
  out.emplace<FakeSinkDevice>(FakeSinkDevice{node.binding->device});
}
void copy_layers(const PreparedParams& sink, NodeState&, core::BusView node_bus,
                 core::MutableBusView output_bus) {
  const auto* d = sink.get<FakeSinkDevice>();
  // Null when no device name was prepared for this sink; there is then no bank to copy.
  if (d == nullptr) return;
  core::BusMap& out = core::BusNameResolver::whole(output_bus);
  for (const core::BusPin& p :
       core::BusNameResolver::whole(node_bus).iter_bank("feedback_net:" + d->device)) {
    // Pin names are kept and only the bank changes: rumble_strong of "feedback_net:pad" lands as
    // rumble_strong of "pad".
    out.set(d->device, p.name, p.signal);
  }
}
// At namespace scope because the hook is a plain function pointer and cannot carry a counter of
// its own. The test resets it before its tick.
std::atomic<int> g_pad_clicks{0};
void count_pad_click(const PreparedParams&, NodeState&, core::MutableBusView) {
  ++g_pad_clicks;
}
// Selector stand-in: its bank stands for "pad" and receives feedback.
void fake_selector(const PreparedParams&, std::uint64_t, ModuleCall& call) {
  // The 9 matches the id of the selector node in the test. The entry tells the alias pass that
  // feedback for this bank belongs to "pad".
  call.alias_map.insert_or_assign("forksel:9:0", "pad");
  core::BusMap& bus = core::BusNameResolver::whole(call.node_bus);
  // rumble_strong is set in both banks, to 0.5 and 0.25, and lightbar_r in the alias bank only, so
  // the test covers a merge as well as a plain transfer.
  bus.set("feedback_net:forksel:9:0", "rumble_strong", F(0.5f));
  bus.set("feedback_net:pad", "rumble_strong", F(0.25f));
  bus.set("feedback_net:forksel:9:0", "lightbar_r", F(1.0f));
}

TEST(PostPasses, AliasFeedbackLayersAndVirtualDevices) {
  const ScopedRegistry registry;
  // Static, because the registry is handed a pointer to it and the tick calls through that pointer
  // later.
  static constexpr FeedbackLayerEntry kFakeLayer{.has_feedback_layers = has_layers,
                                                 .apply_feedback_layers = copy_layers,
                                                 .prepare_sink_feedback = fake_sink_feedback,
                                                 .pad_click_step = count_pad_click};
  install_feedback_layer(&kFakeLayer);
  static constexpr ModuleEntry kFakeSelector{"module.automap_selector", nullptr, fake_selector,
                                             OutputShape::Bank};
  install_module(kFakeSelector);

  std::vector<Node> nodes;
  // The selector has no output ports; what it produces goes to the alias map and the node bus.
  nodes.push_back(Node::create(9, "module.automap_selector", 0));
  // Neither sink has a wire, so what appears in their output banks comes from the feedback and
  // click passes. Both have the click switched on and differ in device, which is what the checks
  // below rest on.
  nodes.push_back(sink_node(10, "pad", {"rumble_strong"}, {{}}, R"({"trig_click_on": true})"));
  nodes.push_back(
      sink_node(11, "virtual.keymouse", {"rumble_strong"}, {{}}, R"({"trig_click_on": true})"));
  const Graph g = Graph::from_nodes(std::move(nodes));
  NodeStateTable table;
  EvalState state;
  InputSamples samples;
  g_pad_clicks = 0;
  eval_graph_tick(g, table, samples, 1.0f / 128, state);

  // 0.5 from the alias bank plus 0.25 from the device's own bank: the alias pass adds to a value
  // that is already there.
  EXPECT_TRUE(SignalNear(*state.output_bus.get("pad", "rumble_strong"), F(0.75f)));
  EXPECT_TRUE(SignalNear(*state.output_bus.get("pad", "lightbar_r"), F(1.0f)));
  EXPECT_EQ(state.output_bus.get("virtual.keymouse", "rumble_strong"), nullptr);
  // The click values are published although the trigger was never pressed; only the virtual device
  // goes without them.
  EXPECT_NE(state.output_bus.get("pad", "trig_click_l"), nullptr);
  EXPECT_EQ(state.output_bus.get("virtual.keymouse", "trig_click_l"), nullptr);
  EXPECT_EQ(g_pad_clicks, 1);  // the physical sink only
}

// A sink whose device offers its pins as feedback channels too.
Node click_sink(std::vector<std::string> pins, std::string_view json) {
  // The pins are copied here, not moved, because they are needed again as channels. Each gets an
  // empty source list, so a value on one of them can only come from the click pass.
  Node n = sink_node(1, "pad", pins, std::vector<std::vector<WireSource>>(pins.size()), json);
  n.binding->feedback_channels = pins;
  return n;
}

TEST(PostPasses, TriggerClickTones) {
  // Decibels to amplitude: 10 to the power of -5/20 is about 0.562.
  const float db5 = std::pow(10.0f, -5.0f / 20.0f);  // the default press gain, -5 dB
  // One trigger profile and the amplitude expected on each tick. The tick loop runs as long as
  // amps, which has nine entries in each case, so a new case may use another length.
  struct Case {
    const char* name;
    std::vector<std::string> pins;
    const char* params;
    float trigger;                   // pressed to this value on tick 1 and released on tick 5
    const char* amp_pin;             // where the tone lands
    std::vector<float> amps;         // per tick 0..6; 0: nothing at amp_pin
    const char* freq_pin = nullptr;  // with this frequency while it plays
    float freq = 0.0f;
  };
  // Ticks of 1/128 s (7.8 ms); the trigger is down in ticks 1 to 4, and the debounce reports
  // the release in tick 6.
  const Case cases[] = {
      {"motors: the default 50 ms press tone at -5 dB, no release tone",
       {"rumble_strong", "rumble_weak"},
       R"({"trig_click_on": true})",
       0.5f,
       "rumble_strong",
       {0, db5, db5, db5, db5, db5, db5, db5, 0}},
      {"given keys: 10 ms at 0 dB; a release tone of 20 ms at -20 dB",
       {"rumble_strong"},
       R"({"trig_click_on": true, "ltrig_click_ms": 10, "ltrig_click_gain_db": 0,
           "ltrig_release_on": true, "ltrig_release_ms": 20, "ltrig_release_gain_db": -20})",
       0.5f,
       "rumble_strong",
       {0, 1.0f, 1.0f, 0, 0, 0, 0.1f, 0.1f, 0.1f}},
      {"HD amplitude: 5 ms at 300 Hz on the linear scale",
       {"hd_l_amp", "hd_l_freq", "hd_r_amp", "hd_r_freq"},
       R"({"trig_click_on": true})",
       0.5f,
       "hd_l_amp",
       {0, db5, 0, 0, 0, 0, 0, 0, 0},
       "hd_l_freq",
       (300.0f - 80.0f) / 420.0f},
      {"legacy HD rumble: at least 35 ms, the frequency on the octave scale",
       {"hd_rumble_l", "hd_l_amp", "hd_l_freq"},
       R"({"trig_click_on": true, "ltrig_click_ms": 0, "ltrig_click_hz": 163.5})",
       0.5f,
       "hd_l_amp",
       {0, db5, db5, db5, db5, db5, 0, 0, 0},
       "hd_l_freq",
       32.0f / 126.0f},
      {"a click actuator plays from the trig_ values only",
       {"grip_l_click", "rumble_strong"},
       R"({"trig_click_on": true})",
       0.5f,
       "rumble_strong",
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a trigger below the threshold clicks nothing",
       {"rumble_strong"},
       R"({"trig_click_on": true, "ltrig_digital_threshold": 0.6})",
       0.5f,
       "rumble_strong",
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"softness fades the tone in and out",
       {"rumble_strong"},
       R"({"trig_click_on": true, "ltrig_click_ms": 40, "ltrig_click_soft": 0.5,
           "ltrig_click_gain_db": 0})",
       0.5f,
       "rumble_strong",
       // 40 ms with 20 ms fades: played time over 20 ms, then time left over 20 ms.
       {0, 0.390625f, 0.78125f, 1.0f, 0.828125f, 0.4375f, 0.046875f, 0, 0}},
  };
  // A tone starts on the tick that reports the press and plays while time is left at the start of
  // a tick. With 7.8125 ms ticks, 50 ms lasts seven ticks: before the seventh 46.875 ms have gone,
  // before the eighth 54.6875 ms. Likewise 10 ms lasts two ticks and 35 ms five. The fade in
  // counts played time to the end of the tick, 7.8125 / 20 = 0.390625 on the first; the fade out
  // takes the time left at its start, (40 - 23.4375) / 20 = 0.828125 on the fourth.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Node> nodes;
    nodes.push_back(click_sink(c.pins, c.params));
    const Graph g = Graph::from_nodes(std::move(nodes));
    // New for each case, since the debounce and the running tone live in the node's state and
    // would leak into the next case.
    NodeStateTable table;
    EvalState state;
    InputSamples samples;
    for (std::size_t i = 0; i < c.amps.size(); ++i) {
      const float trigger = i >= 1 && i < 5 ? c.trigger : 0.0f;
      samples.insert_or_assign(core::PinKey("pad", "left_trigger"), F(trigger));
      eval_graph_tick(g, table, samples, 1.0f / 128, state);
      // Present on silent ticks too, unlike the amplitude pin, which is missing then.
      ASSERT_NE(state.output_bus.get("pad", "trig_click_l"), nullptr) << i;
      const Signal* amp = state.output_bus.get("pad", c.amp_pin);
      // An exact comparison is enough, because the silent entries in the table are literal zeros.
      // The frequency is not checked on these ticks.
      if (c.amps[i] == 0.0f) {
        EXPECT_EQ(amp, nullptr) << i;
        continue;
      }
      ASSERT_NE(amp, nullptr) << i;
      EXPECT_NEAR(amp->float_value(), c.amps[i], 1e-5f) << i;
      // The published click value equals the amplitude sent to the motor, fades included.
      EXPECT_NEAR(state.output_bus.get("pad", "trig_click_l")->float_value(), c.amps[i], 1e-5f);
      if (c.freq_pin != nullptr) {
        ASSERT_NE(state.output_bus.get("pad", c.freq_pin), nullptr) << i;
        EXPECT_NEAR(state.output_bus.get("pad", c.freq_pin)->float_value(), c.freq, 1e-5f) << i;
      }
    }
  }
}

TEST(PostPasses, TriggerClickValuesAndState) {
  std::vector<Node> nodes;
  nodes.push_back(click_sink({"rumble_strong"}, R"({"trig_click_on": true, "rtrig_click_hz": 90,
                                                   "rtrig_release_gain_db": 0})"));
  const Graph g = Graph::from_nodes(std::move(nodes));
  NodeStateTable table;
  EvalState state;
  InputSamples samples;
  // press is true only on the tick the pull is noticed; hold stays true until the debounce accepts
  // the release.
  struct Step {
    float trigger;
    bool press;
    bool hold;
  };
  // The trigger is up again from the fourth step. hold is still true there and turns false on the
  // fifth, one tick later, while press was true on the second step alone.
  const std::vector<Step> steps = {
      {0.0f, false, false}, {0.5f, true, true},   {0.5f, false, true},
      {0.0f, false, true},  {0.0f, false, false}, {0.0f, false, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    samples.insert_or_assign(core::PinKey("pad", "left_trigger"), F(steps[i].trigger));
    eval_graph_tick(g, table, samples, 1.0f / 128, state);
    EXPECT_EQ(*state.output_bus.get("pad", "trig_press_l"), B(steps[i].press)) << i;
    EXPECT_EQ(*state.output_bus.get("pad", "trig_hold_l"), B(steps[i].hold)) << i;
  }
  // The tone settings as read, defaults and given keys, per side.
  const auto value = [&](const char* pin) { return state.output_bus.get("pad", pin)->as_f32(); };
  // Settings are published as amplitudes, not as decibels: -5 dB reads about 0.562 and the release
  // default of -11 dB about 0.282.
  EXPECT_NEAR(value("trig_click_gain_l"), std::pow(10.0f, -5.0f / 20.0f), 1e-6f);
  EXPECT_NEAR(value("trig_release_gain_l"), std::pow(10.0f, -11.0f / 20.0f), 1e-6f);
  EXPECT_EQ(value("trig_click_hz_l"), 300.0f);
  EXPECT_EQ(value("trig_click_ms_l"), 50.0f);
  EXPECT_EQ(value("trig_release_soft_l"), 0.0f);
  // Keys apply per side: the right side shows the given 90 while the left side above keeps its
  // default of 300.
  EXPECT_EQ(value("trig_click_hz_r"), 90.0f);
  // 0 dB is a factor of exactly 1, so no tolerance is needed.
  EXPECT_EQ(value("trig_release_gain_r"), 1.0f);

  // Switching the click off drops its state.
  std::vector<Node> off;
  // A string does not switch the click on, only a true value does. The node keeps id 1, so the
  // tick meets the state left by the graph before.
  off.push_back(sink_node(1, "pad", {"rumble_strong"}, {{}}, R"({"trig_click_on": "yes"})"));
  const Graph g_off = Graph::from_nodes(std::move(off));
  eval_graph_tick(g_off, table, samples, 1.0f / 128, state);
  EXPECT_FALSE(table.at(1).trigger_click);
  EXPECT_EQ(state.output_bus.get("pad", "trig_press_l"), nullptr);
}

// Each call returns the keys that were not in the set of the call before and then stores its own
// set. The empty call reports nothing but still replaces the stored set, which is why "a" counts
// as new again in the last one.
TEST(PostPasses, DiffKeySets) {
  NodeState g;
  EXPECT_EQ(diff_key_sets(g, {"a", "b"}).size(), 2u);
  EXPECT_EQ(diff_key_sets(g, {"a", "c"}), std::vector<std::string>{"c"});
  EXPECT_TRUE(diff_key_sets(g, {}).empty());
  EXPECT_EQ(diff_key_sets(g, {"a"}), std::vector<std::string>{"a"});
}

TEST(Tick, NodesWithoutOutputsAreSkippedExceptDeviceSources) {
  std::vector<Node> nodes;
  // No outputs, just like the second node, so the different treatment cannot come from the output
  // count.
  Node src = Node::create(1, "device.source", 0);
  src.key = "pad";
  nodes.push_back(std::move(src));
  nodes.push_back(Node::create(2, "module.uncatalogued", 0));
  const Graph g = Graph::from_nodes(std::move(nodes));
  NodeStateTable table;
  EvalState state;
  eval_graph_tick(g, table, {}, 1.0f / 128, state);
  EXPECT_TRUE(table.contains(1));   // evaluated by the compute path
  EXPECT_FALSE(table.contains(2));  // not evaluated
  EXPECT_TRUE(state.captured_outputs.contains(1));
  EXPECT_FALSE(state.captured_outputs.contains(2));
}

TEST(Tick, RealisticGraphProducesOutputs) {
  // Capture is on, since port_values is filled only then.
  TickGraph g(true);
  for (int i = 0; i < 64; ++i) g.tick(1.0f / 1000);
  EXPECT_NE(g.state.output_bus.get("pivora.processed_input", "mouse"), nullptr);
  EXPECT_NE(g.state.output_bus.get("pivora.processed_input", "right_stick_x"), nullptr);
  // This button is never fed as a sample; it is on the bus because preprocessing derives it from
  // left_trigger.
  EXPECT_NE(g.state.working_bus.get("sdl:selected", "btn_lt_dig"), nullptr);
  EXPECT_FALSE(g.state.port_values.empty());
}

// Capture off and on, and with a module that blocks a stick and publishes a macro pin every
// tick plus a curve longer than the inline point list.
TEST(Tick, SteadyStateAllocatesNothing) {
  // Installed before the loops, because a graph with module banks needs the menu evaluator by the
  // time it is built and ticked.
  const ScopedRegistry menu(install_menu_evaluator);
  for (const bool capture : {false, true}) {
    for (const bool module_banks : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "capture " << capture << ", module banks " << module_banks);
      TickGraph g(capture, module_banks);
      const float dt = 1.0f / 1000;
      {
        const tavix::testing::AllocationCounter first;
        g.tick(dt);
        EXPECT_GT(first.count(), 0u);  // the first tick builds states: the counter counts
      }
      // Lets windows and buffers reach their full size before counting starts. At 1 ms a tick this
      // is far past the 8 ms average and runs btn_south through forty cycles of 50 ticks.
      for (int i = 0; i < 2000; ++i) g.tick(dt);
      {
        const tavix::testing::AllocationCounter steady;
        // Feeding the samples counts as well, since tick does both; the feed only overwrites keys
        // that exist.
        for (int i = 0; i < 1000; ++i) g.tick(dt);
        EXPECT_EQ(steady.count(), 0u);
      }
      EXPECT_NE(g.state.output_bus.get("pivora.processed_input", "mouse"), nullptr);
      EXPECT_EQ(g.state.captured_outputs.empty(), !capture);
      if (module_banks) {
        // The graph did exercise what it is there for.
        const NodeState& gs = g.table.at(kGraphStateKey);
        // State of the graph as a whole sits in the node table under kGraphStateKey. The next tick
        // applies the held pins from there to its working bus.
        EXPECT_TRUE(gs.held_pins.contains(core::PinKeyView{"sdl:selected", "left_stick"}));
        EXPECT_TRUE(gs.macro_values.contains(core::PinKeyView{"macro", "macro:boost"}));
        EXPECT_NE(g.state.output_bus.get("pivora.processed_input", "right_trigger"), nullptr);
      }
    }
  }
}

// With a layout number the samples' resolution is kept from tick to tick; a value, the device's
// settings (a graph edit), another graph ticked on the same map in between and pins added or
// dropped under a new number all take effect on the next tick.
TEST(Tick, NumberedSamplesFollowEveryChange) {
  // A single source for "pad"; only its deadzone varies.
  const auto graph = [](float deadzone) {
    std::vector<Node> nodes;
    Node src = Node::create(1, "device.source", 0);
    src.key = "pad";
    src.params = params("{\"deadzone\": " + std::to_string(deadzone) + "}");
    nodes.push_back(std::move(src));
    return Graph::from_nodes(std::move(nodes));
  };
  const auto key = [](std::string_view pin) { return core::PinKey("pad", pin); };
  // Turns a missing pin into an empty signal, so that the checks can ask for absence without
  // testing a pointer.
  const auto read = [](const EvalState& s, std::string_view pin) {
    const Signal* v = s.source_bus.get("pad", pin);
    return v == nullptr ? Signal::empty() : *v;
  };
  const float dt = 1.0f / 128;
  InputSamples samples;
  samples.insert_or_assign(key("left_stick_x"), F(0.3f));
  std::uint64_t layout = 4'000'000'001;  // a number of this map alone
  Graph g = graph(0.0f);
  NodeStateTable table;
  EvalState state;
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(SignalNear(read(state, "left_stick_x"), F(0.3f)));

  // Written in place: the set of keys is unchanged, so the layout number may stay the same.
  samples.find(core::PinKeyView{"pad", "left_stick_x"})->second = F(0.6f);
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(SignalNear(read(state, "left_stick_x"), F(0.6f)));

  // The full range is stretched over what lies beyond the deadzone: (0.6 - 0.5) / (1 - 0.5) = 0.2.
  g.edit_node(0).params = params(R"({"deadzone": 0.5})");
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(SignalNear(read(state, "left_stick_x"), F(0.2f)));

  // Shares the samples and their number but not the settings. It must read 0.6, and the first
  // graph must get 0.2 again afterwards.
  const Graph other = graph(0.0f);
  NodeStateTable other_table;
  EvalState other_state;
  eval_graph_tick(other, other_table, samples, layout, dt, other_state);
  EXPECT_TRUE(SignalNear(read(other_state, "left_stick_x"), F(0.6f)));
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(SignalNear(read(state, "left_stick_x"), F(0.2f)));

  samples.insert_or_assign(key("btn_south"), B(true));
  samples.insert_or_assign(key("pad_extra"), F(0.25f));  // no catalogue pin
  // Needed whenever keys are added or erased; the number stands for the set of pins, and a
  // resolution kept under the old one would not know the new pins.
  ++layout;
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(SignalNear(read(state, "btn_south"), B(true)));
  EXPECT_TRUE(SignalNear(read(state, "pad_extra"), F(0.25f)));

  // Two pins go and one comes under a single new number. The erased ones must leave the source bus
  // too, not linger with their last values.
  samples.erase(key("btn_south"));
  samples.erase(key("pad_extra"));
  samples.insert_or_assign(key("btn_east"), B(true));
  ++layout;
  eval_graph_tick(g, table, samples, layout, dt, state);
  EXPECT_TRUE(read(state, "btn_south").is_empty());
  EXPECT_TRUE(read(state, "pad_extra").is_empty());
  EXPECT_TRUE(SignalNear(read(state, "btn_east"), B(true)));
  EXPECT_TRUE(SignalNear(read(state, "left_stick_x"), F(0.2f)));
}

// Whatever else writes the source bus between ticks, the next tick leaves it as a tick on a bus
// of its own would: each case changes the bus after a few ticks and compares it with the bus of a
// second state whose table is ticked in step, with a new evaluation state every tick.
TEST(Tick, ASourceBusChangedBetweenTicksIsWrittenAnew) {
  // A way to disturb the bus between two ticks. The lambdas capture nothing, so that they fit a
  // plain function pointer.
  struct Case {
    const char* name;
    void (*change)(core::BusMap& bus);
  };
  const Case cases[] = {
      {"a pin added", [](core::BusMap& bus) { bus.set("pad", "stray", F(1.0f)); }},
      {"a pin taken", [](core::BusMap& bus) { bus.take("pad", "left_stick_x"); }},
      {"a value written", [](core::BusMap& bus) { bus.set("pad", "right_trigger", F(0.9f)); }},
      {"cleared and written as many other pins",
       [](core::BusMap& bus) {
         // Catalogue pins, so that the bus keeps its tables.
         constexpr std::string_view kOthers[] = {"btn_south", "btn_west",  "btn_north", "dpad_up",
                                                 "dpad_down", "dpad_left", "dpad_right"};
         // Writes as many pins as were there, so the bus has the old size with other names, and a
         // check that only counts pins would not notice.
         std::size_t n = 0;
         for (const core::BusPin& pin : bus.iter_all_pins()) n += pin.bank.empty() ? 0 : 1;
         ASSERT_LE(n, std::size(kOthers));
         bus.clear();
         for (std::size_t i = 0; i < n; ++i) bus.set("pad", kOthers[i], B(true));
       }},
      {"made a copy of another bus",
       [](core::BusMap& bus) {
         core::BusMap other;
         other.set("pad", "btn_south", B(true));
         bus = other;
       }},
      {"nothing", [](core::BusMap&) {}},
  };
  const auto graph = [](bool digital) {
    std::vector<Node> nodes;
    Node src = Node::create(1, "device.source", 0);
    src.key = "pad";
    src.params =
        params(digital ? R"({"deadzone": 0.2, "digital_triggers": true})" : R"({"deadzone": 0.2})");
    nodes.push_back(std::move(src));
    return Graph::from_nodes(std::move(nodes));
  };
  // Looks up each wanted pin by name and compares its value, then compares the counts, so a
  // leftover pin in the first bus fails too. Order does not matter.
  const auto same = [](const core::BusMap& got, const core::BusMap& want) {
    std::size_t n = 0;
    for (const core::BusPin& pin : want.iter_all_pins()) {
      const Signal* v = got.get(pin.bank, pin.name);
      if (v == nullptr || !(*v == pin.signal)) return false;
      ++n;
    }
    std::size_t m = 0;
    for (const core::BusPin& pin : got.iter_all_pins()) m += pin.bank.empty() ? 0 : 1;
    return n == m;
  };
  for (const bool digital : {false, true}) {
    // 0 is what the overload without a layout number passes on, so both ways of calling are
    // covered.
    for (const std::uint64_t layout : {std::uint64_t{0}, std::uint64_t{4'100'000'001}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (digital ? ", trigger buttons" : "") +
                     (layout != 0 ? ", numbered map" : ""));
        const Graph g = graph(digital);
        InputSamples samples;
        samples.insert_or_assign(core::PinKey("pad", "left_stick_x"), F(0.5f));
        samples.insert_or_assign(core::PinKey("pad", "right_trigger"), F(0.1f));
        samples.insert_or_assign(core::PinKey("pad", "btn_east"), B(false));
        NodeStateTable table;
        NodeStateTable fresh_table;
        EvalState state;
        // Ticks both sides on the same samples and compares their source and working buses. The
        // second side keeps its table, so that state over time moves in step, but gets a new
        // evaluation state and hence an untouched bus.
        const auto tick = [&](float x) {
          samples.find(core::PinKeyView{"pad", "left_stick_x"})->second = F(x);
          eval_graph_tick(g, table, samples, layout, 1.0f / 128, state);
          // Numbered the other way, so that the two keep their resolutions apart.
          EvalState fresh;
          eval_graph_tick(g, fresh_table, samples, layout == 0 ? 4'200'000'001 : 0, 1.0f / 128,
                          fresh);
          return same(state.source_bus, fresh.source_bus) &&
                 same(state.working_bus, fresh.working_bus);
        };
        EXPECT_TRUE(tick(0.5f));
        EXPECT_TRUE(tick(0.5f));
        // Follows two ticks with equal input, when a kept resolution would be in use.
        c.change(state.source_bus);
        // The input has not moved since the last tick, so whatever was done to the bus has to be
        // put right without any sample having changed. The next tick then moves the stick as well.
        EXPECT_TRUE(tick(0.5f));
        EXPECT_TRUE(tick(0.7f));
        // The trigger's value stops being a number: its button is no longer derived.
        samples.find(core::PinKeyView{"pad", "right_trigger"})->second = B(true);
        EXPECT_TRUE(tick(0.7f));
        // Trivially absent in the runs without digital triggers; with them, the button has to
        // vanish once its trigger carries a bool.
        EXPECT_EQ(state.source_bus.get("pad", "btn_rt_dig"), nullptr);
      }
    }
  }
}

// The capture tables show only what this tick recorded, though they keep their entries.
TEST(Tick, CaptureTablesHoldOnlyThisTicksEntries) {
  // Ids count up from 1 in the order of adding: the constant is 1 and the oscilloscope 2. Links
  // use list positions instead, so L(0) is the constant.
  NodeList list(1);
  list.add("module.constant", R"({"value": 2})", {});
  list.add("display.oscilloscope", "{}", {L(0)}, 1);
  Graph g = Graph::from_nodes(std::move(list.nodes));
  NodeStateTable table;
  EvalState state;
  eval_graph_tick(g, table, {}, 1.0f / 128, state);
  EXPECT_EQ(state.captured_outputs.size(), 2u);
  EXPECT_TRUE(state.port_values.contains(PortRef{1, 0}));
  ASSERT_EQ(state.scope_traces.size(), 1u);
  EXPECT_EQ(state.scope_traces[0].samples.size(), 1u);

  // Edits the graph in place, leaving the constant alone under a new id. The tables still have
  // room for ids 1 and 2, but a lookup must find only id 5.
  g.edit_nodes().erase(g.edit_nodes().begin() + 1);
  g.edit_node(0).id = 5;
  eval_graph_tick(g, table, {}, 1.0f / 128, state);
  EXPECT_FALSE(state.captured_outputs.contains(1));
  EXPECT_TRUE(state.captured_outputs.contains(5));
  EXPECT_EQ(state.captured_outputs.size(), 1u);
  // find must treat an entry kept from an earlier tick as missing.
  EXPECT_EQ(state.port_values.find(PortRef{1, 0}), nullptr);
  EXPECT_EQ(*state.port_values.find(PortRef{5, 0}), F(2));
  EXPECT_TRUE(state.scope_traces.empty());

  // Switching capture off empties the tables on the next tick; the values of the last captured one
  // do not stay visible.
  state.capture_disabled = true;
  eval_graph_tick(g, table, {}, 1.0f / 128, state);
  EXPECT_TRUE(state.captured_outputs.empty());
  EXPECT_TRUE(state.port_values.empty());
}

// A node reads exactly its own links, however many inputs the node before it had: a second
// input of the one-input "and" reads as false, and the displays record one value each.
TEST(Tick, NodeReadsOnlyItsOwnLinks) {
  NodeList list(1);
  list.add("module.constant", R"({"value": 1})", {});
  // Three inputs come first on purpose: if the inputs were gathered in a shared buffer, the next
  // node with its single link could pick up the second value from here.
  list.add("logic.and", "{}", {L(0), L(0), L(0)});
  list.add("logic.and", "{}", {L(0)});
  list.add("display.oscilloscope", "{}", {L(1)}, 1);
  list.add("logic.and", "{}", {L(1), L(1)});
  list.add("display.readout", "{}", {L(0)}, 1);
  const Graph g = Graph::from_nodes(std::move(list.nodes));
  NodeStateTable table;
  EvalState state;
  // The second tick runs on buffers filled by the first, when leftovers would show.
  for (int tick = 0; tick < 2; ++tick) {
    eval_graph_tick(g, table, {}, 1.0f / 128, state);
    // By id: node 2 sees 1, 1, 1 and is true; node 3 sees 1 and a missing input and is false; node
    // 5 sees node 2 twice and is true.
    EXPECT_EQ(*state.port_values.find(PortRef{2, 0}), B(true));
    EXPECT_EQ(*state.port_values.find(PortRef{3, 0}), B(false));
    EXPECT_EQ(*state.port_values.find(PortRef{5, 0}), B(true));
    ASSERT_EQ(state.scope_traces.size(), 1u);
    // One sample on the second tick too, so the trace is written afresh on each tick and does not
    // pile up.
    EXPECT_EQ(state.scope_traces[0].samples.size(), 1u);
    ASSERT_TRUE(state.display_values.contains(6));
    EXPECT_EQ(state.display_values.at(6).size(), 1u);
  }
}

}  // namespace
}  // namespace tavix::graph
