// The switching policy tick by tick: a desktop whose keys and cursor the test sets, an engine that
// records what it is asked, the application state's cells over a client that never starts a
// process (the test writes its snapshot), and a clock the test moves 50 ms a tick.
#include "desktop/policy/policy_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "desktop/app/calibration_session.h"
#include "desktop/store/test_support.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::policy {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kF9 = 0x78;
constexpr std::uint16_t kF10 = 0x79;
constexpr std::uint16_t kLeftCtrl = 0xA2;
constexpr std::uint16_t kLeftShift = 0xA0;
constexpr std::uint16_t kLeftAlt = 0xA4;

class FakeDesktop final : public platform::KeyboardMouse {
 public:
  bool key_down(std::uint16_t vk) override {
    if (on_read) std::exchange(on_read, {})();
    auto held = [&](std::uint16_t k) { return down.count(k) != 0; };
    switch (vk) {
      case platform::kVirtualKeyControl:
        return held(vk) || held(0xA2) || held(0xA3);
      case platform::kVirtualKeyShift:
        return held(vk) || held(0xA0) || held(0xA1);
      case platform::kVirtualKeyMenu:
        return held(vk) || held(0xA4) || held(0xA5);
      default:
        return held(vk);
    }
  }
  std::expected<void, std::uint32_t> send_input(const platform::InputRecord&) override {
    return {};
  }
  std::uint16_t scan_code(std::uint16_t) override { return 0; }
  std::optional<bool> cursor_showing() override { return cursor; }

  std::set<std::uint16_t> down;
  std::optional<bool> cursor = true;
  // Runs once, at the tick's first key read: what changes between a tick's start and its switch.
  std::function<void()> on_read;
};

class RecordingEngine final : public PolicyEngine {
 public:
  std::expected<void, std::string> set_pad_shortcuts(
      std::vector<records::PadShortcut> bindings) override {
    std::string line = "pads";
    for (const auto& b : bindings) line += " " + b.input + ">" + b.target;
    calls.push_back(line);
    return pad_result;
  }
  std::expected<void, std::string> apply(std::string_view id, SwitchKind kind) override {
    calls.push_back((kind == SwitchKind::shortcut ? "apply " : "apply_cursor ") + std::string(id));
    return apply_result;
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::expected<void, std::string> pad_result;
  std::expected<void, std::string> apply_result;
};

class NoticeRecorder final : public app::AppHooks {
 public:
  std::optional<std::string> show_configuration_notice(const app::AppState&,
                                                       const std::string& name,
                                                       const Settings&) override {
    shown.push_back(name);
    return std::nullopt;
  }
  std::vector<std::string> shown;
};

ShortcutRule key_rule(std::string key, std::string target, bool repeat = true, bool ctrl = false) {
  return {KeyboardTrigger{Shortcut{std::move(key), ctrl, false, false}}, std::move(target), repeat};
}
ShortcutRule pad_rule(std::string input, std::string target, bool repeat = true) {
  return {GamepadTrigger{std::move(input)}, std::move(target), repeat};
}

// Holds the mutex on a thread of its own, as another task would, until dropped.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(std::mutex& mutex)
      : thread_([this, &mutex] {
          std::lock_guard hold(mutex);
          locked_.set_value();
          release_.get_future().wait();
        }) {
    locked_.get_future().wait();
  }
  ~HeldElsewhere() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> locked_;
  std::promise<void> release_;
  std::thread thread_;
};

class PolicyTest : public ::testing::Test {
 public:
  PolicyTest() {
    for (const char* id : {"a", "b", "c", "d"}) {
      store::testing::put(dir_.path() / "profiles" / (std::string(id) + ".toml"),
                          store::testing::profile_text(std::string("P-") + id));
    }
    Settings settings;
    settings.shortcut_rules = std::vector<ShortcutRule>{};
    start_over(settings);
  }

