/*
 * Checks the settings rules one by one and then the life of "settings.json" on disk. The rule
 * table applies one edit to fresh default settings and compares the rendered failure with the
 * expected text, where an empty text means the settings pass. The disk tests share a fixture that
 * owns a temporary store, whose file layer can be told to fail the write of a chosen file. They
 * compare whole file contents after load, save and restore, because what must stay untouched
 * matters as much as what is written.
 */
#include "desktop/store/settings_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "desktop/store/profile_store.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::store {
namespace {

using testing::game;
using testing::get;
using testing::on_disk;
using testing::profile_text;
using testing::put;

// Repeats whole UTF-8 sequences, so the name rows tell characters from bytes: 100 copies of "名"
// are 300 bytes yet still pass as 100 characters.
std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Maps success to the empty string, so one table column can state both "passes" and the exact
// failure.
std::string message(const Check& check) {
  return check ? "" : check.error().render();
}

// Expected by both the per-game policy rows and the row for the global cursor_debounce_ms, so the
// two limits must keep the same text.
const std::string kDebounce = "光标状态确认时间应在 0 到 5000 毫秒之间";
const std::string kForeign = "切换目标必须属于当前游戏";
// Covers a default or last profile outside the game, a default in a game without members, and
// members without a default.
const std::string kReference = "游戏引用的配置无效";
const std::string kName = "游戏名称应为 1 到 100 个字符";

// Every rule in its order, each message at the boundaries that decide it.
TEST(SettingsValidate, RulesInOrder) {
  using Edit = std::function<void(Settings&)>;
  // The game is captured by value because the edit runs later, when the row's temporary is long
  // gone.
  const auto with_game = [](Game g) { return [g](Settings& s) { s.games.push_back(g); }; };
  // Builds a game with members "a" and "b", so "a" is a valid target while "z" or "elsewhere" is
  // foreign. The edit must come before push_back, which stores a copy. use_game_rules is not
  // turned on here, so these rows also show that a policy is checked while the game does not use
  // it.
  const auto switching = [](std::function<void(SwitchPolicy&)> edit) {
    return [edit](Settings& s) {
      Game g = game("g", "G", {"a", "b"});
      g.switching.emplace();
      edit(*g.switching);
      s.games.push_back(g);
    };
  };
  // Sets both numbers at once; each failing row keeps the other one in range, as 159 with 50 or
  // 320 with 19, so a single bound decides it.
  const auto overlay = [](std::uint32_t width, std::uint32_t opacity) {
    return [=](Settings& s) {
      s.controller_overlay.width = width;
      s.controller_overlay.opacity = opacity;
    };
  };
  const auto monitor = [](std::string name) {
    return [=](Settings& s) { s.controller_overlay.monitor = name; };
  };
  // Only the middle number varies. As a float, 0.15f is about 0.150000006, slightly above the
  // decimal 0.15, so the limit has to be compared in float precision or the boundary rows would
  // fail. 0.1500001f is a few float steps higher and must be refused.
  const auto bias = [](float v) { return [=](Settings& s) { s.calibrations["dev"] = {0, v, 0}; }; };
  // The message "*" accepts any failure; it serves the row whose wording belongs to another check.
  const struct {
    const char* what;
    Edit edit;
    std::string message;
  } cases[] = {
      {"defaults", [](Settings&) {}, ""},
      {"version 2", [](Settings& s) { s.version = 2; }, "Unsupported settings version"},
      {"polling 59", [](Settings& s) { s.io_rates.polling_hz = 59; },
       "输入轮询频率需为 60–4000 Hz"},
      {"polling 4001", [](Settings& s) { s.io_rates.polling_hz = 4001; },
       "输入轮询频率需为 60–4000 Hz"},
      {"polling 60", [](Settings& s) { s.io_rates.polling_hz = 60; }, ""},
      {"polling 4000", [](Settings& s) { s.io_rates.polling_hz = 4000; }, ""},
      {"output 0", [](Settings& s) { s.io_rates.output_hz = 0; }, ""},
      {"output 59", [](Settings& s) { s.io_rates.output_hz = 59; }, "固定输出频率需为 60–4000 Hz"},
      {"output 4001", [](Settings& s) { s.io_rates.output_hz = 4001; },
       "固定输出频率需为 60–4000 Hz"},
      {"game id", with_game(game("a_b", "G", {})), "Invalid profile ID"},
      {"game id twice",
       [](Settings& s) {
         // The names differ, so only the repeated ID can fail.
         s.games = {game("g", "A", {}), game("g", "B", {})};
       },
       "游戏 ID 重复"},
      {"name of spaces", with_game(game("g", "   ", {})), kName},
      {"name 100 Chinese", with_game(game("g", repeat("名", 100), {})), ""},
      {"name 101 Chinese", with_game(game("g", repeat("名", 101), {})), kName},
      {"same name in other case and spaces",
       [](Settings& s) {
         // Distinct IDs leave the name rule to decide: without outer spaces and in lower case both
         // names are "halo".
         s.games = {game("a", "Halo", {}), game("b", " hALO ", {})};
       },
       "已有同名游戏"},
      // Lower-cased, not upper-cased: the two differ where a letter's cases are not one to one.
      {"Greek names equal with a final sigma",
       [](Settings& s) {
         // A capital sigma at the end of a word lowers to the final form "ς", so the first name
         // becomes exactly the second.
         s.games = {game("a", "ΟΔΟΣ", {}), game("b", "οδος", {})};
       },
       "已有同名游戏"},
      {"Greek names with the final and the plain sigma",
       [](Settings& s) {
         // The second name ends in the plain "σ", which lower-casing leaves alone, so the names
         // stay different. Upper-casing would make them equal.
         s.games = {game("a", "ΟΔΟΣ", {}), game("b", "οδοσ", {})};
       },
       ""},
      {"German sharp s and double s",
       [](Settings& s) {
         // Lower-casing gives "straße" and "strasse", two names; full upper-casing would turn both
         // into "STRASSE".
         s.games = {game("a", "Straße", {}), game("b", "STRASSE", {})};
       },
       ""},
      {"German names in other case",
       [](Settings& s) {
         s.games = {game("a", "Große Fahrt", {}), game("b", "GROßE FAHRT", {})};
       },
       "已有同名游戏"},
      {"Turkish dotless and dotted i",
       [](Settings& s) {
         // The lower-casing takes no Turkish locale: "I" becomes a dotted "i", which does not
         // match the dotless "ı" of the first name.
         s.games = {game("a", "ışık", {}), game("b", "IŞIK", {})};
       },
       ""},
      {"Turkish names in other case",
       [](Settings& s) {
         // Both names start with the same "İ", so whatever it lowers to is equal on both sides and
         // only the plain letters change case.
         s.games = {game("a", "İzmir", {}), game("b", "İZMIR", {})};
       },
       "已有同名游戏"},
      {"member id", with_game(game("g", "G", {"a.b"})), "Invalid profile ID"},
      {"member twice in a game", with_game(game("g", "G", {"a", "a"})), "配置只能属于一个游戏"},
      {"member in two games",
       [](Settings& s) {
         // Membership is unique across the whole library, not just inside one game.
         s.games = {game("a", "A", {"p"}), game("b", "B", {"p"})};
       },
       "配置只能属于一个游戏"},
      {"default without members",
       [](Settings& s) {
         Game g = game("g", "G", {});
         g.default_profile = "x";
         s.games.push_back(g);
       },
       kReference},
      {"members without default",
       [](Settings& s) {
         Game g = game("g", "G", {"a"});
         // The helper already gives a game with members a valid default, as the plain {"a"} row
         // passes, so it has to be cleared here.
         g.default_profile.reset();
         s.games.push_back(g);
       },
       kReference},
      {"default outside",
       [](Settings& s) {
         Game g = game("g", "G", {"a"});
         g.default_profile = "b";
         s.games.push_back(g);
       },
       kReference},
      {"last outside",
       [](Settings& s) {
         Game g = game("g", "G", {"a"});
         // The default stays valid, so the failure comes from last_profile alone.
         g.last_profile = "b";
         s.games.push_back(g);
       },
       kReference},
      {"no rules, not used", with_game(game("g", "G", {"a"})), ""},
      {"rules used but missing",
       [](Settings& s) {
         Game g = game("g", "G", {"a"});
         // The policy is left unset. The row above passes without one because it is needed only
         // once use_game_rules is on.
         g.use_game_rules = true;
         s.games.push_back(g);
       },
       "游戏切换规则缺失"},
      {"game debounce 5000", switching([](SwitchPolicy& p) { p.cursor_debounce_ms = 5000; }), ""},
      {"game debounce 5001", switching([](SwitchPolicy& p) { p.cursor_debounce_ms = 5001; }),
       kDebounce},
      {"game rule key", switching([](SwitchPolicy& p) {
         p.shortcut_rules.push_back({KeyboardTrigger{Shortcut{"F12"}}, "a", true});
       }),
       "此按键不可用作快捷键。F12 用于紧急停止，Windows 键由系统处理。"},
      {"game rule foreign target", switching([](SwitchPolicy& p) {
         p.shortcut_rules.push_back({GamepadTrigger{"south"}, "elsewhere", true});
       }),
       kForeign},
      {"game rule target without members",
       [](Settings& s) {
         // With no members there is no valid target at all, so even "a" is foreign.
         Game g = game("g", "G", {});
         g.switching.emplace();
         g.switching->shortcut_rules.push_back({GamepadTrigger{"south"}, "a", true});
         s.games.push_back(g);
       },
       kForeign},
      {"cursor shown foreign",
       switching([](SwitchPolicy& p) { p.cursor_shown = ProfileSwitch{"z"}; }), kForeign},
      {"cursor hidden foreign",
       switching([](SwitchPolicy& p) { p.cursor_hidden = ProfileSwitch{"z"}; }), kForeign},
      {"cursor restore", switching([](SwitchPolicy& p) { p.cursor_hidden = RestoreSwitch{}; }), ""},
      {"overlay 160/20", overlay(160, 20), ""},
      {"overlay 640/100", overlay(640, 100), ""},
      {"overlay 159", overlay(159, 50), "悬浮手柄宽度应为 160–640，透明度应为 20–100%"},
      {"overlay 641", overlay(641, 50), "悬浮手柄宽度应为 160–640，透明度应为 20–100%"},
      {"overlay opacity 19", overlay(320, 19), "悬浮手柄宽度应为 160–640，透明度应为 20–100%"},
      {"overlay opacity 101", overlay(320, 101), "悬浮手柄宽度应为 160–640，透明度应为 20–100%"},
      {"monitor empty", monitor(""), ""},
      {"monitor 256 bytes", monitor(std::string(256, 'm')), ""},
      {"monitor 257 bytes", monitor(std::string(257, 'm')), "悬浮手柄显示器设置无效"},
      {"monitor tab", monitor("a\tb"), "悬浮手柄显示器设置无效"},
      {"monitor U+0085", monitor("a\xC2\x85"), "悬浮手柄显示器设置无效"},
      {"monitor U+00A0", monitor("a\xC2\xA0"), ""},
      {"duration 999", [](Settings& s) { s.overlay_duration_ms = 999; },
       "配置提示显示时长应在 1 到 8 秒之间"},
      {"duration 8001", [](Settings& s) { s.overlay_duration_ms = 8001; },
       "配置提示显示时长应在 1 到 8 秒之间"},
      {"duration 1000", [](Settings& s) { s.overlay_duration_ms = 1000; }, ""},
      {"debounce 5001", [](Settings& s) { s.cursor_debounce_ms = 5001; }, kDebounce},
      {"rules checked, old key ignored",
       [](Settings& s) {
         // An empty list is enough to replace the old single shortcut: F12, refused elsewhere in
         // this table, is not looked at once shortcut_rules is present.
         s.shortcut_rules.emplace();
         s.shortcut_key = Shortcut{"F12"};
       },
       ""},
      {"rules bad target",
       [](Settings& s) {
         // The target's form is checked as a profile ID; these rules belong to no game, so no
         // membership is involved.
         s.shortcut_rules = std::vector<ShortcutRule>{{GamepadTrigger{"south"}, "a_b", true}};
       },
       "Invalid profile ID"},
      {"old key",
       [](Settings& s) {
         // shortcut_rules is unset by default, so the old key is still checked here.
         s.shortcut_key = Shortcut{"S", true};
       },
       "Ctrl+S、Ctrl+K 和 Ctrl+Enter（含 Shift）已用于保存、搜索和应用配置，请选择其他组合"},
      {"old pad", [](Settings& s) { s.shortcut_pad = "back+start"; },
       "View + Menu 已用于进入手柄界面操作，请选择其他组合"},
      {"old pad without key",
       [](Settings& s) {
         // The old pad chord counts only together with the old key. The row above fails on the
         // same chord because default settings carry a key.
         s.shortcut_key.reset();
         s.shortcut_pad = "back+start";
       },
       ""},
      {"motion calibration",
       [](Settings& s) {
         records::SensorCalibration c;
         // One NaN among the scale factors is enough to refuse the calibration.
         c.accel_scale[0] = std::numeric_limits<float>::quiet_NaN();
         s.motion_calibrations["dev"] = c;
       },
       "*"},
      {"bias 0.15", bias(0.15f), ""},
      {"bias -0.15", bias(-0.15f), ""},
      {"bias 0.1500001", bias(0.1500001f), "Invalid device calibration"},
      {"bias infinite", bias(std::numeric_limits<float>::infinity()), "Invalid device calibration"},
  };
  for (const auto& c : cases) {
    // Fresh settings for each row, so no edit leaks into the next.
    Settings settings;
    c.edit(settings);
    const std::string got = message(validate_settings(settings));
    if (c.message == "*") {
      EXPECT_NE(got, "") << c.what;
    } else {
      EXPECT_EQ(got, c.message) << c.what;
    }
  }
}

struct SettingsFiles : ::testing::Test {
  testing::StoreFixture f;
  std::filesystem::path file() const { return f.store.settings_file(); }

