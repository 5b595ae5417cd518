#pragma once

// The running profile's motion filters: validated, compiled, kept across reconfiguration when
// unchanged, run stage by stage under a per-sample operation budget, and taken out of service
// (bypassed) when they fail.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/error.h"
#include "filters/filter_runtime.h"

namespace pivora::filters {

inline constexpr std::size_t kMaxFilters = 4;
inline constexpr std::uint64_t kSampleBudget = 4096;
inline constexpr std::size_t kMaxErrorChars = 2048;

// One filter's state as the engine status reports it.
struct FilterStatus {
  std::string id;
  std::string name;
  FilterStage stage = FilterStage::before_builtin;
  bool enabled = false;
  bool bypassed = false;
  std::optional<std::string> error;
  std::uint64_t calls = 0;
  std::uint64_t last_us = 0;
  std::uint64_t max_us = 0;

  bool operator==(const FilterStatus&) const = default;
};

// Checks one entry against the limits: API version, id, name, source size, parameter count, then
// each parameter in name order.
std::expected<void, Error> validate_filter_config(const FilterConfig& config);

// Checks a whole filter list: its length, each entry, unique ids, and that every enabled script
// compiles (sources known to compile are remembered in the validation cache).
std::expected<void, Error> validate_filters(std::span<const FilterConfig> filters);

// The process-wide set of sources known to compile (at most 32; when full, the source first in
// byte order leaves). Exposed for inspection.
namespace validation_cache {
inline constexpr std::size_t kCapacity = 32;
std::size_t size();
bool contains(std::string_view source);
void clear();
}  // namespace validation_cache

class FilterBank {
 public:
  // An empty bank configured with the list. The clock measures run times (empty means the
  // steady clock); the CPU clock measures each run's deadline (empty means the running thread's
  // CPU time).
  static std::expected<FilterBank, Error> create(std::span<const FilterConfig> filters,
                                                 Clock clock = {}, Clock cpu_clock = {});

  FilterBank(FilterBank&&) noexcept;
  FilterBank& operator=(FilterBank&&) noexcept;
  ~FilterBank();

  // Brings the bank to a new list, keeping every unchanged filter with its state and counters.
  // On failure the bank is left exactly as it was.
  std::expected<void, Error> configure(std::span<const FilterConfig> filters);

  // Runs every active filter of the stage over the sample, in list order, each seeing the
  // previous one's output. Updates x, y and z of the sample and returns them.
  FilterOutput run_stage(FilterStage stage, FilterSample& sample);

  // Whether any filter of the stage would run.
  bool has_stage(FilterStage stage) const;

  // Re-initialises the state of every filter in service.
  void reset_states();

  // Puts every filter back in service with counters at zero and a fresh state.
  void reset();

  std::vector<FilterStatus> status() const;

 private:
  struct Entry;
  FilterBank(Clock clock, Clock cpu_clock);
  std::uint64_t now() const;

  Clock clock_;
  Clock cpu_clock_;
  bool seen_sample_ = false;
  std::uint64_t host_ns_ = 0;
  std::uint64_t sensor_ns_ = 0;
  std::uint64_t budget_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace pivora::filters