  // A fresh program around these settings: new cells, a new loop, nothing recorded.
  void start_over(const Settings& settings) {
    client_ = engine_client::EngineClient::create({});
    state_.emplace(client_, store::Store(dir_.path()), std::vector<std::string>{}, settings,
                   hooks_);
    loop_.emplace(state_->clone(), desktop_, engine_);
    engine_.calls.clear();
    engine_.pad_result = {};
    engine_.apply_result = {};
    hooks_->shown.clear();
    desktop_.down.clear();
    desktop_.cursor = true;
  }
  void start_over() {
    Settings settings;
    settings.shortcut_rules = std::vector<ShortcutRule>{};
    start_over(settings);
  }

  void rules(std::vector<ShortcutRule> list) {
    std::lock_guard lock(state_->settings->lock);
    state_->settings->value.shortcut_rules = std::move(list);
  }
  void cursor_policy(bool enabled, std::uint32_t debounce_ms, SwitchTarget shown,
                     SwitchTarget hidden) {
    std::lock_guard lock(state_->settings->lock);
    auto& s = state_->settings->value;
    s.cursor_enabled = enabled;
    s.cursor_debounce_ms = debounce_ms;
    s.cursor_shown = std::move(shown);
    s.cursor_hidden = std::move(hidden);
  }
  // The engine maps `profile`; its controller shortcuts are the rules' unless given.
  void engine_runs(std::optional<std::string> profile, std::string state = "running") {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.engine_ready = true;
      s.status.state = std::move(state);
      s.status.profile_id = std::move(profile);
    });
    engine_holds_rules();
  }
  void engine_holds_rules() {
    std::vector<records::PadShortcut> pads;
    for (const auto& rule :
         state_->settings_copy().shortcut_rules.value_or(std::vector<ShortcutRule>{})) {
      if (const auto* pad = std::get_if<GamepadTrigger>(&rule.trigger)) {
        pads.push_back({pad->input, rule.target});
      }
    }
    client_->update_snapshot([&](EngineSnapshot& s) { s.status.pad_shortcuts = pads; });
  }
  void status(const std::function<void(protocol::Status&)>& change) {
    client_->update_snapshot([&](EngineSnapshot& s) { change(s.status); });
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      loop_->tick(clock_.t);
      clock_.t += 50ms;
    }
  }
  // Presses the key for one tick, then releases it for one.
  void press(std::uint16_t vk) {
    desktop_.down.insert(vk);
    tick();
    desktop_.down.erase(vk);
    tick();
  }
  std::optional<std::string> return_profile() {
    std::lock_guard lock(state_->return_profile->lock);
    return state_->return_profile->value;
  }
  void set_return_profile(std::optional<std::string> id) {
    std::lock_guard lock(state_->return_profile->lock);
    state_->return_profile->value = std::move(id);
  }
  std::optional<std::string> policy_error() { return client_->snapshot().policy_error; }

  platform::testing::ScratchDir dir_{"policy"};
  platform::testing::FakeClock clock_;
  FakeDesktop desktop_;
  RecordingEngine engine_;
  std::shared_ptr<NoticeRecorder> hooks_ = std::make_shared<NoticeRecorder>();
  std::shared_ptr<engine_client::EngineClient> client_;
  std::optional<app::AppState> state_;
  std::optional<PolicyLoop> loop_;
};

// ---- the pure steps ----

TEST(DebouncedFlag, TheFirstStableValueIsTheBaselineAndALastingChangeReportsOnce) {
  DebouncedFlag flag;
  const platform::MonoInstant t0{100s};
  EXPECT_EQ(flag.update(true, t0, 250ms), std::nullopt);          // pending
  EXPECT_EQ(flag.update(true, t0 + 250ms, 250ms), std::nullopt);  // baseline: shown
  EXPECT_EQ(flag.update(false, t0 + 300ms, 250ms), std::nullopt);
  EXPECT_EQ(flag.update(true, t0 + 400ms, 250ms), std::nullopt);  // back before it lasted
  EXPECT_EQ(flag.update(false, t0 + 500ms, 250ms), std::nullopt);
  EXPECT_EQ(flag.update(false, t0 + 749ms, 250ms), std::nullopt);
  EXPECT_EQ(flag.update(false, t0 + 750ms, 250ms), false);
  EXPECT_EQ(flag.update(false, t0 + 2s, 250ms), std::nullopt);
  // A hold of 0 reports on the first pass that sees the change; a clock going back waits.
  EXPECT_EQ(flag.update(true, t0 + 2s, 0ms), true);
  EXPECT_EQ(flag.update(false, t0 + 3s, 1s), std::nullopt);
  EXPECT_EQ(flag.update(false, t0 + 1s, 1s), std::nullopt);
}

