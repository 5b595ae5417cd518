/*
 * Pins three decisions: which window label may issue overlay commands, when an engine status
 * counts as live, and how old a status may be. The tests pass hand-made values straight in, so no
 * window, engine or running clock is involved.
 */
#include "desktop/overlay/overlay_guards.h"

#include <gtest/gtest.h>

namespace pivora::desktop::overlay {
namespace {

using namespace std::chrono_literals;

TEST(OverlayGuards, OnlyTheMainWindowAndTheOverlayMayAsk) {
  EXPECT_TRUE(reject_overlay_window_command("main"));
  EXPECT_TRUE(reject_overlay_window_command("controller-overlay"));
  // Labels match exactly and by case, so "Main" and the empty label are refused like a foreign
  // window.
  for (const char* label : {"binding-window", "game-calibration", "Main", ""}) {
    const auto refused = reject_overlay_window_command(label);
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error(), "请在 Pivora 查看悬浮手柄");
  }
}

TEST(OverlayGuards, LiveOnlyForAFreshStatusOfAReadyEngineWithADevice) {
  struct Row {
    const char* state;
    bool live;
  };
  const Row rows[] = {{"running", true},    {"observing", true}, {"calibrating", true},
                      {"navigating", true}, {"capturing", true}, {"capture_release", true},
                      {"idle", false},      {"waiting", false},  {"preparing_output", false},
                      {"Running", false},   {"", false}};
  protocol::Status status;
  // The device stays set for the whole table, so the state alone decides each row. It is removed
  // at the end to show that even "running" is not live without one.
  status.device = records::InputDevice{};
  for (const Row& row : rows) {
    status.state = row.state;
    EXPECT_EQ(overlay_active_for_status(status, true, true), row.live) << row.state;
    // A restarted engine that has not greeted yet, or a stale status: nothing, whatever the state.
    EXPECT_FALSE(overlay_active_for_status(status, false, true)) << row.state;
    EXPECT_FALSE(overlay_active_for_status(status, true, false)) << row.state;
  }
  status.state = "running";
  status.device.reset();
  EXPECT_FALSE(overlay_active_for_status(status, true, true));
}

TEST(OverlayGuards, FreshMeansYoungerThan600WholeMilliseconds) {
  const platform::MonoInstant now{100s};
  // A status that never arrived is not fresh.
  EXPECT_FALSE(status_fresh(std::nullopt, now));
  EXPECT_TRUE(status_fresh(now, now));
  EXPECT_TRUE(status_fresh(now - 599ms, now));
  EXPECT_TRUE(status_fresh(now - 599ms - 999us, now));  // still 599 whole milliseconds
  EXPECT_FALSE(status_fresh(now - 600ms, now));
  EXPECT_FALSE(status_fresh(now - 10s, now));
}

}  // namespace
}  // namespace pivora::desktop::overlay
