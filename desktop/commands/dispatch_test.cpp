/*
 * Checks the command table, the dispatch mechanism, the argument readers and the whole path
 * through the program's hooks. Mechanism tests build their own entries around counting decoders,
 * while the later fixtures dispatch real commands by name over an application state. ManualRuntime
 * holds jobs back until drain, which lets a test look at the moment between dispatch and answer,
 * and Answers collects what the replies deliver. A test that uses both has to drain before its
 * Answers goes out of scope, because the replies write into it.
 */
#include "desktop/commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/command_hooks.h"
#include "desktop/commands/component_test_support.h"
#include "desktop/commands/reply.h"
#include "desktop/commands/test_support.h"
#include "desktop/context/chosen_paths.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;
using platform::testing::eventually;

// Tasks and blocking bodies queued until the test runs them, so a test sees what has answered
// before the runtime had its turn.
class ManualRuntime final : public platform::TaskRuntime {
 public:
  // Both kinds of job go into the same first-in, first-out queue and run on whichever thread calls
  // drain. The counters are therefore the only trace of which pool a job was meant for.
  void spawn(std::function<void()> task) override {
    ++tasks;
    push(std::move(task));
  }
  void spawn_blocking(std::function<void()> task) override {
    ++blocking;
    push(std::move(task));
  }
  // How many jobs went to the task workers and how many to the blocking pool.
  std::atomic<int> tasks{0};
  std::atomic<int> blocking{0};
  // Runs the queued jobs, and those they queue, until none is left.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        // The lock covers just the check and the removal. It has to be free again before the job
        // runs, because the task of a pool command calls spawn_blocking, which takes this same
        // non-recursive mutex in push.
        std::lock_guard hold(lock_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A job queued by this call is seen on the next turn of the loop, so one drain carries a
      // pool command through both its decoding task and its body.
      job();
    }
  }
  std::size_t queued() {
    // Reading the size under the lock keeps the count valid while another thread pushes or drains.
    std::lock_guard hold(lock_);
    return jobs_.size();
  }

 private:
  void push(std::function<void()> task) {
    std::lock_guard hold(lock_);
    jobs_.push_back(std::move(task));
  }
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
};

// What one reply delivered. The json field holds JSON text in both cases: the value on success,
// the quoted failure text otherwise.
struct Answer {
  bool ok = false;
  std::string json;
  // A failure's text, which goes to the page as a JSON string.
  std::string text() const {
    // With the last argument false a parse error yields a discarded value instead of an exception,
    // and that is not a string. A success or malformed text then comes back as the "(not a
    // failure: ...)" marker, so a comparison with an expected refusal fails and prints what was
    // there.
    const auto value = json::parse(json, nullptr, false);
    return !ok && value.is_string() ? value.get<std::string>() : "(not a failure: " + json + ")";
  }
};

// The answers of every reply made here, in the order they came.
class Answers {
 public:
  // The callback keeps a bare pointer to this object, so the collector must outlive the replies it
  // hands out. It locks because an answer may arrive on another thread than the one that reads the
  // list.
  platform::Reply reply(const std::string& command) {
    return platform::Reply(command, [this](bool ok, std::string text) {
      std::lock_guard hold(lock_);
      list_.push_back({ok, std::move(text)});
    });
  }
  // Returns a copy taken under the lock, so a test can index and iterate it while further answers
  // arrive.
  std::vector<Answer> list() {
    std::lock_guard hold(lock_);
    return list_;
  }
  std::size_t size() { return list().size(); }

 private:
  std::mutex lock_;
  std::vector<Answer> list_;
};

// The label defaults to the main window, the one the window checks below accept, so a test names a
// window only when the caller matters.
platform::Invocation invocation(std::string command, const json& args = json::object(),
                                std::string label = "main") {
  return {std::move(command), codec::JsonObject(args), std::move(label)};
}

// The refusal a decoder gives, or "" when it decodes.
std::string decoding(const std::string& command, const json& args, const std::string& label) {
  // Calls the decoder directly, without a runtime or a reply, and discards the work it returns, so
  // no body runs. The handles are null, which means a decoder tested this way cannot depend on
  // them.
  const auto* entry = find_command(command);
  if (!entry) return "(no such command)";
  const codec::JsonObject object(args);
  // Only Refusal is caught. A different exception escapes and fails the test instead of being
  // mistaken for a refusal text.
  try {
    (void)entry->decode(Call(command, object, label, nullptr));
    return "";
  } catch (const Refusal& refusal) {
    return refusal.text;
  }
}

