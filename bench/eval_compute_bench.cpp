// A 32-node graph of compute kinds evaluated once per tick, as the graph tick's node loop does
// for compute nodes. Reports the time of one tick, the time per node and the heap allocations
// per tick in steady state (counted by the test allocation counter); a tick that allocates
// fails the benchmark.
#include <benchmark/benchmark.h>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/engine/eval/testing/compute_graph.h"

namespace {

void BM_ComputeGraphTick(benchmark::State& state) {
  tavix::engine::eval::testing::ComputeGraph g;
  const float dt = 1.0f / 1000.0f;
  // Fill the windows and histories first so the loop measures the steady state.
  for (int i = 0; i < 2000; ++i) g.tick(dt);
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    g.tick(dt);
    benchmark::DoNotOptimize(g.outs.back().data());
  }
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(g.graph.nodes().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (per_tick != 0.0) state.SkipWithError("the tick allocated in steady state");
}
BENCHMARK(BM_ComputeGraphTick);

}  // namespace
