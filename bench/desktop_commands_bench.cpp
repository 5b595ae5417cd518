// The two commands the windows poll, answered as the dispatcher's body answers them on the
// delivering thread: `snapshot` (the whole engine snapshot as text: a full status with 64 mapping
// entries and 64-point output traces, 8 devices, 60 log lines of 2000 characters) and
// `controller_overlay_state` (the settings and the engine's side under their locks, the overlay's
// reply with the whole fresh status). The main window polls the snapshot every 150 ms and the
// overlay its state every 33 ms. Goals: the snapshot at most 100 µs median and 300 µs p99, the
// overlay's state at most 200 µs median; a reply past its goal is labelled so in the report. The
// snapshot is also timed with a new status stored before every poll, as when the engine reports
// faster than the page polls, and written whole as every poll once was (both report only).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/commands/state_commands.h"
#include "desktop/engine_client/readers.h"
#include "desktop/records/sample_records.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace pivora;
using Clock = std::chrono::steady_clock;

struct Goal {
  double p50_us;
  double p99_us;  // 0: none
};
constexpr Goal kSnapshotGoal{100, 300};
constexpr Goal kOverlayGoal{200, 0};
constexpr Goal kReportOnly{0, 0};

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

// Times `answer` per call (after `before`, untimed); reports the median, p99 and reply size, and
// labels a run past its goal.
template <class Answer, class Before>
void timed(benchmark::State& state, const Goal& goal, Answer&& answer, Before&& before) {
  std::vector<double> took_us;
  took_us.reserve(1 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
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
  if (goal.p50_us > 0) state.counters["goal_p50_us"] = goal.p50_us;
  if (goal.p99_us > 0) state.counters["goal_p99_us"] = goal.p99_us;
  // The trial runs that size the batch are too short to judge.
  if (took_us.size() >= 100 && ((goal.p50_us > 0 && at(0.50) > goal.p50_us) ||
                                (goal.p99_us > 0 && at(0.99) > goal.p99_us))) {
    state.SetLabel("OVER THE GOAL");
  }
}

template <class Answer>
void timed(benchmark::State& state, const Goal& goal, Answer&& answer) {
  timed(state, goal, std::forward<Answer>(answer), [] {});
}

void BM_SnapshotReply(benchmark::State& state) {
  FullState full;
  timed(state, kSnapshotGoal, [&] { return desktop::commands::snapshot_reply(*full.state); });
}
BENCHMARK(BM_SnapshotReply)->Unit(benchmark::kMicrosecond);

void BM_SnapshotReplyAfterNewStatus(benchmark::State& state) {
  FullState full;
  protocol::Status status = desktop::testing::sample_status(64, 64);
  status.state = "running";
  std::uint64_t revision = 0;
  timed(
      state, kReportOnly, [&] { return desktop::commands::snapshot_reply(*full.state); },
      [&] {
        status.revision = ++revision;
        desktop::engine_client::handle_engine_event(
            *full.engine, protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
      });
}
BENCHMARK(BM_SnapshotReplyAfterNewStatus)->Unit(benchmark::kMicrosecond);

// The same reply written whole from a copy of the snapshot, as every poll did before the text
// was kept (report only, for comparison in one run).
void BM_SnapshotWrittenWhole(benchmark::State& state) {
  FullState full;
  timed(state, kReportOnly, [&] { return full.engine->snapshot().serialize_json(); });
}
BENCHMARK(BM_SnapshotWrittenWhole)->Unit(benchmark::kMicrosecond);

void BM_ControllerOverlayStateReply(benchmark::State& state) {
  FullState full;
  timed(state, kOverlayGoal, [&] {
    const auto reply =
        desktop::commands::controller_overlay_state("controller-overlay", *full.state);
    return reply ? reply->serialize_json() : std::string();
  });
  const auto reply = desktop::commands::controller_overlay_state("controller-overlay", *full.state);
  if (!reply || !reply->status) state.SkipWithError("the overlay's reply carries no status");
}
BENCHMARK(BM_ControllerOverlayStateReply)->Unit(benchmark::kMicrosecond);

}  // namespace
