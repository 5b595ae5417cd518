/*
 * Checks how a tick clock plans polls and outputs, sleeps between them and follows a display's
 * refresh, all on simulated time. ClockFixture ties the fakes together: the timer fake moves the
 * same FakeClock that the TickClock reads, so a sleep shows up as a jump in time and as a recorded
 * deadline. Most planning tests set rates or deadlines, call plan_tick, and then pass the plan to
 * wait_next_tick, which moves the deadlines on. Sleeps that bypass the timer land in the global
 * `slept`.
 */
#include "host/tick_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace pivora::host {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when told to, or by `step` on every reading (so spins end).
class FakeClock final : public platform::MonotonicClock {
 public:
  MonoInstant now() override {
    // The reading is taken before the step is added, so the first call returns the time the test
    // set and the second call returns that time plus one step.
    const MonoInstant t = time;
    time += step;
    return t;
  }
  MonoInstant time = MonoInstant(10s);
  Nanos step{0};
};

// Records each deadline and wakes `lateness` after it; `armed` false refuses to arm.
class FakeTimer final : public platform::HighResolutionTimer {
 public:
  explicit FakeTimer(FakeClock& clock) : clock_(clock) {}
  bool sleep_until(MonoInstant deadline) override {
    // The deadline is recorded before the `armed` check, so a refused attempt leaves an entry too.
    deadlines.push_back(deadline);
    if (!armed) return false;
    // The clock moves forward here and never back: a deadline already passed leaves the time as it
    // is.
    if (clock_.time < deadline + lateness) clock_.time = deadline + lateness;
    return true;
  }
  std::vector<MonoInstant> deadlines;
  Nanos lateness{0};
  bool armed = true;

 private:
  FakeClock& clock_;
};

// A display clock whose blanks and refresh rate the test sets.
class FakeDisplay final : public DisplayClock {
 public:
  void start(std::uint32_t s, double p, std::uint32_t m) override {
    slots = s;
    phase = p;
    mode = m;
    is_running = true;
  }
  void stop() override { is_running = false; }
  bool running() const override { return is_running; }
  DisplayTiming timing() const override { return timing_value; }
  std::uint32_t refresh_hz() const override { return refresh; }
  std::optional<DisplayClockSnapshot> snapshot(MonoInstant) const override { return std::nullopt; }
  DisplayTiming timing_value;
  std::uint32_t refresh = 0;
  std::uint32_t slots = 0;
  // Both this and the zero slot count lie outside what configure_display_clock hands on in the
  // tests below (0.0 to 0.99 and 1 to 16), so a start that did not happen can't pass for a clamped
  // one.
  double phase = -1.0;
  std::uint32_t mode = 0;
  bool is_running = false;
};

// Shared by the whole program because record_sleep is a free function with no object to write to.
// The ClockFixture constructor empties it, so a test that counts entries has to build its fixture
// first.
std::vector<Nanos> slept;
void record_sleep(Nanos d) {
  slept.push_back(d);
}

// Member order matters. `tick` is initialised last, and its initialiser calls make_timer, which
// writes `timer`; were `timer` declared after `tick`, its nullptr initialiser would wipe the
// pointer just stored.
struct ClockFixture {
  FakeClock clock;
  FakeTimer* timer = nullptr;
  FakeDisplay display;
  TickClock tick;

  ClockFixture() : tick(clock, make_timer(), &display) {
    tick.ordinary_sleep = &record_sleep;
    slept.clear();
  }
  std::unique_ptr<platform::HighResolutionTimer> make_timer() {
    auto t = std::make_unique<FakeTimer>(clock);
    // Keeps a plain pointer for inspection while ownership goes to the tick clock, so it must not
    // be used once `tick` has given up the timer.
    timer = t.get();
    return t;
  }
};

