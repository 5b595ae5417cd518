// eval_graph_tick on a realistic graph: one controller source with sticks, triggers, gyro and
// touch, twenty compute nodes and one device sink. Reports ns per tick and the heap
// allocations per tick in steady state (counted by this program's operator new), which must be
// zero with capture off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "tavix/engine/eval/testing/tick_graph.h"

namespace {

std::size_t g_allocations = 0;

// The replaced operators reach malloc and free through pointers, so that the compiler does not
// pair an inlined delete with the new that it sees and take the pair for a mismatch.
void* (*volatile g_malloc)(std::size_t) = std::malloc;
void (*volatile g_free)(void*) = std::free;

void* counted_alloc(std::size_t size) {
  ++g_allocations;
  if (void* p = g_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void operator delete(void* p) noexcept {
  g_free(p);
}
void operator delete[](void* p) noexcept {
  g_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  g_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  g_free(p);
}

namespace {

using tavix::engine::eval::eval_graph_tick;
using tavix::engine::eval::testing::TickGraph;

void run(benchmark::State& state, bool capture) {
  TickGraph g(capture);
  const float dt = 1.0f / 1000.0f;
  // Fill the windows and histories first so the loop measures the steady state.
  for (int i = 0; i < 2000; ++i) g.tick(dt);
  // The stick moves every tick; only its value changes, so the samples map keeps its nodes.
  auto stick = g.samples.find(tavix::core::PinKeyView{"sdl:selected", "left_stick"});
  std::uint64_t n = 0;
  const std::size_t before = g_allocations;
  for (auto _ : state) {
    const float t = static_cast<float>(++n) * 0.001f;
    stick->second = tavix::core::Signal::make_vec2(0.5f * std::sin(t), 0.5f * std::cos(t));
    eval_graph_tick(g.graph, g.table, g.samples, dt, g.state);
    benchmark::DoNotOptimize(g.state.output_bus.bank_count());
  }
  const double per_tick =
      static_cast<double>(g_allocations - before) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (!capture && per_tick != 0.0) state.SkipWithError("the tick allocated in steady state");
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

}  // namespace
