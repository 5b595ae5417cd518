// The legacy import's bodies over a store in a scratch folder and the fake engine.
#include "desktop/commands/legacy_import_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/jsm_import/convert.h"
#include "desktop/library_edits/test_support.h"
#include "desktop/store/library.h"

namespace pivora::desktop::commands {
namespace {

using jsm_import::JsmFile;
using library_edits::testing::game;
using library_edits::testing::LibraryFixture;

// Two bindings around a line that names a file not in the list, so a single input gives both
// converted and skipped lines.
const std::vector<JsmFile> kConvertible{{"main.txt", "S = Q\nother.txt\nE = W\n"}};
const std::vector<JsmFile> kOnlySkipped{{"main.txt", "other.txt\n"}};
// Unlike kOnlySkipped, which converts to a report with one skipped line, this makes the converter
// itself fail.
const std::vector<JsmFile> kNoCommand{{"main.txt", "# only a comment\n"}};

TEST(PreviewJsm, PassesTheConvertersReportAndTextsThrough) {
  for (const auto& files : {kConvertible, kOnlySkipped}) {
    const auto preview = preview_jsm(files);
    ASSERT_TRUE(preview) << preview.error();
    // Compared as JSON text with a direct call of the converter, so a line that the preview
    // dropped or changed would show.
    EXPECT_EQ(jsm_import::to_json_text(*preview),
              jsm_import::to_json_text(*jsm_import::convert(files)));
  }
  // Skipped lines alone are shown; only the import refuses them.
  EXPECT_EQ(preview_jsm(kOnlySkipped)->skipped, 1u);
  EXPECT_EQ(preview_jsm({}).error(), "请选择主配置文件");
  EXPECT_EQ(preview_jsm(kNoCommand).error(), "没有找到可转换的配置命令");
  // The two names differ only in case, yet they collide as "main", the name the message gives.
  const std::vector<JsmFile> twins{{"Main.TXT", "S = Q"}, {"main.txt", "E = W"}};
  EXPECT_EQ(preview_jsm(twins).error(), "多个配置文件使用了相同的名称「main」");
}

class ImportJsm : public LibraryFixture {
 protected:
  // The game starts without profiles, so after an import into it its list must hold the new id and
  // nothing else.
  app::AppState make_state() {
    Settings settings;
    settings.games.push_back(game("g1", "Game", {}));
    return LibraryFixture::make_state(settings);
  }
  // Writes the status straight into the client's snapshot, which is where import_jsm reads it, so
  // a test can choose a state without driving the fake engine there.
  void engine_status(bool emitting, bool capture = false, bool measuring = false) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.state = emitting ? "running" : "idle";
      s.status.emitting = emitting;
      s.status.binding_capture = capture;
      s.status.motion.measuring = measuring ? std::optional<std::string>("turn") : std::nullopt;
    });
  }
  std::vector<std::string> requests() const { return recorded("requests.log"); }
  // Looks for the type field in the logged request lines, so it tells whether a stop was sent, not
  // whether it was accepted.
  bool stop_sent() const {
    const auto lines = requests();
    return std::ranges::any_of(lines, [](const std::string& line) {
      return line.find(R"("type":"stop")") != std::string::npos;
    });
  }
};

