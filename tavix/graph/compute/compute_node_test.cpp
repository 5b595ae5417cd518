/*
 * Checks compute nodes by ticking them with small literal inputs and comparing the complete output
 * lists. Most tests are tables that go through run_steps, which keeps one NodeState across a
 * sequence, so the order of the steps matters. Others call compute_node or compute_prepared
 * directly to inspect the state, change parameters between ticks or compare two nodes. The last
 * tests cover the standalone switch, signal coercion and NaN parameters.
 */
#include "tavix/graph/compute/compute_node.h"

#include "tavix/graph/evaluators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using core::SignalKind;
using namespace graph::testing;

// The parsed JSON replaces the whole parameter map after creation, so a test node has exactly the
// parameters it spells out and everything else is read as a default.
Node make_node(const char* type, const char* json = "{}", std::uint64_t outputs = 1) {
  Node n = Node::create(1, type, outputs);
  n.params = params(json);
  return n;
}

// One tick: the inputs to feed and the complete output list expected back.
struct Step {
  std::vector<Signal> inputs;
  std::vector<Signal> outputs;
};

// Runs one node through a sequence of ticks, checking every output.
void run_steps(const Node& node, const std::vector<Step>& steps, float dt = 1.0f / 128.0f) {
  // State and output vector live across all steps. Later expectations therefore build on earlier
  // ticks, and leftovers from a previous tick in the reused vector would show up as a mismatch.
  NodeState state;
  core::BusMap bus;
  std::vector<Signal> out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    compute_node(node, steps[i].inputs, state, bus, bus, dt, out);
    // Has to be fatal, because the loop below indexes both lists by the same k. It leaves only
    // this helper; the calling test goes on with its next sequence.
    ASSERT_EQ(out.size(), steps[i].outputs.size()) << node.type << " tick " << i;
    for (std::size_t k = 0; k < out.size(); ++k) {
      EXPECT_TRUE(SignalNear(out[k], steps[i].outputs[k]))
          << node.type << " tick " << i << " output " << k;
    }
  }
}

// Each case is a single tick on fresh state, so only the parameters, the inputs and the declared
// output count shape the result.
TEST(ComputeNode, SimpleKindsFromParameters) {
  struct Case {
    const char* type;
    const char* params;
    std::uint64_t output_count;
    std::vector<Signal> inputs;
    std::vector<Signal> outputs;
  };
  // For the dropdown, index 9 of four options is held at 3, giving 3.5 / 4 = 0.875, and -1 lands
  // on index 0, giving 0.125. The index written as 1.0 also selects 0, with 0.5 / 2 = 0.25, and a
  // constant given as a string reads as 0. Without options both outputs are 0.
  const std::vector<Case> cases = {
      {"module.constant", R"({"value": 3})", 1, {}, {F(3)}},
      {"module.constant", R"({"value": "3"})", 1, {}, {F(0)}},
      {"module.knob", R"({"value": -0.25})", 1, {}, {F(-0.25f)}},
      {"module.dropdown",
       R"({"options": ["a", "b", "c", "d"], "selected_index": 9})",
       2,
       {},
       {F(0.875f), I(3)}},
      {"module.dropdown",
       R"({"options": ["a", "b", "c", "d"], "selected_index": -1})",
       2,
       {},
       {F(0.125f), I(0)}},
      {"module.dropdown",
       R"({"options": ["a", "b"], "selected_index": 1.0})",
       2,
       {},
       {F(0.25f), I(0)}},
      {"module.dropdown", R"({"selected_index": 2})", 2, {}, {F(0), I(0)}},
      {"subpatch.outlet", "{}", 1, {V(1, 2), F(3)}, {V(1, 2)}},
      {"subpatch.outlet", "{}", 1, {}, {E()}},
      {"subpatch.inlet", "{}", 2, {F(1)}, {}},
      {"display.readout", "{}", 0, {F(1)}, {}},
      {"display.oscilloscope", "{}", 0, {F(1)}, {}},
      {"display.vectorscope", "{}", 0, {F(1)}, {}},
      {"display.controller3d", "{}", 0, {F(1)}, {}},
      {"module.input_viewer", "{}", 3, {F(1)}, {E(), E(), E()}},
      {"math.add", "{}", 2, {F(1), F(2)}, {F(3), F(3)}},
      {"module.vec_to_axis", "{}", 2, {V(1, 2)}, {F(1), F(2)}},
      {"no.such.kind", "{}", 2, {F(1)}, {E(), E()}},
      // Types whose evaluators live elsewhere yield empty outputs until they are installed.
      {"device.source", "{}", 2, {}, {E(), E()}},
      {"module.touch_zones", "{}", 1, {}, {E()}},
  };
  for (const Case& c : cases) {
    run_steps(make_node(c.type, c.params, c.output_count), {{c.inputs, c.outputs}});
  }
}

