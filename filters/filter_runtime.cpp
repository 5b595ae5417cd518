#include "filters/filter_runtime.h"

#include "pivora/platform/timers.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "filters/script/interpreter.h"

namespace pivora::filters {

namespace {

using script::Kind;
using script::Value;

constexpr char kTimeBudget[] = "Filter time budget exceeded";
constexpr std::uint32_t kStateValues = 512;
constexpr std::uint32_t kStateDepth = 7;
constexpr double kMotionRange = 1'000'000.0;

script::Limits filter_limits() {
  script::Limits l;
  l.max_call_depth = 12;
  l.max_expr_depth = 32;
  l.max_function_expr_depth = 32;
  l.max_variables = 96;
  l.max_functions = 32;
  l.max_string_len = 1024;
  l.max_array_len = 128;
  l.max_map_len = 48;
  l.max_operations = kMaxRunOperations;
  return l;
}

// --- compilation cache

struct ScriptCache {
  std::mutex lock;
  bool broken = false;  // an insertion failed half-way; the cache can no longer be trusted
  std::map<std::string, std::shared_ptr<const script::Script>, std::less<>> entries;
  std::atomic<std::uint64_t> parses{0};
};

ScriptCache& cache() {
  static ScriptCache c;
  return c;
}

Error cache_unavailable() {
  return Error("Filter compilation cache unavailable");
}

std::expected<std::shared_ptr<const script::Script>, Error> cache_lookup(std::string_view src) {
  ScriptCache& c = cache();
  try {
    std::lock_guard g(c.lock);
    if (c.broken) return std::unexpected(cache_unavailable());
    auto it = c.entries.find(src);
    if (it == c.entries.end()) return nullptr;
    return it->second;
  } catch (...) {
    return std::unexpected(cache_unavailable());
  }
}

std::expected<void, Error> cache_insert(std::string_view src,
                                        std::shared_ptr<const script::Script> s) {
  ScriptCache& c = cache();
  std::unique_lock<std::mutex> g;
  try {
    g = std::unique_lock(c.lock);
  } catch (...) {
    return std::unexpected(cache_unavailable());
  }
  if (c.broken) return std::unexpected(cache_unavailable());
  try {
    auto it = c.entries.find(src);
    if (it != c.entries.end()) {
      it->second = std::move(s);  // a concurrent compile of the same source: the later one wins
      return {};
    }
    if (c.entries.size() >= compilation_cache::kCapacity) c.entries.erase(c.entries.begin());
    c.entries.emplace(std::string(src), std::move(s));
    return {};
  } catch (...) {
    c.broken = true;
    return std::unexpected(cache_unavailable());
  }
}

// --- the sample map

// The keys of the sample map in byte order, which is the order the map keeps them in.
enum SampleKey : std::size_t {
  k_accel_fresh,
  k_accel_x,
  k_accel_y,
  k_accel_z,
  k_components,
  k_dt,
  k_host_ns,
  k_raw_x,
  k_raw_y,
  k_raw_z,
  k_sensor_ns,
  k_stage,
  k_x,
  k_y,
  k_z,
  k_count,
};
constexpr std::string_view kSampleKeys[k_count] = {
    "accel_fresh", "accel_x", "accel_y",   "accel_z", "components", "dt", "host_ns", "raw_x",
    "raw_y",       "raw_z",   "sensor_ns", "stage",   "x",          "y",  "z",
};

std::int64_t clamp_ns(std::uint64_t ns) {
  constexpr std::uint64_t max = static_cast<std::uint64_t>(INT64_MAX);
  return static_cast<std::int64_t>(ns > max ? max : ns);
}

// The CPU-time deadline of one run or reset (see kRunDeadlineNs).
// The wall clock of the deadline when none is injected: the coarse clock where its resolution is
// well within the budget (a tenth of the cost of a precise reading), else the steady clock.
struct WallClock {
  bool coarse = false;
  std::uint64_t slack = 0;  // how much the clock may trail the time that passed
};

const WallClock& default_wall_clock() {
  static const WallClock clock = [] {
    const std::uint64_t resolution = platform::coarse_monotonic_resolution_ns();
    if (resolution < kRunDeadlineNs) return WallClock{true, resolution};
    return WallClock{};
  }();
  return clock;
}

class RunDeadline {
 public:
  explicit RunDeadline(DeadlineClocks clocks)
      : clocks_(std::move(clocks)), gated_(!clocks_.cpu || clocks_.wall) {
    if (!clocks_.wall) {
      coarse_ = default_wall_clock().coarse;
      slack_ = default_wall_clock().slack;
    }
  }

