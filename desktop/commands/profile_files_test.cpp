// The profile file commands over a store in a scratch folder: importing, saving with the running
// engine, deleting with the selection repaired and every roll-back, exporting and restoring.
#include "desktop/commands/profile_files.h"

#include <gtest/gtest.h>

#include "desktop/commands/test_support.h"
#include "desktop/store/profile_store.h"

namespace pivora::desktop::commands {
namespace {

using testing::CommandsFixture;
using testing::error_of;
using testing::game;
using testing::get;
using testing::on_disk;
using testing::put;

// Fields other than the id and the name keep their defaults, so calling this twice with the same
// arguments gives equal entries, which the saving test relies on when it compares the reply.
ProfileEntry entry_named(const std::string& id, const std::string& name) {
  ProfileEntry entry{id, {}};
  entry.profile.name = name;
  return entry;
}

class ProfileFilesTest : public CommandsFixture {
 protected:
  // Opens a new store over the data folder on each call, so the ids come from what is stored and
  // not from an AppState a test holds. A listing that fails gives an empty list, just as an empty
  // store does.
  std::vector<std::string> stored_ids() {
    auto listed = store::list_profiles(store::Store(data()));
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& e : listed->entries) ids.push_back(e.id);
    }
    return ids;
  }
};

TEST_F(ProfileFilesTest, ANewProfileStartsFromTheTemplateWithTheGivenName) {
  struct Row {
    std::string key;
    Language language;
    std::string first_action;  // none: the template has no actions
  };
  // The "keyboard" row is the telling one: its first action is a name the English table knows, yet
  // it stays Chinese in an English interface. The template key decides whether names are replaced,
  // not the table alone.
  const Row rows[] = {
      {"shooter", Language::en, "Move forward"},
      {"shooter", Language::zh_cn, "前进"},
      {"adventure", Language::en, "Move forward"},
      {"keyboard", Language::en, "前进"},
      {"cursor", Language::en, "确认"},
      {"gyro-gamepad", Language::en, ""},
      {"blank", Language::zh_cn, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    Settings settings;
    // create_profile takes no language argument, so the language has to be in the settings before
    // the state is built from them.
    settings.language = row.language;
    auto state = make_state(settings);
    // The name is trimmed at both ends, including the ideographic space U+3000, while the space
    // between the two words stays.
    auto created = create_profile(state, " \t新的 配置\u3000", row.key, std::nullopt, std::nullopt);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->profile.name, "新的 配置");
    EXPECT_EQ(state.load_profile(created->id)->profile, created->profile);
    if (row.first_action.empty()) {
      EXPECT_TRUE(created->profile.actions.empty());
    } else {
      // This must stop the test on failure, because front() on an empty vector is undefined.
      ASSERT_FALSE(created->profile.actions.empty());
      EXPECT_EQ(created->profile.actions.front().name, row.first_action);
    }
  }
  // Every English name of the shooter's actions, in order.
  Settings english;
  english.language = Language::en;
  auto state = make_state(english);
  auto shooter = create_profile(state, "S", "shooter", std::nullopt, std::nullopt);
  ASSERT_TRUE(shooter);
  std::vector<std::string> names;
  for (const auto& action : shooter->profile.actions) names.push_back(action.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Move forward", "Move back", "Move left", "Move right",
                                             "Aim", "Fire", "Reload", "Interact", "Jump", "Crouch",
                                             "Sprint", "Switch weapon", "Menu"}));
}