TEST(SwitchFolding, ToggleAndFoldOverSlotCurrentAndTarget) {
  struct Case {
    std::optional<std::string> slot;
    std::string current;
    std::string target;
    std::optional<std::string> result;
    std::optional<std::string> slot_after;
  };
  const Case toggles[] = {
      {std::nullopt, "a", "b", "b", "a"},  // to the target, remembering where it came from
      {"x", "a", "b", "b", "x"},           // an older memory stays
      {"a", "b", "b", "a", std::nullopt},  // again on the target: back, forgotten
      {std::nullopt, "b", "b", std::nullopt, std::nullopt},  // nothing to return to
      {"b", "b", "b", std::nullopt, std::nullopt},           // the memory is the current one
  };
  for (const Case& c : toggles) {
    auto slot = c.slot;
    EXPECT_EQ(toggle_switch_target(slot, c.current, c.target), c.result) << c.current << c.target;
    EXPECT_EQ(slot, c.slot_after) << c.current << c.target;
  }

  const std::vector<ShortcutRule> list = {key_rule("F9", "b"), key_rule("F10", "c", false),
                                          key_rule("F11", "a")};
  struct Fold {
    std::deque<std::size_t> queue;
    std::optional<std::string> slot;
    std::string result;
    std::optional<std::string> slot_after;
  };
  const Fold folds[] = {
      {{}, std::nullopt, "a", std::nullopt},
      {{0}, std::nullopt, "b", "a"},
      {{0, 0}, std::nullopt, "a", std::nullopt},  // there and back in one switch
      {{0, 1}, std::nullopt, "c", "a"},           // the first step's memory stays
      {{1, 2}, std::nullopt, "a", "a"},           // c, then a rule to a: back where it began
      {{2}, "x", "x", std::nullopt},              // on its own target: back to the memory
      {{7, 0}, std::nullopt, "b", "a"},           // a position past the list is skipped
  };
  for (const Fold& f : folds) {
    auto slot = f.slot;
    EXPECT_EQ(fold_fired_rules(f.queue, "a", list, slot), f.result);
    EXPECT_EQ(slot, f.slot_after);
  }
}

// ---- keyboard ----

TEST_F(PolicyTest, AHeldKeyFiresOnceAndANewRuleIsSilentOnItsFirstTick) {
  rules({key_rule("F9", "b")});
  engine_runs("a");
  desktop_.down.insert(kF9);
  tick();  // the rule is new: nothing, however the key stands
  EXPECT_TRUE(engine_.take().empty());
  desktop_.down.erase(kF9);
  tick();
  desktop_.down.insert(kF9);
  tick(4);  // held
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply b"});
  EXPECT_EQ(hooks_->shown, std::vector<std::string>{"P-b"});
  EXPECT_EQ(return_profile(), "a");

  // Pressed again on b: back to a, forgotten.
  engine_runs("b");
  desktop_.down.erase(kF9);
  tick();
  press(kF9);
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply a"});
  EXPECT_EQ(return_profile(), std::nullopt);

  // A changed rule starts over: the press in its first tick does not count.
  engine_runs("a");
  rules({key_rule("F9", "c")});
  desktop_.down.insert(kF9);
  tick();
  EXPECT_TRUE(engine_.take().empty());
}

