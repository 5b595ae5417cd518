// The state, settings and overlay commands as the front-end calls them: their arguments, the
// order of the argument and window checks, and their replies through the shell's handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/state_commands.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/overlay/overlay_test_support.h"
#include "platform/sim/clipboard_sim.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::run_command;

platform::WebViewWindowSpec window_spec(std::string label) {
  platform::WebViewWindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

// Every file below `dir` with its bytes.
std::map<std::filesystem::path, std::string> tree(const std::filesystem::path& dir) {
  std::map<std::filesystem::path, std::string> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    files[item.path()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class StateSettingsEntries : public ::testing::Test {
 protected:
  StateSettingsEntries() {
    shell_.manage(source_);
    (void)shell_.create_window(window_spec("main"));
    (void)shell_.create_window(window_spec("controller-overlay"));
  }
  Outcome run(const std::string& command, const json& args = json::object(),
              const std::string& label = "main") {
    return run_command(handles_, command, args, label);
  }
  void start_server() {
    overlay::ObsServerOptions options;
    options.port = 0;
    auto server = overlay::RecordingServer::start(app_.app(), options);
    ASSERT_TRUE(server) << server.error();
    std::lock_guard hold(source_->lock);
    source_->server = std::move(*server);
  }

  overlay::testing::OverlayState app_;
  app::testing::FakeShell shell_{platform::ShellSpec{}};
  std::shared_ptr<overlay::RecordingSource> source_ = std::make_shared<overlay::RecordingSource>();
  std::shared_ptr<const CommandHandles> handles_ = testing::handles_for(shell_, *app_.state);
};

TEST_F(StateSettingsEntries, PolledStateIsTheStateCommandsReply) {
  app_.engine->update_snapshot([](EngineSnapshot& s) { s.logs = {"line"}; });
  EXPECT_EQ(run("snapshot"), snapshot_reply(*app_.state));
  // The snapshot looks at no window.
  EXPECT_EQ(run("snapshot", json::object(), "binding-window"), snapshot_reply(*app_.state));
  const auto polled = run("controller_overlay_state", json::object(), "controller-overlay");
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ(*polled, controller_overlay_state("main", *app_.state)->serialize_json());
  EXPECT_EQ(failure_of(run("controller_overlay_displays", json::object(), "binding-window")),
            "请在 Pivora 查看悬浮手柄");
  EXPECT_EQ(run("controller_overlay_displays"), "[]");
}

TEST_F(StateSettingsEntries, ReadyShowsTheCallingOverlayWindow) {
  EXPECT_EQ(failure_of(run("controller_overlay_ready")), "请在 Pivora 查看悬浮手柄");
  EXPECT_EQ(run("controller_overlay_ready", json::object(), "controller-overlay"), "null");
  EXPECT_TRUE(shell_.shown().empty());
  app_.change_overlay([](ControllerOverlaySettings& o) { o.enabled = true; });
  EXPECT_EQ(run("controller_overlay_ready", json::object(), "controller-overlay"), "null");
  EXPECT_EQ(shell_.shown(), std::vector<std::string>{"controller-overlay"});
}

TEST_F(StateSettingsEntries, ObsSourceInfoReadsCopyBeforeTheWindowRule) {
  struct Case {
    json args;
    std::string label;
    std::string text;
  };
  const Case cases[] = {
      {json::object(), "binding-window",
       "command `obs_source_info`, argument `copy`: missing required key `copy`"},
      {{{"copy", nullptr}},
       "main",
       "command `obs_source_info`, argument `copy`: missing required key `copy`"},
      {{{"copy", "true"}},
       "main",
       "command `obs_source_info`, argument `copy`: invalid type: string \"true\", expected a "
       "boolean"},
      {{{"copy", false}}, "controller-overlay", "请在 Pivora 查看录制地址"},
      {{{"copy", true}}, "main", "OBS 录制源未就绪。请检查本机端口 39741，再重新启用录制模式。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(run("obs_source_info", c.args, c.label)), c.text) << c.args.dump();
  }
  EXPECT_EQ(platform::sim::sim_clipboard_units(app_.state->data_dir()), std::nullopt);

  start_server();
  const auto info = run("obs_source_info", {{"copy", true}, {"unrelated", 1}});
  ASSERT_TRUE(info) << info.error();
  const json reply = json::parse(*info);
  EXPECT_EQ(reply["url"],
            "http://127.0.0.1:" + std::to_string(source_->server->port()) + "/overlay");
  EXPECT_EQ(reply["size"], json::array({320, 154}));
  EXPECT_TRUE(platform::sim::sim_clipboard_units(app_.state->data_dir()).has_value());
}

TEST_F(StateSettingsEntries, SettingsThatDoNotReadChangeNothing) {
  const auto before = tree(app_.state->data_dir());
  const json bad[] = {
      json::object(),
      {{"settings", {{"language", "fr"}}}},
      {{"settings", {{"no_such_setting", true}}}},
      {{"settings", "{}"}},
  };
  for (const json& args : bad) {
    const std::string text = failure_of(run("save_settings", args));
    EXPECT_TRUE(text.starts_with("command `save_settings`, argument `settings`: ")) << text;
  }
  EXPECT_EQ(tree(app_.state->data_dir()), before);
  EXPECT_EQ(app_.state->settings_copy().language, Language::zh_cn);
}

TEST_F(StateSettingsEntries, PoolCommandsReadTheirKeys) {
  EXPECT_EQ(failure_of(run("export_diagnostics")),
            "command `export_diagnostics`, argument `path`: missing required key `path`");
  EXPECT_EQ(failure_of(run("open_location", {{"kind", 3}})),
            "command `open_location`, argument `kind`: invalid type: integer `3`, expected a "
            "string");
  std::filesystem::create_directories(app_.state->data_dir() / "profiles");
  const auto workspace = run("workspace");
  ASSERT_TRUE(workspace) << workspace.error();
  const json value = json::parse(*workspace);
  for (const char* key : {"data_dir", "profiles", "settings", "snapshot", "warnings"}) {
    EXPECT_TRUE(value.contains(key)) << key;
  }
}

}  // namespace
}  // namespace pivora::desktop::commands
