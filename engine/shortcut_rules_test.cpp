/*
 * Checks the shortcut rules through a table of rule lists and expected messages, then drives the
 * controller detector through sequences of samples. In those sequences each step builds on the
 * state the one before it left, so steps cannot be reordered or removed alone. The last test
 * counts allocations over repeated samples of the detector and the feedback relay.
 */
#include "engine/shortcut_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/feedback_relay.h"
#include "engine/profile_checks_test.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

// The flags come in the order ctrl, alt, shift, so key_rule("S", true, false, true) is
// Ctrl+Shift+S.
ShortcutRule key_rule(std::string key, bool ctrl = false, bool alt = false, bool shift = false,
                      std::string target = "p1") {
  return {KeyboardTrigger{Shortcut{std::move(key), ctrl, alt, shift}}, std::move(target), false};
}

ShortcutRule pad_rule(std::string input, std::string target = "p1") {
  return {GamepadTrigger{std::move(input)}, std::move(target), true};
}

// The messages are written out again here, so a change of wording in the rules has to be made in
// both places.
const std::string kUnusable = "此按键不可用作快捷键。F12 用于紧急停止，Windows 键由系统处理。";
const std::string kCtrl =
    "Ctrl+S、Ctrl+K 和 Ctrl+Enter（含 Shift）已用于保存、搜索和应用配置，请选择其他组合";
const std::string kWindows = "此组合已由 Windows 使用，请选择其他快捷键";
const std::string kViewMenu = "View + Menu 已用于进入手柄界面操作，请选择其他组合";

