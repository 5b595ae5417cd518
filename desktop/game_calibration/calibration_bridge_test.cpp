// The calibration tool's bridges over an engine client on the fake engine, which records the
// requests it serves.
#include "desktop/game_calibration/calibration_bridge.h"

#include <gtest/gtest.h>

#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::game_calibration {
namespace {

codec::Uuid uuid(std::uint8_t last) {
  codec::Uuid id;
  id.bytes[15] = last;
  return id;
}

app::CalibrationSession measuring_session() {
  app::CalibrationSession s;
  s.session_id = uuid(1);
  s.profile_id = "a";
  s.revision = 7;
  s.reconnects = 2;
  s.restart_count = 1;
  s.measure_open = true;
  return s;
}

class CalibrationBridgeTest : public engine_client::testing::EngineFixture {
 protected:
  CalibrationBridgeTest() {
    make_client();
    script("serve\n");
    EXPECT_TRUE(client_->start());
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, Settings{});
  }
  void open(app::CalibrationSession session) {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value = std::make_shared<app::CalibrationSession>(session);
  }
  bool open_now() { return app::calibration_session_open(*state_); }
  // The engine shows the measurement's run unless a case changes it.
  void engine_shows(const std::function<void(EngineSnapshot&)>& change = {}) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.restart_count = 1;
      s.status.profile_id = "a";
      s.status.revision = 7;
      s.status.reconnects = 2;
      if (change) change(s);
    });
  }
  std::vector<std::string> request_types() {
    std::vector<std::string> types;
    for (const auto& line : recorded("requests.log")) {
      for (const char* type : {"end_measure", "set_calibration_controls"}) {
        if (line.find(std::string("\"type\":\"") + type + "\"") != std::string::npos) {
          types.emplace_back(type);
        }
      }
    }
    return types;
  }

  std::optional<app::AppState> state_;
};

TEST_F(CalibrationBridgeTest, EndMeasureOnlyWhenAllFourMatchControlsOffAlways) {
  struct Case {
    const char* name;
    std::function<void(EngineSnapshot&)> change;
    bool measuring;
    bool end_measure;
  };
  const Case cases[] = {
      {"same run", {}, true, true},
      {"another profile", [](EngineSnapshot& s) { s.status.profile_id = "b"; }, true, false},
      {"no profile", [](EngineSnapshot& s) { s.status.profile_id.reset(); }, true, false},
      {"later revision", [](EngineSnapshot& s) { s.status.revision = 8; }, true, false},
      {"reconnected", [](EngineSnapshot& s) { s.status.reconnects = 3; }, true, false},
      {"restarted engine", [](EngineSnapshot& s) { s.restart_count = 2; }, true, false},
      {"not measuring", {}, false, false},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    auto session = measuring_session();
    session.measure_open = c.measuring;
    open(session);
    engine_shows(c.change);
    close_calibration_session(*state_, uuid(1));
    EXPECT_FALSE(open_now()) << c.name;
    std::vector<std::string> expected;
    if (c.end_measure) expected.emplace_back("end_measure");
    expected.emplace_back("set_calibration_controls");
    ASSERT_TRUE(platform::testing::eventually([&] {
      return request_types().size() == seen + expected.size();
    })) << c.name;
    const auto all = request_types();
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), expected) << c.name;
    seen = all.size();
  }
  const auto lines = recorded("requests.log");
  EXPECT_NE(lines.at(0).find(R"("expected_revision":7)"), std::string::npos) << lines.at(0);
  EXPECT_NE(lines.at(1).find(R"("active":false)"), std::string::npos) << lines.at(1);
}

TEST_F(CalibrationBridgeTest, AnotherIdOrNoSessionSendsNothing) {
  close_calibration_session(*state_, uuid(1));
  open(measuring_session());
  engine_shows();
  close_calibration_session(*state_, uuid(2));
  EXPECT_TRUE(open_now());
  EXPECT_TRUE(request_types().empty());
}

