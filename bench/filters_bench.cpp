// Cost of the motion filter scripts on the per-sample path: each of the front-end's templates
// per run, a whole bank stage, and the price of one interpreter operation. A sample may spend
// 4096 operations at up to 1000 samples per second.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/filter_runs.h"
#include "filters/filter_bank.h"
#include "filters/filter_runtime.h"

namespace {

using pivora::bench::make_config;
using pivora::bench::next_sample;
using pivora::bench::template_source;
using pivora::filters::FilterConfig;
using pivora::filters::FilterSample;
using pivora::filters::FilterStage;

void run_template(benchmark::State& state, const char* file, std::map<std::string, double> params) {
  pivora::bench::run_filter(state, make_config(template_source(file), std::move(params)));
}

void BM_PassThrough(benchmark::State& state) {
  run_template(state, "passthrough.rhai", {});
}
void BM_Smoothing(benchmark::State& state) {
  run_template(state, "smoothing.rhai", {{"tau_ms", 12}});
}
void BM_Median(benchmark::State& state) {
  run_template(state, "median.rhai", {{"window", static_cast<double>(state.range(0))}});
}

// One stage of a bank holding the smoothing template: what the engine pays per sample.
void BM_BankStage(benchmark::State& state) {
  const FilterConfig list[] = {make_config(template_source("smoothing.rhai"), {{"tau_ms", 12}})};
  auto bank = pivora::filters::FilterBank::create(list);
  if (!bank) {
    state.SkipWithError(bank.error().render().c_str());
    return;
  }
  std::uint64_t i = 0;
  for (auto _ : state) {
    FilterSample s = next_sample(i++);
    benchmark::DoNotOptimize(bank->run_stage(FilterStage::raw_gyro, s));
  }
}

// A loop of simple statements: the time per run divided by the operations it counted.
void BM_Operation(benchmark::State& state) {
  auto f = pivora::filters::compile_filter(make_config(
      "fn process(s, p) { let i = 0; let x = 0.0; while i < 200 { x += s.x * 0.5; i += 1; } "
      "[x, 0, 0] }",
      {}));
  if (!f) {
    state.SkipWithError(f.error().render().c_str());
    return;
  }
  std::uint64_t ops = 0, failures = 0;
  std::uint64_t i = 0;
  for (auto _ : state) {
    auto r = (*f)->run(next_sample(i++), 4096);
    failures += !r;
    benchmark::DoNotOptimize(r);
    ops += (*f)->operations_used();
  }
  state.counters["failed_runs"] = static_cast<double>(failures);
  state.counters["time_per_op"] = benchmark::Counter(
      static_cast<double>(ops), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ops"] = static_cast<double>((*f)->operations_used());
}

}  // namespace

BENCHMARK(BM_PassThrough);
BENCHMARK(BM_Smoothing);
BENCHMARK(BM_Median)->Arg(3)->Arg(15);
BENCHMARK(BM_BankStage);
BENCHMARK(BM_Operation);
