/*
 * Checks node evaluation at two depths. The BusKinds tests call the compute path directly on buses
 * filled by hand and compare each node's outputs with values worked out from those buses. The
 * Dispatch tests mostly build a small graph and run it as a subpatch through Level, so links,
 * inlets, node keys, captures and installed entries take part. Installed entries are shared by the
 * whole process, so tests that install or remove them hold a ScopedRegistry, which puts the
 * earlier entries back when it goes out of scope.
 */
#include "tavix/graph/dispatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

// Builds a node whose declared output count equals its list of output names. The count is read
// from n.outputs because the parameter has already been moved from. Every node gets id 1, which
// suits callers that evaluate it alone with its own NodeState.
Node make(std::string_view type, std::vector<std::string> outputs, std::string_view json = "{}",
          std::optional<std::string> key = std::nullopt) {
  Node n = Node::create(1, type, 0);
  n.outputs = std::move(outputs);
  n.output_count = n.outputs.size();
  n.params = params(json);
  n.key = std::move(key);
  return n;
}

// A node prepared once and ticked on buses whose tables differ (other banks, the dynamic pins
// named in another order, so other ids) reads what a fresh node reads from each: the ids it keeps
// follow the bus.
TEST(BusKinds, KeptIdsFollowTheBuses) {
  ensure_bus_kinds_installed();
  // With reversed set, the three extra pins go in first, so pins written later are registered in a
  // different order. The early macro:x value is overwritten by the last line and serves only to
  // change that order.
  const auto fill = [](core::BusMap& working, core::BusMap& node_bus, bool reversed, float v) {
    if (reversed) {
      working.set("other", "btn_misc2", B(false));
      node_bus.set("junk", "midi:cc:2:1", F(0.9f));
      node_bus.set("macro", "macro:x", B(true));
    }
    working.set("pad", "btn_touchpad2", B(!reversed));
    working.set("pad", "touch2_pressure", F(v));
    working.set("pad", "midi:cc:2:1", F(v));
    node_bus.set("collector:5", "btn_south", B(reversed));
    node_bus.set("macro#v2", "macro:aim", V(v, 0.0f));
    node_bus.set("macro", "macro:x", B(!reversed));
  };
  const Node nodes[] = {
      make("module.touch_zones", {"f1c", "f1p", "f0p"},
           R"({"field_mode": "split", "_automap_device_id": "pad"})"),
      make("module.automap_split", {"btn_south", "midi:cc:2:1"},
           R"({"_automap_device_id": "pad", "_automap_collector_id": "collector:5"})"),
      make("module.macro", {"macro:aim", "macro:x"},
           R"({"macro_ports": [{"id": "aim", "name": "Aim", "type": "vec2"},
                               {"id": "x", "name": "X", "type": "bool"}]})"),
      make("device.source", {"btn_touchpad2", "midi:cc:2:1"}, "{}", "pad"),
  };
  for (const Node& node : nodes) {
    // The prepared node and the kept state outlive all four rounds while both buses are rebuilt in
    // each, so an id remembered from one round meets a different table in the next.
    PreparedNode prepared;
    compute::prepare_compute(node, prepared);
    NodeState kept;
    std::vector<Signal> got;
    int round = 0;
    // The layouts alternate so that the kept state has to move to the second layout, back to the
    // first and over again. The value also changes, 0.25, 0.5, 0.75 and 1.0, so a reading left
    // over from an earlier round differs from the expected one.
    for (const bool reversed : {false, true, false, true}) {
      core::BusMap working;
      core::BusMap node_bus;
      fill(working, node_bus, reversed, 0.25f * static_cast<float>(++round));
      compute::compute_prepared(prepared, {}, kept, working, node_bus, 1.0f / 128, got);
      // The reference result comes from an empty state and an unprepared node, so it cannot carry
      // ids over from another round.
      NodeState fresh;
      const std::vector<Signal> want =
          compute::compute_node(node, {}, fresh, working, node_bus, 1.0f / 128);
      ASSERT_EQ(got.size(), want.size()) << node.type;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(SignalNear(got[i], want[i]))
            << node.type << " round " << round << " output " << i;
      }
    }
  }
}

