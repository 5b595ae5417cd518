// In process, on the dialog stand-in: the user picks a profile file, which is read, previewed and
// imported into a new game named after its header; the workspace then lists it in that game.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "desktop/app/workspace.h"
#include "desktop/context/chosen_paths.h"
#include "desktop/library_edits/adding.h"
#include "desktop/library_edits/test_support.h"
#include "desktop/sharing/import_files.h"
#include "engine/engine.h"
#include "platform/webview/shell_core.h"
#include "platform/webview/webview_sim.h"

namespace pivora::desktop::library_edits {
namespace {

using namespace testing;

class PickedFileTest : public LibraryFixture {
 protected:
  // Asks the open dialog as a page of the main window would; the path it answers, or null.
  nlohmann::json open_dialog() {
    platform::ShellSpec spec;
    spec.granted = [](std::string_view, std::string_view) { return true; };
    spec.path_chosen = [this](const std::filesystem::path& path, platform::ChosenKind kind) {
      chosen_.record(path, kind);
    };
    const auto dialogs = platform::sim::sim_dialogs(data());
    std::promise<nlohmann::json> answer;
    platform::webview::run_shell_op(
        platform::kOpOpenDialog, {{"title", "导入配置"}}, "main",
        platform::webview::OpTarget{&spec, nullptr, nullptr, dialogs.get()},
        [&](bool ok, std::string value) {
          EXPECT_TRUE(ok) << value;
          answer.set_value(nlohmann::json::parse(value));
        });
    return answer.get_future().get();
  }

  context::ChosenPaths chosen_;
};

TEST_F(PickedFileTest, APickedFileIsReadPreviewedAndImportedIntoANewGame) {
  auto state = make_state();
  const auto picked = data() / "downloads" / "aim.toml";
  put(picked, "\xEF\xBB\xBF# Pivora game: \"Halo\"\n" + profile_text("Aim"));
  put(data() / "downloads" / "other.toml", profile_text("Other"));
  put(data() / "platform-sim" / "dialog-answers.json",
      nlohmann::json{{"answers", {{picked.string()}}}}.dump());

  // A path the page names without a dialog is not read.
  EXPECT_EQ(sharing::read_import_file(chosen_, (data() / "downloads" / "other.toml").string()),
            std::unexpected(std::string(context::kPickWithDialog)));

  const nlohmann::json path = open_dialog();
  ASSERT_EQ(path, picked.string());
  auto file = sharing::read_import_file(chosen_, path.get<std::string>());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "aim.toml");
  // The page decodes the bytes, dropping the byte-order mark.
  const std::string text(file->bytes.begin() + 3, file->bytes.end());

  auto preview = sharing::preview_profile_import(text);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(*preview, (sharing::ProfileImportPreview{"Halo", "Aim"}));

  // The import the page confirms: the text checked again, stored under the control lock.
  auto profile = engine::parse_and_check_profile(text);
  ASSERT_TRUE(profile);
  std::expected<ProfileEntry, std::string> entry;
  {
    std::lock_guard control(*state.control_lock);
    entry = add_new_profile(state, std::move(*profile), std::nullopt, preview->game_name);
  }
  ASSERT_TRUE(entry) << entry.error();

  auto workspace = app::workspace_snapshot(state);
  ASSERT_TRUE(workspace) << workspace.error();
  const auto& games = (*workspace)["settings"]["games"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["name"], "Halo");
  EXPECT_EQ(games[0]["profile_ids"], nlohmann::json::array({entry->id}));
  EXPECT_EQ(games[0]["default_profile"], entry->id);
  bool listed = false;
  for (const auto& stored : (*workspace)["profiles"]) {
    listed = listed || (stored["id"] == entry->id && stored["profile"]["name"] == "Aim");
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace pivora::desktop::library_edits
