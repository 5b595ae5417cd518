#include "tavix/graph/post_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/alias_map.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::PinKeyView;
using testing::B;
using testing::F;

// The post passes of an empty graph over a node bus the test fills: only the request banks act.
struct PostPassRig {
  Graph graph = Graph::from_nodes({});
  NodeStateTable table;
  AliasMap aliases;
  BusMap working;
  BusMap node_bus;
  BusMap output;
  std::vector<std::string> new_keys;

  void run() {
    new_keys.clear();
    run_post_passes(graph, {}, aliases, table, working, node_bus, output, 0.001f, new_keys);
  }
  const NodeState& graph_state() { return node_state_or_default(table, kGraphStateKey); }
};

// Each request kind is collected from the banks that hold a value, including banks made on a later
// tick of the same bus and after another bus was passed; other banks ask nothing.
TEST(RequestBanks, EachKindIsCollectedFromBanksHoldingValues) {
  PostPassRig r;
  PostPassRig other;
  r.node_bus.set("plain", "left_stick", B(true));
  other.node_bus.set("macro", "macro:other", F(1.0f));
  r.run();
  other.run();
  EXPECT_TRUE(r.graph_state().held_pins.empty());
  EXPECT_TRUE(r.graph_state().macro_values.empty());
  EXPECT_TRUE(r.new_keys.empty());

  r.node_bus.clear();
  r.node_bus.set("plain", "left_stick", B(true));
  r.node_bus.set("__src_block__:pad", "left_stick", B(true));
  r.node_bus.set("macro", "macro:boost", F(0.5f));
  r.node_bus.set("macro#v2:7", "macro:turbo", B(true));
  r.node_bus.set("__gyro_cal__:pad", "gyro_calibrate", B(true));
  r.node_bus.set("__orient_neutral__:pad2", "orient_neutral", B(true));
  r.run();
  const NodeState& g = r.graph_state();
  EXPECT_TRUE(g.held_pins.contains(PinKeyView{"pad", "left_stick"}));
  EXPECT_EQ(g.held_pins.size(), 1u);
  ASSERT_EQ(g.macro_values.size(), 2u);
  EXPECT_EQ(g.macro_values.find(PinKeyView{"macro", "macro:boost"})->second, F(0.5f));
  EXPECT_EQ(g.macro_values.find(PinKeyView{"macro#v2:7", "macro:turbo"})->second, B(true));
  EXPECT_EQ(r.new_keys, std::vector<std::string>{"pad"});
  EXPECT_TRUE(g.orient_neutral_requests.contains("pad2"));

  // The banks stay but hold nothing: nothing is requested any more.
  other.run();
  r.node_bus.clear();
  r.run();
  EXPECT_TRUE(g.held_pins.empty());
  EXPECT_TRUE(g.macro_values.empty());
  EXPECT_TRUE(g.orient_neutral_requests.empty());
  EXPECT_TRUE(r.new_keys.empty());
  EXPECT_EQ(other.graph_state().macro_values.size(), 1u);
}

}  // namespace
}  // namespace tavix::graph
