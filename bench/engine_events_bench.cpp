// The desktop program's reader of engine event lines: one full status line (64 mapping entries,
// an output preview with 64-point traces, every optional part present) read into a status
// record. A status arrives every 33 ms; the read should stay well under 300 µs.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/records/engine_lines.h"
#include "desktop/records/sample_records.h"

namespace {

using namespace pivora;

void BM_ReadFullStatusLine(benchmark::State& state) {
  protocol::Event event = protocol::StatusEvent{
      std::make_unique<protocol::Status>(desktop::testing::sample_status(64, 64))};
  std::string line;
  protocol::write_ipc_message(line, event);
  line += '\n';
  for (auto _ : state) {
    auto read = desktop::read_engine_event(line);
    if (!read) state.SkipWithError("status line did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ReadFullStatusLine)->Unit(benchmark::kMicrosecond);

}  // namespace
