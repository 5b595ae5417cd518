// eval_graph_tick on a realistic graph: one controller source with sticks, triggers, gyro and
// touch, twenty compute nodes and one device sink; and on the same graph with an open menu that
// blocks a stick and publishes a macro pin every tick and a 25-point response curve. Reports ns
// per tick and the heap allocations per tick in steady state (counted by the test allocation
// counter), with capture off and on; a tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/steady_ticks.h"
#include "tavix/engine/eval/modules/menus/menu.h"
#include "tavix/engine/eval/testing/tick_graph.h"

namespace {

using tavix::engine::eval::eval_graph_tick;
using tavix::engine::eval::testing::TickGraph;

void run(benchmark::State& state, bool capture, bool module_banks = false) {
  if (module_banks) tavix::engine::eval::install_menu_evaluator();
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

}  // namespace