TEST(BusKinds, OutputsReadFromTheBuses) {
  // The kinds evaluated here are installed entries, so this has to run before the first
  // compute_node call.
  ensure_bus_kinds_installed();
  core::BusMap working;
  core::BusMap node_bus;
  working.set("pad", "left_stick_x", F(-0.6f));
  working.set("pad", "left_stick", V(0.6f, 0.8f));
  working.set("pad", "trigger_l", F(-0.6f));
  working.set("pad", "touch2_active", B(true));
  // Touch coordinates run from -1 to 1 and zone coordinates from 0 to 1 with the vertical axis
  // flipped: u = (0.5 + 1) / 2 = 0.75 and v = (1 + 0.5) / 2 = 0.75.
  working.set("pad", "touch2_x", F(0.5f));   // u 0.75
  working.set("pad", "touch2_y", F(-0.5f));  // v 0.75
  working.set("pad", "touch1_pressure", F(0.3f));
  working.set("pad", "touch2_pressure", F(1.5f));
  working.set("pad", "btn_touchpad", B(true));
  node_bus.set("macro#v2", "macro:aim", V(0.3f, 0.4f));
  node_bus.set("collector:5", "btn_south", B(true));
  working.set("pad", "btn_south", B(false));
  working.set("pad", "btn_east", B(true));
  struct Case {
    Node node;
    std::vector<Signal> want;
  };
  std::vector<Case> cases;
  // The deadzone rescales what lies beyond it: -(0.6 - 0.2) / (1 - 0.2) = -0.5. The stick vector
  // has length 1, which the same rule leaves at 1, and the trigger is not rescaled. An unnamed pin
  // and a pin absent from the bank both read empty.
  cases.push_back({make("device.sink", {"left_stick_x", "left_stick", "trigger_l", "", "missing"},
                        R"({"deadzone": 0.2})", "pad"),
                   {F(-0.5f), V(0.6f, 0.8f), F(-0.6f), E(), E()}});
  // Nothing was written to this bank, yet well-formed MIDI pins have a resting value, false for a
  // note and 0 for a control change. The malformed MIDI name and the plain unknown name read
  // empty.
  cases.push_back({make("device.source", {"midi:note:1:60", "midi:cc:1:7", "midi:nope", "x"}, "{}",
                        "midi_in:keys"),
                   {B(false), F(0), E(), E()}});
  // The same kind of note pin reads empty under a key that is not a MIDI input. The stick value
  // arrives as stored, since no deadzone is given here.
  cases.push_back(
      {make("device.source", {"midi:note:1:60", "left_stick_x"}, "{}", "pad"), {E(), F(-0.6f)}});
  // A vector read through a port declared as float becomes its length: sqrt(0.09 + 0.16) = 0.5.
  // The second port is neither declared nor on the bus and reads false.
  cases.push_back({make("module.macro", {"macro:aim", "macro:x"},
                        R"({"macro_ports": [{"id": "aim", "name": "Aim", "type": "float"}]})"),
                   {F(0.5f), B(false)}});
  // The collector bank wins over the device bank: btn_south is true in the collector and false on
  // the pad. btn_east exists only on the pad and is found there. A control change present in
  // neither reads 0.
  cases.push_back(
      {make("module.automap_split", {"btn_south", "btn_east", "automap_pass", "midi:cc:2:1", "z"},
            R"({"_automap_device_id": "pad", "_automap_collector_id": "collector:5"})"),
       {B(true), B(true), E(), F(0), E()}});
  // With no menu values on the bus each recognised pin gives its resting value, and for menu_hover
  // that is -1 rather than 0, so zone 0 is not reported as hovered. Unrecognised names read empty.
  cases.push_back({make("module.menu", {"menu_open", "menu_hover", "f0c", "f1z2_act", "f0z0_x",
                                        "f0p", "m1_act", "other"}),
                   {B(false), F(-1), B(false), B(false), F(0), F(0), E(), E()}});
  // One cut per axis makes a 2 by 2 grid numbered row by row. The point (0.75, 0.75) is in column
  // 1, row 1, so zone 1 * 2 + 1 = 3, at (0.75 - 0.5) / 0.5 = 0.5 along each side. In split mode
  // touch2 drives field 1 and leaves field 0 inactive. The pressure of 1.5 is limited to 1.
  cases.push_back(
      {make("module.touch_zones",
            {"f1z3_act", "f0z3_act", "f1z3_x", "f1z3_y", "f0c", "f1c", "f1p", "f0p", "junk"},
            R"({"field_mode": "split", "_automap_device_id": "pad",
                            "col_edges1": [0.5], "row_edges1": [0.5]})"),
       {B(true), B(false), F(0.5f), F(0.5f), B(true), B(false), F(1.0f), F(0.3f), E()}});
  // Without split mode the second touch drives field 0. Both coordinates lie past 0.5, so the walk
  // takes branch b twice and ends at id 3, a number taken from the tree and not from a grid
  // position.
  cases.push_back({make("module.touch_zones", {"f0z3_act", "f0p"},
                        R"({"_automap_device_id": "pad",
                            "zone_tree": {"axis": "v", "t": 0.5, "a": {"id": 0},
                                          "b": {"axis": "h", "t": 0.5, "a": {"id": 1},
                                                "b": {"id": 3}}}})"),
                   {B(true), F(1.0f)}});
  // Elements that are not numbers are skipped; a point on a cut goes to the later side.
  cases.push_back({make("module.touch_zones", {"f0z2_act", "f0z2_x", "f0z2_y", "f0z1_act"},
                        R"({"_automap_device_id": "pad", "col_edges": [0.25, "x", 0.75],
                            "row_edges": [2], "zone_tree": {"axis": "q"}})"),
                   {B(true), F(0.0f), F(0.75f), B(false)}});
  // A NaN cut takes the low edge of its box, in the grid and in the tree alike, so no zone
  // position is NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cases.push_back({make("module.touch_zones", {"f0z2_act", "f0z2_x", "f0z2_y"},
                        R"({"_automap_device_id": "pad", "col_edges": [0, 0.5]})"),
                   {B(true), F(0.5f), F(0.75f)}});
  // JSON text has no NaN, so the case is first built with a placeholder 0 and the number replaced
  // afterwards. Read as 0, the first cut leaves column 0 without width. The point falls in column
  // 2, at (0.75 - 0.5) / 0.5 = 0.5.
  cases.back().node.params["col_edges"][0] = nan;
  cases.push_back({make("module.touch_zones", {"f0z1_act", "f0z1_x", "f0z1_y"},
                        R"({"_automap_device_id": "pad",
                            "zone_tree": {"axis": "v", "t": 0, "a": {"id": 0}, "b": {"id": 1}}})"),
                   {B(true), F(0.75f), F(0.75f)}});
  // Read as 0, the cut gives the whole box to branch b, so the position inside zone 1 equals the
  // point itself, (0.75, 0.75).
  cases.back().node.params["zone_tree"]["t"] = nan;
  for (const Case& c : cases) {
    NodeState state;
    const std::vector<Signal> got =
        compute::compute_node(c.node, {}, state, working, node_bus, 1.0f / 128);
    ASSERT_EQ(got.size(), c.want.size()) << c.node.type;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(SignalNear(got[i], c.want[i])) << c.node.type << " output " << i;
    }
  }
}

