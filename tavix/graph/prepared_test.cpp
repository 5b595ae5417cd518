// Prepared graphs: a change of a node's parameters, links or outputs takes effect on the next
// tick, and a tick never reads another graph's prepared data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

struct Ticker {
  NodeStateTable table;
  EvalState state;
  InputSamples samples;

  const Signal& captured(const Graph& g, std::uint64_t key, std::size_t port = 0) {
    eval_graph_tick(g, table, samples, 1.0f / 128, state);
    return state.captured_outputs.at(key).at(port);
  }
};

TEST(PreparedGraph, ComputeChangesTakeEffectOnTheNextTick) {
  NodeList list(1);
  list.add("module.constant", R"({"value": 1})", {});
  list.add("module.constant", R"({"value": 10})", {});
  list.add("math.negate", "{}", {L(0)});
  Node src = Node::create(4, "device.source", 1);
  src.key = "pad";
  src.outputs = {"left_trigger"};
  list.nodes.push_back(std::move(src));
  Graph g = Graph::from_nodes(std::move(list.nodes));
  Ticker t;
  t.samples.insert_or_assign(core::PinKey("pad", "left_trigger"), F(0.25f));
  t.samples.insert_or_assign(core::PinKey("pad", "right_trigger"), F(0.75f));
  EXPECT_TRUE(SignalNear(t.captured(g, 3), F(-1)));

  // Parameters.
  g.edit_node(0).params = params(R"({"value": 2})");
  EXPECT_TRUE(SignalNear(t.captured(g, 3), F(-2)));
  // A parameter that changes the kind's mode.
  g.edit_node(2).params = params(R"({"unipolar": true, "unipolar_max": 5})");
  EXPECT_TRUE(SignalNear(t.captured(g, 3), F(3)));
  // Links.
  g.edit_node(2).inputs = {L(1)};
  EXPECT_TRUE(SignalNear(t.captured(g, 3), F(0)));  // 5 - 10, held at 0
  // The type.
  g.edit_node(2).type = "math.abs";
  EXPECT_TRUE(SignalNear(t.captured(g, 3), F(10)));
  // Output names.
  EXPECT_TRUE(SignalNear(t.captured(g, 4), F(0.25f)));
  g.edit_node(3).outputs = {"right_trigger"};
  EXPECT_TRUE(SignalNear(t.captured(g, 4), F(0.75f)));
  // Adding a node through the list prepares it too.
  NodeList more(5);
  more.add("module.constant", R"({"value": 7})", {});
  g.edit_nodes().push_back(std::move(more.nodes[0]));
  EXPECT_TRUE(SignalNear(t.captured(g, 5), F(7)));
}

TEST(PreparedGraph, AutomapChangesTakeEffectOnTheNextTick) {
  const ScopedRegistry publish(install_publish_evaluators);
  NodeList list(1);
  list.add("module.constant", R"({"value": 0})", {});
  list.add("module.automap_selector", R"({"_automap_input_devs": ["pad", "pad2"]})",
           {L(0), NodeLink::none(), NodeLink::none()});
  Node split = Node::create(3, "module.automap_split", 1);
  split.outputs = {"btn_south"};
  split.params = params(R"({"_automap_collector_id": "forksel:2:0"})");
  list.nodes.push_back(std::move(split));
  Graph g = Graph::from_nodes(std::move(list.nodes));
  Ticker t;
  t.samples.insert_or_assign(core::PinKey("pad", "btn_south"), B(false));
  t.samples.insert_or_assign(core::PinKey("pad2", "btn_south"), B(true));
  EXPECT_EQ(t.captured(g, 3), B(false));
  g.edit_node(1).params = params(R"({"_automap_input_devs": ["pad2", "pad"]})");
  EXPECT_EQ(t.captured(g, 3), B(true));
  // The split's own collector name.
  g.edit_node(2).params = params(R"({"_automap_device_id": "pad"})");
  EXPECT_EQ(t.captured(g, 3), B(false));
}

// A menu that is shown publishes its zone's macro pin while a zone is hovered.
std::string menu_params(std::string_view macro) {
  std::string zones;
  for (int z = 0; z < 4; ++z) {
    zones += (z > 0 ? ", " : "") + std::string(R"({"z": )") + std::to_string(z) +
             R"(, "in": ["menu_hover"], "out": [")" + std::string(macro) + R"("]})";
  }
  return R"({"_automap_device_id": "pad", "ptr_ls": true, "col_edges": [0.5],
             "row_edges": [0.5], "zone_maps": [)" +
         zones + "]}";
}

TEST(PreparedGraph, ModuleChangesTakeEffectOnTheNextTick) {
  const ScopedRegistry menu(install_menu_evaluator);
  NodeList list(1);
  list.add("logic.not", "{}", {});                  // true: the menu is shown
  list.add("logic.and", "{}", {NodeLink::none()});  // false
  list.add("module.menu", menu_params("macro:a"), {NodeLink::none(), L(0)}, 1);
  list.nodes[2].outputs = {"menu_open"};
  Graph g = Graph::from_nodes(std::move(list.nodes));
  Ticker t;
  t.samples.insert_or_assign(core::PinKey("pad", "left_stick_x"), F(0.5f));
  t.samples.insert_or_assign(core::PinKey("pad", "left_stick_y"), F(0.5f));
  const auto macro = [&](std::string_view pin) { return got(t.state.node_bus, "macro", pin); };
  EXPECT_EQ(t.captured(g, 3), B(true));
  EXPECT_EQ(macro("macro:a"), B(true));

  // Parameters.
  g.edit_node(2).params = params(menu_params("macro:b"));
  EXPECT_EQ(t.captured(g, 3), B(true));
  EXPECT_EQ(macro("macro:a"), Signal::empty());
  EXPECT_EQ(macro("macro:b"), B(true));
  // Output names: the hovered zone's number instead of the open flag.
  g.edit_node(2).outputs = {"menu_hover"};
  const Signal hover = t.captured(g, 3);
  ASSERT_TRUE(hover.is_float());
  EXPECT_GE(hover.float_value(), 0.0f);
  // Links: the show input now reads false.
  g.edit_node(2).inputs = {NodeLink::none(), L(1)};
  t.captured(g, 3);  // the closing tick still shows the hover it closes on
  EXPECT_EQ(t.captured(g, 3), F(-1));
  EXPECT_EQ(macro("macro:b"), Signal::empty());
}

