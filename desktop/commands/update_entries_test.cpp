// The update commands as the front-end calls them, against a release feed served over TLS on
// 127.0.0.1: their arguments, the progress channel the page passes, and their replies.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/update_state.h"
#include "desktop/updates/testing/update_fixture.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::run_command;
using updates::PackagingKind;

platform::WebViewWindowSpec window_spec(std::string label) {
  platform::WebViewWindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

json channel(std::uint64_t id) {
  return {{"__pivora_channel__", id}};
}

class UpdateEntries : public engine_client::testing::EngineFixture {
 protected:
  UpdateEntries() {
    make_client();
    Settings settings;
    settings.language = Language::en;  // github
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, settings);
    (void)shell_.create_window(window_spec("main"));
    (void)shell_.create_window(window_spec("binding-window"));
    updates::UpdateConfig config;
    config.packaging = PackagingKind::portable;
    config.running_version = "1.0.0";
    config.github_base = server_.origin() + "/gh/releases";
    config.sealos_base = server_.origin() + "/s3/releases";
    config.public_key = keys_.public_base64;
    config.http.ca_file = server_.certificate();
    updates_ = register_update_state(shell_, std::make_shared<app::PendingInstaller>(), config);
    handles_ = testing::handles_for(shell_, *state_);
  }

  Outcome run(const std::string& command, const json& args, const std::string& label = "main") {
    return run_command(handles_, command, args, label);
  }

  // `content` as the portable package of `version`, and a feed that announces it.
  void publish(const std::string& version, const std::string& content,
               const std::string& notes = "notes") {
    const std::string name = updates::package_file_name(PackagingKind::portable, version);
    const std::string path = "gh/releases/download/v" + version + "/" + name;
    server_.put(path, content);
    const std::string signature = updates::testing::minisign_sign(keys_, server_.routes() / path);
    std::filesystem::remove(server_.routes() / (path + ".minisig"));
    const json feed = {{"version", version},
                       {"notes", notes},
                       {"platforms",
                        {{"windows-x86_64-portable",
                          {{"url", server_.origin() + "/" + path}, {"signature", signature}}}}}};
    server_.put("gh/releases/latest/download/latest.json", feed.dump());
  }

  updates::testing::TlsServer server_{dir_.path() / "server"};
  updates::testing::MinisignKeys keys_ =
      updates::testing::make_minisign_keys(dir_.path() / "keys", "release");
  std::optional<app::AppState> state_;
  app::testing::FakeShell shell_{platform::ShellSpec{}};
  std::shared_ptr<updates::Updates> updates_;
  std::shared_ptr<const CommandHandles> handles_;
};

