#include "tavix/graph/modules/touch/touch_zones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/scenario/scenario.h"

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

}  // namespace
}  // namespace tavix::graph