// A prepared node picks up new parameters on the tick after they change: each case ticks once
// with the first parameters, changes them, and ticks again, which must give what a node read
// afresh with the second parameters gives. The kinds are those whose prepared record holds
// more than the bare parameter values (curves, points, modes).
TEST(ComputeNode, ParameterChangesTakeEffectOnTheNextTick) {
  struct Case {
    const char* type;
    const char* before;
    const char* after;
    std::uint64_t output_count;
    std::vector<Signal> inputs;
  };
  // The inputs are picked so that the two parameter sets disagree. For map_range, input 0 is the
  // middle of -1 to 1, so the output goes from 0.5 to 1.5; for clamp, 0.8 passes under a maximum
  // of 1 and becomes 0.5 under the new one; for less_than, equal inputs become true once or_equal
  // is set.
  const std::vector<Case> cases = {
      {"module.knob", R"({"value": 0.25})", R"({"value": 0.75})", 1, {}},
      {"module.response_curve",
       R"({"points": [[0, 0], [1, 1]]})",
       R"({"points": [[0, 0], [1, 0.5]], "biases": [0.2]})",
       1,
       {F(0.5f)}},
      {"module.response_curve",
       R"({"points": [[0, 0], [1, 0.5]]})",
       R"({"points": [[0, 0], [1, 0.5]], "scale_t": 0.3})",
       1,
       {F(0.5f)}},
      {"module.response_curve",
       "{}",
       R"({"absolute": false, "out_min": 0})",
       2,
       {F(-0.5f), F(0.5f)}},
      {"module.vec_response_curve", "{}", R"({"out_max": 0.5})", 1, {V(0.6f, 0.8f)}},
      {"module.vec_reshape", "{}", R"({"gain_pts": [[0, 0.5], [1, 0.25]]})", 1, {V(0.3f, 0.4f)}},
      {"module.vec_reshape", "{}", R"({"boundary_pts": [[0, 1], [1, 0.5]]})", 1, {V(0.3f, 0.4f)}},
      {"module.twoway_response_curve",
       R"({"points": [[0, 0], [1, 1]]})",
       R"({"points": [[0, 0], [1, 0.5]]})",
       1,
       {F(0.5f)}},
      {"math.map_range",
       R"({"in_min": -1, "in_max": 1, "out_min": 0, "out_max": 1})",
       R"({"in_min": -1, "in_max": 1, "out_min": 0, "out_max": 3})",
       1,
       {F(0.0f)}},
      {"math.quantize", R"({"factor": 4})", R"({"factor": 2, "mode": "floor"})", 1, {F(0.3f)}},
      {"math.clamp", R"({"min": -1, "max": 1})", R"({"min": -1, "max": 0.5})", 1, {F(0.8f)}},
      {"math.negate", "{}", R"({"unipolar": true})", 1, {F(0.25f)}},
      {"logic.less_than", "{}", R"({"or_equal": true})", 1, {F(1.0f), F(1.0f)}},
      {"module.split", "{}", R"({"interpolate": true})", 2, {F(0.25f), F(1.0f)}},
      {"module.vec_to_deflection", "{}", R"({"degrees": true})", 2, {V(1.0f, 0.0f)}},
  };
  const float dt = 1.0f / 1000.0f;
  core::BusMap bus;
  for (const Case& c : cases) {
    const std::string name = std::string(c.type) + " " + c.after;
    std::vector<Node> nodes;
    nodes.push_back(make_node(c.type, c.before, c.output_count));
    Graph g = Graph::from_nodes(std::move(nodes));
    NodeState state;
    std::vector<Signal> first, second, expected;
    // This tick runs before the edit, so the graph has already handed out a record with the old
    // parameters. Without it, the test could not tell a refreshed record from one prepared for the
    // first time.
    compute_prepared(g.prepared()[0], c.inputs, state, bus, bus, dt, first);
    // The change goes through the graph's edit_node, and prepared() is asked again afterwards
    // instead of keeping the earlier record.
    g.edit_node(0).params = params(c.after);
    compute_prepared(g.prepared()[0], c.inputs, state, bus, bus, dt, second);
    // The expected node starts fresh, while the edited one has already ticked once. A case
    // therefore fits this table only if that earlier tick leaves no trace in the output.
    NodeState fresh;
    compute_node(make_node(c.type, c.after, c.output_count), c.inputs, fresh, bus, bus, dt,
                 expected);
    ASSERT_EQ(second.size(), expected.size()) << name;
    // Guards the test itself: if both parameter sets gave equal outputs, a stale record would pass
    // unnoticed. A different output count already counts as a difference.
    bool differs = first.size() != second.size();
    for (std::size_t k = 0; k < second.size(); ++k) {
      EXPECT_TRUE(SignalNear(second[k], expected[k])) << name << " output " << k;
      if (k < first.size() && !SignalNear(first[k], second[k])) differs = true;
    }
    EXPECT_TRUE(differs) << name << ": the two parameter sets give the same outputs";
  }
}

