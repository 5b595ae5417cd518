#include "host/tick_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace pivora::host {

namespace {

using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;

constexpr Nanos kOneSecond = std::chrono::seconds(1);
constexpr Nanos kReplanWhileSynced = std::chrono::milliseconds(1);
constexpr Nanos kOutputCostCap = std::chrono::milliseconds(2);
constexpr double kMaxLateSample = 0.001;

void thread_sleep(Nanos duration) {
  std::this_thread::sleep_for(duration);
}

inline void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

Nanos to_nanos(double seconds) {
  return duration_cast<Nanos>(Seconds(seconds));
}

Nanos period_of(std::uint32_t hz) {
  if (hz == 0) throw std::logic_error("tick rate of 0 Hz");
  return kOneSecond / hz;
}

// `instant` − `amount`, or `instant` itself when that would go below the clock's origin.
MonoInstant minus_or_same(MonoInstant instant, Nanos amount) {
  if (instant.time_since_epoch() < amount) return instant;
  return instant - amount;
}

}  // namespace

void configure_display_clock(DisplayClock& display, std::uint32_t slots, double phase,
                             std::uint32_t mode) {
  if (mode == kDisplayModeStop) {
    display.stop();
    return;
  }
  // NaN fails both comparisons of clamp's contract; it counts as no phase.
  const double kept_phase = std::isnan(phase) ? 0.0 : std::clamp(phase, 0.0, 0.99);
  display.start(std::clamp<std::uint32_t>(slots, 1, 16), kept_phase, mode);
}

TickClock::TickClock(platform::MonotonicClock& c, std::unique_ptr<platform::HighResolutionTimer> t,
                     DisplayClock* d)
    : clock(&c), timer(std::move(t)), display(d), ordinary_sleep(&thread_sleep) {
  reset_deadlines();
}

void TickClock::reset_deadlines() {
  const MonoInstant now = clock->now();
  next_poll = now;
  next_output = now;
  anchor = now;
  output_cost = kInitialOutputCost;
}

std::int64_t due_time_units(Nanos duration) {
  const std::int64_t units = duration.count() / 100;
  return std::clamp<std::int64_t>(units, 1, std::numeric_limits<std::int64_t>::max());
}

void precise_sleep(TickClock& clock, Nanos duration) {
  if (duration <= Nanos::zero()) return;
  precise_sleep(clock, duration, clock.timer ? clock.clock->now() : MonoInstant{});
}

void precise_sleep(TickClock& clock, Nanos duration, MonoInstant now) {
  if (duration <= Nanos::zero()) return;
  if (clock.timer) {
    const std::int64_t units = due_time_units(duration);
    // Far beyond any real wait; keeps the deadline's arithmetic from overflowing.
    const std::int64_t capped = std::min<std::int64_t>(units, std::int64_t{1} << 52);
    if (clock.timer->sleep_until(now + Nanos(capped * 100))) return;
  }
  clock.ordinary_sleep(duration);
}

void boost_engine_thread() {
  platform::boost_thread_priority();
}

Nanos timer_margin(double timer_lateness) {
  const double margin = std::clamp(2.0 * timer_lateness + 0.00005, 0.00005, 0.0005);
  return to_nanos(margin);
}

std::uint32_t display_sync_rate(const DisplayClock* display) {
  const std::uint32_t refresh = display ? display->refresh_hz() : 0;
  const std::uint64_t rate = 4ull * (refresh != 0 ? refresh : 60);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rate, 30, 4000));
}

std::optional<MonoInstant> display_next_slot(const DisplayClock* display, MonoInstant x,
                                             MonoInstant now) {
  if (!display) return std::nullopt;
  const DisplayTiming timing = display->timing();
  if (!timing.last_vblank || now - *timing.last_vblank > kStaleBlank) return std::nullopt;
  if (!timing.phase_anchor) return std::nullopt;
  const double period = timing.frame_period_s;
  // A display clock that has not measured a frame yet gives no grid.
  if (!(period > 0.0) || !std::isfinite(period)) return std::nullopt;
  const MonoInstant last = *timing.phase_anchor;
  const double slot = period / kDisplaySlots;
  const double phase = std::min(std::max(kDisplayPhase, 0.0), 0.99) * period;
  const double since = duration_cast<Seconds>(x - last).count();
  const double k = std::floor((since - phase) / slot);
  const MonoInstant first = last + to_nanos(phase + (k + 1.0) * slot);
  if (first > x) return first;
  return last + to_nanos(phase + (k + 2.0) * slot);
}

