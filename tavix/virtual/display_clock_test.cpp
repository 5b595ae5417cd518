#include "tavix/virtual/display_clock.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"

namespace tavix::virtual_devices {
namespace {

namespace pp = pivora::platform;
using namespace std::chrono_literals;

using pp::testing::FakeClock;

std::u16string gdi(std::u16string_view text) {
  std::u16string out(text);
  out.resize(pp::kGdiDeviceNameLength, u'\0');
  return out;
}

// Monitors whose blanks come at listed intervals on the fake clock.
class FakeDisplays final : public pp::Displays {
 public:
  struct Monitor {
    std::u16string name;
    std::uint32_t rate = 0;
    std::vector<std::chrono::nanoseconds> intervals;  // repeated
    bool failing = false;
  };

  explicit FakeDisplays(FakeClock& clock) : clock_(clock) {}

  pp::MonitorHandle foreground_monitor() override { return foreground; }
  std::optional<std::u16string> device_name(pp::MonitorHandle m) override {
    if (!monitors.contains(m)) return std::nullopt;
    return gdi(monitors[m].name);
  }
  std::optional<std::uint32_t> refresh_rate(std::u16string_view name) override {
    for (auto& [h, m] : monitors) {
      if (gdi(m.name) == name) return m.rate;
    }
    return std::nullopt;
  }
  std::expected<std::unique_ptr<pp::DisplayAdapter>, pp::WindowsError> open_adapter(
      std::u16string_view name) override {
    for (auto& [h, m] : monitors) {
      if (gdi(m.name) == name) {
        ++opens;
        return std::make_unique<Adapter>(*this, m);
      }
    }
    return std::unexpected(pp::WindowsError{2});
  }

  std::map<pp::MonitorHandle, Monitor> monitors;
  pp::MonitorHandle foreground = 1;
  int opens = 0;

 private:
  class Adapter final : public pp::DisplayAdapter {
   public:
    Adapter(FakeDisplays& owner, Monitor& m) : owner_(owner), monitor_(m) {}
    std::expected<void, pp::WindowsError> wait_for_vertical_blank() override {
      if (monitor_.failing) return std::unexpected(pp::WindowsError{31});
      owner_.clock_.t += monitor_.intervals[next_++ % monitor_.intervals.size()];
      return {};
    }

   private:
    FakeDisplays& owner_;
    Monitor& monitor_;
    std::size_t next_ = 0;
  };
  FakeClock& clock_;
};

struct Rig {
  Rig() : displays(clock), loop(displays, clock, [this](std::chrono::nanoseconds d) { clock.t += d; }, shared) {}
  void steps(int n) {
    for (int i = 0; i < n; ++i) loop.step();
  }
  FakeClock clock;
  FakeDisplays displays;
  DisplayClockShared shared;
  DisplayClockLoop loop;
};

constexpr auto k60 = std::chrono::nanoseconds(16'666'667);

TEST(DisplayClock, SteadySixtyHertzPublishesTheMedian) {
  Rig rig;
  rig.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 60, {k60, k60, 16'600'000ns, 16'700'000ns}};
  rig.steps(1);
  EXPECT_EQ(rig.shared.display_name(), "DISPLAY1");
  EXPECT_EQ(rig.shared.nominal_rate.load(), 60u);
  auto snap = rig.shared.snapshot();
  ASSERT_TRUE(snap.phase_anchor) << "a known rate gives timing from the first blank";
  EXPECT_DOUBLE_EQ(snap.frame_period_s, 1.0 / 60);
  rig.steps(3);
  EXPECT_EQ(rig.loop.interval_count(), 3u);
  snap = rig.shared.snapshot();
  EXPECT_NEAR(snap.frame_period_s, 0.016666667, 1e-9);
  EXPECT_NEAR(snap.frame_rate, 60.0f, 0.01f);
  EXPECT_FALSE(snap.variable_refresh);
  EXPECT_EQ(snap.last_vblank, rig.clock.t);
  EXPECT_EQ(*snap.phase_anchor, rig.clock.t) << "each blank at least 0.6 periods on moves it";
}

TEST(DisplayClock, WithoutARateTimingWaitsForThreeIntervals) {
  Rig rig;
  rig.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 1, {10ms, 10ms, 12ms}};
  rig.steps(3);
  EXPECT_EQ(rig.shared.nominal_rate.load(), 0u) << "1 means the hardware default: unknown";
  EXPECT_FALSE(rig.shared.snapshot().phase_anchor);
  rig.steps(1);
  const auto snap = rig.shared.snapshot();
  ASSERT_TRUE(snap.phase_anchor);
  EXPECT_DOUBLE_EQ(snap.frame_period_s, 0.010);
  EXPECT_FLOAT_EQ(snap.frame_rate, 100.0f);
}

