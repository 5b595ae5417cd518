/*
 * Checks the displays that open_displays gives for a scratch data directory, once with no state
 * file and once with a display.json that describes three monitors. The second test writes its file
 * before it opens the displays, then looks monitors up by handle and by device name and waits on
 * their adapters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "pivora/platform/display.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/windows_error.h"

namespace pivora::platform {
namespace {

using testing::error_of;

// Pads with zero units to kGdiDeviceNameLength, because comparing two u16strings counts their
// length too; a longer text would be cut.
std::u16string name16(std::u16string_view text) {
  std::u16string out(text);
  out.resize(kGdiDeviceNameLength, u'\0');
  return out;
}

TEST(SimDisplays, WithoutStateThereIsOnePrimarySixtyHertzMonitor) {
  testing::ScratchDir dir("display_sim");
  auto displays = open_displays(dir.context());
  const MonitorHandle m = displays->foreground_monitor();
  ASSERT_NE(m, 0u);
  const auto name = displays->device_name(m);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, name16(u"\\\\.\\DISPLAY1"));
  EXPECT_EQ(displays->refresh_rate(*name), 60u);
  auto adapter = displays->open_adapter(*name);
  ASSERT_TRUE(adapter);
  EXPECT_TRUE((*adapter)->wait_for_vertical_blank());
}

TEST(SimDisplays, ForegroundMonitorIntervalsAndFaultsFollowTheState) {
  testing::ScratchDir dir("display_sim");
  std::filesystem::create_directories(sim::sim_dir(dir.path()));
  std::ofstream(sim::sim_dir(dir.path()) / "display.json") << R"({
    "monitors": [{"handle": 1, "name": "\\\\.\\DISPLAY1", "rate": 60, "primary": true},
                 {"handle": 7, "name": "\\\\.\\DISPLAY2", "rate": 144, "intervals_ms": [2, 3]},
                 {"handle": 9, "name": "\\\\.\\DISPLAY3", "wait_error": 31, "info_error": true}],
    "foreground": 7})";
  auto displays = open_displays(dir.context());
  EXPECT_EQ(displays->foreground_monitor(), 7u);
  // Monitor 9 has "info_error", so its name lookup fails, yet its adapter still opens by name
  // below.
  EXPECT_FALSE(displays->device_name(9));
  const auto name = name16(u"\\\\.\\DISPLAY2");
  EXPECT_EQ(displays->refresh_rate(name), 144u);
  // Blanks are counted from the adapter's opening.
  const auto start = std::chrono::steady_clock::now();
  auto adapter = std::move(*displays->open_adapter(name));
  // Taken in turn, the intervals of 2 and 3 ms make four blanks last 2 + 3 + 2 + 3 = 10 ms, the
  // least time accepted below.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(adapter->wait_for_vertical_blank());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  auto failing = std::move(*displays->open_adapter(name16(u"\\\\.\\DISPLAY3")));
  EXPECT_EQ(error_of(failing->wait_for_vertical_blank()), 31u);
  // No monitor in the state has this name.
  EXPECT_EQ(error_of(displays->open_adapter(name16(u"\\\\.\\DISPLAY9"))), 2u);
}

}  // namespace
}  // namespace pivora::platform