std::optional<DisplayClockSnapshot> display_clock_snapshot(const DisplayClock* display,
                                                           MonoInstant now) {
  if (!display) return std::nullopt;
  return display->snapshot(now);
}

TickPlan plan_tick(TickClock& clock, MonoInstant now) {
  TickPlan plan;
  plan.now = now;
  const std::uint32_t output_rate = clock.display_sync     ? display_sync_rate(clock.display)
                                    : clock.output_hz != 0 ? clock.output_hz
                                                           : clock.polling_hz;
  plan.output_period = period_of(output_rate);
  plan.poll_period = period_of(clock.polling_hz);
  if (clock.display_sync) {
    plan.target = display_next_slot(clock.display, clock.anchor + plan.output_period / 2, now);
  }
  const Nanos margin = timer_margin(clock.timer_lateness);
  if (plan.target) {
    clock.next_output = *plan.target;
    const float cost_lead =
        1.5f * duration_cast<std::chrono::duration<float>>(clock.output_cost).count();
    const float period_lead =
        0.8f * duration_cast<std::chrono::duration<float>>(plan.output_period).count();
    const Nanos first = duration_cast<Nanos>(std::chrono::duration<float>(cost_lead)) + margin;
    const Nanos second = duration_cast<Nanos>(std::chrono::duration<float>(period_lead));
    plan.lead = std::min(first, second);
  }
  const Nanos quarter = std::min(plan.poll_period, plan.output_period) / 4;
  plan.poll_due = now + quarter >= clock.next_poll;
  plan.output_due = now + quarter + plan.lead >= clock.next_output;
  plan.wake = std::min(clock.next_poll, minus_or_same(clock.next_output, plan.lead));
  return plan;
}

void sleep_until(TickClock& clock, MonoInstant instant) {
  const MonoInstant now = clock.clock->now();
  precise_sleep(clock, instant > now ? instant - now : Nanos::zero(), now);
}

void wait_next_tick(TickClock& clock, const TickPlan& plan) {
  wait_next_tick(clock, plan, clock.clock->now());
}

void wait_next_tick(TickClock& clock, const TickPlan& plan, MonoInstant now) {
  // A pass that overran by more than a period starts afresh instead of bursting to catch up.
  const auto advance = [now](MonoInstant& deadline, Nanos period) {
    deadline += period;
    if (now > deadline && now - deadline > period) deadline = now;
  };
  if (plan.poll_due) advance(clock.next_poll, plan.poll_period);
  if (plan.output_due) advance(clock.next_output, plan.output_period);
  std::optional<MonoInstant> target;
  if (clock.display_sync) {
    target = display_next_slot(clock.display, clock.anchor + plan.output_period / 2, now);
  }
  MonoInstant wake;
  if (!target) {
    wake = std::min(clock.next_poll, clock.next_output);
  } else {
    clock.next_output = *target;
    wake = std::min({now + kReplanWhileSynced, clock.next_poll, minus_or_same(*target, plan.lead)});
  }
  // The reading is the one the sleep counts from: the work since took nanoseconds.
  precise_sleep(clock, wake > now ? wake - now : Nanos::zero(), now);
}

void update_output_cost(TickClock& clock, const TickPlan& plan, MonoInstant now) {
  if (!plan.target) return;
  const Nanos sample = std::min(duration_cast<Nanos>(now - plan.now), kOutputCostCap);
  const double cost = 0.875 * static_cast<double>(clock.output_cost.count()) +
                      0.125 * static_cast<double>(sample.count());
  clock.output_cost = Nanos(static_cast<std::int64_t>(cost));
}

void wait_until_precise(TickClock& clock, MonoInstant instant) {
  MonoInstant now = clock.clock->now();
  if (now >= instant) return;
  const Nanos margin = timer_margin(clock.timer_lateness);
  const Nanos remaining = instant - now;
  if (remaining > margin) {
    const MonoInstant planned = now + (remaining - margin);
    precise_sleep(clock, remaining - margin);
    const MonoInstant woke = clock.clock->now();
    const double late = woke > planned ? duration_cast<Seconds>(woke - planned).count() : 0.0;
    clock.timer_lateness += 0.05 * (std::min(late, kMaxLateSample) - clock.timer_lateness);
  }
  while (clock.clock->now() < instant) pause_hint();
}

}  // namespace pivora::host
