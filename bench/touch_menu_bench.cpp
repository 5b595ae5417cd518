// One tick of a menu node (2 x 2 grid, four zone mappings, left stick and gyro pointer, opened
// and closed by its show input) and of a touch zones node (two fields, eight cards) over a
// controller whose sticks, gyro and fingers move through a repeating pattern. Reports ns per
// tick and the heap allocations per tick in steady state; a tick that allocates fails the
// benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/testing/node_list.h"

namespace {

using namespace tavix::graph;
using tavix::core::BusMap;
using tavix::core::Signal;

// The time step handed to the evaluators on each tick: one millisecond, so 1024 ticks of pattern
// stand for about a second.
constexpr float kDt = 1.0f / 1000.0f;

// Everything a tick reads or writes outlives it here, so banks and buffers grown while settling
// are reused once timing starts. One rig serves one node.
struct Rig {
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> inputs;
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
  PreparedParams prepared;
};

// Settles the node, then times ticks while counting heap allocations. The tick must advance its
// own pattern, as no index is passed to it.
template <class Tick>
void run(benchmark::State& state, Rig& rig, Tick tick) {
  // 4096 ticks are four whole passes of the 1024-tick pattern, so each input combination has
  // occurred before counting starts, and the first timed tick is again at t = 0.
  for (int i = 0; i < 4096; ++i) tick();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(rig.node_bus.bank_count());
  }
  // This is an average, but a single allocation still fails the run: 1 in 1,000,000 ticks gives
  // 0.000001, which is not zero.
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (per_tick != 0.0) state.SkipWithError("the tick allocated in steady state");
}

void BM_MenuTick(benchmark::State& state) {
  Node node = Node::create(5, "module.menu", 4);
  node.outputs = {"menu_open", "menu_hover", "f0z1_act", "f0c"};
  // One column edge and one row edge cut the 2 x 2 grid, and z 0 to 3 gives each cell one mapping.
  node.params = testing::params(R"({
      "_automap_device_id": "pad", "ptr_ls": true, "ptr_gyro": true, "menu_id": "m",
      "col_edges": [0.5], "row_edges": [0.5],
      "zone_maps": [{"z": 0, "out": ["btn_south"]},
                    {"z": 1, "in": ["menu_hover"], "out": ["left_stick_up", "key_shift"]},
                    {"z": 2, "out": ["macro:boost"], "mode": "on_press"},
                    {"z": 3, "out": ["right_stick_left", "btn_east"], "turbo": true}]})");
  Rig rig;
  prepare_menu(node, rig.prepared);
  node_state_or_default(rig.table, kGraphStateKey);
  rig.inputs.assign(3, Signal::empty());
  std::uint64_t n = 0;
  run(state, rig, [&] {
    const std::uint64_t t = n++ % 1024;
    // The stick circles once in 256 ticks: t = 64 is a quarter turn, x near 0 and y near 0.9. Four
    // whole turns fit in 1024 ticks, so stick and gyro do not jump when t wraps.
    const float a = static_cast<float>(t) * (6.2831853f / 256.0f);
    rig.working.set("pad", "left_stick_x", Signal::make_float(0.9f * std::cos(a)));
    rig.working.set("pad", "left_stick_y", Signal::make_float(0.9f * std::sin(a)));
    rig.working.set("pad", "gyro_z", Signal::make_float(0.02f * std::sin(3.0f * a)));
    rig.working.set("pad", "gyro_y", Signal::make_float(0.02f * std::cos(2.0f * a)));
    rig.working.set("pad", "btn_touchpad", Signal::make_bool(t % 100 < 10));
    // Input 1 is on for 200 of every 300 ticks; the other two stay empty. Across the wrap it stays
    // on longer, from t = 900 through 1023 and on to 199, 324 ticks in all.
    rig.inputs[1] = Signal::make_bool(t % 300 < 200);
    rig.node_bus.clear();
    // Clearing a vector keeps its capacity, so refilling the results needs no new memory once
    // settled.
    rig.result.clear();
    ModuleCall call{rig.working, rig.node_bus, rig.table,  kDt,        rig.inputs,
                    {},          rig.alias,    rig.result, rig.display};
    // The id must match the one given to Node::create above.
    eval_menu(rig.prepared, 5, call);
  });
}
BENCHMARK(BM_MenuTick);

void BM_TouchZonesTick(benchmark::State& state) {
  Node node = Node::create(6, "module.touch_zones", 1);
  // Each pair of fz and tz has two cards, so both zones of both fields have work.
  node.params = testing::params(R"({
      "zone_mode": "mapping", "_automap_device_id": "pad", "field_mode": "split",
      "col_edges": [0.5], "row_edges1": [0.5], "swipe_hold_until_release": true,
      "zone_maps": [{"fz": 0, "tz": 0, "out": ["left_stick"]},
                    {"fz": 0, "tz": 1, "tp_mode": "touchpad", "out": ["mouse", "right_stick"]},
                    {"fz": 0, "tz": 0, "in": ["tz_swipe_up"], "out": ["btn_north"]},
                    {"fz": 0, "tz": 1, "in": ["tz_click"], "out": ["btn_south"]},
                    {"fz": 1, "tz": 0, "mode": "analog", "out": ["left_trigger"]},
                    {"fz": 1, "tz": 1, "tp_mode": "percard", "out": ["scroll_y", "macro:zoom"]},
                    {"fz": 1, "tz": 0, "threshold": 0.5, "out": ["btn_east", "left_stick_up"]},
                    {"fz": 1, "tz": 1, "in": ["tz_swipe_left"], "out": ["btn_west"],
                     "mode": "short"}]})");
  Rig rig;
  prepare_touch_zones_mapping(node, rig.prepared);
  std::uint64_t n = 0;
  run(state, rig, [&] {
    const std::uint64_t t = n++ % 1024;
    const float a = static_cast<float>(t) * (6.2831853f / 128.0f);
    // The two fingers' periods differ, so all four cases occur: both down at t = 0, only the first
    // at 120, neither at 150, only the second at 350.
    rig.working.set("pad", "touch1_active", Signal::make_bool(t % 200 < 150));
    rig.working.set("pad", "touch1_x", Signal::make_float(0.8f * std::cos(a)));
    rig.working.set("pad", "touch1_y", Signal::make_float(0.8f * std::sin(a)));
    // Pressure sweeps the full range from 0 to 1 once per turn of 128 ticks.
    rig.working.set("pad", "touch1_pressure", Signal::make_float(0.5f + 0.5f * std::sin(a)));
    rig.working.set("pad", "touch2_active", Signal::make_bool(t % 300 < 120));
    rig.working.set("pad", "touch2_x", Signal::make_float(0.6f * std::sin(2.0f * a)));
    rig.working.set("pad", "touch2_y", Signal::make_float(-0.6f * std::cos(a)));
    rig.working.set("pad", "btn_touchpad", Signal::make_bool(t % 100 < 20));
    rig.node_bus.clear();
    rig.result.clear();
    ModuleCall call{rig.working, rig.node_bus, rig.table,  kDt,        {},
                    {},          rig.alias,    rig.result, rig.display};
    eval_touch_zones(rig.prepared, 6, call);
  });
}
BENCHMARK(BM_TouchZonesTick);

}  // namespace

// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
