// High-resolution timing for paced threads: the monotonic clock (injectable, so pacing rules are
// tested without sleeping), absolute-deadline sleeps, the high-resolution timer of a paced loop,
// the thread's timer slack, priority and name, and a timer whose wait another thread can cut
// short.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace pivora::platform {

using MonoInstant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoInstant now() = 0;
};

// The monotonic clock of the process.
MonotonicClock& system_monotonic_clock();

// The CPU time the calling thread has used, in nanoseconds: what a time budget is measured in
// when the time the scheduler gave to other threads must not count against it.
std::uint64_t thread_cpu_time_ns();

// A monotonic clock that costs a fraction of a precise reading and trails it by less than its
// resolution (the scheduler's tick), in nanoseconds; and that resolution.
std::uint64_t coarse_monotonic_ns();
std::uint64_t coarse_monotonic_resolution_ns();

// Sleeps until the absolute deadline of the monotonic clock (returns at once when it has passed).
void sleep_until(MonoInstant deadline);

// Makes the calling thread's timed waits end as close to their deadline as the system allows
// (a timer slack of 1 ns where there is one). A refusal is ignored.
void set_minimal_timer_slack();

// The timer a paced loop sleeps on: its sleeps end as close to their deadline as the system
// allows. Injectable, so pacing is tested with a fake clock and no real sleep.
class HighResolutionTimer {
 public:
  virtual ~HighResolutionTimer() = default;
  // Sleeps until the absolute deadline of the monotonic clock; false when the timer could not
  // be armed (the caller then sleeps ordinarily).
  virtual bool sleep_until(MonoInstant deadline) = 0;
};

// The system's high-resolution timer, or null where it has none. Its sleeps are waits to
// absolute deadlines; the thread that sleeps should call set_minimal_timer_slack first.
std::unique_ptr<HighResolutionTimer> create_high_resolution_timer();

// Raises the calling thread to the highest scheduling priority the system grants a time-critical
// thread, and asks that the process's timer requests be honoured. Each refusal is ignored.
void boost_thread_priority();

// Names the calling thread for debuggers and process listings (cut to what the system keeps).
void set_thread_name(std::string_view name);

// A one-shot timer and an auto-reset wake event, waited on together.
class WakeableTimer {
 public:
  enum class WaitResult { timer, woken, timed_out, failed };
  virtual ~WakeableTimer() = default;
  // Arms the timer for `due` from now and waits for it or for the wake event, at most `timeout`.
  // A pending wake ends the wait at once (and is consumed).
  virtual WaitResult wait(std::chrono::nanoseconds due, std::chrono::milliseconds timeout) = 0;
  // Signals the wake event: ends the current wait, or the next one if none is in progress.
  virtual void wake() = 0;
};

// Null when the system refuses the timer or the event.
std::unique_ptr<WakeableTimer> open_wakeable_timer();

}  // namespace pivora::platform