TEST(BusKinds, TouchPressurePins) {
  EXPECT_EQ(touch_pressure_pin("touchpad_center"),
            std::optional<std::string_view>("touch1_pressure"));
  EXPECT_EQ(touch_pressure_pin("btn_misc2"), std::optional<std::string_view>("touch2_pressure"));
  EXPECT_FALSE(touch_pressure_pin("touch_left"));
}

// A test evaluator for the fork kind: writes one pin and returns a list the dispatch must not
// use as the node's outputs.
void fake_fork(const PreparedParams&, std::uint64_t key, ModuleCall& call) {
  // Writing the key to the bus lets the test see which node key the dispatch passed in. The cast
  // keeps only the low 32 bits, so the expected value must be cast the same way.
  core::BusNameResolver::whole(call.node_bus)
      .set("forksel:test", "seen", Signal::make_int(static_cast<std::int32_t>(key)));
  call.result.assign(3, F(9));
}

// Holds everything an evaluation reads and writes besides its outputs. It all survives from one
// run to the next, so a second run on the same Level sees the node states and bus pins left by the
// first.
struct Level {
  core::BusMap working;
  core::BusMap node_bus;
  NodeStateTable table;
  AliasMap alias;
  ScopeTraces traces;
  SignalLists display;
  SignalLists captured;
  std::vector<std::vector<Signal>> run(const Graph& g, std::vector<Signal> inlets, bool capture) {
    // The fixed seed 7 determines the node keys: a test finds the state or capture of the node
    // with id n under subpatch_node_key(7, n).
    return eval_subpatch(g, inlets, table, working, node_bus, traces, display, captured, alias, 7,
                         1.0f / 128, capture);
  }
};