TEST(ComputeNode, SwitchLatchesAndToggles) {
  // First evaluation takes "active"; each change of the toggle sequence flips once.
  run_steps(make_node("module.switch", R"({"active": true})"), {{{}, {B(true)}}});
  // Two nodes that differ only in the sequence number stand for one edited node; the shared state
  // below is what makes them one switch.
  const Node seq0 = make_node("module.switch", R"({"active": true, "ui_toggle_seq": 0})");
  const Node seq1 = make_node("module.switch", R"({"active": true, "ui_toggle_seq": 1})");
  NodeState state;
  core::BusMap bus;
  std::vector<Signal> out;
  compute_node(seq0, {}, state, bus, bus, 0.0f, out);
  EXPECT_TRUE(SignalNear(out[0], B(true)));
  compute_node(seq1, {}, state, bus, bus, 0.0f, out);
  EXPECT_TRUE(SignalNear(out[0], B(false)));
  // Repeating sequence 1 must leave the switch off, because it is the change that flips it and not
  // the value.
  compute_node(seq1, {}, state, bus, bus, 0.0f, out);
  EXPECT_TRUE(SignalNear(out[0], B(false)));
  EXPECT_TRUE(SignalNear(state.last_outputs.at(0), B(false)));

  // Input 0 sets the latch; a rising edge on input 1 toggles it.
  run_steps(make_node("module.switch"), {
                                            {{B(false), B(false)}, {B(false)}},
                                            {{B(true), B(false)}, {B(true)}},
                                            {{B(false), B(false)}, {B(true)}},
                                            {{B(false), B(true)}, {B(false)}},
                                            {{B(false), B(true)}, {B(false)}},
                                            {{B(false), B(false)}, {B(false)}},
                                            {{F(0.0f), F(0.7f)}, {B(true)}},
                                        });
}

// The last sequence measures straight-line distance from (0, 0) against a threshold of 0.5. The
// point (0.3, 0.3) is about 0.42 away and (0.3, 0.4) is exactly 0.5, which is not enough because
// the comparison is strict; (0.4, 0.4) at about 0.57 is reported.
TEST(ComputeNode, HasChangedWithAndWithoutHysteresis) {
  // A setting of 10 percent acts as a threshold of 0.1. Since 0.05 and 0.09 are not stored, 0.11
  // is still compared with 0.00 and exceeds it; the return to 0.00 is then a fall of 0.11.
  run_steps(make_node("logic.has_changed", R"({"hysteresis_pct": 10})", 3),
            {
                {{F(0.00f)}, {B(true), B(false), B(false)}},  // nothing was stored
                {{F(0.05f)}, {B(false), B(false), B(false)}},
                {{F(0.09f)}, {B(false), B(false), B(false)}},  // still measured from 0.00
                {{F(0.11f)}, {B(true), B(true), B(false)}},
                {{F(0.00f)}, {B(true), B(false), B(true)}},
            });
  // Without hysteresis any difference in kind or value counts. The vector (3, 4) has length 5, so
  // the unit quaternion after it is reported as a fall although the kinds differ.
  run_steps(make_node("logic.has_changed", "{}", 3),
            {
                {{}, {B(false), B(false), B(false)}},
                {{F(1)}, {B(true), B(false), B(false)}},
                {{F(1)}, {B(false), B(false), B(false)}},
                {{B(true)}, {B(true), B(false), B(false)}},  // kinds differ; same magnitude
                {{E()}, {B(false), B(false), B(false)}},     // the empty value is stored
                {{V(3, 4)}, {B(true), B(false), B(false)}},
                {{V(3, 4)}, {B(false), B(false), B(false)}},
                {{Q(0, 0, 0, 1)}, {B(true), B(false), B(true)}},
            });
  // Vectors compare by distance once hysteresis is on.
  run_steps(make_node("logic.has_changed", R"({"hysteresis_pct": 50})", 3),
            {
                {{V(0, 0)}, {B(true), B(false), B(false)}},
                {{V(0.3f, 0.3f)}, {B(false), B(false), B(false)}},
                {{V(0.3f, 0.4f)}, {B(false), B(false), B(false)}},  // exactly 0.5 away
                {{V(0.4f, 0.4f)}, {B(true), B(true), B(false)}},
            });
}

