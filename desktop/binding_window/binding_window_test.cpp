// The binding window's session, placement and capture ends over a shell whose windows are
// records and an engine client on the fake engine, which records the requests it serves.
#include "desktop/binding_window/binding_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/binding_window/testing/test_shell.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::binding_window {
namespace {

using platform::WindowEventKind;

using testing::TestShell;
using testing::TestWindow;

// Leaves the output and the other fields at their defaults; the input is what open_binding_window
// checks besides the fill.
records::Action action(std::string name, std::string input) {
  records::Action a;
  a.name = std::move(name);
  a.input = std::move(input);
  return a;
}

// The default of no added actions suits a fill whose values match the scope's actions one to one.
Progress progress(std::uint64_t cursor, std::vector<std::optional<std::string>> values,
                  std::vector<RecordedAction> added = {}) {
  return {cursor, std::move(values), std::move(added)};
}

// Each of the n characters takes three bytes in UTF-8, so 100 of them are 300 bytes. A name limit
// that counted bytes would refuse the 100-character case below, which must pass.
std::string chinese(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "键";
  return text;
}

// The rows are the scope's actions followed by the added ones. There must be one value per row and
// no more rows than the maximum, and the cursor must stand on a row, or at 0 when there are none.
TEST(BatchFill, ValidationRules) {
  // Five values fit a scope of three actions plus the two added ones below, so cursor 4 is the
  // last row and 5 is past the end.
  const std::vector<std::optional<std::string>> five(5, std::nullopt);
  const std::vector<RecordedAction> two = {{"跳", "key:SPACE"}, {"蹲", "key:C"}};
  struct Case {
    const char* name;
    Progress fill;
    std::uint64_t scope;
    std::uint64_t max;
    bool valid;
  };
  // Each refused row breaks one rule where it can, so a failure names the rule. The last row uses
  // the largest 64-bit count: adding the added actions to such a count must not wrap round to a
  // small sum that passes.
  const Case cases[] = {
      {"max above 128, even empty", progress(0, {}), 0, 129, false},
      {"128 rows at 128", progress(127, std::vector<std::optional<std::string>>(128)), 128, 128,
       true},
      {"more rows than max", progress(0, std::vector<std::optional<std::string>>(3)), 3, 2, false},
      {"cursor on the last row", progress(4, five, two), 3, 10, true},
      {"cursor past the rows", progress(5, five, two), 3, 10, false},
      {"no rows, cursor 0", progress(0, {}), 0, 10, true},
      {"no rows, cursor 1", progress(1, {}), 0, 10, false},
      {"values short of the rows", progress(0, {std::nullopt}), 2, 10, false},
      {"a mouse button value", progress(0, {"mouse:left"}), 1, 10, true},
      {"a value that is no output", progress(0, {"not a key"}), 1, 10, false},
      {"a null value", progress(0, {std::nullopt}), 1, 10, true},
      {"100 Chinese characters", progress(0, {std::nullopt}, {{chinese(100), "key:A"}}), 0, 10,
       true},
      {"101 Chinese characters", progress(0, {std::nullopt}, {{chinese(101), "key:A"}}), 0, 10,
       false},
      {"an empty name", progress(0, {std::nullopt}, {{"", "key:A"}}), 0, 10, true},
      {"an added output that is no output", progress(0, {std::nullopt}, {{"x", "??"}}), 0, 10,
       false},
      {"a scope count past any limit", progress(0, {}), std::numeric_limits<std::uint64_t>::max(),
       10, false},
  };
  // Every refusal carries the same message, whichever rule failed, so callers can't tell the rules
  // apart by the error.
  for (const Case& c : cases) {
    const auto checked = validate_batch_fill(c.fill, c.scope, c.max);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), kInvalidFill) << c.name;
    }
  }
}

