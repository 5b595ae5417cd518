// A 32-node graph of compute kinds evaluated once per tick, as the graph tick's node loop does
// for compute nodes. Reports the time of one tick and the time per node.
#include <benchmark/benchmark.h>

#include "tavix/engine/eval/testing/compute_graph.h"

namespace {

void BM_ComputeGraphTick(benchmark::State& state) {
  tavix::engine::eval::testing::ComputeGraph g;
  const float dt = 1.0f / 1000.0f;
  // Fill the windows and histories first so the loop measures the steady state.
  for (int i = 0; i < 2000; ++i) g.tick(dt);
  for (auto _ : state) {
    g.tick(dt);
    benchmark::DoNotOptimize(g.outs.back().data());
  }
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(g.graph.nodes().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeGraphTick);

}  // namespace