  void start() {
    if (!gated_) {
      cpu_base_ = cpu();
      return;
    }
    wall_start_ = wall();
    // A wall clock that trails by up to `slack_` may show less time than has passed.
    wall_gate_ = wall_start_ + (kRunDeadlineNs - slack_);
    has_base_ = base_at_start_;
    if (has_base_) cpu_base_ = cpu();
  }

  // While the run goes on: whether it has spent its budget.
  bool spent() {
    if (!gated_) return cpu() - cpu_base_ > kRunDeadlineNs;
    const std::uint64_t w = wall();
    return w > wall_gate_ && cpu_spent(w);
  }

  // When the run has returned: whether it took more than its budget. Only a run that took more
  // than the budget in wall time reads the CPU clock here.
  bool finished_over() {
    if (!gated_) return cpu() - cpu_base_ > kRunDeadlineNs;
    const std::uint64_t w = wall();
    base_at_start_ = w - wall_start_ > kRunDeadlineNs - slack_;
    return w > wall_gate_ && cpu_spent(w);
  }

 private:
  std::uint64_t cpu() const { return clocks_.cpu ? clocks_.cpu() : thread_cpu_now_ns(); }
  std::uint64_t wall() const {
    if (clocks_.wall) return clocks_.wall();
    return coarse_ ? platform::coarse_monotonic_ns() : steady_now_ns();
  }

  bool cpu_spent(std::uint64_t w) {
    const std::uint64_t c = cpu();
    if (!has_base_) {
      cpu_base_ = c;
      has_base_ = true;
    }
    const std::uint64_t used = c - cpu_base_;
    if (used > kRunDeadlineNs) return true;
    // The rest of the budget cannot be spent before this much more wall time has passed.
    const std::uint64_t rest = kRunDeadlineNs - used;
    wall_gate_ = rest > slack_ ? w + (rest - slack_) : w;
    return false;
  }

  DeadlineClocks clocks_;
  bool gated_;
  bool coarse_ = false;
  std::uint64_t slack_ = 0;
  bool base_at_start_ = false;  // the last run went past the budget in wall time
  bool has_base_ = false;
  std::uint64_t cpu_base_ = 0;
  std::uint64_t wall_start_ = 0;
  std::uint64_t wall_gate_ = 0;
};

// The deadline is looked at on every 32nd operation.
constexpr std::uint64_t kWatchEvery = 32;

class ScriptFilter final : public CompiledFilter {
 public:
  ScriptFilter(std::shared_ptr<const script::Script> s, std::size_t process,
               const FilterConfig& config, DeadlineClocks clocks)
      : engine_(filter_limits()),
        script_(std::move(s)),
        process_(process),
        stage_(config.stage),
        deadline_(std::move(clocks)) {
    script::Map params;
    for (const auto& [name, value] : config.params) params.set(name, Value::from_float(value));
    params_ = Value::from_map(std::move(params));
    stage_value_ = Value::from_string(std::string(stage_name(stage_)));
    state_ = Value::from_map({});
    sample_ = make_sample_map();
    engine_.on_progress(&ScriptFilter::watch, this, kWatchEvery);
  }

