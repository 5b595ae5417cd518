// The per-sample motion helpers and the device side of a tick: one step of the gyro
// auto-calibration and gravity tracking, one tick of the motion correlation of two locked
// inputs, one trackpad step, and the post passes of a tick for one physical controller with
// routed feedback on all three levels, trigger clicks and its pad-click, trackpad and grip
// settings. Reports ns per call and heap allocations per call in steady state; a call that
// allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/steady_ticks.h"
#include "engine/gamepad_motion.h"
#include "tavix/core/busmap.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/combiner_motion.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/feedback.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/trackpad.h"

namespace {

using namespace tavix::graph;
using tavix::core::BusMap;
using tavix::core::Signal;

void BM_GamepadMotionStep(benchmark::State& state) {
  using pivora::engine::MotionVec;
  pivora::engine::GamepadMotion* m = pivora::engine::gamepad_motion_create();
  MotionVec gyro{};
  MotionVec gravity{};
  int n = 0;
  // A controller that rests with a little noise and now and then turns: the calibration
  // windows open, judge and update, and gravity follows the turns.
  pivora::bench::measure_steady_ticks(state, [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    const bool turning = (n / 3000) % 2 == 1;
    const MotionVec g{0.8f + 0.1f * std::sin(t * 40.0f), -0.4f,
                      turning ? 60.0f * std::sin(t) : 0.3f};
    const MotionVec a{0.02f * std::sin(t), -0.6f, -0.8f};
    pivora::engine::gamepad_motion_step(m, g, a, 0.001f, true, gyro, gravity);
    benchmark::DoNotOptimize(gyro);
    benchmark::DoNotOptimize(gravity);
  });
  pivora::engine::gamepad_motion_destroy(m);
}
BENCHMARK(BM_GamepadMotionStep);

void discard_line(std::string_view) {}

void BM_CorrelateMotionLocked(benchmark::State& state) {
  constexpr float kDt = 0.001f;
  // The lock line is not part of the measure.
  const CorrelationLogSink previous = set_correlation_log_sink(discard_line);
  std::vector<MotionRecord> records(2);
  for (MotionRecord& r : records) {
    r.kind = 0;
    r.gyro_present = true;
    r.accel_present = true;
    r.accel = {0.0f, 0.0f, 1.0f};
  }
  const std::vector<std::string> keys{"pad|", "band|"};
  Box<CorrelationState> correlation;
  MotionRecord out;
  int n = 0;
  // The second device is the first turned a quarter about z, with a little noise of its own.
  const auto tick = [&] {
    const float t = static_cast<float>(++n) * kDt;
    const std::array<float, 3> p{100.0f * std::sin(4.4f * t), 100.0f * std::cos(4.4f * t),
                                 30.0f * std::sin(1.7f * t)};
    records[0].gyro = p;
    records[1].gyro = {p[1] + 0.3f * std::sin(t * 97.0f), -p[0], p[2]};
    correlate_motion(out, true, 1.0f, records, keys, correlation, kDt);
    benchmark::DoNotOptimize(out);
  };
  pivora::bench::measure_steady_ticks(state, tick, 3000);
  if (!correlation || correlation->pairs.empty() || !correlation->pairs[0].locked) {
    state.SkipWithError("the pair did not lock");
  }
  set_correlation_log_sink(previous);
}
BENCHMARK(BM_CorrelateMotionLocked);

void BM_TrackpadStep(benchmark::State& state) {
  TrackpadState pad;
  TrackpadOutput out;
  int n = 0;
  // One finger moving, then two scrolling, then lifted: pointer, scroll and tap paths.
  pivora::bench::measure_steady_ticks(state, [&] {
    const int phase = (++n / 64) % 3;
    const float x = 0.001f * static_cast<float>(n % 64);
    TrackpadFrame f;
    f.t0_active = phase < 2;
    f.t0 = {x, 0.2f};
    f.t1_active = phase == 1;
    f.t1 = {x + 0.3f, 0.2f};
    f.click = n % 200 == 0;
    trackpad_step(out, pad, f, 0.001f, true);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_TrackpadStep);

// The post passes of one tick for one controller: routed feedback on the net, override and
// inject levels (a wired channel among its channels), a click tone setting, trigger clicks on
// HD amplitude channels, and the pad-click, trackpad and grip settings.
void BM_FeedbackPostPass(benchmark::State& state) {
  install_feedback_steps();
  std::vector<Node> nodes;
  Node pad = Node::create(1, "device.sink", 0);
  pad.params = tavix::graph::testing::params(
      R"({"trig_click_on": true, "ltrig_click_soft": 0.3, "pad_click_split": true,
          "pad_click_tone_l": true, "tp_click_force": 0.4, "grip_touch": 0.2})");
  pad.binding = make_box<DeviceBinding>();
  DeviceBinding& b = *pad.binding;
  b.device = "pad";
  b.feedback_channels = {"rumble_strong", "rumble_weak", "lightbar_r", "lightbar_g",
                         "lightbar_b",    "hd_l_amp",    "hd_l_freq",  "hd_r_amp",
                         "hd_r_freq",     "player_led",  "tp_l_click", "tp_r_click"};
  b.channel_wires.resize(b.feedback_channels.size());
  b.channel_wires[1].push_back({0, 0});  // "rumble_weak" is wired
  b.pins = b.feedback_channels;
  b.wiring.resize(b.pins.size());
  nodes.push_back(std::move(pad));
  const Graph graph = Graph::from_nodes(std::move(nodes));

  const std::vector<std::vector<Signal>> outs(1);
  const AliasMap alias;
  NodeStateTable table;
  BusMap working;
  BusMap node_bus;
  BusMap output;
  std::vector<std::string> new_keys;
  int n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    working.clear();
    working.set("pad", "left_trigger", Signal::make_float(n % 100 < 50 ? 0.8f : 0.0f));
    node_bus.clear();
    node_bus.set("feedback_net:pad", "rumble_strong", Signal::make_float(0.3f));
    node_bus.set("feedback_net:pad", "lightbar_g", Signal::make_float(0.5f));
    node_bus.set("feedback_override:pad", "rumble_strong", Signal::make_float(0.6f));
    node_bus.set("feedback_inject:pad", "tp_l_click", Signal::make_bool(n % 10 == 0));
    node_bus.set("feedback_inject:pad", "lightbar_r", Signal::make_float(std::sin(t)));
    node_bus.set("feedback_click_tone:pad", "tp_l_click_hz", Signal::make_float(180.0f));
    output.clear();
    output.set("pad", "rumble_weak", Signal::make_float(0.2f));
    run_post_passes(graph, outs, alias, table, working, node_bus, output, 0.001f, new_keys);
    benchmark::DoNotOptimize(output);
  });
}
BENCHMARK(BM_FeedbackPostPass);

}  // namespace

BENCHMARK_MAIN();
