#include "tavix/graph/modules/touch/touch_zones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavix/graph/scenario/scenario.h"
#include "tavix/graph/testing/node_list.h"

namespace tavix::graph {
namespace {

using nlohmann::json;

// A grid of 100,000 columns or rows (about 700 KB of parameters): the first and the last zone
// are found and mapped.
TEST(TouchZonesNode, LongEdgeLists) {
  constexpr int kN = 100000;
  json edges = json::array();
  for (int i = 1; i <= kN; ++i) edges.push_back(i / (kN + 1.0));
  for (const char* list : {"col_edges", "row_edges"}) {
    SCOPED_TRACE(list);
    json params = {
        {"zone_mode", "mapping"},
        {"_automap_device_id", "pad"},
        {"zone_maps", {{{"tz", 0}, {"out", {"btn_south"}}}, {{"tz", kN}, {"out", {"btn_east"}}}}}};
    params[list] = edges;
    // Touch coordinates have y up: (-1, 1) is the first zone, (1, -1) the last.
    const auto touch = [](float x, float y, bool first) {
      return json{
          {"set", {{"pad", {{"touch1_active", true}, {"touch1_x", x}, {"touch1_y", y}}}}},
          {"expect", {{"node", {{"touchmap:1", {{"btn_south", first}, {"btn_east", !first}}}}}}}};
    };
    const json scenario = {
        {"touch_zones", true},
        {"nodes", {{{"id", 1}, {"type", "module.touch_zones"}, {"params", params}}}},
        {"ticks", {touch(-1.0f, 1.0f, true), touch(1.0f, -1.0f, false)}}};
    for (const std::string& failure : scenario::run_scenario(scenario)) ADD_FAILURE() << failure;
  }
}

// A NaN anchor catch catches nothing (the anchor test compares false: the anchor is the zone's
// centre); a NaN mouse speed, which would reach the outputs, reads as its default.
TEST(TouchZonesNode, NaNParametersReadByWhereTheyLead) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  Node node = Node::create(1, "module.touch_zones", 0);
  node.params = testing::params(R"({"zone_mode": "mapping", "zone_maps": [
      {"tz": 0, "out": ["mouse"], "tp_mode": "percard"}]})");
  node.params["mouse_speed"] = nan;
  node.params["zone_maps"][0]["adaptive"] = nan;
  PreparedParams prepared;
  prepare_touch_zones_mapping(node, prepared);
  const TouchZonesParams& p = prepared.get_or_default<TouchZonesParams>();
  ASSERT_EQ(p.cards.size(), 1u);
  EXPECT_TRUE(std::isnan(p.cards[0].adaptive));
  EXPECT_EQ(p.cards[0].speed, 1.0f);
  EXPECT_EQ(p.mouse_speed, 1.0f);
}

// The cards keep their positions in "zone_maps" (an entry that is no card included), an output
// named by several cards has one slot, and a zone's settings come from its first card giving them.
TEST(TouchZonesNode, CardsAreReadInPlaceAndShareTheirZonesAndOutputs) {
  Node node = Node::create(1, "module.touch_zones", 0);
  node.params = testing::params(R"({"zone_mode": "mapping", "mouse_speed": 2, "zone_maps": [
      3,
      {"tz": 1, "out": ["btn_south", "macro:a"], "tp_mode": "percard", "adaptive": 0.5},
      {"tz": 1, "out": ["btn_south", "btn_east"], "mouse_speed": 20, "adaptive": 0.9},
      "card",
      {"tz": 2, "out": ["macro:a", "btn_east"], "tp_mode": "touchpad"}]})");
  PreparedParams prepared;
  prepare_touch_zones_mapping(node, prepared);
  const TouchZonesParams& p = prepared.get_or_default<TouchZonesParams>();
  ASSERT_EQ(p.cards.size(), 5u);
  struct Want {
    std::size_t index;
    std::uint64_t zone;
    TouchStickMode mode;
    float speed;
    std::vector<std::size_t> slots;
  };
  const Want want[] = {
      {0, 0, TouchStickMode::Synced, 2.0f, {}},       {1, 1, TouchStickMode::PerCard, 2.0f, {0, 0}},
      {2, 1, TouchStickMode::PerCard, 10.0f, {0, 1}}, {3, 0, TouchStickMode::Synced, 2.0f, {}},
      {4, 2, TouchStickMode::Touchpad, 2.0f, {0, 1}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const TouchCard& c = p.cards[i];
    EXPECT_EQ(c.index, want[i].index);
    EXPECT_EQ(c.zone, want[i].zone);
    EXPECT_EQ(c.stick_mode, want[i].mode);
    EXPECT_EQ(c.speed, want[i].speed);
    std::vector<std::size_t> slots;
    for (const TouchCardOutput& o : c.outputs) slots.push_back(o.slot);
    EXPECT_EQ(slots, want[i].slots);
  }
  ASSERT_EQ(p.digital.size(), 2u);
  EXPECT_EQ(p.digital[0].name, "btn_south");
  EXPECT_EQ(p.digital[1].name, "btn_east");
  EXPECT_EQ(p.macro_names, std::vector<std::string_view>{"macro:a"});
  ASSERT_EQ(p.zone_catch.size(), 1u);
  EXPECT_EQ(p.zone_catch[0].zone, 1u);
  EXPECT_EQ(p.zone_catch[0].fraction, 0.5f);
}

}  // namespace
}  // namespace tavix::graph
