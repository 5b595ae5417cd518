// The panel's action and closing steps over a shell without windows on screen, whose loop runs
// on its own thread, and an engine client on the fake engine.
#include "desktop/calibration/window_steps.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/app/calibration_session.h"
#include "desktop/app/testing/fake_shell.h"
#include "desktop/calibration/session.h"
#include "desktop/calibration/testing/sessions.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/game_calibration/calibration_bridge.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::calibration {
namespace {

using platform::testing::eventually;
using testing::angle_session;
using testing::session_uuid;
using testing::usable_snapshot;
using A = CalibrationAction;

// The registered panel, as the steps reach it: it counts the redraws asked of it.
class CountingLink final : public app::CalibrationWindowLink {
 public:
  codec::Uuid session() const override { return session_uuid(); }
  void request_refresh() override { ++refreshes; }
  bool announce_button() override { return true; }
  std::atomic<int> refreshes{0};
};

platform::ShellSpec calibration_windows() {
  platform::ShellSpec spec;
  spec.windows.resize(2);
  spec.windows[0].label = "main";
  spec.windows[1].label = game_calibration::kCalibrationLabel;
  // The command's window-event handler: a destroyed panel window ends its session.
  spec.window_event = [](platform::Shell& shell, const platform::WindowEvent& event) {
    if (event.label != game_calibration::kCalibrationLabel ||
        event.kind != platform::WindowEventKind::destroyed) {
      return;
    }
    shell.runtime().spawn_blocking(
        [&shell] { close_calibration_window_step(shell, session_uuid()); });
  };
  return spec;
}

class WindowStepsTest : public engine_client::testing::EngineFixture {
 protected:
  WindowStepsTest() {
    restart_with("serve\n");
    client_->update_snapshot([](EngineSnapshot& s) { s = usable_snapshot(); });
    state_ = std::make_shared<app::AppState>(client_, store::Store(data()),
                                             std::vector<std::string>{}, Settings{});
    shell_.manage(state_);
    state_->calibration_window->link = link_;
    loop_ = std::thread([this] { shell_.run(); });
    EXPECT_TRUE(eventually([&] { return shell_.labels().size() == 2; }));
  }
  ~WindowStepsTest() override {
    shell_.exit(0);
    loop_.join();
  }

  void store(const app::CalibrationSession& session) {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value = std::make_shared<app::CalibrationSession>(session);
  }
  std::optional<app::CalibrationSession> stored() {
    std::lock_guard lock(state_->calibration_session->lock);
    if (!state_->calibration_session->value) return std::nullopt;
    return *state_->calibration_session->value;
  }
  // Runs the request as the panel hands it over: busy set, then the step.
  void step(ActionRequest request, const codec::Uuid& id = session_uuid()) {
    busy_->store(true);
    run_calibration_action_step(shell_, id, busy_, state_->calibration_window, std::move(request));
  }
  std::size_t requests() { return recorded("requests.log").size(); }
  std::vector<std::string> logs() { return client_->snapshot().logs; }

  app::testing::FakeShell shell_{calibration_windows()};
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<CountingLink> link_ = std::make_shared<CountingLink>();
  BusyFlag busy_ = std::make_shared<std::atomic<bool>>(false);
  std::thread loop_;
};

TEST_F(WindowStepsTest, CloseWindowClosesItAndItsDestructionEndsTheSession) {
  store(angle_session());
  const auto before = logs();
  step(ActionRequest::by_mouse(A::of(ActionCode::close_window)));
  EXPECT_FALSE(busy_->load());
  EXPECT_EQ(link_->refreshes.load(), 1);
  ASSERT_TRUE(eventually([&] { return !stored(); }));
  const auto labels = shell_.labels();
  EXPECT_EQ(labels, std::vector<std::string>{"main"});
  // The closing step switched the engine's calibration controls off.
  ASSERT_TRUE(eventually([&] { return requests() == 1; }));
  EXPECT_NE(recorded("requests.log").at(0).find(R"("type":"set_calibration_controls")"),
            std::string::npos);
  EXPECT_EQ(logs(), before);
}

TEST_F(WindowStepsTest, AControllerButtonRunsOnlyWhatItStillMeans) {
  store(angle_session());
  // Pressed while the manual methods showed; the trial view is back now, where button 0 means
  // the trial turn.
  step(ActionRequest::by_pad(A::begin_measure("yaw"), 0));
  EXPECT_FALSE(busy_->load());
  EXPECT_EQ(link_->refreshes.load(), 1);
  EXPECT_EQ(requests(), 0u);
  EXPECT_FALSE(stored()->measure_open);

  step(ActionRequest::by_pad(A::of(ActionCode::nudge_short), 2));
  EXPECT_EQ(stored()->turn_value, 10.0f * kNudgeUp);
  EXPECT_FALSE(busy_->load());

  // Mouse requests and requests with the typed value run as they are.
  step(ActionRequest::with_input(A::of(ActionCode::nudge_over), 0, "20"));
  EXPECT_EQ(stored()->turn_value, 20.0f * kNudgeDown);
  EXPECT_EQ(link_->refreshes.load(), 3);
}

TEST_F(WindowStepsTest, NothingRunsForAClosedOrAnotherSession) {
  step(ActionRequest::by_mouse(A::of(ActionCode::nudge_short)));
  EXPECT_FALSE(busy_->load());
  EXPECT_FALSE(stored());
  app::CalibrationSession other = angle_session();
  other.session_id = session_uuid(2);
  store(other);
  step(ActionRequest::by_mouse(A::of(ActionCode::close_window)));
  EXPECT_EQ(stored()->turn_value, 10.0f);
  EXPECT_EQ(shell_.labels().size(), 2u);  // the other session's window stays
  EXPECT_FALSE(busy_->load());
  EXPECT_EQ(link_->refreshes.load(), 2);
}

TEST_F(WindowStepsTest, AFailedActionGoesToTheLogAndShowsAsTheNotice) {
  app::CalibrationSession session = angle_session();
  session.manual_available = false;
  store(session);
  step(ActionRequest::by_mouse(A::of(ActionCode::more_methods)));
  EXPECT_FALSE(busy_->load());
  const auto lines = logs();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kManualUnavailable);
  EXPECT_EQ(stored()->notice, kManualUnavailable);

  // The next success clears the notice and the buttons are usable again.
  step(ActionRequest::by_mouse(A::of(ActionCode::nudge_short)));
  EXPECT_EQ(stored()->notice, std::nullopt);
  EXPECT_FALSE(busy_->load());
}

TEST_F(WindowStepsTest, TheClosingStepEndsOnlyItsOwnSession) {
  store(angle_session());
  close_calibration_window_step(shell_, session_uuid(3));
  EXPECT_TRUE(stored());
  close_calibration_window_step(shell_, session_uuid());
  EXPECT_FALSE(stored());
}

TEST(WindowSteps, WithoutAnApplicationStateOnlyTheBusyFlagAndTheRedrawRemain) {
  app::testing::FakeShell shell{platform::ShellSpec{}};
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto cell = std::make_shared<app::CalibrationWindowCell>();
  auto link = std::make_shared<CountingLink>();
  cell->link = link;
  run_calibration_action_step(shell, session_uuid(), busy, cell,
                              ActionRequest::by_mouse(A::of(ActionCode::save)));
  EXPECT_FALSE(busy->load());
  EXPECT_EQ(link->refreshes.load(), 1);
  close_calibration_window_step(shell, session_uuid());
}

}  // namespace
}  // namespace pivora::desktop::calibration
