#include "haptics/haptic_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/testing/fake_clock.h"

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeClock;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A worker whose thread has nothing to do: the record, the generation and the sinks are the
// whole subject.
class HapticRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spawned = HapticWorker::spawn("haptics-test", new_worker_status(clock_),
                                       [](const HapticWorkerContext&) {});
    ASSERT_TRUE(spawned.has_value());
    worker_.emplace(std::move(*spawned));
  }

  HapticShared& shared() { return *worker_->shared().shared; }
  std::uint64_t generation() { return worker_->shared().generation->load(); }
  void push(std::size_t bytes) {
    std::vector<std::uint8_t> block(bytes, 0x11);
    worker_->pcm_sink()(block);
  }

  FakeClock clock_;
  std::optional<HapticWorker> worker_;
};

TEST_F(HapticRecordTest, StartsAsCreated) {
  const records::HapticStatus status = worker_->status();
  EXPECT_EQ(status, (records::HapticStatus{"starting", 0, 0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_FALSE(shared().enabled);
  EXPECT_EQ(shared().gain, 1.0f);
  EXPECT_EQ(shared().settings_time, clock_.t);
  EXPECT_EQ(generation(), 0u);
  EXPECT_FALSE(worker_->identity());
}

TEST_F(HapticRecordTest, SettingsAreClampedAndNonFiniteCountsAsZero) {
  struct Case {
    bool enabled;
    float gain;
    std::array<float, 2> levels;
    float stored_gain;
    std::array<float, 2> stored_levels;
  };
  const Case cases[] = {
      {true, 5.0f, {0.5f, 2.0f}, 2.0f, {0.5f, 1.0f}},
      {true, -1.0f, {-0.5f, kNaN}, 0.0f, {0.0f, 0.0f}},
      {true, kInf, {kInf, 0.25f}, 0.0f, {0.0f, 0.25f}},
      {true, kNaN, {-kInf, 1.0f}, 0.0f, {0.0f, 1.0f}},
      {false, 1.5f, {1.0f, 1.0f}, 1.5f, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    clock_.t += 1ms;
    worker_->apply_settings(c.enabled, c.gain, c.levels);
    EXPECT_EQ(shared().gain, c.stored_gain) << c.gain;
    EXPECT_EQ(shared().levels, c.stored_levels) << c.levels[0] << ", " << c.levels[1];
    EXPECT_EQ(shared().enabled, c.enabled);
    EXPECT_EQ(shared().settings_time, clock_.t);
  }
}

TEST_F(HapticRecordTest, OnlyAToggleCutsTheStream) {
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  EXPECT_EQ(generation(), 1u);
  push(800);
  worker_->apply_settings(true, 0.5f, {1.0f, 1.0f});
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(shared().queue.size(), 1u) << "the same flag again keeps the queue";
  worker_->disable();
  EXPECT_EQ(generation(), 2u);
  EXPECT_TRUE(shared().queue.empty());
  EXPECT_EQ(shared().queued_bytes, 0u);
  EXPECT_EQ(shared().gain, 0.0f);
  worker_->disable();
  EXPECT_EQ(generation(), 2u);
}

TEST_F(HapticRecordTest, BlocksNeedFreshSettings) {
  push(800);
  EXPECT_EQ(worker_->status().received_frames, 0u) << "disabled: dropped without a count";
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  const auto applied = generation();
  clock_.t += 100ms;
  push(800);
  EXPECT_EQ(worker_->status().received_frames, 100u) << "exactly 100 ms after is still fresh";
  ASSERT_EQ(shared().queue.size(), 1u);
  EXPECT_EQ(shared().queue.back().arrival, clock_.t);
  EXPECT_EQ(shared().queue.back().generation, applied);
  clock_.t += 1ms;
  push(800);
  const records::HapticStatus late = worker_->status();
  EXPECT_EQ(late.received_frames, 100u);
  EXPECT_EQ(late.dropped_frames, 0u);
  EXPECT_EQ(shared().queue.size(), 1u);
  EXPECT_EQ(generation(), applied) << "stale settings lose blocks silently";
}

TEST_F(HapticRecordTest, EmptyOrMisalignedBlocksCutTheStream) {
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  for (std::size_t bytes : {std::size_t{12}, std::size_t{0}}) {
    push(800);
    const auto before = generation();
    push(bytes);
    EXPECT_TRUE(shared().queue.empty()) << bytes;
    EXPECT_EQ(shared().queued_bytes, 0u);
    EXPECT_EQ(generation(), before + 1) << bytes;
  }
  EXPECT_EQ(worker_->status().received_frames, 200u) << "only the aligned blocks count";
}

TEST_F(HapticRecordTest, OverflowKeepsTheNewestFortyMilliseconds) {
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  push(800);
  const auto before = generation();
  push(20'000);
  records::HapticStatus status = worker_->status();
  EXPECT_EQ(status.received_frames, 100u + 2'500u);
  EXPECT_EQ(status.dropped_frames, 100u + 580u);
  EXPECT_EQ(generation(), before + 1);
  ASSERT_EQ(shared().queue.size(), 1u);
  EXPECT_EQ(shared().queue.front().bytes.size(), 15'360u);
  EXPECT_EQ(shared().queue.front().generation, before + 1) << "read after the cut";
  EXPECT_EQ(shared().queued_bytes, 15'360u);

  // Two 8,000-byte blocks: the second would exceed the limit, so the first goes.
  worker_->disable();
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  push(8'000);
  push(8'000);
  status = worker_->status();
  EXPECT_EQ(status.dropped_frames, 680u + 1'000u);
  ASSERT_EQ(shared().queue.size(), 1u);
  EXPECT_EQ(shared().queued_bytes, 8'000u);
  // Exactly the limit fits.
  push(7'360);
  EXPECT_EQ(shared().queue.size(), 2u);
  EXPECT_EQ(shared().queued_bytes, 15'360u);
}

TEST_F(HapticRecordTest, ABusyRecordLosesTheBlockAndCutsTheStream) {
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  const auto before = generation();
  // Another thread holds the lock (the engine reading the status, say).
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard hold(shared().lock);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  push(800);
  release = true;
  holder.join();
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(worker_->status().received_frames, 0u);
}

TEST_F(HapticRecordTest, SinksOutliveTheWorkerAndAreRefusedAfterStop) {
  worker_->apply_settings(true, 1.0f, {0.0f, 0.0f});
  HapticSink sink = worker_->pcm_sink();
  ASSERT_TRUE(worker_->stop().has_value());
  const std::vector<std::uint8_t> block(800, 0);
  sink(block);
  EXPECT_EQ(worker_->status().received_frames, 0u);
  worker_.reset();
  sink(block);  // the record lives on with the sink
}

TEST(HapticWorkerStop, ReportsHowTheThreadEnded) {
  struct Case {
    const char* name;
    std::function<void(const HapticWorkerContext&)> body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"clean",
       [](const HapticWorkerContext& c) {
         std::lock_guard lock(c.worker.shared->lock);
         c.worker.shared->state = "stopped";
       },
       std::nullopt},
      {"stored failure",
       [](const HapticWorkerContext& c) {
         std::lock_guard lock(c.worker.shared->lock);
         c.worker.shared->state = "error";
         c.worker.shared->error = "APEX HID connection lost";
       },
       "APEX HID connection lost"},
      {"escaped fault", [](const HapticWorkerContext&) { throw std::runtime_error("boom"); },
       "Haptic worker failed"},
  };
  for (const Case& c : cases) {
    auto worker = HapticWorker::spawn("haptics-test", new_worker_status(), c.body);
    ASSERT_TRUE(worker.has_value()) << c.name;
    const auto stopped = worker->stop();
    EXPECT_EQ(stopped.has_value(), !c.error) << c.name;
    if (c.error && !stopped) {
      EXPECT_EQ(stopped.error().render(), *c.error) << c.name;
    }
  }
}

TEST(HapticWorkerStop, SetsTheStopFlagAndWaitsForTheThread) {
  auto worker =
      HapticWorker::spawn("haptics-test", new_worker_status(), [](const HapticWorkerContext& c) {
        while (!c.stop->load()) std::this_thread::sleep_for(1ms);
        std::lock_guard lock(c.worker.shared->lock);
        c.worker.shared->state = "stopped";
      });
  ASSERT_TRUE(worker.has_value());
  EXPECT_TRUE(worker->stop().has_value());
  EXPECT_EQ(worker->status().state, "stopped");
}

TEST(SplitTimedFrames, KeepsTheHeadOfEachWholeFrame) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  const MonoInstant arrival{std::chrono::seconds(7)};
  std::vector<TimedFrame> out;
  split_timed_frames(bytes, 8, arrival, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].head, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(out[1].head, (std::array<std::uint8_t, 4>{9, 10, 11, 12}));
  EXPECT_EQ(out[1].arrival, arrival);
  split_timed_frames(bytes, 4, arrival, out);
  EXPECT_EQ(out.size(), 6u);
}

}  // namespace
}  // namespace pivora::haptics
