// Batch key capture over an engine client on the fake engine, which records the requests it
// serves (a served request is logged before its reply), with windows whose focus the tests set and
// a clock that moves only when told.
#include "desktop/capture/batch_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "desktop/binding_window/testing/test_shell.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"

namespace pivora::desktop::capture {
namespace {

using binding_window::BindingWindows;
using binding_window::CaptureOwner;
using binding_window::testing::TestShell;
using binding_window::testing::TestWindow;
using platform::testing::eventually;

constexpr auto kStart = BatchCaptureAction::start;
constexpr auto kRenew = BatchCaptureAction::renew;
constexpr auto kStop = BatchCaptureAction::stop;

// Each test drives batch_capture through capture() and then checks three places: the owner slot,
// the shortcut deadline and the engine's request log. The engine snapshot is set by hand, because
// a served request does not turn its capture flag on here.
class BatchCaptureTest : public engine_client::testing::EngineFixture {
 protected:
  BatchCaptureTest() { engine("serve\n"); }
  // Background tasks are joined before the members go; state_ is declared last and so is destroyed
  // first.
  ~BatchCaptureTest() override { shell_.join_tasks(); }

  // A fresh engine playing these steps, with a state over it.
  void engine(const std::string& steps) {
    restart_with(steps, {}, &clock_);
    // The state is built again over the restarted client, so a deadline armed in the earlier state
    // does not carry over.
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, Settings{});
  }
  std::expected<void, std::string> capture(TestWindow& window, std::string_view id,
                                           BatchCaptureAction action) {
    return batch_capture(window, *state_, *windows_, id, action);
  }
  std::optional<CaptureOwner> owner() {
    // Returns a copy made under the lock, so a test can compare it with the slot after later
    // calls.
    std::lock_guard lock(windows_->capture_lock);
    return windows_->capture;
  }
  std::optional<platform::MonoInstant> deadline() {
    std::lock_guard lock(state_->capture_deadline->lock);
    return state_->capture_deadline->value;
  }
  void engine_shows(const std::function<void(EngineSnapshot&)>& change) {
    client_->update_snapshot(change);
  }
  void engine_captures() {
    engine_shows([](EngineSnapshot& s) {
      // A renewal needs both values: the flag alone, with another state, is refused as an ended
      // capture.
      s.status.state = "capturing";
      s.status.binding_capture = true;
    });
  }
  // The "active" flag of every set_binding_capture the engine received, in order.
  std::vector<bool> capture_requests() {
    std::vector<bool> sent;
    for (const auto& line : recorded("requests.log")) {
      if (line.find(R"("type":"set_binding_capture")") == std::string::npos) continue;
      // A set_binding_capture line without "active":true counts as false, which is how a stop
      // appears in the list.
      sent.push_back(line.find(R"("active":true)") != std::string::npos);
    }
    return sent;
  }

  platform::testing::FakeClock clock_;
  std::shared_ptr<BindingWindows> windows_ = std::make_shared<BindingWindows>();
  TestShell shell_{windows_};
  TestWindow binding_{shell_, binding_window::kLabel};
  TestWindow main_{shell_, binding_window::kMainLabel};
  std::optional<app::AppState> state_;
};

TEST_F(BatchCaptureTest, OtherWindowsAreRefusedBeforeAnyLockIsTaken) {
  TestWindow overlay(shell_, "controller-overlay");
  TestWindow calibration(shell_, "game-calibration");
  // With the focus given, the refusal can come only from the label.
  overlay.focused = calibration.focused = true;
  // Held through the whole loop, so a call that waited for this lock before refusing would leave
  // its future unready.
  std::unique_lock control(*state_->control_lock);
  for (TestWindow* window : {&overlay, &calibration}) {
    for (const auto action : {kStart, kRenew, kStop}) {
      auto call = std::async(std::launch::async, [&] { return capture(*window, "c1", action); });
      ASSERT_TRUE(eventually([&] {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      })) << window->label();
      EXPECT_EQ(call.get().error(), kWrongWindow) << window->label();
    }
  }
  control.unlock();
  EXPECT_TRUE(capture_requests().empty());
}

TEST_F(BatchCaptureTest, AStartSwitchesTheEngineIntoCaptureAndKeepsTheSessionFiveSeconds) {
  binding_.focused = true;
  // A count other than zero shows that the owner records the run number from the snapshot and not
  // a default.
  engine_shows([](EngineSnapshot& s) { s.restart_count = 3; });
  ASSERT_TRUE(capture(binding_, "c1", kStart));
  EXPECT_EQ(capture_requests(), std::vector<bool>{true});
  const auto held = owner();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->capture_id, "c1");
  EXPECT_EQ(held->label, binding_window::kLabel);
  EXPECT_EQ(held->expires, clock_.t + std::chrono::seconds(5));
  EXPECT_EQ(held->engine_restart_count, 3u);
  // The shortcut deadline and the owner expire at the same moment, so neither outlasts the other
  // and blocks the next start.
  EXPECT_EQ(deadline(), clock_.t + std::chrono::seconds(5));
}

