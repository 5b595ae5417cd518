#include "feedback/feedback_workers.h"
#include "platform/testing/eventually.h"

#include <gtest/gtest.h>

namespace pivora::feedback {
namespace {

using namespace std::chrono_literals;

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
  ASSERT_TRUE(platform::testing::eventually([&] { return ended.load() == 2; }));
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
}  // namespace pivora::feedback
