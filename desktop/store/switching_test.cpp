#include "desktop/store/switching.h"

#include <gtest/gtest.h>

namespace pivora::desktop::store {
namespace {

TEST(EffectiveShortcutRules, OlderFieldsBecomeRules) {
  Settings s;
  s.shortcut_rules.emplace();
  s.shortcut_key = Shortcut{"F9"};
  s.shortcut_profile = "p";
  EXPECT_TRUE(effective_shortcut_rules(s).empty());  // present and empty wins

  s.shortcut_rules.reset();
  s.shortcut_key = Shortcut{"F9", true};
  s.shortcut_pad = "back+south";
  EXPECT_EQ(effective_shortcut_rules(s),
            (std::vector<ShortcutRule>{{KeyboardTrigger{Shortcut{"F9", true}}, "p", true},
                                       {GamepadTrigger{"back+south"}, "p", true}}));
  s.shortcut_profile.reset();
  EXPECT_TRUE(effective_shortcut_rules(s).empty());

  s.shortcut_profile = "p";
  s.shortcut_key.reset();
  s.shortcut_pad.reset();
  EXPECT_TRUE(effective_shortcut_rules(s).empty());

  const std::vector<ShortcutRule> rules = {{GamepadTrigger{"south"}, "q", false}};
  s.shortcut_rules = rules;
  EXPECT_EQ(effective_shortcut_rules(s), rules);
}

TEST(ModifiersMatch, Table) {
  const ModifierState none, ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true},
      ctrl_win{.ctrl = true, .win = true}, alt{.alt = true}, shift{.shift = true};
  const struct {
    Shortcut shortcut;
    ModifierState held;
    bool match;
  } cases[] = {
      {{"CTRL"}, ctrl, true},
      {{"CTRL"}, none, false},
      {{"CTRL"}, ctrl_shift, false},
      {{"CTRL"}, ctrl_win, false},
      {{"RCTRL"}, ctrl, true},
      {{"RALT"}, alt, true},
      {{"RSHIFT"}, shift, true},
      {{"K", true}, ctrl, true},
      {{"K", true}, ctrl_shift, false},
      {{"K"}, none, true},
      {{"K"}, ctrl, false},
      {{"WIN"}, none, true},
      {{"NOT A KEY"}, none, true},
      {{"F9", false, true, true}, {.alt = true, .shift = true}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifiers_match(c.shortcut, c.held), c.match)
        << c.shortcut.key << " ctrl " << c.shortcut.ctrl << " held ctrl " << c.held.ctrl;
  }
}

// Each case is a run of passes: the rule's key, whether its key is down, whether switching is
// allowed, and whether the pass fires.
TEST(KeyChordWatch, Passes) {
  struct Pass {
    std::string key;
    bool down;
    bool armed;
    bool fires;
  };
  const struct {
    const char* what;
    std::vector<Pass> passes;
  } cases[] = {
      {"first pass only records the rule", {{"F9", true, true, false}}},
      {"held over several passes fires once",
       {{"F9", false, true, false},
        {"F9", true, true, true},
        {"F9", true, true, false},
        {"F9", true, true, false},
        {"F9", false, true, false},
        {"F9", true, true, true}}},
      {"edited while held: no fire now, nor while it stays down",
       {{"F9", false, true, false},
        {"F9", true, true, true},
        {"F8", true, true, false},
        {"F8", true, true, false},
        {"F8", false, true, false},
        {"F8", true, true, true}}},
      {"edited key goes down in the pass of the edit",
       {{"F9", false, true, false}, {"F8", true, true, false}, {"F8", false, true, false}}},
      {"just armed: no fire; the next press fires",
       {{"F9", false, false, false},
        {"F9", true, true, false},
        {"F9", false, true, false},
        {"F9", true, true, true}}},
      {"not armed", {{"F9", false, true, false}, {"F9", true, false, false}}},
  };
  for (const auto& c : cases) {
    KeyChordWatch watch;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      const Pass& p = c.passes[i];
      EXPECT_EQ(watch.update(Shortcut{p.key}, std::string("target"), p.down, {}, p.armed), p.fires)
          << c.what << ", pass " << i;
    }
  }
}

TEST(KeyChordWatch, TargetAndModifiers) {
  KeyChordWatch watch;
  EXPECT_FALSE(watch.update(Shortcut{"K", true}, std::nullopt, false, {}, true));
  EXPECT_FALSE(watch.update(Shortcut{"K", true}, std::nullopt, true, {.ctrl = true}, true));
  EXPECT_FALSE(watch.update(Shortcut{"K", true}, std::string("t"), false, {}, true));  // changed
  EXPECT_FALSE(watch.update(Shortcut{"K", true}, std::string("t"), true, {}, true));   // no Ctrl
  EXPECT_FALSE(watch.update(Shortcut{"K", true}, std::string("t"), false, {}, true));
  EXPECT_TRUE(watch.update(Shortcut{"K", true}, std::string("t"), true, {.ctrl = true}, true));
}

}  // namespace
}  // namespace pivora::desktop::store