TEST(DisplayClock, VariableRefreshFollowsTheRatioRule) {
  const auto p144 = std::chrono::nanoseconds(6'944'444);
  // 48 Hz on a 144 Hz display: three nominal frames each, regular.
  Rig whole;
  whole.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 144, {3 * p144}};
  whole.steps(12);
  EXPECT_FALSE(whole.shared.snapshot().variable_refresh);
  EXPECT_NEAR(whole.shared.snapshot().frame_period_s, 3 * 0.006944444, 1e-6);

  // A ratio of 1.5 is irregular: variable refresh, the nominal period, the anchor held.
  Rig vrr;
  vrr.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 144,
                              {std::chrono::nanoseconds(p144.count() * 3 / 2)}};
  vrr.steps(10);
  auto snap = vrr.shared.snapshot();
  EXPECT_TRUE(snap.variable_refresh);
  EXPECT_NEAR(snap.frame_period_s, 1.0 / 144, 1e-12);
  EXPECT_NEAR(snap.frame_rate, 96.0f, 0.01f);
  const auto held = *snap.phase_anchor;
  vrr.steps(3);
  EXPECT_EQ(*vrr.shared.snapshot().phase_anchor, held);

  // With the fixed-rate flag the measured period is used and the anchor moves again.
  vrr.shared.fixed_rate = true;
  vrr.steps(1);
  snap = vrr.shared.snapshot();
  EXPECT_TRUE(snap.variable_refresh);
  EXPECT_NEAR(snap.frame_period_s, 1.5 / 144, 1e-6);
  EXPECT_EQ(*snap.phase_anchor, vrr.clock.t);
}

TEST(DisplayClock, MovingToAnotherDisplayRestartsWithinHalfASecond) {
  Rig rig;
  rig.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 60, {k60}};
  rig.displays.monitors[2] = {u"\\\\.\\DISPLAY2", 144, {std::chrono::nanoseconds(6'944'444)}};
  rig.steps(10);
  EXPECT_EQ(rig.loop.interval_count(), 9u);
  rig.displays.foreground = 2;
  const auto moved = rig.clock.t;
  while (rig.shared.display_name() != "DISPLAY2") {
    rig.steps(1);
    ASSERT_LT(rig.clock.t - moved, 520ms);
  }
  EXPECT_EQ(rig.displays.opens, 2);
  EXPECT_EQ(rig.shared.nominal_rate.load(), 144u);
  EXPECT_LE(rig.loop.interval_count(), 0u);
  EXPECT_DOUBLE_EQ(rig.shared.snapshot().frame_period_s, 1.0 / 144);
  EXPECT_EQ(*rig.shared.snapshot().phase_anchor, rig.clock.t) << "the anchor starts again";
}

TEST(DisplayClock, TenFailedWaitsReopenTheAdapter) {
  Rig rig;
  rig.displays.monitors[1] = {u"\\\\.\\DISPLAY1", 60, {k60}, true};
  rig.steps(9);
  EXPECT_TRUE(rig.loop.has_adapter());
  rig.steps(1);
  EXPECT_FALSE(rig.loop.has_adapter());
  EXPECT_FALSE(rig.loop.display());
  rig.displays.monitors[1].failing = false;
  rig.steps(2);
  EXPECT_EQ(rig.displays.opens, 2);
  EXPECT_TRUE(rig.loop.has_adapter());

  // Without an adapter the loop only looks again every half second.
  Rig none;
  none.steps(2);
  EXPECT_EQ(none.clock.t, MonoInstant(std::chrono::seconds(100)) + 1s);
  EXPECT_FALSE(none.shared.snapshot().phase_anchor);
}

TEST(DisplayClock, QueryKeepsTheDisplayWhenOnlyItsHandleChanged) {
  FakeClock clock;
  FakeDisplays displays(clock);
  displays.monitors[1] = {u"\\\\.\\DISPLAY1", 60, {k60}};
  displays.monitors[5] = {u"\\\\.\\DISPLAY1", 60, {k60}};
  std::optional<ClockDisplay> current;
  current = query_foreground_display(displays, current, false);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->name, "DISPLAY1");
  EXPECT_FALSE(query_foreground_display(displays, current, false)) << "same monitor";
  displays.foreground = 5;
  EXPECT_FALSE(query_foreground_display(displays, current, false));
  EXPECT_EQ(current->monitor, 5u) << "same name and rate: only the handle follows";
  displays.monitors[1].rate = displays.monitors[5].rate = 75;  // the mode changed
  EXPECT_FALSE(query_foreground_display(displays, current, false)) << "same monitor, no force";
  const auto changed = query_foreground_display(displays, current, true);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->rate, 75u);
}

TEST(DisplayClock, TheThreadEndsWhenStoppedAndClearsTheAnchor) {
  auto displays =
      pp::open_displays(pp::Context(std::filesystem::path(::testing::TempDir()) / "no-such-dir"));
  DisplayClockThread thread(std::move(displays), pp::system_monotonic_clock());
  thread.start(4, false);
  EXPECT_TRUE(pp::testing::eventually([&] { return thread.shared().snapshot().phase_anchor; }));
  EXPECT_EQ(thread.shared().display_name(), "DISPLAY1");
  thread.stop();
  EXPECT_TRUE(pp::testing::eventually([&] { return !thread.running(); }));
  EXPECT_FALSE(thread.shared().snapshot().phase_anchor);
}

}  // namespace
}  // namespace tavix::virtual_devices
