// Lateness of the engine loop's pacing at 1000 Hz: the paced loop (plan_tick, then the sleep it
// plans) against a bare loop of clock_nanosleep to absolute deadlines, both with a timer slack
// of 1 ns, in alternating one-second blocks of the same run. Lateness is how long after its
// deadline a pass starts. Goal: the paced loop's p99 at most 1.1 × the bare loop's.
//
//   tick_pacing_bench [seconds per loop, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/tick_clock.h"
#include "pivora/platform/timers.h"

namespace {

using namespace std::chrono_literals;
using pivora::host::Nanos;
using pivora::platform::MonoInstant;

constexpr Nanos kPeriod = 1ms;
constexpr Nanos kBlock = 1s;

void bare_block(std::vector<double>& lateness_us) {
  auto timer = pivora::platform::create_high_resolution_timer();
  MonoInstant deadline = std::chrono::steady_clock::now() + kPeriod;
  const MonoInstant end = deadline + kBlock;
  while (deadline < end) {
    timer->sleep_until(deadline);
    const MonoInstant woke = std::chrono::steady_clock::now();
    lateness_us.push_back(std::chrono::duration<double, std::micro>(woke - deadline).count());
    deadline += kPeriod;
  }
}

void paced_block(std::vector<double>& lateness_us) {
  auto& clock = pivora::platform::system_monotonic_clock();
  pivora::host::TickClock tick(clock, pivora::platform::create_high_resolution_timer());
  tick.set_rates(1000, 0);
  tick.reset_deadlines();
  const MonoInstant end = clock.now() + kBlock;
  bool first = true;
  for (;;) {
    const MonoInstant now = clock.now();
    if (now >= end) break;
    const MonoInstant deadline = tick.next_poll;
    const pivora::host::TickPlan plan = pivora::host::plan_tick(tick, now);
    if (plan.poll_due) {
      // The first pass is due at once by construction; it measures nothing.
      if (!first) {
        lateness_us.push_back(
            std::max(0.0, std::chrono::duration<double, std::micro>(now - deadline).count()));
      }
      first = false;
    }
    if (!plan.poll_due && !plan.output_due) {
      pivora::host::sleep_until(tick, plan.wake);
    } else {
      pivora::host::wait_next_tick(tick, plan);
    }
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  pivora::platform::boost_thread_priority();
  pivora::platform::set_minimal_timer_slack();
  std::vector<double> bare, paced;
  for (int i = 0; i < seconds; ++i) {
    bare_block(bare);
    paced_block(paced);
  }
  const double bare50 = percentile(bare, 0.5), bare99 = percentile(bare, 0.99);
  const double paced50 = percentile(paced, 0.5), paced99 = percentile(paced, 0.99);
  std::printf("1000 Hz, %d s per loop\n", seconds);
  std::printf("bare  clock_nanosleep  passes %6zu  p50 %8.1f us  p99 %8.1f us\n", bare.size(),
              bare50, bare99);
  std::printf("paced plan/wait        passes %6zu  p50 %8.1f us  p99 %8.1f us\n", paced.size(),
              paced50, paced99);
  std::printf("paced p99 / bare p99 = %.2f (goal <= 1.10)\n", bare99 > 0 ? paced99 / bare99 : 0.0);
  return 0;
}
