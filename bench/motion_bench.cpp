// One node-tick of each gyro-aim node, through the evaluators the graph calls: the aim module with
// the flick engaged and the turning filter on (its stick turning all the time, flick pins
// watched), the 3DOF node with orientation, drift correction, recentring and edge pushes on, and
// gyro-to-stick rotation with smoothing and takeover. Reports ns per node-tick and the heap
// allocations per node-tick in steady state; a node-tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/steady_ticks.h"
#include "tavix/core/busmap.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/testing/node_list.h"

namespace {

using namespace tavix::graph;
using tavix::core::BusMap;
using tavix::core::Signal;

constexpr float kDt = 1.0f / 1000.0f;

Node node(std::string_view type, const char* params) {
  Node n = Node::create(7, type, 5);
  n.params = tavix::graph::testing::params(params);
  return n;
}

struct Buses {
  BusMap working;
  BusMap node;
  NodeStateTable table;
  AliasMap alias;
  std::vector<Signal> result;
  std::vector<Signal> display;
  std::uint64_t n = 0;

  float phase() { return static_cast<float>(++n) * 0.01f; }
  // The device's pins written by id, so that the benchmark measures the node, not its feeding.
  enum Pin { kGyroX, kGyroY, kGyroZ, kAccelX, kAccelY, kAccelZ, kRightStick };
  tavix::core::BankId pad = working.bank_index("pad");
  tavix::core::PinId ids[7] = {working.pin_index("gyro_x"),     working.pin_index("gyro_y"),
                               working.pin_index("gyro_z"),     working.pin_index("accel_x"),
                               working.pin_index("accel_y"),    working.pin_index("accel_z"),
                               working.pin_index("right_stick")};
  void set(Pin pin, Signal v) { working.bank_at(pad).set(ids[pin], v); }
  void set_motion(float t) {
    set(kGyroX, Signal::make_float(0.002f * std::sin(t * 0.7f)));
    set(kGyroY, Signal::make_float(0.004f * std::sin(t)));
    set(kGyroZ, Signal::make_float(0.05f * std::cos(t * 0.3f)));
    set(kAccelX, Signal::make_float(0.01f * std::sin(t)));
    set(kAccelY, Signal::make_float(0.0f));
    set(kAccelZ, Signal::make_float(0.125f));
  }
};

void BM_RwsFlickFiltered(benchmark::State& state) {
  const Node n = node("processing.rws", R"({"flick_output": "both", "flick_stabilise_ms": 40,
                                            "stick_aim_enabled": true, "flick_target": true,
                                            "_rws_flick_device": "pad",
                                            "_rws_flick_stick": "right_stick",
                                            "suppress_source": "deadzone"})");
  PreparedParams params;
  prepare_rws(n, params);
  Buses b;
  NodeState& graph_state = node_state_or_default(b.table, kGraphStateKey);
  graph_state.macro_values.insert_or_assign(tavix::core::PinKey("macro", "flick:mouse:30"),
                                            Signal::make_bool(true));
  Signal inputs[3];
  const auto tick = [&] {
    const float t = b.phase();
    // The stick stays pushed and turns round: the flick is engaged and keeps turning.
    inputs[0] = Signal::make_vec2(0.01f * std::sin(t), 0.005f * std::cos(t));
    inputs[1] = Signal::make_vec2(std::sin(t), std::cos(t));
    inputs[2] = Signal::make_bool(true);
    b.node.clear();
    ModuleCall call{b.working, b.node, b.table, kDt, inputs, {}, b.alias, b.result, b.display};
    eval_rws_node(params, 7, call);
    benchmark::DoNotOptimize(b.result.data());
  };
  pivora::bench::measure_steady_ticks(state, tick);
}
BENCHMARK(BM_RwsFlickFiltered);

void BM_Gyro3dofOrientationEdges(benchmark::State& state) {
  const Node n = node("processing.gyro_3dof",
                      R"({"_automap_device_id": "pad", "orient_drift": 0.5,
                          "orient_auto_recenter": true, "edge_mode": "both",
                          "edge_decay_s": 0.5, "hold_pitch": 15})");
  PreparedParams params;
  prepare_gyro_3dof(n, params);
  Buses b;
  NodeState st;
  std::vector<Signal> out;
  const Signal inputs[2] = {Signal::empty(), Signal::make_bool(false)};
  const auto tick = [&] {
    b.set_motion(b.phase());
    eval_gyro_3dof(params, inputs, st, b.working, b.node, kDt, out);
    benchmark::DoNotOptimize(out.data());
  };
  pivora::bench::measure_steady_ticks(state, tick);
}
BENCHMARK(BM_Gyro3dofOrientationEdges);

void BM_StickRotation(benchmark::State& state) {
  const Node n = node("module.stick_rotation",
                      R"({"_automap_device_id": "pad", "rot_mode": "world", "rot_smooth_ms": 10,
                          "rot_takeover": true})");
  PreparedParams params;
  prepare_stick_rotation(n, params);
  Buses b;
  const auto tick = [&] {
    const float t = b.phase();
    b.set_motion(t);
    b.set(Buses::kRightStick, Signal::make_vec2(0.7f * std::sin(t), 0.7f * std::cos(t)));
    b.node.clear();
    ModuleCall call{b.working, b.node, b.table, kDt, {}, {}, b.alias, b.result, b.display};
    eval_stick_rotation(params, 7, call);
    benchmark::DoNotOptimize(b.result.data());
  };
  pivora::bench::measure_steady_ticks(state, tick);
}
BENCHMARK(BM_StickRotation);

}  // namespace

BENCHMARK_MAIN();
