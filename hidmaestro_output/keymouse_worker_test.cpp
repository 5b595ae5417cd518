#include "hidmaestro_output/keymouse_worker.h"
#include "hidmaestro_output/testing/fake_keymouse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pivora::hidmaestro_output {
namespace {

using namespace std::chrono_literals;
using platform::MonoInstant;
using namespace testing;

KeyboardReport keys(std::uint8_t modifiers, std::initializer_list<std::uint8_t> usages) {
  KeyboardReport r{};
  r[0] = modifiers;
  std::size_t i = 2;
  for (std::uint8_t u : usages) r[i++] = u;
  return r;
}

std::vector<std::uint8_t> bytes(const MouseReport& r) {
  return {r.begin(), r.end()};
}
std::vector<std::uint8_t> bytes(const KeyboardReport& r) {
  return {r.begin(), r.end()};
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyMouseWorker::Options options;
    options.clock = &clock;
    options.timer = std::make_unique<StepTimer>(clock);
    auto started = KeyMouseWorker::start(fake_writer(devices), std::move(options));
    ASSERT_TRUE(started) << started.error().render();
    worker = std::move(*started);
  }
  // Everything queued has been written.
  void settle() {
    ASSERT_TRUE(eventually([&] { return worker->stats().queued == 0; }));
  }
  // The worker is writing `count` reports in and waits for the gate.
  void hold_worker(std::size_t count = 1) {
    devices.close_gate();
    ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0, {0x04}))));
    ASSERT_TRUE(eventually([&] { return devices.reports().size() >= count; }));
  }

  StepClock clock;
  FakeDevices devices{clock};
  std::unique_ptr<KeyMouseWorker> worker;
};

TEST(MouseButtonMask, NamesTheFiveButtons) {
  EXPECT_EQ(mouse_button_mask(std::set<std::string>{"mouse:right", "mouse:x2", "key:a"}), 0x12);
  EXPECT_EQ(mouse_button_mask(std::set<std::string>{"mouse:left", "mouse:middle", "mouse:x1"}),
            0x0D);
  EXPECT_EQ(mouse_button_mask(std::set<std::string>{"mouse:wheel", "Mouse:left"}), 0);
}

TEST(KeyMouseReportWriter, WaitModesAndFailures) {
  StepClock clock;
  FakeDevices d(clock);
  auto writer = fake_writer(d);
  std::lock_guard lock(writer->mutex());
  const MouseReport still{};
  EXPECT_TRUE(writer->is_idle());

  // Mode 0 publishes and leaves the acknowledgement awaited.
  d.close_gate();
  EXPECT_TRUE(writer->write(KeyMouseDevice::mouse, still, WaitMode::publish));
  EXPECT_FALSE(writer->is_idle());
  d.open_gate();
  EXPECT_TRUE(writer->is_idle());

  // Mode 1 waits for the previous report first: its time-out publishes nothing.
  d.unacknowledged = 1;
  auto ordered = writer->write(KeyMouseDevice::keyboard, KeyboardReport{}, WaitMode::ordered);
  ASSERT_FALSE(ordered);
  EXPECT_EQ(ordered.error().message, kReportNotAcknowledged);
  EXPECT_EQ(d.reports().size(), 1u);
  EXPECT_TRUE(writer->write(KeyMouseDevice::keyboard, KeyboardReport{}, WaitMode::ordered));
  EXPECT_EQ(d.reports().size(), 2u);

  // Mode 2 waits for its own report only.
  d.unacknowledged = 1;
  auto acknowledged = writer->write(KeyMouseDevice::mouse, still, WaitMode::acknowledged);
  ASSERT_FALSE(acknowledged);
  EXPECT_EQ(acknowledged.error().message, kReportNotAcknowledged);
  EXPECT_EQ(d.reports().size(), 3u);
  EXPECT_TRUE(writer->wait_acknowledged());

  d.helper_exited = true;
  for (WaitMode mode : {WaitMode::publish, WaitMode::ordered, WaitMode::acknowledged}) {
    auto gone = writer->write(KeyMouseDevice::mouse, still, mode);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, kHelperStopped);
  }
  EXPECT_EQ(writer->wait_acknowledged().error().message, kHelperStopped);
  EXPECT_EQ(d.reports().size(), 3u);
}

TEST_F(Worker, LargeMotionGoesOutInChunksTwoMillisecondsApart) {
  ASSERT_TRUE(worker->move_mouse(0x01, 70000, -5));
  settle();
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, bytes(make_mouse_report(0x01, 32767, -5)));
  EXPECT_EQ(sent[1].bytes, bytes(make_mouse_report(0x01, 32767, 0)));
  EXPECT_EQ(sent[2].bytes, bytes(make_mouse_report(0x01, 4466, 0)));
  EXPECT_EQ(sent[1].at - sent[0].at, 2ms);
  EXPECT_EQ(sent[2].at - sent[1].at, 2ms);
  EXPECT_EQ(worker->stats().direct_motion_reports, 0u) << "too large for one report";
}

