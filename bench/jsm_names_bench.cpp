// The setting work a JoyShockMapper tab does on every tick for each held chord setting: the
// setting name classified and its value applied in the quiet form, which composes no text.

#include <benchmark/benchmark.h>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/jsm/values.h"

namespace {

using namespace tavix::graph::jsm;

void run(benchmark::State& state, std::string_view name, std::string_view value) {
  JsmSettings settings;
  std::size_t ticks = 0;
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    const auto key = classify_jsm_setting(name);
    benchmark::DoNotOptimize(apply_jsm_setting_quiet(name, value, *key, settings));
    benchmark::DoNotOptimize(settings);
    ++ticks;
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations.count()) / static_cast<double>(ticks ? ticks : 1);
}

void BM_JsmChordGyroSens(benchmark::State& state) {
  run(state, "gyro_sens", "2.5 3");
}
BENCHMARK(BM_JsmChordGyroSens);

void BM_JsmChordStickMode(benchmark::State& state) {
  run(state, "RIGHT_STICK_MODE", "FLICK");
}
BENCHMARK(BM_JsmChordStickMode);

void BM_JsmChordTriggerEffect(benchmark::State& state) {
  run(state, "RIGHT_TRIGGER_EFFECT", "MACHINE 1 9 7 7 200 20");
}
BENCHMARK(BM_JsmChordTriggerEffect);

}  // namespace

BENCHMARK_MAIN();
