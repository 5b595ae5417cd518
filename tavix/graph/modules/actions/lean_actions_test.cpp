#include "tavix/graph/modules/actions/lean_actions.h"

#include <gtest/gtest.h>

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
using testing::I;

constexpr std::string_view kLeanActionsBank = "lean:9";

// The lean stage of one 3DOF node (key 9), run with a given lean value as the node's fourth
// output. Each run is one tick on a freshly cleared node bus.
struct LeanRig {
  explicit LeanRig(const char* params_json) {
    node = Node::create(9, "processing.gyro_3dof", 7);
    node.params = testing::params(params_json);
    prepare_gyro3dof_lean_actions(node, prepared);
  }
  const BusMap& run(float v, float dt = 1.0f / 128.0f) {
    bus.clear();
    if (preset) preset(bus);
    const Signal outputs[7] = {E(), E(), E(), F(v), E(), E(), E()};
    eval_gyro3dof_lean_actions(prepared, 9, outputs, state, bus, dt);
    return bus;
  }
  Signal pin(std::string_view name) const { return got(bus, kLeanActionsBank, name); }

  Node node;
  PreparedParams prepared;
  NodeState state;
  BusMap bus;
  void (*preset)(BusMap&) = nullptr;
};

TEST(LeanActions, SideThresholdsAndReleasedPins) {
  LeanRig rig(R"({"lean_left": [{"out": ["key_shift"]}], "lean_right": [{"out": ["btn_south"]}]})");
  struct Row {
    float v;
    bool shift;
    bool south;
  };
  const std::vector<Row> rows = {
      {-0.3f, true, false},  {-0.29f, false, false}, {0.3f, false, true},
      {0.29f, false, false}, {0.0f, false, false},   {-1.5f, true, false},
  };
  for (const Row& r : rows) {
    rig.run(r.v);
    EXPECT_EQ(rig.pin("key_shift"), B(r.shift)) << r.v;
    EXPECT_EQ(rig.pin("btn_south"), B(r.south)) << r.v;
  }
  LeanRig wide(R"({"lean_threshold": 0.6, "lean_right": [{"out": ["btn_south"]}]})");
  wide.run(0.5f);
  EXPECT_EQ(wide.pin("btn_south"), B(false));
  wide.run(0.6f);
  EXPECT_EQ(wide.pin("btn_south"), B(true));

  // A NaN threshold compares false on both sides: no lean, however far, is active.
  LeanRig never(
      R"({"lean_left": [{"out": ["key_shift"]}], "lean_right": [{"out": ["btn_south"]}]})");
  never.node.params["lean_threshold"] = std::numeric_limits<float>::quiet_NaN();
  prepare_gyro3dof_lean_actions(never.node, never.prepared);
  for (const float v : {-1.5f, -0.3f, 0.3f, 1.0f}) {
    never.run(v);
    EXPECT_EQ(never.pin("key_shift"), B(false)) << v;
    EXPECT_EQ(never.pin("btn_south"), B(false)) << v;
  }
}

