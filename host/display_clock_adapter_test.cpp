/*
 * Drives the display clock on the real monotonic clock, with displays opened on a scratch
 * directory. One test goes from not started to running, stopped and started again; the other
 * writes a JSON file that puts a faster display in the foreground. The clock's thread publishes
 * its figures in its own time, so what depends on them is polled with eventually before exact
 * values are checked.
 */
#include "host/display_clock_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;

// Waits on the real clock, as the display's blanks come.
using platform::testing::eventually;

TEST(DisplayClockAdapter, PacesOnTheForegroundDisplaysBlanksUntilStopped) {
  platform::testing::ScratchDir dir("display_clock");
  platform::MonotonicClock& clock = platform::system_monotonic_clock();
  auto display = open_display_clock(platform::open_displays(dir.context()), clock);
  EXPECT_FALSE(display_clock_snapshot(display.get(), clock.now())) << "not started";
  EXPECT_FALSE(display_next_slot(display.get(), clock.now(), clock.now()));

  configure_display_clock(*display, kDisplaySlots, kDisplayPhase, kDisplayModeRun);
  ASSERT_TRUE(display->running());
  // A running clock has no slot to offer until its thread has published an anchor, so the first
  // slot is polled for.
  ASSERT_TRUE(
      eventually([&] { return display_next_slot(display.get(), clock.now(), clock.now()); }));
  // One instant serves as both arguments and as the base of the comparisons, so time passing
  // between calls cannot shift the bounds.
  const MonoInstant x = clock.now();
  const auto slot = display_next_slot(display.get(), x, x);
  ASSERT_TRUE(slot);
  EXPECT_GT(*slot, x);
  EXPECT_LE(*slot - x, 17ms) << "four slots a frame: the next is within one frame";
  const DisplayTiming timing = display->timing();
  ASSERT_TRUE(timing.phase_anchor && timing.last_vblank);
  EXPECT_LE(*timing.phase_anchor, *timing.last_vblank);
  // The period is measured, not nominal: 16.7 ms give or take 2 ms.
  EXPECT_NEAR(timing.frame_period_s, 1.0 / 60.0, 0.002);

  // Four slots on each of 60 frames a second make 240.
  EXPECT_EQ(display_sync_rate(display.get()), 240u);
  const auto snap = display_clock_snapshot(display.get(), clock.now());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->display_name, "DISPLAY1");
  EXPECT_EQ(snap->refresh_hz, 60u);
  EXPECT_TRUE(snap->live);
  EXPECT_FALSE(snap->variable_refresh);
  // Asking with an instant one second ahead ages the last blank without a sleep.
  EXPECT_FALSE(display_clock_snapshot(display.get(), clock.now() + 1s)->live)
      << "a blank older than 250 ms is not live";

  configure_display_clock(*display, kDisplaySlots, kDisplayPhase, kDisplayModeStop);
  // This needs no polling, because running() reads the run value and does not wait for the thread
  // to leave.
  EXPECT_FALSE(display->running());
  EXPECT_FALSE(display_clock_snapshot(display.get(), clock.now()));
  // Leaving clears the anchor, so pacing falls back to its own period.
  EXPECT_TRUE(eventually([&] { return !display->timing().phase_anchor; }));
  EXPECT_FALSE(display_next_slot(display.get(), clock.now(), clock.now()));

  // A later start runs the thread again.
  configure_display_clock(*display, kDisplaySlots, kDisplayPhase, kDisplayModeRun);
  EXPECT_TRUE(
      eventually([&] { return display_next_slot(display.get(), clock.now(), clock.now()); }));
}

TEST(DisplayClockAdapter, SyncRateFollowsTheForegroundDisplaysRate) {
  platform::testing::ScratchDir scratch("display_clock");
  const auto dir = scratch.path();
  std::filesystem::create_directories(dir / "platform-sim");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // displays are opened. The string is raw, so the doubled backslashes are JSON escapes.
  std::ofstream(dir / "platform-sim" / "display.json")
      << R"({"monitors": [{"handle": 1, "name": "\\\\.\\DISPLAY1", "rate": 60},
                          {"handle": 2, "name": "\\\\.\\DISPLAY2", "rate": 144}],
            "foreground": 2})";
  platform::MonotonicClock& clock = platform::system_monotonic_clock();
  auto display = open_display_clock(platform::open_displays(platform::Context(dir)), clock);
  EXPECT_EQ(display_sync_rate(display.get()), 240u) << "no rate known before the thread runs";
  configure_display_clock(*display, kDisplaySlots, kDisplayPhase, kDisplayModeRun);
  // Until the rate is known the sync rate stays at 240, so the check for 4 x 144 = 576 has to wait
  // for it.
  ASSERT_TRUE(eventually([&] { return display->refresh_hz() != 0; }));
  EXPECT_EQ(display_sync_rate(display.get()), 576u);
  EXPECT_TRUE(eventually([&] {
    const auto snap = display_clock_snapshot(display.get(), clock.now());
    return snap && snap->display_name == "DISPLAY2";
  }));
}

}  // namespace
}  // namespace pivora::host
