#include "tavix/graph/modules/area_mapper/area_mapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::E;
using testing::F;
using testing::got;
using testing::V;

constexpr float kAreaMapperDt = 1.0f / 128.0f;
constexpr const char* kBank = "collector:5";

// One area mapper node evaluated straight through its two steps over a device bank "pad";
// the node bus starts empty every tick, as in the graph tick.
struct AreaRig {
  explicit AreaRig(const std::string& params_json) {
    node = Node::create(5, "module.area_mapper", 1);
    node.params = testing::params(params_json.c_str());
    prepare_area_mapper(node, prepared);
  }
  std::vector<Signal>& tick(float dt = kAreaMapperDt) {
    node_bus.clear();
    alias.clear();
    ModuleCall call{working, node_bus, table, dt, {}, {}, alias, result, display};
    eval_area_mapper(prepared, 5, call);
    return result;
  }
  void stick(float x, float y, std::string_view device = "pad") {
    working.set(device, "left_stick", V(x, y));
    working.set(device, "left_stick_x", F(x));
    working.set(device, "left_stick_y", F(y));
  }
  Signal out(std::string_view pin) const { return got(node_bus, kBank, pin); }
  NodeState& state() { return table[5]; }

  Node node;
  PreparedParams prepared;
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
};

TEST(AreaMapper, ConsumesItsSource) {
  AreaRig rig(R"({"_automap_device_id":"pad"})");
  rig.stick(0.2f, 0.9f);
  const std::vector<Signal>& r = rig.tick();
  EXPECT_EQ(rig.out("left_stick"), V(0, 0));
  EXPECT_EQ(rig.out("left_stick_x"), F(0));
  EXPECT_EQ(rig.out("left_stick_y"), F(0));
  EXPECT_EQ(rig.out("left_stick_up"), B(false));
  EXPECT_EQ(rig.out("left_stick_left"), B(false));
  // The display list: empty, the point, then (layer x 4096 + cell, weight).
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], E());
  EXPECT_EQ(r[1], V(0.2f, 0.9f));
  EXPECT_EQ(r[2], V(1, 1));

  AreaRig pass(R"({"_automap_device_id":"pad","area_pass_source":true})");
  pass.stick(0.2f, 0.9f);
  pass.tick();
  EXPECT_EQ(pass.out("left_stick"), V(0.2f, 0.9f));  // as seeded from the device
  EXPECT_EQ(pass.out("left_stick_up"), E());

  // A touch input without a finger: unavailable, no hits, the finger written off.
  AreaRig touch(R"({"_automap_device_id":"pad","area_input":"touch1"})");
  touch.working.set("pad", "touch1_x", F(0.5f));
  const std::vector<Signal>& t = touch.tick();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1], E());
  EXPECT_EQ(touch.out("touch1_active"), B(false));
  EXPECT_EQ(touch.out("touch1_x"), F(0));
  EXPECT_EQ(touch.out("touch1_y"), F(0));
  // With the finger down the point is read and clamped; y is up.
  touch.working.set("pad", "touch1_active", B(true));
  touch.working.set("pad", "touch1_x", F(3.0f));
  touch.working.set("pad", "touch1_y", F(0.0f));
  EXPECT_EQ(touch.tick()[1], V(1, 0));
  EXPECT_EQ(touch.tick()[2], V(3, 1));
}

TEST(AreaMapper, EnterAndLeavePulses) {
  // Pulses of 10 ms: two ticks at 1/128 s.
  AreaRig rig(R"({"_automap_device_id":"pad","zone_maps":[)"
              R"({"z":1,"in":["area_enter"],"out":["btn_south"],"window_ms":10},)"
              R"({"z":1,"in":["area_leave","x"],"out":["btn_east"],"window_ms":10}]})");
  const auto run = [&](float x, float y, int n, std::string_view pin) {
    rig.stick(x, y);
    int on = 0;
    for (int i = 0; i < n; ++i) {
      rig.tick();
      on += rig.out(pin) == B(true) ? 1 : 0;
    }
    return on;
  };
  EXPECT_EQ(run(0, 0, 4, "btn_south"), 0);
  EXPECT_EQ(run(0, 0.9f, 10, "btn_south"), 2);  // one pulse, nothing while staying
  EXPECT_EQ(run(0, 0.9f, 10, "btn_east"), 0);
  EXPECT_EQ(run(0.9f, 0, 10, "btn_east"), 2);
  EXPECT_EQ(run(0, 0.9f, 10, "btn_south"), 2);  // entering again
}

