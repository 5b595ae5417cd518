// A tick told which samples changed against the full tick on the same samples, for graphs with
// nodes between the device sources and the self sinks: over random sequences of changes, both
// evaluation states must hold the same buses bit for bit and the same node states, whether the
// incremental tick applies to the graph or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/incremental_tick.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

constexpr std::string_view kChordBank = "sdl:selected";
// The samples, by source output; the last output has no sample.
constexpr std::string_view kChordInputs[] = {"btn_south",    "btn_east",      "left_trigger",
                                             "left_stick_x", "right_trigger", "btn_north"};
constexpr std::size_t kChordSampled = 5;

// `settings`: the device's correction, as the source's parameters.
Node make_source(std::string_view settings = "{}") {
  Node n = Node::create(1, "device.source", std::size(kChordInputs));
  n.key = std::string(kChordBank);
  n.params = params(settings);
  for (std::string_view pin : kChordInputs) n.outputs.emplace_back(pin);
  n.output_count = n.outputs.size();
  return n;
}

Node make_sink(std::uint64_t id, std::string device, std::vector<std::string> pins,
               std::vector<std::vector<WireSource>> wiring) {
  return self_sink_node(id, std::move(device), std::move(pins), std::move(wiring));
}

// Chords as the action list compiles them, and a node of every other pure kind: node i at
// index i, the source at 0. A chain of `chain` more nodes after node 11, some of them reading
// the source again, ends on one more action pin: a change then reaches nodes far apart. With
// `flags_only` the math nodes are logic ones too, as in the chord graphs the engine builds.
std::vector<Node> chords(std::string_view middle_type, std::size_t chain = 0,
                         bool flags_only = false, std::string_view settings = "{}") {
  std::vector<Node> nodes;
  nodes.push_back(make_source(settings));
  const auto add = [&](std::string_view type, std::vector<NodeLink> inputs,
                       std::string_view json = "{}") {
    Node n = Node::create(nodes.size() + 1, type, 1);
    n.inputs = std::move(inputs);
    n.params = params(json);
    nodes.push_back(std::move(n));
  };
  const auto at = NodeLink::to;
  add("module.constant", {}, R"({"value": 0.5})");  // 1
  add("logic.greater_than", {at(0, 2), at(1, 0)});  // 2
  add("logic.greater_than", {at(0, 0), at(1, 0)});  // 3
  add("logic.and", {at(2, 0), at(3, 0)});           // 4
  add("logic.or", {at(0, 1), at(4, 0)});            // 5
  add("logic.not", {at(5, 0)});                     // 6
  add("logic.less_than", {at(0, 3), at(1, 0)});     // 7
  if (flags_only) {
    add("logic.or", {at(0, 3), at(0, 4)});  // 8
  } else {
    add("math.add", {at(0, 3), at(0, 4)});  // 8
  }
  add(middle_type, {at(6, 0), at(7, 0)});  // 9
  if (flags_only) {
    add("logic.not", {at(8, 0)});  // 10
  } else {
    add("math.clamp", {at(8, 0)}, R"({"min": -0.25, "max": 0.75})");  // 10
  }
  add("logic.equal", {at(0, 5), at(3, 0)});  // 11: reads the empty output
  for (std::size_t k = 0; k < chain; ++k) {
    const std::uint64_t before = nodes.size() - 1;
    if (k % 23 == 0) {
      add("logic.xor", {at(before, 0), at(0, k % 2)});
    } else if (k % 7 == 0 && !flags_only) {
      add("math.add", {at(before, 0), at(0, 2)});
    } else {
      add("logic.not", {at(before, 0)});
    }
  }
  std::vector<std::string> action_pins = {"0", "raw:0", "1", "2", "3", "4", "5", "6"};
  std::vector<std::vector<WireSource>> action_wires = {{{4, 0}}, {{4, 0}},  {{5, 0}},  {{6, 0}},
                                                       {{9, 0}}, {{10, 0}}, {{11, 0}}, {{0, 0}}};
  if (chain != 0) {
    action_pins.emplace_back("7");
    action_wires.push_back({{nodes.size() - 1, 0}});
  }
  // A node whose output is the action pin `pin`.
  const auto add_pinned = [&](std::string_view pin, std::string_view type,
                              std::vector<NodeLink> inputs, std::string_view json = "{}") {
    add(type, std::move(inputs), json);
    action_pins.emplace_back(pin);
    action_wires.push_back({{nodes.size() - 1, 0}});
  };
  // Comparisons that take equal values as passing, of both triggers, which sit on the threshold
  // now and then (a stick axis is corrected off it).
  add_pinned("8", "logic.greater_than", {at(0, 2), at(1, 0)}, R"({"or_equal": true})");
  add_pinned("9", "logic.less_than", {at(0, 4), at(1, 0)}, R"({"or_equal": true})");
  // Logic and comparisons of inputs of any kind, of one input and of three (the third unread).
  add_pinned("10", "logic.not_equal", {at(0, 3), at(0, 4)});
  add_pinned("11", "logic.and", {at(0, 0)});
  add_pinned("12", "logic.or", {at(0, 2), at(0, 1), at(0, 0)});
  add_pinned("13", "logic.xor", {at(0, 3), at(0, 0)});
  add_pinned("14", "logic.equal", {at(0, 4), at(0, 1)});
  // Comparisons with an input that never changes: the constant, an output with no sample, and
  // none at all.
  add_pinned("15", "logic.not_equal", {at(0, 2), at(1, 0)});
  add_pinned("16", "logic.equal", {at(0, 3), at(0, 5)});
  add_pinned("17", "logic.less_than", {at(0, 3)}, R"({"or_equal": true})");
  nodes.push_back(
      make_sink(500, "pivora.actions", std::move(action_pins), std::move(action_wires)));
  nodes.push_back(make_sink(501, "pivora.pad", {"left_trigger", "left_stick_x", "btn_north"},
                            {{{0, 2}}, {{0, 3}}, {{0, 5}}}));
  return nodes;
}