TEST_F(PolicyTest, ModifiersMustMatchExactly) {
  struct Case {
    const char* name;
    ShortcutRule rule;
    std::set<std::uint16_t> held;  // beside the rule's key
    std::uint16_t key;
    bool fires;
  };
  const Case cases[] = {
      {"plain", key_rule("F9", "b"), {}, kF9, true},
      {"extra ctrl", key_rule("F9", "b"), {kLeftCtrl}, kF9, false},
      {"extra alt", key_rule("F9", "b"), {kLeftAlt}, kF9, false},
      {"extra shift", key_rule("F9", "b"), {kLeftShift}, kF9, false},
      {"left windows", key_rule("F9", "b"), {platform::kVirtualKeyLeftWin}, kF9, false},
      {"right windows", key_rule("F9", "b"), {platform::kVirtualKeyRightWin}, kF9, false},
      {"ctrl asked", key_rule("F9", "b", true, true), {kLeftCtrl}, kF9, true},
      {"ctrl missing", key_rule("F9", "b", true, true), {}, kF9, false},
      {"ctrl as the key", key_rule("CTRL", "b"), {}, kLeftCtrl, true},
      {"no code", key_rule("WIN", "b"), {}, platform::kVirtualKeyLeftWin, false},
  };
  for (const Case& c : cases) {
    start_over();
    rules({c.rule});
    engine_runs("a");
    tick();
    desktop_.down = c.held;
    tick();
    press(c.key);
    desktop_.down.clear();
    EXPECT_EQ(!engine_.take().empty(), c.fires) << c.name;
  }
}

TEST_F(PolicyTest, RulesFiredTogetherWithTheSameTargetAndRepeatFlagMerge) {
  // F9 and F10 both go to b returning on repeat: one step, so not there and back again.
  rules({key_rule("F9", "b"), key_rule("F10", "b"), key_rule("F11", "c", false)});
  engine_runs("a");
  tick();
  desktop_.down = {kF9, kF10};
  tick();
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply b"});
  EXPECT_EQ(return_profile(), "a");
}

// ---- cursor ----

TEST_F(PolicyTest, CursorChangesSwitchOnlyOnceTheyLastedTheDebounce) {
  cursor_policy(true, 200, RestoreSwitch{}, ProfileSwitch{"c"});
  engine_runs("a");
  tick(10);  // the first stable value only sets the baseline
  EXPECT_TRUE(engine_.take().empty());

  desktop_.cursor = false;
  tick(4);  // 150 ms hidden: not yet
  desktop_.cursor = true;
  tick(10);
  EXPECT_TRUE(engine_.take().empty());

  desktop_.cursor = false;
  tick(6);  // 250 ms: switches once
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply_cursor c"});
  EXPECT_EQ(return_profile(), "a");
  EXPECT_EQ(hooks_->shown, std::vector<std::string>{"P-c"});
  tick(10);
  EXPECT_TRUE(engine_.take().empty());

  engine_runs("c");
  desktop_.cursor = true;
  tick(6);
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply_cursor a"});
  EXPECT_EQ(return_profile(), std::nullopt);

  // A failed query gives no event and keeps nothing pending.
  engine_runs("a");
  desktop_.cursor = std::nullopt;
  tick(10);
  EXPECT_TRUE(engine_.take().empty());
}

TEST_F(PolicyTest, AChangedCursorRuleStartsFromANewBaseline) {
  cursor_policy(true, 100, ProfileSwitch{"b"}, ProfileSwitch{"c"});
  engine_runs("a");
  tick(5);
  desktop_.cursor = false;
  tick(2);  // 50 ms hidden
  cursor_policy(true, 150, ProfileSwitch{"b"}, ProfileSwitch{"c"});
  tick(10);  // hidden is now the baseline
  EXPECT_TRUE(engine_.take().empty());
  // Disabled: the cursor is not even asked.
  cursor_policy(false, 0, ProfileSwitch{"b"}, ProfileSwitch{"c"});
  desktop_.cursor = true;
  tick(10);
  EXPECT_TRUE(engine_.take().empty());
}

// ---- controller shortcuts ----