TEST(TickClock, RatesPeriodsAndQuarter) {
  struct Case {
    std::uint32_t polling, output;
    bool sync;
    std::uint32_t refresh;
    Nanos poll_period, output_period, quarter;
  };
  // The quarter is a quarter of the shorter of the two periods. With sync at 60 Hz the output runs
  // at 240 Hz, about 4.17 ms, so the 2 ms poll period decides and gives 500 µs; at 144 Hz the
  // output period of about 1.74 ms is the shorter one. An output rate of 0 takes the polling rate,
  // and with sync on the requested 1000 Hz gives way to the rate derived from the display.
  const Case cases[] = {
      {1000, 0, false, 0, 1ms, 1ms, 250us},
      {500, 2000, false, 0, 2ms, 500us, 125us},
      {500, 1000, true, 60, 2ms, Nanos(1'000'000'000 / 240), 500us},
      {500, 1000, true, 144, 2ms, Nanos(1'000'000'000 / 576), Nanos(1'000'000'000 / 576) / 4},
      {500, 1000, true, 1200, 2ms, 250us, 62500ns},
      {500, 1000, true, 0, 2ms, Nanos(1'000'000'000 / 240), 500us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.polling << "/" << c.output << " sync " << c.sync << " " << c.refresh);
    ClockFixture f;
    f.display.refresh = c.refresh;
    f.tick.set_rates(c.polling, c.output);
    f.tick.display_sync = c.sync;
    const MonoInstant now = f.clock.time;
    // A deadline exactly one quarter ahead is due; one nanosecond later it is not.
    f.tick.next_poll = now + c.quarter;
    f.tick.next_output = now + c.quarter;
    // The display timing is left at its default, so the synced cases also run without a target or
    // a lead, on the period alone.
    TickPlan plan = plan_tick(f.tick, now);
    EXPECT_EQ(plan.poll_period, c.poll_period);
    EXPECT_EQ(plan.output_period, c.output_period);
    EXPECT_FALSE(plan.target);
    EXPECT_EQ(plan.lead, Nanos::zero());
    EXPECT_TRUE(plan.poll_due);
    EXPECT_TRUE(plan.output_due);
    f.tick.next_poll += 1ns;
    f.tick.next_output += 1ns;
    plan = plan_tick(f.tick, now);
    EXPECT_FALSE(plan.poll_due);
    EXPECT_FALSE(plan.output_due);
    // With no lead and both deadlines equal, the wake time is that deadline itself; the quarter
    // widens what counts as due but does not bring the wake forward.
    EXPECT_EQ(plan.wake, now + c.quarter + 1ns);
  }
}

TEST(TickClock, DisplaySyncRateTable) {
  FakeDisplay display;
  // The rate is four outputs per refresh, held between 30 and 4000: 144 gives 576, 1200 would give
  // 4800 and stops at 4000, and 5 would give 20 and is raised to 30. An unknown refresh of 0 is
  // treated like 60 Hz.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 240}, {60, 240}, {144, 576}, {1200, 4000}, {5, 30}};
  for (auto [refresh, rate] : cases) {
    display.refresh = refresh;
    EXPECT_EQ(display_sync_rate(&display), rate) << refresh;
  }
  EXPECT_EQ(display_sync_rate(nullptr), 240u);
}

TEST(TickClock, TimerMarginClamps) {
  // The argument is a lateness in seconds and the margin stays between 50 µs and 500 µs. A
  // lateness of 0.1 ms falls between the limits, 1 ms reaches the upper one, and a negative value
  // ends at the lower one.
  EXPECT_EQ(timer_margin(0.0), 50us);
  EXPECT_EQ(timer_margin(0.0001), 250us);
  EXPECT_EQ(timer_margin(0.001), 500us);
  EXPECT_EQ(timer_margin(-1.0), 50us);
}

TEST(TickClock, DueTimeUnits) {
  // Units of 100 ns, rounded down but never below 1 for these positive waits: 199 ns gives 1 and
  // 250 ns gives 2. The largest duration must come through without overflow.
  EXPECT_EQ(due_time_units(50ns), 1);
  EXPECT_EQ(due_time_units(1ns), 1);
  EXPECT_EQ(due_time_units(199ns), 1);
  EXPECT_EQ(due_time_units(250ns), 2);
  EXPECT_EQ(due_time_units(1ms), 10'000);
  EXPECT_EQ(due_time_units(Nanos::max()), Nanos::max().count() / 100);

  ClockFixture f;
  const MonoInstant start = f.clock.time;
  // A zero wait has to return before the minimum of one unit applies, or it would arm the timer
  // for 100 ns.
  precise_sleep(f.tick, 0ns);
  EXPECT_TRUE(f.timer->deadlines.empty());
  precise_sleep(f.tick, 50ns);
  ASSERT_EQ(f.timer->deadlines.size(), 1u);
  // The 50 ns request was raised to one whole unit before the deadline was computed.
  EXPECT_EQ(f.timer->deadlines[0], start + 100ns);
  EXPECT_TRUE(slept.empty());
}

TEST(TickClock, SleepFallsBackWithoutTimer) {
  ClockFixture f;
  f.timer->armed = false;
  precise_sleep(f.tick, 3ms);
  ASSERT_EQ(slept.size(), 1u);
  // The fallback receives the full duration, since the refused timer consumed no time.
  EXPECT_EQ(slept[0], 3ms);

  FakeClock clock;
  TickClock bare(clock, nullptr);
  bare.ordinary_sleep = &record_sleep;
  sleep_until(bare, clock.time + 2ms);
  sleep_until(bare, clock.time - 2ms);  // passed: no sleep
  // One entry comes from the fixture's 3 ms sleep above and one from the 2 ms wait here, so the
  // wait for a past instant added none.
  ASSERT_EQ(slept.size(), 2u);
  EXPECT_EQ(slept[1], 2ms);
}

TEST(TickClock, OverrunDropsMissedDeadlines) {
  ClockFixture f;
  f.tick.set_rates(1000, 0);
  const MonoInstant start = f.clock.time;
  TickPlan plan = plan_tick(f.tick, start);
  ASSERT_TRUE(plan.poll_due);
  ASSERT_TRUE(plan.output_due);
  // The pass took 10 ms: the deadlines restart from now instead of ten catch-up passes.
  f.clock.time = start + 10ms;
  // Advancing by one period would give start + 1 ms, which is already 9 ms in the past, more than
  // a period, so both deadlines jump to the current time.
  wait_next_tick(f.tick, plan);
  EXPECT_EQ(f.tick.next_poll, start + 10ms);
  EXPECT_EQ(f.tick.next_output, start + 10ms);

  // A pass within one period keeps the grid.
  plan = plan_tick(f.tick, f.clock.time);
  const MonoInstant grid = f.tick.next_poll;
  // The pass ends at grid + 1.5 ms while the next deadline is grid + 1 ms. Being 0.5 ms late is
  // less than one period, so the deadline stays on the grid and the delay does not shift later
  // ticks.
  f.clock.time += 1500us;
  wait_next_tick(f.tick, plan);
  EXPECT_EQ(f.tick.next_poll, grid + 1ms);
}

TEST(TickClock, WaitNextTickSleepsToTheEarlierDeadline) {
  ClockFixture f;
  f.tick.set_rates(500, 2000);
  const MonoInstant start = f.clock.time;
  const TickPlan plan = plan_tick(f.tick, start);
  wait_next_tick(f.tick, plan);
  EXPECT_EQ(f.tick.next_poll, start + 2ms);
  EXPECT_EQ(f.tick.next_output, start + 500us);
  // Both deadlines were due and both advanced, by 2 ms and by 500 µs, yet there is one sleep, to
  // the nearer of them.
  ASSERT_EQ(f.timer->deadlines.size(), 1u);
  EXPECT_EQ(f.timer->deadlines[0], start + 500us);
}

TEST(TickClock, DisplayGrid) {
  FakeDisplay display;
  const MonoInstant blank = MonoInstant(5s);
  const double period = 1.0 / 60.0;
  display.timing_value = {blank, period, blank};
  // At 60 Hz a frame of about 16.67 ms holds four slots of about 4.17 ms, and the first slot lies
  // an eighth of a frame, about 2.08 ms, after the anchor.
  const Nanos slot = std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(period / 4));
  const Nanos phase = std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(period / 8));
  // Going from fractional seconds to whole nanoseconds loses a little on each side, so instants
  // are compared with a 10 ns tolerance.
  const auto near = [](MonoInstant a, MonoInstant b) { return std::chrono::abs(a - b) <= 10ns; };
  struct Case {
    MonoInstant x;
    MonoInstant expected;
  };
  const Case cases[] = {
      {blank, blank + phase},                 // before the first slot of the frame
      {blank + phase, blank + phase + slot},  // strictly after a slot instant
      {blank + phase + 1ns, blank + phase + slot},
      {blank + phase + 3 * slot + 1us, blank + phase + 4 * slot},
      {blank - 1ms, blank + phase},  // an instant before the blank
  };
  for (const Case& c : cases) {
    // The second argument is the instant to search from and the third is the current time, from
    // which the blank's age is judged. A search point before the blank is therefore valid.
    const auto slot_at = display_next_slot(&display, c.x, blank + 1ms);
    ASSERT_TRUE(slot_at);
    EXPECT_TRUE(near(*slot_at, c.expected))
        << (c.x - blank).count() << " -> " << (*slot_at - blank).count() << " expected "
        << (c.expected - blank).count();
    EXPECT_GT(*slot_at, c.x);
  }
  // A blank older than 250 ms gives no grid, nor does a clock without a blank or a period.
  EXPECT_TRUE(display_next_slot(&display, blank, blank + 250ms));
  EXPECT_FALSE(display_next_slot(&display, blank, blank + 250ms + 1ns));
  display.timing_value = {std::nullopt, period, blank};
  EXPECT_FALSE(display_next_slot(&display, blank, blank));
  // The grid follows the phase anchor, which a variable-refresh display holds behind the last
  // blank; a fresh blank without an anchor (the thread has stopped) gives no grid.
  display.timing_value = {blank, period, blank - phase};
  const auto held = display_next_slot(&display, blank, blank);
  ASSERT_TRUE(held);
  // With the anchor one phase before the blank, a slot falls on the blank itself. The result must
  // lie strictly after the search instant, so the next slot is returned.
  EXPECT_TRUE(near(*held, blank + slot));
  display.timing_value = {blank, period, std::nullopt};
  EXPECT_FALSE(display_next_slot(&display, blank, blank));
  display.timing_value = {blank, 0.0, blank};
  EXPECT_FALSE(display_next_slot(&display, blank, blank));
  EXPECT_FALSE(display_next_slot(nullptr, blank, blank));
}

TEST(TickClock, StaleBlankRunsOnTheFallbackPeriod) {
  ClockFixture f;
  f.tick.display_sync = true;
  f.display.refresh = 60;
  // The blank is 300 ms old, past the 250 ms limit, so no slot is found and the output runs on the
  // fixed 240 Hz period without a lead.
  f.display.timing_value = {f.clock.time - 300ms, 1.0 / 60.0, f.clock.time - 300ms};
  const TickPlan plan = plan_tick(f.tick, f.clock.time);
  EXPECT_FALSE(plan.target);
  EXPECT_EQ(plan.lead, Nanos::zero());
  EXPECT_EQ(plan.output_period, Nanos(1'000'000'000 / 240));
}

TEST(TickClock, LeadIsCappedAtFourFifthsOfThePeriod) {
  ClockFixture f;
  f.tick.display_sync = true;
  f.display.refresh = 144;
  f.display.timing_value = {f.clock.time, 1.0 / 144.0, f.clock.time};
  f.tick.timer_lateness = 0.0;  // margin 50 µs
  f.tick.output_cost = 200us;
  TickPlan plan = plan_tick(f.tick, f.clock.time);
  ASSERT_TRUE(plan.target);
  // Planning also writes to the tick clock: the output deadline is moved onto the slot that was
  // found.
  EXPECT_EQ(f.tick.next_output, *plan.target);
  EXPECT_NEAR(static_cast<double>(plan.lead.count()), 350'000.0, 100.0);  // 1.5 × cost + margin

  // Uncapped, the lead would be 1.5 × 2 ms + 50 µs = 3.05 ms, longer than the output period of
  // about 1.74 ms. The cap holds it at about 1.39 ms.
  f.tick.output_cost = 2ms;
  plan = plan_tick(f.tick, f.clock.time);
  const double cap = 0.8 * 1e9 / 576.0;
  EXPECT_NEAR(static_cast<double>(plan.lead.count()), cap, 1000.0);
  EXPECT_EQ(plan.wake, std::min(f.tick.next_poll, *plan.target - plan.lead));
}

TEST(TickClock, SyncedWaitReplansWithinAMillisecond) {
  ClockFixture f;
  f.tick.display_sync = true;
  f.display.refresh = 60;
  f.display.timing_value = {f.clock.time, 1.0 / 60.0, f.clock.time};
  f.tick.set_rates(250, 0);
  // Polling is 4 ms away, so a sleep that ends within 1 ms can't have been set by the polling
  // deadline.
  f.tick.next_poll = f.clock.time + 4ms;
  const MonoInstant start = f.clock.time;
  const TickPlan plan = plan_tick(f.tick, start);
  wait_next_tick(f.tick, plan);
  ASSERT_EQ(f.timer->deadlines.size(), 1u);
  EXPECT_LE(f.timer->deadlines[0], start + 1ms);
}

TEST(TickClock, OutputCostLearnsCappedSamples) {
  ClockFixture f;
  TickPlan plan;
  plan.now = f.clock.time;
  update_output_cost(f.tick, plan, plan.now + 5ms);
  EXPECT_EQ(f.tick.output_cost, kInitialOutputCost);  // no target: nothing learned
  plan.target = plan.now + 4ms;
  // The pass took 5 ms but counts as 2 ms. Uncapped, the average would become 0.7 + 0.625 = 1.325
  // ms, so one slow pass would raise the lead far more.
  update_output_cost(f.tick, plan, plan.now + 5ms);
  EXPECT_EQ(f.tick.output_cost, Nanos(700'000 + 250'000));  // 0.875 × 0.8 ms + 0.125 × 2 ms
}

TEST(TickClock, PreciseWaitSleepsToTheMarginThenSpins) {
  ClockFixture f;
  // The spin reads the clock until the target has passed; with a step of zero it would never end
  // here.
  f.clock.step = 1us;
  f.tick.timer_lateness = 0.0;  // margin 50 µs
  f.timer->lateness = 20us;
  const MonoInstant start = f.clock.time;
  wait_until_precise(f.tick, start + 1ms);
  ASSERT_EQ(f.timer->deadlines.size(), 1u);
  // The sleep length is 1 ms less the 50 µs margin, or 950 µs, counted from the second reading at
  // start + 1 µs. The timer wakes 20 µs late, at start + 971 µs, and the spin covers the rest.
  EXPECT_EQ(f.timer->deadlines[0], start + 1us + 950us);  // read once to plan, once to arm
  EXPECT_GE(f.clock.time, start + 1ms);
  EXPECT_GT(f.tick.timer_lateness, 0.0);
  EXPECT_LE(f.tick.timer_lateness, 0.05 * 0.001);

  // A target already past returns at once: no sleep, no learning.
  const double learned = f.tick.timer_lateness;
  wait_until_precise(f.tick, f.clock.time - 1us);
  EXPECT_EQ(f.timer->deadlines.size(), 1u);
  // Exact equality of doubles is right here, because an unchanged value must not have been written
  // at all.
  EXPECT_EQ(f.tick.timer_lateness, learned);
}

TEST(TickClock, ResetDeadlines) {
  ClockFixture f;
  // Moved away from its initial value first, so that the check at the end shows the reset
  // restoring it.
  f.tick.output_cost = 3ms;
  f.clock.time += 7s;
  f.tick.reset_deadlines();
  EXPECT_EQ(f.tick.next_poll, f.clock.time);
  EXPECT_EQ(f.tick.next_output, f.clock.time);
  EXPECT_EQ(f.tick.anchor, f.clock.time);
  EXPECT_EQ(f.tick.output_cost, kInitialOutputCost);
}

TEST(DisplayClockControl, ClampsAndStops) {
  FakeDisplay display;
  // Slot counts are held to 1 to 16 and the phase to 0.0 to 0.99, so a phase of 2.0 becomes 0.99
  // and never reaches a full 1.0.
  configure_display_clock(display, 0, 2.0, kDisplayModeRun);
  EXPECT_TRUE(display.is_running);
  EXPECT_EQ(display.slots, 1u);
  EXPECT_DOUBLE_EQ(display.phase, 0.99);
  configure_display_clock(display, 40, -1.0, kDisplayModeRun);
  EXPECT_EQ(display.slots, 16u);
  EXPECT_DOUBLE_EQ(display.phase, 0.0);
  configure_display_clock(display, kDisplaySlots, kDisplayPhase, kDisplayModeStop);
  EXPECT_FALSE(display.is_running);
}

}  // namespace
}  // namespace pivora::host
