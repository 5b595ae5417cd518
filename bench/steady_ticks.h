#pragma once

// The steady-state loop of the per-tick benchmarks: settle first, so that every bank, pin and
// buffer the tick will need exists, then time the ticks while counting heap allocations. A tick
// that allocates fails the benchmark, unless the caller only reports its allocations.

#include <benchmark/benchmark.h>

#include "tavix/core/testing/alloc_counter.h"

namespace pivora::bench {

template <class Tick>
void measure_steady_ticks(benchmark::State& state, Tick&& tick, int settle = 5000,
                          bool fail_on_allocation = true) {
  for (int i = 0; i < settle; ++i) tick();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) tick();
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (per_tick != 0.0 && fail_on_allocation)
    state.SkipWithError("the node-tick allocated in steady state");
}

}  // namespace pivora::bench
