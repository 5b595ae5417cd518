// Sharing bodies over the library: shared profiles imported, games copied to the clipboard stand-in
// as game codes, previewed and imported as new games.
#include "desktop/library_edits/shared_imports.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/library_edits/test_support.h"
#include "desktop/sharing/clipboard.h"
#include "desktop/sharing/profile_share.h"
#include "desktop/sharing/share_code.h"
#include "desktop/sharing/test_support.h"
#include "desktop/store/settings_store.h"
#include "platform/sim/clipboard_sim.h"
#include "records/profile_toml.h"

namespace pivora::desktop::library_edits {
namespace {

using namespace testing;

// The filter is made switched on, so that finding it off after an import proves the import did it.
records::Profile profile_named(std::string name, bool with_filter = false) {
  records::Profile p;
  p.name = std::move(name);
  if (with_filter) p.gyro.motion.custom_filters = {sharing::testing::custom_filter("f", true)};
  return p;
}

// Game A holds a (with a custom filter on), b (the default) and c; its own rules show c with the
// cursor, restore when it hides and switch to a by shortcut. Game B holds d.
Settings sharing_library() {
  Settings s;
  Game a = game("ga", "Game A", {"a", "b", "c"});
  // The second member rather than the first, so an index that was merely left at 0 would show up
  // as wrong.
  a.default_profile = "b";
  a.use_game_rules = true;
  a.switching = SwitchPolicy{};
  a.switching->cursor_shown = ProfileSwitch{"c"};
  a.switching->cursor_hidden = RestoreSwitch{};
  a.switching->shortcut_rules = {key_rule("F7", "a")};
  s.games.push_back(a);
  s.games.push_back(game("gb", "Game B", {"d"}));
  return s;
}

class SharedImportsTest : public LibraryFixture {
 protected:
  app::AppState make_library(Settings settings = sharing_library()) {
    auto state = make_state(settings);
    // Written as a whole profile because it needs the filter; the others need only a name.
    EXPECT_TRUE(state.write_profile({"a", profile_named("Alpha", true)}));
    for (const char* id : {"b", "c", "d"}) put_profile(id, std::string("P ") + id);
    EXPECT_TRUE(state.save_settings(settings));
    return state;
  }
  std::string clipboard_text() { return sharing::read_clipboard(*clipboard_).value(); }

