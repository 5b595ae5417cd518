// One tick of an AutoMap graph: two controllers forked, selected and combined, a keyboard-and-mouse
// sink fed by the combined bank through its route table, and a physical sink taking feedback
// back. Reports ns per tick and the heap allocations per tick in steady state (counted by the
// test allocation counter), with capture off and on; a tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/steady_ticks.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/preprocess.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/tick.h"

namespace {

using namespace tavix::graph;
using tavix::core::PinKey;
using tavix::core::Signal;

Node node(std::uint64_t id, std::string_view type, std::uint64_t outputs, const char* params) {
  Node n = Node::create(id, type, outputs);
  n.params = tavix::graph::testing::params(params);
  return n;
}

Graph automap_graph() {
  std::vector<Node> nodes;
  Node source = node(1, "device.source", 1, "{}");
  source.key = "pad";
  source.outputs = {"left_trigger"};
  nodes.push_back(std::move(source));
  Node fork = node(2, "module.automap_fork", 2, R"({"_automap_device_id": "pad"})");
  fork.inputs = {NodeLink::none(), NodeLink::to(0, 0)};
  nodes.push_back(std::move(fork));
  Node sel = node(3, "module.automap_selector", 1,
                  R"({"_automap_input_devs": ["pad", "pad2"],
                      "_automap_input_collectors": ["forksel:2:0", ""]})");
  sel.inputs = {NodeLink::to(0, 0), NodeLink::none(), NodeLink::none()};
  nodes.push_back(std::move(sel));
  nodes.push_back(node(4, "module.automap_combiner", 1,
                       R"({"_automap_input_devs": ["pad", "pad2", "midi_in:keys"],
                           "_automap_input_collectors": ["forksel:3:0", "", ""],
                           "combiner_pin_policy": {"left_stick": "ADD", "right_trigger": "OR"},
                           "combiner_motion": "CORRELATE"})"));
  Node keymouse =
      node(10, "device.sink", 0, R"({"mouse_sensitivity": 1.5, "route_touchpad": true})");
  keymouse.binding = make_box<DeviceBinding>();
  keymouse.binding->device = "virtual.keymouse";
  keymouse.binding->pins = {"mouse", "mouse_left", "mouse_right", "key_shift", "btn_south"};
  keymouse.binding->wiring.resize(keymouse.binding->pins.size());
  keymouse.binding->upstream.emplace(
      "combiner:4", std::vector<std::string>{"right_stick", "btn_rb", "btn_lb", "btn_south"});
  keymouse.binding->fallback_device = "pad";
  nodes.push_back(std::move(keymouse));
  Node physical = node(11, "device.sink", 0, "{}");
  physical.binding = make_box<DeviceBinding>();
  physical.binding->device = "pad";
  physical.binding->feedback_channels = {"rumble_strong", "rumble_weak", "lightbar_r"};
  physical.binding->feedback_returns = {{"virtual.ds4", {0.0f, 1.0f, 1.0f}}};
  nodes.push_back(std::move(physical));
  return Graph::from_nodes(std::move(nodes));
}

void run(benchmark::State& state, bool capture) {
  install_publish_evaluators();
  const Graph graph = automap_graph();
  NodeStateTable table;
  EvalState eval;
  eval.capture_disabled = !capture;
  InputSamples samples;
  for (const char* dev : {"pad", "pad2"}) {
    for (const char* pin : {"btn_south", "btn_east", "btn_lb", "btn_rb", "touch1_active"}) {
      samples.insert_or_assign(PinKey(dev, pin), Signal::make_bool(false));
    }
    for (const char* pin : {"left_trigger", "right_trigger", "gyro_x", "gyro_y", "gyro_z",
                            "accel_x", "accel_y", "accel_z", "touch1_x", "touch1_y"}) {
      samples.insert_or_assign(PinKey(dev, pin), Signal::make_float(0.0f));
    }
    samples.insert_or_assign(PinKey(dev, "left_stick"), Signal::make_vec2(0.0f, 0.0f));
    samples.insert_or_assign(PinKey(dev, "right_stick"), Signal::make_vec2(0.0f, 0.0f));
  }
  samples.insert_or_assign(PinKey("midi_in:keys", "midi:cc:1:7"), Signal::make_float(0.5f));
  samples.insert_or_assign(PinKey("virtual.ds4", "rumble_strong"), Signal::make_float(0.3f));
  const float dt = 1.0f / 1000.0f;
  // The trigger drives the selector's choice and the stick the combined motion; one tick moves
  // both a step along a cycle of about 6300 ticks.
  auto trigger = samples.find(tavix::core::PinKeyView{"pad", "left_trigger"});
  auto stick = samples.find(tavix::core::PinKeyView{"pad2", "right_stick"});
  // The map's keys are fixed after this point (only values change), as in the engine, whose
  // callers number their samples map's layout and change the number only when keys come or go:
  // the tick is driven the same way, with one fixed layout number.
  constexpr std::uint64_t samples_layout = 1;
  std::uint64_t n = 0;
  const auto tick = [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    trigger->second = Signal::make_float(0.5f + 0.5f * std::sin(t));
    stick->second = Signal::make_vec2(0.5f * std::sin(t), 0.5f * std::cos(t));
    eval_graph_tick(graph, table, samples, samples_layout, dt, eval);
  };
  // A whole cycle first, so that every bank and pin the loop will see exists: the loop then
  // measures the steady state.
  pivora::bench::measure_steady_ticks(
      state,
      [&] {
        tick();
        benchmark::DoNotOptimize(eval.output_bus.bank_count());
      },
      7000);
}

void BM_AutomapTick(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_AutomapTick);

void BM_AutomapTickWithCapture(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_AutomapTickWithCapture);

// What a "midi_out:" sink sends from a module's bank (a few marked MIDI pins among others) with
// thru from its "midi_in:" device, by name and by the ids kept from tick to tick.
struct MidiSinkBuses {
  tavix::core::BusMap node_bus;
  tavix::core::BusMap working;
  MidiSinkBuses() {
    for (int k = 0; k < 8; ++k) {
      set_output_pin("remap:1", "midi:cc:1:" + std::to_string(k), Signal::make_float(0.5f),
                     node_bus);
      node_bus.set("remap:1", "extra:" + std::to_string(k), Signal::make_float(0.1f));
      working.set("midi_in:k", "midi:note:1:" + std::to_string(60 + k), Signal::make_bool(true));
    }
  }
};

void BM_MidiSinkPinsByName(benchmark::State& state) {
  const MidiSinkBuses buses;
  for (auto _ : state) {
    auto pins =
        collect_midi_sink_pins("remap:1", true, "midi_in:k", true, buses.working, buses.node_bus);
    benchmark::DoNotOptimize(pins.data());
  }
}
BENCHMARK(BM_MidiSinkPinsByName);

void BM_MidiSinkPinsById(benchmark::State& state) {
  const MidiSinkBuses buses;
  const tavix::core::SignalBank& source =
      buses.node_bus.bank_at(*buses.node_bus.find_bank("remap:1"));
  const tavix::core::SignalBank& device =
      buses.working.bank_at(*buses.working.find_bank("midi_in:k"));
  MidiSinkPins pins;
  for (auto _ : state) {
    const auto sent = pins.collect(&source, buses.node_bus, true, &device, buses.working);
    benchmark::DoNotOptimize(sent.data());
  }
}
BENCHMARK(BM_MidiSinkPinsById);

}  // namespace

BENCHMARK_MAIN();