// x is the area's left edge plus the free space (area width less window width less margin), and
// never left of that edge. In the first row the margin is 16 * 1.25 = 20, so x = 1920 - 670 - 20 =
// 1230 and y = 20.
TEST(ToolWindowPosition, TopRightOfTheWorkAreaOneMarginIn) {
  struct Case {
    WorkArea area;
    std::int32_t width;
    PhysicalPosition at;
  };
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The last row fixes the order of the sum. The free space is kMax - 16, and adding the left edge
  // kMax - 10 saturates to kMax; saturating the right edge first and then taking off the margin
  // would give kMax - 16 instead. In the fifth row the free space is 600 - 700 - 16 = -116, so x
  // stays at 100.
  const Case cases[] = {
      {{0, 0, 1920, 1040, 1.25}, 670, {1230, 20}},
      {{0, 0, 1920, 1040, 1.0}, 525, {1379, 16}},
      {{1920, -200, 2560, 1400, 1.5}, 800, {1920 + 2560 - 800 - 24, -176}},
      {{0, 0, 1920, 1040, 1.03125}, 100, {1803, 17}},      // 16.5 rounds away from zero
      {{100, 50, 600, 800, 1.0}, 700, {100, 66}},          // wider than the work area
      {{0, 0, 1920, 1040, std::nan("")}, 100, {1820, 0}},  // no margin from a scale that is none
      {{0, 0, 1920, 1040, 1e12}, 100, {0, kMax}},          // the margin saturates
      {{kMax - 10, 0, kMax, 100, 1.0}, 0, {kMax, 16}},     // so does the sum
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_window_position(c.area, c.width), c.at) << c.area.scale << " " << c.width;
  }
}

// Holds a client on the fake engine, an app state over it and a shell with two monitors. Tests
// reach into windows_ directly to build states that the public calls would pass through too
// quickly to observe.
class BindingWindowTest : public engine_client::testing::EngineFixture {
 protected:
  BindingWindowTest() {
    make_client();
    Settings settings;
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, settings);
    // Bounds are in logical pixels. The left monitor's work area of 1536 x 832 at scale 1.25 is
    // 1920 x 1040 physical, and the right one starts at logical x = 1536 with scale 1.0, so a
    // mix-up of the two scales shows in the expected positions.
    shell_.monitor_list = {{"left", {{0, 0}, {1536, 864}}, {{0, 0}, {1536, 832}}, 1.25, true},
                           {"right", {{1536, 0}, {1920, 1080}}, {{1536, 0}, {1920, 1040}}, 1.0}};
    shell_.main_window = std::make_shared<TestWindow>(shell_, "main");
  }
  // Members are destroyed in reverse order, so state_ would go before shell_. Joining here, while
  // all of them still exist, keeps a capture end that is still on the pool from outliving what it
  // uses.
  ~BindingWindowTest() override { shell_.join_tasks(); }

  // A valid request: two actions and two values, the first still empty, with the cursor on the
  // first row. The limit of 10 leaves room for added actions. Tests spoil one field of it to reach
  // a single check.
  OpenRequest request() {
    OpenRequest r;
    r.scope.profile_id = "a";
    r.scope.profile_name = "A";
    r.scope.actions = {action("跳跃", "south"), action("空", "")};
    r.scope.max_actions = 10;
    r.progress = progress(0, {std::nullopt, "key:SPACE"});
    r.theme = "dark";
    return r;
  }
  // Replaces the random ids with a counter, so a test's first session is "id-1" and can be named
  // literally. The counter has no lock, so this helper is for one thread at a time.
  std::expected<std::string, std::string> open(std::string_view caller = kMainLabel) {
    return open_binding_window(shell_, caller, *state_, windows_, request(), [this] {
      return std::expected<std::string, std::string>("id-" + std::to_string(++ids_));
    });
  }
  // Puts an owner in place without asking the engine for a capture. The restart count defaults to
  // 0, as in engine_captures, so the two together describe a capture of the current engine run.
  void set_owner(std::string id, std::string label, std::uint32_t restart = 0) {
    std::lock_guard lock(windows_->capture_lock);
    windows_->capture = CaptureOwner{std::move(id), std::move(label), {}, restart};
  }
  // Takes the lock because a task on the pool may be removing the owner at the same time.
  bool has_owner() {
    std::lock_guard lock(windows_->capture_lock);
    return windows_->capture.has_value();
  }
  // Changes only the client's snapshot, which stop_binding_capture consults; the fake engine is
  // not told. Both the state and the flag are set because a stop request needs both.
  void engine_captures(std::uint32_t restart = 0) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.restart_count = restart;
      s.status.state = "capturing";
      s.status.binding_capture = true;
    });
  }
  // Counts each set_binding_capture request, whether it starts or ends a capture; a test that
  // cares about the direction looks at the "active" member itself.
  std::size_t capture_requests() {
    std::size_t n = 0;
    for (const auto& line : recorded("requests.log")) {
      if (line.find(R"("type":"set_binding_capture")") != std::string::npos) ++n;
    }
    return n;
  }
  // Gives nothing both for an open session and for no session at all; a test that must tell them
  // apart looks at windows_->session.
  std::optional<FinishMode> outcome() {
    std::lock_guard lock(windows_->session_lock);
    return windows_->session ? windows_->session->outcome : std::nullopt;
  }

  // Declared before shell_, whose initializer takes it; swapping the two would hand the shell an
  // unconstructed pointer.
  std::shared_ptr<BindingWindows> windows_ = std::make_shared<BindingWindows>();
  TestShell shell_{windows_};
  std::optional<app::AppState> state_;
  int ids_ = 0;
};

