#include "platform/testing/thread_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace pivora::platform::testing {
namespace {

// A task that spawns the next one while the runtime is being destroyed: the destructor waits for
// the whole chain, where one that joined only the threads it found at first left the later ones
// unjoined and ended the process.
TEST(ThreadRuntime, DestroyingItWaitsForTasksSpawnedMeanwhile) {
  constexpr int kLinks = 50;
  std::atomic<int> ran = 0;
  std::atomic<bool> go = false;
  std::function<void(int)> link;  // outlives the runtime, whose tasks call it
  {
    ThreadRuntime runtime;
    link = [&](int k) {
      ++ran;
      if (k + 1 < kLinks) runtime.spawn([&link, k] { link(k + 1); });
    };
    runtime.spawn_blocking([&] {
      go.wait(false);
      link(0);
    });
    go = true;
    go.notify_all();
  }
  EXPECT_EQ(ran.load(), kLinks);
}

}  // namespace
}  // namespace pivora::platform::testing
