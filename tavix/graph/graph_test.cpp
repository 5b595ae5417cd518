#include "tavix/graph/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace tavix::graph {
namespace {

using core::Json;
using core::NodeParams;

TEST(NodeKeys, SubpatchKeysUseTheSplitMixFinaliser) {
  // The first output of a SplitMix64 generator seeded with 0 is a published constant: it is the
  // finaliser of the golden-ratio increment, which is what seed 1 and child id 2^64 - 1 feed.
  EXPECT_EQ(splitmix64_finalize(0x9E3779B97F4A7C15ull), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(subpatch_node_key(1, ~0ull), 0xE220A8397B1DCDAFull);

  const std::uint64_t child_of_7 = subpatch_node_key(7, 3);
  EXPECT_EQ(child_of_7, 0xEBB1AE25F75E1F5Eull);
  // Same child id, different owner: different keys.
  EXPECT_EQ(subpatch_node_key(8, 3), 0xF2E093D858037F52ull);
  // Same child id one level deeper: seeded by the owner's own key.
  EXPECT_EQ(subpatch_node_key(child_of_7, 3), 0xCA5DB78079DE18BFull);
  // Nested keys never collide with top-level ids, which stay below the top bit in practice.
  EXPECT_NE(subpatch_node_key(0, 0) & 0x8000000000000000ull, 0u);
  EXPECT_EQ(kGraphStateKey, 0xFFFFFFFFFFFFFFFFull);
}

TEST(NodeLinks, ReadEmptyUnlessConnectedAndInRange) {
  const std::vector<std::vector<Signal>> outs = {
      {Signal::make_float(1.0f), Signal::make_bool(true)},
      {},  // a node that produced nothing (or has not run yet)
  };
  struct Case {
    const char* name;
    NodeLink link;
    Signal expected;
  };
  const Case cases[] = {
      {"connected", NodeLink::to(0, 1), Signal::make_bool(true)},
      {"present 0", NodeLink{0, 0, 0}, Signal::empty()},
      {"present 2 is not connected", NodeLink{2, 0, 0}, Signal::empty()},
      {"node out of range", NodeLink::to(5, 0), Signal::empty()},
      {"port out of range", NodeLink::to(0, 2), Signal::empty()},
      {"node without outputs this tick", NodeLink::to(1, 0), Signal::empty()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_link(c.link, outs), c.expected) << c.name;
  }
}

Node source(std::uint64_t id, std::optional<std::string> key, NodeParams params = {}) {
  Node n = Node::create(id, "device.source", 0);
  n.key = std::move(key);
  n.params = std::move(params);
  return n;
}

TEST(DeviceSettings, BuiltFromTheGraphsOwnSources) {
  {
    std::vector<Node> nodes;
    nodes.push_back(Node::create(0, "math.add", 1));
    const Graph g = Graph::from_nodes(std::move(nodes));
    EXPECT_TRUE(g.device_settings().devices.empty());
    EXPECT_FALSE(g.device_settings().any_active);
  }
  std::vector<Node> nodes;
  nodes.push_back(source(0, "pad", {{"deadzone", Json(0.2)}, {"gyro_multiplier", Json(3)}}));
  nodes.push_back(source(1, std::nullopt, {{"digital_triggers", Json(true)}}));
  nodes.push_back(source(2, "stick", {{"deadzone", Json("0.3")}}));
  nodes.push_back(source(3, "pad", {{"deadzone", Json(0.05)}}));  // replaces node 0
  const Graph g = Graph::from_nodes(std::move(nodes));
  const DeviceSettings& s = g.device_settings();
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_FLOAT_EQ(s.devices.at("pad").deadzone, 0.05f);
  EXPECT_FLOAT_EQ(s.devices.at("pad").gyro_multiplier, 1.0f);
  EXPECT_FLOAT_EQ(s.devices.at("stick").deadzone, 0.1f);  // text is not a number
  // The node without a key asked for digital triggers, but it names no device.
  EXPECT_FALSE(s.any_active);
  EXPECT_EQ(&g.device_settings(), &s);  // built once
}

TEST(DeviceSettings, StatefulStepsMarkTheGraphActive) {
  struct Case {
    const char* name;
    NodeParams params;
    bool active;
  };
  const Case cases[] = {
      {"defaults", {}, false},
      {"digital triggers", {{"digital_triggers", Json(true)}}, true},
      {"accel floor without the deadzone switch", {{"accel_noise_floor", Json(0.5)}}, false},
      {"accel floor with the switch",
       {{"gyro_dz_enabled", Json(true)}, {"accel_noise_floor", Json(0.5)}},
       true},
      {"gyro floor alone is stateless",
       {{"gyro_dz_enabled", Json(true)}, {"gyro_noise_floor", Json(0.5)}},
       false},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes;
    nodes.push_back(source(0, "dev", c.params));
    const Graph g = Graph::from_nodes(std::move(nodes));
    EXPECT_EQ(g.device_settings().any_active, c.active) << c.name;
  }
}

TEST(DeviceSettings, ConcurrentFirstUseBuildsOnce) {
  std::vector<Node> nodes;
  nodes.push_back(source(0, "dev"));
  const Graph g = Graph::from_nodes(std::move(nodes));
  const DeviceSettings* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &g.device_settings(); });
  for (auto& t : threads) t.join();
  for (const DeviceSettings* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->devices.size(), 1u);
}