TEST_F(BindingWindowTest, OpensAPlacedFocusedWindowWithTheSessionTheMainWindowAskedFor) {
  const auto id = open();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "id-1");
  ASSERT_EQ(shell_.specs.size(), 1u);
  const auto& spec = shell_.specs[0];
  EXPECT_EQ(spec.label, "binding-window");
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Pivora · 动作录入");
  EXPECT_EQ(spec.start_script, "window.__PIVORA_BINDING_WINDOW__ = true;");
  EXPECT_EQ(spec.size, (platform::LogicalSize{525, 580}));
  EXPECT_EQ(spec.min_size, (platform::LogicalSize{395, 360}));
  EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar);
  EXPECT_FALSE(spec.minimizable || spec.maximizable || spec.visible);
  // 525 logical pixels at 1.25 are 656 physical: x = 1920 - 656 - 20, y = 20.
  const auto& window = *shell_.windows.at(0);
  // The shell places windows in logical pixels, so the physical result is divided by the monitor's
  // scale: 1244 / 1.25 = 995.2 and 20 / 1.25 = 16.
  EXPECT_EQ(window.at, (platform::LogicalPosition{1244 / 1.25, 20 / 1.25}));
  EXPECT_TRUE(window.shown && window.focused);

  const auto state = binding_window_state(kMainLabel, *windows_, "id-1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->theme, "dark");
  auto written = nlohmann::json::parse(serialize_binding_session(*state));
  EXPECT_EQ(written["scope"]["actions"].size(), 2u);
  EXPECT_EQ(written["scope"]["actions"][0]["input"], "south");
  // The actions were checked above; without them the rest can be compared as a whole, so an extra
  // member such as the pending finish would fail the test.
  written["scope"].erase("actions");
  EXPECT_EQ(written, nlohmann::json::parse(R"({"id":"id-1","scope":{"profileId":"a",
              "profileName":"A","layerId":"","layerName":null,"maxActions":10},
              "progress":{"cursor":0,"values":[null,"key:SPACE"],"added":[]},
              "split":false,"language":"zh-CN","theme":"dark","outcome":null})"));
  // Parsing loses the order of members, so the order is checked on the text itself.
  const std::string text = serialize_binding_session(*state);
  EXPECT_LT(text.find("\"split\""), text.find("\"language\""));
  EXPECT_LT(text.find("\"language\""), text.find("\"theme\""));
}

// The monitor the new window stands on counts, not the main window's, and its width with the
// frame; a size or monitor the window system cannot tell leaves the shell's place.
TEST_F(BindingWindowTest, IsPlacedOnItsOwnMonitorByItsOuterWidth) {
  // The first two rows move the window to the top right of the monitor it was created on. The last
  // two expect it where it was created, since the placement has no work area or no width to go by.
  const struct {
    const char* what;
    platform::LogicalPosition created;
    std::optional<platform::LogicalSize> outer;
    std::optional<std::string> outer_error;
    platform::LogicalPosition at;
  } cases[] = {
      {"right monitor, frame of 10",
       {2000, 300},
       platform::LogicalSize{535, 610},
       std::nullopt,
       {1536 + 1920 - 535 - 16, 16}},
      // 545 logical pixels at 1.25 are 681.25 physical, 681: x = 1920 - 681 - 20.
      {"left monitor, frame of 20",
       {100, 100},
       platform::LogicalSize{545, 620},
       std::nullopt,
       {1219 / 1.25, 20 / 1.25}},
      {"outside every monitor", {-5000, 0}, std::nullopt, std::nullopt, {-5000, 0}},
      {"size refused", {2000, 300}, std::nullopt, std::string("no frame"), {2000, 300}},
  };
  // The main window stands on the other monitor throughout.
  shell_.main_window->at = {10, 10};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The position and outer size have to be in place before open_binding_window reads them to
    // compute the placement, hence a hook on the build and not a change after open().
    shell_.build_hook = [&](TestWindow& w) {
      w.at = c.created;
      w.outer = c.outer;
      w.outer_error = c.outer_error;
    };
    ASSERT_TRUE(open());
    EXPECT_EQ(shell_.windows.at(0)->at, c.at);
    // Ends the session too; otherwise the next round's open() would be refused as already open.
    shell_.windows.at(0)->destroy();
  }
}