TEST_F(ImportJsm, RefusalsStoreNothingAndSendNothing) {
  auto state = make_state();
  const struct {
    const char* what;
    std::vector<JsmFile> files;
    bool capture;
    bool measuring;
    std::string error;
  } cases[] = {
      {"only skipped lines", kOnlySkipped, false, false, kNothingToMigrate},
      {"no command at all", kNoCommand, false, false, "没有找到可转换的配置命令"},
      {"an empty list", {}, false, false, "请选择主配置文件"},
      // The measurement is named before the capture.
      {"measurement and capture", kConvertible, true, true, kFinishTurnMeasurement},
      {"binding capture", kConvertible, true, false, app::kFinishCaptureFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emitting stays false in these cases: a measurement or a capture refuses the import even when
    // no mapping would have to be stopped.
    engine_status(false, c.capture, c.measuring);
    EXPECT_EQ(import_jsm(state, c.files, "Imported", std::nullopt, std::nullopt).error(), c.error);
    EXPECT_TRUE(profile_files().empty());
  }
  // A name the engine refuses is the engine's text.
  engine_status(false);
  // The name is two spaces around an ideographic space (U+3000). Trimming leaves nothing, so the
  // refusal comes from the trial build.
  const auto unnamed = import_jsm(state, kConvertible, " \u3000 ", std::nullopt, std::nullopt);
  ASSERT_FALSE(unnamed);
  EXPECT_FALSE(unnamed.error().empty());
  EXPECT_TRUE(profile_files().empty());
  EXPECT_FALSE(settings_saved());
}

TEST_F(ImportJsm, StoresTheConvertedProfileUnderTheTrimmedName) {
  auto state = make_state();
  engine_status(false);
  // Leading space, U+3000 and the trailing tab must all go, while the characters between them
  // stay.
  const auto entry = import_jsm(state, kConvertible, " \u3000导入的配置\t", "g1", std::nullopt);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->profile.name, "导入的配置");
  // A fresh conversion with only the name replaced: equality with it shows that the import alters
  // nothing else in the profile.
  auto expected = jsm_import::convert(kConvertible)->profile;
  expected.name = "导入的配置";
  EXPECT_EQ(entry->profile, expected);
  EXPECT_EQ(profile_files(), std::vector<std::string>{entry->id + ".toml"});
  EXPECT_EQ(state.settings_copy().games.at(0).profile_ids, std::vector<std::string>{entry->id});
  // The engine maps nothing: it is not asked to stop.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ImportJsm, AMappingThatDrivesOutputsIsStoppedOnlyForATargetThatHolds) {
  // The fake engine really runs here, so a stop sent by mistake would reach the request log
  // instead of failing for want of an engine.
  script("serve\n");
  auto state = make_state();
  ASSERT_TRUE(client_->start());
  engine_status(true);
  // A null error means that the case must be refused but its wording is not fixed by this test.
  const struct {
    const char* what;
    std::optional<std::string> game_id;
    std::optional<std::string> new_game_name;
    const char* error;
  } refused[] = {
      {"no such game", "nope", std::nullopt, "游戏不存在"},
      {"two targets", "g1", "New", "请选择一个目标游戏"},
      {"a new game without a name", std::nullopt, "  ", nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto imported = import_jsm(state, kConvertible, "Imported", c.game_id, c.new_game_name);
    ASSERT_FALSE(imported);
    if (c.error != nullptr) {
      EXPECT_EQ(imported.error(), c.error);
    }
    // The status says emitting, so only the target check stands between these imports and the
    // stop.
    EXPECT_FALSE(stop_sent());
    EXPECT_TRUE(profile_files().empty());
  }

  // Same engine state as in the refused cases, now with a target that holds: the stop goes out and
  // the profile lands in the new game.
  const auto entry = import_jsm(state, kConvertible, "Imported", std::nullopt, "New game");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(stop_sent());
  EXPECT_EQ(profile_files(), std::vector<std::string>{entry->id + ".toml"});
  const auto games = state.settings_copy().games;
  // The game "g1" of make_state stays first and the new one is appended, hence index 1 below.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[1].name, "New game");
  EXPECT_EQ(games[1].profile_ids, std::vector<std::string>{entry->id});
}

TEST_F(ImportJsm, AFailedStopStoresNothing) {
  // The fake engine reads one request, turns it down with its own text and then only listens.
  script(
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"停止失败\"}\nlisten\n");
  auto state = make_state();
  ASSERT_TRUE(client_->start());
  engine_status(true);
  EXPECT_EQ(import_jsm(state, kConvertible, "Imported", std::nullopt, std::nullopt).error(),
            "停止失败");
  // Shows that the failure came from the engine's answer to the stop and not from one of the
  // earlier refusals.
  EXPECT_TRUE(stop_sent());
  EXPECT_TRUE(profile_files().empty());
  EXPECT_FALSE(settings_saved());
}

}  // namespace
}  // namespace pivora::desktop::commands