TEST(DeviceCalibration, ReadsParametersWithTheirFallbacks) {
  const Json identity_ish = Json::array({1.005, 0, 0, 0, 1, 0, 0, 0, 0.995});
  const auto a = DeviceCalibration::from_params({{"gyro_orient_matrix", identity_ish}});
  EXPECT_FALSE(a.matrix_active);  // stored, but within 0.01 of identity
  EXPECT_FLOAT_EQ(a.matrix[0], 1.005f);

  const auto b = DeviceCalibration::from_params(
      {{"gyro_orient_matrix", Json::array({0, 1, 0, 1, 0, 0, 0, 0})}});  // eight elements
  EXPECT_FLOAT_EQ(b.matrix[0], 1.0f);
  EXPECT_FALSE(b.matrix_active);

  const auto c = DeviceCalibration::from_params(
      {{"gyro_orient_matrix", Json::array({0, 1, "x", 1, 0, 0, 0, 0, 1, 7})}});
  EXPECT_TRUE(c.matrix_active);
  EXPECT_FLOAT_EQ(c.matrix[2], 0.0f);  // non-number keeps identity's value

  EXPECT_FALSE(
      DeviceCalibration::from_params({{"orientation_baseline", Json::array({0, 0, 0, 0.5})}})
          .baseline_active);  // length exactly 0.5
  EXPECT_TRUE(DeviceCalibration::from_params({{"orientation_baseline", Json::array({0, 0, 0, 1})}})
                  .baseline_active);

  const auto d = DeviceCalibration::from_params({
      {"trig_debounce_ms", Json(1)},
      {"tpad_r_offset", Json(0.6)},
      {"tpad_l_offset", Json(-0.2)},
      {"gyro_offset", Json::array({1, 2})},
      {"accel_offset", Json::array({1, 2, 3, 4})},
      {"gyro_invert", Json::array({true, "yes", true, true})},
      {"lstick_center", Json::array({0.1, 0.2, 0.3})},
      {"deadzone_r", Json(0)},
  });
  EXPECT_FLOAT_EQ(d.trig_debounce_s, 0.004f);
  EXPECT_FLOAT_EQ(d.touchpads[1].offset, -0.4f);
  EXPECT_FLOAT_EQ(d.touchpads[0].offset, 0.0f);
  EXPECT_TRUE(d.touchpads_active);
  EXPECT_EQ(d.gyro_offset, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(d.accel_offset, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(d.gyro_sign, (std::array<float, 3>{-1, 1, -1}));
  EXPECT_FLOAT_EQ(d.lstick_center.y, 0.2f);
  ASSERT_TRUE(d.deadzone_r.has_value());
  EXPECT_EQ(*d.deadzone_r, 0.0f);

  const auto e = DeviceCalibration::from_params({});
  EXPECT_FALSE(e.touchpads_active);
  EXPECT_FALSE(e.deadzone_r.has_value());
  EXPECT_FLOAT_EQ(e.ltrig_digital_threshold, 0.1f);
  EXPECT_FLOAT_EQ(e.trig_hysteresis, 0.02f);
  EXPECT_FLOAT_EQ(e.lstick_radial[71], 1.0f);
}

struct Tracked {
  explicit Tracked(int* counter) : counter(counter) {}
  ~Tracked() { ++*counter; }
  int* counter;
};

TEST(NodeStateTable, LookupInsertsAFreshRecordOnce) {
  NodeStateTable table;
  NodeState& fresh = node_state_or_default(table, 42);
  EXPECT_TRUE(fresh.numbers.empty());
  EXPECT_TRUE(fresh.last_outputs.empty());
  EXPECT_FALSE(fresh.stick_turn_tracker.has_value());
  EXPECT_EQ(fresh.turn_filter.flag, 2);
  EXPECT_EQ(fresh.stick_rotation, nullptr);
  fresh.numbers.push_back(3.0f);
  EXPECT_EQ(&node_state_or_default(table, 42), &fresh);
  EXPECT_EQ(node_state_or_default(table, 42).numbers.size(), 1u);
  EXPECT_EQ(table.size(), 1u);
}

// The tick finds states through memos (by node position, the graph-level key, the last key):
// whatever removes or moves entries must leave no memo behind that reaches a removed record.
TEST(NodeStateTable, MemosNeverOutliveTheirEntries) {
  NodeStateTable table;
  table.state_at(0, 5).numbers.push_back(1.0f);
  node_state_or_default(table, kGraphStateKey).numbers.push_back(2.0f);
  EXPECT_EQ(&table.state_at(0, 5), &node_state_or_default(table, 5));
  // Another key at the same position is its own record.
  EXPECT_TRUE(table.state_at(0, 6).numbers.empty());
  EXPECT_EQ(table.state_at(0, 5).numbers.size(), 1u);

  table.clear();
  EXPECT_TRUE(table.state_at(0, 5).numbers.empty());
  EXPECT_TRUE(node_state_or_default(table, kGraphStateKey).numbers.empty());
  EXPECT_EQ(table.size(), 2u);

  table.state_at(1, 7).numbers.push_back(3.0f);
  EXPECT_EQ(table.erase(7), 1u);
  EXPECT_TRUE(table.state_at(1, 7).numbers.empty());
  table.state_at(1, 7).numbers.push_back(4.0f);
  table.erase(table.find(7));
  EXPECT_TRUE(node_state_or_default(table, 7).numbers.empty());

  // Moving keeps the records (and so the memos) with the table that took them.
  table.state_at(2, 8).numbers.push_back(5.0f);
  NodeState* kept = &table.state_at(2, 8);
  NodeStateTable moved = std::move(table);
  EXPECT_EQ(&moved.state_at(2, 8), kept);
  EXPECT_TRUE(table.empty());  // a moved-from table is empty and usable
  EXPECT_TRUE(table.state_at(2, 8).numbers.empty());
  NodeStateTable other;
  other.state_at(2, 8).numbers.push_back(6.0f);
  other = std::move(moved);
  EXPECT_EQ(&other.state_at(2, 8), kept);
  EXPECT_EQ(other.state_at(2, 8).numbers.size(), 1u);
  other.swap(table);
  EXPECT_EQ(&table.state_at(2, 8), kept);
  EXPECT_TRUE(other.state_at(2, 8).numbers.empty());
}

TEST(NodeStateTable, BoxedRecordsAreReleasedWithTheirState) {
  int destroyed = 0;
  {
    Box<Tracked> box = make_box<Tracked>(&destroyed);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Nodes, CreateTakesOutputsFromTheCatalogue) {
  struct Case {
    const char* type;
    std::uint64_t requested;
    std::vector<std::string> names;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"module.map_action", 0, {"Gate", "Analog"}, 2},
      {"module.response_curve", 5, {"Out 1", "Out 2", "Out 3"}, 5},
      {"module.menu", 3, {}, 3},
      {"display.readout", 0, {}, 0},
      {"module.constant", 1, {}, 1},
      {"subpatch.inlet", 2, {}, 2},
      {"device.source", 38, {}, 38},
      {"Module.map_action", 0, {}, 0},  // lookups are exact
  };
  for (const Case& c : cases) {
    const Node n = Node::create(9, c.type, c.requested);
    EXPECT_EQ(n.id, 9u) << c.type;
    EXPECT_EQ(n.type, c.type);
    EXPECT_EQ(n.outputs, c.names) << c.type;
    EXPECT_EQ(n.output_count, c.count) << c.type;
    EXPECT_TRUE(n.inputs.empty());
    EXPECT_TRUE(n.params.empty());
    EXPECT_EQ(n.subpatch, nullptr);
  }
}

TEST(Graphs, SubpatchesOwnTheirChildGraph) {
  Node owner = Node::create(5, "subpatch.node", 1);
  owner.subpatch = std::make_unique<Subpatch>();
  owner.subpatch->graph.edit_nodes().push_back(source(0, "inner"));
  owner.subpatch->outlets.push_back(NodeLink::to(0, 0));
  std::vector<Node> nodes;
  nodes.push_back(std::move(owner));
  nodes.push_back(source(1, "outer"));
  const Graph g = Graph::from_nodes(std::move(nodes));
  // The child's devices belong to the child graph's own settings.
  EXPECT_EQ(g.device_settings().devices.count("inner"), 0u);
  EXPECT_EQ(g.device_settings().devices.count("outer"), 1u);
  EXPECT_EQ(g.nodes()[0].subpatch->graph.device_settings().devices.count("inner"), 1u);
}

TEST(Parameters, CollectJsonStringsKeepsPositions) {
  const std::vector<Json> values = {Json("a"), Json(3), Json(""), Json(nullptr), Json("b")};
  EXPECT_EQ(collect_json_strings(values), (std::vector<std::string>{"a", "", "", "", "b"}));
}

TEST(TurnQueues, PayOutTheirShareEachTick) {
  TurnQueue q;
  q.turns = {{90.0f, 0.02f, 0}, {30.0f, 0.005f, 1}};
  float mouse = 0.0f, stick = 0.0f;
  q.advance(0.01f, mouse, stick);
  EXPECT_FLOAT_EQ(mouse, 45.0f);
  EXPECT_FLOAT_EQ(stick, 30.0f);
  ASSERT_EQ(q.turns.size(), 1u);  // the stick turn ran its time
  q.advance(0.01f, mouse, stick);
  EXPECT_FLOAT_EQ(mouse, 90.0f);
  EXPECT_TRUE(q.turns.empty());
}

TEST(TurnQueues, OneTurnPerTick) {
  struct Case {
    float degrees, seconds_left, dt;
    float paid;
    bool stays;
  };
  const std::vector<Case> cases = {
      {10.0f, 0.05f, 0.1f, 10.0f, false},  // the whole rest, then dropped
      {10.0f, 0.2f, 0.1f, 5.0f, true},     // half
      {10.0f, 0.1f, 0.1f, 10.0f, false},   // exactly due
      {10.0f, 0.0f, 0.0f, 10.0f, false},   // no time at all: paid at once
      {10.0f, std::nanf(""), 0.1f, std::nanf(""), false},
  };
  for (const Case& c : cases) {
    TurnQueue q;
    q.turns = {{c.degrees, c.seconds_left, 1}};
    float mouse = 0.0f, stick = 0.0f;
    q.advance(c.dt, mouse, stick);
    if (std::isnan(c.paid)) {
      EXPECT_TRUE(std::isnan(stick));
    } else {
      EXPECT_NEAR(stick, c.paid, 1e-5f) << c.seconds_left;
    }
    EXPECT_EQ(mouse, 0.0f);
    EXPECT_EQ(q.turns.size(), c.stays ? 1u : 0u) << c.seconds_left;
  }
  // The turns that stay keep their order.
  TurnQueue q;
  q.turns = {{1, 1, 0}, {1, 0.01f, 0}, {1, 1, 1}, {2, 1, 0}};
  float mouse = 0.0f, stick = 0.0f;
  q.advance(0.1f, mouse, stick);
  ASSERT_EQ(q.turns.size(), 3u);
  EXPECT_EQ(q.turns[1].target, 1);
  EXPECT_NEAR(mouse, 0.1f + 1.0f + 0.2f, 1e-5f);
  EXPECT_NEAR(stick, 0.1f, 1e-5f);
}

core::Vec2 at_bearing(float degrees, float length) {
  const float rad = degrees / 57.29578f;
  return {length * std::sin(rad), length * std::cos(rad)};
}

TEST(StickTurnTracker, ReplaysAFullRotation) {
  StickTurnTracker t;
  const float dt = 1.0f / 32.0f;  // longer than the replay window: each turn pays out at once
  float turned = 0.0f;
  EXPECT_EQ(t.step({}, at_bearing(0, 0.8f), dt), 0.0f);  // starts tracking
  EXPECT_EQ(t.mode, 1u);
  EXPECT_EQ(t.tracked_index, 1u);
  for (int deg = 10; deg <= 360; deg += 10) {
    turned += t.step({}, at_bearing(static_cast<float>(deg), 0.8f), dt) * dt;
  }
  EXPECT_NEAR(turned, 360.0f, 1e-2f);
}

TEST(StickTurnTracker, SpreadsShortTicksOverTheReplayWindow) {
  StickTurnTracker t;
  const float dt = 1.0f / 128.0f;
  t.step(at_bearing(0, 0.9f), {}, dt);
  EXPECT_EQ(t.tracked_index, 0u);
  const float rate = t.step(at_bearing(20, 0.9f), {}, dt);
  // 20 degrees pending; a tick pays out dt / 25 ms of it.
  EXPECT_NEAR(rate, 20.0f * (dt / 0.025f) / dt, 1e-2f);
  EXPECT_NEAR(t.pending, 20.0f * (1.0f - dt / 0.025f), 1e-3f);
  EXPECT_EQ(t.step(at_bearing(20, 0.9f), {}, 0.0f), 0.0f);
}

TEST(StickTurnTracker, StopsAfterSixtyMillisecondsBelowThreshold) {
  StickTurnTracker t;
  t.step(at_bearing(0, 0.9f), {}, 0.025f);
  t.step(at_bearing(0, 0.2f), {}, 0.025f);
  t.step(at_bearing(0, 0.2f), {}, 0.025f);  // 50 ms below: still tracking
  EXPECT_EQ(t.mode, 1u);
  t.step(at_bearing(0, 0.2f), {}, 0.025f);  // 75 ms: stops
  EXPECT_EQ(t.mode, 0u);
  // A weak stick does not start tracking.
  t.step(at_bearing(0, 0.6f), {}, 0.025f);
  EXPECT_EQ(t.mode, 0u);
}

}  // namespace
}  // namespace tavix::graph