TEST_F(CalibrationBridgeTest, AFailedRequestIsLoggedAndTheCloseGoesOn) {
  client_->terminate();
  open(measuring_session());
  engine_shows();
  close_calibration_session(*state_, uuid(1));
  EXPECT_FALSE(open_now());
  EXPECT_GE(client_->snapshot().logs.size(), 2u);
}

TEST(CalibrationWindowTask, TheResultReachesTheWaiterOrIsDropped) {
  std::promise<WindowResult> waited;
  auto result = waited.get_future();
  calibration_window_task(std::move(waited), [] { return WindowResult{}; });
  EXPECT_TRUE(result.get());

  std::promise<WindowResult> abandoned;
  (void)abandoned.get_future();  // the command gave up
  int built = 0;
  calibration_window_task(std::move(abandoned), [&] {
    ++built;
    return WindowResult(std::unexpected("校准悬浮窗已关闭。"));
  });
  EXPECT_EQ(built, 1);
}

TEST(FinishMeasurement, OnlyTheWindowsOwnSessionGetsAResult) {
  std::mutex lock;
  auto stored = std::make_shared<app::CalibrationSession>(measuring_session());
  auto finish = [](const app::CalibrationSession& copy, app::CalibrationSession& session) {
    session.measure_open = false;
    return copy.revision;
  };
  EXPECT_EQ(finish_measurement_from_window(std::unique_lock(lock), stored, uuid(2), finish),
            std::nullopt);
  EXPECT_TRUE(stored->measure_open);
  EXPECT_EQ(finish_measurement_from_window(std::unique_lock(lock, std::defer_lock), stored, uuid(1),
                                           finish),
            std::nullopt);
  EXPECT_EQ(finish_measurement_from_window(std::unique_lock(lock), stored, uuid(1), finish), 7u);
  EXPECT_FALSE(stored->measure_open);
  EXPECT_TRUE(lock.try_lock());  // released in every case
  lock.unlock();
  std::shared_ptr<app::CalibrationSession> none;
  EXPECT_EQ(finish_measurement_from_window(std::unique_lock(lock), none, uuid(1), finish),
            std::nullopt);
}

// Records where events go.
class EmitShell final : public platform::Shell {
 public:
  int run() override { return 0; }
  void exit(int) override {}
  void run_on_loop(std::function<void()> job) override { job(); }
  platform::TaskRuntime& runtime() override { std::abort(); }
  void emit(std::string_view event, std::string_view) override {
    sent.push_back("* " + std::string(event));
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    sent.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
  }
  bool send_channel(std::string_view, std::uint64_t, std::string_view) override { return false; }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_window(
      const platform::WebViewWindowSpec&) override {
    return std::unexpected("none");
  }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_native_window(
      const platform::NativeWindowSpec&) override {
    return std::unexpected("none");
  }
  std::shared_ptr<platform::ShellWindow> window(std::string_view) override { return nullptr; }
  std::vector<platform::Monitor> monitors() override { return {}; }
  std::expected<void, std::string> open_location(std::string_view) override { return {}; }
  std::vector<std::string> sent;
};

TEST(GameCalibrationSaved, ReachesTheMainWindowOnly) {
  EmitShell shell;
  app::SaveProfileReply reply;
  reply.entry.id = "a";
  reply.applied = true;
  ASSERT_TRUE(emit_game_calibration_saved(shell, reply));
  ASSERT_EQ(shell.sent.size(), 1u);
  EXPECT_EQ(shell.sent[0], "main game-calibration-saved " + reply.serialize());
  EXPECT_NE(shell.sent[0].find(R"("applied":true)"), std::string::npos);
}

TEST(CalibrationWindowErrorText, WithoutAWindowTheStepsResultStands) {
  EXPECT_EQ(calibration_window_error_text(nullptr, std::unexpected("x")).error(), "x");
  EXPECT_TRUE(calibration_window_error_text(nullptr, {}));
}

}  // namespace
}  // namespace pivora::desktop::game_calibration
