// Cost of the motion filter scripts on the per-sample path: each of the front-end's templates
// per run, a whole bank stage, and the price of one interpreter operation. A sample may spend
// 4096 operations at up to 1000 samples per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "filters/filter_bank.h"
#include "filters/filter_runtime.h"

namespace {

using pivora::filters::FilterConfig;
using pivora::filters::FilterSample;
using pivora::filters::FilterStage;

std::string template_source(const char* file) {
  std::ifstream in(std::string(PIVORA_FILTER_TEMPLATES) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FilterConfig make_config(std::string source, std::map<std::string, double> params) {
  FilterConfig c;
  c.id = "bench";
  c.name = "bench";
  c.stage = FilterStage::raw_gyro;
  c.source = std::move(source);
  c.params = std::move(params);
  return c;
}

FilterSample next_sample(std::uint64_t i) {
  FilterSample s;
  s.x = s.raw_x = 10.0 + static_cast<double>(i % 7);
  s.y = s.raw_y = -3.0 + static_cast<double>(i % 5) * 0.5;
  s.z = s.raw_z = 0.25 * static_cast<double>(i % 3);
  s.dt = 0.001;
  s.host_ns = i * 1'000'000;
  s.sensor_ns = i * 1'000'000;
  return s;
}

void run_template(benchmark::State& state, const char* file, std::map<std::string, double> params) {
  auto f = pivora::filters::compile_filter(make_config(template_source(file), std::move(params)));
  if (!f) {
    state.SkipWithError(f.error().render().c_str());
    return;
  }
  std::uint64_t i = 0, failures = 0;
  for (auto _ : state) {
    auto r = (*f)->run(next_sample(i++), 4096);
    // A run fails only when the thread was held up past the 5 ms budget; count it and go on.
    failures += !r;
    benchmark::DoNotOptimize(r);
  }
  state.counters["ops"] = static_cast<double>((*f)->operations_used());
  state.counters["failed_runs"] = static_cast<double>(failures);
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