// Every case sets up one obstacle on an otherwise idle engine, so the expected message can be
// traced to a single check.
TEST_F(BatchCaptureTest, AStartIsRefusedWhileAnythingElseHoldsTheEngine) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    const char* error;
  };
  const Case cases[] = {
      {"no focus", [this] { binding_.focused = false; }, kClickWindowFirst},
      {"engine captures",
       [this] { engine_shows([](EngineSnapshot& s) { s.status.binding_capture = true; }); }, kBusy},
      {"turn measurement",
       [this] { engine_shows([](EngineSnapshot& s) { s.status.motion.measuring = "yaw"; }); },
       kBusy},
      {"calibrating",
       [this] { engine_shows([](EngineSnapshot& s) { s.status.state = "calibrating"; }); }, kBusy},
      {"preparing output",
       [this] { engine_shows([](EngineSnapshot& s) { s.status.state = "preparing_output"; }); },
       kBusy},
      {"live session of the same window",
       [this] {
         std::lock_guard lock(windows_->capture_lock);
         // One millisecond of life left is enough to block, since the start asks whether now is
         // before the expiry. The engine snapshot stays idle here, so the slot alone causes the
         // refusal.
         windows_->capture =
             CaptureOwner{"c0", binding_window::kLabel, clock_.t + std::chrono::milliseconds(1), 0};
       },
       kBusy},
      {"shortcut recording", [this] { ASSERT_TRUE(state_->arm_shortcut_capture(true)); }, kBusy},
  };
  for (const Case& c : cases) {
    binding_.focused = true;
    // Snapshot, slot and deadline are all cleared before each case, or the obstacle of the
    // previous one would answer for the next.
    engine_shows([](EngineSnapshot& s) { s = EngineSnapshot{}; });
    {
      std::lock_guard lock(windows_->capture_lock);
      windows_->capture.reset();
    }
    ASSERT_TRUE(state_->arm_shortcut_capture(false));
    c.set_up();
    // Read after the set-up, since one case puts a session into the slot itself.
    const auto before = owner();
    EXPECT_EQ(capture(binding_, "c1", kStart).error(), c.error) << c.name;
    // The log is not reset between cases, so a request sent by any earlier refused start would
    // show here as well.
    EXPECT_TRUE(capture_requests().empty()) << c.name;
    EXPECT_EQ(owner().has_value(), before.has_value()) << c.name;
    if (before) {
      EXPECT_EQ(owner()->capture_id, before->capture_id) << c.name;
    }
  }
}

TEST_F(BatchCaptureTest, AnExpiredSessionNoLongerBlocksAndIsReplaced) {
  binding_.focused = true;
  ASSERT_TRUE(capture(binding_, "c1", kStart));
  EXPECT_EQ(capture(binding_, "c2", kStart).error(), kBusy);  // even from the same window
  // Exactly the lifetime: the clock now equals the expiry, and equal no longer counts as live. The
  // slot and the shortcut deadline both stop blocking at this moment.
  clock_.t += std::chrono::seconds(5);
  ASSERT_TRUE(capture(binding_, "c2", kStart));
  EXPECT_EQ(owner()->capture_id, "c2");
  // The second start sends its own request; no stop for the expired session comes in between.
  EXPECT_EQ(capture_requests(), (std::vector<bool>{true, true}));
}

