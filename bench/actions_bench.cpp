// One tick of the action modules: an action mapping node with 16 bindings (plain buttons,
// chords with the stick latch, timed presses with turbo, shaped and analog bindings) over a
// device bank, and the lean stage of a 3DOF node with 8 actions. Reports ns per tick and the
// heap allocations per tick in steady state; a tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/actions/lean_actions.h"
#include "tavix/graph/modules/actions/map_action.h"
#include "tavix/graph/testing/node_list.h"

namespace {

using namespace tavix::graph;
using tavix::core::Signal;

// The tick writes its pins to the "pad" bank, the id that _automap_device_id carries here. It
// writes only axes, buttons and touch pins, so direction names such as left_stick_up and
// touchpad_left have to be worked out from those during evaluation.
constexpr const char* kMapAction = R"({"_automap_device_id": "pad", "mappings": [
  ["btn_south"],
  ["btn_east", "btn_lb"],
  ["left_stick_up", "left_stick_right"],
  ["right_stick_down", "btn_rb"],
  {"in": ["btn_north"], "mode": "short", "window_ms": 250},
  {"in": ["btn_west"], "mode": "long", "sustain": true},
  {"in": ["btn_lb", "btn_rb"], "mode": "double", "turbo": true},
  {"in": ["dpad_up"], "mode": "on_press"},
  {"in": ["left_trigger"], "threshold": 0.3, "curve": [[0, 0], [0.5, 0.2], [1, 1]]},
  {"in": ["right_stick_left"], "threshold": 0.6},
  {"in": ["left_trigger"], "mode": "analog", "curve": [[0, 0], [1, 1]]},
  {"in": ["right_trigger", "btn_rb"], "mode": "analog", "turbo": true},
  {"in": ["left_stick_up"], "mode": "analog", "sustain": true, "window_ms": 50},
  {"in": ["left_stick"], "mode": "analog"},
  {"in": ["touchpad_left", "btn_south"]},
  {"in": ["btn_start"], "mode": "on_release", "turbo": true}
]})";

// Four actions a side, with different targets and modes, so the two swings of the lean exercise
// different mixes of digital, analog and timed entries.
constexpr const char* kLean = R"({"lean_threshold": 0.25,
  "lean_left": [{"out": ["key_shift"]},
                {"out": ["left_stick_left"], "mode": "analog", "threshold": 0.1},
                {"out": ["mouse_x"], "mode": "analog", "curve": [[0, 0], [1, 1]]},
                {"out": ["macro:dodge"], "mode": "long", "window_ms": 100}],
  "lean_right": [{"out": ["btn_south", "btn_east"], "out_gap": [0, 30]},
                 {"out": ["left_stick_right"], "mode": "analog", "threshold": 0.1},
                 {"out": ["midi:cc:1:7"], "mode": "analog", "threshold": 0.0},
                 {"out": ["touch_swipe_x"], "turbo": true}]})";

// Parsing the parameters, preparing the node and growing the containers all happen before the
// counter is built. The timed loop then repeats the tick on the same objects, so what it counts
// belongs to the tick alone.
void BM_MapActionTick(benchmark::State& state) {
  Node node = Node::create(5, "module.map_action", 2);
  node.params = testing::params(kMapAction);
  PreparedParams prepared;
  prepare_map_action(node, prepared);
  tavix::core::BusMap working;
  tavix::core::BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
  // The time step of 1/1000 s matches the 0.001 by which t grows per tick, so inputs and timing
  // agree: a window_ms of 250 corresponds to 250 ticks.
  ModuleCall call{working, node_bus, table, 1.0f / 1000.0f, {}, {}, alias, result, display};
  // The tick does not write btn_east, btn_north, btn_west, dpad_up or btn_start again, so the
  // bindings that need them are timed at rest.
  for (const char* pin : {"btn_south", "btn_east", "btn_lb", "btn_rb", "btn_north", "btn_west",
                          "dpad_up", "btn_start", "btn_touchpad", "touch1_active"}) {
    working.set("pad", pin, Signal::make_bool(false));
  }
  std::uint64_t n = 0;
  const auto tick = [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    // Sticks circle, triggers swing and buttons toggle at different rates.
    working.set("pad", "left_stick_x", Signal::make_float(0.9f * std::sin(t)));
    working.set("pad", "left_stick_y", Signal::make_float(0.9f * std::cos(t)));
    working.set("pad", "right_stick_x", Signal::make_float(0.8f * std::cos(2 * t)));
    working.set("pad", "right_stick_y", Signal::make_float(0.8f * std::sin(2 * t)));
    working.set("pad", "left_trigger", Signal::make_float(0.5f + 0.5f * std::sin(3 * t)));
    working.set("pad", "right_trigger", Signal::make_float(0.5f + 0.5f * std::cos(3 * t)));
    // Integer division turns each button into a square wave of its own length: btn_south is down
    // for ticks 1 to 96 and up for 97 to 193, while btn_lb is down for one block of 41 ticks in
    // three. The unequal lengths bring the chords through different combinations of held and
    // released buttons.
    working.set("pad", "btn_south", Signal::make_bool((n / 97) % 2 == 0));
    working.set("pad", "btn_rb", Signal::make_bool((n / 151) % 2 == 0));
    working.set("pad", "btn_lb", Signal::make_bool((n / 41) % 3 == 0));
    working.set("pad", "btn_touchpad", Signal::make_bool((n / 300) % 2 == 0));
    working.set("pad", "touch1_active", Signal::make_bool(true));
    // The finger swings across zero about every 628 ticks. During the touchpad press of ticks 1 to
    // 299 it is on the positive side, and during the next, 600 to 899, mostly on the negative.
    working.set("pad", "touch1_x", Signal::make_float(std::sin(5 * t)));
    // Clearing keeps the vector's capacity, so refilling it needs no new memory once it has grown.
    result.clear();
    eval_map_action(prepared, 5, call);
  };
  // The left stick is the slowest axis, with a full circle of about 6283 ticks, so 7000 ticks take
  // every axis through its whole range before counting starts.
  for (int i = 0; i < 7000; ++i) tick();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(result.data());
  }
  // The count is read before the counter entry below is added, because that insertion can allocate
  // too.
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  // Comparing with exactly zero is sound here: no allocations divide to 0.0, while a single one in
  // a million ticks still gives a nonzero rate.
  if (per_tick != 0.0) state.SkipWithError("the tick allocated in steady state");
}
BENCHMARK(BM_MapActionTick);

void BM_LeanStageTick(benchmark::State& state) {
  Node node = Node::create(9, "processing.gyro_3dof", 7);
  node.params = testing::params(kLean);
  PreparedParams prepared;
  prepare_gyro3dof_lean_actions(node, prepared);
  NodeState node_state;
  tavix::core::BusMap bus;
  std::vector<Signal> outputs(7, Signal::empty());
  std::uint64_t n = 0;
  const auto tick = [&] {
    // Slot 3 is the only output that moves. It passes 0.25, the lean_threshold above, at tick 127,
    // drops back under it at 1445 and is below -0.25 from 1698 to 3015, so both signs occur in
    // each period of about 3142 ticks.
    outputs[3] = Signal::make_float(std::sin(static_cast<float>(++n) * 0.002f));
    bus.clear();
    eval_gyro3dof_lean_actions(prepared, 9, outputs, node_state, bus, 1.0f / 1000.0f);
  };
  for (int i = 0; i < 7000; ++i) tick();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(bus.bank_count());
  }
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (per_tick != 0.0) state.SkipWithError("the tick allocated in steady state");
}
BENCHMARK(BM_LeanStageTick);

}  // namespace

BENCHMARK_MAIN();
