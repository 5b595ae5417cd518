#include "hiding/hiding_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "hiding/hiding_record.h"
#include "hiding/testing/fake_lease_helper.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

using namespace std::chrono_literals;
using testing::FakeHelper;

constexpr char kPath[] =
    "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#7&1#{4D1E55B2-F16F-11CF-88CB-001111000030}";
constexpr auto& kHidingSessionPad = testing::kFakeTarget;

class HidingSessionTest : public ::testing::Test {
 protected:
  HidingServices services() {
    HidingServices s;
    s.clock = &clock;
    s.sleep = [this](std::chrono::milliseconds d) {
      clock.t += d;
      helper.step();
    };
    s.f12_pressed = [this] { return f12; };
    s.start_helper = [this]() -> std::expected<HelperConnection, codec::Error> {
      return helper.connect();
    };
    s.resolve = [this](const std::string&, const std::optional<std::string>&) -> TargetsResult {
      return targets;
    };
    s.record_exists = [this]() -> std::expected<bool, codec::Error> { return record; };
    s.data_dir_set = [this] { return data_dir; };
    return s;
  }
  // One tick of the engine loop: the helper gets its turn, then the poll.
  std::expected<std::optional<records::VisibilityStatus>, codec::Error> tick(
      HidingBackend& backend, std::chrono::milliseconds dt) {
    clock.t += dt;
    helper.step();
    return backend.poll_hiding();
  }
  static std::string text(const codec::Error& e) { return e.render(); }

  platform::testing::FakeClock clock;
  FakeHelper helper{clock};
  std::optional<std::vector<std::string>> targets = std::vector<std::string>{kHidingSessionPad};
  bool record = false;
  bool data_dir = true;
  bool f12 = false;
};

