// Lateness of the engine loop's pacing at 1000 Hz: the paced loop (plan_tick, then the sleep it
// plans) against a bare loop of clock_nanosleep to absolute deadlines, both with a timer slack
// of 1 ns, in alternating one-second blocks of the same run. Lateness is how long after its
// deadline a pass starts. Goal: the paced loop's p99 at most 1.1 × the bare loop's.
//
// Display-synced output, in blocks of its own: polling at 1000 Hz and output on the grid of a
// fake 144 Hz display (four slots a frame), each output waited for with the precise wait as the
// runtime's output step calls it. Lateness is how long after its display slot an output is
// submitted. Goals: p50 at most 5 µs, p99 at most 50 µs; the loop's CPU time (its spinning) is
// printed beside the bare loop's.
//
//   tick_pacing_bench [seconds per loop, default 3]
//   tick_pacing_bench --sleep-loop HZ SECONDS   only the bare loop, for bench/engine_at_rest.py
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/tick_clock.h"
#include "pivora/platform/timers.h"

namespace {

using namespace std::chrono_literals;
using pivora::host::Nanos;
using pivora::platform::MonoInstant;

constexpr Nanos kPeriod = 1ms;
constexpr Nanos kBlock = 1s;
constexpr double kMissUs = 50.0;  // the display-synced submission's p99 goal

double us(Nanos d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The thread's CPU time over a block, as a share of the block's wall time.
struct CpuShare {
  std::uint64_t cpu_ns = 0;
  std::uint64_t wall_ns = 0;
  double percent() const { return wall_ns ? 100.0 * double(cpu_ns) / double(wall_ns) : 0.0; }
};

class CpuMeter {
 public:
  explicit CpuMeter(CpuShare& into)
      : into_(into),
        cpu_(pivora::platform::thread_cpu_time_ns()),
        wall_(std::chrono::steady_clock::now()) {}
  ~CpuMeter() {
    into_.cpu_ns += pivora::platform::thread_cpu_time_ns() - cpu_;
    into_.wall_ns += static_cast<std::uint64_t>(
        std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - wall_).count());
  }

 private:
  CpuShare& into_;
  std::uint64_t cpu_;
  MonoInstant wall_;
};

void bare_block(std::vector<double>& lateness_us, CpuShare& cpu, Nanos period = kPeriod,
                Nanos length = kBlock) {
  CpuMeter meter(cpu);
  auto timer = pivora::platform::create_high_resolution_timer();
  MonoInstant deadline = std::chrono::steady_clock::now() + period;
  const MonoInstant end = deadline + length;
  while (deadline < end) {
    timer->sleep_until(deadline);
    const MonoInstant woke = std::chrono::steady_clock::now();
    lateness_us.push_back(us(woke - deadline));
    deadline += period;
  }
}

// A display whose vertical blanks come every 1/144 s, as the display clock thread publishes them.
class FakeDisplay final : public pivora::host::DisplayClock {
 public:
  static constexpr double kRefreshHz = 144.0;

  void start(std::uint32_t, double, std::uint32_t) override {}
  void stop() override {}
  bool running() const override { return true; }
  pivora::host::DisplayTiming timing() const override {
    const double period = 1.0 / kRefreshHz;
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    const MonoInstant last =
        origin_ + std::chrono::duration_cast<Nanos>(
                      std::chrono::duration<double>(std::floor(since / period) * period));
    return {last, period, last};
  }
  std::uint32_t refresh_hz() const override { return static_cast<std::uint32_t>(kRefreshHz); }
  std::optional<pivora::host::DisplayClockSnapshot> snapshot(MonoInstant) const override {
    return std::nullopt;
  }