TEST_F(BindingWindowTest, OpeningChecksInOrder) {
  // The caller is checked before the data.
  auto bad_fill = request();
  // Row 7 does not exist in a fill of two, so this request is wrong for every caller and the reply
  // tells which check ran first.
  bad_fill.progress.cursor = 7;
  EXPECT_EQ(open_binding_window(shell_, "binding-window", *state_, windows_, bad_fill).error(),
            kOpenFromMain);
  EXPECT_EQ(open_binding_window(shell_, kMainLabel, *state_, windows_, bad_fill).error(),
            kInvalidFill);
  auto bad_input = request();
  // The scope's own inputs are checked as well as the fill, and a bad one gets the same message.
  bad_input.scope.actions[0].input = "no such input";
  EXPECT_EQ(open_binding_window(shell_, kMainLabel, *state_, windows_, bad_input).error(),
            kInvalidFill);
  // None of the refusals above may have got as far as asking the shell for a window.
  EXPECT_TRUE(shell_.specs.empty());

  // A window that was never built leaves no session behind, so the next opening is not blocked by
  // a session that nothing could end.
  shell_.build_error = "window refused";
  EXPECT_EQ(open().error(), "window refused");
  EXPECT_FALSE(windows_->session.has_value());
  shell_.build_error.reset();

  ASSERT_TRUE(open());
  EXPECT_EQ(open().error(), kAlreadyOpen);
  // Finishing: still open until the window is gone.
  windows_->session->pending_finish = FinishMode::keep;
  EXPECT_EQ(open().error(), kAlreadyOpen);
  shell_.windows.at(0)->destroy();
  EXPECT_EQ(outcome(), FinishMode::keep);
  // Ended and gone: a new session replaces it.
  const auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(windows_->session->id, *again);
  EXPECT_EQ(outcome(), std::nullopt);

  // An ended session whose window still exists blocks too; bad data is refused before that.
  windows_->session->outcome = FinishMode::finish_return;
  EXPECT_EQ(open().error(), kAlreadyOpen);
  EXPECT_EQ(open_binding_window(shell_, kMainLabel, *state_, windows_, bad_input).error(),
            kInvalidFill);
}

TEST_F(BindingWindowTest, EnglishSessionsGetTheEnglishTitle) {
  // Set before the opening, because the session takes its language and title at that point.
  state_->settings->value.language = Language::en;
  ASSERT_TRUE(open());
  EXPECT_EQ(shell_.specs.at(0).title, "Pivora · Game bindings");
  EXPECT_EQ(windows_->session->language, Language::en);
}