TEST_F(BatchCaptureTest, ARenewalNeedsTheSameSessionWindowAndEngineRun) {
  binding_.focused = main_.focused = true;
  ASSERT_TRUE(capture(binding_, "c1", kStart));
  // The start passed because the snapshot showed no capture; the renewal passes only once the
  // snapshot shows one.
  engine_captures();
  clock_.t += std::chrono::seconds(7);  // an expired session may still be renewed
  ASSERT_TRUE(capture(binding_, "c1", kRenew));
  // The new term counts from the renewal, not from the old expiry: renewed at 7 s, it ends at 12
  // s.
  EXPECT_EQ(owner()->expires, clock_.t + std::chrono::seconds(5));
  EXPECT_EQ(deadline(), clock_.t + std::chrono::seconds(5));
  EXPECT_EQ(capture_requests(), (std::vector<bool>{true, true}));

  binding_.focused = false;
  // The id and window still match, so only the focus check, which comes before the session check,
  // can refuse.
  EXPECT_EQ(capture(binding_, "c1", kRenew).error(), kClickWindowFirst);
  binding_.focused = true;
  EXPECT_EQ(capture(binding_, "c9", kRenew).error(), kCaptureEnded);
  // The main window has the focus and the right id, so the label is the only mismatch.
  EXPECT_EQ(capture(main_, "c1", kRenew).error(), kCaptureEnded);
  // The capture flag stays true, so the state alone makes this renewal fail.
  engine_shows([](EngineSnapshot& s) { s.status.state = "running"; });
  EXPECT_EQ(capture(binding_, "c1", kRenew).error(), kCaptureEnded);
  engine_captures();
  // The snapshot otherwise still shows a capture, so the refusal rests on the count differing from
  // the one recorded by the start.
  engine_shows([](EngineSnapshot& s) { s.restart_count = 1; });  // the engine restarted
  EXPECT_EQ(capture(binding_, "c1", kRenew).error(), kCaptureEnded);
  // One request from the start and one from the good renewal. The refused ones sent nothing and
  // left the session in the slot.
  EXPECT_EQ(capture_requests().size(), 2u);
  EXPECT_EQ(owner()->capture_id, "c1");
}

TEST_F(BatchCaptureTest, AFailedRequestClearsTheShortcutDeadlineAndKeepsTheSlot) {
  // The scripted engine refuses the capture request with its own text, which must reach the caller
  // unchanged.
  engine(R"(answer set_binding_capture "ok":false,"error":"引擎拒绝录入")"
         "\nserve\n");
  binding_.focused = true;
  {
    std::lock_guard lock(windows_->capture_lock);
    // Expiring at the current time, this session passes the busy check, so the start gets as far
    // as the engine request.
    windows_->capture = CaptureOwner{"old", binding_window::kLabel, clock_.t, 0};  // expired
  }
  EXPECT_EQ(capture(binding_, "c1", kStart).error(), "引擎拒绝录入");
  // The deadline was armed before the request, so an empty one shows that the failure path cleared
  // it.
  EXPECT_EQ(deadline(), std::nullopt);
  // The expired owner is still there because the slot is written only after the engine accepts.
  EXPECT_EQ(owner()->capture_id, "old");
}

TEST_F(BatchCaptureTest, FocusLostDuringTheRequestEndsTheCaptureAgain) {
  struct Case {
    const char* name;
    bool engine_captured;
    std::vector<bool> requests;
  };
  const Case cases[] = {
      // The engine had not yet reported the capture: nothing to switch off.
      {"before the engine reported it", false, {true}},
      {"after the engine reported it", true, {true, false}},
  };
  for (const Case& c : cases) {
    // A fresh engine gives each case its own request log, so the expected lists do not add up.
    engine("serve\n");
    {
      std::lock_guard lock(windows_->capture_lock);
      windows_->capture.reset();
    }
    int queries = 0;
    binding_.focus_query = [&] {
      // The first query is the check before the request and the second the one after it. Answering
      // true and then false places the loss of focus between the two.
      if (++queries == 1) return true;
      // Changing the snapshot inside the second query makes the engine's report arrive after the
      // request but before the capture is ended.
      if (c.engine_captured) engine_captures();
      return false;
    };
    EXPECT_EQ(capture(binding_, "c1", kStart).error(), kClickWindowFirst) << c.name;
    EXPECT_EQ(queries, 2) << c.name;
    EXPECT_FALSE(owner()) << c.name;
    EXPECT_EQ(capture_requests(), c.requests) << c.name;
    // The deadline is cleared in both cases, also where no stop request was sent.
    EXPECT_EQ(deadline(), std::nullopt) << c.name;
  }
}