TEST_F(ProfileFilesTest, UnknownTemplatesAndRefusedTargetsWriteNothing) {
  Settings settings;
  settings.games.push_back(game("g", "Game", {}));
  auto state = make_state(settings);
  // Near misses of real keys: a capital letter, a trailing space, an underscore for the hyphen,
  // and the empty key. None of them is normalised into a match.
  for (const char* key : {"Shooter", "gyro ", "gyro_gamepad", ""}) {
    EXPECT_EQ(error_of(create_profile(state, "x", key, std::nullopt, std::nullopt)),
              kUnknownTemplate)
        << key;
  }
  // A profile goes into an existing game or into a new one, so naming both is refused even though
  // "g" exists. The next call names a single target, but no game has the id "h".
  EXPECT_EQ(error_of(create_profile(state, "x", "gyro", "g", "New")), "请选择一个目标游戏");
  EXPECT_EQ(error_of(create_profile(state, "x", "gyro", "h", std::nullopt)), "游戏不存在");
  // After six refused calls there is neither a profile nor a settings file, so the checks come
  // before the first write.
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_FALSE(on_disk(settings_path()));
  // Into a new game, whose default it becomes.
  auto created = create_profile(state, "x", "gyro", std::nullopt, " Racing ");
  ASSERT_TRUE(created) << created.error();
  const auto games = state.settings_copy().games;
  // The existing game stays at index 0 and the new one is appended at index 1, with the spaces
  // around "Racing" trimmed.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[1].name, "Racing");
  EXPECT_EQ(games[1].default_profile, created->id);
  // Memory and disk are compared as whole settings, so a change made in only one of them fails
  // here.
  EXPECT_EQ(stored_settings(), state.settings_copy());
}

