// Number parameters that are clamped, or whose value no later step could bring back from NaN,
// read a NaN as their default: JSON text holds no NaN, but a parameter map built in code can,
// and no node may pass one on to its output pins. A parameter whose NaN the node's own
// comparisons turn into "never" keeps it instead (the menu's pointer deadzone, a touch card's
// centre catch, the lean threshold, the area mapper's press window); their modules' tests show
// what a NaN does there.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tavix/graph/scenario/scenario.h"

namespace tavix::graph {
namespace {

using nlohmann::json;

// Touch-zone nodes: the node-wide speed; a card's own speed; a grid edge and a
// split position at the left edge (the first zone is empty, the second the whole pad; a NaN cut
// also takes the low edge of its box). The finger lands at u 0.6 (inside the catch 0.3 of the
// centre, so it is its own anchor) and moves to u 0.75: the stick is 0.3 and the mouse moves
// 0.03 x 0.3.
constexpr const char* kTouchZones = R"({
  "touch_zones": true,
  "nodes": [
    {"id": 1, "type": "module.touch_zones",
     "params": {"zone_mode": "mapping", "_automap_device_id": "pad", "mouse_speed": 1.0,
                "zone_maps": [{"tz": 0, "out": ["mouse"]}]}},
    {"id": 2, "type": "module.touch_zones",
     "params": {"zone_mode": "mapping", "_automap_device_id": "pad",
                "zone_maps": [{"tz": 0, "out": ["mouse"], "mouse_speed": 1.0, "adaptive": 0.3}]}},
    {"id": 3, "type": "module.touch_zones",
     "params": {"zone_mode": "mapping", "_automap_device_id": "pad", "col_edges": [0.0],
                "zone_maps": [{"tz": 1, "out": ["mouse"]}]}},
    {"id": 4, "type": "module.touch_zones",
     "params": {"zone_mode": "mapping", "_automap_device_id": "pad",
                "zone_tree": {"axis": "v", "t": 0.0, "a": {"id": 0}, "b": {"id": 1}},
                "zone_maps": [{"tz": 1, "out": ["mouse"]}]}}
  ],
  "ticks": [
    {"set": {"pad": {"touch1_active": true, "touch1_x": 0.2, "touch1_y": 0.0}}},
    {"set": {"pad": {"touch1_x": 0.5}},
     "expect": {"node": {"touchmap:1": {"mouse_x": 0.009, "mouse_y": 0.0},
                         "touchmap:2": {"mouse_x": 0.009, "mouse_y": 0.0},
                         "touchmap:3": {"mouse_x": 0.009, "mouse_y": 0.0},
                         "touchmap:4": {"mouse_x": 0.009, "mouse_y": 0.0}}}}
  ]
})";

// A radial menu of four sectors opened by a remapped button and pointed with the left stick.
constexpr const char* kRadialMenu = R"({
  "menu": true, "remapper": true,
  "nodes": [
    {"id": 9, "type": "module.remapper",
     "params": {"_automap_device_id": "pad",
                "mappings": [{"in": ["btn_south"], "out": ["menu:r_show"]}]}},
    {"id": 1, "type": "module.menu", "outputs": ["menu_hover", "f0z1_x", "f0z1_y"],
     "output_count": 3,
     "params": {"_automap_device_id": "pad", "menu_id": "r", "menu_radial": true,
                "pointer_deadzone": 0.25, "menu_radial_origin": 0.0,
                "zone_tree": {"axis": "v", "t": 0.5,
                              "a": {"axis": "v", "t": 0.25, "a": {"id": 0}, "b": {"id": 1}},
                              "b": {"axis": "v", "t": 0.75, "a": {"id": 2}, "b": {"id": 3}}}}}
  ],
  "ticks": [
    {"set": {"pad": {"btn_south": true, "left_stick_x": 0.0, "left_stick_y": 1.0}},
     "expect": {"captured": {"1": [0.0, 0.0, 0.0, null, [0.5, 0.0]]}}},
    {"set": {"pad": {"left_stick_x": 1.0, "left_stick_y": 0.0}},
     "expect": {"captured": {"1": [1.0, 0.0, 0.999, null, [1.0, 0.5]]}}},
    {"set": {"pad": {"left_stick_x": 0.6625}},
     "expect": {"captured": {"1": [1.0, 0.0, 0.5, null, [0.8125, 0.5]]}}}
  ]
})";

