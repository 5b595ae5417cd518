// One tick of the switching policy loop with 64 rules (48 keyboard, 16 controller, their list
// already the engine's) over a full engine status, the cursor rule on: the snapshot copy, the
// rules in force, the key and cursor reads and the watches. The loop runs every 50 ms; the goal
// is a median of at most 200 µs, and the benchmark fails above it.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/policy/policy_loop.h"
#include "desktop/records/sample_records.h"

namespace {

using namespace pivora;
using Clock = std::chrono::steady_clock;

// Answers every query with a constant: no key is ever down and the cursor is always showing. The
// watches therefore see no change from tick to tick, and the loop is measured while idle.
class QuietDesktop final : public platform::KeyboardMouse {
 public:
  bool key_down(std::uint16_t) override { return false; }
  std::expected<void, std::uint32_t> send_input(const platform::InputRecord&) override {
    return {};
  }
  std::uint16_t scan_code(std::uint16_t) override { return 0; }
  std::optional<bool> cursor_showing() override { return true; }
};

// Accepts each request with success and discards it, so no engine work enters the timing.
class QuietEngine final : public desktop::policy::PolicyEngine {
 public:
  std::expected<void, std::string> set_pad_shortcuts(std::vector<records::PadShortcut>) override {
    return {};
  }
  std::expected<void, std::string> apply(std::string_view, desktop::policy::SwitchKind) override {
    return {};
  }
};

void BM_PolicyTick64Rules(benchmark::State& state) {
  const char* keys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  const char* pads[] = {"back+south", "back+east", "back+west", "back+north"};
  std::vector<desktop::ShortcutRule> rules;
  std::vector<records::PadShortcut> engine_pads;
  for (int i = 0; i < 64; ++i) {
    const std::string target = "profile-" + std::to_string(i % 8);
    // Every fourth rule is a controller rule. The index (i / 4) % 4 walks the four combinations,
    // so i = 3, 7, 11 and 15 take one each and i = 19 starts over. The same input and target go to
    // engine_pads in the same order, which keeps the two lists matched.
    if (i % 4 == 3) {
      const std::string input = pads[(i / 4) % 4];
      rules.push_back({desktop::GamepadTrigger{input}, target, true});
      engine_pads.push_back({input, target});
    } else {
      rules.push_back(
          {desktop::KeyboardTrigger{desktop::Shortcut{keys[i % 12], i % 2 == 0, i % 3 == 0, false}},
           target, i % 5 != 0});
    }
  }
  auto client = desktop::engine_client::EngineClient::create({});
  client->update_snapshot([&](desktop::EngineSnapshot& s) {
    // Replaces the whole status, so the individual fields below must be set after it or they would
    // be overwritten.
    s.status = desktop::testing::sample_status(64, 64);
    s.status.state = "running";
    s.status.profile_id = "profile-0";
    s.status.binding_capture = false;
    s.status.ui_navigation = false;
    s.status.motion.measuring.reset();
    s.status.pad_shortcuts = engine_pads;
    s.devices.assign(8, desktop::testing::sample_device());
    s.engine_ready = true;
  });
  for (int i = 0; i < 60; ++i) client->push_log(std::string(2000, 'x'));
  desktop::Settings settings;
  settings.shortcut_rules = rules;
  settings.cursor_enabled = true;
  // Equals five ticks of the simulated 50 ms step.
  settings.cursor_debounce_ms = 250;
  const desktop::app::AppState app(client, desktop::store::Store("."), {}, settings);
  QuietDesktop desktop;
  QuietEngine engine;
  desktop::policy::PolicyLoop loop(app.clone(), desktop, engine);

  platform::MonoInstant now{std::chrono::seconds(100)};
  loop.tick(now);  // the first tick builds the watches
  std::vector<double> took;
  took.reserve(1 << 20);
  for (auto _ : state) {
    // Time is simulated: the clock moves 50 ms per iteration without waiting, and outside the
    // measured interval.
    now += std::chrono::milliseconds(50);
    const auto start = Clock::now();
    loop.tick(now);
    took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(took.begin(), took.end());
  // Needs sorted, non-empty samples. The index is rounded down: with 1000 samples, q = 0.99 gives
  // 989.01 and reads element 989.
  const auto at = [&](double q) { return took[static_cast<std::size_t>(q * (took.size() - 1))]; };
  state.counters["tick_p50_us"] = at(0.5);
  state.counters["tick_p99_us"] = at(0.99);
  state.counters["goal_p50_us"] = 200;
  // Judges the median, so a few slow ticks caused by the system do not fail the run; the p99 is
  // only reported. A median of exactly 200 still passes.
  if (at(0.5) > 200) state.SkipWithError("a policy tick took more than 200 us");
}
BENCHMARK(BM_PolicyTick64Rules)->Unit(benchmark::kMicrosecond);

}  // namespace