TEST(CommandTable, EveryCommandIsFoundWithItsExecution) {
  using enum Execution;
  // The expected execution kinds are written out by hand, so moving a command to another thread,
  // or adding or removing one, has to be repeated here.
  const std::vector<std::pair<std::string, Execution>> commands = {
      {"start_mapping", pool},
      {"activate_profile", pool},
      {"set_ui_navigation", pool},
      {"set_binding_capture", pool},
      {"set_shortcut_capture", sync},
      {"engine_action", pool},
      {"motion_action", pool},
      {"save_sensor_calibration", pool},
      {"create_profile", pool},
      {"import_profile", pool},
      {"save_profile", pool},
      {"delete_profile", pool},
      {"export_profile", pool},
      {"restore_backup", pool},
      {"duplicate_profile", pool},
      {"edit_game_library", pool},
      {"read_import_file", pool},
      {"snapshot", sync},
      {"workspace", pool},
      {"export_diagnostics", pool},
      {"open_location", pool},
      {"controller_overlay_state", sync},
      {"controller_overlay_displays", sync},
      {"controller_overlay_ready", sync},
      {"obs_source_info", sync},
      {"preview_overlay", pool},
      {"save_settings", pool},
      {"preview_motion_filter", pool},
      {"preview_motion_stability", pool},
      {"preview_gyro_acceleration", pool},
      {"preview_stick_mouse_response", sync},
      {"preview_right_stick_curve", task},
      {"split_bezier_curve", task},
      {"preview_bezier_travel", sync},
      {"preview_flick_release", pool},
      {"component_status", pool},
      {"component_action", pool},
      {"install_component", pool},
      {"uninstall_component", pool},
      {"repair_hidhide", pool},
      {"copy_profile_code", pool},
      {"copy_community_code", pool},
      {"read_profile_code", pool},
      {"preview_shared_profile", pool},
      {"import_shared_profile", pool},
      {"copy_game_code", pool},
      {"preview_shared_game", pool},
      {"import_shared_game", pool},
      {"preview_profile_import", pool},
      {"preview_jsm", pool},
      {"import_jsm", pool},
      {"open_binding_window", task},
      {"binding_window_state", sync},
      {"update_binding_window", task},
      {"show_binding_window", task},
      {"batch_capture", pool},
      {"open_calibration_window", pool},
      {"check_pivora_update", task},
      {"download_pivora_update", task},
      {"install_pivora_update", pool},
  };
  for (const auto& [name, execution] : commands) {
    const auto* entry = find_command(name);
    // Stops the test on a missing name, because the next lines dereference the entry.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->execution, execution) << name;
  }
  // Nothing beyond them.
  EXPECT_EQ(command_table().size(), commands.size());
}

