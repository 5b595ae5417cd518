#include "desktop/engine_client/watchdog.h"

#include <gtest/gtest.h>

#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/fake_clock.h"

namespace pivora::desktop::engine_client {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

class WatchdogTest : public testing::EngineFixture {
 protected:
  void start() {
    std::lock_guard lock(client_->lifecycle());
    ASSERT_TRUE(start_engine(client_));
  }
  // Waits until the engine held has ended by itself.
  bool ended() {
    return eventually([&] { return client_->process_ended().value_or(false); });
  }
  std::size_t failures() {
    const auto logs = client_->snapshot().logs;
    return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), kEngineFailed));
  }

  platform::testing::FakeClock clock_;
};

TEST_F(WatchdogTest, SilenceLimitEdges) {
  script("hang\n");
  make_client({}, &clock_);
  start();
  Watchdog watchdog(client_);
  clock_.t += 6s;
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().restart_count, 0u);
  clock_.t += 1ns;
  EXPECT_TRUE(watchdog.check());
  const auto snapshot = client_->snapshot();
  EXPECT_EQ(snapshot.restart_count, 1u);
  EXPECT_EQ(snapshot.status.state, "idle");
  EXPECT_EQ(snapshot.status.message, kEngineRecovered);
  EXPECT_EQ(failures(), 1u);
  EXPECT_TRUE(client_->holds_process());
}

TEST_F(WatchdogTest, PreparingOutputHasTheLongerLimit) {
  script("status preparing_output\nhang\n");
  make_client({}, &clock_);
  start();
  ASSERT_TRUE(eventually([&] { return client_->snapshot().status.state == "preparing_output"; }));
  Watchdog watchdog(client_);
  clock_.t += 100s;
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().restart_count, 0u);
  clock_.t += 21s;
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().restart_count, 1u);
}

TEST_F(WatchdogTest, ThreeRestartsAMinuteThenFaultedThenAgainOnceTheyAge) {
  script("exit 1\n");
  make_client({}, &clock_);
  start();
  Watchdog watchdog(client_);
  for (std::uint32_t restarts = 1; restarts <= 3; ++restarts) {
    ASSERT_TRUE(ended());
    clock_.t += 1s;
    EXPECT_TRUE(watchdog.check());
    EXPECT_EQ(client_->snapshot().restart_count, restarts);
  }
  ASSERT_TRUE(ended());
  EXPECT_TRUE(watchdog.check());
  auto snapshot = client_->snapshot();
  EXPECT_EQ(snapshot.restart_count, 3u);
  EXPECT_EQ(snapshot.status.state, "faulted");
  EXPECT_FALSE(snapshot.status.emitting);
  EXPECT_EQ(snapshot.status.message, kEngineFaulted);
  EXPECT_FALSE(client_->holds_process());
  EXPECT_EQ(failures(), 4u);
  // Given up: nothing held, nothing done.
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(failures(), 4u);

  // A user restart fails again while the first restart is younger than 60 s: given up at once.
  {
    std::lock_guard lock(client_->lifecycle());
    ASSERT_TRUE(client_->restart());
  }
  ASSERT_TRUE(ended());
  clock_.t += 57s;  // the first watchdog restart is now 59 s old
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().status.state, "faulted");
  // Once it is 60 s old, restarts are allowed again.
  {
    std::lock_guard lock(client_->lifecycle());
    ASSERT_TRUE(client_->restart());
  }
  ASSERT_TRUE(ended());
  clock_.t += 1s;
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().status.message, kEngineRecovered);
  EXPECT_TRUE(client_->holds_process());
}

TEST_F(WatchdogTest, AFailedRestartShowsItsText) {
  script("exit 1\n");
  make_client({}, &clock_);
  start();
  ASSERT_TRUE(ended());
  std::filesystem::remove(program());
  Watchdog watchdog(client_);
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().status.message, kEngineFilesMissing);
  EXPECT_TRUE(log_has(kEngineFilesMissing));
  EXPECT_FALSE(client_->holds_process());
}

TEST_F(WatchdogTest, AnEngineTerminatedForItsProtocolIsLeftStopped) {
  script("hello 32\nhang\n");
  make_client({}, &clock_);
  start();
  ASSERT_TRUE(eventually([&] { return !client_->holds_process(); }));
  clock_.t += 60s;
  Watchdog watchdog(client_);
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().restart_count, 0u);
  EXPECT_EQ(failures(), 0u);
}

TEST_F(WatchdogTest, ABusyLifecycleLockSkipsTheCheck) {
  script("exit 1\n");
  make_client({}, &clock_);
  start();
  ASSERT_TRUE(ended());
  Watchdog watchdog(client_);
  {
    std::lock_guard busy(client_->lifecycle());
    std::thread([&] { EXPECT_TRUE(watchdog.check()); }).join();
    EXPECT_EQ(client_->snapshot().restart_count, 0u);
  }
  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(client_->snapshot().restart_count, 1u);
}

TEST_F(WatchdogTest, ExitingEndsTheWatchdog) {
  script("hang\n");
  Timing short_stop;
  short_stop.stop_wait = 100ms;
  make_client(short_stop, &clock_);
  start();
  Watchdog watchdog(client_, {}, [](std::chrono::milliseconds) {});
  client_->exit();
  EXPECT_FALSE(watchdog.check());
  watchdog.run();  // returns at once
  EXPECT_FALSE(client_->holds_process());
}

}  // namespace
}  // namespace pivora::desktop::engine_client