  std::expected<FilterOutput, Error> run(const FilterSample& sample,
                                         std::uint64_t allowance) override {
    set_allowance(allowance == 0 ? 1 : std::min(allowance, kMaxRunOperations));
    deadline_.start();
    fill_sample(sample);
    Value args[2] = {sample_, params_};
    auto result = engine_.call_taking(*script_, process_, args, &state_);
    if (!result) return std::unexpected(Error(result.error().to_string()));
    if (deadline_.finished_over()) return std::unexpected(Error(kTimeBudget));
    if (result->kind() != Kind::array)
      return std::unexpected(Error(fmt::format("process must return an array [x, y, z], not {}",
                                               script::type_name(*result))));
    const script::Array& out = result->as_array();
    if (out.size() != 3)
      return std::unexpected(Error("Filter output must contain exactly [x, y, z]"));
    double v[3];
    for (int i = 0; i < 3; ++i) {
      if (!out[i].is_number())
        return std::unexpected(Error("Filter output must contain three numbers"));
      v[i] = out[i].to_number();
      if (!std::isfinite(v[i]) || std::fabs(v[i]) > kMotionRange)
        return std::unexpected(Error("Filter output is not finite or exceeds the motion range"));
    }
    if (auto st = check_state(); !st) return std::unexpected(st.error());
    return FilterOutput{v[0], v[1], v[2]};
  }

  // The operations performed (the one over the allowance not counted) plus one.
  std::uint64_t operations_used() const override {
    return std::min(engine_.operations(), allowance_) + 1;
  }

  std::expected<void, Error> reset() override {
    set_allowance(kMaxRunOperations);
    globals_.clear();
    state_ = Value::from_map({});
    deadline_.start();
    auto r = engine_.run(*script_, globals_);
    if (!r) return std::unexpected(Error(r.error().to_string()));
    return check_state();
  }

 private:
  void set_allowance(std::uint64_t n) {
    allowance_ = n;
    engine_.set_max_operations(n);
  }

  // Called by the engine on every 32nd operation: reading a clock costs more than an operation.
  static std::optional<Value> watch(void* ctx, std::uint64_t) {
    auto* self = static_cast<ScriptFilter*>(ctx);
    if (self->deadline_.spent()) return Value::from_string(kTimeBudget);
    return std::nullopt;
  }

  std::expected<void, Error> check_state() const {
    std::uint32_t remaining = kStateValues;
    if (auto r = check_filter_state(state_, 0, remaining); !r) return r;
    for (std::size_t i = globals_.size(); i-- > 0;)
      if (auto r = check_filter_state(*globals_.variable(i).value, 0, remaining); !r) return r;
    return {};
  }

  Value make_sample_map() const {
    script::Map m;
    m.reserve(k_count);
    for (std::string_view k : kSampleKeys) m.set(k, Value());
    // The stage and the component count never change; the rest is written for every run.
    m.value_at(k_stage) = stage_value_;
    m.value_at(k_components) = Value::from_int(stage_ == FilterStage::raw_gyro ? 3 : 2);
    return Value::from_map(std::move(m));
  }

  void fill_sample(const FilterSample& s) {
    // Steady state writes into the map of the previous run; only a script that kept the sample
    // somewhere makes it share, and then a new map is made.
    script::Map& m = sample_.map_mut();
    const std::array<double, 3> accel = s.accel.value_or(std::array<double, 3>{0, 0, 0});
    m.value_at(k_accel_fresh) = Value::from_bool(s.accel.has_value());
    m.value_at(k_accel_x) = Value::from_float(accel[0]);
    m.value_at(k_accel_y) = Value::from_float(accel[1]);
    m.value_at(k_accel_z) = Value::from_float(accel[2]);
    m.value_at(k_dt) = Value::from_float(s.dt);
    m.value_at(k_host_ns) = Value::from_int(clamp_ns(s.host_ns));
    m.value_at(k_raw_x) = Value::from_float(s.raw_x);
    m.value_at(k_raw_y) = Value::from_float(s.raw_y);
    m.value_at(k_raw_z) = Value::from_float(s.raw_z);
    m.value_at(k_sensor_ns) = Value::from_int(clamp_ns(s.sensor_ns));
    m.value_at(k_x) = Value::from_float(s.x);
    m.value_at(k_y) = Value::from_float(s.y);
    m.value_at(k_z) = Value::from_float(s.z);
  }