// Moves the stick from up (cell 1) to right (cell 3) and counts the ticks with a click.
struct ClickCase {
  float dt;
  int ticks_in_new_cell;  // before going back to up (0: stay)
  int want_clicks;
};

TEST(AreaMapper, DebounceAndClick) {
  const std::string params = R"({"_automap_device_id":"pad","_upstream_device_ids":["a","",5,"b"],)"
                             R"("area_cell_haptics":{"3":{"s":0.8,"hz":200}}})";
  for (const ClickCase& c : std::vector<ClickCase>{
           {kAreaMapperDt, 0, 6}, {1.0f / 60.0f, 0, 3}, {kAreaMapperDt, 1, 0}, {0.001f, 0, 41}}) {
    AreaRig rig(params);
    rig.stick(0, 0.9f);
    rig.stick(0, 0.4f, "a");
    rig.stick(0, 0.9f, "b");
    for (int i = 0; i < 5; ++i) rig.tick(c.dt);
    rig.stick(0.9f, 0);
    int clicks = 0;
    int first = -1;
    for (int i = 0; i < 200; ++i) {
      if (c.ticks_in_new_cell > 0 && i == c.ticks_in_new_cell) rig.stick(0, 0.9f);
      rig.tick(c.dt);
      const Signal s = got(rig.node_bus, "feedback_inject:b", "grip_l_click");
      if (s.is_empty()) continue;
      EXPECT_EQ(s, F(0.8f));
      EXPECT_EQ(got(rig.node_bus, "feedback_click_tone:b", "grip_l_click_hz"), F(200));
      EXPECT_EQ(got(rig.node_bus, "feedback_click_tone:b", "grip_l_click_ms"), F(12));
      EXPECT_EQ(got(rig.node_bus, "feedback_click_tone:b", "grip_l_click_soft"), F(0));
      EXPECT_TRUE(got(rig.node_bus, "feedback_inject:a", "grip_l_click").is_empty());
      if (first < 0) first = i;
      ++clicks;
    }
    EXPECT_EQ(clicks, c.want_clicks) << c.dt << " " << c.ticks_in_new_cell;
    // The click is prepared once about 12 ms were spent in the new cell.
    if (c.want_clicks > 0) {
      EXPECT_NEAR((first + 1) * c.dt, 0.012f, c.dt) << c.dt;
    }
  }
}

TEST(AreaMapper, ClickDeviceChoice) {
  // Equal deflections: the later device. No upstream devices: the node's own device, and no
  // tone without "hz".
  AreaRig tie(R"({"_automap_device_id":"pad","_upstream_device_ids":["a","b"],)"
              R"("area_cell_haptics":{"1":0.5}})");
  AreaRig own(R"({"_automap_device_id":"pad","area_cell_haptics":{"1":0.5}})");
  for (AreaRig* rig : {&tie, &own}) {
    rig->stick(0.9f, 0);
    rig->stick(0.5f, 0, "a");
    rig->stick(0, 0.5f, "b");
    for (int i = 0; i < 3; ++i) rig->tick(1.0f / 60.0f);
    rig->stick(0, 0.9f);  // into cell 1: the click of the new cell
    rig->tick(1.0f / 60.0f);
  }
  EXPECT_EQ(got(tie.node_bus, "feedback_inject:b", "grip_l_click"), F(0.5f));
  EXPECT_TRUE(got(tie.node_bus, "feedback_click_tone:b", "grip_l_click_hz").is_empty());
  EXPECT_EQ(got(own.node_bus, "feedback_inject:pad", "grip_l_click"), F(0.5f));

  // A device id of any length names its own banks, never a cut-off neighbour's.
  const std::string long_id(200, 'd');
  AreaRig named(R"({"_automap_device_id":"pad","_upstream_device_ids":[")" + long_id +
                R"("],"area_cell_haptics":{"1":{"s":0.5,"hz":90}}})");
  named.stick(0.9f, 0);
  named.stick(0.9f, 0, long_id);
  for (int i = 0; i < 3; ++i) named.tick(1.0f / 60.0f);
  named.stick(0, 0.9f);
  named.tick(1.0f / 60.0f);
  EXPECT_EQ(got(named.node_bus, "feedback_inject:" + long_id, "grip_l_click"), F(0.5f));
  EXPECT_EQ(got(named.node_bus, "feedback_click_tone:" + long_id, "grip_l_click_hz"), F(90));
  const std::string cut = ("feedback_inject:" + long_id).substr(0, 127);
  EXPECT_TRUE(got(named.node_bus, cut, "grip_l_click").is_empty());
}

