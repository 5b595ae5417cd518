// The control protocol off the tick loop: decoding a start line that carries the large profile
// (the reader thread's work before a session starts) and writing a device list. Report only.

#include <string>

#include <benchmark/benchmark.h>

#include "bench/large_profile.h"
#include "host/protocol/commands.h"
#include "host/protocol/events.h"

namespace {

using namespace pivora::host;

void BM_DecodeStartLine(benchmark::State& state) {
  auto config = std::make_unique<RunConfig>();
  config->profile_id = "large";
  config->profile = pivora::bench::large_profile();
  config->profile_file = "profiles/large.toml";
  config->device_path = "/dev/hidraw0";
  config->emit = true;
  std::string line;
  write_request(line, Request{1, Start{std::move(config)}});
  line += '\n';
  for (auto _ : state) {
    auto request = decode_request(line);
    if (!request) state.SkipWithError("start line did not decode");
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeStartLine)->Unit(benchmark::kMicrosecond);

void BM_WriteDevices(benchmark::State& state) {
  DevicesEvent event;
  for (std::uint32_t i = 0; i < 4; ++i) {
    Device d;
    d.id = i;
    d.name = "DualSense Wireless Controller";
    d.path = "/dev/hidraw" + std::to_string(i);
    d.buttons = {"south", "east", "west", "north", "back", "guide", "start"};
    event.devices.push_back(d);
  }
  Event e = event;
  std::string out;
  for (auto _ : state) {
    out.clear();
    write_ipc_message(out, e);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteDevices)->Unit(benchmark::kMicrosecond);

}  // namespace