TEST(LeanActions, AnalogAndDigitalModes) {
  struct Case {
    const char* what;
    const char* params;
    float v;
    std::string_view pin;
    Signal want;
  };
  const std::vector<Case> cases = {
      {"analog with threshold, right",
       R"({"lean_right": [{"out": ["mouse_x"], "mode": "analog", "threshold": 0.1}]})", 0.5f,
       "mouse_x", F(0.5f)},
      {"analog with threshold, left is negative",
       R"({"lean_left": [{"out": ["mouse_x"], "mode": "analog", "threshold": 0.1}]})", -0.5f,
       "mouse_x", F(-0.5f)},
      {"analog threshold above the strength",
       R"({"lean_right": [{"out": ["mouse_x"], "mode": "analog", "threshold": 0.6}]})", 0.5f,
       "mouse_x", F(0.0f)},
      {"analog threshold fails the sign test",
       R"({"lean_left": [{"out": ["mouse_x"], "mode": "analog", "threshold": 0.1}]})", 0.5f,
       "mouse_x", F(0.0f)},
      {"analog threshold passes below the side threshold",
       R"({"lean_right": [{"out": ["btn_east"], "mode": "analog", "threshold": 0.1}]})", 0.2f,
       "btn_east", B(true)},
      {"stick direction follows its axis",
       R"({"lean_right": [{"out": ["left_stick_right"], "mode": "analog", "threshold": 0.0}]})",
       0.4f, "left_stick_x", F(0.4f)},
      {"curve shapes the strength",
       R"({"lean_right": [{"out": ["left_stick_right"], "mode": "analog", "threshold": 0.0,
                           "curve": [[0, 0], [0.5, 1]]}]})",
       0.4f, "left_stick_x", F(0.8f)},
      {"analog without threshold: pulse on at once, value follows",
       R"({"lean_right": [{"out": ["mouse_y"], "mode": "analog"}]})", 0.5f, "mouse_y", F(0.5f)},
      {"analog without threshold, side inactive",
       R"({"lean_right": [{"out": ["mouse_y"], "mode": "analog"}]})", 0.2f, "mouse_y", F(0.0f)},
      {"analog button driven by the pulse",
       R"({"lean_right": [{"out": ["btn_north"], "mode": "analog"}]})", 0.5f, "btn_north", B(true)},
      {"digital threshold decides on the shaped strength",
       R"({"lean_right": [{"out": ["btn_east"], "threshold": 0.6}]})", 0.5f, "btn_east", B(false)},
      {"digital threshold met", R"({"lean_right": [{"out": ["btn_east"], "threshold": 0.6}]})",
       0.7f, "btn_east", B(true)},
      {"digital number pin takes full value", R"({"lean_left": [{"out": ["mouse_x"]}]})", -0.5f,
       "mouse_x", F(1.0f)},
      {"digital stick direction takes full value",
       R"({"lean_left": [{"out": ["right_stick_down"]}]})", -0.5f, "right_stick_y", F(-1.0f)},
      {"unknown names are boolean pins", R"({"lean_left": [{"out": ["my_pin"]}]})", -0.5f, "my_pin",
       B(true)},
      {"two-axis pins are never written", R"({"lean_left": [{"out": ["left_stick"]}]})", -0.5f,
       "left_stick", testing::V(0, 0)},
  };
  for (const Case& c : cases) {
    LeanRig rig(c.params);
    rig.run(c.v);
    const Signal s = rig.pin(c.pin);
    EXPECT_EQ(s.kind(), c.want.kind()) << c.what;
    if (s.is_float()) {
      EXPECT_NEAR(s.float_value(), c.want.float_value(), 1e-6) << c.what;
    } else {
      EXPECT_EQ(s, c.want) << c.what;
    }
  }
}

TEST(LeanActions, LargerMagnitudeWinsOnAStickAxis) {
  struct Case {
    float left_x;   // X of the action listing left_stick_left
    float right_x;  // X of the later action listing left_stick_right
    float want;
  };
  const std::vector<Case> cases = {{0.3f, 0.6f, 0.6f}, {0.6f, 0.3f, -0.6f}, {0.5f, 0.5f, -0.5f}};
  for (const Case& c : cases) {
    const std::string params =
        R"({"lean_right": [{"out": ["left_stick_left"], "mode": "analog", "threshold": 0,
                            "curve": [[0, )" +
        std::to_string(c.left_x) + "], [1, " + std::to_string(c.left_x) +
        R"(]]},
                           {"out": ["left_stick_right"], "mode": "analog", "threshold": 0,
                            "curve": [[0, )" +
        std::to_string(c.right_x) + "], [1, " + std::to_string(c.right_x) + "]]}]}";
    LeanRig rig(params.c_str());
    rig.run(0.5f);
    EXPECT_NEAR(rig.pin("left_stick_x").float_value(), c.want, 1e-6) << c.left_x << c.right_x;
  }
}

TEST(LeanActions, MidiRecords) {
  LeanRig rig(R"({"lean_left": [{"out": ["midi:pb:3", "midi:cc:1:7"], "mode": "analog",
                                 "threshold": 0},
                                {"out": ["midi:cc:1:7", "midi:pc:1:5"], "mode": "analog",
                                 "threshold": 0.9, "midi_on": 64}],
                  "lean_right": [{"out": ["midi:pb:3", "midi:note:1:60"], "midi_vel": 127}]})");
  rig.run(-0.5f);
  EXPECT_NEAR(rig.pin("midi:pb:3").float_value(), -0.5f, 1e-6) << "pitch bend negated on the left";
  EXPECT_NEAR(rig.pin("midi:cc:1:7").float_value(), 0.5f, 1e-6) << "the first record wins";
  EXPECT_EQ(rig.pin("midi:pc:1:5"), B(false)) << "not driven below its threshold";
  EXPECT_EQ(rig.pin("midi:note:1:60"), B(false));
  EXPECT_EQ(rig.pin("__midi_out__:midi:pb:3"), B(true));
  rig.run(0.5f);
  EXPECT_NEAR(rig.pin("midi:pb:3").float_value(), 0.0f, 1e-6)
      << "the analog left action records first, following its value of 0";
  EXPECT_NEAR(rig.pin("midi:cc:1:7").float_value(), 0.0f, 1e-6);
  EXPECT_EQ(rig.pin("midi:note:1:60"), B(true));
  EXPECT_NEAR(rig.pin("midi:vel:1:60").float_value(), 1.0f, 1e-6)
      << "velocity of the first action listing the note";
}

