/*
 * Checks the library operations on settings values built in memory, with no files involved. Two
 * small builders make games and shortcut rules, and the tests compare whole values before and
 * after a call, so an unexpected side change shows up as well. The first tests cover a single
 * game, the next ones references across the settings, and the last ones which rules are in force
 * and when a change to them counts.
 */
#include "desktop/store/library.h"

#include <gtest/gtest.h>

#include <functional>

namespace pivora::desktop::store {
namespace {

// Members go in through add_profile, so the first one becomes the default. The last profile is set
// directly and is not checked against the members. Each game gets the id "g"; a test that needs
// distinct ids changes one afterwards.
Game game(std::vector<std::string> members, std::optional<std::string> last = std::nullopt) {
  Game g;
  g.id = "g";
  g.name = "G";
  for (const auto& id : members) add_profile(g, id);
  g.last_profile = std::move(last);
  return g;
}

ShortcutRule rule(std::string target, std::string input) {
  return {GamepadTrigger{std::move(input)}, std::move(target), true};
}

TEST(GameMembers, AddAndRemove) {
  Game g = game({"a"});
  EXPECT_EQ(g.default_profile, "a");
  add_profile(g, "b");
  EXPECT_EQ(g.default_profile, "a");
  const Game before = g;
  add_profile(g, "a");
  EXPECT_EQ(g, before);

  // Default a, last b. Removing a moves the default to b and leaves the last profile alone;
  // removing b then hits both fields, and they react differently.
  g = game({"a", "b", "c"}, "b");
  remove_profile(g, "a");
  EXPECT_EQ(g.profile_ids, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(g.default_profile, "b");
  EXPECT_EQ(g.last_profile, "b");
  remove_profile(g, "b");
  EXPECT_EQ(g.default_profile, "c");
  EXPECT_EQ(g.last_profile, std::nullopt);  // cleared, not replaced
  remove_profile(g, "c");
  EXPECT_TRUE(g.profile_ids.empty());
  EXPECT_EQ(g.default_profile, std::nullopt);

  g = game({"a"});
  const Game untouched = g;
  remove_profile(g, "zz");
  EXPECT_EQ(g, untouched);
}

TEST(GameMembers, OwnRulesLoseTheRemovedProfile) {
  // The removed profile is the target of one cursor state and of the middle rule, so the checks
  // also show that the rules around it keep their order.
  Game g = game({"a", "b"});
  g.switching = SwitchPolicy{true,
                             100,
                             ProfileSwitch{"b"},
                             RestoreSwitch{},
                             {rule("a", "south"), rule("b", "east"), rule("a", "north")}};
  remove_profile(g, "b");
  EXPECT_EQ(g.switching->shortcut_rules,
            (std::vector<ShortcutRule>{rule("a", "south"), rule("a", "north")}));
  EXPECT_EQ(g.switching->cursor_shown, SwitchTarget(NoSwitch{}));
  EXPECT_EQ(g.switching->cursor_hidden, SwitchTarget(RestoreSwitch{}));
  EXPECT_TRUE(g.switching->cursor_enabled);
  EXPECT_EQ(g.switching->cursor_debounce_ms, 100u);

  // The cursor is disabled here, yet its targets are cleaned all the same.
  SwitchPolicy p{false, 0, ProfileSwitch{"a"}, ProfileSwitch{"a"}, {rule("a", "south")}};
  retain_profiles(p, {});
  EXPECT_EQ(p, (SwitchPolicy{false, 0, NoSwitch{}, NoSwitch{}, {}}));
}

TEST(SettingsReferences, RemoveProfile) {
  // Each case starts from a fresh value: b is selected, and its game {a, b, c} has default a and
  // last c. The game holding x comes first, so a search that stopped at the first game would fail.
  const auto settings = [] {
    Settings s;
    s.games = {game({"x"}), game({"a", "b", "c"}, "c")};
    s.games[1].id = "h";
    s.selected_profile = "b";
    return s;
  };
  const struct {
    const char* what;
    std::string removed;
    std::function<void(Settings&)> edit;
    std::string selected;
  } cases[] = {
      {"selected: the game's last profile", "b", [](Settings&) {}, "c"},
      {"selected, last removed: the default", "b",
       [](Settings& s) { s.games[1].last_profile = "b"; }, "a"},
      {"selected default removed: the next member", "a",
       [](Settings& s) {
         s.selected_profile = "a";
         s.games[1].last_profile.reset();
       },
       "b"},
      {"only member", "x", [](Settings& s) { s.selected_profile = "x"; }, ""},
      {"in no game", "free", [](Settings& s) { s.selected_profile = "free"; }, ""},
      {"not selected: selection stays while the default moves", "a", [](Settings&) {}, "b"},
  };
  // An edit prepares the state before the removal. In the second case the last profile is b
  // itself, so it is cleared and the selection falls back to default a.
  for (const auto& c : cases) {
    Settings s = settings();
    c.edit(s);
    remove_profile(s, c.removed);
    EXPECT_EQ(s.selected_profile, c.selected) << c.what;
  }

  // The global references to b are cleared, while the restore target and the pad value beside them
  // must survive.
  Settings s = settings();
  s.cursor_hidden = ProfileSwitch{"b"};
  s.cursor_shown = RestoreSwitch{};
  s.shortcut_profile = "b";
  s.shortcut_pad = "south";
  remove_profile(s, "b");
  EXPECT_EQ(s.cursor_hidden, SwitchTarget(NoSwitch{}));
  EXPECT_EQ(s.cursor_shown, SwitchTarget(RestoreSwitch{}));
  EXPECT_EQ(s.shortcut_profile, std::nullopt);
  EXPECT_EQ(s.shortcut_pad, "south");
  EXPECT_EQ(s.shortcut_rules, std::nullopt);  // absent stays absent

  s = settings();
  s.shortcut_rules = std::vector<ShortcutRule>{rule("b", "south")};
  remove_profile(s, "b");
  EXPECT_EQ(s.shortcut_rules, std::vector<ShortcutRule>{});  // present stays present
}

TEST(SettingsReferences, SetLastProfile) {
  Settings s;
  s.games = {game({"a"}), game({"b"})};
  set_last_profile(s, "b");
  EXPECT_EQ(s.games[1].last_profile, "b");
  EXPECT_EQ(s.games[0].last_profile, std::nullopt);
  const Settings before = s;
  // An id held by no game is ignored without an error.
  set_last_profile(s, "nowhere");
  EXPECT_EQ(s, before);
}

TEST(SwitchPolicyInForce, GameRulesOrGlobal) {
  Settings s;
  s.cursor_enabled = true;
  s.shortcut_rules = std::vector<ShortcutRule>{rule("a", "south")};
  s.games = {game({"a", "b"})};
  // Differs from the global policy in both the cursor flag and the rule, so a mix-up of the two
  // cannot pass unnoticed.
  s.games[0].switching = SwitchPolicy{false, 0, NoSwitch{}, NoSwitch{}, {rule("b", "east")}};
  s.selected_profile = "a";

  auto in_force = effective_switch_policy(s, std::nullopt);
  EXPECT_EQ(in_force.game_id, std::nullopt);  // use_game_rules false
  EXPECT_EQ(in_force.policy, global_switch_policy(s));
  EXPECT_TRUE(in_force.policy.cursor_enabled);

  s.games[0].use_game_rules = true;
  in_force = effective_switch_policy(s, std::nullopt);
  EXPECT_EQ(in_force.game_id, "g");
  EXPECT_EQ(in_force.policy, *s.games[0].switching);
  // A profile outside the game gets the global rules even though the game's own are switched on.
  EXPECT_EQ(effective_switch_policy(s, "other").game_id, std::nullopt);

  s.games[0].switching.reset();  // rules on but none: global, global scope
  in_force = effective_switch_policy(s, "a");
  EXPECT_EQ(in_force.game_id, std::nullopt);
  EXPECT_EQ(in_force.policy, global_switch_policy(s));
}

TEST(SwitchPolicyInForce, Changed) {
  Settings before;
  before.shortcut_rules = std::vector<ShortcutRule>{rule("a", "south")};
  before.games = {game({"a"})};
  before.selected_profile = "a";

  Settings after = before;
  after.cursor_debounce_ms = 900;
  EXPECT_FALSE(switch_policy_changed(before, after, std::nullopt));

  // The same rules, but now the game's own: the scope alone changes.
  after = before;
  after.games[0].use_game_rules = true;
  after.games[0].switching = global_switch_policy(before);
  EXPECT_TRUE(switch_policy_changed(before, after, std::nullopt));

  after = before;
  // The game's own rules are off, so profile a follows the global policy and a global edit counts
  // for it.
  after.cursor_hidden = RestoreSwitch{};
  EXPECT_TRUE(switch_policy_changed(before, after, "a"));
  // One flag inside one rule is enough, since the lists are compared rule by rule.
  after = before;
  (*after.shortcut_rules)[0].return_on_repeat = false;
  EXPECT_TRUE(switch_policy_changed(before, after, "a"));
  after = before;
  // Profile b is in no game and the game of a has its own rules off, so both sides resolve to the
  // same global policy.
  after.selected_profile = "b";
  EXPECT_FALSE(switch_policy_changed(before, after, std::nullopt));  // both global
}

}  // namespace
}  // namespace pivora::desktop::store
