// Linux timing: clock_nanosleep to absolute deadlines, PR_SET_TIMERSLACK, the thread's nice value
// as its priority, and a timerfd with an eventfd under poll for the wakeable timer.
#include "pivora/platform/timers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

class SystemMonotonicClock final : public MonotonicClock {
 public:
  MonoInstant now() override { return std::chrono::steady_clock::now(); }
};

timespec to_timespec(std::chrono::nanoseconds ns) {
  timespec ts{};
  if (ns.count() < 0) ns = std::chrono::nanoseconds(0);
  ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  return ts;
}

class PosixHighResolutionTimer final : public HighResolutionTimer {
 public:
  bool sleep_until(MonoInstant deadline) override {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    timespec ts = to_timespec(deadline.time_since_epoch());
    int rc;
    while ((rc = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
    }
    return rc == 0;
  }
};

class PosixWakeableTimer final : public WakeableTimer {
 public:
  PosixWakeableTimer(int timer, int event) : timer_(timer), event_(event) {}
  ~PosixWakeableTimer() override {
    ::close(timer_);
    ::close(event_);
  }

  WaitResult wait(std::chrono::nanoseconds due, std::chrono::milliseconds timeout) override {
    itimerspec spec{};
    spec.it_value = to_timespec(std::max(due, std::chrono::nanoseconds(1)));
    if (::timerfd_settime(timer_, 0, &spec, nullptr) != 0) return WaitResult::failed;
    pollfd fds[2] = {{event_, POLLIN, 0}, {timer_, POLLIN, 0}};
    int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30));
    int n;
    do {
      n = ::poll(fds, 2, ms);
    } while (n < 0 && errno == EINTR);
    // Disarm, so an expiry after a wake does not end the next wait early.
    itimerspec off{};
    ::timerfd_settime(timer_, 0, &off, nullptr);
    std::uint64_t count = 0;
    if (n < 0) return WaitResult::failed;
    if (n == 0) return WaitResult::timed_out;
    if (fds[0].revents & POLLIN) {
      (void)::read(event_, &count, sizeof count);
      return WaitResult::woken;
    }
    (void)::read(timer_, &count, sizeof count);
    return WaitResult::timer;
  }

  void wake() override {
    std::uint64_t one = 1;
    (void)::write(event_, &one, sizeof one);
  }

 private:
  int timer_;
  int event_;
};

}  // namespace

std::uint64_t thread_cpu_time_ns() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t coarse_monotonic_ns() {
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t coarse_monotonic_resolution_ns() {
  timespec ts{};
  if (::clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

MonotonicClock& system_monotonic_clock() {
  // Never destroyed: detached threads (the switching policy among them) may still read the clock
  // while the program's static objects are torn down at exit.
  static auto* const clock = new SystemMonotonicClock;
  return *clock;
}

void sleep_until(MonoInstant deadline) {
  // steady_clock is CLOCK_MONOTONIC on Linux.
  timespec ts = to_timespec(deadline.time_since_epoch());
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void set_minimal_timer_slack() {
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::unique_ptr<HighResolutionTimer> create_high_resolution_timer() {
  return std::make_unique<PosixHighResolutionTimer>();
}

void boost_thread_priority() {
  // The nearest thing to a time-critical thread that cannot starve the machine: the lowest nice
  // value of the calling thread (a real-time class would let a spinning wait lock out the rest
  // of the system). Linux honours every timer request, so there is nothing to ask for that.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, -20);
  set_minimal_timer_slack();
}

void set_thread_name(std::string_view name) {
  std::string cut(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::unique_ptr<WakeableTimer> open_wakeable_timer() {
  int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) return nullptr;
  int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) {
    ::close(timer);
    return nullptr;
  }
  return std::make_unique<PosixWakeableTimer>(timer, event);
}

}  // namespace pivora::platform