TEST(CommandTable, OnlyTheExactNameIsFound) {
  // The variants cover other case, surrounding whitespace, a prefix, a longer name, the empty name
  // and a hyphen in place of an underscore.
  for (const std::string name : {"Snapshot", "SNAPSHOT", "snapshot ", " snapshot", "snapshot\n",
                                 "snap", "snapshots", "", "start-mapping"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // Shows that the plain spelling is in the table, so the misses above come from the spelling and
  // not from an absent command.
  EXPECT_NE(find_command("snapshot"), nullptr);
}

// Entries of the test's own, so that the mechanism's order and failures can be watched.
std::atomic<int> g_body_runs{0};
// The counters are globals because CommandEntry::decode is a plain function pointer and cannot
// carry a test's state. DispatchMechanism sets them back to zero for each of its tests.
std::atomic<int> g_decodes{0};

// Counts first and reads afterwards, so a refused call counts as a decode too. Both values are
// captured by copy, because the Call is gone when the body runs. The word "now" comes back as the
// JSON text "now" with its quotes; with fail set the body throws "boom now" instead.
Prepared counting_decode(const Call& call) {
  ++g_decodes;
  const auto fail = call.opt_boolean("fail").value_or(false);
  auto word = call.text("word");
  return Body([fail, word]() -> Outcome {
    ++g_body_runs;
    if (fail) throw std::runtime_error("boom " + word);
    return json_string(word);
  });
}

// Asks for a key that the tests never send, so text throws before the return is reached. The body
// is there to raise the counter should a refused call run it after all.
Prepared refusing_decode(const Call& call) {
  (void)call.text("missing");
  return Body([]() -> Outcome {
    ++g_body_runs;
    return std::string("null");
  });
}

// Answers first and throws afterwards, which sends run_call into its handler with a reply that has
// already been used.
Prepared async_decode(const Call&) {
  return AsyncBody([](Finish finish) {
    ++g_body_runs;
    finish(std::string("1"));
    throw std::runtime_error("after the answer");
  });
}

// Dispatches entries that are not in the table by calling dispatch_entry directly. The handles
// carry a runtime and no shell, which is enough because runtime_of prefers the named runtime and
// these bodies use nothing else.
class DispatchMechanism : public ::testing::Test {
 protected:
  DispatchMechanism() {
    g_body_runs = 0;
    g_decodes = 0;
    // Filled in through a pointer to a mutable object first, since handles_ only gives const
    // access.
    auto made = std::make_shared<CommandHandles>();
    made->runtime = &runtime_;
    handles_ = made;
  }
  // Sends the answer to the fixture's collector. Tests that loop over execution kinds mostly use a
  // local Answers instead, so that each round starts with an empty list.
  void call(const CommandEntry& entry, const json& args) {
    dispatch_entry(entry, handles_, invocation(std::string(entry.name), args),
                   answers_.reply(std::string(entry.name)));
  }
  ManualRuntime runtime_;
  std::shared_ptr<const CommandHandles> handles_;
  Answers answers_;
};

TEST_F(DispatchMechanism, ASyncCommandAnswersBeforeDispatchReturnsATaskAfter) {
  const CommandEntry sync{"t_sync", Execution::sync, counting_decode};
  call(sync, {{"word", "now"}});
  // There is no drain before this check: the answer must already be here when dispatch_entry
  // returns.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_.list()[0].json, "\"now\"");
  // An empty queue shows that the sync path did not go through the runtime at all.
  EXPECT_EQ(runtime_.queued(), 0u);

  for (const auto execution : {Execution::task, Execution::pool}) {
    Answers answers;
    // Each round has to start from zero, since the sync call above already left the counter at 1
    // and the task round does the same for the pool round.
    g_decodes = 0;
    const CommandEntry later{"t_later", execution, counting_decode};
    dispatch_entry(later, handles_, invocation("t_later", {{"word", "later"}}),
                   answers.reply("t_later"));
    // Not even decoded yet: the task owns the call.
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_EQ(g_decodes, 0);
    runtime_.drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.list()[0].ok);
    EXPECT_EQ(answers.list()[0].json, "\"later\"");
  }
}

TEST_F(DispatchMechanism, OnlyAPoolCommandsBodyGoesToTheBlockingPool) {
  // The numbers are the expected spawn and spawn_blocking calls. A pool command shows 1 and 1,
  // because its arguments are decoded in a task and only the body moves on to the blocking pool.
  const std::vector<std::tuple<Execution, int, int>> kinds = {
      {Execution::sync, 0, 0}, {Execution::task, 1, 0}, {Execution::pool, 1, 1}};
  for (const auto& [execution, tasks, blocking] : kinds) {
    // The counters add up over the runtime's life, so they are cleared before each kind.
    runtime_.tasks = 0;
    runtime_.blocking = 0;
    const CommandEntry entry{"t_where", execution, counting_decode};
    call(entry, {{"word", "w"}});
    runtime_.drain();
    EXPECT_EQ(runtime_.tasks, tasks);
    EXPECT_EQ(runtime_.blocking, blocking);
  }
  // One answer per kind, which shows that the jobs counted above also ran to their end.
  EXPECT_EQ(answers_.size(), 3u);
}

TEST_F(DispatchMechanism, AThrowingBodyRejectsOnlyItsCallAndTheNextCallRuns) {
  // The failing call is dispatched first, so the second one shows that the thread, the queue and
  // the entry still work after a throw.
  for (const auto execution : {Execution::sync, Execution::task, Execution::pool}) {
    Answers answers;
    const CommandEntry entry{"t_throw", execution, counting_decode};
    dispatch_entry(entry, handles_, invocation("t_throw", {{"word", "one"}, {"fail", true}}),
                   answers.reply("t_throw"));
    dispatch_entry(entry, handles_, invocation("t_throw", {{"word", "two"}}),
                   answers.reply("t_throw"));
    // For a pool command the queue holds both decoding tasks first and then both bodies. First-in,
    // first-out order keeps the answers in call order, so list[0] belongs to the failing call in
    // all three kinds.
    runtime_.drain();
    const auto list = answers.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].ok);
    // The body throws "boom " plus the word one, guarded passes that text to panicked_text, and
    // the prefix "task panicked: " is put before it.
    EXPECT_EQ(list[0].text(), "task panicked: boom one");
    EXPECT_TRUE(list[1].ok);
    EXPECT_EQ(list[1].json, "\"two\"");
  }
}

// Two calls of one name are neither merged nor dropped while the first is still waiting in the
// queue. The jobs run as decode a, decode b, body a, body b, and each body keeps its own word.
TEST_F(DispatchMechanism, TwoCallsOfOneCommandBothReachTheBody) {
  const CommandEntry entry{"t_pool", Execution::pool, counting_decode};
  call(entry, {{"word", "a"}});
  call(entry, {{"word", "b"}});
  runtime_.drain();
  EXPECT_EQ(g_body_runs, 2);
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_.list()[0].json, "\"a\"");
  EXPECT_EQ(answers_.list()[1].json, "\"b\"");
}

TEST_F(DispatchMechanism, ARefusedCallRunsNoBody) {
  for (const auto execution : {Execution::sync, Execution::task, Execution::pool}) {
    Answers answers;
    const CommandEntry entry{"t_refuse", execution, refusing_decode};
    // The key other is sent and missing is not. The unread key causes no complaint of its own; the
    // refusal names the key the decoder asked for.
    dispatch_entry(entry, handles_, invocation("t_refuse", {{"other", 1}}),
                   answers.reply("t_refuse"));
    runtime_.drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.list()[0].ok);
    EXPECT_EQ(answers.list()[0].text(),
              "command `t_refuse`, argument `missing`: missing required key `missing`");
  }
  // Checked after the loop, so it covers all three execution kinds at once.
  EXPECT_EQ(g_body_runs, 0);
}

