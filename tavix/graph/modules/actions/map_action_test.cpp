/*
 * Checks the map_action node end to end, from JSON parameters through preparation to the gate and
 * analog signals. The rig owns the buses, the prepared parameters and the state table, so timers
 * carry over from tick to tick, while each tick collects its result in a fresh vector. Tests write
 * signals into the buses, tick, and then compare the output or look into the press slots.
 */
#include "tavix/graph/modules/actions/map_action.h"

#include <gtest/gtest.h>

#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;

// One map_action node evaluated straight through its two steps over a device bank "pad".
struct MapActionRig {
  // The node is created with id 5, the same key that tick() and state() use to reach its entry in
  // the state table.
  explicit MapActionRig(const char* params_json) {
    node = Node::create(5, "module.map_action", 2);
    node.params = testing::params(params_json);
    prepare_map_action(node, prepared);
  }
  std::vector<Signal> tick(float dt = 1.0f / 128.0f) {
    std::vector<Signal> result;
    std::vector<Signal> display;
    AliasMap alias;
    ModuleCall call{working, node_bus, table, dt, {}, {}, alias, result, display};
    eval_map_action(prepared, 5, call);
    return result;
  }
  NodeState& state() { return table[5]; }

  Node node;
  PreparedParams prepared;
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
};

TEST(MapAction, EmptyEntryKeepsItsPosition) {
  MapActionRig rig(
      R"({"_automap_device_id": "pad", "mappings": [{"in": [], "mode": "short"}, ["btn_east"]]})");
  rig.working.set("pad", "btn_east", B(true));
  EXPECT_EQ(rig.tick(), (std::vector<Signal>{B(true), F(1.0f)}));
  // Ten floats are two slots of five. The empty first entry still takes up 0 to 4, and the entry
  // at index 1 starts at 5.
  ASSERT_EQ(rig.state().press_slots.size(), 10u);
  EXPECT_EQ(rig.state().press_slots[0], 0.0f);
  EXPECT_EQ(rig.state().press_slots[5], 1.0f) << "the second entry owns slot 1";
}

// Entry 0 keeps its one string, entry 1 has a string where "in" must be an array, and entry 2 is a
// number. Two bindings remain, with indexes 0 and 3. The numeric collector id reads as empty, and
// threshold 2 is limited to 1.
TEST(MapAction, ReadsBothEntryFormsAndSkipsWhatItCannotUse) {
  MapActionRig rig(R"({"_automap_device_id": "pad", "_automap_collector_id": 4,
                       "mappings": [["btn_south", 3, null], {"in": "btn_north"}, 7,
                                    {"in": ["btn_west"], "mode": "long", "window_ms": 50,
                                     "curve": [[0, 0], [1, 1]], "threshold": 2}]})");
  const MapActionParams* p = rig.prepared.get<MapActionParams>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->device, "pad");
  EXPECT_EQ(p->collector, "");
  ASSERT_EQ(p->bindings.size(), 2u);
  EXPECT_EQ(p->bindings[0].index, 0u);
  EXPECT_EQ(p->bindings[0].names, (std::vector<std::string_view>{"btn_south"}));
  EXPECT_EQ(p->bindings[0].config.window_ms, 200.0f);
  EXPECT_EQ(p->bindings[1].index, 3u);
  EXPECT_EQ(p->bindings[1].kind, PressKind::kLong);
  EXPECT_EQ(p->bindings[1].shaping.threshold, 1.0f);
  EXPECT_TRUE(p->bindings[1].shaping.has_curve());

  // "mappings" is an object here instead of an array, so no binding exists and a pressed button
  // changes nothing.
  MapActionRig none(R"({"mappings": {"in": ["btn_south"]}})");
  none.working.set("pad", "btn_south", B(true));
  EXPECT_EQ(none.tick(), (std::vector<Signal>{B(false), F(0.0f)}));
}

TEST(MapAction, CollectorOverridesDeviceAndParentsSplit) {
  MapActionRig rig(R"({"_automap_device_id": "pad", "_automap_collector_id": "collector:3",
                       "mappings": [{"in": ["right_stick_left"], "mode": "analog"}]})");
  // The three sources give different answers: the device axis would yield 0.9, the collector's own
  // axis 0, and its parent vector 0.4.
  rig.working.set("pad", "right_stick_x", F(-0.9f));
  rig.node_bus.set("collector:3", "right_stick", testing::V(-0.4f, 0.0f));
  rig.node_bus.set("collector:3", "right_stick_x", F(0.0f));
  const std::vector<Signal> out = rig.tick();
  EXPECT_EQ(out[0], B(true));
  EXPECT_FLOAT_EQ(out[1].float_value(), 0.4f) << "the parent vector wins over its stale axis";
}

TEST(MapAction, CurveShapesAnalogStrength) {
  MapActionRig rig(R"({"_automap_device_id": "pad",
                       "mappings": [{"in": ["left_trigger"], "mode": "analog",
                                     "curve": [[0, 0], [0.5, 1]]},
                                    {"in": ["right_trigger"], "mode": "analog",
                                     "curve": [[0, 0.2]]}]})");
  // The left curve maps 0.2 to 0.4, below the unshaped right trigger at 0.5. At 0.3 it gives 0.6
  // and takes over as the maximum.
  rig.working.set("pad", "left_trigger", F(0.2f));
  rig.working.set("pad", "right_trigger", F(0.5f));
  EXPECT_FLOAT_EQ(rig.tick()[1].float_value(), 0.5f) << "a one-point curve shapes nothing";
  rig.working.set("pad", "left_trigger", F(0.3f));
  EXPECT_FLOAT_EQ(rig.tick()[1].float_value(), 0.6f);
}

TEST(MapAction, SteadyTicksAllocateNothing) {
  MapActionRig rig(R"({"_automap_device_id": "pad",
                       "mappings": [["btn_south", "left_stick_up"],
                                    {"in": ["left_trigger"], "mode": "analog",
                                     "curve": [[0, 0], [1, 1]]},
                                    {"in": ["btn_east"], "mode": "double", "turbo": true}]})");
  rig.working.set("pad", "btn_south", B(true));
  rig.working.set("pad", "left_stick_y", F(0.9f));
  rig.working.set("pad", "left_trigger", F(0.4f));
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
  ModuleCall call{rig.working, rig.node_bus, rig.table, 0.01f, {}, {}, alias, result, display};
  // These ticks let the state and the reused buffers grow before counting starts. The evaluator is
  // called directly because rig.tick() builds new vectors each time.
  for (int i = 0; i < 4; ++i) {
    result.clear();
    eval_map_action(rig.prepared, 5, call);
  }
  const tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 50; ++i) {
    result.clear();
    eval_map_action(rig.prepared, 5, call);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph
