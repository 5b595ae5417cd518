// The binding-window commands through the dispatcher, as the main window and the binding window
// call them: their arguments, their callers and the session they share.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/binding_window/binding_window.h"
#include "desktop/binding_window/testing/test_shell.h"
#include "desktop/capture/batch_capture.h"
#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/test_support.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::run_command;

// Commands run through the dispatcher against a test shell. The fixture and the command handles
// share the same binding-window cells, so a test can look at the session that the commands
// changed.
class BindingWindowEntriesTest : public testing::CommandsFixture {
 protected:
  BindingWindowEntriesTest() : state_(make_state()) {
    // The entries look these cells up in the shell, so they must be registered before a command
    // runs.
    shell_.manage(windows_);
    handles_ = testing::handles_for(shell_, state_);
  }
  // Tasks end before the members go; state_ and handles_ are destroyed ahead of shell_.
  ~BindingWindowEntriesTest() override { shell_.join_tasks(); }

  static json open_args() {
    // A valid request with one action and one empty value. The extra "unrelated" key shows that
    // unknown arguments do not cause a refusal.
    return json::parse(R"({
      "scope": {"profileId": "p", "profileName": "P", "layerId": "", "layerName": null,
                "actions": [{"name": "跳", "input": "south", "output": ""}], "maxActions": 3},
      "progress": {"cursor": 0, "values": [null]},
      "split": true, "theme": "dark", "unrelated": 1})");
  }
  Outcome call(const std::string& command, const json& args, const std::string& label) {
    return run_command(handles_, command, args, label);
  }

  std::shared_ptr<binding_window::BindingWindows> windows_ =
      std::make_shared<binding_window::BindingWindows>();
  binding_window::testing::TestShell shell_{windows_};
  app::AppState state_;
  std::shared_ptr<const CommandHandles> handles_;
};

// Follows one session from opening through filling to its finish, with each window making the
// calls it is allowed to make.
TEST_F(BindingWindowEntriesTest, TheTwoWindowsFillAndFinishOneSession) {
  const auto opened = call("open_binding_window", open_args(), "main");
  ASSERT_TRUE(opened) << opened.error();
  const std::string id = json::parse(*opened).get<std::string>();
  // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  // The binding window reads it without the id, keys in their order.
  const auto seen = call("binding_window_state", json::object(), "binding-window");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(json::parse(*seen)["split"], true);
  EXPECT_EQ(json::parse(*seen)["theme"], "dark");
  // The raw text is searched because the parsed object sorts its keys, which would hide the order
  // they were sent in.
  EXPECT_LT(seen->find("\"id\""), seen->find("\"scope\""));
  EXPECT_LT(seen->find("\"theme\""), seen->find("\"outcome\""));
  // The main window gets no session without an id, even while one is open.
  EXPECT_EQ(failure_of(call("binding_window_state", json::object(), "main")),
            binding_window::kClosed);

  // The values grow from one entry to two, and an added action comes with them.
  json update = json::parse(R"({"progress": {"cursor": 1, "values": ["key:A", null],
                                 "added": [{"name": "蹲", "output": "key:C"}]}})");
  update["id"] = id;
  // A command without a result answers "null"; the fallback text makes a failed call show up as a
  // plain mismatch.
  EXPECT_EQ(call("update_binding_window", update, "binding-window").value_or("(failed)"), "null");
  EXPECT_EQ(call("show_binding_window", {{"id", id}}, "main").value_or("(failed)"), "null");
  EXPECT_EQ(call("update_binding_window", {{"id", id}, {"finish", "keep"}}, "binding-window")
                .value_or("(failed)"),
            "null");

  // Finished: the window is gone, the main window reads the outcome and the filled keys.
  EXPECT_TRUE(shell_.windows.empty());
  // The session outlives its window, but only the caller that names its id can still read it.
  const auto ended = call("binding_window_state", {{"id", id}}, "main");
  ASSERT_TRUE(ended) << ended.error();
  const json state = json::parse(*ended);
  EXPECT_EQ(state["outcome"], "keep");
  EXPECT_EQ(state["progress"]["values"], json::parse(R"(["key:A", null])"));
  EXPECT_EQ(state["progress"]["added"][0]["name"], "蹲");
  EXPECT_EQ(failure_of(call("binding_window_state", json::object(), "binding-window")),
            binding_window::kClosed);
  // An ended session cannot be shown again, although its id can still be read.
  EXPECT_EQ(failure_of(call("show_binding_window", {{"id", id}}, "main")), binding_window::kClosed);
}

// Each case breaks one rule of the call, or two where the order of the checks matters: "main" may
// not finish a session, yet without an id the complaint is about `id`, as the arguments are read
// first.
TEST_F(BindingWindowEntriesTest, CallersAndArgumentsAreCheckedBeforeAnyWork) {
  struct Case {
    const char* command;
    json args;
    const char* label;
    std::string error;  // a part of the refusal's text
  };
  json split_text = open_args();
  // A text instead of a boolean must be refused, not converted.
  split_text["split"] = "true";
  json no_scope = open_args();
  no_scope.erase("scope");
  const Case cases[] = {
      {"open_binding_window", open_args(), "binding-window", binding_window::kOpenFromMain},
      {"open_binding_window", split_text, "main", "`split`"},
      {"open_binding_window", no_scope, "main", "`scope`"},
      {"update_binding_window", {{"id", "x"}, {"finish", "Return"}}, "binding-window", "`finish`"},
      {"update_binding_window", {{"finish", "return"}}, "main", "`id`"},
      {"update_binding_window",
       {{"id", "x"}, {"finish", "keep"}},
       "main",
       binding_window::kOperateInWindow},
      {"show_binding_window", json::object(), "main", "`id`"},
      {"batch_capture",
       {{"id", "x"}, {"action", "start"}},
       "controller-overlay",
       capture::kWrongWindow},
      {"batch_capture", {{"id", "x"}, {"action", "pause"}}, "binding-window", "`action`"},
  };
  for (const Case& c : cases) {
    const std::string failure = failure_of(call(c.command, c.args, c.label));
    // A partial match is enough: argument errors contain the argument's name in backticks, while
    // the caller errors are given in full.
    EXPECT_NE(failure.find(c.error), std::string::npos) << c.command << ": " << failure;
  }
  // No window was asked for and no session was stored by any of the refused calls.
  EXPECT_TRUE(shell_.specs.empty());
  EXPECT_FALSE(windows_->session);
}

TEST_F(BindingWindowEntriesTest, AStopWithoutACaptureOfItsOwnDoesNothing) {
  // The entry refuses a label that has no window, so the main window must exist for the stop to
  // reach the session check.
  shell_.main_window = std::make_shared<binding_window::testing::TestWindow>(shell_, "main");
  // "stop" needs no focus and no engine.
  EXPECT_EQ(call("batch_capture", {{"id", "x"}, {"action", "stop"}}, "main").value_or("(failed)"),
            "null");
  // Nothing matched the id, so the stop succeeds without sending a request to the engine.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace pivora::desktop::commands
