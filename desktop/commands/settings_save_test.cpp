// Saving the settings page: which members the record may change, the guards of an active engine,
// the switching rules, and the overlay applied before the file and set back when the save fails.
#include "desktop/commands/settings_save.h"

#include <gtest/gtest.h>

#include "desktop/commands/test_support.h"

namespace pivora::desktop::commands {
namespace {

using testing::CommandsFixture;
using testing::error_of;
using testing::game;

ShortcutRule key_rule(std::string key, bool ctrl, bool alt, bool shift, std::string target) {
  ShortcutRule rule;
  rule.trigger = KeyboardTrigger{Shortcut{std::move(key), ctrl, alt, shift}};
  rule.target = std::move(target);
  return rule;
}

// `count` rules with distinct keyboard chords, all switching to `target`.
std::vector<ShortcutRule> many_rules(std::size_t count, const std::string& target) {
  std::vector<ShortcutRule> rules;
  // Each round pairs the letters with other modifiers: Ctrl, then Ctrl+Shift, then Alt+Shift. With
  // two letters left out a round gives 24 chords, so 65 rules are 24 + 24 + 17. The ceiling is 72;
  // a larger `count` would quietly return 72 rules.
  for (int mods = 0; mods < 3 && rules.size() < count; ++mods) {
    for (char key = 'A'; key <= 'Z' && rules.size() < count; ++key) {
      if (key == 'S' || key == 'K') continue;
      rules.push_back(key_rule(std::string(1, key), mods != 2, mods == 2, mods != 0, target));
    }
  }
  return rules;
}

// Every test starts with profiles "a" and "b" stored, so a save naming either gets past the
// loading checks, while "gone" has no file to load.
class SettingsSaveTest : public CommandsFixture {
 protected:
  // Builds an equal record on each call, which lets a test use one copy as the state, one as the
  // sent record and one as the expectation. Each owned member is filled, so losing one shows up in
  // a comparison.
  Settings current() {
    Settings s;
    s.selected_profile = "a";
    s.device_path = "pad-1";
    s.games.push_back(game("g", "Game", {"a"}));
    s.calibrations["pad-1"] = {0.01f, 0.0f, 0.0f};
    s.motion_calibrations["pad-1"] = records::SensorCalibration{};
    return s;
  }
  void SetUp() override {
    put_profile("a", "Alpha");
    put_profile("b", "Bravo");
  }
};

// The sent record changes or empties all five owned members and also changes two ordinary ones.
// Only the two ordinary changes may appear, and they must appear alike in the reply, the file and
// memory.
TEST_F(SettingsSaveTest, TheMembersOtherCommandsOwnKeepTheirCurrentValues) {
  auto state = make_state(current());
  Settings sent = current();
  sent.selected_profile = "b";
  sent.device_path = "pad-9";
  sent.games.clear();
  sent.calibrations.clear();
  sent.motion_calibrations["pad-9"] = records::SensorCalibration{};
  sent.language = Language::en;
  sent.cursor_debounce_ms = 400;
  auto saved = save_settings(state, sent);
  ASSERT_TRUE(saved) << saved.error();
  Settings expected = current();
  expected.language = Language::en;
  expected.cursor_debounce_ms = 400;
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(stored_settings(), expected);
  EXPECT_EQ(state.settings_copy(), expected);
}

// Each row pairs an engine state with one change. The same change can be refused in one state and
// saved in another: `hide` is refused while waiting and accepted while idle.
TEST_F(SettingsSaveTest, AnActiveEngineRefusesOutputChangesAndNothingIsSaved) {
  struct Row {
    const char* name;
    std::string engine;
    // Navigation lifts the guard even though the state text is "running", as the pad backend row
    // shows.
    bool navigating;
    std::function<void(Settings&)> change;
    std::string error;  // empty: saved
  };
  // The guards compare the sent record with the current one, so each of these must set a value
  // that differs from what current() holds.
  const auto sync = [](Settings& s) { s.mouse_display_sync = true; };
  const auto hide = [](Settings& s) { s.auto_hide = false; };
  const auto output = [](Settings& s) { s.output_backend = protocol::OutputBackend::legacy; };
  const auto pad = [](Settings& s) { s.gamepad_backend = protocol::GamepadBackend::hid_maestro; };
  const Row rows[] = {
      {"display sync while running", "running", false, sync, kStopBeforeDisplaySync},
      {"display sync while observing", "observing", false, sync, kStopBeforeDisplaySync},
      {"display sync and hiding: the sync guard first", "running", false,
       [](Settings& s) {
         s.mouse_display_sync = true;
         s.auto_hide = false;
       },
       kStopBeforeDisplaySync},
      {"hiding while waiting", "waiting", false, hide, kStopBeforeBackendChange},
      {"output backend while preparing", "preparing_output", false, output,
       kStopBeforeBackendChange},
      {"pad backend while capturing", "capturing", false, pad, kStopBeforeBackendChange},
      {"hiding while idle", "idle", false, hide, ""},
      {"display sync while faulted", "faulted", false, sync, ""},
      {"pad backend while navigating", "running", true, pad, ""},
      {"rates while running", "running", false,
       [](Settings& s) {
         s.io_rates = {1000, 1000};
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A file left by an earlier accepted row would make the existence check of a refused row fail.
    std::filesystem::remove(settings_path());
    auto state = make_state(current());
    set_status([&](EngineSnapshot& s) {
      s.status.state = row.engine;
      s.status.ui_navigation = row.navigating;
    });
    Settings sent = current();
    row.change(sent);
    sent.language = Language::en;  // a change no guard looks at
    const auto saved = save_settings(state, sent);
    if (row.error.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      // The comparison covers the whole record, so the guarded change and the language must both
      // have reached the file.
      EXPECT_EQ(stored_settings(), sent);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(error_of(saved), row.error);
      EXPECT_FALSE(std::filesystem::exists(settings_path()));
      EXPECT_EQ(state.settings_copy(), current());
    }
  }
}

// The rows share one state, which works because each is refused and so leaves nothing behind for
// the next.
TEST_F(SettingsSaveTest, SwitchTargetsAndShortcutRulesMustLoadAndPassTheirRules) {
  auto state = make_state(current());
  // With the engine running, a display sync change would be refused if the target check let it
  // through, so the first row tells the two checks apart by their text.
  set_status([](EngineSnapshot& s) { s.status.state = "running"; });
  struct Row {
    const char* name;
    std::function<void(Settings&)> change;
    std::string error;
  };
  const Row rows[] = {
      // Checked before any member is compared: the sync change would be refused otherwise.
      {"a cursor target without a file",
       [](Settings& s) {
         s.cursor_hidden = ProfileSwitch{"gone"};
         s.mouse_display_sync = true;
       },
       "No such file or directory"},
      {"a cursor target with a bad id", [](Settings& s) { s.cursor_shown = ProfileSwitch{"../a"}; },
       "Invalid profile ID"},
      {"65 rules", [](Settings& s) { s.shortcut_rules = many_rules(65, "a"); },
       "最多支持 64 条快捷键规则"},
      {"the same chord twice",
       [](Settings& s) {
         s.shortcut_rules = {key_rule("F1", true, false, false, "a"),
                             key_rule("F1", true, false, false, "b")};
       },
       "同一个键盘快捷键只能用于一条切换规则"},
      {"a rule's target without a file",
       [](Settings& s) {
         s.shortcut_rules = {key_rule("F1", true, false, false, "a"),
                             key_rule("F2", true, false, false, "gone")};
       },
       "No such file or directory"},
      {"the older single shortcut's target", [](Settings& s) { s.shortcut_profile = "gone"; },
       "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settings sent = current();
    row.change(sent);
    const auto saved = save_settings(state, sent);
    ASSERT_FALSE(saved);
    // Looks for the text anywhere in the error, so a row need not give the wording around it.
    EXPECT_NE(saved.error().find(row.error), std::string::npos) << saved.error();
  }
  EXPECT_FALSE(std::filesystem::exists(settings_path()));

  // The accepted side of the limit: 64 rules pass where 65 did not. The cursor targets cover both
  // kinds, one that loads a profile and one that names none.
  Settings sent = current();
  sent.shortcut_rules = many_rules(64, "b");
  sent.cursor_shown = ProfileSwitch{"b"};
  sent.cursor_hidden = RestoreSwitch{};
  auto saved = save_settings(state, sent);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->shortcut_rules->size(), 64u);
}

TEST_F(SettingsSaveTest, ChangedSwitchingForgetsThePendingReturnProfile) {
  auto state = make_state(current());
  set_status([](EngineSnapshot& s) { s.status.profile_id = "a"; });
  // Swaps a value in and hands back the one it replaced, so a single call under the lock both
  // checks the pending profile and sets up the next step.
  auto pending = [&](std::optional<std::string> value) {
    std::lock_guard hold(state.return_profile->lock);
    std::swap(state.return_profile->value, value);
    return value;
  };
  pending("b");
  Settings sent = current();
  sent.language = Language::en;
  ASSERT_TRUE(save_settings(state, sent));
  // A language change leaves switching alone, so "b" is still waiting. The call puts "b" back for
  // the second half.
  EXPECT_EQ(pending("b"), "b");
  // `sent` still holds the language saved before, so the new rule is the only difference in this
  // save.
  sent.shortcut_rules = {key_rule("F1", true, false, false, "b")};
  ASSERT_TRUE(save_settings(state, sent));
  EXPECT_EQ(pending(std::nullopt), std::nullopt);
}

// The hook's record of calls grows through the whole test, so each expected list includes the
// calls of the earlier steps.
TEST_F(SettingsSaveTest, TheOverlayIsAppliedOnlyWhenItChangedAndSetBackOnFailure) {
  auto state = make_state(current());
  const auto old_overlay = current().controller_overlay;
  Settings sent = current();
  sent.language = Language::en;
  ASSERT_TRUE(save_settings(state, sent));
  // The language was saved without a single overlay call.
  EXPECT_TRUE(hooks_->overlays().empty());

  ControllerOverlaySettings moved = old_overlay;
  moved.monitor = "DISPLAY2";
  sent.controller_overlay = moved;
  // The overlay fails: set back, nothing stored.
  hooks_->overlay_failures = {"无法确定悬浮手柄显示器"};
  EXPECT_EQ(error_of(save_settings(state, sent)), "无法确定悬浮手柄显示器");
  // The refused settings were tried first, then the old ones were applied again.
  EXPECT_EQ(hooks_->overlays(), (std::vector<ControllerOverlaySettings>{moved, old_overlay}));
  EXPECT_EQ(state.settings_copy().controller_overlay, old_overlay);
  // The file is the one written by the language save above, so it still has the old overlay.
  EXPECT_EQ(stored_settings().controller_overlay, old_overlay);

  // The overlay applies but the disk is full: set back, the write error replied.
  files_->fail_write = [](const std::filesystem::path& p) {
    return p.filename() == "settings.json";
  };
  // This time the overlay step succeeds and the write fails, so the reply must be the write's
  // error and not one from setting the overlay back.
  EXPECT_EQ(error_of(save_settings(state, sent)), "injected failure");
  EXPECT_EQ(hooks_->overlays(),
            (std::vector<ControllerOverlaySettings>{moved, old_overlay, moved, old_overlay}));
  EXPECT_EQ(state.settings_copy().controller_overlay, old_overlay);
  EXPECT_EQ(stored_settings().controller_overlay, old_overlay);

  files_->fail_write = [](const auto&) { return false; };
  auto saved = save_settings(state, sent);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->controller_overlay, moved);
  // Four calls came from the two failed saves; the successful one adds a single call and no
  // setting back.
  EXPECT_EQ(hooks_->overlays().size(), 5u);
  EXPECT_EQ(stored_settings(), *saved);
}

// Proves that the owned members are read again after the hook: a merge done only before it would
// write the old selection and drop "pad-2".
TEST_F(SettingsSaveTest, OwnedMembersChangedWhileTheOverlayAppliesAreKept) {
  auto state = make_state(current());
  // A device calibration arrives while the overlay is being applied.
  struct Interleaving final : app::AppHooks {
    std::optional<std::string> apply_overlay_settings(const app::AppState& s,
                                                      const ControllerOverlaySettings&) override {
      // The hook takes the settings lock, so this test would hang if save_settings called it with
      // that lock held.
      std::lock_guard hold(s.settings->lock);
      s.settings->value.calibrations["pad-2"] = {0.02f, 0.0f, 0.0f};
      s.settings->value.selected_profile = "b";
      return std::nullopt;
    }
  };
  state.hooks = std::make_shared<Interleaving>();
  Settings sent = current();
  // Flipping the flag makes the overlay differ, and without a difference the hook is not called.
  sent.controller_overlay.enabled = !sent.controller_overlay.enabled;
  auto saved = save_settings(state, sent);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->selected_profile, "b");
  EXPECT_EQ(saved->calibrations.count("pad-2"), 1u);
  EXPECT_EQ(stored_settings(), *saved);
}

TEST_F(SettingsSaveTest, SwitchingTheNoticeOffDropsAWaitingNotice) {
  auto state = make_state(current());
  {
    std::lock_guard hold(state.notice->lock);
    state.notice->pending = "体感";
  }
  Settings sent = current();
  ASSERT_TRUE(save_settings(state, sent));
  // A save that leaves the notice switched on must not drop it.
  EXPECT_TRUE(state.notice->pending);
  sent.overlay_enabled = false;
  ASSERT_TRUE(save_settings(state, sent));
  EXPECT_FALSE(state.notice->pending);
  // Clearing the text is not enough: the reset flag must be raised too.
  EXPECT_TRUE(state.notice->reset);
}

}  // namespace
}  // namespace pivora::desktop::commands
