// The workspace, the diagnostics file (compared with what Python's json module writes for the same
// object), the notice preview and the locations opened or started.
#include "desktop/commands/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/test_support.h"
#include "desktop/context/build_settings.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::commands {
namespace {

using testing::CommandsFixture;
using testing::error_of;
using testing::get;
using testing::on_disk;
using testing::put;

// Export tests need two things from this fixture: a snapshot that is hard to spell as JSON, and
// paths already recorded as if a save dialog had returned them.
class DiagnosticsTest : public CommandsFixture {
 protected:
  // A snapshot with texts that need escapes, non-ASCII texts and floats of every spelling.
  void awkward_snapshot() {
    set_status([](EngineSnapshot& s) {
      s.status.state = "running";
      // The control byte 0x01 must be escaped in JSON, while 0x7f may stand as it is, and Python
      // leaves it raw.
      s.status.message = "引擎\t\"已就绪\"\n\x01\x7f";
      s.status.profile_id = "a";
      // Python's repr turns to exponents below 1e-4 and from 1e16 up, so 1e-5 and 1e20 fall
      // outside the plain range while 0.1 and 1.0 stay within it. The negative zero in the gyro
      // values must keep its sign.
      s.status.axes = {1e-5f, -0.5f, 3.0517578125e-05f, 1.0f, 0.1f, 1e20f};
      s.status.gyro = {1e-7f, -0.0f, 123456.5f};
      s.status.calibration_progress = 0.75f;
      s.devices.emplace_back();
      s.devices.back().name = "DualSense 🎮 \\ 手柄";
      s.devices.back().path = "\\\\?\\HID#VID_054C";
      s.restart_count = 2;
      s.engine_ready = true;
      // U+2028 is a line separator that some writers escape; with ensure_ascii off Python writes
      // it raw.
      s.policy_error = "规则\u2028失败";
      s.logs = {"line one", "第二行 \u00e9"};
    });
  }
  // Parses the exported file and dumps it again, so a comparison with the original covers
  // spelling, indentation and key order, but not whether the right data was exported. Both paths
  // sit in single quotes for the shell, which keeps spaces intact but would break on a quote in a
  // path.
  std::string python_dump(const std::filesystem::path& file) {
    const auto out = data() / "python.json";
    const std::string command =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
        "open(sys.argv[2],'w',encoding='utf-8').write(json.dumps(d,indent=2,sort_keys=True,"
        "ensure_ascii=False))\" '" +
        file.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return get(out);
  }
  // Records the path before returning it, without creating the file or its folder.
  std::string chosen_path(const std::string& relative) {
    const auto path = (data() / relative).string();
    chosen_.record(path, platform::ChosenKind::save);
    return path;
  }
  context::ChosenPaths chosen_;
};

TEST_F(DiagnosticsTest, TheFileIsWhatPythonWritesForTheSameObject) {
  auto state = make_state();
  awkward_snapshot();
  // The folder does not exist yet, so a successful export also shows that missing parents are
  // created.
  const auto path = chosen_path("new folder/report.json");
  ASSERT_TRUE(export_diagnostics(state, chosen_, path));
  const std::string written = get(path);
  EXPECT_EQ(written, python_dump(path));
  EXPECT_FALSE(written.ends_with("\n"));
  const auto parsed = nlohmann::json::parse(written);
  EXPECT_EQ(parsed["version"], std::string(context::build_settings().version));
  // A literal on purpose beside the check against the build settings: it has to change together
  // with the program's version.
  EXPECT_EQ(parsed["version"], "0.19.12");
  // Checks the content, which the comparison with Python cannot, since that one starts from the
  // written file.
  EXPECT_EQ(parsed["snapshot"], client_->snapshot().serialize_value());
  EXPECT_EQ(parsed["snapshot"]["logs"], nlohmann::json::array({"line one", "第二行 é"}));
}

TEST_F(DiagnosticsTest, OnlyAChosenJsonPathIsWrittenAndAFailedWriteKeepsTheOldFile) {
  auto state = make_state();
  // Each name is recorded as chosen first, so the refusal can come only from the check of the
  // name.
  for (const char* name : {"report.JSON", "report.json.txt", ".json", "report", "dir.json/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(export_diagnostics(state, chosen_, chosen_path(name))), kSaveAsJson);
  }
  const auto opened = (data() / "opened.json").string();
  // Picking a file to open gives no right to write it: the error is the same as for a path that
  // was never picked.
  chosen_.record(opened, platform::ChosenKind::open);
  EXPECT_EQ(error_of(export_diagnostics(state, chosen_, opened)), context::kPickWithDialog);
  EXPECT_EQ(error_of(export_diagnostics(state, chosen_, (data() / "other.json").string())),
            context::kPickWithDialog);
  EXPECT_FALSE(on_disk(opened));
  EXPECT_FALSE(on_disk(data() / "other.json"));

  const auto path = chosen_path("report.json");
  put(path, std::string(100'000, 'x'));
  ASSERT_TRUE(export_diagnostics(state, chosen_, path));
  const std::string first = get(path);
  EXPECT_TRUE(first.starts_with("{\n  \"snapshot\": {\n")) << first.substr(0, 40);
  // Changes the snapshot so that the second report would differ from the first; otherwise the
  // unchanged file would prove nothing.
  awkward_snapshot();
  files_->fail_write = [&](const std::filesystem::path& p) { return p == path; };
  EXPECT_EQ(error_of(export_diagnostics(state, chosen_, path)), "injected failure");
  EXPECT_EQ(get(path), first);
}

TEST_F(DiagnosticsTest, TheWorkspaceHoldsEverythingInKeyOrder) {
  put_profile("a", "Alpha");
  // A number where the name should be text makes this profile fail to load, which must cost a
  // warning and not the whole workspace.
  put(profile_file("bad"), "schema_version = 1\nname = 7\n");
  auto state = make_state();
  const auto workspace_value = workspace(state);
  ASSERT_TRUE(workspace_value) << workspace_value.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : workspace_value->items()) keys.push_back(key);
  // Iteration follows the object's own order, so this compares the order of the keys as well as
  // their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"data_dir", "profiles", "settings", "snapshot", "warnings"}));
  EXPECT_EQ((*workspace_value)["profiles"].size(), 1u);
  // The listing's warnings, then those of the start.
  ASSERT_EQ((*workspace_value)["warnings"].size(), 2u);
  // Just the prefix is compared, leaving the wording of the parse error free.
  EXPECT_TRUE(
      (*workspace_value)["warnings"][0].get<std::string>().starts_with("配置 bad 未加载："));
  EXPECT_EQ((*workspace_value)["warnings"][1], "start-up warning");
  EXPECT_EQ((*workspace_value)["data_dir"], data().string());
}

TEST_F(DiagnosticsTest, ThePreviewShowsTheSelectedProfileOrTheSample) {
  put_profile("a", "Alpha");
  put_profile("long", std::string(100, 'n'));
  struct Row {
    const char* name;
    std::string selected;
    bool enabled;
    std::optional<std::string> shown;  // the text handed to the notice thread
  };
  const Row rows[] = {
      {"the selected profile", "a", true, "Alpha"},
      {"a deleted profile", "gone", true, kSampleNoticeText},
      {"nothing selected", "", true, kSampleNoticeText},
      {"a long name cut to 80 characters", "long", true, std::string(80, 'n')},
      {"notices off", "a", false, std::nullopt},
  };
  // Every row gets a fresh state, so a text left pending by one row cannot satisfy the next. With
  // notices off the preview still succeeds, and nothing is pending.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settings settings;
    settings.selected_profile = row.selected;
    settings.overlay_enabled = row.enabled;
    settings.overlay_duration_ms = 20'000;
    auto state = make_state(settings);
    ASSERT_TRUE(preview_overlay(state));
    EXPECT_EQ(state.notice->pending, row.shown);
    if (row.shown) {
      // The settings ask for 20,000 ms and the notice receives 8,000, so an overlong duration is
      // capped.
      EXPECT_EQ(state.notice->duration, std::chrono::milliseconds(8000));
    }
  }
  auto state = make_state();
  state.notice->closing = true;
  EXPECT_EQ(error_of(preview_overlay(state)), "应用正在退出");
  // Cleared before the error is set, so that each refusal is tested with one condition at a time.
  state.notice->closing = false;
  state.notice->error = "配置提示线程不可用";
  EXPECT_EQ(error_of(preview_overlay(state)), "配置提示线程不可用");
}

class LocationsTest : public CommandsFixture {
 protected:
  // A program that records its arguments in `marker` when started.
  void tool(const std::filesystem::path& program, const std::filesystem::path& marker) {
    // The arguments go to a .tmp file that is then renamed, so once the marker exists its content
    // is complete. Without that, a test waiting for the file to appear could read it half written.
    put(program, "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp' && mv '" +
                     marker.string() + ".tmp' '" + marker.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    for (const auto& line : shell_.journal().lines()) {
      // The prefix "opened " is 7 characters long, so the rest of the line is the location; other
      // journal lines are skipped.
      if (line.starts_with("opened ")) lines.push_back(line.substr(7));
    }
    return lines;
  }
  app::testing::FakeShell shell_{platform::ShellSpec{}};
  components::ComponentContext components_;
  std::map<std::string, std::string> environment_;

  void SetUp() override {
    // Looks the name up in the map at each call, so a test can add variables after the set-up, and
    // the real environment of the machine plays no part.
    components_.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = environment_.find(std::string(name));
      if (it == environment_.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST_F(LocationsTest, FoldersAndPagesGoToTheDefaultHandler) {
  auto state = make_state();
  const auto& pages = context::build_settings();
  ASSERT_TRUE(open_location(state, shell_, components_, "profiles"));
  ASSERT_TRUE(open_location(state, shell_, components_, "data"));
  ASSERT_TRUE(open_location(state, shell_, components_, "usbip"));
  std::vector<std::string> expected{(data() / "profiles").string(), data().string(),
                                    std::string(pages.usbip_page)};
  // Whether these two pages have an address depends on the build, so both outcomes are accepted:
  // an error naming the page, or one more opened location.
  for (const char* page : {"community", "releases"}) {
    const std::string_view address =
        std::string_view(page) == "community" ? pages.community_page : pages.releases_page;
    const auto result = open_location(state, shell_, components_, page);
    if (address.empty()) {
      EXPECT_NE(result.error().find(page), std::string::npos);
    } else {
      EXPECT_TRUE(result);
      expected.emplace_back(address);
    }
  }
  EXPECT_EQ(opened(), expected);
  // The profiles folder is not created.
  EXPECT_FALSE(on_disk(data() / "profiles"));
  // Kinds match exactly: a capital letter, a trailing space or an empty string makes them unknown.
  for (const char* kind : {"Profiles", "", "data ", "control"}) {
    EXPECT_EQ(error_of(open_location(state, shell_, components_, kind)), kUnknownLocation) << kind;
  }
  EXPECT_EQ(opened().size(), expected.size());
}

TEST_F(LocationsTest, ToolsStartOnTheirOwnWhenFound) {
  auto state = make_state();
  // Neither HidHide nor a Windows directory.
  EXPECT_EQ(error_of(open_location(state, shell_, components_, "hidhide")), kHidHideToolMissing);
  EXPECT_EQ(error_of(open_location(state, shell_, components_, "gamepads")), kNoWindowsDirectory);

  const auto programs = data() / "program files";
  environment_["ProgramFiles"] = programs.string();
  tool(programs / "Nefarius Software Solutions" / "HidHide" / "x64" / "HidHideClient.exe",
       data() / "hidhide.started");
  // Found through the ProgramFiles variable set above, with the same call that failed before it
  // was set.
  ASSERT_TRUE(open_location(state, shell_, components_, "hidhide"));
  EXPECT_TRUE(platform::testing::eventually([&] { return on_disk(data() / "hidhide.started"); }));
  // An echo without arguments prints a bare newline, which shows the client was started with none.
  EXPECT_EQ(get(data() / "hidhide.started"), "\n");

  environment_["SystemRoot"] = (data() / "windows").string();
  // A known Windows directory is not enough: a program that cannot be started comes back as an
  // error.
  EXPECT_FALSE(open_location(state, shell_, components_, "gamepads"));  // no control.exe there
  tool(data() / "windows" / "System32" / "control.exe", data() / "control.started");
  ASSERT_TRUE(open_location(state, shell_, components_, "gamepads"));
  EXPECT_TRUE(platform::testing::eventually([&] { return on_disk(data() / "control.started"); }));
  EXPECT_EQ(get(data() / "control.started"), "joy.cpl\n");
  // Tools are spawned directly, so the shell's journal stays empty.
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace pivora::desktop::commands
