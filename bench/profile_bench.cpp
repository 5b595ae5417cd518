// A large but realistic profile through the profile reader, as the engine reads the watched
// profile file and the desktop program loads its profile list: text in, checked Profile out.
// The time per iteration is the time per profile.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/large_profile.h"
#include "records/profile_io.h"
#include "records/profile_toml.h"

namespace {

using pivora::codec::RecordIo;
using namespace pivora::records;

using pivora::bench::large_profile;

const std::string& profile_text() {
  static const std::string text = RecordIo<Profile>::to_toml(large_profile()).value();
  return text;
}

void BM_ParseProfileToml(benchmark::State& state) {
  const std::string& text = profile_text();
  for (auto _ : state) {
    auto profile = parse_profile_toml(text);
    if (!profile) state.SkipWithError(profile.error().render().c_str());
    benchmark::DoNotOptimize(profile);
  }
  state.counters["bytes_per_profile"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseProfileToml)->Unit(benchmark::kMicrosecond);

// Saving: the profile written as TOML text in the file layout.
void BM_WriteProfileToml(benchmark::State& state) {
  Profile profile = parse_profile_toml(profile_text()).value();
  for (auto _ : state) {
    auto text = RecordIo<Profile>::to_toml(profile);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteProfileToml)->Unit(benchmark::kMicrosecond);

}  // namespace