// Covers three treatments of last_outputs: the response curve stores its inputs, the two-way curve
// stores its outputs, and sample and hold leaves the list as it was.
TEST(ComputeNode, RemembersWhatEachKindReports) {
  NodeState state;
  core::BusMap bus;
  std::vector<Signal> out;
  const std::vector<Signal> in = {F(0.5f), F(0.25f)};
  compute_node(make_node("module.response_curve", "{}", 2), in, state, bus, bus, 0.0f, out);
  ASSERT_EQ(state.last_outputs.size(), 2u);  // the inputs, for display
  EXPECT_TRUE(SignalNear(state.last_outputs[1], F(0.25f)));

  // A new state, so the inputs remembered by the previous node cannot be mistaken for this node's
  // outputs.
  NodeState twoway;
  compute_node(make_node("module.twoway_response_curve", R"({"vec_mode": true})", 1),
               std::vector<Signal>{V(0, 0.5f)}, twoway, bus, bus, 0.0f, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(SignalNear(out[0], V(0, 0.5f)));
  EXPECT_TRUE(SignalNear(twoway.last_outputs.at(0), V(0, 0.5f)));

  NodeState sh;
  // The 7 is planted beforehand and matches neither input, so any write to the list during the
  // tick would be noticed.
  sh.last_outputs = {I(7)};
  compute_node(make_node("module.sample_hold"), in, sh, bus, bus, 0.0f, out);
  EXPECT_TRUE(SignalNear(sh.last_outputs.at(0), I(7)));  // left alone
}

// At file scope because fake_rws is a plain function and cannot capture; each test step sets the
// list that the next evaluation returns.
std::vector<Signal> g_fake_rws;
void fake_rws(const PreparedParams&, std::span<const Signal>, NodeState& state, core::BusView,
              core::BusView, float, std::vector<Signal>& out) {
  state.numbers.assign(1, 1.0f);
  out = g_fake_rws;
}

TEST(ComputeNode, InstalledEvaluatorsAndTheAimOutputTrim) {
  // Four distinct vectors show which entry is removed: with two declared outputs the third goes
  // and the fourth moves into its place.
  g_fake_rws = {V(1, 0), V(2, 0), V(3, 0), V(4, 0)};
  const ScopedRegistry registry;
  // No prepare step, outputs kept in the state, and the trim as the fitting function. The static
  // storage lets prepared nodes point at the entry for as long as they need it.
  static constexpr ComputeEntry kFakeRws{"processing.rws", nullptr, fake_rws, true,
                                         rws_trim_outputs};
  install_compute(kFakeRws);
  // New nodes get the catalogue's three outputs; a node declared by hand may have fewer.
  Node two = make_node("processing.rws", "{}", 2);
  two.output_count = 2;
  run_steps(two, {{{}, {V(1, 0), V(2, 0), V(4, 0)}}});
  // With three declared outputs nothing is trimmed, even though the evaluator returns four.
  run_steps(make_node("processing.rws", "{}", 3), {{{}, {V(1, 0), V(2, 0), V(3, 0), V(4, 0)}}});
  // A list of two has no third entry to remove, so the trim must leave it alone.
  g_fake_rws = {V(1, 0), V(2, 0)};
  run_steps(two, {{{}, {V(1, 0), V(2, 0)}}});
  // The node is prepared afresh by the next run, finds no entry any more and falls back to empty
  // signals, one for each declared output.
  uninstall_compute("processing.rws");
  run_steps(make_node("processing.rws", "{}", 3), {{{}, {E(), E(), E()}}});
}

// The second feed is a rising edge and switches on, and the repeated true is skipped. The false
// changes no result but stores the low level, so the last true is an edge again and switches off.
TEST(StandaloneNode, EachRisingFeedToggles) {
  StandaloneNode node;
  const bool fed[] = {false, true, true, false, true};
  const bool expected[] = {false, true, true, true, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(node.feed_bool(fed[i]), expected[i]) << "feed " << i;
  // Creating a node evaluates nothing; its numbers stay empty until the first feed.
  StandaloneNode untouched;
  EXPECT_EQ(untouched.state.numbers.size(), 0u);
}

TEST(CoerceSignal, BuildsTheDeclaredKind) {
  struct Case {
    SignalKind kind;
    Signal primary;
    Signal secondary;
    Signal expected;
  };
  // Float takes a vector's length before primary and limits the result to 0 to 1, so (3, 4) gives
  // 1 and -1 gives 0. For Bool, a primary of 0.7 wins over a zero vector; with no primary, length
  // 0.5 just counts and 0.4 does not, and a float secondary is ignored. A declared Int comes back
  // as a bool.
  const Case cases[] = {
      {SignalKind::Float, F(2), V(0.3f, 0.4f), F(0.5f)},
      {SignalKind::Float, F(2), V(3, 4), F(1)},
      {SignalKind::Float, F(2), E(), F(1)},
      {SignalKind::Float, B(true), E(), F(1)},
      {SignalKind::Float, F(-1), E(), F(0)},
      {SignalKind::Float, E(), E(), F(0)},
      {SignalKind::Vec2, F(1), V(1, 2), V(1, 2)},
      {SignalKind::Vec2, F(1), F(3), F(3)},  // any non-empty secondary
      {SignalKind::Vec2, F(1), E(), V(0, 0)},
      {SignalKind::Empty, F(1), E(), F(1)},
      {SignalKind::Empty, F(1), B(false), B(false)},
      {SignalKind::Bool, F(0.7f), V(0, 0), B(true)},
      {SignalKind::Bool, E(), V(0, 0.5f), B(true)},
      {SignalKind::Bool, E(), V(0, 0.4f), B(false)},
      {SignalKind::Bool, E(), F(1), B(false)},
      {SignalKind::Int, B(true), E(), B(true)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SignalNear(coerce_signal(c.kind, c.primary, c.secondary), c.expected))
        << describe(c.primary) << " / " << describe(c.secondary);
  }
}

// A NaN in a number parameter reads as its default (JSON text holds no NaN, a map built in code
// can): the node ticks as one without the parameter, instead of passing the NaN on to its output
// or, through a clamp, settling on the range's end.
TEST(ComputeNode, NaNParametersReadAsTheirDefaults) {
  struct Case {
    const char* type;
    const char* param;
  };
  // Each entry names one numeric parameter to be replaced by NaN while the others stay unset.
  const Case cases[] = {
      {"module.dc_filter", "window_ms"},
      {"module.dc_filter", "decay_ms"},
      {"module.response_curve", "in_max"},
      {"module.twoway_response_curve", "in_max"},
      {"math.map_range", "in_max"},
      {"math.quantize", "factor"},
      {"math.clamp", "min"},
      {"generator.oscillator", "freq_param"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.param);
    const Node plain = make_node(c.type);
    Node with_nan = make_node(c.type);
    with_nan.params[c.param] = std::numeric_limits<double>::quiet_NaN();
    // Separate states, so that each node builds up its own history and a difference can come only
    // from the parameter.
    NodeState plain_state;
    NodeState nan_state;
    core::BusMap bus;
    std::vector<Signal> want;
    std::vector<Signal> got;
    // The first tick that differs is enough.
    bool same = true;
    // 64 ticks of 1/128 s cover half a second, which gives kinds that depend on their history time
    // to drift apart. Clearing same ends both loops, so one fault does not produce a failure for
    // every later tick.
    for (int i = 0; i < 64 && same; ++i) {
      // The sine repeats about every 21 ticks, so the run covers some three cycles and reaches
      // both signs and nearly the whole range from -1 to 1.
      const std::vector<Signal> in{F(std::sin(0.3f * static_cast<float>(i)))};
      compute_node(plain, in, plain_state, bus, bus, 1.0f / 128.0f, want);
      compute_node(with_nan, in, nan_state, bus, bus, 1.0f / 128.0f, got);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size() && same; ++k) {
        same = SignalNear(got[k], want[k]);
        EXPECT_TRUE(same) << "tick " << i << " output " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tavix::graph::compute
