#pragma once

// What the filter benchmarks share: the front-end's templates, a filter configuration, a stream
// of samples and the timed loop of one filter's runs.

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "filters/filter_runtime.h"

namespace pivora::bench {

inline std::string template_source(const char* file) {
  std::ifstream in(std::string(PIVORA_FILTER_TEMPLATES) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline filters::FilterConfig make_config(std::string source, std::map<std::string, double> params) {
  filters::FilterConfig c;
  c.id = "bench";
  c.name = "bench";
  c.stage = filters::FilterStage::raw_gyro;
  c.source = std::move(source);
  c.params = std::move(params);
  return c;
}

inline filters::FilterSample next_sample(std::uint64_t i) {
  filters::FilterSample s;
  s.x = s.raw_x = 10.0 + static_cast<double>(i % 7);
  s.y = s.raw_y = -3.0 + static_cast<double>(i % 5) * 0.5;
  s.z = s.raw_z = 0.25 * static_cast<double>(i % 3);
  s.dt = 0.001;
  s.host_ns = i * 1'000'000;
  s.sensor_ns = i * 1'000'000;
  return s;
}

// Runs the filter once per iteration on a new sample; returns the operations of its last run.
inline void run_filter(benchmark::State& state, const filters::FilterConfig& config) {
  auto f = filters::compile_filter(config);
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

}  // namespace pivora::bench