TEST(LeanActions, MacroMenuAndFlickPinsWriteIfStronger) {
  LeanRig rig(R"({"lean_right": [{"out": ["macro:fire", "menu:m1_show"], "mode": "analog",
                                  "threshold": 0},
                                 {"out": ["flick:mouse:90"]}]})");
  rig.preset = [](BusMap& bus) { bus.set("macro", "macro:fire", F(0.8f)); };
  rig.run(0.5f);
  EXPECT_EQ(got(rig.bus, "macro", "macro:fire"), F(0.8f)) << "a stronger value stays";
  EXPECT_EQ(got(rig.bus, "macro", "menu:m1_show"), F(0.5f));
  EXPECT_EQ(got(rig.bus, "macro", "flick:mouse:90"), B(true));
  EXPECT_EQ(rig.pin("macro:fire"), E()) << "nothing of the kind in the lean bank";
  rig.run(0.9f);
  EXPECT_NEAR(got(rig.bus, "macro", "macro:fire").float_value(), 0.9f, 1e-6);
  rig.run(0.1f);
  EXPECT_EQ(got(rig.bus, "macro", "flick:mouse:90"), E());
}

TEST(LeanActions, TouchPoints) {
  struct Case {
    const char* params;
    float v;
    bool active1;
    float x1, y1;
    bool active2;
  };
  const std::vector<Case> cases = {
      {R"({"lean_right": [{"out": ["touch_swipe_x"]}]})", 0.7f, true, 0.7f, 0.0f, false},
      {R"({"lean_right": [{"out": ["touch_swipe_x"]}]})", 0.0f, false, 0, 0, false},
      {R"({"lean_left": [{"out": ["touch_swipe_y"]}]})", -0.4f, true, 0.0f, -0.4f, false},
      {R"({"lean_left": [{"out": ["touch_right", "touch_swipe_x"]},
                         {"out": ["touch_left"], "mode": "long"}]})",
       -1.5f, true, -0.34f, 0.0f, true},
      {R"({"lean_left": [{"out": ["touch_center", "touch_swipe_x", "touch_swipe_x"]},
                         {"out": ["touch_center"]}, {"out": ["touch_left"]}]})",
       -0.5f, true, -1.0f, 0.0f, true},
  };
  for (const Case& c : cases) {
    LeanRig rig(c.params);
    rig.run(c.v);
    EXPECT_EQ(rig.pin("touch1_active"), B(c.active1)) << c.params;
    EXPECT_EQ(rig.pin("touch2_active"), B(c.active2)) << c.params;
    if (c.active1) {
      EXPECT_NEAR(rig.pin("touch1_x").float_value(), c.x1, 1e-6) << c.params;
      EXPECT_NEAR(rig.pin("touch1_y").float_value(), c.y1, 1e-6) << c.params;
    }
  }
  LeanRig none(R"({"lean_right": [{"out": ["btn_south"]}]})");
  none.run(0.5f);
  EXPECT_EQ(none.pin("touch1_active"), E()) << "no touch gesture listed: no points";
}

TEST(LeanActions, ForwardsRequestsAndKeepsPositions) {
  LeanRig rig(R"({"_automap_device_id": "pad",
                  "lean_left": [{"out": []}, 5, {"out": ["btn_south"]}],
                  "lean_right": [{"out": ["orient_neutral"]}]})");
  rig.run(-0.5f);
  ASSERT_EQ(rig.state.press_slots.size(), 20u);
  EXPECT_EQ(rig.state.press_slots[0], 0.0f);
  EXPECT_EQ(rig.state.press_slots[10], 1.0f) << "the third left action owns slot 2";
  EXPECT_EQ(got(rig.bus, "__orient_neutral__:pad", "orient_neutral"), E());
  rig.run(0.5f);
  EXPECT_EQ(rig.state.press_slots[10], 0.0f);
  EXPECT_EQ(rig.state.press_slots[15], 1.0f) << "the right action comes after every left one";
  EXPECT_EQ(got(rig.bus, "__orient_neutral__:pad", "orient_neutral"), B(true));
}

TEST(LeanActions, SteadyRunsAllocateNothing) {
  LeanRig rig(R"({"lean_left": [{"out": ["key_shift", "midi:cc:1:7"], "turbo": true},
                                {"out": ["left_stick_left", "macro:aim"], "mode": "analog"}],
                  "lean_right": [{"out": ["touch_swipe_x", "mouse_x"], "mode": "analog",
                                  "threshold": 0.2, "curve": [[0, 0], [1, 1]]},
                                 {"out": ["btn_south", "btn_east"], "out_gap": [0, 20]}]})");
  for (int i = 0; i < 8; ++i) rig.run(i % 2 == 0 ? -0.6f : 0.6f);
  const tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 40; ++i) rig.run(i % 4 < 2 ? -0.6f : 0.6f);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph
