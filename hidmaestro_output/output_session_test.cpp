#include "hidmaestro_output/output_session.h"

#include <gtest/gtest.h>

#include <variant>

#include <fmt/format.h>

#include "pivora/platform/errors.h"

#include "hidmaestro_output/testing/fake_helper.h"
#include "hidmaestro_output/testing/fake_keymouse.h"

namespace pivora::hidmaestro_output {
namespace {

using namespace testing;

class Session : public ::testing::Test {
 public:
  SessionEnvironment environment() {
    SessionEnvironment env;
    env.clock = &clock;
    env.sleep = [this](std::chrono::milliseconds d) {
      clock.advance(d);
      helper.step();
    };
    env.f12_pressed = [this] { return f12; };
    env.random = [this](std::span<std::uint8_t> b) {
      for (auto& x : b) x = static_cast<std::uint8_t>(++random_seed);
    };
    env.create_pipe = [this](std::string_view name)
        -> std::expected<std::unique_ptr<platform::SessionPipeServer>, std::uint32_t> {
      pipe_names.emplace_back(name);
      auto pair = platform::session_pipe_pair();
      if (!pair) return std::unexpected(pair.error());
      helper.pipe = std::make_unique<helper_pipe::HelperPipe>(std::move(pair->second));
      helper.received.clear();
      return std::make_unique<PairServer>(std::move(pair->first), client_pid);
    };
    env.start_helper = [this](std::string_view parameters)
        -> std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> {
      starts.emplace_back(parameters);
      if (start_error) return std::unexpected(*start_error);
      state = std::make_shared<HelperState>();
      return std::make_unique<FakeProcess>(state);
    };
    env.open_keymouse = [this](const Devices& d, std::shared_ptr<platform::ProcessHandle>)
        -> std::expected<std::shared_ptr<KeyMouseReportWriter>, codec::Error> {
      opened_indices.push_back({d.keyboard, d.mouse});
      return fake_writer(devices);
    };
    env.open_pad =
        [this](records::GamepadTarget,
               std::uint32_t index) -> std::expected<std::unique_ptr<HidMaestroPad>, codec::Error> {
      pad_indices.push_back(index);
      return nullptr;
    };
    return env;
  }

  std::string open_error(records::GamepadTarget target) {
    auto opened = sessions.open(target);
    return opened ? std::string("opened") : opened.error().render();
  }

  StepClock clock;
  FakeDevices devices{clock};
  FakeHelper helper;
  std::shared_ptr<HelperState> state;
  bool f12 = false;
  int random_seed = 0;
  std::uint32_t client_pid = kHelperPid;
  std::optional<std::uint32_t> start_error;
  std::vector<std::string> pipe_names, starts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> opened_indices;
  std::vector<std::uint32_t> pad_indices;
  OutputSessions sessions{environment()};
};

TEST(SessionToken, VersionFourAndThePipeName) {
  std::array<std::uint8_t, 16> random;
  random.fill(0xFF);
  const std::string token = make_session_token(random);
  EXPECT_EQ(token, "ffffffffffff4fffbfffffffffffffff");
  EXPECT_EQ(*output_pipe_name(token), "\\\\.\\pipe\\Pivora.HidMaestro." + token);
  EXPECT_TRUE(output_pipe_name("0123456789ABCDEFabcdef0123456789"));
  for (std::string_view bad :
       {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
        "0123456789abcdef0123456789abcdeg", ""}) {
    auto refused = output_pipe_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, kInvalidToken);
  }
}

TEST_F(Session, OpeningTwiceStartsOneHelperAndReconfiguresOnlyOnChange) {
  auto first = sessions.open(records::GamepadTarget::none);
  ASSERT_TRUE(first) << first.error().render();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0],
            fmt::format("--hidmaestro-output {} {}", platform::current_process_id(), first->token));
  EXPECT_EQ(pipe_names[0], "\\\\.\\pipe\\Pivora.HidMaestro." + first->token);
  EXPECT_EQ(helper.received, std::vector<std::string>{R"({"type":"begin"})"});
  EXPECT_EQ(first->protected_ids.size(), 2u);
  EXPECT_EQ(opened_indices, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
  ASSERT_TRUE(first->worker);
  EXPECT_TRUE(first->worker->stop());

  auto again = sessions.open(records::GamepadTarget::none);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, first->token);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_TRUE(helper.received.size() == 1u) << "no Configure for the same target";

  auto pad = sessions.open(records::GamepadTarget::xbox_360);
  ASSERT_TRUE(pad) << pad.error().render();
  EXPECT_EQ(helper.received.back(), R"({"type":"configure","target":"xbox_360"})");
  EXPECT_EQ(pad_indices, std::vector<std::uint32_t>{3});
  EXPECT_EQ(pad->protected_ids.size(), 3u);
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(Session, StartFailures) {
  struct Case {
    std::function<void(Session&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[](Session& t) { t.start_error = 1223; }, kElevationDeclined},
      {[](Session& t) { t.start_error = 2; },
       std::string(kHelperStartFailed) + ": " + platform::windows_error_text(2)},
      {[](Session& t) { t.client_pid = 7; }, kHelperIdentityMismatch},
      {[](Session& t) { t.helper.answer = false; }, kHelperTimedOut},
      {[](Session& t) {
         t.helper.answer = false;
         t.f12 = true;
       },
       kF12Cancelled},
      {[](Session& t) { t.helper.begin_answer = FakeHelper::BeginAnswer::ok; },
       kInvalidStartupReply},
      {[](Session& t) {
         t.helper.begin_answer = FakeHelper::BeginAnswer::error;
         t.helper.begin_error = "驱动未就绪";
       },
       "驱动未就绪"},
  };
  for (const Case& c : cases) {
    start_error.reset();
    client_pid = kHelperPid;
    helper = FakeHelper{};
    f12 = false;
    c.arrange(*this);
    const auto started = clock.now();
    EXPECT_EQ(open_error(records::GamepadTarget::none), c.error);
    EXPECT_FALSE(sessions.installed()) << c.error;
    if (c.error == kF12Cancelled) {
      EXPECT_LE(clock.now() - started, 10ms);
    }
    if (c.error == kHelperTimedOut) {
      EXPECT_GE(clock.now() - started, 90s);
    }
  }
}

TEST_F(Session, HeartbeatTiming) {
  auto out = sessions.open(records::GamepadTarget::none);
  ASSERT_TRUE(out);
  const std::size_t begun = helper.received.size();
  clock.advance(399ms);
  ASSERT_TRUE(sessions.heartbeat(out->token));
  helper.step();
  EXPECT_EQ(helper.received.size(), begun) << "nothing before 400 ms";
  clock.advance(1ms);
  ASSERT_TRUE(sessions.heartbeat(out->token));
  helper.step();
  ASSERT_EQ(helper.received.size(), begun + 1);
  EXPECT_EQ(helper.received.back(), R"({"type":"heartbeat"})");
  // Answered: the next one goes 400 ms after the answer was seen.
  clock.advance(10ms);
  ASSERT_TRUE(sessions.heartbeat(out->token));
  clock.advance(399ms);
  ASSERT_TRUE(sessions.heartbeat(out->token));
  helper.step();
  EXPECT_EQ(helper.received.size(), begun + 1);
  // Unanswered: fine until 500 ms after it was sent, then the session fails.
  helper.answer_heartbeats = false;
  clock.advance(1ms);
  ASSERT_TRUE(sessions.heartbeat(out->token));
  helper.step();
  clock.advance(499ms);
  EXPECT_TRUE(sessions.heartbeat(out->token));
  clock.advance(1ms);
  EXPECT_EQ(sessions.heartbeat(out->token).error().message, kHeartbeatTimedOut);
  EXPECT_TRUE(sessions.installed()) << "the sink's heartbeat leaves the session";
  EXPECT_EQ(sessions.poll().error().message, kHeartbeatTimedOut);
  EXPECT_FALSE(sessions.installed()) << "the loop's poll ends it";
  EXPECT_EQ(sessions.heartbeat(out->token).error().message, kSessionClosed);
}

TEST_F(Session, AReplacedSessionRefusesItsOldOutputs) {
  auto old = sessions.open(records::GamepadTarget::none);
  ASSERT_TRUE(old);
  state->exited = true;  // killed
  EXPECT_EQ(sessions.heartbeat(old->token).error().message, kOutputDisconnected);
  auto fresh = sessions.open(records::GamepadTarget::none);
  ASSERT_TRUE(fresh) << fresh.error().render();
  EXPECT_EQ(starts.size(), 2u);
  EXPECT_NE(fresh->token, old->token);
  EXPECT_EQ(sessions.heartbeat(old->token).error().message, kSessionReplaced);
  EXPECT_TRUE(sessions.heartbeat(fresh->token));
}

TEST_F(Session, PadTargetsAndConfigureFailures) {
  EXPECT_EQ(open_error(records::GamepadTarget::dualsense), kNoPadIndex);
  EXPECT_FALSE(sessions.installed()) << "the session was ended";
  helper.step();
  EXPECT_EQ(helper.received.back(), R"({"type":"shutdown"})");
  helper.configure_error = "HIDMaestro 配置失败：HID 5 / XInput 0";
  EXPECT_EQ(open_error(records::GamepadTarget::dualshock_4),
            "HIDMaestro 配置失败：HID 5 / XInput 0");
  EXPECT_FALSE(sessions.installed());
}

TEST_F(Session, ShutdownWaitsForTheHelperToExit) {
  EXPECT_TRUE(sessions.shutdown_previous()) << "nothing installed";
  ASSERT_TRUE(sessions.open(records::GamepadTarget::none));
  const auto started = clock.now();
  EXPECT_EQ(sessions.shutdown_previous().error().message, kPreviousStillCleaning);
  EXPECT_GE(clock.now() - started, 3s);
  EXPECT_FALSE(sessions.installed());
  helper.step();
  EXPECT_EQ(helper.received.back(), R"({"type":"shutdown"})");

  ASSERT_TRUE(sessions.open(records::GamepadTarget::none));
  state->exited = true;
  EXPECT_TRUE(sessions.shutdown_previous());
}

}  // namespace
}  // namespace pivora::hidmaestro_output