struct ChordCase {
  std::string_view name;
  std::string_view middle;  // the type of node 9
  bool incremental;         // whether the incremental tick applies
  std::size_t chain = 0;    // nodes added after node 11
  bool flags_only = false;  // logic and comparison nodes alone (no math)
  // Whether the plan finds that no slot it may write takes the full tick, so that a tick writes
  // them without looking at each (only flags and samples feed them).
  bool targets_sure = false;
  // The source's correction: by default a stick deadzone, which takes a changed stick axis
  // through the whole correction.
  std::string_view settings = "{}";
};
// A stick axis and triggers corrected by a centre and ranges alone.
constexpr std::string_view kCentredSettings =
    R"({"deadzone": 0, "lstick_center": [0.125, -0.25], "ltrig_min": 0.25, "ltrig_max": 0.75,
        "rtrig_min": 0.5, "rtrig_max": 0.50001})";
constexpr ChordCase kChordCases[] = {
    {"pure nodes", "logic.xor", true},
    {"pure nodes, more than a word of marks apart", "logic.xor", true, 150},
    {"logic and comparisons alone", "logic.xor", true, 0, true, true},
    {"logic and comparisons alone, more than a word apart", "logic.and", true, 150, true, true},
    {"pure nodes on centred sticks and ranged triggers", "logic.xor", true, 0, false, false,
     kCentredSettings},
    {"a node that keeps state", "logic.counter", false},
    {"a node that steps in time", "logic.delay", false},
    {"a node of unknown type", "logic.no_such_kind", false},
};

struct ChangeLcg {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  float unit() { return static_cast<float>(next() % 2001) / 1000.0f - 1.0f; }  // -1 .. 1
};

Signal value_for(std::size_t input, ChangeLcg& r) {
  if (r.next() % 31 == 0) return E();  // now and then a pin goes empty, and comes back later
  // Now and then a value of another kind, which logic and comparisons read in their own ways.
  switch (r.next() % 29) {
    case 0:
      return I(static_cast<std::int32_t>(r.next() % 3) - 1);
    case 1:
      return V(r.unit(), r.unit());
    case 2:
      return input < 2 ? F(r.next() % 3 == 0 ? 0.5f : r.unit()) : B(r.next() % 2 == 0);
    case 3:
      return Q(r.unit(), r.unit(), r.unit(), r.unit());
    default:
      break;
  }
  if (input < 2) return B(r.next() % 2 == 0);
  // Now and then exactly at the threshold.
  return F(r.next() % 7 == 0 ? 0.5f : r.unit());
}

