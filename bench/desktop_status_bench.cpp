// The desktop program's status lock: how long it is held to store a full engine status (64
// mapping entries, an output preview with 64-point traces, every optional part present) and to
// copy the whole snapshot (that status, 8 devices, 60 log lines of 2000 characters) as the
// snapshot and workspace commands do. Each is timed inside the lock; the goal is a p99 of at most
// 50 µs, so the output reader, the policy loop and the commands never wait long on each other.
// Report only.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/engine_client/engine_client.h"
#include "desktop/records/sample_records.h"

namespace {

using namespace pivora;
using Clock = std::chrono::steady_clock;

std::shared_ptr<desktop::engine_client::EngineClient> full_client() {
  auto client = desktop::engine_client::EngineClient::create({});
  client->update_snapshot([](desktop::EngineSnapshot& s) {
    s.status = desktop::testing::sample_status(64, 64);
    s.devices.assign(8, desktop::testing::sample_device());
  });
  for (int i = 0; i < 60; ++i) client->push_log(std::string(2000, 'x'));
  return client;
}

void report(benchmark::State& state, std::vector<double>& held_us) {
  std::sort(held_us.begin(), held_us.end());
  const auto at = [&](double q) {
    return held_us.empty() ? 0.0 : held_us[static_cast<std::size_t>(q * (held_us.size() - 1))];
  };
  state.counters["held_p50_us"] = at(0.50);
  state.counters["held_p99_us"] = at(0.99);
  state.counters["held_max_us"] = at(1.0);
  state.counters["goal_p99_us"] = 50;
}

double since_us(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_StoreFullStatus(benchmark::State& state) {
  auto client = full_client();
  const protocol::Status status = desktop::testing::sample_status(64, 64);
  std::vector<double> held;
  held.reserve(1 << 20);
  for (auto _ : state) {
    client->update_snapshot([&](desktop::EngineSnapshot& s) {
      const auto start = Clock::now();
      s.status = status;
      held.push_back(since_us(start));
    });
  }
  report(state, held);
}
BENCHMARK(BM_StoreFullStatus)->Unit(benchmark::kMicrosecond);

void BM_CopyFullSnapshot(benchmark::State& state) {
  auto client = full_client();
  std::vector<double> held;
  held.reserve(1 << 20);
  for (auto _ : state) {
    desktop::EngineSnapshot copy;
    client->update_snapshot([&](desktop::EngineSnapshot& s) {
      const auto start = Clock::now();
      copy = s;
      held.push_back(since_us(start));
    });
    benchmark::DoNotOptimize(copy);
  }
  report(state, held);
}
BENCHMARK(BM_CopyFullSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
