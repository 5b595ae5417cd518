#include "tavix/devices/sensor_stall_watch.h"

#include <gtest/gtest.h>

namespace tavix::devices {
namespace {

using std::chrono::milliseconds;

TEST(SensorStallWatch, RestartsAtAFallingPaceUntilTheValuesMove) {
  const Instant t0{std::chrono::seconds(10)};
  SensorStallWatch watch(t0);
  const std::array<float, 6> still{0.1f, 0.2f, 0.3f, 0.0f, 9.8f, 0.0f};
  EXPECT_FALSE(watch.observe(still, t0));
  EXPECT_FALSE(watch.observe(still, t0 + milliseconds(499)));
  EXPECT_TRUE(watch.observe(still, t0 + milliseconds(500)));
  // Restarts two to five come a second apart, later ones ten seconds apart.
  Instant t = t0 + milliseconds(500);
  for (int restart = 2; restart <= 5; ++restart) {
    EXPECT_FALSE(watch.observe(still, t + milliseconds(999)));
    t += milliseconds(1000);
    EXPECT_TRUE(watch.observe(still, t)) << restart;
  }
  EXPECT_EQ(watch.restart_count(), 5u);
  EXPECT_FALSE(watch.observe(still, t + milliseconds(9999)));
  t += milliseconds(10000);
  EXPECT_TRUE(watch.observe(still, t));
  // Any change of any bit resets the count.
  auto moved = still;
  moved[5] = -0.0f;
  EXPECT_FALSE(watch.observe(moved, t + milliseconds(1)));
  EXPECT_EQ(watch.restart_count(), 0u);
  EXPECT_FALSE(watch.observe(moved, t + milliseconds(500)));
  EXPECT_TRUE(watch.observe(moved, t + milliseconds(501)));
}

}  // namespace
}  // namespace tavix::devices
