// The two commands the windows poll, answered as the dispatcher's body answers them on the
// delivering thread: `snapshot` (the whole engine snapshot as text: a full status with 64 mapping
// entries and 64-point output traces, 8 devices, 60 log lines of 2000 characters) and
// `controller_overlay_state` (the settings and the engine's side under their locks, the overlay's
// reply with the whole fresh status). The main window polls the snapshot every 150 ms and the
// overlay its state every 33 ms; the goal is a median of at most 200 µs each, or the run fails.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/commands/state_commands.h"
#include "desktop/engine_client/readers.h"
#include "desktop/records/sample_records.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace pivora;
using Clock = std::chrono::steady_clock;

constexpr double kGoalUs = 200;

// An application state whose engine client holds a full snapshot with a fresh status (the clock
// stands still), on a device the overlay shows.
struct FullState {
  FullState() {
    desktop::engine_client::EngineClient::Options options;
    options.clock = &clock;
    engine = desktop::engine_client::EngineClient::create(std::move(options));
    desktop::Settings settings;
    settings.controller_overlay.enabled = true;
    settings.controller_overlay.content = desktop::OverlayContent::both;
    state = std::make_unique<desktop::app::AppState>(
        engine, desktop::store::Store(std::filesystem::temp_directory_path() / "commands-bench"),
        std::vector<std::string>{}, settings);
    protocol::Status status = desktop::testing::sample_status(64, 64);
    status.state = "running";
    desktop::engine_client::handle_engine_event(
        *engine, protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
    engine->update_snapshot([](desktop::EngineSnapshot& s) {
      s.engine_ready = true;
      s.devices.assign(8, desktop::testing::sample_device());
    });
    for (int i = 0; i < 60; ++i) engine->push_log(std::string(2000, 'x'));
  }
  platform::testing::FakeClock clock;
  std::shared_ptr<desktop::engine_client::EngineClient> engine;
  std::unique_ptr<desktop::app::AppState> state;
};

// Times `answer` per call; reports the median, p99 and reply size, and fails past the goal.
template <class Answer>
void timed(benchmark::State& state, Answer&& answer) {
  std::vector<double> took_us;
  took_us.reserve(1 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string reply = answer();
    took_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  std::sort(took_us.begin(), took_us.end());
  const auto at = [&](double q) {
    return took_us.empty() ? 0.0 : took_us[static_cast<std::size_t>(q * (took_us.size() - 1))];
  };
  state.counters["reply_p50_us"] = at(0.50);
  state.counters["reply_p99_us"] = at(0.99);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["goal_p50_us"] = kGoalUs;
  // The trial runs that size the batch are too short to judge.
  if (took_us.size() >= 100 && at(0.50) > kGoalUs) {
    state.SkipWithError("a polled reply took more than 200 us");
  }
}

void BM_SnapshotReply(benchmark::State& state) {
  FullState full;
  timed(state, [&] { return desktop::commands::snapshot_reply(*full.state); });
}
BENCHMARK(BM_SnapshotReply)->Unit(benchmark::kMicrosecond);

void BM_ControllerOverlayStateReply(benchmark::State& state) {
  FullState full;
  timed(state, [&] {
    const auto reply =
        desktop::commands::controller_overlay_state("controller-overlay", *full.state);
    return reply ? reply->serialize_json() : std::string();
  });
  const auto reply = desktop::commands::controller_overlay_state("controller-overlay", *full.state);
  if (!reply || !reply->status) state.SkipWithError("the overlay's reply carries no status");
}
BENCHMARK(BM_ControllerOverlayStateReply)->Unit(benchmark::kMicrosecond);

}  // namespace
