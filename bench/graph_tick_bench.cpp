// eval_graph_tick on a realistic graph: one controller source with sticks, triggers, gyro and
// touch, twenty compute nodes and one device sink; and on the same graph with an open menu that
// blocks a stick and publishes a macro pin every tick and a 25-point response curve. Reports ns
// per tick and the heap allocations per tick in steady state (counted by the test allocation
// counter), with capture off and on; a tick that allocates fails the benchmark. The
// pass-through case is a conditioning graph: one controller source whose 38 pins are wired
// straight to a device sink, fed 54 samples of which one stick and one trigger move. The gyro
// module case is the smallest graph a stateful module makes: one source of a motion bank, a 3DOF
// node reading its six motion pins and a self sink of two pins, the eight samples overwritten in
// place every tick under a layout number, as a gyro sample reaches it.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "bench/steady_ticks.h"
#include "tavix/graph/modules/install_list.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/tick_graph.h"

namespace {

using tavix::core::PinKey;
using tavix::core::PinKeyView;
using tavix::core::Signal;
using tavix::graph::eval_graph_tick;
using tavix::graph::testing::TickGraph;

// A self sink on `device` publishing `pins`, pin i fed by the wires of wiring[i].
void add_self_sink(tavix::graph::testing::NodeList& list, std::string_view device,
                   std::vector<std::string> pins,
                   std::vector<std::vector<tavix::graph::WireSource>> wiring) {
  using namespace tavix::graph;
  const auto sink = list.add("device.sink", "{}", {}, 0);
  Node& s = list.nodes[sink];
  s.key = std::string(device);
  s.self_sink = true;
  auto binding = make_box<DeviceBinding>();
  binding->device = std::string(device);
  binding->pins = std::move(pins);
  binding->wiring = std::move(wiring);
  s.binding = std::move(binding);
}

void run(benchmark::State& state, bool capture, bool module_banks = false) {
  if (module_banks) tavix::graph::install_menu_evaluator();
  TickGraph g(capture, module_banks);
  const float dt = 1.0f / 1000.0f;
  // The stick moves every tick; only its value changes, so the samples map keeps its nodes.
  auto stick = g.samples.find(tavix::core::PinKeyView{"sdl:selected", "left_stick"});
  std::uint64_t n = 0;
  // Settled first so that the windows and histories are full.
  pivora::bench::measure_steady_ticks(state, [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    stick->second = tavix::core::Signal::make_vec2(0.5f * std::sin(t), 0.5f * std::cos(t));
    eval_graph_tick(g.graph, g.table, g.samples, dt, g.state);
    benchmark::DoNotOptimize(g.state.output_bus.bank_count());
  });
}

void BM_EvalGraphTick(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_EvalGraphTick);

// With the capture tables filled for the front-end every tick.
void BM_EvalGraphTickWithCapture(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_EvalGraphTickWithCapture);

// With held pins, macro values and a curve longer than the inline point list.
void BM_EvalGraphTickModuleBanks(benchmark::State& state) {
  run(state, false, true);
}
BENCHMARK(BM_EvalGraphTickModuleBanks);

void BM_EvalGraphTickModuleBanksWithCapture(benchmark::State& state) {
  run(state, true, true);
}
BENCHMARK(BM_EvalGraphTickModuleBanksWithCapture);

constexpr std::array<std::string_view, 38> kPassedPins = {
    "btn_south",    "btn_east",      "btn_west",     "btn_north",     "btn_back",
    "btn_guide",    "btn_start",     "btn_ls",       "btn_rs",        "btn_lb",
    "btn_rb",       "dpad_up",       "dpad_down",    "dpad_left",     "dpad_right",
    "btn_misc1",    "btn_rp1",       "btn_lp1",      "btn_rp2",       "btn_lp2",
    "btn_touchpad", "btn_misc2",     "btn_misc3",    "btn_misc4",     "btn_misc5",
    "btn_misc6",    "left_stick_x",  "left_stick_y", "right_stick_x", "right_stick_y",
    "left_trigger", "right_trigger", "left_stick",   "right_stick",   "btn_lt_dig",
    "btn_rt_dig",   "touch1_active", "touch2_active"};

// Samples the source does not pass on (directions, zones and swipes the caller derives).
constexpr std::array<std::string_view, 16> kOtherPins = {
    "left_stick_left",  "left_stick_right",  "left_stick_up",     "left_stick_down",
    "right_stick_left", "right_stick_right", "right_stick_up",    "right_stick_down",
    "left_stick_inner", "left_stick_outer",  "right_stick_inner", "right_stick_outer",
    "touch_swipe_up",   "touch_swipe_down",  "touch_swipe_left",  "touch_swipe_right"};

void BM_EvalGraphTickPassThrough(benchmark::State& state) {
  using namespace tavix::graph;
  constexpr std::string_view kDevice = "sdl:selected";
  // The sink routing runs as it does in a host.
  install_publish_evaluators();
  testing::NodeList list(0);
  std::string radial = "[1";
  for (int i = 1; i < 72; ++i) radial += ", 1";
  radial += "]";
  const auto src = list.add("device.source",
                            R"({"deadzone": 0.1, "deadzone_r": 0.1, "ltrig_min": 0, "ltrig_max": 1,
                                "rtrig_min": 0, "rtrig_max": 1, "digital_triggers": false,
                                "lstick_center": [0, 0], "rstick_center": [0, 0],
                                "stick_rebound_enabled": false, "lstick_radial": )" +
                                radial + R"(, "rstick_radial": )" + radial + "}",
                            {}, kPassedPins.size());
  list.nodes[src].key = std::string(kDevice);
  list.nodes[src].outputs.assign(kPassedPins.begin(), kPassedPins.end());
  std::vector<std::vector<WireSource>> wiring;
  for (std::uint64_t i = 0; i < kPassedPins.size(); ++i) wiring.push_back({{src, i}});
  add_self_sink(list, "pivora.processed_input", {kPassedPins.begin(), kPassedPins.end()},
                std::move(wiring));
  const Graph graph = Graph::from_nodes(std::move(list.nodes));