  std::unique_ptr<platform::Clipboard> clipboard_ = platform::sim::sim_clipboard(data());
};

TEST_F(SharedImportsTest, ASharedProfileArrivesWithItsFiltersOff) {
  auto state = make_library();
  const std::string before = settings_file();
  // The header names a game that neither import below may create: the caller's choice alone
  // decides the game.
  const std::string text = *sharing::prepend_game_header(
      *serialize_profile_toml(profile_named("Shared", true)), "Their game");
  const std::string code = *sharing::encode_share_code(sharing::kProfileCodec, text);

  // Neither a game id nor a new name: the profile is stored in no game.
  auto loose = import_shared_profile(state, CodeSource{code}, std::nullopt, std::nullopt);
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_TRUE(fresh_id(loose->id));
  EXPECT_FALSE(loose->profile.gyro.motion.custom_filters[0].enabled);
  // Read back from the store, so the filter is off in the file and not just in the returned entry.
  EXPECT_FALSE(state.load_profile(loose->id)->profile.gyro.motion.custom_filters[0].enabled);
  // A profile in no game is not mentioned in the settings, so their file keeps its exact text.
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(state.settings_copy(), sharing_library());

  // The same code imported again, now into a new game whose name is trimmed.
  auto grouped = import_shared_profile(state, CodeSource{code}, std::nullopt, " Mine ");
  ASSERT_TRUE(grouped) << grouped.error();
  const Settings now = state.settings_copy();
  EXPECT_EQ(now.games.back().name, "Mine");
  EXPECT_EQ(now.games.back().profile_ids, std::vector<std::string>{grouped->id});
}

TEST_F(SharedImportsTest, AFailedImportStoresNothing) {
  auto state = make_library();
  const auto files = profile_files();
  // The run of 64 a's does not match the text, so the source is refused before anything is stored.
  const CommunitySource mismatched{"schema_version = 1\nname = \"x\"\n", std::string(64, 'a')};
  EXPECT_EQ(import_shared_profile(state, mismatched, std::nullopt, "New"),
            std::unexpected(std::string("社区配置校验失败，请刷新目录后重试")));
  // Both the code and the game id are bad. The error is about the code, which shows that the
  // source is read before the target is looked up.
  EXPECT_EQ(import_shared_profile(state, CodeSource{"PV1.AAAA"}, "nope", std::nullopt),
            std::unexpected(std::string("配置码损坏或不完整")));
  EXPECT_EQ(profile_files(), files);
  EXPECT_EQ(state.settings_copy(), sharing_library());
}

TEST_F(SharedImportsTest, AGameGoesThroughTheClipboardIntoANewGame) {
  auto state = make_library();
  ASSERT_TRUE(copy_game_code(state, *clipboard_, "ga", std::nullopt));
  const std::string code = sharing::read_profile_code(*clipboard_).value();
  ASSERT_TRUE(code.starts_with("PVG1."));

  // The payload names profiles only by index.
  const auto payload =
      nlohmann::json::parse(*sharing::decode_share_code(sharing::kGameCodec, code));
  // The members a, b and c become 0, 1 and 2: the default b is the number 1, while the switch
  // targets c and a are the strings "2" and "0".
  EXPECT_EQ(payload["default_profile"], 1);
  EXPECT_EQ(payload["switching"]["cursor_shown"]["profile_id"], "2");
  EXPECT_EQ(payload["switching"]["cursor_hidden"]["kind"], "restore");
  EXPECT_EQ(payload["switching"]["shortcut_rules"][0]["target"], "0");
  EXPECT_EQ(payload["profiles"].size(), 3u);

  auto preview = sharing::preview_shared_game(code);
  ASSERT_TRUE(preview) << preview.error();
  // The profiles keep the game's order, and the single custom filter counted is the one in Alpha.
  EXPECT_EQ(
      sharing::serialize_game_preview(*preview),
      R"({"name":"Game A","profiles":[{"name":"Alpha","output":"none","layers":1},)"
      R"({"name":"P b","output":"none","layers":1},{"name":"P c","output":"none","layers":1}],)"
      R"("default_profile":1,"use_game_rules":true,"custom_filters":1})");

  auto id = import_shared_game(state, code, "  Imported  ");
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(fresh_id(*id));
  const Settings now = state.settings_copy();
  EXPECT_EQ(store::settings_from_json(settings_file()).value(), now);
  ASSERT_EQ(now.games.size(), 3u);
  const Game& made = now.games.back();
  // A stored profile's id is the new game's id, a dash and its index in the code, so each index in
  // the payload leads straight to an id.
  const std::vector<std::string> ids{*id + "-0", *id + "-1", *id + "-2"};
  EXPECT_EQ(made.id, *id);
  EXPECT_EQ(made.name, "Imported");
  EXPECT_EQ(made.profile_ids, ids);
  EXPECT_EQ(made.default_profile, ids[1]);
  ASSERT_TRUE(made.switching);
  // Index "2" of the payload, once c, now names the new game's own third profile and not the c of
  // Game A.
  EXPECT_EQ(made.switching->cursor_shown, SwitchTarget{ProfileSwitch{ids[2]}});
  EXPECT_EQ(made.switching->shortcut_rules[0].target, ids[0]);
  for (const auto& profile_id : ids) EXPECT_TRUE(on_disk(profile_file(profile_id)));
  EXPECT_FALSE(state.load_profile(ids[0])->profile.gyro.motion.custom_filters[0].enabled);
  // A finished import leaves no pending record behind.
  EXPECT_FALSE(on_disk(data() / "pending-game-import.json"));
  // The stored game itself is unchanged, its filter still on.
  EXPECT_TRUE(state.load_profile("a")->profile.gyro.motion.custom_filters[0].enabled);

  // The same code again, under another name: a second game of its own.
  auto again = import_shared_game(state, code, "Imported twice");
  ASSERT_TRUE(again) << again.error();
  // Each import gets an id of its own, and since the profile ids are built on it, the two sets of
  // files cannot collide.
  EXPECT_NE(*again, *id);
  EXPECT_EQ(state.settings_copy().games.size(), 4u);
  EXPECT_TRUE(on_disk(profile_file(*again + "-0")));
}

TEST_F(SharedImportsTest, ATakenNameStoresNothing) {
  auto state = make_library();
  ASSERT_TRUE(copy_game_code(state, *clipboard_, "ga", std::nullopt));
  const std::string code = clipboard_text();
  // Shows that the code itself is good, so the refusals below can only come from the name.
  ASSERT_TRUE(sharing::preview_shared_game(code));
  const auto files = profile_files();
  const std::string before = settings_file();
  // Trimmed and compared without regard to case, this is "Game B".
  EXPECT_EQ(import_shared_game(state, code, " game b "),
            std::unexpected(std::string("已有同名游戏")));
  // Nothing is left after trimming, which falls below the minimum of one character.
  EXPECT_EQ(import_shared_game(state, code, "   "),
            std::unexpected(std::string("游戏名称应为 1 到 100 个字符")));
  EXPECT_EQ(profile_files(), files);
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(state.settings_copy(), sharing_library());
  // A refused name must not leave a half-done import to be picked up later.
  EXPECT_FALSE(on_disk(data() / "pending-game-import.json"));
}

TEST_F(SharedImportsTest, CopyingUsesTheDraftOfAMemberOnly) {
  auto state = make_library();
  // c is the third member, so the draft's name appears at index 2 while b still comes from its
  // file.
  ASSERT_TRUE(copy_game_code(state, *clipboard_, "ga", ProfileEntry{"c", profile_named("Draft")}));
  auto preview = sharing::preview_shared_game(clipboard_text());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->profiles[2].name, "Draft");
  EXPECT_EQ(preview->profiles[1].name, "P b");