TEST(Dispatch, InstalledEvaluatorsAndUnknownTypes) {
  std::vector<Node> nodes;
  nodes.push_back(Node::create(1, "module.automap_fork", 0));  // catalogue: at least two outputs
  nodes.push_back(Node::create(2, "module.map_action", 0));    // nothing installed
  nodes.push_back(Node::create(3, "module.jsm", 0));
  const Graph g = Graph::from_nodes(std::move(nodes));
  Level lv;
  const ScopedRegistry registry;
  // Removes whatever evaluator the process may have installed for this type, so the first run
  // shows the behaviour without one. The snapshot must be taken before this line for the evaluator
  // to come back afterwards.
  uninstall_module("module.automap_fork");
  auto outs = lv.run(g, {}, true);
  ASSERT_EQ(outs.size(), 3u);
  // Without evaluators: the compute path's rule for unknown types.
  EXPECT_EQ(outs[0].size(), g.nodes()[0].output_count);
  for (const Signal& s : outs[0]) EXPECT_TRUE(s.is_empty());

  // The registry stores the address of the entry, not a copy, so an entry must live as long as it
  // is installed. Static storage guarantees that.
  static constexpr ModuleEntry kFakeFork{"module.automap_fork", nullptr, fake_fork,
                                         OutputShape::BankPerOutput};
  install_module(kFakeFork);
  outs = lv.run(g, {}, true);
  ASSERT_EQ(outs[0].size(), g.nodes()[0].output_count);
  EXPECT_GE(outs[0].size(), 2u);
  // The evaluator left three values of 9 in its result. Empty outputs in the declared number show
  // that the list was built from the node and not from that result.
  for (const Signal& s : outs[0]) EXPECT_TRUE(s.is_empty());
  const std::uint64_t key = subpatch_node_key(7, 1);
  EXPECT_EQ(*lv.node_bus.get("forksel:test", "seen"),
            Signal::make_int(static_cast<std::int32_t>(key)));
  EXPECT_EQ(lv.captured.at(key).size(), outs[0].size());
}

// A compute kind of its own and a step after it, each one entry.
struct ScaleParams {
  float factor = 1.0f;
};
void prepare_scale(const Node& node, PreparedParams& out) {
  const core::Json* f = core::find_param(node.params, "factor");
  // A missing or non-numeric factor falls back to 1, which passes the input through unchanged.
  out.emplace<ScaleParams>().factor = f != nullptr && f->is_number() ? f->get<float>() : 1.0f;
}
void eval_scale(const PreparedParams& params, std::span<const Signal> inputs, NodeState&,
                core::BusView, core::BusView, float, std::vector<Signal>& out) {
  const float x = inputs.empty() ? 0.0f : inputs[0].as_f32();
  const float k = params.get_or_default<ScaleParams>().factor;
  // Always produces three values, one more than the test node declares, so that the fitting step
  // has something to cut.
  out.assign({F(x * k), F(x * k * k), F(x * k * k * k)});
}
void fit_to_count(std::vector<Signal>& out, std::uint64_t count) {
  // Only shortens the list; one that is already shorter than the count stays as it is.
  if (out.size() > count) out.resize(count);
}
// Runs on the fitted outputs and reads the first, so the node must declare at least one. For an
// input of 2 and a factor of 3 it writes 6 + 3 = 9.
void after_scale(const PreparedParams& params, std::uint64_t, std::span<const Signal> outputs,
                 NodeState&, core::MutableBusView node_bus, float) {
  core::BusNameResolver::whole(node_bus).set(
      "after", "seen", F(outputs[0].as_f32() + params.get_or_default<ScaleParams>().factor));
}

