#include "tavix/graph/modules/motion_evaluators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/modules/rws/rws.h"
#include "tavix/graph/preprocess.h"
#include "tavix/graph/scenario/scenario.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::Signal;
using testing::L;

// A gyro-aim graph as a profile builds it: the controller's stick routed to the aim node's flick
// input, a 3DOF node feeding its rotation, the flick stick suppressed while pushed, and stick
// rotation on the left stick.
struct AimGraph {
  Graph graph;
  NodeStateTable table;
  EvalState state;
  InputSamples samples;
  std::uint64_t ticks = 0;

  AimGraph() {
    state.capture_disabled = true;
    testing::NodeList list(1);
    const auto src = list.add("device.source", "{}", {});
    list.nodes[src].key = "pad";
    list.nodes[src].outputs = {"right_stick"};
    const auto gyro = list.add("processing.gyro_3dof",
                               R"({"_automap_device_id": "pad", "orient_drift": 0.5,
                                   "orient_auto_recenter": true, "edge_mode": "both"})",
                               {}, 7);
    list.add("processing.rws",
             R"({"flick_output": "both", "flick_stabilise_ms": 40, "stick_aim_enabled": true,
                 "flick_target": true, "_rws_flick_device": "pad",
                 "_rws_flick_stick": "right_stick", "suppress_source": "deadzone"})",
             {L(gyro, 0), L(src, 0)}, 3);
    list.add("module.stick_rotation",
             R"({"_automap_device_id": "pad", "rot_stick": "left_stick", "rot_takeover": true,
                 "rot_smooth_ms": 10})",
             {});
    graph = Graph::from_nodes(std::move(list.nodes));
    for (const char* pin : {"gyro_x", "gyro_y", "gyro_z", "accel_x", "accel_y", "accel_z"}) {
      samples.insert_or_assign(core::PinKey("pad", pin), Signal::make_float(0.0f));
    }
    for (const char* pin : {"right_stick", "left_stick"}) {
      samples.insert_or_assign(core::PinKey("pad", pin), Signal::make_vec2(0.0f, 0.0f));
    }
  }

  void set(std::string_view pin, Signal v) {
    samples.find(core::PinKeyView{"pad", pin})->second = v;
  }

  // The right stick pushed and turning round, the left one held, the controller moving.
  void tick() {
    const float t = static_cast<float>(++ticks) * 0.01f;
    set("right_stick", Signal::make_vec2(std::sin(t), std::cos(t)));
    set("left_stick", Signal::make_vec2(0.6f, 0.3f * std::sin(t)));
    set("gyro_x", Signal::make_float(0.002f * std::sin(t)));
    set("gyro_y", Signal::make_float(0.004f * std::cos(t)));
    set("gyro_z", Signal::make_float(0.05f * std::sin(0.3f * t)));
    set("accel_z", Signal::make_float(0.125f));
    eval_graph_tick(graph, table, samples, 1.0f / 1000.0f, state);
  }
};

TEST(MotionEvaluators, GraphTicksWithoutAllocatingOnceSettled) {
  const ScopedRegistry motion(install_motion_evaluators);
  AimGraph g;
  {
    const tavix::testing::AllocationCounter first;
    g.tick();
    EXPECT_GT(first.count(), 0u);
  }
  for (int i = 0; i < 3000; ++i) g.tick();
  const tavix::testing::AllocationCounter steady;
  for (int i = 0; i < 1000; ++i) g.tick();
  EXPECT_EQ(steady.count(), 0u);
  // The flick stick was suppressed: the tick withheld it and the aim node read it held.
  EXPECT_FALSE(g.table.at(kGraphStateKey).held_values.empty());
}

TEST(MotionEvaluators, ScopedInstallPutsBackWhatWasThere) {
  const ModuleEntry* before = installed_module("processing.rws");
  {
    const ScopedRegistry motion(install_motion_evaluators);
    EXPECT_EQ(installed_module("processing.rws")->evaluate, &eval_rws_node);
    EXPECT_EQ(installed_compute("processing.gyro_3dof")->evaluate, &eval_gyro_3dof);
  }
  EXPECT_EQ(installed_module("processing.rws"), before);
}

// A NaN in a number parameter reads as its default: JSON text holds no NaN, but a parameter map
// built in code can, and it must neither reach the outputs nor settle on a range's end. Each case
// puts a NaN into a scenario of the modules, which must still hold.
TEST(MotionEvaluators, NaNParametersReadAsTheirDefaults) {
  struct Case {
    const char* scenario;
    const char* param;  // a JSON pointer to a parameter the scenario leaves at its default
  };
  const Case cases[] = {
      {"stick_rotation", "/nodes/0/params/rot_sens"},
      // A deadzone clamped from NaN to 0 would keep rotating the stick held at 0.1.
      {"stick_rotation", "/nodes/0/params/rot_deadzone"},
      {"gyro_aim_chain", "/nodes/0/params/hold_yaw"},
      {"gyro_aim_chain", "/nodes/0/params/orient_scale"},
      {"gyro_aim_chain", "/nodes/1/params/scale"},
      {"gyro_aim_chain", "/nodes/1/params/rws"},
      // Clamped from NaN to its lower end, a full stick would turn the view at 1 degree a second.
      {"gyro_aim_chain", "/nodes/2/params/stick_out_dps"},
      // The length of a flick pin without its own, clamped from NaN to none, would turn at once.
      {"rws_flick_pins", "/nodes/2/params/flick_smooth_ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.param);
    std::ifstream in(std::string("scenario/scenarios/") + c.scenario + ".json");
    ASSERT_TRUE(in);
    nlohmann::json scenario = nlohmann::json::parse(in);
    ASSERT_FALSE(scenario.contains(nlohmann::json::json_pointer(c.param)));
    scenario[nlohmann::json::json_pointer(c.param)] = std::numeric_limits<double>::quiet_NaN();
    for (const std::string& failure : scenario::run_scenario(scenario)) ADD_FAILURE() << failure;
  }
}

}  // namespace
}  // namespace tavix::graph