  NodeStateTable table;
  EvalState eval;
  eval.capture_disabled = true;
  InputSamples samples;
  for (std::string_view pin : kPassedPins) {
    Signal v = Signal::make_bool(false);
    if (pin.ends_with("_x") || pin.ends_with("_y") || pin.ends_with("trigger")) {
      v = Signal::make_float(0.0f);
    }
    if (pin == "left_stick" || pin == "right_stick") v = Signal::make_vec2(0.0f, 0.0f);
    samples.insert_or_assign(PinKey(kDevice, pin), v);
  }
  for (std::string_view pin : kOtherPins) {
    samples.insert_or_assign(PinKey(kDevice, pin), Signal::make_bool(false));
  }
  auto stick = samples.find(PinKeyView{kDevice, "left_stick"});
  auto trigger = samples.find(PinKeyView{kDevice, "right_trigger"});
  const float dt = 1.0f / 1000.0f;
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    stick->second = Signal::make_vec2(0.5f * std::sin(t), 0.5f * std::cos(t));
    trigger->second = Signal::make_float(0.5f + 0.5f * std::sin(3 * t));
    eval_graph_tick(graph, table, samples, dt, eval);
    benchmark::DoNotOptimize(eval.output_bus.bank_count());
  });
}
BENCHMARK(BM_EvalGraphTickPassThrough);

void BM_EvalGraphTickGyroModule(benchmark::State& state) {
  using namespace tavix::graph;
  constexpr std::string_view kBank = "motion.sensor";
  install_all_modules();
  testing::NodeList list(0);
  const auto src = list.add("device.source", "{}", {}, 1);
  list.nodes[src].key = std::string(kBank);
  list.nodes[src].outputs = {"reset"};
  const auto gyro = list.add("processing.gyro_3dof",
                             R"({"_automap_device_id": "motion.sensor", "family": "pointer",
                                 "axis": "player", "orient_source": "computed",
                                 "orient_drift": 1.0, "edge_mode": "off"})",
                             {NodeLink::none(), NodeLink::to(src, 0)}, 7);
  add_self_sink(list, "motion.result", {"aim", "orientation"}, {{{gyro, 0}}, {{gyro, 5}}});
  const Graph graph = Graph::from_nodes(std::move(list.nodes));

  NodeStateTable table;
  EvalState eval;
  eval.capture_disabled = true;
  constexpr std::array<std::string_view, 8> kPins = {
      "gyro_x", "gyro_y", "gyro_z", "accel_x", "accel_y", "accel_z", "reset", "__orient_neutral"};
  InputSamples samples;
  std::array<Signal*, 8> places{};
  for (std::size_t i = 0; i < kPins.size(); ++i) {
    const Signal zero = i < 6 ? Signal::make_float(0.0f) : Signal::make_bool(false);
    samples.insert_or_assign(PinKey(kBank, kPins[i]), zero);
  }
  for (std::size_t i = 0; i < kPins.size(); ++i) {
    places[i] = &samples.find(PinKeyView{kBank, kPins[i]})->second;
  }
  const float dt = 1.0f / 1000.0f;
  constexpr std::uint64_t kLayout = 0x6d6f74696f6e;  // the map is never reshaped
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    const float t = static_cast<float>(++n) * 0.01f;
    *places[0] = Signal::make_float(0.002f * std::sin(t * 0.7f));
    *places[1] = Signal::make_float(0.004f * std::sin(t));
    *places[2] = Signal::make_float(0.05f * std::cos(t * 0.3f));
    *places[3] = Signal::make_float(0.01f * std::sin(t));
    *places[5] = Signal::make_float(0.125f);
    eval_graph_tick(graph, table, samples, kLayout, dt, eval);
    benchmark::DoNotOptimize(eval.output_bus.bank_count());
  });
}
BENCHMARK(BM_EvalGraphTickGyroModule);

}  // namespace