TEST(Dispatch, ComputeEntriesAndStepsAfterThem) {
  std::vector<Node> nodes;
  nodes.push_back(Node::create(1, "subpatch.inlet", 1));
  Node scale = Node::create(2, "test.scale", 0);
  scale.output_count = 2;
  scale.params = params(R"({"factor": 3})");
  scale.inputs = {NodeLink::to(0, 0)};
  nodes.push_back(std::move(scale));
  const Graph g = Graph::from_nodes(std::move(nodes));
  Level lv;
  const ScopedRegistry registry;
  // A slot keeps its type name even after an uninstall, and keeps it as a view of the characters,
  // so the name has to be a literal or something else that lives as long as the process.
  static constexpr ComputeEntry kScale{"test.scale", prepare_scale, eval_scale, true, fit_to_count};
  static constexpr AfterStepEntry kAfter{"test.scale", prepare_scale, after_scale};
  install_compute(kScale);
  install_after_step(kAfter);
  auto outs = lv.run(g, {F(2)}, true);
  ASSERT_EQ(outs[1].size(), 2u);  // fitted to the declared count
  EXPECT_EQ(outs[1][0], F(6));
  EXPECT_EQ(outs[1][1], F(18));
  EXPECT_EQ(*lv.node_bus.get("after", "seen"), F(9));
  const std::uint64_t key = subpatch_node_key(7, 2);
  EXPECT_EQ(lv.table.at(key).last_outputs, outs[1]);  // kept

  uninstall_compute("test.scale");
  uninstall_after_step("test.scale");
  // Without this the 9 from the first run would still be on the bus and hide whether the step ran
  // again.
  lv.node_bus.clear();
  outs = lv.run(g, {F(2)}, true);
  ASSERT_EQ(outs[1].size(), 2u);
  // The node's state still holds 6 and 18 from the first run; empty outputs show that they are not
  // handed out again once the entry is gone.
  for (const Signal& s : outs[1]) EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(lv.node_bus.get("after", "seen"), nullptr);
}

TEST(Dispatch, InletsLinksAndEmptyChildren) {
  std::vector<Node> nodes;
  Node in2 = Node::create(1, "subpatch.inlet", 1);
  // Indices count from 0, so with two inlets index 2 is past the end and reads empty.
  in2.params = params(R"({"pin_index": 2})");
  nodes.push_back(std::move(in2));
  Node in_float = Node::create(2, "subpatch.inlet", 1);
  // A floating-point index is not accepted as 1: the node reads inlet 0, which holds 1, and not
  // inlet 1, which holds 2.
  in_float.params = params(R"({"pin_index": 1.0})");
  nodes.push_back(std::move(in_float));
  Node self = Node::create(3, "math.add", 1);
  // Links name positions in the node list, not ids. Position 2 is this node and position 3 comes
  // later, so neither has outputs yet when the sum is taken.
  self.inputs = {NodeLink::to(2, 0), NodeLink::to(3, 0), NodeLink::to(1, 5), NodeLink{2, 1, 0}};
  nodes.push_back(std::move(self));
  Node rws = Node::create(4, "processing.rws", 1);
  rws.subpatch = std::make_unique<Subpatch>();
  // The child has no nodes, so both outlets point at nothing and read empty. Their number still
  // sets the size of the output list, 2, although the node declares one output.
  rws.subpatch->outlets = {NodeLink::to(0, 0), NodeLink::to(0, 0)};
  nodes.push_back(std::move(rws));
  const Graph g = Graph::from_nodes(std::move(nodes));
  Level lv;
  const auto outs = lv.run(g, {F(1), F(2)}, true);
  EXPECT_TRUE(outs[0][0].is_empty());
  EXPECT_EQ(outs[1][0], F(1));
  // Self link, bad port and a link whose present flag is not 1 read empty: the sum is 0.
  EXPECT_TRUE(SignalNear(outs[2][0], F(0)));
  // A processing.rws node with a subpatch is evaluated as a subpatch (of no nodes).
  ASSERT_EQ(outs[3].size(), 2u);
  EXPECT_TRUE(outs[3][0].is_empty());
}