// A menu pointed with the gyro: 40 / 0.35 x dt x 0.35 = 0.3125 from the centre.
constexpr const char* kGyroMenu = R"({
  "menu": true, "remapper": true,
  "nodes": [
    {"id": 9, "type": "module.remapper",
     "params": {"_automap_device_id": "pad",
                "mappings": [{"in": ["btn_south"], "out": ["menu:r_show"]}]}},
    {"id": 3, "type": "module.menu", "outputs": ["menu_open"], "output_count": 1,
     "params": {"_automap_device_id": "pad", "menu_id": "r", "ptr_gyro": true, "ptr_ls": false,
                "ptr_gyro_sens": 4.0}}
  ],
  "ticks": [
    {"set": {"pad": {"btn_south": true, "gyro_z": 0.0}}},
    {"set": {"pad": {"gyro_z": 0.35}},
     "expect": {"captured": {"3": [true, null, [0.65625, 0.5]]}}}
  ]
})";

// A remapped note with its velocities, a scheduled pair of keys (31.25 ms is four ticks) and a
// gyro axis as a controller value (0.09 of the 2000 degrees a second that the gyro pins span is
// half the range of 360: 0.5).
constexpr const char* kRemapper = R"({
  "remapper": true,
  "nodes": [
    {"id": 1, "type": "module.remapper",
     "params": {"_automap_device_id": "pad",
                "mappings": [{"in": ["btn_north"], "out": ["midi:note:1:60", "midi:cc:1:7"],
                              "midi_vel": 100, "midi_on": 127, "midi_off": 0},
                             {"in": ["btn_south"], "out": ["key_shift", "key_ctrl"],
                              "out_gap": [0, null], "out_dur": [31.25, null]},
                             {"in": ["imu_gyro_yaw"], "out": ["midi:cc:1:8"], "mode": "analog",
                              "imu_range_gyro": 360}]}}
  ],
  "ticks": [
    {"set": {"pad": {"btn_north": false, "btn_south": false, "gyro_x": 0.0, "gyro_y": 0.0,
                     "gyro_z": 0.0}},
     "expect": {"node": {"remap:1": {"midi:cc:1:7": 0.0}}}},
    {"set": {"pad": {"btn_north": true, "btn_south": true, "gyro_z": 0.09}},
     "expect": {"node": {"remap:1": {"midi:vel:1:60": 0.787402, "midi:cc:1:7": 1.0,
                                     "key_shift": true, "key_ctrl": true,
                                     "midi:cc:1:8": 0.5}}}},
    {"repeat": 3, "expect": {"node": {"remap:1": {"key_shift": true, "key_ctrl": true}}}},
    {"expect": {"node": {"remap:1": {"key_shift": false, "key_ctrl": true}}}}
  ]
})";

// An area mapper whose zone binding moves the mouse with the stick: 0.03 x the binding's speed x
// the stick's y while the stick holds the cell.
constexpr const char* kAreaMapper = R"({
  "area": true,
  "nodes": [
    {"id": 1, "type": "module.area_mapper",
     "params": {"_automap_device_id": "pad",
                "zone_maps": [{"z": 1, "out": ["mouse_y"], "mouse_speed": 1.0}]}}
  ],
  "ticks": [
    {"set": {"pad": {"left_stick": [0, 1], "left_stick_x": 0, "left_stick_y": 1}},
     "expect": {"node": {"collector:1": {"mouse_y": 0.03}}}}
  ]
})";

TEST(ParamNaN, ReadsAsTheDefault) {
  struct Case {
    const char* scenario;
    const char* param;  // a JSON pointer to the parameter; the scenario holds its default there
  };
  const std::vector<Case> cases = {
      {kTouchZones, "/nodes/0/params/mouse_speed"},
      {kTouchZones, "/nodes/1/params/zone_maps/0/mouse_speed"},
      {kTouchZones, "/nodes/2/params/col_edges/0"},
      {kTouchZones, "/nodes/3/params/zone_tree/t"},
      {kRadialMenu, "/nodes/1/params/menu_radial_origin"},
      {kGyroMenu, "/nodes/1/params/ptr_gyro_sens"},
      {kRemapper, "/nodes/0/params/mappings/0/midi_vel"},
      {kRemapper, "/nodes/0/params/mappings/0/midi_on"},
      {kRemapper, "/nodes/0/params/mappings/0/midi_off"},
      {kRemapper, "/nodes/0/params/mappings/1/out_gap/1"},
      {kRemapper, "/nodes/0/params/mappings/1/out_dur/1"},
      {kRemapper, "/nodes/0/params/mappings/2/imu_range_gyro"},
      {kAreaMapper, "/nodes/0/params/zone_maps/0/mouse_speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    json scenario = json::parse(c.scenario);
    for (const std::string& failure : scenario::run_scenario(scenario)) {
      ADD_FAILURE() << "with the default: " << failure;
    }
    scenario[json::json_pointer(c.param)] = std::numeric_limits<double>::quiet_NaN();
    for (const std::string& failure : scenario::run_scenario(scenario)) {
      ADD_FAILURE() << "with NaN: " << failure;
    }
  }
}

}  // namespace
}  // namespace tavix::graph