TEST_F(BindingWindowTest, StateVisibilityByCallerAndOutcome) {
  ASSERT_TRUE(open());
  struct Case {
    std::string caller;
    std::optional<std::string> id;
    bool open_visible;
    bool ended_visible;
  };
  // The main window must name the session exactly, while the binding window sees the one open
  // session whatever id it gives. After the end only the main window can read it, which is how it
  // learns the outcome.
  const Case cases[] = {
      {"main", "id-1", true, true},
      {"main", "other", false, false},
      {"main", std::nullopt, false, false},
      {"binding-window", std::nullopt, true, false},
      {"binding-window", "other", true, false},
      {"controller-overlay", "id-1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binding_window_state(c.caller, *windows_, c.id).has_value(), c.open_visible)
        << c.caller;
  }
  shell_.windows.at(0)->destroy();
  for (const Case& c : cases) {
    const auto seen = binding_window_state(c.caller, *windows_, c.id);
    EXPECT_EQ(seen.has_value(), c.ended_visible) << c.caller;
    if (!seen) {
      EXPECT_EQ(seen.error(), kClosed);
    }
  }
  // Destroyed without asking for a finish, so the outcome is "return".
  EXPECT_EQ(binding_window_state(kMainLabel, *windows_, "id-1")->outcome,
            FinishMode::finish_return);
}

TEST_F(BindingWindowTest, DestructionSetsTheOutcomeFromThePendingFinish) {
  struct Case {
    std::optional<FinishMode> pending;
    FinishMode outcome;
  };
  // A window closed without a request counts as "return", so filled keys are kept only when that
  // was asked for.
  const Case cases[] = {{std::nullopt, FinishMode::finish_return},
                        {FinishMode::finish_return, FinishMode::finish_return},
                        {FinishMode::keep, FinishMode::keep}};
  for (const Case& c : cases) {
    ASSERT_TRUE(open());
    windows_->session->pending_finish = c.pending;
    shell_.windows.at(0)->destroy();
    EXPECT_EQ(outcome(), c.outcome);
  }
  // The handler of a window whose session was replaced leaves the new session alone.
  on_binding_window_event(shell_.runtime(), *state_, windows_, "id-1", WindowEventKind::destroyed);
  EXPECT_EQ(outcome(), FinishMode::keep);
}

// Both threads may pass the checks at about the same time; the session cell must let one through
// and refuse the other before a second window is built.
TEST_F(BindingWindowTest, TwoConcurrentOpensGiveOneSession) {
  std::atomic<int> opened{0};
  std::vector<std::string> failures;
  std::mutex lock;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      // Calls the function directly with its random ids, because the counter in open() is not made
      // for two threads.
      auto r = open_binding_window(shell_, kMainLabel, *state_, windows_, request());
      if (r) {
        ++opened;
      } else {
        std::lock_guard hold(lock);
        failures.push_back(r.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(failures, std::vector<std::string>{kAlreadyOpen});
  EXPECT_EQ(shell_.windows.size(), 1u);
}

// Only a capture started by the binding window ends with its focus. One started by the main window
// must go on, since opening or leaving this window says nothing about it.
TEST_F(BindingWindowTest, FocusLossEndsOnlyABindingWindowOwnersCapture) {
  script("serve\n");
  ASSERT_TRUE(client_->start());
  ASSERT_TRUE(open());
  engine_captures();
  set_owner("c1", "main");
  shell_.event(WindowEventKind::focus_lost);
  // The end runs on the pool. Without the join, the checks that nothing happened would pass simply
  // by looking too early.
  shell_.join_tasks();
  EXPECT_TRUE(has_owner());
  EXPECT_EQ(capture_requests(), 0u);

  set_owner("c2", "binding-window");
  // Gaining the focus must not end the capture; only losing it or the window's destruction does.
  shell_.event(WindowEventKind::focused);
  shell_.join_tasks();
  EXPECT_TRUE(has_owner());
  shell_.event(WindowEventKind::focus_lost);
  shell_.join_tasks();
  EXPECT_FALSE(has_owner());
  EXPECT_TRUE(platform::testing::eventually([&] { return capture_requests() == 1; }));
  EXPECT_NE(recorded("requests.log").at(0).find(R"("active":false)"), std::string::npos);

  // Destruction ends it too.
  set_owner("c3", "binding-window");
  // The snapshot still reads as capturing, so this end sends a second request and the count goes
  // from 1 to 2.
  shell_.windows.at(0)->destroy();
  shell_.join_tasks();
  EXPECT_FALSE(has_owner());
  EXPECT_TRUE(platform::testing::eventually([&] { return capture_requests() == 2; }));
}

// The thread that removes the owner under the lock is the one that sends the request. The other
// three find no owner and still report success, so ending a capture twice is no error.
TEST_F(BindingWindowTest, RacingChecksEndTheEngineCaptureOnce) {
  script("serve\n");
  ASSERT_TRUE(client_->start());
  engine_captures();
  set_owner("c1", "binding-window");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(
        [&] { EXPECT_TRUE(check_binding_session(*state_, *windows_, "binding-window", "c1")); });
  }
  for (auto& t : threads) t.join();
  // Read without waiting, as the calls themselves have returned; a count above 1 would mean that
  // two threads took the same owner.
  EXPECT_EQ(capture_requests(), 1u);
  EXPECT_FALSE(has_owner());

  // Another label or id leaves the owner and the engine alone.
  set_owner("c2", "main");
  // Each of these two calls is wrong in one part only, first the label and then the id, so both
  // have to match before the owner is touched.
  EXPECT_TRUE(check_binding_session(*state_, *windows_, "binding-window", "c2"));
  EXPECT_TRUE(check_binding_session(*state_, *windows_, "main", "c1"));
  EXPECT_TRUE(has_owner());
  EXPECT_EQ(capture_requests(), 1u);
}

// A request goes out only when the restart count matches, the state is "capturing" and the binding
// flag is set. Each step below breaks one of these, and each still returns success because there
// is nothing left to stop.
TEST_F(BindingWindowTest, StopSendsOnlyWhileTheSameEngineRunStillCaptures) {
  script("serve\n");
  ASSERT_TRUE(client_->start());
  (void)state_->arm_shortcut_capture(true);
  engine_captures(2);
  EXPECT_TRUE(stop_binding_capture(*state_, 1));  // started before a restart
  // The shortcut capture's deadline is cleared even though the restart count differs, so that part
  // of the stop does not depend on the engine's run.
  EXPECT_FALSE(state_->capture_deadline->value.has_value());
  // The binding flag is still true here; the state alone holds the request back.
  client_->update_snapshot([](EngineSnapshot& s) { s.status.state = "running"; });
  EXPECT_TRUE(stop_binding_capture(*state_, 2));
  // The reverse: the engine captures, but not for a binding, and such a capture must not be ended
  // from here.
  client_->update_snapshot([](EngineSnapshot& s) {
    s.status.state = "capturing";
    s.status.binding_capture = false;
  });
  EXPECT_TRUE(stop_binding_capture(*state_, 2));
  EXPECT_EQ(capture_requests(), 0u);
  // All three conditions hold now, which shows that the zero above came from the conditions and
  // not from a broken log.
  engine_captures(2);
  EXPECT_TRUE(stop_binding_capture(*state_, 2));
  EXPECT_EQ(capture_requests(), 1u);

  // The same id and label with another restart count is no match, because a restarted engine no
  // longer runs the capture that this owner stands for.
  EXPECT_TRUE(binding_session_matches(CaptureOwner{"c", "main", {}, 2}, "c", "main", 2));
  EXPECT_FALSE(binding_session_matches(CaptureOwner{"c", "main", {}, 2}, "c", "main", 3));
  EXPECT_FALSE(binding_session_matches(CaptureOwner{"c", "main", {}, 2}, "c", "binding-window", 2));
  EXPECT_FALSE(binding_session_matches(std::nullopt, "c", "main", 2));
}

TEST_F(BindingWindowTest, AFailedStopRequestIsTheResultAndTheOwnerIsGone) {
  // No engine runs: the request fails, and the owner has already been taken out.
  engine_captures();
  set_owner("c1", "main");
  // The owner is removed before the request is sent, so a failure does not put it back, and a
  // repeated call would find no owner and send nothing.
  const auto r = check_binding_session(*state_, *windows_, "main", "c1");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(has_owner());
}

TEST_F(BindingWindowTest, AWindowThatCannotBeShownGoesAndItsSessionEnds) {
  // Unlike a failed build, this failure comes when the session and the window already exist, so
  // the window is destroyed and its event ends the session.
  shell_.build_hook = [](TestWindow& w) { w.show_error = "cannot show"; };
  EXPECT_EQ(open().error(), "cannot show");
  EXPECT_TRUE(shell_.windows.empty());
  // The session stays; its destroyed event gave it an outcome, so a new opening succeeds.
  EXPECT_EQ(outcome(), FinishMode::finish_return);
  // A window without the focus is still usable, so the opening succeeds; show_binding_window, by
  // contrast, reports the same failure.
  shell_.build_hook = [](TestWindow& w) { w.focus_error = "no focus"; };
  EXPECT_TRUE(open());
  EXPECT_TRUE(shell_.windows.at(0)->shown);
}

TEST_F(BindingWindowTest, UpdateCallersAndCombinations) {
  const Progress good = progress(1, {std::nullopt, "key:A"});
  struct Case {
    const char* caller;
    bool with_progress;
    std::optional<FinishMode> finish;
    bool allowed;
  };
  // The binding window may send any combination, even an empty update. The main window is limited
  // to a bare "return", so it can neither change the fill nor keep a result the user did not
  // confirm.
  const Case cases[] = {
      {"binding-window", false, std::nullopt, true},
      {"binding-window", true, std::nullopt, true},
      {"binding-window", false, FinishMode::finish_return, true},
      {"binding-window", false, FinishMode::keep, true},
      {"binding-window", true, FinishMode::keep, true},
      {"binding-window", true, FinishMode::finish_return, true},
      {"main", false, FinishMode::finish_return, true},
      {"main", true, FinishMode::finish_return, false},
      {"main", false, FinishMode::keep, false},
      {"main", true, std::nullopt, false},
      {"main", false, std::nullopt, false},
      {"controller-overlay", false, FinishMode::finish_return, false},
      {"controller-overlay", true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open()) << c.caller;
    // Every round has a new session, so the id is read from the cell.
    const std::string id = windows_->session->id;
    UpdateRequest update{id, std::nullopt, c.finish};
    if (c.with_progress) update.progress = good;
    const auto r = update_binding_window(shell_, c.caller, *windows_, update);
    const std::string what = std::string(c.caller) + " " + std::to_string(c.with_progress) + " " +
                             std::to_string(c.finish ? int(*c.finish) : -1);
    ASSERT_EQ(r.has_value(), c.allowed) << what;
    if (!c.allowed) {
      // A refused update must change nothing, not even the part that would have been acceptable
      // alone.
      EXPECT_EQ(r.error(), kOperateInWindow) << what;
      EXPECT_EQ(windows_->session->progress, request().progress) << what;
      EXPECT_FALSE(windows_->session->pending_finish) << what;
    } else {
      EXPECT_EQ(windows_->session->progress, c.with_progress ? good : request().progress) << what;
      // The destroyed event runs within the update, so the outcome is already set on return;
      // without a finish both sides are empty and the window stays.
      EXPECT_EQ(windows_->session->outcome, c.finish) << what;
      EXPECT_EQ(shell_.windows.empty(), c.finish.has_value()) << what;
    }
    // Rounds without a finish leave their window open, and the next open() would be refused.
    if (!shell_.windows.empty()) shell_.windows.at(0)->destroy();
  }
}

TEST_F(BindingWindowTest, UpdateNeedsTheOpenSessionAndValidProgress) {
  ASSERT_TRUE(open());
  // The empty progress does not fit the two actions either, but the reply is kClosed: the session
  // id is checked before the progress.
  EXPECT_EQ(
      update_binding_window(shell_, kLabel, *windows_, {"other", progress(0, {}), {}}).error(),
      kClosed);
  // Progress whose values miss a slot: refused, the stored one kept.
  const auto short_fill = progress(0, {std::nullopt});
  EXPECT_EQ(update_binding_window(shell_, kLabel, *windows_, {"id-1", short_fill, {}}).error(),
            kInvalidFill);
  EXPECT_EQ(windows_->session->progress, request().progress);
  // Added actions count as slots against the scope's limit.
  const auto grown = progress(2, {std::nullopt, "key:A", "key:B"}, {{"新", "key:B"}});
  EXPECT_TRUE(update_binding_window(shell_, kLabel, *windows_, {"id-1", grown, {}}));
  EXPECT_EQ(windows_->session->progress, grown);

  EXPECT_TRUE(update_binding_window(shell_, kLabel, *windows_, {"id-1", {}, FinishMode::keep}));
  EXPECT_EQ(outcome(), FinishMode::keep);
  // Finished: a second finish, from either window, is too late.
  EXPECT_EQ(
      update_binding_window(shell_, kLabel, *windows_, {"id-1", {}, FinishMode::keep}).error(),
      kClosed);
  EXPECT_EQ(
      update_binding_window(shell_, kMainLabel, *windows_, {"id-1", {}, FinishMode::finish_return})
          .error(),
      kClosed);
}

TEST_F(BindingWindowTest, MainWindowReturnsASessionWhoseWindowIsGoneAtOnce) {
  ASSERT_TRUE(open());
  // The window went without its destroyed event reaching the session.
  {
    std::lock_guard lock(windows_->handler_lock);
    // With no handler attached, the destruction below reaches no one and the session stays open
    // without a window.
    windows_->handler = nullptr;
  }
  shell_.windows.at(0)->destroy();
  EXPECT_EQ(outcome(), std::nullopt);
  // There is no window left whose event could set the outcome, so the update sets it directly;
  // otherwise this session would block every later opening.
  EXPECT_TRUE(update_binding_window(shell_, kMainLabel, *windows_,
                                    {"id-1", {}, FinishMode::finish_return}));
  EXPECT_EQ(outcome(), FinishMode::finish_return);
  EXPECT_TRUE(open());
}

TEST_F(BindingWindowTest, AFailedDestroyResetsThePendingFinish) {
  ASSERT_TRUE(open());
  shell_.windows.at(0)->destroy_error = "destroy refused";
  EXPECT_EQ(
      update_binding_window(shell_, kLabel, *windows_, {"id-1", {}, FinishMode::keep}).error(),
      "destroy refused");
  // A finish left pending would turn a later plain closing of the window into "keep", since
  // destruction takes its outcome from this field.
  EXPECT_FALSE(windows_->session->pending_finish);
  EXPECT_EQ(outcome(), std::nullopt);
  // The session is still open, so the window may try again.
  shell_.windows.at(0)->destroy_error.reset();
  EXPECT_TRUE(update_binding_window(shell_, kLabel, *windows_, {"id-1", {}, FinishMode::keep}));
  EXPECT_EQ(outcome(), FinishMode::keep);
}

TEST_F(BindingWindowTest, ASessionReplacedWhileItsWindowWentIsLeftAlone) {
  ASSERT_TRUE(open());
  // While the first session's window is being destroyed, a new session takes the cell; the
  // failure of that destruction must not touch the newcomer.
  auto& first = *shell_.windows.at(0);
  first.destroy_error = "destroy refused";
  // The hook takes the session lock on the thread that runs the update, so the test would deadlock
  // if the window were destroyed with that lock held.
  first.before_destroy = [&] {
    std::lock_guard lock(windows_->session_lock);
    windows_->session->id = "id-new";
    windows_->session->pending_finish = FinishMode::keep;
  };
  EXPECT_EQ(
      update_binding_window(shell_, kLabel, *windows_, {"id-1", {}, FinishMode::keep}).error(),
      "destroy refused");
  // The reset after a failed destruction applies to "id-1" only; the newcomer's own pending finish
  // survives.
  EXPECT_EQ(windows_->session->pending_finish, FinishMode::keep);
  first.destroy_error.reset();
  first.before_destroy = nullptr;
  first.destroy();
  // The window's event was for "id-1" and left "id-new" without an outcome, so it is ended by hand
  // to let the next open() through.
  windows_->session->outcome = FinishMode::keep;

  // No window: the outcome goes only to the session with the asking id.
  ASSERT_TRUE(open());
  {
    std::lock_guard lock(windows_->handler_lock);
    windows_->handler = nullptr;
  }
  auto& second = *shell_.windows.at(0);
  const std::string second_id = windows_->session->id;
  second.destroy();
  // Swaps the session between the check of the id and the writing of the outcome, the gap that
  // exists because the window is looked up outside the lock.
  shell_.window_lookup_hook = [&] {
    std::lock_guard lock(windows_->session_lock);
    windows_->session->id = "id-newer";
  };
  // The update succeeds although the session is no longer there: the asker's session is gone,
  // which is what it wanted, and the new one stays open.
  EXPECT_TRUE(update_binding_window(shell_, kMainLabel, *windows_,
                                    {second_id, {}, FinishMode::finish_return}));
  shell_.window_lookup_hook = nullptr;
  EXPECT_EQ(windows_->session->id, "id-newer");
  EXPECT_EQ(outcome(), std::nullopt);
}

TEST_F(BindingWindowTest, ShowBringsTheWindowBackForAReadableSession) {
  ASSERT_TRUE(open());
  auto& window = *shell_.windows.at(0);
  // Both flags were set by the opening, so they are cleared to show that the next calls set them.
  window.shown = window.focused = false;
  EXPECT_EQ(show_binding_window(shell_, kMainLabel, *windows_, "other").error(), kClosed);
  EXPECT_EQ(show_binding_window(shell_, kMainLabel, *windows_, std::nullopt).error(), kClosed);
  // The id is right but the caller may not read the session, so it may not raise the window
  // either.
  EXPECT_EQ(show_binding_window(shell_, "controller-overlay", *windows_, "id-1").error(), kClosed);
  EXPECT_FALSE(window.shown);
  EXPECT_TRUE(show_binding_window(shell_, kMainLabel, *windows_, "id-1"));
  EXPECT_TRUE(window.shown && window.focused);

  // A failed show is the reply, and no focus is tried after it.
  window.shown = window.focused = false;
  window.show_error = "hidden for good";
  // The binding window needs no id here, as with binding_window_state.
  EXPECT_EQ(show_binding_window(shell_, kLabel, *windows_, std::nullopt).error(),
            "hidden for good");
  EXPECT_FALSE(window.focused);
  window.show_error.reset();
  window.focus_error = "no focus";
  EXPECT_EQ(show_binding_window(shell_, kMainLabel, *windows_, "id-1").error(), "no focus");

  // Closed: the main window can still read the ended session, but there is nothing to show.
  window.destroy();
  EXPECT_EQ(show_binding_window(shell_, kMainLabel, *windows_, "id-1").error(), kClosed);
}

TEST(BatchScopeRecord, ReadsTheMainWindowsCamelCaseForm) {
  const auto scope = deserialize_batch_scope_value(nlohmann::json::parse(
      R"({"profileId":"a","profileName":"A","layerId":"l1","layerName":"Aim",
          "actions":[{"name":"n","input":"south","output":"space"}],"maxActions":4})"));
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->layer_name, "Aim");
  EXPECT_EQ(scope->actions.at(0).output, "space");
  EXPECT_EQ(scope->max_actions, 4u);
  // Missing members are an error and are not filled with defaults, so an incomplete message can't
  // open a window with an empty scope.
  EXPECT_FALSE(deserialize_batch_scope_value(nlohmann::json::parse(R"({"profileId":"a"})")));
}

}  // namespace
}  // namespace pivora::desktop::binding_window