  // d belongs to Game B, so this draft is ignored. The stored name "P c" is back, which also shows
  // that the earlier draft was never written to the store.
  ASSERT_TRUE(copy_game_code(state, *clipboard_, "ga", ProfileEntry{"d", profile_named("Draft")}));
  preview = sharing::preview_shared_game(clipboard_text());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->profiles[2].name, "P c");
}

TEST_F(SharedImportsTest, CopyRefusals) {
  // One game with a shortcut to a profile of another game, and below it one whose default lies
  // outside its members.
  Settings foreign = sharing_library();
  foreign.games[0].switching->shortcut_rules.push_back(key_rule("F8", "d"));
  Settings outside = sharing_library();
  outside.games[0].default_profile = "d";
  struct Case {
    Settings settings;
    std::string game_id;
    std::string error;
  };
  const Case cases[] = {
      {sharing_library(), "nope", "游戏不存在"},
      {foreign, "ga", "切换目标必须属于当前游戏"},
      {outside, "ga", "游戏引用的配置无效"},
  };
  for (const Case& c : cases) {
    // The library in memory as given; such a library is never saved, only copied.
    auto state = make_state(c.settings);
    for (const char* id : {"a", "b", "c", "d"}) put_profile(id, id);
    // A known text, so the check at the end of the loop can tell whether a refused copy touched
    // the clipboard.
    sharing::write_clipboard(*clipboard_, "before").value();
    EXPECT_EQ(copy_game_code(state, *clipboard_, c.game_id, std::nullopt),
              std::unexpected(c.error));
    EXPECT_EQ(clipboard_text(), "before");
  }
}

}  // namespace
}  // namespace pivora::desktop::library_edits