// The unavailable decoder throws before any work exists, and the task turns the refusal into a
// rejection. The text names the command but no argument, since it does not come from
// argument_error.
TEST_F(DispatchMechanism, ANamedCommandWithoutItsWorkSaysSo) {
  const CommandEntry entry{"t_later_work", Execution::task, unavailable};
  call(entry, json::object());
  runtime_.drain();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_.list()[0].ok);
  EXPECT_EQ(answers_.list()[0].text(), "command `t_later_work` is not available yet");
}

TEST_F(DispatchMechanism, AnAsynchronousBodyAnswersOnceEvenWhenItThrowsAfterwards) {
  // The handler in run_call calls finish a second time with the panicked text. A single answer
  // therefore depends on the reply keeping its first result and ignoring the later one.
  const CommandEntry entry{"t_async", Execution::task, async_decode};
  call(entry, json::object());
  runtime_.drain();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_.list()[0].ok);
  EXPECT_EQ(answers_.list()[0].json, "1");
}

// Reading arguments: one table across the commands, a row per rule.
TEST(CommandArguments, DecodeInDeclaredOrderWithOneErrorForm) {
  // A complete calibration that its reader accepts. One row below uses it to show that a nested
  // record decodes.
  const json calibration = json::parse(R"({"accel_offset":[0,0,0],"accel_scale":[1,1,1],
      "gyro_sign":[1,1,1],"accel_sign":[1,1,1],"mounting":[1,0,0,0,1,0,0,0,1],
      "gyro_noise_dps":0,"accel_noise_g":0})");
  // Holds just the three keys start_mapping requires, so a row built from it differs from a good
  // call in one key only.
  const json start = {{"id", "p"}, {"devicePath", "d"}, {"emit", true}};
  // The base is taken by value, so each row changes its own copy and start stays valid for the
  // next one. An existing key is replaced and a new one is added.
  auto with = [](json base, const std::string& key, json value) {
    base[key] = std::move(value);
    return base;
  };
  // One call and the start of the refusal it must give. The label comes last so that it can be
  // left out by rows where the window plays no part.
  struct Row {
    std::string command;
    json args;
    std::string refusal;  // "" when the call decodes
    std::string label = "main";
  };
  // A few arguments are parsed from text because braces would build something else: nlohmann's
  // initializer lists turn a list of pairs that begin with a string into an object, so [["a.txt",
  // "x"]] could not be written that way. The largest accepted axis, 18446744073709551615, is 2^64
  // - 1, while 2.0 and 1e2 are refused because they parse as floating point even though their
  // values are whole.
  const std::vector<Row> rows = {
      // A missing required key is named with its command.
      {"delete_profile", json::object(),
       "command `delete_profile`, argument `id`: missing required key `id`"},
      // The first bad key in declared order wins.
      {"create_profile", json::object(),
       "command `create_profile`, argument `name`: missing required key `name`"},
      {"create_profile",
       {{"template", 1}, {"name", 2}},
       "command `create_profile`, argument `name`: invalid type: integer `2`, expected a string"},
      {"start_mapping",
       {{"id", "p"}, {"devicePath", "d"}},
       "command `start_mapping`, argument `emit`: missing required key `emit`"},
      // Null is absent, for optional and required keys alike.
      {"create_profile", {{"name", "n"}, {"template", "t"}, {"gameId", nullptr}}, ""},
      {"delete_profile",
       {{"id", nullptr}},
       "command `delete_profile`, argument `id`: missing required key `id`"},
      {"start_mapping", with(start, "remember", nullptr), ""},
      // Keys no command declares are ignored.
      {"start_mapping", with(start, "surplus", json::array()), ""},
      {"read_profile_code", json::object(), ""},
      {"read_profile_code", {{"code", 5}}, ""},
      // A string is not a boolean.
      {"start_mapping", with(start, "remember", "false"),
       "command `start_mapping`, argument `remember`: invalid type: string \"false\", expected a "
       "boolean"},
      {"start_mapping", with(start, "emit", 1),
       "command `start_mapping`, argument `emit`: invalid type: integer `1`, expected a boolean"},
      // The axis: a non-negative integer up to 2^64 - 1.
      {"motion_action", {{"action", "calibrate_face"}, {"axis", 0}}, ""},
      {"motion_action", {{"action", "calibrate_face"}, {"axis", 18446744073709551615ull}}, ""},
      {"motion_action", {{"action", "calibrate_face"}}, ""},
      {"motion_action",
       {{"action", "reset_pose"}, {"axis", -1}},
       "command `motion_action`, argument `axis`: invalid value: integer `-1`, expected u64"},
      {"motion_action",
       {{"action", "reset_pose"}, {"axis", 1.5}},
       "command `motion_action`, argument `axis`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"motion_action",
       {{"action", "reset_pose"}, {"axis", json::parse("2.0")}},
       "command `motion_action`, argument `axis`: invalid type: floating point `2.0`, expected "
       "u64"},
      {"motion_action",
       {{"action", "reset_pose"}, {"axis", json::parse("1e2")}},
       "command `motion_action`, argument `axis`: invalid type: floating point `100.0`, expected "
       "u64"},
      {"motion_action",
       {{"action", "reset_pose"}, {"positive", "true"}},
       "command `motion_action`, argument `positive`: invalid type: string \"true\", expected a "
       "boolean"},
      // Enumerations by exact name; free text passes to the body.
      {"uninstall_component", {{"kind", "vigem"}, {"method", "windows"}}, ""},
      {"uninstall_component",
       {{"kind", "HidHide"}, {"method", "direct"}},
       "command `uninstall_component`, argument `kind`: unknown variant `HidHide`, expected one "
       "of `hidhide`, `vigem`, `hidmaestro`, `usbip`"},
      {"uninstall_component",
       {{"kind", "usbip"}, {"method", "Direct"}},
       "command `uninstall_component`, argument `method`: unknown variant `Direct`, expected "
       "`direct` or `windows`"},
      {"install_component", {{"kind", "HidHide"}}, ""},
      {"component_action",
       {{"action", "restore"}, {"deviceId", ""}},
       "command `component_action`, argument `xinput`: missing required key `xinput`"},
      // The legacy files: objects of exactly "name" and "text", in order.
      {"preview_jsm", {{"files", json::array()}}, ""},
      {"preview_jsm", {{"files", {{{"name", "a.txt"}, {"text", "x"}}}}}, ""},
      {"import_jsm",
       {{"files", {{{"name", "a.txt"}, {"text", "x"}, {"size", 1}}}}, {"name", "n"}},
       "command `import_jsm`, argument `files`: unknown field `size`, expected `name` or `text` "
       "(at 0)"},
      {"import_jsm",
       {{"files", {{{"name", "a.txt"}, {"text", "x"}}, {{"name", "b.txt"}}}}, {"name", "n"}},
       "command `import_jsm`, argument `files`: missing field `text` (at 1)"},
      {"preview_jsm", json::parse(R"({"files": [["a.txt", "x"]]})"),
       "command `preview_jsm`, argument `files`: invalid type: sequence, expected struct JsmFile "
       "(at 0)"},
      {"preview_jsm", json::parse(R"({"files": {"name": "a.txt", "text": "x"}})"),
       "command `preview_jsm`, argument `files`: invalid type: map, expected a sequence"},
      // Shared sources, tagged by "kind".
      {"preview_shared_profile", {{"source", {{"kind", "code"}, {"code", "PV1.x"}}}}, ""},
      {"preview_shared_profile",
       {{"source", {{"kind", "code"}}}},
       "command `preview_shared_profile`, argument `source`: missing field `code`"},
      {"preview_shared_profile",
       {{"source", {{"kind", "file"}, {"code", "x"}}}},
       "command `preview_shared_profile`, argument `source`: unknown variant `file`, expected "
       "`code` or `community`"},
      {"import_shared_profile",
       {{"source", {{"kind", "code"}, {"code", "PV1.x"}, {"sha256", "00"}}}},
       "command `import_shared_profile`, argument `source`: unknown field `sha256`"},
      {"preview_shared_profile",
       {{"source", {{"kind", "community"}, {"content", "x"}}}},
       "command `preview_shared_profile`, argument `source`: missing field `sha256`"},
      {"edit_game_library",
       {{"edit", {{"kind", "rename_all"}, {"id", "g"}}}},
       "command `edit_game_library`, argument `edit`: unknown variant `rename_all`"},
      // A profile with an extra key.
      {"save_profile",
       {{"entry", {{"id", "p"}, {"profile", {{"name", "n"}, {"colour", "red"}}}}}},
       "command `save_profile`, argument `entry`: unknown field `colour`"},
      {"save_sensor_calibration", {{"devicePath", "d"}, {"calibration", calibration}}, ""},
      // Window checks come after the arguments and before any work.
      {"uninstall_component",
       {{"kind", "vigem"}, {"method", "direct"}},
       "请在主窗口的组件管理中卸载驱动。",
       "binding-window"},
      {"uninstall_component",
       {{"kind", "Vigem"}, {"method", "direct"}},
       "command `uninstall_component`, argument `kind`: unknown variant `Vigem`, expected one of "
       "`hidhide`, `vigem`, `hidmaestro`, `usbip`",
       "controller-overlay"},
      {"repair_hidhide", json::object(), "请在主窗口的组件管理中修复 HidHide。",
       "controller-overlay"},
      {"repair_hidhide", json::object(), "请在主窗口的组件管理中修复 HidHide。", "Main"},
      {"repair_hidhide", json::object(), ""},
  };
  for (const auto& row : rows) {
    const auto refusal = decoding(row.command, row.args, row.label);
    // An accepted row compares against the empty text, so an unexpected refusal is printed in full
    // together with its call.
    if (row.refusal.empty()) {
      EXPECT_EQ(refusal, "") << row.command << ' ' << row.args.dump();
    } else {
      // A profile's own reader adds where it stopped; the start of the text is the rule.
      EXPECT_EQ(refusal.substr(0, row.refusal.size()), row.refusal)
          << row.command << ' ' << row.args.dump();
    }
  }
}