TEST(Dispatch, CollectorWritesItsPinIds) {
  std::vector<Node> nodes;
  nodes.push_back(Node::create(1, "module.constant", 1));
  nodes.back().params = params(R"({"value": 2})");
  Node col = Node::create(2, "module.automap_collect", 1);
  // The empty id must not create a pin, and the number in the list must not stop the id after it
  // from being written.
  col.params = params(R"({"_collect_pin_ids": ["a", "", "b", 4, "midi:cc:1:7"],
                          "_automap_device_id": "midi_in:k"})");
  col.inputs = {NodeLink::to(0, 0), NodeLink::to(0, 0), NodeLink::to(0, 0),
                NodeLink::to(0, 0), NodeLink::none(),   NodeLink::to(0, 0)};
  nodes.push_back(std::move(col));
  Level lv;
  lv.working.set("midi_in:k", "left_stick_x", F(0.25f));
  lv.working.set("midi_in:k", "midi:note:1:1", B(true));
  const Graph g = Graph::from_nodes(std::move(nodes));
  lv.table.clear();
  // At the top level the collector bank carries the node id; here the child key.
  const auto outs = lv.run(g, {}, false);
  const std::string bank = "collector:" + std::to_string(subpatch_node_key(7, 2));
  EXPECT_EQ(*lv.node_bus.get(bank, "a"), F(2));
  EXPECT_EQ(*lv.node_bus.get(bank, "b"), F(2));
  EXPECT_EQ(lv.node_bus.get(bank, ""), nullptr);
  EXPECT_EQ(*lv.node_bus.get(bank, "midi:cc:1:7"), F(2));
  // Beside a MIDI pin that was collected, the bank also carries a marker pin set to true under the
  // prefixed name.
  EXPECT_EQ(*lv.node_bus.get(bank, "__midi_out__:midi:cc:1:7"), B(true));
  // Device pins that no collected id names are passed on into the collector bank with their
  // values.
  EXPECT_EQ(*lv.node_bus.get(bank, "left_stick_x"), F(0.25f));
  EXPECT_EQ(*lv.node_bus.get(bank, "midi:note:1:1"), B(true));
  EXPECT_EQ(outs[1].size(), 1u);
}

TEST(Dispatch, ScopeValues) {
  // The first member tells whether there is a sample at all, so an empty signal differs from a
  // real 0. A vector is shown by its length: sqrt(9 + 16) = 5.
  EXPECT_EQ(scope_trace_value(E()).first, 0u);
  EXPECT_EQ(scope_trace_value(B(true)), (std::pair<std::uint32_t, float>{1, 1.0f}));
  EXPECT_EQ(scope_trace_value(I(-3)), (std::pair<std::uint32_t, float>{1, -3.0f}));
  EXPECT_EQ(scope_trace_value(V(3, 4)), (std::pair<std::uint32_t, float>{1, 5.0f}));
  EXPECT_EQ(scope_trace_value(Q(0, 0, 0, 2)), (std::pair<std::uint32_t, float>{1, 2.0f}));
}

TEST(Dispatch, TwowayDisplayPoints) {
  NodeState st;
  st.twoway.resize(2);
  st.twoway[0].held = 0.4f;
  st.twoway[0].direction = -1;
  const auto points = twoway_display_points(std::vector<Signal>{F(1), F(2)}, &st);
  ASSERT_EQ(points.size(), 4u);
  // Points follow the list, so the point of element i is at index 2 + i for this list of two.
  EXPECT_EQ(points[2], V(0.4f, -1.0f));
  EXPECT_TRUE(points[3].is_empty());  // held still NaN
  const auto none = twoway_display_points(std::vector<Signal>{F(1)}, nullptr);
  // Without any state the list still doubles in size, with empty points, so the positions do not
  // depend on whether a state exists.
  ASSERT_EQ(none.size(), 2u);
  EXPECT_TRUE(none[1].is_empty());
}

}  // namespace
}  // namespace tavix::graph