TEST_F(UpdateEntries, ArgumentsAreReadBeforeAnyUpdateWork) {
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  const Case cases[] = {
      {"check_pivora_update", json::object(),
       "command `check_pivora_update`, argument `source`: missing required key `source`"},
      {"check_pivora_update",
       {{"source", "gitlab"}},
       "command `check_pivora_update`, argument `source`: unknown variant `gitlab`, expected "
       "`github` or `sealos`"},
      {"download_pivora_update",
       {{"source", "github"}, {"progress", channel(1)}},
       "command `download_pivora_update`, argument `version`: missing required key `version`"},
      {"download_pivora_update",
       {{"source", "github"}, {"version", "1.2.0"}},
       "command `download_pivora_update`, argument `progress`: missing required key `progress`"},
      {"download_pivora_update",
       {{"source", "github"}, {"version", "1.2.0"}, {"progress", {{"id", 1}}}},
       "command `download_pivora_update`, argument `progress`: unknown field `id`, expected "
       "`__pivora_channel__`"},
      {"download_pivora_update",
       {{"source", "github"}, {"version", "1.2.0"}, {"progress", json::object()}},
       "command `download_pivora_update`, argument `progress`: missing field "
       "`__pivora_channel__`"},
      {"download_pivora_update",
       {{"source", "github"}, {"version", "1.2.0"}, {"progress", {{"__pivora_channel__", -1}}}},
       "command `download_pivora_update`, argument `progress`: invalid value: integer `-1`, "
       "expected u64 (at __pivora_channel__)"},
      {"install_pivora_update",
       {{"source", "sealos"}, {"version", 120}},
       "command `install_pivora_update`, argument `version`: invalid type: integer `120`, "
       "expected a string"},
      // Arguments first, then the window.
      {"install_pivora_update",
       {{"source", "github"}},
       "command `install_pivora_update`, "
       "argument `version`: missing required "
       "key `version`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(run(c.command, c.args, "binding-window")), c.text) << c.args.dump();
  }
  for (const char* command :
       {"check_pivora_update", "download_pivora_update", "install_pivora_update"}) {
    EXPECT_EQ(failure_of(run(command,
                             {{"source", "github"}, {"version", "1.2.0"}, {"progress", channel(1)}},
                             "binding-window")),
              "软件更新只能在主窗口操作。")
        << command;
  }
  EXPECT_TRUE(shell_.channel_messages().empty());
}

TEST_F(UpdateEntries, CheckRepliesWithVersionAndNotesOnlyWhenAvailable) {
  EXPECT_EQ(run("check_pivora_update", {{"source", "github"}}),
            R"({"mode":"portable","state":"unpublished"})");
  publish("1.0.0", "same");
  EXPECT_EQ(run("check_pivora_update", {{"source", "github"}}),
            R"({"mode":"portable","state":"current"})");
  publish("1.2.0", "package", "新版本");
  EXPECT_EQ(run("check_pivora_update", {{"source", "github"}}),
            R"({"mode":"portable","state":"available","version":"1.2.0","notes":"新版本"})");
  // The settings' source is github: the other one is stale.
  EXPECT_EQ(failure_of(run("check_pivora_update", {{"source", "sealos"}})),
            "更新已失效，请重新检查。");
}

TEST_F(UpdateEntries, DownloadSendsItsProgressOnThePagesChannelBeforeTheReply) {
  const std::string content(3 << 20, 'p');
  publish("1.2.0", content);
  ASSERT_TRUE(run("check_pivora_update", {{"source", "github"}}));
  // A version the check did not offer sends nothing.
  EXPECT_EQ(failure_of(run("download_pivora_update",
                           {{"source", "github"}, {"version", "1.3.0"}, {"progress", channel(7)}})),
            "更新已失效，请重新检查。");
  EXPECT_TRUE(shell_.channel_messages().empty());

  EXPECT_EQ(run("download_pivora_update",
                {{"source", "github"}, {"version", "1.2.0"}, {"progress", channel(7)}}),
            "null");
  const auto messages = shell_.channel_messages();
  ASSERT_GE(messages.size(), 2u);
  std::uint64_t last = 0;
  for (const auto& m : messages) {
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.channel, 7u);
    const json progress = json::parse(m.message);
    EXPECT_EQ(progress["total"], content.size()) << m.message;
    const auto received = progress["received"].get<std::uint64_t>();
    EXPECT_GT(received, last) << "in order";
    last = received;
  }
  EXPECT_EQ(last, content.size());
  EXPECT_EQ(json::parse(messages.front().message).begin().key(), "received");
  std::lock_guard hold(updates_->lock);
  ASSERT_TRUE(updates_->record.downloaded);
  EXPECT_EQ(*updates_->record.downloaded, content);
}

TEST_F(UpdateEntries, InstallationNeedsADownloadAndEndsThroughTheShellsExit) {
  publish("1.2.0", "package");
  ASSERT_TRUE(run("check_pivora_update", {{"source", "github"}}));
  EXPECT_EQ(failure_of(run("install_pivora_update", {{"source", "github"}, {"version", "1.2.0"}})),
            "更新已失效，请重新检查。");
  // The state's exit request is the shell's: the loop ends with its status.
  auto loop = std::async(std::launch::async, [this] { return shell_.run(); });
  updates_->config.request_exit(5);
  EXPECT_EQ(loop.get(), 5);
}

}  // namespace
}  // namespace pivora::desktop::commands