// The whole road through the program's hooks over a real application state.
class DispatchedCommands : public testing::CommandsFixture {
 protected:
  // The handles have a runtime, a state and a store of chosen paths, but no shell and no
  // components. Commands run through this fixture must get by with these.
  DispatchedCommands() {
    put_profile("p1", "One");
    state_ = std::make_shared<app::AppState>(make_state());
    auto made = std::make_shared<CommandHandles>();
    made->runtime = &runtime_;
    made->state = state_;
    made->chosen = chosen_;
    handles_ = made;
  }
  // Goes through the lookup by name like a real call, then drains, so the answer is there on
  // return for every execution kind. If the count of answers is not one, the test is marked as
  // failed and an empty Answer comes back, which spares the caller from indexing an empty list.
  Answer run(const std::string& command, const json& args, const std::string& label = "main") {
    Answers answers;
    auto reply = answers.reply(command);
    EXPECT_TRUE(dispatch_command(handles_, invocation(command, args, label), reply));
    runtime_.drain();
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.size() == 1 ? answers.list()[0] : Answer{};
  }
  // Every file below the data directory with its bytes.
  std::map<std::string, std::string> files() const {
    // Comparing two of these maps shows a file that was added, removed or rewritten. Directories
    // are skipped, so an empty new one would not be noticed.
    std::map<std::string, std::string> all;
    for (const auto& item : std::filesystem::recursive_directory_iterator(data())) {
      if (item.is_regular_file()) all[item.path().string()] = testing::get(item.path());
    }
    return all;
  }
  ManualRuntime runtime_;
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<context::ChosenPaths> chosen_ = std::make_shared<context::ChosenPaths>();
  std::shared_ptr<const CommandHandles> handles_;
};