  script::Interpreter engine_;
  std::shared_ptr<const script::Script> script_;
  std::size_t process_;
  script::Globals globals_;
  Value state_;
  Value params_;
  Value sample_;
  Value stage_value_;
  FilterStage stage_;
  RunDeadline deadline_;
  std::uint64_t allowance_ = kMaxRunOperations;
};

}  // namespace

std::uint64_t thread_cpu_now_ns() {
  return pivora::platform::thread_cpu_time_ns();
}

std::uint64_t steady_now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string_view stage_name(FilterStage stage) {
  switch (stage) {
    case FilterStage::raw_gyro:
      return "raw_gyro";
    case FilterStage::before_builtin:
      return "before_builtin";
    case FilterStage::after_builtin:
      return "after_builtin";
  }
  return "before_builtin";
}

std::expected<std::unique_ptr<CompiledFilter>, Error> compile_filter(const FilterConfig& config,
                                                                     DeadlineClocks clocks) {
  auto cached = cache_lookup(config.source);
  if (!cached) return std::unexpected(cached.error());
  std::shared_ptr<const script::Script> s = std::move(*cached);
  if (!s) {
    cache().parses.fetch_add(1, std::memory_order_relaxed);
    auto compiled = script::compile(config.source, filter_limits());
    if (!compiled) return std::unexpected(Error(compiled.error().to_string()));
    if (!(*compiled)->find_function("process", 2))
      return std::unexpected(Error("Define fn process(sample, params) returning [x, y, z]"));
    s = std::move(*compiled);
    if (auto r = cache_insert(config.source, s); !r) return std::unexpected(r.error());
  }
  std::size_t process = *s->find_function("process", 2);
  auto filter = std::make_unique<ScriptFilter>(std::move(s), process, config, std::move(clocks));
  if (auto r = filter->reset(); !r) return std::unexpected(r.error());
  return filter;
}

std::expected<void, Error> check_filter_state(const script::Value& value, std::uint32_t depth,
                                              std::uint32_t& remaining) {
  if (depth >= kStateDepth || remaining == 0)
    return std::unexpected(Error("Filter state is too large or deeply nested"));
  --remaining;
  switch (value.kind()) {
    case Kind::unit:
    case Kind::boolean:
    case Kind::string:
    case Kind::integer:
      return {};
    case Kind::floating:
      if (std::isfinite(value.as_float())) return {};
      return std::unexpected(Error("Filter state contains a non-finite number"));
    case Kind::array:
      for (const Value& v : value.as_array())
        if (auto r = check_filter_state(v, depth + 1, remaining); !r) return r;
      return {};
    case Kind::map:
      for (const auto& [k, v] : value.as_map().entries())
        if (auto r = check_filter_state(v, depth + 1, remaining); !r) return r;
      return {};
    default:
      return std::unexpected(
          Error("Filter state supports only numbers, booleans, strings, arrays and maps"));
  }
}

namespace compilation_cache {

std::size_t size() {
  std::lock_guard g(cache().lock);
  return cache().entries.size();
}

bool contains(std::string_view source) {
  std::lock_guard g(cache().lock);
  return cache().entries.find(source) != cache().entries.end();
}

void clear() {
  std::lock_guard g(cache().lock);
  cache().entries.clear();
}

std::uint64_t parse_count() {
  return cache().parses.load(std::memory_order_relaxed);
}

}  // namespace compilation_cache

}  // namespace pivora::filters