TEST_F(Worker, WheelStepsGoOutAtMost127PerReportPaced) {
  ASSERT_TRUE(worker->submit(KeyMouseRequest::wheel(0, -130, 300)));
  settle();
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, bytes(make_mouse_report(0, 0, 0, 127, -127)));
  EXPECT_EQ(sent[1].bytes, bytes(make_mouse_report(0, 0, 0, 127, -3)));
  EXPECT_EQ(sent[2].bytes, bytes(make_mouse_report(0, 0, 0, 46, 0)));
  EXPECT_GE(sent[1].at - sent[0].at, 2ms);
  EXPECT_GE(sent[2].at - sent[1].at, 2ms);
}

TEST_F(Worker, QueuedMotionMergesWhileTheButtonsStayTheSame) {
  hold_worker();
  ASSERT_TRUE(worker->move_mouse(0, 10, 1));
  ASSERT_TRUE(worker->move_mouse(0, 5, 2));
  ASSERT_TRUE(worker->move_mouse(0x02, 1, 0));
  EXPECT_EQ(worker->stats().coalesced_motion, 1u);
  EXPECT_EQ(worker->stats().queued, 3u) << "two entries and the one being written";
  devices.open_gate();
  settle();
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].bytes, bytes(make_mouse_report(0, 15, 3)));
  EXPECT_EQ(sent[2].bytes, bytes(make_mouse_report(0x02, 1, 0)));
}

TEST_F(Worker, QueueLimitsAndMotionRange) {
  hold_worker();
  struct Case {
    KeyMouseRequest request;
    const char* error;
  };
  const Case refused[] = {
      {KeyMouseRequest::motion(0, 8'000'001, 0), kMotionTooLarge},
      {KeyMouseRequest::motion(0, 0, -8'000'001), kMotionTooLarge},
      {KeyMouseRequest::motion(0, INT64_MIN, 0), kMotionTooLarge},
  };
  for (const Case& c : refused) {
    auto r = worker->submit(c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  ASSERT_TRUE(worker->submit(KeyMouseRequest::motion(0, 8'000'000, 0)));
  auto backlog = worker->submit(KeyMouseRequest::motion(0, 1, 0));
  ASSERT_FALSE(backlog);
  EXPECT_EQ(backlog.error().message, kMotionBacklog);
  for (int i = 1; i < 256; ++i) {
    ASSERT_TRUE(worker->submit(KeyMouseRequest::mouse_buttons(static_cast<std::uint8_t>(i & 1))))
        << i;
  }
  auto full = worker->submit(KeyMouseRequest::mouse_buttons(0));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kQueueFull);
  EXPECT_TRUE(worker->check()) << "a refusal stores no failure";
  // Stopping drops all of it.
  auto stopped = std::async(std::launch::async, [&] { return worker->stop(); });
  ASSERT_TRUE(eventually([&] { return worker->stats().queued == 1; }));
  devices.open_gate();
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(devices.reports().size(), 3u) << "the held write, then the release";
}

TEST_F(Worker, AnEntryOlderThan100MillisecondsFailsAndReleasesEverything) {
  hold_worker();
  ASSERT_TRUE(worker->submit(KeyMouseRequest::mouse_buttons(0x01)));
  clock.advance(101ms);
  devices.open_gate();
  ASSERT_TRUE(eventually([&] { return !worker->check(); }));
  EXPECT_EQ(worker->check().error().message, kQueueTooOld);
  settle();
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), 3u) << "the button never went down";
  EXPECT_EQ(sent[1].bytes, bytes(KeyboardReport{}));
  EXPECT_EQ(sent[2].bytes, bytes(MouseReport{}));
  EXPECT_GE(worker->stats().queue_max_us, 101'000u);
}

TEST_F(Worker, AFailedWriteReleasesEverythingAndRefusesLaterRequests) {
  ASSERT_TRUE(worker->submit(KeyMouseRequest::mouse_buttons(0x01)));
  settle();
  devices.keyboard_refusals = 1;
  ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0x02, {0x04}))));
  ASSERT_TRUE(eventually([&] { return !worker->check(); }));
  const std::string expected = std::string(kWriteFailedPrefix) + kReportNotAcknowledged;
  EXPECT_EQ(worker->check().error().message, expected);
  settle();
  EXPECT_EQ(devices.last(KeyMouseDevice::keyboard), bytes(KeyboardReport{}));
  EXPECT_EQ(devices.last(KeyMouseDevice::mouse), bytes(MouseReport{}));
  const std::size_t count = devices.reports().size();
  for (const auto& r : {worker->submit(KeyMouseRequest::mouse_buttons(1)),
                        worker->move_mouse(0, 1, 1), worker->idle_tick(0)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, expected);
  }
  EXPECT_EQ(devices.reports().size(), count);
  EXPECT_EQ(worker->stop().error().message, expected);
  EXPECT_TRUE(worker->preview().held.empty());
}

TEST_F(Worker, StopSendsNothingQueuedAndLetsEverythingUp) {
  hold_worker();
  ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0, {0x05}))));
  ASSERT_TRUE(worker->submit(KeyMouseRequest::mouse_buttons(0x01)));
  auto stopped = std::async(std::launch::async, [&] { return worker->stop(); });
  ASSERT_TRUE(eventually([&] {
    const auto c = worker->check();
    return !c && c.error().message == kWorkerStopped;
  }));
  devices.open_gate();
  EXPECT_TRUE(stopped.get());
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, bytes(keys(0, {0x04})));
  EXPECT_EQ(sent[1].bytes, bytes(KeyboardReport{}));
  EXPECT_EQ(sent[2].bytes, bytes(MouseReport{}));
  auto later = worker->submit(KeyMouseRequest::mouse_buttons(0));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, kWorkerStopped);
  EXPECT_EQ(worker->release_all().error().message, kWorkerStopped);
}

TEST_F(Worker, ReportsAreRecordedInThePreview) {
  ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0x02, {0x04}))));
  ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0x02, {0x04}))));  // unchanged
  ASSERT_TRUE(worker->submit(KeyMouseRequest::mouse_buttons(0x01)));
  ASSERT_TRUE(worker->submit(KeyMouseRequest::wheel(0x01, 0, -1)));
  settle();
  records::KeyMousePreview p = worker->preview();
  EXPECT_EQ(p.held, (std::vector<std::string>{"key:A", "key:SHIFT", "mouse:left"}));
  ASSERT_EQ(p.recent.size(), 4u);
  EXPECT_EQ(p.recent[0].change, records::KeyMouseChange(records::ButtonChange{"key:SHIFT", true}));
  EXPECT_EQ(p.recent[1].change, records::KeyMouseChange(records::ButtonChange{"key:A", true}));
  EXPECT_EQ(p.recent[2].change, records::KeyMouseChange(records::ButtonChange{"mouse:left", true}));
  EXPECT_EQ(p.recent[3].change, records::KeyMouseChange(records::WheelChange{{0, -1}}));
  ASSERT_TRUE(worker->submit(KeyMouseRequest::keys(keys(0, {0x05}))));
  settle();
  p = worker->preview();
  EXPECT_EQ(p.held, (std::vector<std::string>{"key:B", "mouse:left"}));
  const KeyMouseStats s = worker->stats();
  EXPECT_EQ(s.keyboard_reports, 3u);
  EXPECT_EQ(s.mouse_reports, 2u);
  // A release empties the preview.
  ASSERT_TRUE(worker->release_all());
  EXPECT_TRUE(worker->preview().held.empty());
  EXPECT_EQ(devices.last(KeyMouseDevice::keyboard), bytes(KeyboardReport{}));
}

TEST_F(Worker, DirectMotionAndTheZeroReportAfterIt) {
  ASSERT_TRUE(worker->move_mouse(0, 40000, 0)) << "queued: too large for one report";
  settle();
  EXPECT_EQ(worker->stats().direct_motion_reports, 0u);
  ASSERT_TRUE(worker->move_mouse(0x01, -7, 3));
  EXPECT_EQ(worker->stats().direct_motion_reports, 1u);
  EXPECT_EQ(devices.last(KeyMouseDevice::mouse), bytes(make_mouse_report(0x01, -7, 3)));
  const std::size_t before = devices.reports().size();
  ASSERT_TRUE(worker->idle_tick(0x01));
  ASSERT_TRUE(worker->idle_tick(0x01));
  ASSERT_TRUE(worker->idle_tick(0x01));
  const auto sent = devices.reports();
  ASSERT_EQ(sent.size(), before + 1) << "one zero report, then nothing";
  EXPECT_EQ(sent.back().bytes, bytes(make_mouse_report(0x01, 0, 0)));
  // With the previous report unacknowledged, motion waits in the queue.
  devices.close_gate();
  ASSERT_TRUE(worker->move_mouse(0, 1, 0));
  EXPECT_EQ(worker->stats().direct_motion_reports, 1u);
  devices.open_gate();
  settle();
  EXPECT_EQ(devices.last(KeyMouseDevice::mouse), bytes(make_mouse_report(0, 1, 0)));
}

TEST_F(Worker, HelperExitFailsTheNextWrite) {
  devices.helper_exited = true;
  auto direct = worker->move_mouse(0, 1, 0);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, kHelperStopped);
  const std::string expected = std::string(kWriteFailedPrefix) + kHelperStopped;
  EXPECT_EQ(worker->check().error().message, expected);
  EXPECT_TRUE(devices.reports().empty());
  EXPECT_EQ(worker->release_all().error().message, expected);
}

TEST_F(Worker, ReleaseThatTheThreadDoesNotAnswerTimesOut) {
  hold_worker();
  auto r = worker->release_all(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kReleaseTimedOut);
  devices.open_gate();
  EXPECT_TRUE(worker->release_all());
}

}  // namespace
}  // namespace pivora::hidmaestro_output