TEST_F(PolicyTest, DifferingControllerListsMakeTheTickASyncOnly) {
  rules({key_rule("F9", "b"), pad_rule("back+south", "c"), pad_rule("back+east", "d")});
  engine_runs("a");
  status([](protocol::Status& s) { s.pad_shortcuts.clear(); });
  tick();
  desktop_.down.insert(kF9);
  tick();
  EXPECT_EQ(engine_.take(), (std::vector<std::string>{"pads back+south>c back+east>d",
                                                      "pads back+south>c back+east>d"}));
  // Before the engine greets nothing is sent.
  client_->update_snapshot([](EngineSnapshot& s) { s.engine_ready = false; });
  tick();
  EXPECT_TRUE(engine_.take().empty());
}

TEST_F(PolicyTest, AFailedSyncIsReportedAndASuccessfulOneClearsOnlyThatReport) {
  rules({pad_rule("back+south", "c")});
  engine_runs("a");
  status([](protocol::Status& s) { s.pad_shortcuts.clear(); });
  engine_.pad_result = std::unexpected("引擎未启动，请点击恢复引擎");
  tick();
  EXPECT_EQ(policy_error(), "手柄快捷键未配置：引擎未启动，请点击恢复引擎");
  engine_.pad_result = {};
  tick();
  EXPECT_EQ(policy_error(), std::nullopt);

  // A switching failure is not the sync's to clear.
  client_->update_snapshot([](EngineSnapshot& s) { s.policy_error = "自动切换未执行：x"; });
  tick();
  EXPECT_EQ(policy_error(), "自动切换未执行：x");
  EXPECT_EQ(engine_.take().size(), 3u);
}

TEST_F(PolicyTest, ASyncWaitsForABusyControlLock) {
  rules({pad_rule("back+south", "c")});
  engine_runs("a");
  status([](protocol::Status& s) { s.pad_shortcuts.clear(); });
  {
    HeldElsewhere busy(*state_->control_lock);
    tick();
  }
  EXPECT_TRUE(engine_.take().empty());
  tick();
  EXPECT_EQ(engine_.take().size(), 1u);
}

TEST_F(PolicyTest, ControllerEventsFireAboveTheFloorAndNeverReplayAfterARestart) {
  rules({key_rule("F9", "d"), pad_rule("back+south", "b"), pad_rule("back+east", "c")});
  engine_runs("a");
  status([](protocol::Status& s) {
    s.pad_shortcut_baseline = 5;
    s.pad_shortcut_serial = 5;
    s.pad_shortcut_events = {{4, 0}, {5, 1}};
  });
  tick(2);  // at or below the baseline: nothing
  EXPECT_TRUE(engine_.take().empty());

  status([](protocol::Status& s) {
    s.pad_shortcut_serial = 7;
    s.pad_shortcut_events = {{5, 1}, {6, 0}, {7, 9}};  // 9 is out of range
  });
  tick();
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply b"});
  engine_runs("b");
  tick(3);  // the same events again: below the last serial seen
  EXPECT_TRUE(engine_.take().empty());

  // A restarted engine's old events are not replayed; its baseline is the floor.
  client_->update_snapshot([](EngineSnapshot& s) {
    s.restart_count = 1;
    s.status.pad_shortcut_baseline = 6;
    s.status.pad_shortcut_serial = 8;
    s.status.pad_shortcut_events = {{6, 1}, {8, 1}};
  });
  tick();
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply c"});
}

// ---- when the policy stands still ----

