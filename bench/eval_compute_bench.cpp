// A 32-node graph of compute kinds evaluated once per tick, as the graph tick's node loop does
// for compute nodes. Reports the time of one tick, the time per node and the heap allocations
// per tick in steady state; a tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include "bench/steady_ticks.h"
#include "tavix/graph/testing/compute_graph.h"

namespace {

void BM_ComputeGraphTick(benchmark::State& state) {
  tavix::graph::testing::ComputeGraph g;
  const float dt = 1.0f / 1000.0f;
  // Settled first so that the windows and histories are full.
  pivora::bench::measure_steady_ticks(state, [&] {
    g.tick(dt);
    benchmark::DoNotOptimize(g.outs.back().data());
  });
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(g.graph.nodes().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeGraphTick);

}  // namespace
