// Library edits: each variant's effects, and a failure anywhere leaves memory and
// "settings.json" exactly as they were.
#include "desktop/library_edits/edits.h"

#include <gtest/gtest.h>

#include "desktop/library_edits/test_support.h"
#include "desktop/store/library.h"
#include "desktop/store/settings_store.h"
#include "platform/testing/irregular_files.h"

namespace pivora::desktop::library_edits {
namespace {

using namespace testing;

// Two games, A (a, b; default a) and B (c), profile d in no game, global rules to a and to c and
// the global cursor shown target c; the selection is d.
Settings library() {
  Settings s;
  s.games.push_back(game("ga", "Game A", {"a", "b"}));
  s.games.push_back(game("gb", "Game B", {"c"}));
  s.selected_profile = "d";
  s.cursor_shown = ProfileSwitch{"c"};
  s.shortcut_rules = std::vector<ShortcutRule>{key_rule("F7", "a"), key_rule("F8", "c")};
  return s;
}

// Each helper call builds its library anew from the settings it is given, so calls within one test
// do not build on each other unless a result is passed on.
class EditsTest : public LibraryFixture {
 protected:
  // Moves open the profile files, so all four must exist, and the save gives `refused` a settings
  // file to compare with.
  app::AppState make_library(Settings settings = library()) {
    auto state = make_state(settings);
    for (const char* id : {"a", "b", "c", "d"}) put_profile(id, std::string("P ") + id);
    EXPECT_TRUE(state.save_settings(settings));
    return state;
  }
  // Runs the edit, expecting it to fail with `error` and to change nothing.
  void refused(const LibraryEdit& edit, const std::string& error, Settings settings = library()) {
    auto state = make_library(settings);
    const std::string before = settings_file();
    auto result = edit_game_library(state, edit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(state.settings_copy(), settings);
    // Compared as text, so a rewrite with equal values but another layout would fail as well.
    EXPECT_EQ(settings_file(), before);
  }
  // Runs the edit; the result is what memory and the file now hold.
  Settings edited(const LibraryEdit& edit, Settings settings = library()) {
    auto state = make_library(settings);
    auto result = edit_game_library(state, edit);
    EXPECT_TRUE(result) << result.error();
    // A failed EXPECT does not end the helper, so this return keeps the lines below from
    // dereferencing an error.
    if (!result) return {};
    EXPECT_EQ(state.settings_copy(), *result);
    EXPECT_EQ(store::settings_from_json(settings_file()).value(), *result);
    return *result;
  }
};

// The reference leads into `s`. Given the temporary that `edited` returns, it holds only to the
// end of that statement, so tests that look at a game longer keep the settings in a variable
// first.
const Game& by_id(const Settings& s, std::string_view id) {
  for (const Game& g : s.games) {
    if (g.id == id) return g;
  }
  throw std::runtime_error("no game " + std::string(id));
}

TEST_F(EditsTest, Rename) {
  EXPECT_EQ(by_id(edited(RenameGame{"ga", "  Elden Ring  "}), "ga").name, "Elden Ring");
  // Trimming leaves nothing of this name, so it is refused for its length.
  refused(RenameGame{"ga", " \t "}, "游戏名称应为 1 到 100 个字符");
  // Differs from "Game B" in case alone, which is enough to count as taken.
  refused(RenameGame{"ga", "game b"}, "已有同名游戏");
  refused(RenameGame{"nope", "X"}, "游戏不存在");
}

TEST_F(EditsTest, MoveBetweenGames) {
  // What A and B should hold once `ids` have moved to B. B's default is c in each case and so has
  // no field.
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> a_members;
    std::optional<std::string> a_default;
    std::vector<std::string> b_members;
  };
  const Case cases[] = {
      // Both leave A, whose default goes with them; B keeps its default.
      {{"b", "a"}, {}, std::nullopt, {"c", "b", "a"}},
      // A's default moves to the first member left.
      {{"a"}, {"b"}, "b", {"c", "a"}},
      // One already in B stays where it is.
      {{"c", "b"}, {"a"}, "a", {"c", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.front());
    const Settings s = edited(MoveProfiles{c.ids, "gb", std::nullopt});
    EXPECT_EQ(by_id(s, "ga").profile_ids, c.a_members);
    EXPECT_EQ(by_id(s, "ga").default_profile, c.a_default);
    EXPECT_EQ(by_id(s, "gb").profile_ids, c.b_members);
    EXPECT_EQ(by_id(s, "gb").default_profile, "c");
  }
}

TEST_F(EditsTest, MoveToANewGameOrOutOfAll) {
  // d comes from no game and a comes out of A; the order asked for is the order in the new game.
  const Settings fresh = edited(MoveProfiles{{"d", "a"}, std::nullopt, "  New  "});
  ASSERT_EQ(fresh.games.size(), 3u);
  const Game& made = fresh.games.back();
  EXPECT_TRUE(fresh_id(made.id));
  EXPECT_EQ(made.name, "New");
  EXPECT_EQ(made.profile_ids, (std::vector<std::string>{"d", "a"}));
  // The game began empty, and d was the first to move in.
  EXPECT_EQ(made.default_profile, "d");
  EXPECT_EQ(made.last_profile, "d");  // d is the selection
  EXPECT_EQ(by_id(fresh, "ga").profile_ids, std::vector<std::string>{"b"});

  // With neither a game nor a name given, the profiles go to no game.
  const Settings out = edited(MoveProfiles{{"a", "c"}, std::nullopt, std::nullopt});
  // B has lost its only member, yet it stays in the library, without a default.
  ASSERT_EQ(out.games.size(), 2u);
  EXPECT_EQ(by_id(out, "ga").profile_ids, std::vector<std::string>{"b"});
  EXPECT_TRUE(by_id(out, "gb").profile_ids.empty());
  EXPECT_EQ(by_id(out, "gb").default_profile, std::nullopt);
}

TEST_F(EditsTest, MovingTheSelectionMakesItTheLastProfile) {
  // Both the selection and A's memory point at a, so the move has to set the one in B and clear
  // the one in A.
  Settings s = library();
  s.selected_profile = "a";
  s.games[0].last_profile = "a";
  const Settings moved = edited(MoveProfiles{{"a"}, "gb", std::nullopt}, s);
  EXPECT_EQ(by_id(moved, "gb").last_profile, "a");
  EXPECT_EQ(by_id(moved, "ga").last_profile, std::nullopt);
}

TEST_F(EditsTest, RefusedMoves) {
  refused(MoveProfiles{{}, "gb", std::nullopt}, "请先选择配置");
  // An existing game and a new name together are ambiguous, so neither is taken.
  refused(MoveProfiles{{"a"}, "gb", "New"}, "请选择一个目标游戏");
  refused(MoveProfiles{{"a"}, "nope", std::nullopt}, "游戏不存在");
  // By the time the second id is refused, a has already moved within the copy; `refused` shows
  // that none of it reaches memory or the file.
  refused(MoveProfiles{{"a", "bad id"}, "gb", std::nullopt}, "Invalid profile ID");
  // The second file is missing: the first does not move either.
  refused(MoveProfiles{{"a", "gone"}, "gb", std::nullopt},
          "No such file or directory (os error 2)");
  // Here the new game has been made in the copy as well before the missing file is met, and it
  // must vanish too.
  refused(MoveProfiles{{"a", "gone"}, std::nullopt, "New"},
          "No such file or directory (os error 2)");
  // A named pipe in a profile's place is refused at once, not waited on for a writer.
  std::filesystem::create_directories(profile_file("piped").parent_path());
  // Made before `refused` builds its library, which writes only a, b, c and d and so leaves the
  // pipe in place.
  ASSERT_TRUE(platform::testing::make_named_pipe(profile_file("piped")));
  // Opening a pipe for reading can block until a writer comes, so the whole check runs under a
  // time limit and a hang becomes a failure.
  const auto done = platform::testing::returns_within(
      [&] {
        refused(MoveProfiles{{"a", "piped"}, "gb", std::nullopt},
                profile_file("piped").string() + ": Not a regular file (named pipe)");
        return true;
      },
      profile_file("piped"));
  EXPECT_TRUE(done) << "the move waited on the pipe";
}

TEST_F(EditsTest, SetDefault) {
  EXPECT_EQ(by_id(edited(SetDefaultProfile{"ga", "b"}), "ga").default_profile, "b");
  // The profile c exists, but in B, and a default must be a member of its own game.
  refused(SetDefaultProfile{"ga", "c"}, "游戏引用的配置无效");
  refused(SetDefaultProfile{"nope", "a"}, "游戏不存在");
}

TEST_F(EditsTest, EnablingRulesCopiesTheGlobalOnesOfTheMembers) {
  const Settings on = edited(EnableGameRules{"ga", true});
  const Game& a = by_id(on, "ga");
  ASSERT_TRUE(a.switching);
  EXPECT_TRUE(a.use_game_rules);
  // The global rules also had F8 to c; c belongs to B, so only F7 comes over.
  EXPECT_EQ(a.switching->shortcut_rules, std::vector<ShortcutRule>{key_rule("F7", "a")});
  EXPECT_EQ(a.switching->cursor_shown, SwitchTarget{NoSwitch{}});  // c is not a member
  EXPECT_EQ(a.switching->cursor_debounce_ms, library().cursor_debounce_ms);
  // The game id tells whose rules are in force: "ga" for its own, none for the global ones.
  EXPECT_EQ(store::effective_switch_policy(on, "a").game_id, "ga");

  // Off again: the rules stay stored, the global ones are in force; on again brings them back.
  const Settings off = edited(EnableGameRules{"ga", false}, on);
  EXPECT_FALSE(by_id(off, "ga").use_game_rules);
  EXPECT_EQ(by_id(off, "ga").switching, a.switching);
  EXPECT_EQ(store::effective_switch_policy(off, "a").game_id, std::nullopt);
  Settings changed = off;
  // Changes the rules while they are switched off. Copying the global ones afresh on switching on
  // would lose this 900.
  changed.games[0].switching->cursor_debounce_ms = 900;
  const Settings again = edited(EnableGameRules{"ga", true}, changed);
  EXPECT_EQ(by_id(again, "ga").switching->cursor_debounce_ms, 900u);

  refused(EnableGameRules{"nope", true}, "游戏不存在");
}

TEST_F(EditsTest, SetRulesNeedsTheGamesOwnRules) {
  SwitchPolicy policy;
  policy.shortcut_rules = {key_rule("F6", "b")};
  // The game exists but follows the global rules, so there are no rules of its own in use to
  // replace.
  refused(SetGameRules{"ga", policy}, "请先启用游戏专用规则");
  refused(SetGameRules{"nope", policy}, "游戏不存在");

  Settings own = library();
  // The flag and the rules are set together, as enabling would leave them.
  own.games[0].use_game_rules = true;
  own.games[0].switching = SwitchPolicy{};
  EXPECT_EQ(by_id(edited(SetGameRules{"ga", policy}, own), "ga").switching, policy);
  SwitchPolicy foreign = policy;
  // The key is the same and only the target differs: c is a member of B.
  foreign.shortcut_rules = {key_rule("F6", "c")};
  refused(SetGameRules{"ga", foreign}, "切换目标必须属于当前游戏", own);
  SwitchPolicy slow = policy;
  // One past the upper limit of 5000.
  slow.cursor_debounce_ms = 5001;
  refused(SetGameRules{"ga", slow}, "光标状态确认时间应在 0 到 5000 毫秒之间", own);
}

TEST_F(EditsTest, Ungroup) {
  const Settings s = edited(UngroupGame{"ga"});
  ASSERT_EQ(s.games.size(), 1u);
  EXPECT_EQ(s.games[0].id, "gb");
  // The global rules still name a, which now belongs to no game but remains a valid target.
  EXPECT_EQ(s.shortcut_rules, library().shortcut_rules);
  EXPECT_EQ(s.selected_profile, "d");
  // Dissolving a game removes the grouping alone; the files of its members stay.
  EXPECT_TRUE(on_disk(profile_file("a")) && on_disk(profile_file("b")));
  refused(UngroupGame{"nope"}, "游戏不存在");
}

TEST_F(EditsTest, AFailedSaveChangesNothing) {
  auto state = make_library();
  const std::string before = settings_file();
  // Set only after the library is made, since the setup saves the settings too. Only writes to
  // this one file name fail.
  files_->fail_write = [](const auto& path) { return path.filename() == "settings.json"; };
  auto result = edit_game_library(state, RenameGame{"ga", "Other"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "injected failure");
  EXPECT_EQ(state.settings_copy(), library());
  EXPECT_EQ(settings_file(), before);
}

TEST_F(EditsTest, TheReturnProfileIsForgottenOnlyWhenTheActiveRulesChange) {
  Settings own = library();
  own.games[0].use_game_rules = true;
  own.games[0].switching = SwitchPolicy{};
  // A's own rule differs from the global F7 and F8, so switching its rules off changes what is in
  // force for a.
  own.games[0].switching->shortcut_rules = {key_rule("F6", "b")};
  struct Case {
    std::string name;
    LibraryEdit edit;
    bool forgotten;
  };
  SwitchPolicy slower = *own.games[0].switching;
  slower.cursor_debounce_ms = 700;
  SwitchPolicy other = *own.games[0].switching;
  other.shortcut_rules = {key_rule("F5", "a")};
  // The engine runs a, a member of A. A new delay leaves the targets as they were and B's name has
  // no bearing on a, so both keep the return profile; a new shortcut, or falling back to the
  // global rules, forgets it.
  const Case cases[] = {
      {"only the delay", SetGameRules{"ga", slower}, false},
      {"the rules", SetGameRules{"ga", other}, true},
      {"another game", RenameGame{"gb", "Renamed"}, false},
      {"rules off", EnableGameRules{"ga", false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_library(own);
    engine_runs("a");
    {
      // Scoped so that the lock is free before the edit, which takes it on this same thread when
      // it forgets the profile.
      std::lock_guard hold(state.return_profile->lock);
      state.return_profile->value = "b";
    }
    ASSERT_TRUE(edit_game_library(state, c.edit));
    // The result is not needed past the assertion above, so the state is read directly, under its
    // lock.
    std::lock_guard hold(state.return_profile->lock);
    EXPECT_EQ(state.return_profile->value.has_value(), !c.forgotten);
  }
}

}  // namespace
}  // namespace pivora::desktop::library_edits
