/*
 * Runs workspace_snapshot against real profile files in a scratch directory and checks the order
 * of the profiles, the warnings, the document's members, the repeated read and the failure of the
 * listing. The fixture writes the files and builds application states over the same directory, so
 * a test puts its profiles in place before it asks for the document.
 */
#include "desktop/app/workspace.h"

#include <gtest/gtest.h>

#include "desktop/store/profile_store.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::app {
namespace {

using nlohmann::json;
using store::testing::get;
using store::testing::profile_text;
using store::testing::put;

class WorkspaceTest : public ::testing::Test {
 protected:
  // Each call builds a new state with default settings over the same directory: files carry over
  // from one state to the next, changes to settings or engine do not.
  AppState state(std::vector<std::string> warnings = {}) {
    return AppState(engine_client::EngineClient::create({}), store::Store(dir_.path()),
                    std::move(warnings), Settings::default_record());
  }
  // The id becomes the file name, while the name that sorting uses stands inside the text.
  void profile(const std::string& id, const std::string& text) {
    put(dir_.path() / "profiles" / (id + ".toml"), text);
  }
  std::vector<std::string> ids(const json& document) {
    std::vector<std::string> out;
    for (const auto& entry : document["profiles"]) out.push_back(entry["id"]);
    return out;
  }
  platform::testing::ScratchDir dir_{"workspace"};
};

TEST_F(WorkspaceTest, ProfilesComeInByteOrderOfTheirNamesTiesInListingOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> profiles;  // id, name
    std::vector<std::string> names;                             // as delivered
  };
  // The order follows the bytes: B is 0x42 and a is 0x61, so B leads; 体 starts with 0xE4, above z
  // at 0x7A.
  const Case cases[] = {
      {"capitals before small letters", {{"p1", "a"}, {"p2", "B"}}, {"B", "a"}},
      {"a prefix first", {{"p1", "ab"}, {"p2", "a"}}, {"a", "ab"}},
      {"UTF-8 bytes above ASCII last", {{"p1", "体感"}, {"p2", "z"}}, {"z", "体感"}},
      {"equal names", {{"p1", "same"}, {"p2", "same"}, {"p3", "same"}}, {"same", "same", "same"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Profiles of the case before would otherwise stay in the folder and show up in this one.
    std::filesystem::remove_all(dir_.path() / "profiles");
    for (const auto& [id, name] : c.profiles) profile(id, profile_text(name));
    const auto document = workspace_snapshot(state());
    ASSERT_TRUE(document) << document.error();
    std::vector<std::string> names;
    for (const auto& entry : (*document)["profiles"]) names.push_back(entry["profile"]["name"]);
    EXPECT_EQ(names, c.names);
    // In a sorted list, equal first and last names mean that all are equal, so this holds just for
    // the last case.
    if (c.names.front() == c.names.back()) {
      // Ties keep the order the folder was listed in.
      EXPECT_EQ(ids(*document), store::scan_profile_dir(store::Store(dir_.path()))->ids);
    }
  }
}

TEST_F(WorkspaceTest, ADamagedProfileIsAWarningBeforeTheStartUpWarningsAndStaysOnDisk) {
  profile("good", profile_text("Good"));
  profile("broken", "name = [");
  const auto document = workspace_snapshot(state({"start-up one", "start-up two"}));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(ids(*document), std::vector<std::string>{"good"});
  const auto warnings = (*document)["warnings"];
  ASSERT_EQ(warnings.size(), 3u);
  // The expected text takes its reason from the loader's own error, so the test does not depend on
  // the loader's wording; the two checks below pin the words around it.
  EXPECT_EQ(warnings[0],
            profile_not_loaded("broken",
                               store::load_profile(store::Store(dir_.path()), "broken").error()));
  EXPECT_TRUE(warnings[0].get<std::string>().starts_with("配置 broken 未加载："));
  EXPECT_TRUE(warnings[0].get<std::string>().ends_with("。原文件已保留。"));
  EXPECT_EQ(warnings[1], "start-up one");
  EXPECT_EQ(warnings[2], "start-up two");
  EXPECT_EQ(get(dir_.path() / "profiles" / "broken.toml"), "name = [");
}

TEST_F(WorkspaceTest, TheDocumentHoldsItsFiveMembersInNameOrder) {
  profile("p", profile_text("P"));
  // Kept in a variable because the log line and the selected profile must be in the very state the
  // snapshot reads.
  auto s = state();
  s.engine->push_log("a log line");
  s.settings->value.selected_profile = "p";
  const auto document = workspace_snapshot(s);
  ASSERT_TRUE(document) << document.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : document->items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"data_dir", "profiles", "settings", "snapshot", "warnings"}));
  EXPECT_EQ((*document)["data_dir"], dir_.path().string());
  EXPECT_EQ((*document)["snapshot"], s.engine->snapshot().serialize_value());
  EXPECT_EQ((*document)["settings"], s.settings_copy().serialize_value());
  // A profile with no rebound time, no layers and no layer reset input carries none of them.
  const auto& stored = (*document)["profiles"][0]["profile"];
  for (const char* absent : {"stick_rebound_ms", "layers", "layer_reset_input"}) {
    EXPECT_FALSE(stored.contains(absent)) << absent;
  }
  // A fresh state has no start-up warnings and the one profile loads, so nothing is left to warn
  // of.
  EXPECT_TRUE(workspace_snapshot(state())->at("warnings").empty());
}

TEST_F(WorkspaceTest, ALibraryChangeDuringTheReadRepeatsIt) {
  profile("p", profile_text("P"));
  auto s = state();
  int passes = 0;
  const auto document = workspace_snapshot(s, [&] {
    // Only the first pass changes the library. It began without the game and ends with it, so the
    // reads differ and a second pass follows; that one sees one game both times and stops. Adding
    // a game on every pass would keep the loop going forever.
    if (++passes == 1) {
      profile("q", profile_text("Q"));
      std::lock_guard hold(s.settings->lock);
      s.settings->value.games.push_back(Game{"g", "Game", {"q"}, "q", std::nullopt, false, {}});
    }
  });
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(passes, 2);
  // The game and the profile it added were read in the same pass.
  EXPECT_EQ(ids(*document), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ((*document)["settings"]["games"].size(), 1u);
}

TEST_F(WorkspaceTest, AFolderThatCannotBeListedFailsTheDocument) {
  // A plain file where the folder belongs makes the listing itself fail, which ends the whole
  // document instead of adding a warning.
  put(dir_.path() / "profiles", "a file, not a folder");
  const auto document = workspace_snapshot(state());
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), store::scan_profile_dir(store::Store(dir_.path())).error().render());
}

}  // namespace
}  // namespace pivora::desktop::app
