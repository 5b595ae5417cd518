// Adding profiles: a new id, the file, and the game it is filed under, all or nothing.
#include "desktop/library_edits/adding.h"

#include <gtest/gtest.h>

#include "desktop/library_edits/test_support.h"
#include "desktop/store/library.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::library_edits {
namespace {

using namespace testing;

// A default profile with only its name set; the tests add what else they need.
records::Profile named(const std::string& name) {
  records::Profile profile;
  profile.name = name;
  return profile;
}

class AddingTest : public LibraryFixture {};

TEST_F(AddingTest, WithoutATargetOnlyTheFileIsWritten) {
  auto state = make_state();
  auto entry = add_new_profile(state, named("Solo"), std::nullopt, std::nullopt);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(fresh_id(entry->id)) << entry->id;
  EXPECT_EQ(entry->profile.name, "Solo");
  EXPECT_EQ(profile_files(), std::vector<std::string>{entry->id + ".toml"});
  // No target means the function returns before it reaches the settings, so not even an unchanged
  // settings file is written.
  EXPECT_FALSE(settings_saved());
  EXPECT_TRUE(state.settings_copy().games.empty());
  // Every call draws a new id.
  auto second = add_new_profile(state, named("Solo"), std::nullopt, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, entry->id);
}

// Covers both targets at once, an unknown game and a blank new name. All three must fail before
// the profile file is written.
TEST_F(AddingTest, RefusedTargetsWriteNothing) {
  struct Case {
    std::optional<std::string> game_id;
    std::optional<std::string> new_game_name;
    std::string error;
  };
  // Takes the expected text from the validator itself instead of repeating it. The name is cleared
  // because the "   " of the third case is trimmed to nothing before the settings are checked.
  const std::string blank_name = store::validate_settings([] {
                                   Settings s;
                                   s.games.push_back(game("x", " ", {}));
                                   s.games[0].name.clear();
                                   return s;
                                 }())
                                     .error()
                                     .render();
  const Case cases[] = {
      {"g1", "New", store::kChooseOneTarget},
      {"nope", std::nullopt, store::kNoSuchGame},
      {std::nullopt, "   ", blank_name},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.games.push_back(game("g1", "Game", {}));
    auto state = make_state(settings);
    auto entry = add_new_profile(state, named("P"), c.game_id, c.new_game_name);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), c.error);
    EXPECT_TRUE(profile_files().empty());
    EXPECT_FALSE(settings_saved());
    // The refused change, such as an added game with a blank name, must not show in memory either.
    EXPECT_EQ(state.settings_copy(), settings);
  }
}

TEST_F(AddingTest, ANewGameIsTrimmedAndHoldsTheProfileAsDefault) {
  auto state = make_state();
  auto entry = add_new_profile(state, named("P"), std::nullopt, "  Elden Ring \t");
  ASSERT_TRUE(entry) << entry.error();
  const Settings now = state.settings_copy();
  ASSERT_EQ(now.games.size(), 1u);
  const Game& made = now.games[0];
  EXPECT_TRUE(fresh_id(made.id)) << made.id;
  EXPECT_EQ(made.name, "Elden Ring");
  EXPECT_EQ(made.profile_ids, std::vector<std::string>{entry->id});
  EXPECT_EQ(made.default_profile, entry->id);
  EXPECT_FALSE(made.use_game_rules);
  EXPECT_FALSE(made.switching);
  // Reads the saved file back, so disk and memory are shown to agree after a success.
  EXPECT_EQ(store::settings_from_json(settings_file()).value(), now);
}

// Adding to a game with no profiles sets its default; adding to one that has a default must leave
// that default in place while the new id goes to the end.
TEST_F(AddingTest, OnlyTheFirstMemberBecomesTheDefault) {
  Settings settings;
  settings.games.push_back(game("g1", "Game", {}));
  auto state = make_state(settings);
  auto first = add_new_profile(state, named("A"), "g1", std::nullopt);
  auto second = add_new_profile(state, named("B"), "g1", std::nullopt);
  ASSERT_TRUE(first && second);
  const Game g = state.settings_copy().games[0];
  EXPECT_EQ(g.profile_ids, (std::vector<std::string>{first->id, second->id}));
  EXPECT_EQ(g.default_profile, first->id);
}

// Runs the rollback twice: once the profile file can be removed again, once the removal fails too
// and both errors are reported.
TEST_F(AddingTest, AFailedSaveTakesTheFileBackOut) {
  for (const bool removal_fails : {false, true}) {
    SCOPED_TRACE(removal_fails);
    Settings settings;
    settings.games.push_back(game("g1", "Game", {}));
    auto state = make_state(settings);
    // Only the settings save fails. The profile write before it succeeds, so there is a file to
    // take back.
    files_->fail_write = [](const auto& path) { return path.filename() == "settings.json"; };
    files_->fail_remove = [&](const auto&) { return removal_fails; };
    auto entry = add_new_profile(state, named("P"), "g1", std::nullopt);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(),
              removal_fails ? "injected failure (injected failure)" : "injected failure");
    // The file is gone after a working removal and remains when the removal failed.
    EXPECT_EQ(profile_files().empty(), !removal_fails);
    EXPECT_EQ(state.settings_copy(), settings);
    files_->fail_write = [](const auto&) { return false; };
    // The earlier function refers to the loop variable, so it is replaced before that variable
    // ends.
    files_->fail_remove = [](const auto&) { return false; };
    // Clears whatever this pass left, so that the next starts without profile files.
    std::filesystem::remove_all(data() / "profiles");
  }
}

// The settings are valid here; the refusal comes from writing the profile, which happens before
// the settings save.
TEST_F(AddingTest, AnInvalidProfileWritesNeitherFileNorSettings) {
  Settings settings;
  settings.games.push_back(game("g1", "Game", {}));
  auto state = make_state(settings);
  records::Profile broken = named("P");
  // Above the upper limit of 2 that the expected message names.
  broken.feedback.rumble_gain = 5;
  auto entry = add_new_profile(state, broken, "g1", std::nullopt);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "震动强度必须在 0–2 之间");
  EXPECT_TRUE(profile_files().empty());
  EXPECT_FALSE(settings_saved());
  EXPECT_EQ(state.settings_copy(), settings);
}

TEST_F(AddingTest, ADuplicateJoinsTheSourcesGame) {
  Settings settings;
  // The game starts with "a" as its member, so the copy has to land second and the default has to
  // stay "a".
  settings.games.push_back(game("g1", "Game", {"a"}));
  auto state = make_state(settings);
  put_profile("a", "Alpha");
  put_profile("loose", "Loose");

  auto in_game = duplicate_profile(state, "a", "  Alpha copy ", std::nullopt);
  ASSERT_TRUE(in_game) << in_game.error();
  EXPECT_EQ(in_game->profile.name, "Alpha copy");
  const Game g = state.settings_copy().games[0];
  EXPECT_EQ(g.profile_ids, (std::vector<std::string>{"a", in_game->id}));
  EXPECT_EQ(g.default_profile, "a");

  // Taken after the first duplicate, which did save the settings. The loose profile belongs to no
  // game, so its copy must leave this text exactly as it is.
  const std::string before = settings_file();
  auto loose = duplicate_profile(state, "loose", "Loose copy", std::nullopt);
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(settings_file(), before);
  EXPECT_TRUE(on_disk(profile_file(loose->id)));
  // Making a copy does not select it.
  EXPECT_EQ(state.settings_copy().selected_profile, "gyro");
}

// The draft supplies the contents, while the stored profile is still loaded first and its failure
// ends the call.
TEST_F(AddingTest, ADraftIsCopiedButTheSourceMustLoad) {
  auto state = make_state();
  put_profile("a", "Alpha");
  records::Profile draft = named("Edited");
  // Differs from the stored profile, so finding 0.3 in the copy proves that the draft was used.
  draft.stick_deadzone = 0.3f;
  auto copy = duplicate_profile(state, "a", "Copy", draft);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->profile.stick_deadzone, 0.3f);
  EXPECT_EQ(copy->profile.name, "Copy");

  // Text that does not parse as TOML makes the load fail even though the draft passed along is
  // usable.
  put(profile_file("broken"), "this is = = not toml");
  auto refused = duplicate_profile(state, "broken", "Copy", draft);
  ASSERT_FALSE(refused);
  // The load error has to come through unchanged, with nothing added around it.
  EXPECT_EQ(refused.error(), state.load_profile("broken").error());
  EXPECT_EQ(profile_files().size(), 3u);  // a, broken and the first copy
}

}  // namespace
}  // namespace pivora::desktop::library_edits