TEST_F(PolicyTest, EachInactiveConditionClearsQueueAndCursorAndRemembersNothing) {
  struct Case {
    const char* name;
    std::function<void(PolicyTest&)> make_inactive;
  };
  const Case cases[] = {
      {"waiting", [](PolicyTest& t) { t.engine_runs("a", "waiting"); }},
      {"calibrating", [](PolicyTest& t) { t.engine_runs("a", "calibrating"); }},
      {"capturing", [](PolicyTest& t) { t.engine_runs("a", "capturing"); }},
      {"navigation",
       [](PolicyTest& t) { t.status([](protocol::Status& s) { s.ui_navigation = true; }); }},
      {"binding capture",
       [](PolicyTest& t) { t.status([](protocol::Status& s) { s.binding_capture = true; }); }},
      {"measuring",
       [](PolicyTest& t) { t.status([](protocol::Status& s) { s.motion.measuring = "yaw"; }); }},
      {"calibration session",
       [](PolicyTest& t) {
         std::lock_guard lock(t.state_->calibration_session->lock);
         t.state_->calibration_session->value = std::make_shared<app::CalibrationSession>();
       }},
      {"shortcut recording", [](PolicyTest& t) { (void)t.state_->arm_shortcut_capture(true); }},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.shortcut_rules = std::vector<ShortcutRule>{key_rule("F9", "b")};
    settings.cursor_enabled = true;
    settings.cursor_debounce_ms = 100;
    settings.cursor_hidden = ProfileSwitch{"c"};
    start_over(settings);
    engine_runs("a");
    tick(4);
    // Queued behind a busy lock, then the policy stops: the queue is gone.
    {
      HeldElsewhere busy(*state_->control_lock);
      press(kF9);
    }
    EXPECT_EQ(loop_->pending(), 1u) << c.name;
    c.make_inactive(*this);
    desktop_.cursor = false;
    tick(6);
    EXPECT_EQ(loop_->pending(), 0u) << c.name;
    // Back to normal: neither the press nor the hidden cursor acts later.
    {
      std::lock_guard lock(state_->calibration_session->lock);
      state_->calibration_session->value.reset();
    }
    (void)state_->arm_shortcut_capture(false);
    engine_runs("a");
    tick(6);
    EXPECT_TRUE(engine_.take().empty()) << c.name;
  }
}

TEST_F(PolicyTest, ABusyControlLockKeepsTheNewest64) {
  std::vector<ShortcutRule> list;
  list.push_back(key_rule("F9", "b", false));
  list.push_back(key_rule("F10", "c", false));
  rules(list);
  engine_runs("a");
  tick();
  {
    HeldElsewhere busy(*state_->control_lock);
    for (int i = 0; i < 40; ++i) {
      press(kF9);
      press(kF10);
    }
    EXPECT_EQ(loop_->pending(), 64u);
    EXPECT_TRUE(engine_.take().empty());
  }
  tick();
  // b, c, b, c, ...: the last is c.
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply c"});
  EXPECT_EQ(loop_->pending(), 0u);
}

TEST_F(PolicyTest, ScopeChangeOrUiRevisionForgetsQueuedPresses) {
  rules({key_rule("F9", "b")});
  engine_runs("a");
  tick();
  {
    HeldElsewhere busy(*state_->control_lock);
    press(kF9);
  }
  ++*state_->ui_revision;
  tick();
  EXPECT_EQ(loop_->pending(), 0u);
  EXPECT_TRUE(engine_.take().empty());

  // A profile of a game with its own rules: a new scope.
  {
    std::lock_guard lock(state_->settings->lock);
    Game game{"g1", "Game", {"a", "b"}, "a", std::nullopt, true, {}};
    game.switching = SwitchPolicy{false, 0, NoSwitch{}, NoSwitch{}, {key_rule("F9", "b")}};
    state_->settings->value.games.push_back(game);
  }
  {
    HeldElsewhere busy(*state_->control_lock);
    press(kF9);  // first ticks in the new scope: the watches start over
    press(kF9);
  }
  EXPECT_EQ(loop_->pending(), 1u);
}

TEST_F(PolicyTest, ChangedRulesDropPressesQueuedForTheOldList) {
  rules({key_rule("F9", "b"), key_rule("F10", "c")});
  engine_runs("a");
  tick();
  {
    HeldElsewhere busy(*state_->control_lock);
    press(kF10);
  }
  EXPECT_EQ(loop_->pending(), 1u);
  // Position 1 now names another rule, or none at all.
  rules({key_rule("F10", "c")});
  tick();
  EXPECT_EQ(loop_->pending(), 0u);
  EXPECT_TRUE(engine_.take().empty());
}