TEST(AreaMapper, OutputsAndSums) {
  AreaRig rig(
      R"({"_automap_device_id":"pad","area_input":"right_stick","zone_maps":[)"
      R"({"z":3,"out":["btn_south","left_trigger","mouse","left_stick","btn_west"]},)"
      R"({"z":5,"out":["btn_south","btn_west"]},)"
      R"({"z":3,"out":["btn_lt_dig","mouse_x","scroll_y","right_stick_up"],"mouse_speed":20},)"
      R"({"z":7,"out":["left_stick"]}]})");
  rig.working.set("pad", "right_stick", V(1, 0));
  rig.working.set("pad", "btn_west", B(true));
  rig.tick();
  EXPECT_EQ(rig.out("btn_south"), B(true));     // one of its bindings is on
  EXPECT_EQ(rig.out("left_trigger"), F(1.0f));  // 1 + 1 clamped
  // mouse: 0.03 from the first binding, 0.3 (speed 20 is 10) from the third on x only.
  EXPECT_FLOAT_EQ(rig.out("mouse_x").as_f32(), 0.33f);
  EXPECT_EQ(rig.out("mouse_y"), F(0));
  EXPECT_FLOAT_EQ(rig.out("mouse").vec2_value().x, 0.33f);
  EXPECT_EQ(rig.out("scroll_y"), F(0));
  EXPECT_EQ(rig.out("scroll_x"), F(0));
  EXPECT_EQ(rig.out("left_stick_x"), F(1));
  EXPECT_EQ(rig.out("left_stick"), V(1, 0));
  EXPECT_EQ(rig.out("left_stick_right"), B(true));
  EXPECT_EQ(rig.out("right_stick_y"), F(1));  // the direction's axis sum
  EXPECT_EQ(rig.out("right_stick"), V(0, 1));
  EXPECT_EQ(rig.out("right_stick_up"), B(true));
  // The second tick adds nothing from the first: sums start from 0.
  rig.tick();
  EXPECT_FLOAT_EQ(rig.out("mouse_x").as_f32(), 0.33f);

  // Off everywhere: written off, except where the bank already holds a value.
  rig.working.set("pad", "right_stick", V(0, 0));
  rig.tick();
  EXPECT_EQ(rig.out("btn_south"), B(false));
  EXPECT_EQ(rig.out("btn_west"), B(true));  // upstream value kept
  EXPECT_TRUE(rig.out("mouse_x").is_empty());
  EXPECT_TRUE(rig.out("left_trigger").is_empty());

  // A stick binding at x = -1 writes -1 and its direction.
  rig.working.set("pad", "right_stick", V(-1, 0));
  rig.tick();
  EXPECT_EQ(rig.out("left_stick_x"), F(-1));
  EXPECT_EQ(rig.out("left_stick_left"), B(true));
}

TEST(AreaMapper, PressureMissingLayersAndMidi) {
  AreaRig rig(R"({"_automap_device_id":"pad","area_input":"touch1","zone_maps":[)"
              R"({"z":1,"by_press":true,"threshold":0.5,"out":["btn_south"]},)"
              R"({"z":1,"f":2,"out":["btn_north"]},7,)"
              R"({"z":1,"out":["midi:note:1:60","macro:boost"],"midi_vel":64}]})");
  rig.working.set("pad", "touch1_active", B(true));
  rig.working.set("pad", "touch1_x", F(0));
  rig.working.set("pad", "touch1_y", F(0.9f));
  rig.working.set("pad", "touch1_pressure", F(0.3f));
  rig.tick();
  EXPECT_EQ(rig.out("btn_south"), B(false));
  EXPECT_TRUE(rig.out("btn_north").is_empty());
  EXPECT_EQ(rig.out("midi:note:1:60"), B(true));
  EXPECT_EQ(rig.out("midi:vel:1:60"), F(64.0f / 127.0f));
  EXPECT_EQ(got(rig.node_bus, "macro", "macro:boost"), B(true));
  rig.working.set("pad", "touch1_pressure", F(0.6f));
  rig.tick();
  EXPECT_EQ(rig.out("btn_south"), B(true));
  // The binding of the missing layer touched no slot; the fourth entry owns slot 3.
  ASSERT_EQ(rig.state().press_slots.size(), 4u * kPressSlotSize);
  EXPECT_EQ(rig.state().press_slots[1 * kPressSlotSize], 0.0f);
  EXPECT_EQ(rig.state().press_slots[3 * kPressSlotSize], 1.0f);

  rig.working.set("pad", "touch1_active", B(false));
  rig.tick();
  EXPECT_EQ(rig.out("midi:note:1:60"), B(false));
}

