#include "engine/feedback_workers.h"

#include <gtest/gtest.h>

namespace pivora::engine {
namespace {

using namespace std::chrono_literals;

TEST(FeedbackWorkers, NewStatusStartsClearAndIsShared) {
  const auto before = std::chrono::steady_clock::now();
  WorkerShared shared = new_worker_status();
  const WorkerStatus& s = shared.status->status;
  EXPECT_EQ(s.state, "starting");
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.received_frames + s.sent_packets + s.dropped_frames + s.underrun_samples +
                s.clipped_samples + s.queued_ms + s.counter_a + s.counter_b,
            0u);
  EXPECT_TRUE(s.list.empty());
  EXPECT_FALSE(s.detail);
  EXPECT_EQ(s.gain, 1.0f);
  EXPECT_FALSE(s.flag);
  EXPECT_GE(s.created, before);
  EXPECT_FALSE(shared.flag->load());

  // The worker's side sees the owner's changes and the other way round.
  WorkerShared worker_side = shared;
  worker_side.flag->store(true);
  {
    std::lock_guard lock(worker_side.status->mutex);
    worker_side.status->status.state = "running";
  }
  EXPECT_TRUE(shared.flag->load());
  EXPECT_EQ(shared.status->status.state, "running");
}

TEST(FeedbackWorkers, DroppingAWorkerStopsAndJoinsIt) {
  std::atomic<bool> saw_stop{false};
  {
    RelayWorker worker = RelayWorker::spawn([&](RelayControl& control) {
      std::unique_lock lock(control.mutex);
      control.wake.wait(lock, [&] { return control.stop_requested; });
      saw_stop = true;
    });
  }
  EXPECT_TRUE(saw_stop.load());
}

TEST(FeedbackWorkers, AWorkerThatEndedOrFailedJoinsAtOnce) {
  std::atomic<int> ended{0};
  std::vector<RelayWorker> workers;
  workers.push_back(RelayWorker::spawn([&](RelayControl&) { ++ended; }));
  workers.push_back(RelayWorker::spawn([&](RelayControl&) {
    ++ended;
    throw std::runtime_error("relay failed");
  }));
  while (ended.load() < 2) std::this_thread::sleep_for(1ms);
  const auto start = std::chrono::steady_clock::now();
  workers.clear();
  // Nothing to wait for: the threads had ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // A moved-from handle holds nothing to release; the target takes the thread over.
  RelayWorker first = RelayWorker::spawn([](RelayControl&) {});
  RelayWorker second = std::move(first);
  first = RelayWorker::spawn([](RelayControl&) {});
}

}  // namespace
}  // namespace pivora::engine