TEST_F(ProfileFilesTest, ImportedTextKeepsItsNameAndGoesWhereTheArgumentsSay) {
  Settings settings;
  settings.games.push_back(game("g", "Game", {}));
  auto state = make_state(settings);
  // The text carries a header line for a game called "Other", while the call below asks for "g".
  // The two differ so that the test can tell which one decides.
  const std::string text = "# Pivora game: \"Other\"\n" + testing::profile_text("Imported");
  auto into_game = import_profile(state, text, "g", std::nullopt);
  ASSERT_TRUE(into_game) << into_game.error();
  EXPECT_EQ(into_game->profile.name, "Imported");
  // The header line names no game of its own accord; the profile went to "g" as its default.
  const auto games = state.settings_copy().games;
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].profile_ids, std::vector<std::string>{into_game->id});
  EXPECT_EQ(games[0].default_profile, into_game->id);
  EXPECT_EQ(stored_settings(), state.settings_copy());

  struct Refusal {
    std::string content;
    std::optional<std::string> game_id, new_game;
    std::string error;
  };
  const std::string good = testing::profile_text("P");
  // The last row is one byte over the limit: 512 * 1024 = 524288, and the content has 524289
  // spaces. It expects the size message, although spaces alone would not make a profile either.
  for (const auto& r : {Refusal{good, "g", "New", "请选择一个目标游戏"},
                        Refusal{good, "nope", std::nullopt, "游戏不存在"},
                        Refusal{std::string(524'289, ' '), {}, {}, "配置文件超过 512 KB"}}) {
    SCOPED_TRACE(r.error);
    EXPECT_EQ(error_of(import_profile(state, r.content, r.game_id, r.new_game)), r.error);
  }
  // The name is a number where a string belongs, so reading the text fails. Only the failure is
  // checked, not its wording.
  EXPECT_FALSE(import_profile(state, "schema_version = 1\nname = 3\n", {}, {}));
  // The one stored id is that of the first import, so none of the four refused ones left a file
  // behind.
  EXPECT_EQ(stored_ids(), std::vector<std::string>{into_game->id});
}

TEST_F(ProfileFilesTest, SavingReappliesOnlyTheProfileTheActiveEngineRuns) {
  struct Row {
    const char* name;
    std::string state;
    std::optional<std::string> running;
    std::optional<std::string> refusal;
    bool applied;
    std::optional<std::string> warning;
    std::size_t requests;
  };
  // A save succeeds in every row; the rows differ in whether the engine is asked to take the
  // profile. When the engine refuses, the reply has applied false and carries the refusal as a
  // warning, not as an error. With another profile running, or with the engine idle, no request is
  // sent.
  const Row rows[] = {
      {"running it", "running", "a", std::nullopt, true, std::nullopt, 1},
      {"observing it", "observing", "a", std::nullopt, true, std::nullopt, 1},
      {"running it, refused", "running", "a", "配置无效", false, "配置无效", 1},
      {"running another", "running", "b", std::nullopt, false, std::nullopt, 0},
      {"stopped", "idle", "a", std::nullopt, false, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one data folder. A file left by the previous row would let the check for
    // "Saved" pass without a write, and a leftover log could blur the count of requests.
    std::filesystem::remove(data() / "requests.log");
    std::filesystem::remove(profile_file("a"));
    auto state = make_state();
    if (row.refusal) {
      refuse_first(*row.refusal);
    } else {
      serve();
    }
    engine_in(row.state, row.running);
    auto saved = save_profile(state, entry_named("a", "Saved"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (app::SaveProfileReply{entry_named("a", "Saved"), row.applied, row.warning}));
    EXPECT_EQ(request_types().size(), row.requests);
    // Checked in the refused row too: the file holds the new profile whatever the engine answers.
    EXPECT_NE(get(profile_file("a")).find("Saved"), std::string::npos);
    // Each row sets up its own engine side with serve or refuse_first, so this row's client is
    // ended before the next one begins.
    client_->terminate();
  }
}

TEST_F(ProfileFilesTest, ASaveDuringCaptureOrMeasurementWritesNothing) {
  auto state = make_state();
  set_status([](EngineSnapshot& s) { s.status.binding_capture = true; });
  EXPECT_EQ(error_of(save_profile(state, entry_named("a", "A"))), app::kFinishCaptureFirst);
  // Capture is switched off in the same step that starts the measurement, so the second refusal
  // can only come from the measurement.
  set_status([](EngineSnapshot& s) {
    s.status.binding_capture = false;
    s.status.motion.measuring = "yaw";
  });
  EXPECT_EQ(error_of(save_profile(state, entry_named("a", "A"))), app::kFinishMeasurementFirst);
  // The file did not exist before, so its absence shows that neither refused save created it.
  EXPECT_FALSE(on_disk(profile_file("a")));
}

TEST_F(ProfileFilesTest, DeletingRepairsTheSelection) {
  // Stored: a "Alpha", b "Bravo", c "Charlie", d "Delta"; game g holds b, c and d.
  struct Row {
    const char* name;
    std::string selected;
    std::string deleted;
    std::optional<std::string> last;  // g's last profile
    std::string expected;
    std::vector<std::string> members = {"b", "c", "d"};
  };
  // In the name order row, "e" is a member and the game's last profile but has no file, so it
  // cannot be selected. That leaves "d" and "c": "Charlie" sorts before "Delta", so "c" wins
  // although "d" comes first in the member list.
  const Row rows[] = {
      {"an unselected profile keeps the selection", "a", "c", std::nullopt, "a"},
      {"the game's last profile", "b", "b", "d", "d"},
      {"the game's default profile", "d", "d", std::nullopt, "b"},
      {"the first stored one of the game in name order", "b", "b", "e", "c", {"b", "d", "c", "e"}},
      {"a profile outside every game", "a", "a", std::nullopt, "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row deletes a profile, so the folder is emptied and all four are written again to give
    // the next row the same start.
    std::filesystem::remove_all(data() / "profiles");
    put_profile("a", "Alpha");
    put_profile("b", "Bravo");
    put_profile("c", "Charlie");
    put_profile("d", "Delta");
    Settings settings;
    settings.selected_profile = row.selected;
    settings.games.push_back(game("g", "Game", row.members));
    settings.games[0].last_profile = row.last;
    settings.shortcut_rules = std::vector<ShortcutRule>{};
    auto state = make_state(settings);
    {
      // The inner scope releases the lock before delete_profile runs, because the command clears
      // this same value.
      std::lock_guard hold(state.return_profile->lock);
      state.return_profile->value = "x";
    }
    ASSERT_TRUE(delete_profile(state, row.deleted));
    EXPECT_EQ(state.settings_copy().selected_profile, row.expected);
    EXPECT_EQ(stored_settings(), state.settings_copy());
    EXPECT_FALSE(on_disk(profile_file(row.deleted)));
    // "x" is not the deleted id in any row, so a successful deletion drops the return profile
    // whichever profile it pointed to.
    EXPECT_FALSE(state.return_profile->value);
  }
}

TEST_F(ProfileFilesTest, DeletingTheOnlyProfileLeavesNoSelection) {
  put_profile("a", "Alpha");
  // The backup belongs to the profile and has to go with it; otherwise a deleted profile would
  // leave a restorable copy under its id.
  put(data() / "profiles" / "a.toml.bak", testing::profile_text("Old"));
  Settings settings;
  settings.selected_profile = "a";
  auto state = make_state(settings);
  ASSERT_TRUE(delete_profile(state, "a"));
  // An empty string stands for no selection, since no stored profile is left to take over.
  EXPECT_EQ(state.settings_copy().selected_profile, "");
  EXPECT_FALSE(on_disk(data() / "profiles" / "a.toml.bak"));
}

TEST_F(ProfileFilesTest, DeletingIsRefusedForTheRunningProfileOrABadId) {
  put_profile("a", "Alpha");
  Settings settings;
  settings.selected_profile = "a";
  auto state = make_state(settings);
  engine_in("running", "a");
  EXPECT_EQ(error_of(delete_profile(state, "a")), kProfileInUse);
  // An id that would step out of the profiles folder is refused by its form, before it is used as
  // a file name.
  EXPECT_EQ(error_of(delete_profile(state, "../a")), "Invalid profile ID");
  EXPECT_TRUE(on_disk(profile_file("a")));
  // Deleting repairs the settings as well, so the missing settings file shows that both refusals
  // came before that step.
  EXPECT_FALSE(on_disk(settings_path()));
  // Once the engine has stopped it goes.
  engine_in("idle", "a");
  EXPECT_TRUE(delete_profile(state, "a"));
}

TEST_F(ProfileFilesTest, AFailedRemovalRollsTheSettingsBackAsFarAsItCan) {
  auto is = [](std::string name) {
    // The predicate outlives the call to is, so it holds its own copy of the name and no reference
    // to the parameter.
    return [name](const std::filesystem::path& p) { return p.filename() == name; };
  };
  struct Row {
    const char* name;
    std::function<bool(const std::filesystem::path&)> fail_remove;
    int fail_settings_write;  // fail this settings.json write (1: the first), 0: none
    bool file_exists;         // the profile's file before the command
    std::string error;
    bool repaired;  // memory and disk hold the settings without the profile
  };
  // The settings without the profile are written first and the file is removed after that. If the
  // removal fails, a second write puts the old settings back. When that write fails too, both
  // messages are joined, the second in brackets, and the repaired settings stay. Once the
  // profile's own file is gone, a failure on the backup no longer rolls anything back.
  const Row rows[] = {
      {"the file cannot be deleted", is("a.toml"), 0, true, "injected failure", false},
      {"neither the file nor the old settings", is("a.toml"), 2, true,
       "injected failure (injected failure)", true},
      {"the backup cannot be deleted", is("a.toml.bak"), 0, true, "injected failure", true},
      {"the settings cannot be saved", [](const auto&) { return false; }, 1, true,
       "injected failure", false},
      {"the file is already gone", [](const auto&) { return false; }, 0, false, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(data() / "profiles");
    std::filesystem::remove(settings_path());
    // The previous row's failures are still installed at this point and could hit the writes that
    // prepare this row, so they are cleared first.
    files_->fail_remove = [](const auto&) { return false; };
    files_->fail_write = [](const auto&) { return false; };
    if (row.file_exists) put_profile("a", "Alpha");
    put_profile("b", "Bravo");
    put(data() / "profiles" / "a.toml.bak", testing::profile_text("Old"));
    Settings settings;
    settings.selected_profile = "a";
    settings.games.push_back(game("g", "Game", {"a", "b"}));
    auto state = make_state(settings);
    // Saved before the failures are installed, so disk and memory start out equal and the counter
    // below sees only the writes of the command.
    ASSERT_TRUE(state.save_settings(settings));
    {
      std::lock_guard hold(state.return_profile->lock);
      state.return_profile->value = "x";
    }
    files_->fail_remove = row.fail_remove;
    // The count lives behind a shared pointer, so copies of the predicate share it and the const
    // call operator can still raise it.
    auto writes = std::make_shared<int>(0);
    // The name is tested first, so only writes of settings.json are counted. The first one gives
    // 1, which means that n = 0 never matches and n = 2 fails the write that would roll back.
    files_->fail_write = [writes, n = row.fail_settings_write](const std::filesystem::path& p) {
      return p.filename() == "settings.json" && ++*writes == n;
    };

    const auto deleted = delete_profile(state, "a");
    if (row.file_exists) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(error_of(deleted), row.error);
    } else {
      // The missing file is the system's failure, after the settings were repaired.
      ASSERT_FALSE(deleted);
      EXPECT_NE(deleted.error().find("No such file"), std::string::npos) << deleted.error();
    }
    // The expected repair: the selection moves from "a" to "b", and "b" is left as the game's only
    // member and its default.
    Settings repaired = settings;
    repaired.selected_profile = "b";
    repaired.games[0].profile_ids = {"b"};
    repaired.games[0].default_profile = "b";
    EXPECT_EQ(state.settings_copy(), row.repaired ? repaired : settings);
    // The return profile follows the settings: it is cleared when the repair stays and kept when
    // the repair was rolled back or never saved.
    EXPECT_EQ(state.return_profile->value.has_value(), !row.repaired);
    EXPECT_EQ(stored_settings(), state.settings_copy());
  }
}

TEST_F(ProfileFilesTest, ExportWritesOnlyAChosenTomlPath) {
  put_profile("a", "Alpha");
  put_profile("b", "Bravo");
  put_profile("c", "Charlie");
  put_profile("d", "Delta");
  Settings settings;
  settings.games.push_back(game("g", "Game \"One\"", {"a"}));
  // A name of 101 characters is left out of the export: the text for "b" is expected to begin
  // directly with the schema line.
  settings.games.push_back(game("long", std::string(101, 'x'), {"b"}));
  settings.games.push_back(game("blank", " \t ", {"d"}));
  auto state = make_state(settings);
  context::ChosenPaths chosen;
  // Records the path as picked in a save dialog before returning it, so that a refusal of such a
  // path comes from its ending and not from the dialog check.
  auto target = [&](const std::string& name) {
    const auto path = (data() / "out" / name).string();
    chosen.record(path, platform::ChosenKind::save);
    return path;
  };

  // The ending has to be lower case "toml" on the file's own name. "a.toml/" fails because nothing
  // follows the last separator.
  for (const char* name : {"a.TOML", "a.txt", "a.toml.bak", "a", "a.toml/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(export_profile(state, chosen, "a", target(name))), kSaveAsToml);
  }
  // A path no save dialog gave, even one an open dialog gave.
  const auto opened = (data() / "out" / "opened.toml").string();
  chosen.record(opened, platform::ChosenKind::open);
  EXPECT_EQ(error_of(export_profile(state, chosen, "a", opened)), context::kPickWithDialog);
  EXPECT_EQ(error_of(export_profile(state, chosen, "a", (data() / "out" / "x.toml").string())),
            context::kPickWithDialog);
  // Not even the folder exists after the refusals. The first successful export below therefore has
  // to create it.
  EXPECT_FALSE(on_disk(data() / "out"));
  // A profile that does not load fails first.
  EXPECT_FALSE(export_profile(state, chosen, "missing", "anything"));

  ASSERT_TRUE(export_profile(state, chosen, "a", target("a.toml")));
  const std::string a = get(data() / "out" / "a.toml");
  // Quotes inside the game's name are escaped with a backslash, which keeps the quoted header on
  // one line above the profile text.
  EXPECT_TRUE(a.starts_with("# Pivora game: \"Game \\\"One\\\"\"\nschema_version = 1\n")) << a;
  ASSERT_TRUE(export_profile(state, chosen, "b", target("b.toml")));
  EXPECT_TRUE(get(data() / "out" / "b.toml").starts_with("schema_version = 1\n"));
  // No header for a name of white space only, nor outside every game.
  for (const char* id : {"c", "d"}) {
    const auto path = target(std::string(id) + ".toml");
    ASSERT_TRUE(export_profile(state, chosen, id, path));
    EXPECT_TRUE(get(path).starts_with("schema_version = 1\n")) << id;
  }
  // The exported text reads back as the profile.
  put(profile_file("back"), a);
  EXPECT_EQ(state.load_profile("back")->profile.name, "Alpha");
}

TEST_F(ProfileFilesTest, RestoringAProfileKeepsTheReplacedFile) {
  put_profile("a", "Current");
  auto state = make_state();
  EXPECT_FALSE(restore_backup(state, "a"));  // no backup
  // With nothing to restore, the current file must not be moved aside, or the profile would be
  // lost.
  EXPECT_FALSE(on_disk(data() / "profiles" / "a.toml.rejected"));
  put(data() / "profiles" / "a.toml.bak", testing::profile_text("Backup"));
  engine_in("running", "a");  // not looked at for a profile
  ASSERT_TRUE(restore_backup(state, "a"));
  EXPECT_EQ(state.load_profile("a")->profile.name, "Backup");
  EXPECT_EQ(get(data() / "profiles" / "a.toml.rejected"), testing::profile_text("Current"));
  // The backup is copied into place and not moved, so it is still there after the restore.
  EXPECT_TRUE(on_disk(data() / "profiles" / "a.toml.bak"));
}

TEST_F(ProfileFilesTest, RestoringTheSettingsPutsThemInForceAndReportsTheOverlay) {
  // A profile may have the id "settings" as well. restore_backup takes that id to mean the
  // settings file, and the last check of this test shows that the profile was not touched.
  put_profile("settings", "A profile called settings");
  put_profile("a", "Alpha");
  Settings old;
  old.selected_profile = "a";
  old.overlay_enabled = false;
  old.controller_overlay.enabled = true;
  old.controller_overlay.width = 400;
  auto state = make_state();
  EXPECT_FALSE(restore_backup(state, "settings"));  // no backup yet
  put(data() / "settings.json.bak", old.serialize_json_pretty());
  engine_in("observing");
  // Observing is enough for a refusal, whereas a profile can be restored while the engine runs it.
  EXPECT_EQ(error_of(restore_backup(state, "settings")), kStopBeforeSettingsRestore);
  EXPECT_FALSE(on_disk(settings_path()));

  engine_in("idle");
  {
    std::lock_guard hold(state.notice->lock);
    state.notice->pending = "waiting";
  }
  // The overlay is made to fail after the restore. The command returns that failure, yet the
  // restored settings stay in force in memory and on disk, so an error here does not mean that
  // nothing changed.
  hooks_->overlay_failures = {"无法确定悬浮手柄显示器"};
  EXPECT_EQ(error_of(restore_backup(state, "settings")), "无法确定悬浮手柄显示器");
  EXPECT_EQ(state.settings_copy(), old);
  EXPECT_EQ(stored_settings(), old);
  EXPECT_FALSE(state.notice->pending);
  // The overlay is applied once, with the restored configuration and not the one that was in force
  // before.
  ASSERT_EQ(hooks_->overlays().size(), 1u);
  EXPECT_EQ(hooks_->overlays()[0], old.controller_overlay);
  EXPECT_EQ(state.load_profile("settings")->profile.name, "A profile called settings");
}

TEST(FileExtension, IsWhatFollowsTheLastDotOfTheName) {
  EXPECT_EQ(file_extension("a/b.c/d.toml"), "toml");
  // The only dot is in a folder's name, so the file has no extension.
  EXPECT_EQ(file_extension("a/b.c/d"), std::nullopt);
  EXPECT_EQ(file_extension("x.json.txt"), "txt");
  // The letter case is kept, so a caller that compares extensions has to decide for itself whether
  // "TOML" counts.
  EXPECT_EQ(file_extension("dir\\x.TOML"), "TOML");
  EXPECT_EQ(file_extension("a.toml/"), std::nullopt);
}

}  // namespace
}  // namespace pivora::desktop::commands