TEST(PreparedGraph, SinkChangesTakeEffectOnTheNextTick) {
  const ScopedRegistry publish(install_publish_evaluators);
  Node sink = Node::create(1, "device.sink", 0);
  sink.binding = make_box<DeviceBinding>();
  sink.binding->device = "virtual.keymouse";
  sink.binding->pins = {"mouse", "btn_south"};
  sink.binding->wiring.resize(2);
  sink.binding->upstream.emplace("pad", std::vector<std::string>{"mouse"});
  std::vector<Node> nodes;
  nodes.push_back(std::move(sink));
  Graph g = Graph::from_nodes(std::move(nodes));
  Ticker t;
  t.samples.insert_or_assign(core::PinKey("pad", "mouse"), V(1, 2));
  t.samples.insert_or_assign(core::PinKey("pad", "btn_south"), B(true));
  const auto out = [&](std::string_view pin) {
    eval_graph_tick(g, t.table, t.samples, 1.0f / 128, t.state);
    return got(t.state.output_bus, "virtual.keymouse", pin);
  };
  EXPECT_EQ(out("mouse"), V(1, 2));
  g.edit_node(0).params = params(R"({"mouse_sensitivity": 2})");
  EXPECT_EQ(out("mouse"), V(2, 4));
  EXPECT_EQ(out("btn_south"), Signal::empty());
  g.edit_node(0).binding->upstream->second = {"mouse", "btn_south"};
  EXPECT_EQ(out("btn_south"), B(true));
}

// Names outside the pin catalogue are read and written through ids kept from tick to tick: a
// renamed pin of the same count is found anew, never through the old name's id.
TEST(PreparedGraph, RenamedDynamicPinsTakeEffectOnTheNextTick) {
  const ScopedRegistry publish(install_publish_evaluators);
  Node src = Node::create(1, "device.source", 1);
  src.key = "pad";
  src.outputs = {"paddle_a"};
  Node sink = Node::create(2, "device.sink", 0);
  sink.key = "out";
  sink.self_sink = true;
  sink.binding = make_box<DeviceBinding>();
  sink.binding->device = "out";
  sink.binding->pins = {"lever_a"};
  sink.binding->wiring = {{{0, 0}}};
  std::vector<Node> nodes;
  nodes.push_back(std::move(src));
  nodes.push_back(std::move(sink));
  Graph g = Graph::from_nodes(std::move(nodes));
  Ticker t;
  t.samples.insert_or_assign(core::PinKey("pad", "paddle_a"), F(0.25f));
  t.samples.insert_or_assign(core::PinKey("pad", "paddle_b"), F(0.75f));
  const auto out = [&](std::string_view pin) {
    eval_graph_tick(g, t.table, t.samples, 1.0f / 128, t.state);
    return got(t.state.output_bus, "out", pin);
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SignalNear(out("lever_a"), F(0.25f)));
  // The source reads another name: same bus tables, same number of names.
  g.edit_node(0).outputs = {"paddle_b"};
  EXPECT_TRUE(SignalNear(out("lever_a"), F(0.75f)));
  // The sink writes another name, which the output bus already knows from earlier ticks.
  g.edit_node(1).binding->pins = {"lever_b"};
  EXPECT_EQ(out("lever_a"), Signal::empty());
  EXPECT_TRUE(SignalNear(out("lever_b"), F(0.75f)));
  g.edit_node(1).binding->pins = {"lever_a"};
  EXPECT_TRUE(SignalNear(out("lever_a"), F(0.75f)));
  EXPECT_EQ(out("lever_b"), Signal::empty());
}

TEST(PreparedGraph, ASwappedGraphReadsOnlyItsOwnPreparedData) {
  // Two graphs with the same node ids and different kinds, ticked in turn on one state table.
  NodeList a(1);
  a.add("module.constant", R"({"value": 3})", {});
  a.add("math.negate", "{}", {L(0)});
  NodeList b(1);
  b.add("module.constant", R"({"value": 4})", {});
  b.add("math.abs", "{}", {L(0)});
  const Graph first = Graph::from_nodes(std::move(a.nodes));
  Graph second = Graph::from_nodes(std::move(b.nodes));
  Ticker t;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SignalNear(t.captured(first, 2), F(-3)));
    EXPECT_TRUE(SignalNear(t.captured(second, 2), F(4)));
  }
  // A graph moved into another keeps its own prepared data; the old one's are gone with it.
  Graph moved = std::move(second);
  EXPECT_TRUE(SignalNear(t.captured(moved, 2), F(4)));
  second = Graph::from_nodes({});
  EXPECT_TRUE(second.prepared().empty());
}

}  // namespace
}  // namespace tavix::graph
