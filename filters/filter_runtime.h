#pragma once

// One user-written motion filter script, compiled into a sandboxed interpreter instance with its
// own persistent state. The script defines `fn process(sample, params)` returning [x, y, z];
// `this` inside process is the filter's state, kept from run to run.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "filters/error.h"
#include "filters/script/value.h"
#include "records/filter_config.h"

namespace pivora::filters {

using records::FilterConfig;
using FilterStage = records::Stage;

// "raw_gyro", "before_builtin" or "after_builtin".
std::string_view stage_name(FilterStage stage);

// The values one filter run works on.
struct FilterSample {
  double x = 0, y = 0, z = 0;
  double raw_x = 0, raw_y = 0, raw_z = 0;  // unfiltered reference values; filters never change them
  std::optional<std::array<double, 3>> accel;  // a fresh accelerometer reading, when there is one
  double dt = 0;                               // seconds since the previous sample
  std::uint64_t host_ns = 0;
  std::uint64_t sensor_ns = 0;
};

struct FilterOutput {
  double x = 0, y = 0, z = 0;
  bool operator==(const FilterOutput&) const = default;
};

// A clock in nanoseconds; tests inject their own.
using Clock = std::function<std::uint64_t()>;
std::uint64_t steady_now_ns();
// The calling thread's own CPU time (the platform's clock service).
std::uint64_t thread_cpu_now_ns();

// The most operations one run may use, and the CPU time it may take. The deadline counts only
// the running thread's own work, so a preemption never takes a healthy filter out of service
// while a runaway script is still stopped after 5 ms of work.
//
// Reading the thread's CPU time is a system call that costs more than a whole ordinary run, so a
// run reads a cheap monotonic clock instead (the coarse one, allowing for its resolution, where
// that is finer than the budget): a thread cannot have used more CPU time than the wall time that
// passed, so the CPU clock is consulted only once 5 ms of wall time could have gone by. Its first
// reading in a run becomes the run's base; the CPU time before it cannot be told apart from a
// preemption and is not charged, so a run that nothing held up is stopped after 5 to 10 ms of
// work. A filter whose run went past 5 ms of wall time reads the CPU clock at the start of its
// next run as well, and from then on is charged exactly.
inline constexpr std::uint64_t kMaxRunOperations = 4096;
inline constexpr std::uint64_t kRunDeadlineNs = 5'000'000;

class CompiledFilter {
 public:
  virtual ~CompiledFilter() = default;
  // Runs process on the sample with an operation allowance (capped at 4096; 0 still lets the run
  // start with 1).
  virtual std::expected<FilterOutput, Error> run(const FilterSample& sample,
                                                 std::uint64_t allowance) = 0;
  // The cost of the last run or reset: operations performed plus one.
  virtual std::uint64_t operations_used() const = 0;
  // Back to the initial state: an empty `this`, and the top-level statements run again.
  virtual std::expected<void, Error> reset() = 0;
};

// The clocks of the run deadline, injectable for tests. Both empty: the thread's CPU time,
// consulted when the steady clock says the budget could be spent. Only a CPU clock: that clock
// alone, read at the start and end of every run and on every 32nd operation. Both: the wall
// clock decides when the CPU clock is read.
struct DeadlineClocks {
  Clock cpu = {};
  Clock wall = {};
};

std::expected<std::unique_ptr<CompiledFilter>, Error> compile_filter(const FilterConfig& config,
                                                                     DeadlineClocks clocks = {});

// Checks one state value and what it holds: at most six levels of nesting below a top value and
// a shared allowance of values per pass (`remaining` counts down).
std::expected<void, Error> check_filter_state(const script::Value& value, std::uint32_t depth,
                                              std::uint32_t& remaining);

// The process-wide cache of compiled scripts, keyed by source (at most 32; when full, the source
// first in byte order leaves). Exposed for inspection.
namespace compilation_cache {
inline constexpr std::size_t kCapacity = 32;
std::size_t size();
bool contains(std::string_view source);
void clear();
// How many sources have been parsed since the process started.
std::uint64_t parse_count();
}  // namespace compilation_cache

}  // namespace pivora::filters