void expect_same_states(const Graph& graph, NodeStateTable& a, NodeStateTable& b,
                        const std::string& what) {
  for (std::size_t j = 0; j < graph.nodes().size(); ++j) {
    const std::uint64_t id = graph.nodes()[j].id;
    const NodeState& x = a.state_at(j, id);
    const NodeState& y = b.state_at(j, id);
    ASSERT_EQ(x.last_outputs.size(), y.last_outputs.size()) << what << " node " << j;
    for (std::size_t i = 0; i < x.last_outputs.size(); ++i) {
      EXPECT_TRUE(x.last_outputs[i].same_bits(y.last_outputs[i])) << what << " node " << j;
    }
    EXPECT_EQ(x.numbers, y.numbers) << what << " node " << j;
    ASSERT_EQ(x.held.size(), y.held.size()) << what << " node " << j;
    for (std::size_t i = 0; i < x.held.size(); ++i) {
      EXPECT_TRUE(x.held[i].same_bits(y.held[i])) << what << " node " << j;
    }
  }
}

TEST(IncrementalTick, ChangedSamplesTickEndsAsTheFullTick) {
  for (const ChordCase& c : kChordCases) {
    SCOPED_TRACE(c.name);
    const Graph quick_graph =
        Graph::from_nodes(chords(c.middle, c.chain, c.flags_only, c.settings));
    const Graph full_graph = Graph::from_nodes(chords(c.middle, c.chain, c.flags_only, c.settings));
    NodeStateTable quick_table, full_table;
    EvalState quick, full;
    quick.capture_disabled = full.capture_disabled = true;
    InputSamples quick_samples, full_samples;
    ChangeLcg r;
    for (std::size_t i = 0; i < kChordSampled; ++i) {
      const Signal v = i < 2 ? B(false) : F(0.0f);
      quick_samples.insert_or_assign(core::PinKey(kChordBank, kChordInputs[i]), v);
      full_samples.insert_or_assign(core::PinKey(kChordBank, kChordInputs[i]), v);
    }
    constexpr std::uint64_t kLayout = 3;
    std::vector<const Signal*> changed;
    int incremental_ticks = 0;
    for (int step = 0; step < 600; ++step) {
      changed.clear();
      const std::uint32_t count = step % 17 == 16 ? 0 : 1 + r.next() % 3;
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t input = r.next() % kChordSampled;
        const Signal v = value_for(input, r);
        const core::PinKey key(kChordBank, kChordInputs[input]);
        Signal& q = quick_samples.find(key)->second;
        q = v;
        full_samples.find(key)->second = v;
        changed.push_back(&q);
      }
      const std::uint64_t stamp = quick.output_bus.stamp();
      eval_graph_tick(quick_graph, quick_table, quick_samples, kLayout, changed, 0.01f, quick);
      if (step > 0 && quick.output_bus.stamp() == stamp && quick.incremental.usable) {
        ++incremental_ticks;
        EXPECT_EQ(quick.incremental.targets_sure, c.targets_sure) << "step " << step;
      }
      eval_graph_tick(full_graph, full_table, full_samples, kLayout, 0.01f, full);
      const std::string what = "step " + std::to_string(step);
      expect_same_bus(quick.output_bus, full.output_bus, what + " output bus");
      expect_same_bus(quick.working_bus, full.working_bus, what + " working bus");
      expect_same_bus(quick.source_bus, full.source_bus, what + " source bus");
      expect_same_bus(quick.node_bus, full.node_bus, what + " node bus");
      expect_same_states(quick_graph, quick_table, full_table, what);
      if (::testing::Test::HasFailure()) return;
    }
    // The comparison above means something only where the incremental tick ran.
    if (c.incremental) {
      EXPECT_GT(incremental_ticks, 300);
    } else {
      EXPECT_EQ(incremental_ticks, 0);
    }
  }
}