TEST_F(BatchCaptureTest, StopsEndOnlyTheirOwnSessionAndOnlyTheSameEngineRun) {
  binding_.focused = true;
  ASSERT_TRUE(capture(binding_, "c1", kStart));
  engine_captures();
  // Matching nothing succeeds and leaves the engine capturing.
  ASSERT_TRUE(capture(binding_, "other", kStop));
  // The right id from the other window is no match: a session belongs to its id and its label
  // together.
  ASSERT_TRUE(capture(main_, "c1", kStop));
  EXPECT_EQ(owner()->capture_id, "c1");
  EXPECT_EQ(capture_requests(), std::vector<bool>{true});

  ASSERT_TRUE(capture(binding_, "c1", kStop));
  EXPECT_FALSE(owner());
  EXPECT_EQ(capture_requests(), (std::vector<bool>{true, false}));

  // After a restart the session goes without a command to the new engine run.
  engine_shows([](EngineSnapshot& s) { s.status.binding_capture = false; });
  // The start needs the flag cleared just above; left on, it would be refused as busy.
  ASSERT_TRUE(capture(binding_, "c2", kStart));
  engine_captures();
  engine_shows([](EngineSnapshot& s) { s.restart_count = 4; });
  ASSERT_TRUE(capture(binding_, "c2", kStop));
  EXPECT_FALSE(owner());
  // The last entry is the start of c2. Its stop emptied the slot but added no false, because the
  // run number had changed.
  EXPECT_EQ(capture_requests(), (std::vector<bool>{true, false, true}));
}

TEST_F(BatchCaptureTest, TheBindingWindowGoingLeavesAMainWindowCaptureRunning) {
  main_.focused = true;
  ASSERT_TRUE(capture(main_, "c1", kStart));
  engine_captures();
  // Only a capture owned by the binding window may end here; the slot holds the main window's
  // label.
  binding_window::end_binding_window_capture(shell_.runtime(), *state_, windows_);
  // Joined before the checks, so a stop sent from a background task would already be in the log.
  shell_.join_tasks();
  EXPECT_EQ(owner()->label, binding_window::kMainLabel);
  EXPECT_EQ(capture_requests(), std::vector<bool>{true});
}

// A finished binding window: its capture ends when it goes, its session keeps the outcome the
// window asked for, and the main window can open a new one.
TEST_F(BatchCaptureTest, AFinishedWindowEndsItsCaptureAndCanBeOpenedAgain) {
  auto open = [&](std::string id) {
    binding_window::OpenRequest request;
    request.scope.profile_id = "a";
    request.scope.profile_name = "A";
    request.scope.max_actions = 10;
    request.theme = "dark";
    return binding_window::open_binding_window(
        shell_, binding_window::kMainLabel, *state_, windows_, std::move(request),
        [id] { return std::expected<std::string, std::string>(id); });
  };
  ASSERT_TRUE(open("s1"));
  // The shell hands out the base type; the cast gives access to the focus and destroy controls of
  // the test window.
  auto window = std::static_pointer_cast<TestWindow>(shell_.window(binding_window::kLabel));
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->focused);
  ASSERT_TRUE(capture(*window, "c1", kStart));
  engine_captures();
  {
    std::lock_guard lock(windows_->session_lock);
    // Set by hand as the finish the window asked for; destroying the window must turn it into the
    // session's outcome.
    windows_->session->pending_finish = FinishMode::keep;
  }
  window->destroy();
  // The capture is ended by background work, so the slot and the log are settled only after this.
  shell_.join_tasks();
  EXPECT_FALSE(owner());
  EXPECT_EQ(capture_requests(), (std::vector<bool>{true, false}));
  {
    std::lock_guard lock(windows_->session_lock);
    ASSERT_TRUE(windows_->session);
    EXPECT_EQ(windows_->session->outcome, FinishMode::keep);
  }
  // The finished session is still stored at this point, and it must not block a new one.
  const auto again = open("s2");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "s2");
}

}  // namespace
}  // namespace pivora::desktop::capture