TEST(ShortcutRules, Table) {
  // An empty message means the list is accepted. The first two rows fix both the limit and the
  // order of checks: 64 rules with a bad id pass the count and fail on the id, while 65 fail on
  // the count before an id is read. The bad id also keeps the 64 equal rules from being reported
  // as duplicates.
  const struct {
    const char* what;
    std::vector<ShortcutRule> rules;
    std::string message;
  } cases[] = {
      {"64 rules", std::vector<ShortcutRule>(64, key_rule("F9", false, false, false, "bad id")),
       "Invalid profile ID"},
      {"65 rules", std::vector<ShortcutRule>(65, key_rule("F9", false, false, false, "bad id")),
       "最多支持 64 条快捷键规则"},
      {"target 80", {key_rule("F9", false, false, false, std::string(80, 'a'))}, ""},
      {"target 81",
       {key_rule("F9", false, false, false, std::string(81, 'a'))},
       "Invalid profile ID"},
      {"underscore", {key_rule("F9", false, false, false, "a_b")}, "Invalid profile ID"},
      {"not ASCII", {key_rule("F9", false, false, false, "配置")}, "Invalid profile ID"},
      {"empty target", {key_rule("F9", false, false, false, "")}, "Invalid profile ID"},
      {"dashes", {key_rule("F9", false, false, false, "Game-1")}, ""},
      {"F12", {key_rule("F12")}, kUnusable},
      {"WIN", {key_rule("WIN")}, kUnusable},
      {"RWIN", {key_rule("RWIN")}, kUnusable},
      {"NUMPADENTER", {key_rule("NUMPADENTER")}, kUnusable},
      {"f9", {key_rule("f9")}, kUnusable},
      {"Ctrl+S", {key_rule("S", true)}, kCtrl},
      {"Ctrl+Shift+S", {key_rule("S", true, false, true)}, kCtrl},
      {"Ctrl+K", {key_rule("K", true)}, kCtrl},
      {"Ctrl+ENTER", {key_rule("ENTER", true)}, kCtrl},
      {"Ctrl+Alt+S", {key_rule("S", true, true)}, ""},
      {"Alt+F4", {key_rule("F4", false, true)}, kWindows},
      {"Alt+TAB", {key_rule("TAB", false, true)}, kWindows},
      {"Ctrl+Alt+F4", {key_rule("F4", true, true)}, ""},
      {"Ctrl+Alt+DELETE", {key_rule("DELETE", true, true)}, kWindows},
      {"CTRL twice",
       {key_rule("CTRL"), key_rule("CTRL", true)},
       "同一个键盘快捷键只能用于一条切换规则"},
      {"CTRL and RCTRL", {key_rule("CTRL"), key_rule("RCTRL")}, ""},
      {"Shift+A and A", {key_rule("A", false, false, true), key_rule("A")}, ""},
      {"back+start", {pad_rule("back+start")}, kViewMenu},
      {"back+south twice",
       {pad_rule("back+south"), pad_rule("south + back")},
       "同一个手柄快捷键只能用于一条切换规则"},
      {"back+south and back", {pad_rule("back+south"), pad_rule("back")}, ""},
      {"axis", {pad_rule("left_stick_x")}, "请使用摇杆方向或内外圈作为快捷键"},
      {"bad chord", {pad_rule("south+")}, "手柄快捷键需要 1–4 个有效且不冲突的输入"},
      {"trigger chord", {pad_rule("left_trigger+south")}, ""},
      {"mixed", {pad_rule("south"), key_rule("F9"), pad_rule("east")}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(validate_shortcut_rules(c.rules)), c.message) << c.what;

  // 120 is 0x78, the Windows virtual-key code of F9.
  EXPECT_EQ(lookup_shortcut_key("F9"), 120);
  EXPECT_FALSE(lookup_shortcut_key("WIN"));
  const PadShortcut shortcuts[] = {{"south", "a"}, {"east", "b"}};
  const auto rules = rules_from_pad_shortcuts(shortcuts);
  ASSERT_EQ(rules.size(), 2u);
  // Equality also covers the flag that pad_rule sets to true, and the second place shows that the
  // order is kept.
  EXPECT_EQ(rules[1], pad_rule("east", "b"));
}

// Carries one state from step to step. The defaults describe an armed, unsuppressed sample, so a
// test spells out just what differs.
struct Detector {
  PadShortcutState state;
  PadShortcut shortcut{"back+south", "p1"};
  bool step(std::vector<std::string_view> pressed, std::vector<std::string_view> still,
            bool armed = true, bool suppressed = false, std::vector<std::string_view> active = {}) {
    return step_pad_shortcut(state, &shortcut, pressed, still, active, armed, suppressed);
  }
};

TEST(PadShortcutDetector, FiresOnceWhenTheChordBecomesHeld) {
  Detector d;
  // Held at the first armed step: does not fire.
  EXPECT_FALSE(d.step({"back", "south"}, {"back", "south"}));
  // The release clears held, and the step before it has armed the detector, so the next press can
  // fire.
  EXPECT_FALSE(d.step({}, {}));
  EXPECT_TRUE(d.step({"back", "south"}, {"back", "south"}));
  // Held between the thresholds (not at 0.6, still at 0.5): no second fire.
  EXPECT_FALSE(d.step({"back"}, {"back", "south"}));
  // The step before counted as held through the lower level, so this return to the upper level is
  // no new press.
  EXPECT_FALSE(d.step({"back", "south"}, {"back", "south"}));
  // Released below 0.5, then pressed at 0.6 again.
  EXPECT_FALSE(d.step({}, {"back"}));
  EXPECT_TRUE(d.step({"back", "south"}, {"back", "south"}));
  EXPECT_FALSE(d.step({}, {}));
  // Not armed, or armed only now, or suppressed: no fire.
  EXPECT_FALSE(d.step({"back", "south"}, {}, false));
  // Releases the chord that was recorded as held while unarmed. Without this step the next one
  // would fail to fire for that reason and say nothing about arming.
  EXPECT_FALSE(d.step({}, {}, false));
  EXPECT_FALSE(d.step({"back", "south"}, {}, true));
  // An armed step without the chord: it clears held and sets was_armed, which leaves suppression
  // as the one thing that can block the next press.
  EXPECT_FALSE(d.step({}, {}));
  EXPECT_FALSE(d.step({"back", "south"}, {}, true, true));
  EXPECT_FALSE(d.step({}, {}));
  // Zone and contact names count from `active`.
  EXPECT_TRUE(d.step({"back"}, {}, true, false, {"south"}));
}

TEST(PadShortcutDetector, ReconfiguredWhileHeld) {
  Detector d;
  // Configures and arms the first chord, so that the press of the new one below is blocked by the
  // change of text and not by arming.
  d.step({}, {});
  d.shortcut.input = "east";
  EXPECT_FALSE(d.step({"east"}, {"east"}));
  EXPECT_FALSE(d.step({}, {}));
  // The still-pressed list may be empty here, since a chord that is not held is judged by the
  // pressed list.
  EXPECT_TRUE(d.step({"east"}, {}));
  // This text does not parse, so the parts become empty and east, though pressed, no longer
  // counts.
  d.shortcut.input = "nope";
  EXPECT_FALSE(d.step({"east"}, {}));
  EXPECT_TRUE(d.state.parts.empty());
  EXPECT_FALSE(step_pad_shortcut(d.state, nullptr, {}, {}, {}, true, false));
  EXPECT_TRUE(d.state.input.empty());
}

// What the runtime calls for every controller sample allocates nothing once configured.
TEST(PerSampleSteps, AllocateNothing) {
  PadShortcutState state;
  const PadShortcut shortcut{"left_shoulder + south", "p1"};
  FeedbackRelayState relay;
  const FeedbackReport report{1, {0.5f, 0.5f}, {1, 1, 0, 0}};
  const std::uint8_t buttons[26] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Copying the texts and parsing the chord happen in this step, before the counter starts. It
  // also arms the detector, so the first counted sample can fire.
  step_pad_shortcut(state, &shortcut, {}, {}, {}, true, false);
  tavix::testing::AllocationCounter counter;
  int fired = 0;
  std::size_t channels = 0;
  for (int i = 0; i < 50; ++i) {
    // One axis alternates between 0 and -0.7, so the collected inputs are not the same in every
    // sample while the buttons stay down.
    const std::array<float, 6> axes{0, i % 2 ? -0.7f : 0.0f, 0, 0, 0.9f, 0};
    const PressedInputs pressed = collect_pressed_inputs(buttons, axes, 0.6f);
    const PressedInputs still = collect_pressed_inputs(buttons, axes, 0.5f);
    // Fires at i = 0 and finds the chord still held in the other 49 samples, hence the expected
    // total of 1.
    fired += step_pad_shortcut(state, &shortcut, pressed.view(), still.view(), {}, true, false);
    const PadFeedback out = step_feedback_relay(relay, report, {}, true, 10u * i, {});
    channels += out.values().items().size();
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(fired, 1);
  // Shows that the relay really produced channels, so the count of zero does not come from a relay
  // that did nothing.
  EXPECT_GT(channels, 0u);
}

}  // namespace
}  // namespace pivora::engine