TEST_F(HidingSessionTest, EstablishedOnceAndNotAskedAgain) {
  HidingBackend backend(services());
  auto hidden = backend.ensure_hidden(kPath, std::nullopt);
  ASSERT_TRUE(hidden.has_value()) << text(hidden.error());
  EXPECT_EQ(**hidden, (records::VisibilityStatus{true, true, {kHidingSessionPad}, std::nullopt}));
  ASSERT_EQ(helper.received.size(), 1u);
  EXPECT_EQ(helper.received[0], Control(Acquire{kPath, std::nullopt}));
  auto again = backend.ensure_hidden(kPath, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, **hidden);
  EXPECT_EQ(helper.received.size(), 1u);  // nothing sent the second time
  // The runtime has the status already: the poll reports nothing until it changes.
  auto first = backend.poll_hiding();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  // A heartbeat's reply with a new status is reported once.
  helper.status.hidden_paths.push_back("HID\\VID_054C&PID_0CE6&MI_00\\7&2");
  ASSERT_TRUE(tick(backend, 400ms).has_value());  // the heartbeat goes out
  auto changed = tick(backend, 1ms);              // and its reply is read
  ASSERT_TRUE(changed.has_value());
  ASSERT_TRUE(changed->has_value());
  EXPECT_EQ(**changed, helper.status);
  auto second = tick(backend, 1ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  // A device that is not there starts no helper and reports no status.
  targets = std::nullopt;
  HidingBackend other(services());
  auto none = other.ensure_hidden(kPath, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(helper.started, 1);
}

TEST_F(HidingSessionTest, AcquireNotConfirmedAndErrorReplies) {
  const auto default_answer = helper.answer;
  helper.answer = [this](const Control&) {
    return FakeHelper::Answer{Reply(State{helper.status}), 0ms};
  };
  HidingBackend backend(services());
  auto unconfirmed = backend.ensure_hidden(kPath, std::nullopt);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(text(unconfirmed.error()), "实体手柄隐藏尚未确认");
  helper.answer = [](const Control&) {
    return FakeHelper::Answer{Reply(Error{"所选实体手柄已断开，请重新开始映射"}), 0ms};
  };
  auto refused = backend.ensure_hidden(kPath, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(text(refused.error()), "所选实体手柄已断开，请重新开始映射");
  // The lost session is ended and a new helper started for the next request.
  helper.answer = default_answer;
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  EXPECT_EQ(helper.started, 2);
}

TEST_F(HidingSessionTest, OneRequestAtATimeThePendingHeartbeatFirst) {
  HidingBackend backend(services());
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  // The heartbeat's reply comes late; the Preparing waits for it before it is written.
  helper.answer = [this](const Control& c) {
    const auto delay = std::holds_alternative<Heartbeat>(c) ? 1500ms : 0ms;
    return FakeHelper::Answer{Reply(State{helper.status}), delay};
  };
  ASSERT_TRUE(tick(backend, 400ms).has_value());  // the heartbeat is written
  ASSERT_TRUE(tick(backend, 1ms).has_value());    // and read; its reply is due in 1.5 s
  ASSERT_EQ(helper.received.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(helper.received[1]));
  const auto heartbeat_read = clock.t;
  ASSERT_TRUE(backend.notify_preparing().has_value());
  ASSERT_EQ(helper.received.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Preparing>(helper.received[2]));
  EXPECT_GE(clock.t - heartbeat_read, 1500ms);
  // Heartbeats go out no more often than every 400 ms.
  ASSERT_TRUE(tick(backend, 399ms).has_value());
  ASSERT_TRUE(tick(backend, 0ms).has_value());
  EXPECT_EQ(helper.received.size(), 3u);
  ASSERT_TRUE(tick(backend, 1ms).has_value());
  ASSERT_TRUE(tick(backend, 0ms).has_value());
  EXPECT_EQ(helper.received.size(), 4u);
}

TEST_F(HidingSessionTest, ASilentHelperIsReportedAfterTwoSeconds) {
  // An acquire the helper does not confirm leaves a session that is not established; then the
  // helper stops answering heartbeats.
  helper.answer = [](const Control& c) {
    if (std::holds_alternative<Heartbeat>(c)) return FakeHelper::Answer{std::nullopt, 0ms};
    return FakeHelper::Answer{
        Reply(State{records::VisibilityStatus{true, false, {}, std::nullopt}}), 0ms};
  };
  HidingBackend backend(services());
  EXPECT_FALSE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  ASSERT_TRUE(tick(backend, 400ms).has_value());  // the heartbeat goes out
  ASSERT_TRUE(tick(backend, 1999ms).has_value());
  auto late = tick(backend, 1ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(text(late.error()), "手柄隐藏恢复进程未响应");
  // Not established: the next poll discards the session and reports nothing.
  auto next = tick(backend, 1ms);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->has_value());
  auto after = tick(backend, 1ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(std::holds_alternative<Shutdown>(helper.received.back()));
  // The next hiding starts a new helper.
  helper.answer = [this](const Control& c) {
    if (std::holds_alternative<Acquire>(c))
      helper.status = {true, true, {kHidingSessionPad}, std::nullopt};
    return FakeHelper::Answer{Reply(State{helper.status}), 0ms};
  };
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  EXPECT_EQ(helper.started, 2);
}

TEST_F(HidingSessionTest, F12CancelsOnlyTheVerifyWait) {
  HidingBackend backend(services());
  helper.answer = [this](const Control& c) {
    if (std::holds_alternative<Acquire>(c))
      helper.status = {true, true, {kHidingSessionPad}, std::nullopt};
    return FakeHelper::Answer{Reply(State{helper.status}), 1s};
  };
  f12 = true;
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());  // waited out, not cancelled
  ASSERT_TRUE(backend.notify_preparing().has_value());
  auto verified = backend.verify_outputs_visible({"SWD\\PAD\\1"}, true);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(text(verified.error()), "F12 已取消手柄隐藏准备");
}

TEST_F(HidingSessionTest, VerifyAndLostHelpers) {
  const auto default_answer = helper.answer;
  HidingBackend backend(services());
  EXPECT_TRUE(backend.verify_outputs_visible({}, false).has_value());  // no session: nothing to do
  EXPECT_EQ(helper.started, 0);
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  ASSERT_TRUE(backend.verify_outputs_visible({"SWD\\PAD\\1"}, true).has_value());
  EXPECT_EQ(helper.received.back(), Control(Verify{{"SWD\\PAD\\1"}, true}));
  helper.answer = [](const Control&) {
    return FakeHelper::Answer{
        Reply(State{records::VisibilityStatus{true, false, {kHidingSessionPad}, std::nullopt}}),
        0ms};
  };
  auto unconfirmed = backend.verify_outputs_visible({}, false);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(text(unconfirmed.error()), "隐藏状态未确认，已暂停输出");
  // The established hiding ended without a message, then the helper exited.
  auto ended = tick(backend, 1ms);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(text(ended.error()), "实体手柄隐藏会话已结束");
  helper.exit();
  auto gone = tick(backend, 1ms);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(text(gone.error()), "手柄隐藏恢复进程已退出，已停止映射");
  auto still = tick(backend, 1ms);
  ASSERT_FALSE(still.has_value());  // established: the session stays and keeps failing
  // A release then needs a new helper; its restore clears the status.
  helper.answer = default_answer;
  auto released = backend.release_hiding();
  ASSERT_TRUE(released.has_value()) << text(released.error());
  EXPECT_EQ(*released, records::VisibilityStatus{});
  EXPECT_EQ(helper.started, 2);
}

TEST_F(HidingSessionTest, ReleaseAndRecoverWithoutARecordStartNoHelper) {
  HidingBackend backend(services());
  EXPECT_EQ(backend.release_hiding(), records::VisibilityStatus{});
  EXPECT_EQ(backend.recover_hidden_devices(), records::VisibilityStatus{});
  data_dir = false;
  record = true;
  EXPECT_EQ(backend.release_hiding(), records::VisibilityStatus{});
  EXPECT_EQ(backend.recover_hidden_devices(), records::VisibilityStatus{});
  EXPECT_EQ(helper.started, 0);
  // With a record a helper is started and restores it.
  data_dir = true;
  auto recovered = backend.recover_hidden_devices();
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(helper.started, 1);
  EXPECT_EQ(helper.received.front(), Control(Recover{}));
  // Recover while hiding is established is refused.
  record = false;
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  auto refused = backend.recover_hidden_devices();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(text(refused.error()), "请先停止映射，再恢复自动隐藏规则");
  // A restore the helper could not finish.
  helper.answer = [](const Control&) {
    return FakeHelper::Answer{
        Reply(State{records::VisibilityStatus{
            false, true, {kHidingSessionPad}, std::string("实体手柄恢复未完成：x")}}),
        0ms};
  };
  auto kept = backend.release_hiding();
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(text(kept.error()), "实体手柄恢复未完成：x");
}

TEST_F(HidingSessionTest, AHelperThatNeverAnswersTimesOut) {
  helper.answer = [](const Control&) { return FakeHelper::Answer{std::nullopt, 0ms}; };
  HidingBackend backend(services());
  const auto start = clock.t;
  auto hidden = backend.ensure_hidden(kPath, std::nullopt);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(text(hidden.error()), "手柄隐藏恢复进程响应超时");
  EXPECT_GE(clock.t - start, 8s);
}

TEST_F(HidingSessionTest, AHelperThatCannotRestoreAtStartIsReplaced) {
  record = true;
  helper.first = Reply(Error{"上次隐藏尚未恢复：HidHide 拒绝写入"});
  HidingBackend backend(services());
  auto recovered = backend.recover_hidden_devices();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(text(recovered.error()), "上次隐藏尚未恢复：HidHide 拒绝写入");
  EXPECT_TRUE(helper.received.empty());  // nothing asked of a helper that failed to start
  // Once the fault clears, the next start gets a new helper, which restores the record.
  helper.first.reset();
  auto again = backend.recover_hidden_devices();
  ASSERT_TRUE(again.has_value()) << text(again.error());
  EXPECT_EQ(*again, records::VisibilityStatus{});
  EXPECT_EQ(helper.started, 2);
}

TEST_F(HidingSessionTest, TheOutputSessionIsPolledWhileVerifying) {
  int polls = 0;
  std::optional<std::string> poll_failure;
  auto s = services();
  s.poll_output_session = [&]() -> std::expected<void, codec::Error> {
    ++polls;
    if (poll_failure) return std::unexpected(codec::Error(*poll_failure));
    return {};
  };
  helper.answer = [this](const Control& c) {
    if (std::holds_alternative<Acquire>(c))
      helper.status = {true, true, {kHidingSessionPad}, std::nullopt};
    return FakeHelper::Answer{Reply(State{helper.status}), 100ms};
  };
  HidingBackend backend(std::move(s));
  ASSERT_TRUE(backend.ensure_hidden(kPath, std::nullopt).has_value());
  EXPECT_EQ(polls, 0);
  ASSERT_TRUE(backend.verify_outputs_visible({}, true).has_value());
  EXPECT_GT(polls, 0);
  poll_failure = "HIDMaestro 输出辅助进程心跳超时";
  auto failed = backend.verify_outputs_visible({}, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(text(failed.error()), *poll_failure);
}

TEST(RecoveryRecordFile, ExistsInTheRecoveryDirectory) {
  platform::testing::ScratchDir dir{"hiding-session"};
  EXPECT_EQ(recovery_record_exists(dir.context()), false);
  std::ofstream(dir.path() / "hidhide-session.json") << "{}";
  EXPECT_EQ(recovery_record_exists(dir.context()), true);
  auto unusable = recovery_record_exists(platform::Context(dir.path() / "missing"));
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error().render(), "自动隐藏恢复目录不可用");
}

}  // namespace
}  // namespace pivora::hiding