// A binding's press settings are its own, or the node's when the node locks them or the binding
// is no object; the bindings of missing layers are dropped and the rest keep their positions.
TEST(AreaMapper, BindingsTakeTheNodesPressSettingsWhenLocked) {
  const std::string maps =
      R"("area_press_mode":"double","area_press_ms":300,"zone_maps":[{"z":1,"mode":"long",)"
      R"("out":["btn_south","macro:a"]},{"f":3,"out":["macro:b"]},"x",{"z":2,"out":["macro:a"]}]})";
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock);
    AreaRig rig(std::string(R"({"area_press_lock":)") + (lock ? "true," : "false,") + maps);
    const AreaMapperParams& p = rig.prepared.get_or_default<AreaMapperParams>();
    ASSERT_EQ(p.bindings.size(), 3u);
    EXPECT_EQ(p.bindings[0].index, 0u);
    EXPECT_EQ(p.bindings[1].index, 2u);
    EXPECT_EQ(p.bindings[2].index, 3u);
    EXPECT_EQ(p.bindings[0].config.mode, lock ? "double" : "long");
    EXPECT_EQ(p.bindings[1].config.mode, "double");
    EXPECT_EQ(p.bindings[1].config.window_ms, 300.0f);
    EXPECT_EQ(p.bindings[2].config.mode, lock ? "double" : "down");
    EXPECT_EQ(p.macro_names, std::vector<std::string_view>{"macro:a"});
    EXPECT_EQ(p.bindings[2].outputs[0].macro, 0u);
  }
}

// A NaN press window goes to the press timing, whose rules take it (as 0, turbo as 20 ms); a
// NaN mouse speed, which would reach the mouse output, reads as its default.
TEST(AreaMapper, NaNParametersReadByWhereTheyLead) {
  AreaRig rig(R"({"area_press_lock": true, "zone_maps": [{"z": 1, "out": ["mouse"]}]})");
  rig.node.params["area_press_ms"] = std::numeric_limits<float>::quiet_NaN();
  rig.node.params["zone_maps"][0]["mouse_speed"] = std::numeric_limits<float>::quiet_NaN();
  prepare_area_mapper(rig.node, rig.prepared);
  const AreaMapperParams& p = rig.prepared.get_or_default<AreaMapperParams>();
  ASSERT_EQ(p.bindings.size(), 1u);
  EXPECT_TRUE(std::isnan(p.bindings[0].config.window_ms));
  EXPECT_EQ(p.bindings[0].mouse_speed, 1.0f);
}

TEST(AreaMapper, SteadyTicksAllocateNothing) {
  AreaRig rig(
      R"({"_automap_device_id":"pad","area_layers":[{"area_layout":)"
      R"({"shape":"polar","edges":[{"p":0.3}],"bands":[{"cuts":[],"cells":[0]},)"
      R"({"cuts":[{"p":0.0625,"g":{"w":0.1}},{"p":0.3125,"g":{"w":0.1}},{"p":0.5625,"g":{"w":0.1}},)"
      R"({"p":0.8125,"g":{"w":0.1}}],"cells":[3,5,7,1]}]}},{"area_layer_analog":true}],)"
      R"("zone_maps":[{"z":1,"out":["btn_south"]},{"z":3,"out":["btn_east","mouse"]},)"
      R"({"z":1,"f":1,"out":["key_w"]},{"z":3,"f":1,"out":["left_trigger"]}]})");
  for (int i = 0; i < 64; ++i) {
    const float a = static_cast<float>(i) * 0.2f;
    rig.stick(std::sin(a), std::cos(a));
    rig.tick();
  }
  tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 256; ++i) {
    const float a = static_cast<float>(i) * 0.05f;
    rig.stick(std::sin(a), std::cos(a));
    rig.tick();
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph
