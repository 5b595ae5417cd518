/*
 * Runs game imports against a store in which single writes, removals and the final move can be
 * made to fail. The fixture saves a library with one game and one profile and remembers the exact
 * settings text, so each test can tell whether a failed import left a trace. Successful commits
 * come first, then failures during writing, refusals before it, and roll-back from a manifest
 * placed on disk by hand. Damaged manifests come near the end: they must stop the roll-back
 * without deleting anything.
 */
#include "desktop/store/pending_import.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::store {
namespace {

using testing::get;
using testing::on_disk;
using testing::profile_text;
using testing::put;

// Already lower-case and hyphenated, so appending "-0" or "-1" gives exactly the member ids the
// check expects.
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

Game imported(std::size_t profiles, std::string name = "Imported") {
  Game g;
  g.id = kUuid;
  g.name = std::move(name);
  for (std::size_t i = 0; i < profiles; ++i)
    g.profile_ids.push_back(kUuid + "-" + std::to_string(i));
  // With zero profiles the default stays unset.
  if (!g.profile_ids.empty()) g.default_profile = g.profile_ids.front();
  return g;
}

// Each text carries its own name, P0, P1 and so on, so files written under each other's ids would
// be noticed.
std::vector<std::string> texts(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(profile_text("P" + std::to_string(i)));
  return out;
}

TEST(ImportedIds, Check) {
  EXPECT_TRUE(check_imported_ids(imported(3)));
  // Only the game id changes here; its member stays lower-case, which is the form the check builds
  // from either spelling.
  Game upper = imported(1);
  upper.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";  // any form the UUID reader takes
  EXPECT_TRUE(check_imported_ids(upper));
  // Each edit breaks one rule of an otherwise valid game. Two profiles are needed, as some edits
  // touch the second member.
  const struct {
    const char* what;
    std::function<void(Game&)> edit;
    std::string message;
  } cases[] = {
      {"no profiles", [](Game& g) { g.profile_ids.clear(); }, "Invalid game import manifest"},
      {"another UUID", [](Game& g) { g.profile_ids[1] = "1f8fad5b-d9cb-469f-a165-70867728950e-1"; },
       "Invalid game import manifest"},
      {"a path", [](Game& g) { g.profile_ids[0] = "../x"; }, "Invalid game import manifest"},
      {"order", [](Game& g) { std::swap(g.profile_ids[0], g.profile_ids[1]); },
       "Invalid game import manifest"},
      {"upper-case member",
       [](Game& g) { g.profile_ids[0] = "0F8FAD5B-D9CB-469F-A165-70867728950E-0"; },
       "Invalid game import manifest"},
      {"id not a UUID", [](Game& g) { g.id = "../x"; }, "UUID parsing failed: "},
  };
  for (const auto& c : cases) {
    Game g = imported(2);
    c.edit(g);
    auto checked = check_imported_ids(g);
    ASSERT_FALSE(checked) << c.what;
    // Only the start is compared, because the UUID failure goes on with details after the prefix.
    EXPECT_TRUE(checked.error().message.starts_with(c.message))
        << c.what << ": " << checked.error().message;
  }
}

struct PendingImport : ::testing::Test {
  testing::StoreFixture f;
  Settings settings;
  std::string settings_text;

  void SetUp() override {
    put(f.profile("mine.toml"), profile_text("Mine"));
    settings.selected_profile = "mine";
    Game own;
    own.id = "own";
    own.name = "Own";
    own.profile_ids = {"mine"};
    own.default_profile = "mine";
    settings.games = {own};
    ASSERT_TRUE(save_settings(f.store, settings));
    // Kept as raw text, so a later comparison also catches a rewrite that would load to equal
    // settings.
    settings_text = get(f.store.settings_file());
  }
  std::filesystem::path member(std::size_t i) const {
    return f.profile(kUuid + "-" + std::to_string(i) + ".toml");
  }
  // The library on disk and in memory is what it was before the import.
  void expect_untouched(const Settings& in_memory) {
    EXPECT_EQ(in_memory, settings);
    EXPECT_EQ(get(f.store.settings_file()), settings_text);
    EXPECT_FALSE(on_disk(f.store.pending_import()));
    // Three is the largest import in these tests, so the loop covers each member file they can
    // create.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(on_disk(member(i))) << i;
    EXPECT_TRUE(on_disk(f.profile("mine.toml")));
  }
};

TEST_F(PendingImport, CommitStoresTheGame) {
  Settings in_memory = settings;
  ASSERT_TRUE(commit_game_import(f.store, in_memory, imported(3), texts(3)));
  EXPECT_FALSE(on_disk(f.store.pending_import()));
  EXPECT_EQ(in_memory.games.back(), imported(3));
  EXPECT_EQ(*load_settings(f.store), in_memory);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(get(member(i)), texts(3)[i]);
  // The backup holds the settings from before the import, without the new game.
  EXPECT_EQ(get(f.store.settings_backup()), settings_text);
  auto listing = list_profiles(f.store);
  // The profile that was there already plus three imported ones.
  EXPECT_EQ(listing->entries.size(), 4u);
}

// With no settings file there is nothing to back up, yet the import still completes and creates
// the file from the manifest.
TEST_F(PendingImport, CommitWithoutSettingsFile) {
  std::filesystem::remove(f.store.settings_file());
  Settings in_memory = settings;
  ASSERT_TRUE(commit_game_import(f.store, in_memory, imported(1), texts(1)));
  EXPECT_FALSE(on_disk(f.store.settings_backup()));
  EXPECT_EQ(*load_settings(f.store), in_memory);
}

// A failure at each step of the writing leaves the old library, files and memory.
TEST_F(PendingImport, FailuresRollBack) {
  // The name is captured by value, since the returned predicate is stored in the table and runs
  // later.
  const auto named = [](std::string name) {
    return [name](const std::filesystem::path& p) { return p.filename() == name; };
  };
  const struct {
    const char* what;
    std::function<bool(const std::filesystem::path&)> fail_write;
    bool fail_replace;
  } cases[] = {
      {"first profile", named(kUuid + "-0.toml"), false},
      {"second profile", named(kUuid + "-1.toml"), false},
      {"third profile", named(kUuid + "-2.toml"), false},
      {"backup", named("settings.json.bak"), false},
      {"move over settings", [](const auto&) { return false; }, true},
      {"manifest", named("pending-game-import.json"), false},
  };
  for (const auto& c : cases) {
    // Both switches are set anew for each case, so no failure carries over. The cases also depend
    // on each other's roll-back: a member file left behind would make the next commit fail with a
    // different message.
    f.files->fail_write = c.fail_write;
    f.files->fail_replace = c.fail_replace;
    Settings in_memory = settings;
    auto committed = commit_game_import(f.store, in_memory, imported(3), texts(3));
    ASSERT_FALSE(committed) << c.what;
    // The message alone also shows that the roll-back worked; otherwise a second error would
    // follow in parentheses.
    EXPECT_EQ(committed.error().message, "injected failure") << c.what;
    expect_untouched(in_memory);
  }
}

TEST_F(PendingImport, FailedRollBackReportsBoth) {
  // Member 0 is written, member 1 fails, and the roll-back then cannot delete member 0. This way
  // both errors occur in a single commit.
  f.files->fail_write = [](const auto& p) { return p.filename() == kUuid + "-1.toml"; };
  f.files->fail_remove = [](const auto& p) { return p.filename() == kUuid + "-0.toml"; };
  Settings in_memory = settings;
  auto committed = commit_game_import(f.store, in_memory, imported(3), texts(3));
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "injected failure (injected failure)");
  EXPECT_EQ(in_memory, settings);
  // The manifest goes last in a roll-back, so the failed delete keeps it on disk for another try.
  EXPECT_TRUE(on_disk(f.store.pending_import()));
  // The staged file stays hidden from the listing until the roll-back finishes.
  auto listing = list_profiles(f.store);
  ASSERT_EQ(listing->entries.size(), 1u);
  // Once deleting works again, a second discard finishes the job from the same manifest.
  f.files->fail_remove = [](const auto&) { return false; };
  ASSERT_TRUE(discard_pending_game_import(f.store));
  expect_untouched(in_memory);
}

TEST_F(PendingImport, RefusalsBeforeAnyWrite) {
  // The oversized text is 524,289 bytes, one more than 512 × 1024. The taken name differs from
  // "Own" in case and surrounding spaces, so it shows that neither makes a name distinct.
  const struct {
    const char* what;
    std::function<void(Game&, std::vector<std::string>&)> edit;
    std::string message;
  } cases[] = {
      {"text count", [](Game&, auto& t) { t.pop_back(); }, "Missing game profiles"},
      {"existing file", [this](Game&, auto&) { put(member(1), "there"); },
       "Imported profile ID already exists"},
      {"text size", [](Game&, auto& t) { t[2] = std::string(524'289, '#'); },
       "配置文件超过 512 KB"},
      {"name taken", [](Game& g, auto&) { g.name = " OWN "; }, "已有同名游戏"},
      {"ids", [](Game& g, auto&) { g.profile_ids[0] = "../x"; }, "Invalid game import manifest"},
      {"settings size", [](Game& g, auto&) { g.name = std::string(90, 'n'); }, ""},
  };
  for (const auto& c : cases) {
    Game g = imported(3);
    auto t = texts(3);
    c.edit(g, t);
    Settings in_memory = settings;
    if (std::string_view(c.what) == "settings size") {
      // This string alone has 524,288 characters, so the JSON around it pushes the settings past
      // the limit.
      in_memory.device_path = std::string(524'288, 'd');
    }
    auto committed = commit_game_import(f.store, in_memory, g, t);
    ASSERT_FALSE(committed) << c.what;
    // An empty message in the table stands for the size error of the settings.
    EXPECT_EQ(committed.error().message, c.message.empty() ? "File exceeds 512 KB" : c.message)
        << c.what;
    // One case puts this file there itself. It has to go before the check that no member file
    // exists, and before the next case.
    std::filesystem::remove(member(1));
    // The size case changed its in-memory settings on purpose, so they cannot equal the fixture's.
    if (std::string_view(c.what) != "settings size") expect_untouched(in_memory);
    EXPECT_FALSE(on_disk(f.store.pending_import()));
  }
}

TEST_F(PendingImport, DamagedSettingsKeptAsRejected) {
  // Text that does not load as settings is set aside as rejected instead of becoming the backup,
  // and the import still goes through.
  put(f.store.settings_file(), "damaged");
  Settings in_memory = settings;
  ASSERT_TRUE(commit_game_import(f.store, in_memory, imported(1), texts(1)));
  EXPECT_EQ(get(f.store.settings_rejected()), "damaged");
  EXPECT_FALSE(on_disk(f.store.settings_backup()));

  put(f.store.settings_file(), "damaged again");
  f.files->fail_write = [](const auto& p) { return p.filename() == "settings.json.rejected"; };
  in_memory = settings;
  // The first import left its profile file on disk, so using the same ids again would be refused
  // for that reason and never reach the failing write.
  Game other = imported(1, "Other");
  other.id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  other.profile_ids = {other.id + "-0"};
  other.default_profile = other.profile_ids[0];
  EXPECT_FALSE(commit_game_import(f.store, in_memory, other, texts(1)));
  // When the damaged text cannot be set aside, the import stops before staging anything and the
  // file keeps its content.
  EXPECT_EQ(get(f.store.settings_file()), "damaged again");
  EXPECT_FALSE(on_disk(f.profile(other.id + "-0.toml")));
  EXPECT_FALSE(on_disk(f.store.pending_import()));
}

// What a crash leaves: the next start rolls it back before anything reads the library.
TEST_F(PendingImport, StartUpRollsBackAStagedImport) {
  // Rebuilds an import cut off between the second and the third profile: the manifest holds the
  // complete new settings, but only two of its three files exist.
  Settings staged = settings;
  staged.games.push_back(imported(3));
  put(f.store.pending_import(), staged.serialize_json_pretty());
  put(member(0), texts(3)[0]);
  put(member(1), texts(3)[1]);
  auto scan = scan_profile_dir(f.store);
  EXPECT_EQ(scan->ids, std::vector<std::string>{"mine"});  // hidden while pending
  ASSERT_TRUE(discard_pending_game_import(f.store));
  expect_untouched(settings);
  EXPECT_TRUE(discard_pending_game_import(f.store));  // nothing to do
}

TEST_F(PendingImport, BadManifestsStayAndDeleteNothing) {
  // Goes through real settings, so each manifest is well-formed JSON and is refused for its games
  // or ids, not for its syntax.
  const auto manifest = [](std::function<void(Settings&)> edit) {
    Settings s;
    edit(s);
    return s.serialize_json_pretty();
  };
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"no games", manifest([](Settings&) {}), "Missing game import manifest"},
      {"ids that do not follow the game id", manifest([](Settings& s) {
         Game g = imported(1);
         g.profile_ids = {"mine"};
         g.default_profile = "mine";
         s.games.push_back(g);
       }),
       "Invalid game import manifest"},
      {"ids of another import", manifest([](Settings& s) {
         Game g = imported(1);
         g.profile_ids = {"1f8fad5b-d9cb-469f-a165-70867728950e-0"};
         g.default_profile = g.profile_ids[0];
         s.games.push_back(g);
       }),
       "Invalid game import manifest"},
      {"escaping ids", manifest([](Settings& s) {
         Game g = imported(1);
         g.profile_ids = {"../settings"};
         g.default_profile = g.profile_ids[0];
         s.games.push_back(g);
       }),
       "Invalid game import manifest"},
  };
  for (const auto& c : cases) {
    put(f.store.pending_import(), c.text);
    // One case names this very file in its manifest. It must survive, because the id does not
    // belong to the game listed there.
    put(f.profile("1f8fad5b-d9cb-469f-a165-70867728950e-0.toml"), profile_text("Other import"));
    auto discarded = discard_pending_game_import(f.store);
    ASSERT_FALSE(discarded) << c.what;
    EXPECT_EQ(discarded.error().message, c.message) << c.what;
    EXPECT_TRUE(on_disk(f.store.pending_import()));
    EXPECT_TRUE(on_disk(f.profile("mine.toml")));
    EXPECT_TRUE(on_disk(f.profile("1f8fad5b-d9cb-469f-a165-70867728950e-0.toml")));
    EXPECT_TRUE(on_disk(f.store.settings_file()));
    Settings in_memory = settings;
    // A commit discards the pending import first, so a manifest that cannot be rolled back blocks
    // new imports with the same error.
    EXPECT_EQ(commit_game_import(f.store, in_memory, imported(1), texts(1)).error().message,
              c.message);
  }
}

TEST_F(PendingImport, HandRemovedFileDoesNotStopTheRollBack) {
  Settings staged = settings;
  staged.games.push_back(imported(2));
  put(f.store.pending_import(), staged.serialize_json_pretty());
  // Member 0 was never written. The roll-back has to pass over it and still delete member 1, whose
  // content does not matter.
  put(member(1), "x");
  ASSERT_TRUE(discard_pending_game_import(f.store));
  expect_untouched(settings);
}

}  // namespace
}  // namespace pivora::desktop::store