TEST_F(DispatchedCommands, AnUnknownNameIsLeftToTheShell) {
  Answers answers;
  auto reply = answers.reply("Snapshot");
  // False has to leave the reply usable. The test then does what the caller is expected to do with
  // it and answers that the command was not found.
  EXPECT_FALSE(dispatch_command(handles_, invocation("Snapshot"), reply));
  EXPECT_EQ(answers.size(), 0u);
  reply.not_found();
  EXPECT_EQ(answers.list().at(0).text(), "command Snapshot not found");
}

TEST_F(DispatchedCommands, NoBodyRunsOnARefusedCall) {
  const auto before = files();
  // Most calls have a missing or badly typed argument. The last two are refused for the window
  // they come from, with arguments that would otherwise do.
  const std::vector<std::tuple<std::string, json, std::string>> calls = {
      {"delete_profile", json::object(), "main"},
      {"delete_profile", {{"id", 1}}, "main"},
      {"create_profile", {{"template", "gyro"}}, "main"},
      {"import_profile", {{"content", "name = \"x\""}, {"gameId", 3}}, "main"},
      {"save_profile", {{"entry", {{"id", "p1"}, {"profile", {{"name", "n"}, {"x", 1}}}}}}, "main"},
      {"duplicate_profile", {{"id", "p1"}, {"name", "copy"}, {"draft", "not a profile"}}, "main"},
      {"edit_game_library", {{"edit", {{"kind", "rename"}}}}, "main"},
      {"restore_backup", {{"id", false}}, "main"},
      {"import_jsm", {{"files", {{{"name", "a.txt"}}}}, {"name", "n"}}, "main"},
      {"import_shared_game", {{"code", "PVG1.x"}}, "main"},
      {"start_mapping", {{"id", "p1"}, {"devicePath", "d"}}, "main"},
      {"save_sensor_calibration", {{"devicePath", "d"}, {"calibration", "flat"}}, "main"},
      {"uninstall_component", {{"kind", "hidhide"}, {"method", "direct"}}, "binding-window"},
      {"repair_hidhide", json::object(), "controller-overlay"},
  };
  for (const auto& [command, args, label] : calls) {
    const auto answer = run(command, args, label);
    EXPECT_FALSE(answer.ok) << command;
  }
  // A rejected answer alone could also come from a body that ran and then failed. Unchanged files
  // and an empty request list are what show that none of the calls got as far as its work.
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(requests().empty());
}