 private:
  MonoInstant origin_ = std::chrono::steady_clock::now();
};

// Where the display-synced outputs' lateness came from. An output that reached its precise wait
// only after its slot was brought there late by the loop's previous sleep; one that reached it in
// time but left late was held up inside the wait (its own sleep overshooting the margin, or the
// thread not running while it spun).
struct DisplayMisses {
  std::size_t arrived_late = 0;  // reached the wait more than 50 µs after the slot
  std::size_t waited_late = 0;   // reached it in time, submitted more than 50 µs after the slot
  double margin_us = 0;          // the precise wait's margin at the end of the last block
};

// The runtime's loop with display sync on and nothing to compute: an output's instant is
// learnt, its slot waited for precisely, and the submission's lateness taken.
void display_block(std::vector<double>& lateness_us, CpuShare& cpu, DisplayMisses& misses) {
  CpuMeter meter(cpu);
  auto& clock = pivora::platform::system_monotonic_clock();
  FakeDisplay display;
  pivora::host::TickClock tick(clock, pivora::platform::create_high_resolution_timer(), &display);
  tick.set_rates(1000, 0);
  tick.display_sync = true;
  tick.reset_deadlines();
  const MonoInstant end = clock.now() + kBlock;
  for (;;) {
    const MonoInstant now = clock.now();
    if (now >= end) break;
    const pivora::host::TickPlan plan = pivora::host::plan_tick(tick, now);
    if (plan.output_due) {
      const MonoInstant arrived = clock.now();
      pivora::host::update_output_cost(tick, plan, arrived);
      if (plan.target) pivora::host::wait_until_precise(tick, *plan.target);
      const MonoInstant submitted = clock.now();
      if (plan.target) {
        const double late = std::max(0.0, us(submitted - *plan.target));
        lateness_us.push_back(late);
        if (us(arrived - *plan.target) > kMissUs) {
          ++misses.arrived_late;
        } else if (late > kMissUs) {
          ++misses.waited_late;
        }
      }
      tick.anchor = submitted;
    }
    if (!plan.poll_due && !plan.output_due) {
      pivora::host::sleep_until(tick, plan.wake);
    } else {
      pivora::host::wait_next_tick(tick, plan);
    }
  }
  misses.margin_us = us(pivora::host::timer_margin(tick.timer_lateness));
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
  pivora::platform::boost_thread_priority();
  pivora::platform::set_minimal_timer_slack();
  if (argc == 4 && std::strcmp(argv[1], "--sleep-loop") == 0) {
    const int hz = std::clamp(std::atoi(argv[2]), 1, 100000);
    const int seconds = std::max(1, std::atoi(argv[3]));
    std::vector<double> lateness;
    lateness.reserve(static_cast<std::size_t>(hz) * static_cast<std::size_t>(seconds) + 1);
    CpuShare cpu;
    bare_block(lateness, cpu, Nanos(1'000'000'000 / hz), std::chrono::seconds(seconds));
    return 0;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<double> bare, paced, display;
  CpuShare bare_cpu, paced_cpu, display_cpu;
  DisplayMisses misses;
  for (int i = 0; i < seconds; ++i) {
    bare_block(bare, bare_cpu);
    paced_block(paced);
    display_block(display, display_cpu, misses);
  }
  const double bare50 = percentile(bare, 0.5), bare99 = percentile(bare, 0.99);
  const double paced50 = percentile(paced, 0.5), paced99 = percentile(paced, 0.99);
  std::printf("1000 Hz, %d s per loop\n", seconds);
  std::printf("bare  clock_nanosleep  passes %6zu  p50 %8.1f us  p99 %8.1f us\n", bare.size(),
              bare50, bare99);
  std::printf("paced plan/wait        passes %6zu  p50 %8.1f us  p99 %8.1f us\n", paced.size(),
              paced50, paced99);
  std::printf("paced p99 / bare p99 = %.2f (goal <= 1.10)\n", bare99 > 0 ? paced99 / bare99 : 0.0);
  const double display50 = percentile(display, 0.5), display99 = percentile(display, 0.99);
  std::printf("display-synced output, 144 Hz display, 4 slots a frame, polling 1000 Hz\n");
  std::printf(
      "submission after slot     outputs %6zu  p50 %8.1f us  p99 %8.1f us  (goals <= 5, <= 50)\n",
      display.size(), display50, display99);
  std::printf("CPU of a core: display-synced loop %.2f %%, bare 1000 Hz loop %.2f %%\n",
              display_cpu.percent(), bare_cpu.percent());
  // The timer's own tail beside the misses: a bare wake-up later than the margin plus 50 µs is
  // what brings an output late, whatever the wait does after it.
  const double beyond = misses.margin_us + kMissUs;
  const auto bare_beyond =
      std::count_if(bare.begin(), bare.end(), [&](double l) { return l > beyond; });
  std::printf(
      "outputs over 50 us: %zu reached the wait after the slot, %zu waited too long; margin %.0f "
      "us\n",
      misses.arrived_late, misses.waited_late, misses.margin_us);
  std::printf("bare wake-ups later than margin + 50 us: %.2f %%; bare p90 %.1f us, p99.9 %.1f us\n",
              bare.empty() ? 0.0 : 100.0 * double(bare_beyond) / double(bare.size()),
              percentile(bare, 0.9), percentile(bare, 0.999));
  return 0;
}