  // Valid as it stands, but loading or restoring it prunes members unless profiles() has first
  // written "p1" and "p2".
  Settings library() {
    Settings s;
    s.selected_profile = "p1";
    s.games = {game("g", "Game", {"p1", "p2"})};
    return s;
  }
  void profiles(std::initializer_list<const char*> ids) {
    for (const char* id : ids) put(f.profile(std::string(id) + ".toml"), profile_text(id));
  }
};

// Walks the reader from no file, through the size limit and trailing text, to a file that reads
// but breaks a rule.
TEST_F(SettingsFiles, LoadDefaultsSizesAndTrailingText) {
  auto loaded = load_settings(f.store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Settings::default_record());
  // Starting without a file must not create one.
  EXPECT_FALSE(on_disk(file()));

  const std::string text = Settings().serialize_json_pretty();
  // Trailing spaces are allowed, so padding to exactly 524,288 bytes leaves size as the only thing
  // tested; one more space below tips it over.
  put(file(), text + std::string(524'288 - text.size(), ' '));
  EXPECT_TRUE(load_settings(f.store));
  put(file(), text + std::string(524'289 - text.size(), ' '));
  EXPECT_EQ(load_settings(f.store).error().message, "File exceeds 512 KB");

  put(file(), text + "\n \r\t\n");
  EXPECT_TRUE(load_settings(f.store));
  put(file(), text + "\nx");
  auto trailing = load_settings(f.store);
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().message.starts_with(
      "设置文件损坏，原文件已保留。请在运行与恢复中恢复设置备份：trailing characters"))
      << trailing.error().message;
  EXPECT_EQ(get(file()), text + "\nx");  // loading never changes the file

  Settings version2;
  // This text parses, so the plain rule message comes back without the prefix that reports a
  // damaged file.
  version2.version = 2;
  put(file(), version2.serialize_json_pretty());
  EXPECT_EQ(load_settings(f.store).error().message, "Unsupported settings version");
}

TEST_F(SettingsFiles, SaveAtTheSizeLimit) {
  Settings s;
  const std::size_t base = s.serialize_json_pretty().size();
  // A "d" needs no JSON escape, so each one adds exactly one byte and the text lands on the limit.
  s.device_path = std::string(524'288 - base, 'd');
  auto text = to_checked_json(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 524'288u);
  ASSERT_TRUE(save_settings(f.store, s));
  EXPECT_EQ(*load_settings(f.store), s);
  // One byte more is refused before anything is written, so the file keeps the text of the earlier
  // save.
  s.device_path += 'd';
  EXPECT_EQ(save_settings(f.store, s).error().message, "File exceeds 512 KB");
  EXPECT_EQ(get(file()), *text);
}

TEST_F(SettingsFiles, SaveKeepsTheReadableFileAsBackup) {
  Settings first;
  ASSERT_TRUE(save_settings(f.store, first));
  // The first save has no previous file to keep.
  EXPECT_FALSE(on_disk(f.store.settings_backup()));
  const std::string first_text = get(file());
  Settings second;
  second.overlay_duration_ms = 3000;
  ASSERT_TRUE(save_settings(f.store, second));
  EXPECT_EQ(get(f.store.settings_backup()), first_text);

  Settings bad = second;
  bad.version = 5;
  EXPECT_FALSE(save_settings(f.store, bad));

  // A file that reads but breaks a rule is still backed up.
  Settings rule_broken;
  // 1 ms is below the 1,000 ms minimum, yet the text still reads as settings, which is all the
  // backup asks for.
  rule_broken.overlay_duration_ms = 1;
  put(file(), rule_broken.serialize_json_pretty());
  ASSERT_TRUE(save_settings(f.store, second));
  EXPECT_EQ(get(f.store.settings_backup()), rule_broken.serialize_json_pretty());

  // The backup is written before the new settings. If it fails the save must stop there, or the
  // previous file would be lost without a copy.
  f.files->fail_write = [](const auto& p) { return p.filename() == "settings.json.bak"; };
  const std::string before = get(file());
  EXPECT_EQ(save_settings(f.store, first).error().message, "injected failure");
  EXPECT_EQ(get(file()), before);
}

TEST_F(SettingsFiles, RestoreWithAndWithoutPruning) {
  EXPECT_FALSE(restore_settings_backup(f.store));  // no backup
  profiles({"p1", "p2"});
  // The extra line feed makes the backup differ from what serialising would give, so the
  // comparison below proves that the bytes were copied, not rewritten.
  const std::string backup = library().serialize_json_pretty() + "\n";
  put(f.store.settings_backup(), backup);
  auto restored = restore_settings_backup(f.store);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, library());
  EXPECT_EQ(get(file()), backup);  // byte for byte

  // With "p1" gone the restored members shrink from {p1, p2} to {p2} and the selection moves
  // along. The pruned settings then have to be serialised anew, while the backup keeps the full
  // list.
  std::filesystem::remove(f.profile("p1.toml"));
  restored = restore_settings_backup(f.store);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->games[0].profile_ids, std::vector<std::string>{"p2"});
  EXPECT_EQ(restored->selected_profile, "p2");
  EXPECT_EQ(get(file()), restored->serialize_json_pretty());
  EXPECT_EQ(get(f.store.settings_backup()), backup);

  // A damaged backup must not be reported with the settings file's message, which tells the user
  // to restore the backup.
  put(f.store.settings_backup(), "{");
  EXPECT_FALSE(restore_settings_backup(f.store).error().message.starts_with("设置文件损坏"));
}

TEST_F(SettingsFiles, LoadPrunesMissingProfiles) {
  profiles({"p2", "zz"});
  Settings s = library();
  // The game's only member has no file, so pruning empties the game and the selection has to come
  // from the stored profiles.
  s.games[0].profile_ids = {"p1"};
  s.games[0].default_profile = "p1";
  put(file(), s.serialize_json_pretty());
  auto loaded = load_settings(f.store);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->games[0].profile_ids.empty());
  EXPECT_EQ(loaded->selected_profile, "p2");  // the first stored profile by name
  // Pruning on load changes only the settings in memory.
  EXPECT_EQ(get(file()), s.serialize_json_pretty());
}

// A damaged file must survive the first save after a start on defaults.
TEST_F(SettingsFiles, DamagedFileIsKeptAsRejected) {
  // The library is complete but for a trailing comma, which is enough to make the file unreadable.
  const std::string damaged = library().serialize_json_pretty() + ",";
  put(file(), damaged);
  // Any text will do: the damaged file does not read, so the save must leave this backup as it is
  // and not overwrite it.
  put(f.store.settings_backup(), "old backup");
  ASSERT_FALSE(load_settings(f.store));
  ASSERT_TRUE(save_settings(f.store, Settings::default_record()));
  EXPECT_EQ(get(f.store.settings_rejected()), damaged);
  EXPECT_EQ(get(f.store.settings_backup()), "old backup");

  // A sound file is never copied there.
  std::filesystem::remove(f.store.settings_rejected());
  ASSERT_TRUE(save_settings(f.store, Settings::default_record()));
  EXPECT_FALSE(on_disk(f.store.settings_rejected()));
}

TEST_F(SettingsFiles, RestoreKeepsADamagedFileAsRejected) {
  profiles({"p1", "p2"});
  put(f.store.settings_backup(), library().serialize_json_pretty());
  Settings broken;
  // This file parses and only breaks a rule, the other reason for keeping a rejected copy.
  broken.version = 9;
  put(file(), broken.serialize_json_pretty());
  ASSERT_TRUE(restore_settings_backup(f.store));
  EXPECT_EQ(get(f.store.settings_rejected()), broken.serialize_json_pretty());
}

TEST_F(SettingsFiles, FailedRejectedCopyWritesNothing) {
  put(file(), "damaged");
  // The rejected copy comes first, so its failure must leave both the damaged file and the backup
  // path untouched.
  f.files->fail_write = [](const auto& p) { return p.filename() == "settings.json.rejected"; };
  EXPECT_EQ(save_settings(f.store, Settings::default_record()).error().message, "injected failure");
  EXPECT_EQ(get(file()), "damaged");
  EXPECT_FALSE(on_disk(f.store.settings_backup()));

  profiles({"p1", "p2"});
  put(f.store.settings_backup(), library().serialize_json_pretty());
  // The injected failure is still active; restore follows the same order as save and stops before
  // replacing the file.
  EXPECT_FALSE(restore_settings_backup(f.store));
  EXPECT_EQ(get(file()), "damaged");
}

// A two-button chord passes, while a whole stick axis is refused with the chord's own message.
TEST(CheckPadShortcut, KeepsOnlyTheFailure) {
  EXPECT_TRUE(check_pad_shortcut("back+south"));
  EXPECT_EQ(check_pad_shortcut("left_stick_x").error().message, "请使用摇杆方向或内外圈作为快捷键");
}

}  // namespace
}  // namespace pivora::desktop::store
