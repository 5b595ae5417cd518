// The calibration panel's redraw, which follows every engine status message, on the recording
// panel: an unchanged redraw and one whose body text changes each time (goal: at most 20 µs), and
// the lookups every redraw makes (the blocking problem, the six controller buttons, translations),
// which allocate nothing beyond the copy of the session; an allocating lookup fails the benchmark.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/calibration/calibration_window.h"
#include "desktop/calibration/session.h"
#include "desktop/calibration/testing/sessions.h"
#include "pivora/platform/panel_surface.h"
#include "tavix/core/testing/alloc_counter.h"

namespace {

using namespace pivora;
using namespace pivora::desktop;
using calibration::CalibrationWindow;

constexpr double kGoalNs = 20'000;

app::CalibrationSession session(bool probe) {
  app::CalibrationSession s =
      probe ? calibration::testing::probe_session() : calibration::testing::angle_session();
  s.profile_name = "体感瞄准 · 竞技射击配置";
  s.english = true;
  return s;
}

// A running mapping with a full engine log, as a refresh finds it.
EngineSnapshot running_snapshot() {
  EngineSnapshot e = calibration::testing::usable_snapshot();
  for (int i = 0; i < 60; ++i) e.logs.push_back("engine log line " + std::to_string(i));
  return e;
}

// A panel over an application state whose engine never starts; requests go nowhere.
struct Panel {
  explicit Panel(bool probe) {
    engine_client::EngineClient::Options options;
    auto client = engine_client::EngineClient::create(options);
    const Settings settings;
    state = std::make_shared<app::AppState>(client, store::Store("/nonexistent"),
                                            std::vector<std::string>{}, settings);
    shell.manage(state);
    {
      std::lock_guard lock(state->calibration_session->lock);
      state->calibration_session->value = std::make_shared<app::CalibrationSession>(session(probe));
    }
    const EngineSnapshot snapshot = running_snapshot();
    client->update_snapshot([&](EngineSnapshot& s) { s = snapshot; });
    recording = std::make_shared<platform::RecordingPanel>();
    auto built = calibration::build_calibration_window(
        shell, recording, session(probe).session_id, false,
        [](platform::Shell&, const codec::Uuid&, const calibration::BusyFlag& busy,
           const std::shared_ptr<app::CalibrationWindowCell>&,
           calibration::ActionRequest) { busy->store(false); });
    if (!built) std::abort();
  }
  CalibrationWindow& window() { return *dynamic_cast<CalibrationWindow*>(recording->handler()); }

  app::testing::FakeShell shell{platform::ShellSpec{}};
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<platform::RecordingPanel> recording;
};

void report(benchmark::State& state) {
  state.counters["goal_ns"] = kGoalNs;
}

void BM_UnchangedRefresh(benchmark::State& state) {
  Panel panel(state.range(0) != 0);
  CalibrationWindow& w = panel.window();
  w.refresh();
  (void)panel.recording->take_calls();
  for (auto _ : state) w.refresh();
  if (!panel.recording->take_calls().empty()) state.SkipWithError("an unchanged redraw drew");
  report(state);
}
BENCHMARK(BM_UnchangedRefresh)->Arg(0)->Arg(1)->ArgName("probe");

void BM_RefreshWithNewBody(benchmark::State& state) {
  Panel panel(false);
  CalibrationWindow& w = panel.window();
  const std::string notices[2] = {"请先切回游戏，再按手柄键开始。", "转角测量已中断，请重新开始。"};
  std::size_t i = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(panel.state->calibration_session->lock);
      panel.state->calibration_session->value->notice = notices[++i % 2];
    }
    w.refresh();
  }
  (void)panel.recording->take_calls();
  report(state);
}
BENCHMARK(BM_RefreshWithNewBody);

// The session copy is the one allocation the lookups may make: the copy alone is counted first,
// then the snapshot and every lookup of a redraw together.
void BM_RedrawLookups(benchmark::State& state) {
  const bool probe = state.range(0) != 0;
  calibration::SessionSlot slot;
  slot.value = std::make_shared<app::CalibrationSession>(session(probe));
  const EngineSnapshot snapshot = running_snapshot();
  std::size_t copy_allocations = 0;
  {
    const tavix::testing::AllocationCounter copying;
    const app::CalibrationSession copy = *slot.value;
    benchmark::DoNotOptimize(copy.turn_value);
    copy_allocations = copying.count();
  }
  const auto lookups = [&] {
    auto session = calibration::calibration_session_snapshot(slot, snapshot);
    if (!session) std::abort();
    benchmark::DoNotOptimize(calibration::calibration_session_problem(*session, snapshot));
    for (std::uint8_t code = 0; code < calibration::kPadButtonCount; ++code) {
      auto action = calibration::pad_button_action(*session, snapshot, code);
      benchmark::DoNotOptimize(action.code);
    }
    if (session->probe) benchmark::DoNotOptimize(calibration::probe_view(*session->probe));
    for (const char* text : {"关闭悬浮窗", "鼠标", "配置已保存，应用失败：{0}", "面键 ↓"}) {
      benchmark::DoNotOptimize(calibration::translate_text(session->english, text));
    }
  };
  for (int i = 0; i < 100; ++i) lookups();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) lookups();
  const double beyond =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations()) -
      static_cast<double>(copy_allocations);
  state.counters["allocs_beyond_copy"] = beyond;
  if (beyond > 0.0) state.SkipWithError("a redraw's lookup allocated beyond the session copy");
}
BENCHMARK(BM_RedrawLookups)->Arg(0)->Arg(1)->ArgName("probe");

}  // namespace

BENCHMARK_MAIN();
