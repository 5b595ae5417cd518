// The engine loop's pacing: which of input polling and output are due in a pass, when the loop
// wakes next, and how it sleeps until then with sub-millisecond precision. In display-synchronised
// mode outputs sit on a grid of four slots per display frame, placed after the display's vertical
// blank, and the clock learns how long output takes and how late the timer wakes, so that
// reports leave at the planned instant.
//
// One pass of the loop: plan_tick; poll input if poll_due; if output_due compute the output, call
// update_output_cost, wait_until_precise the plan's target (when it has one), set anchor to now
// and submit; when nothing was due sleep_until the plan's wake, otherwise wait_next_tick.
//
// The clock, the timer and the display clock are injected, so tests drive pacing with fakes and
// no real sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pivora/platform/timers.h"

namespace pivora::host {

using platform::MonoInstant;
using Nanos = std::chrono::nanoseconds;

// What the display clock thread measured, copied out under its lock.
struct DisplayTiming {
  std::optional<MonoInstant> last_vblank;  // none before the first vertical blank
  double frame_period_s = 0.0;             // measured time between blanks
  // The blank the output grid is laid from; none while no timing is known or the thread has
  // stopped. It may lag the last blank (held on a variable-refresh display).
  std::optional<MonoInstant> phase_anchor;
};

// The display clock's state for status reporting (none while it is stopped).
struct DisplayClockSnapshot {
  std::string display_name;      // empty when there is no display
  std::uint32_t refresh_hz = 0;  // nominal rate; 0 when the display reports none
  float measured_hz = 0.0f;      // 0 before the first vertical blank
  bool variable_refresh = false;
  bool live = false;  // the last vertical blank is at most 250 ms old
};

inline constexpr std::uint32_t kDisplaySlots = 4;
inline constexpr double kDisplayPhase = 0.125;
inline constexpr std::uint32_t kDisplayModeRun = 1;
inline constexpr std::uint32_t kDisplayModeStop = 2;
inline constexpr Nanos kStaleBlank = std::chrono::milliseconds(250);

// The thread that follows the display's vertical blanks.
class DisplayClock {
 public:
  virtual ~DisplayClock() = default;
  // Starts the thread, or reconfigures it when running; the values arrive already clamped.
  virtual void start(std::uint32_t slots, double phase, std::uint32_t mode) = 0;
  // Lets the thread end on its own.
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual DisplayTiming timing() const = 0;
  // The display's nominal refresh rate in hertz, 0 while none is known.
  virtual std::uint32_t refresh_hz() const = 0;
  virtual std::optional<DisplayClockSnapshot> snapshot(MonoInstant now) const = 0;
};

// Stops (mode 2) or starts and reconfigures the display clock: phase clamped to 0 to 0.99, slot
// count to 1 to 16 (0 counts as 1).
void configure_display_clock(DisplayClock& display, std::uint32_t slots, double phase,
                             std::uint32_t mode);

struct TickPlan {
  MonoInstant now{};
  MonoInstant wake{};
  Nanos output_period{};
  Nanos poll_period{};
  Nanos lead{};
  std::optional<MonoInstant> target;
  bool poll_due = false;
  bool output_due = false;
};

inline constexpr Nanos kInitialOutputCost = std::chrono::microseconds(800);

struct TickClock {
  // `display` may be null (no display clock: display sync never has a target). `timer` null:
  // every sleep is an ordinary thread sleep.
  TickClock(platform::MonotonicClock& clock, std::unique_ptr<platform::HighResolutionTimer> timer,
            DisplayClock* display = nullptr);

  platform::MonotonicClock* clock;
  std::unique_ptr<platform::HighResolutionTimer> timer;
  DisplayClock* display;
  // The sleep without a high-resolution timer; replaceable so tests never sleep.
  void (*ordinary_sleep)(Nanos) = nullptr;

  std::uint32_t polling_hz = 500;
  std::uint32_t output_hz = 500;   // 0: output follows polling_hz
  double timer_lateness = 0.0001;  // seconds
  MonoInstant next_poll{};
  MonoInstant next_output{};
  MonoInstant anchor{};
  Nanos output_cost = kInitialOutputCost;
  bool display_sync = false;

  // Deadlines and anchor to now, output cost to its initial value: at each session start and
  // each output preparation.
  void reset_deadlines();
  void set_rates(std::uint32_t polling, std::uint32_t output) {
    polling_hz = polling;
    output_hz = output;
  }
};

// The relative due time of a high-resolution sleep in 100-nanosecond units: truncated, at least
// 1, at most the largest signed 64-bit value.
std::int64_t due_time_units(Nanos duration);

// Sleeps for `duration`: at once for zero, an ordinary sleep without a timer or when the timer
// cannot be armed.
void precise_sleep(TickClock& clock, Nanos duration);
// The same from an instant just read, which the timer's deadline counts from.
void precise_sleep(TickClock& clock, Nanos duration, MonoInstant now);

// Raises the loop thread's priority and timer precision once, before its first pass.
void boost_engine_thread();

// The early-wake margin of a precise wait: 2 × lateness + 50 µs, clamped to 50 µs to 0.5 ms.
Nanos timer_margin(double timer_lateness);

// 4 × the display's refresh rate (4 × 60 while none is known), clamped to 30 to 4000.
std::uint32_t display_sync_rate(const DisplayClock* display);

// The first instant of the display grid laid from the phase anchor strictly after `x`; none
// without an anchor or without a vertical blank that is at most 250 ms older than `now`.
std::optional<MonoInstant> display_next_slot(const DisplayClock* display, MonoInstant x,
                                             MonoInstant now);

std::optional<DisplayClockSnapshot> display_clock_snapshot(const DisplayClock* display,
                                                           MonoInstant now);

TickPlan plan_tick(TickClock& clock, MonoInstant now);
// Sleeps until `instant` (not at all when it has passed).
void sleep_until(TickClock& clock, MonoInstant instant);
// After a pass in which something was due: advances the deadlines (dropping missed ones) and
// sleeps until the next wake-up.
void wait_next_tick(TickClock& clock, const TickPlan& plan);
// The same from `now`, a reading of the clock that the pass took after its last step.
void wait_next_tick(TickClock& clock, const TickPlan& plan, MonoInstant now);
// Display mode only: learns how long the output step takes from the plan's instant to `now`.
void update_output_cost(TickClock& clock, const TickPlan& plan, MonoInstant now);
// Sleeps until a margin before `instant`, learning the timer's lateness, then spins to it.
void wait_until_precise(TickClock& clock, MonoInstant instant);

}  // namespace pivora::host