TEST_F(DispatchedCommands, WindowRefusalsComeBeforeAnyLock) {
  // The control lock stays taken: a body would wait for it, the refusal does not.
  std::lock_guard hold(*state_->control_lock);
  Answers answers;
  // The calls run on a second thread because this one holds the lock. Should a refusal wait for
  // that lock, the wait below would run out and fail instead of the test thread blocking on its
  // own mutex.
  std::thread caller([&] {
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"uninstall_component", {{"kind", "hidhide"}, {"method", "direct"}}},
             {"repair_hidhide", json::object()}}) {
      auto reply = answers.reply(command);
      (void)dispatch_command(handles_, invocation(command, args, "binding-window"), reply);
    }
    // Drained on the caller thread as well, so decoding takes place where the lock is not held.
    // The two tasks run in the order they were queued, which fixes the order of the texts checked
    // at the end.
    runtime_.drain();
  });
  // Has to succeed while the lock is still held, since hold is released only at the end of the
  // test.
  EXPECT_TRUE(eventually([&] { return answers.size() == 2; }));
  caller.join();
  const auto list = answers.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text(), "请在主窗口的组件管理中卸载驱动。");
  EXPECT_EQ(list[1].text(), "请在主窗口的组件管理中修复 HidHide。");
}

TEST_F(DispatchedCommands, RepliesAreWrittenByTheirTypes) {
  // A sync command answers null at once, before any task runs.
  {
    Answers answers;
    auto reply = answers.reply("set_shortcut_capture");
    ASSERT_TRUE(
        dispatch_command(handles_, invocation("set_shortcut_capture", {{"active", true}}), reply));
    // Nothing has been drained, so this answer can only have been given inside dispatch_command.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.list()[0].json, "null");
    // The deadline has a lock of its own, taken here before its value is read.
    std::lock_guard hold(state_->capture_deadline->lock);
    EXPECT_TRUE(state_->capture_deadline->value.has_value());
  }
  // A picked empty file: its name and no bytes.
  const auto picked = data() / "picked.toml";
  { std::ofstream(picked).flush(); }
  // The path is recorded as an open choice before the command asks for it. The stream above wrote
  // nothing, so the bytes come back as an empty array and not as null.
  chosen_->record(picked, platform::ChosenKind::open);
  const auto file = run("read_import_file", {{"path", picked.string()}});
  EXPECT_TRUE(file.ok);
  // Compared as raw text, which also pins the order of the keys and the absence of spaces.
  EXPECT_EQ(file.json, R"({"name":"picked.toml","bytes":[]})");
  // A failure is its text alone.
  const auto unknown = run("create_profile", {{"name", "n"}, {"template", "none"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"未知配置模板\"");
  // A stored profile comes back as its entry, id first.
  const auto stored = run("import_profile", {{"content", testing::profile_text("Imported")}});
  // Stops here on a failure, because the following lines expect an object and the failure text is
  // a plain string.
  ASSERT_TRUE(stored.ok) << stored.json;
  const auto entry = json::parse(stored.json);
  EXPECT_EQ(entry.begin().key(), "id");
  EXPECT_EQ(entry["profile"]["name"], "Imported");
  // A command without a value answers null.
  const auto deleted = run("delete_profile", {{"id", entry["id"]}});
  EXPECT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
}

TEST_F(DispatchedCommands, ASharedProfileTravelsThroughTheClipboard) {
  const json profile = {{"schema_version", 1}, {"name", "Shared"}};
  // The game name is two spaces, and the preview further down must report game_name as null: a
  // blank name counts as no name.
  const auto copied = run("copy_profile_code", {{"profile", profile}, {"gameName", "  "}});
  ASSERT_TRUE(copied.ok) << copied.json;
  // The copy answers null, so the code is not in the reply and has to be fetched by the next
  // command.
  EXPECT_EQ(copied.json, "null");
  // The argument is a key the command does not ask for, which must not disturb the read.
  const auto code = run("read_profile_code", {{"unrelated", true}});
  ASSERT_TRUE(code.ok) << code.json;
  const auto text = json::parse(code.json);
  ASSERT_TRUE(text.is_string());
  EXPECT_TRUE(text.get<std::string>().starts_with("PV1.")) << text;
  const auto preview =
      run("preview_shared_profile", {{"source", {{"kind", "code"}, {"code", text}}}});
  ASSERT_TRUE(preview.ok) << preview.json;
  const auto value = json::parse(preview.json);
  EXPECT_TRUE(value["game_name"].is_null());
  EXPECT_EQ(value["profile"]["name"], "Shared");
  // The legacy preview with no file is its body's refusal, not an argument error.
  EXPECT_EQ(run("preview_jsm", {{"files", json::array()}}).text(), "请选择主配置文件");
}

// A component named by exact enumeration is refused while reading; one passed as free text
// reaches its body, which names it unknown.
class DispatchedComponentCommands : public testing::ComponentCommandsFixture {
 protected:
  Answer run(const std::string& command, const json& args) {
    // New handles are built for each call and need no shell, since the runtime is named.
    auto made = std::make_shared<CommandHandles>();
    made->runtime = &runtime_;
    // The aliasing constructor with an empty owner makes a shared_ptr that points at the fixture's
    // object without owning it, so releasing the handles destroys nothing. This holds because the
    // queue is drained and the handles are dropped while the fixture is still alive.
    made->state = std::shared_ptr<app::AppState>(std::shared_ptr<void>(), &*state_);
    made->components =
        std::shared_ptr<const components::ComponentContext>(std::shared_ptr<void>(), &context());
    Answers answers;
    auto reply = answers.reply(command);
    EXPECT_TRUE(dispatch_command(made, invocation(command, args), reply));
    runtime_.drain();
    return answers.size() == 1 ? answers.list()[0] : Answer{};
  }
  ManualRuntime runtime_;
};

TEST_F(DispatchedComponentCommands, EnumerationAndFreeTextKinds) {
  // The same spelling, HidHide, takes two routes. install_component passes it through as text and
  // its body refuses it, so the message has no argument prefix; uninstall_component already
  // refuses it while decoding.
  EXPECT_EQ(run("install_component", {{"kind", "HidHide"}}).text(), "Unknown driver installer");
  EXPECT_EQ(run("uninstall_component", {{"kind", "HidHide"}, {"method", "direct"}}).text(),
            "command `uninstall_component`, argument `kind`: unknown variant `HidHide`, expected "
            "one of `hidhide`, `vigem`, `hidmaestro`, `usbip`");
  // Neither route may have changed anything, although the first one got as far as its body.
  EXPECT_TRUE(changes().empty());
}

TEST(CommandHooks, AnswersUnknownNamesAndCallsBeforeTheStateExists) {
  // This shell is never given an application state, which is the situation of a page that calls
  // very early.
  app::testing::FakeShell shell({});
  CommandHooks hooks("{}", "{}");
  Answers answers;
  hooks.invoke(shell, invocation("Snapshot"), answers.reply("Snapshot"));
  // The name is known and its argument is good, so the missing state is the only reason left to
  // refuse the call.
  hooks.invoke(shell, invocation("delete_profile", {{"id", "x"}}), answers.reply("delete_profile"));
  // Read without waiting: both answers must be there when invoke returns.
  const auto list = answers.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text(), "command Snapshot not found");
  EXPECT_EQ(list[1].text(), "application state is not managed yet");
}

// The shell owns the application state and the handles the hooks hand to the commands; the
// state holds the hooks. Once the shell and the entry's own reference have gone, nothing may keep
// the state, its engine client or the hooks alive, whatever the pages called before.
TEST(CommandHooks, ReleaseTheStateTheEngineClientAndThemselvesWithTheShell) {
  // Declared outside the inner block so that the directory outlasts the store opened on it.
  platform::testing::ScratchDir dir{"command_hooks"};
  // Weak pointers observe the three objects without keeping them alive, and they outlive the block
  // so that they can be checked after it.
  std::weak_ptr<app::AppState> state_left;
  std::weak_ptr<engine_client::EngineClient> engine_left;
  std::weak_ptr<CommandHooks> hooks_left;
  {
    auto hooks = std::make_shared<CommandHooks>("{}", "{}");
    auto shell = std::make_unique<app::testing::FakeShell>(platform::ShellSpec{});
    auto engine = engine_client::EngineClient::create({});
    auto state = std::make_shared<app::AppState>(engine, store::Store(dir.path()),
                                                 std::vector<std::string>{},
                                                 Settings::default_record(), hooks);
    // The shell takes its share of the state here, before the local pointers are reset.
    ASSERT_TRUE(shell->manage(state));
    state_left = state;
    engine_left = engine;
    hooks_left = hooks;
    // With the local references to the state and the engine gone, the shell's share is what keeps
    // them alive while the calls below run.
    state.reset();
    engine.reset();

    Answers answers;
    hooks->invoke(*shell, invocation("snapshot"), answers.reply("snapshot"));
    hooks->invoke(
        *shell,
        invocation("save_settings", {{"settings", {{"controller_overlay", {{"width", 240}}}}}}),
        answers.reply("save_settings"));
    // Both calls must have answered before the block ends. The replies point at the local Answers,
    // and work still under way could hold the handles and with them the state.
    ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
    for (const auto& answer : answers.list()) EXPECT_TRUE(answer.ok) << answer.json;
    // A second call finds the same handles while the shell lives.
    EXPECT_EQ(hooks->handles(*shell), hooks->handles(*shell));
  }
  // A strong reference left in such a loop would show here as a pointer that has not expired, even
  // though the shell and the local hooks pointer are gone.
  EXPECT_TRUE(state_left.expired());
  EXPECT_TRUE(engine_left.expired());
  EXPECT_TRUE(hooks_left.expired());
}

}  // namespace
}  // namespace pivora::desktop::commands