TEST_F(PolicyTest, RevalidationUnderTheControlLockCancelsAStaleSwitch) {
  struct Case {
    const char* name;
    std::function<void(PolicyTest&)> meanwhile;
  };
  const Case cases[] = {
      {"another profile", [](PolicyTest& t) { t.engine_runs("c"); }},
      {"rules changed",
       [](PolicyTest& t) {
         t.rules({key_rule("F9", "b"), key_rule("F2", "c")});
       }},
      {"ui revision", [](PolicyTest& t) { ++*t.state_->ui_revision; }},
      {"engine waits", [](PolicyTest& t) { t.engine_runs("a", "waiting"); }},
      {"recording", [](PolicyTest& t) { (void)t.state_->arm_shortcut_capture(true); }},
  };
  for (const Case& c : cases) {
    start_over();
    rules({key_rule("F9", "b")});
    engine_runs("a");
    tick(2);
    desktop_.down.insert(kF9);
    // The change lands after the tick read the snapshot, before the switch reads it again.
    desktop_.on_read = [this, &c] { c.meanwhile(*this); };
    tick();
    EXPECT_TRUE(engine_.take().empty()) << c.name;
    EXPECT_EQ(loop_->pending(), 0u) << c.name;
  }
  // Unchanged, the same press switches.
  start_over();
  rules({key_rule("F9", "b")});
  engine_runs("a");
  tick(2);
  desktop_.down.insert(kF9);
  desktop_.on_read = [] {};
  tick();
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply b"});
}

TEST_F(PolicyTest, ATargetOutsideTheScopeGameClearsTheReturnProfile) {
  {
    std::lock_guard lock(state_->settings->lock);
    Game game{"g1", "Game", {"a", "b"}, "a", std::nullopt, true, {}};
    game.switching = SwitchPolicy{false, 0, NoSwitch{}, NoSwitch{}, {key_rule("F9", "c")}};
    state_->settings->value.games.push_back(game);
  }
  engine_runs("a");
  set_return_profile("b");
  tick();
  press(kF9);
  EXPECT_TRUE(engine_.take().empty());
  EXPECT_EQ(return_profile(), std::nullopt);
}

TEST_F(PolicyTest, AFailedApplyIsReportedAndTheNextSwitchClearsIt) {
  rules({key_rule("F9", "b", false)});
  engine_runs("a");
  set_return_profile("d");
  tick();
  engine_.apply_result = std::unexpected("引擎未及时响应");
  press(kF9);
  EXPECT_EQ(policy_error(), "自动切换未执行：引擎未及时响应");
  EXPECT_EQ(return_profile(), "d");  // unchanged
  EXPECT_TRUE(hooks_->shown.empty());
  press(kF9);  // consumed, not retried: this is a new press
  EXPECT_EQ(engine_.take().size(), 2u);
  engine_.apply_result = {};
  press(kF9);
  EXPECT_EQ(engine_.take(), std::vector<std::string>{"apply b"});
  EXPECT_EQ(policy_error(), std::nullopt);
  EXPECT_EQ(hooks_->shown, std::vector<std::string>{"P-b"});
}

TEST_F(PolicyTest, ARestoreOnTheCurrentProfileStoresTheEmptiedSlot) {
  // A shortcut step that restores to the current profile forgets it; a cursor one keeps it.
  rules({key_rule("F9", "a")});
  engine_runs("a");
  set_return_profile("a");
  tick();
  press(kF9);
  EXPECT_TRUE(engine_.take().empty());
  EXPECT_EQ(return_profile(), std::nullopt);

  rules({});
  cursor_policy(true, 0, RestoreSwitch{}, RestoreSwitch{});
  set_return_profile("a");
  tick(2);
  desktop_.cursor = false;
  tick(2);
  EXPECT_TRUE(engine_.take().empty());
  EXPECT_EQ(return_profile(), "a");
}

}  // namespace
}  // namespace pivora::desktop::policy