// A tick not told what changed leaves the plan behind: the next tick told the changes since is
// a full one, so a caller that lost count cannot get a stale output.
TEST(IncrementalTick, FullTickAfterATickNotToldTheChanges) {
  const Graph graph = Graph::from_nodes(chords("logic.xor"));
  NodeStateTable table;
  EvalState state;
  state.capture_disabled = true;
  InputSamples samples;
  for (std::size_t i = 0; i < kChordSampled; ++i) {
    samples.insert_or_assign(core::PinKey(kChordBank, kChordInputs[i]), i < 2 ? B(false) : F(0.0f));
  }
  std::vector<const Signal*> none;
  eval_graph_tick(graph, table, samples, 3, none, 0.0f, state);
  eval_graph_tick(graph, table, samples, 3, none, 0.0f, state);
  ASSERT_TRUE(state.incremental.usable);
  // Changed behind the plan's back, then ticked without saying so.
  samples.find(core::PinKey(kChordBank, "left_trigger"))->second = F(0.9f);
  samples.find(core::PinKey(kChordBank, "btn_south"))->second = B(true);
  eval_graph_tick(graph, table, samples, 3, 0.0f, state);
  EXPECT_FALSE(state.incremental.usable);
  samples.find(core::PinKey(kChordBank, "btn_south"))->second = B(false);
  const Signal* changed[] = {&samples.find(core::PinKey(kChordBank, "btn_south"))->second};
  eval_graph_tick(graph, table, samples, 3, changed, 0.0f, state);
  EXPECT_TRUE(got(state.output_bus, "pivora.actions", "0").same_bits(B(false)));
  EXPECT_TRUE(got(state.output_bus, "pivora.actions", "1").same_bits(B(false)));
  samples.find(core::PinKey(kChordBank, "btn_south"))->second = B(true);
  eval_graph_tick(graph, table, samples, 3, changed, 0.0f, state);
  EXPECT_TRUE(state.incremental.usable);
  EXPECT_TRUE(got(state.output_bus, "pivora.actions", "0").same_bits(B(true)));
}

// A comparison that always passes, standing in for an evaluator installed while a graph runs.
void eval_always(const PreparedParams&, std::span<const Signal>, NodeState&, core::BusView,
                 core::BusView, float, std::vector<Signal>& out) {
  out.assign({B(true)});
}

// A chord graph ticked twice, so that a plan stands, then ticked as the engine ticks its chord
// graph: straight through the incremental tick, and the full tick told the changes when that
// cannot take the tick.
struct StandingPlan {
  Graph graph = Graph::from_nodes(chords("logic.xor"));
  NodeStateTable table;
  EvalState state;
  InputSamples samples;

  StandingPlan() {
    state.capture_disabled = true;
    for (std::size_t i = 0; i < kChordSampled; ++i) {
      samples.insert_or_assign(core::PinKey(kChordBank, kChordInputs[i]),
                               i < 2 ? B(false) : F(0.0f));
    }
    const std::vector<const Signal*> none;
    eval_graph_tick(graph, table, samples, 3, none, 0.0f, state);
    eval_graph_tick(graph, table, samples, 3, none, 0.0f, state);
  }
  // Sets one sample and ticks, told that it changed.
  void change(std::string_view pin, Signal value) {
    Signal& sample = samples.find(core::PinKey(kChordBank, pin))->second;
    sample = value;
    const Signal* changed[] = {&sample};
    if (!incremental_tick(graph, table, samples, 3, changed, 0.0f, state)) {
      eval_graph_tick(graph, table, samples, 3, changed, 0.0f, state);
    }
  }
  // The output bus is what a full tick of `nodes`, built anew, leaves on the same samples.
  void expect_full(std::vector<Node> nodes, const std::string& what) const {
    const Graph fresh = Graph::from_nodes(std::move(nodes));
    NodeStateTable fresh_table;
    EvalState full;
    full.capture_disabled = true;
    eval_graph_tick(fresh, fresh_table, samples, 3, 0.0f, full);
    expect_same_bus(state.output_bus, full.output_bus, what);
  }
};

// A plan stands on the graph as it was prepared: after a node is edited, or an evaluator is
// installed, the next tick told the changes is what a full tick of the graph as it is now gives.
TEST(IncrementalTick, ATickAfterAnEditOrAnInstallIsTheFullTick) {
  {
    StandingPlan run;
    ASSERT_TRUE(run.state.incremental.usable);
    // The threshold the comparisons read once when the plan was made.
    run.graph.edit_node(1).params = params(R"({"value": -0.5})");
    run.change("left_trigger", F(0.25f));
    std::vector<Node> edited = chords("logic.xor");
    edited[1].params = params(R"({"value": -0.5})");
    run.expect_full(std::move(edited), "after an edit");
  }
  {
    const ScopedRegistry registry;
    StandingPlan run;
    ASSERT_TRUE(run.state.incremental.usable);
    const Signal before = got(run.state.output_bus, "pivora.actions", "8");
    static constexpr ComputeEntry kAlways{"logic.greater_than", nullptr, eval_always};
    install_compute(kAlways);
    run.change("btn_south", B(true));
    run.expect_full(chords("logic.xor"), "after an install");
    // The installed comparison is the one the full tick runs.
    EXPECT_FALSE(got(run.state.output_bus, "pivora.actions", "8").same_bits(before));
  }
}

}  // namespace
}  // namespace tavix::graph
