#include "filters/filter_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>

// Counts allocations so that a test can show the steady state of a filter allocates nothing.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace pivora::filters {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FilterConfig config(std::string source, FilterStage stage = FilterStage::before_builtin,
                    std::map<std::string, double> params = {}) {
  FilterConfig c;
  c.id = "f1";
  c.name = "test filter";
  c.stage = stage;
  c.source = std::move(source);
  c.params = std::move(params);
  return c;
}

// Time stands still unless a test says otherwise, so that slow machines and sanitizers never
// trip the 5 ms budget.
std::uint64_t frozen_now() {
  return 1'000'000'000;
}

std::unique_ptr<CompiledFilter> must_compile(const FilterConfig& c, Clock clock = frozen_now) {
  auto f = compile_filter(c, {std::move(clock)});
  EXPECT_TRUE(f) << (f ? "" : f.error().render());
  return f ? std::move(*f) : nullptr;
}

FilterSample sample(double x, double y, double z, double dt = 0.001) {
  FilterSample s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.raw_x = x;
  s.raw_y = y;
  s.raw_z = z;
  s.dt = dt;
  return s;
}

std::string run_error(CompiledFilter& f, const FilterSample& s = sample(1, 2, 3),
                      std::uint64_t allowance = 4096) {
  auto r = f.run(s, allowance);
  EXPECT_FALSE(r);
  return r ? "" : r.error().render();
}

TEST(FilterRuntime, CompileErrors) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"let x = 1;", "Define fn process(sample, params) returning [x, y, z]"},
      {"fn process(sample) { [1, 2, 3] }", "Define fn process(sample, params) returning [x, y, z]"},
      {"fn process(a, b, c) { [1, 2, 3] }",
       "Define fn process(sample, params) returning [x, y, z]"},
      {"fn process(s, p) { [1, 2, 3] ", "Missing '}' to close this block (line 1, position 18)"},
      {"fn process(s, p) { [1, 2, 3] } throw \"no\";", "Runtime error: no (line 1, position 32)"},
      {"fn process(s, p) { eval(\"1\") }", "'eval' is disabled (line 1, position 20)"},
  };
  for (const auto& c : cases) {
    auto f = compile_filter(config(c.source), {frozen_now});
    ASSERT_FALSE(f) << c.source;
    EXPECT_EQ(f.error().render(), c.error) << c.source;
  }
}

TEST(FilterRuntime, OutputChecks) {
  struct Case {
    const char* body;
    const char* error;  // empty: succeeds with 1, 2, 3
  } cases[] = {
      {"[1, 2, 3]", ""},
      {"[1.0, 2, 3.0]", ""},
      {"[1, 2]", "Filter output must contain exactly [x, y, z]"},
      {"[1, 2, 3, 4]", "Filter output must contain exactly [x, y, z]"},
      {"[1, 2, \"3\"]", "Filter output must contain three numbers"},
      {"[1, (), 3]", "Filter output must contain three numbers"},
      {"[10000000, 2, 3]", "Filter output is not finite or exceeds the motion range"},
      {"[1000000.5, 2, 3]", "Filter output is not finite or exceeds the motion range"},
      {"[1, 0.0 / 0.0, 3]", "Filter output is not finite or exceeds the motion range"},
      {"[1, 2, -1.0 / 0.0]", "Filter output is not finite or exceeds the motion range"},
      {"42", "process must return an array [x, y, z], not i64"},
      // Elements are checked in order, each for its kind and then its range.
      {"[1.0 / 0.0, \"s\", 3]", "Filter output is not finite or exceeds the motion range"},
      {"[\"s\", 1.0 / 0.0, 3]", "Filter output must contain three numbers"},
  };
  for (const auto& c : cases) {
    auto f = must_compile(config(std::string("fn process(s, p) { ") + c.body + " }"));
    ASSERT_TRUE(f);
    auto r = f->run(sample(0, 0, 0), 4096);
    if (*c.error == 0) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().render();
      EXPECT_EQ(*r, (FilterOutput{1, 2, 3}));
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().render(), c.error) << c.body;
    }
  }
  // 1,000,000 itself is within the motion range.
  auto edge = must_compile(config("fn process(s, p) { [1000000, -1000000.0, 0] }"));
  EXPECT_TRUE(edge->run(sample(0, 0, 0), 4096));
}

TEST(FilterRuntime, SampleAndParamsMaps) {
  // The script reports what it saw through a thrown text.
  auto f = must_compile(config(
      "fn process(s, p) { throw [s.x, s.y, s.z, s.raw_x, s.raw_y, s.raw_z, s.accel_x, s.accel_y, "
      "s.accel_z, s.accel_fresh, s.dt, s.host_ns, s.sensor_ns, s.stage, s.components, "
      "type_of(s.x), type_of(s.host_ns), p.gain, type_of(p.gain), len(s)]; }",
      FilterStage::raw_gyro, {{"gain", 2}}));
  ASSERT_TRUE(f);
  FilterSample s;
  s.x = 1.5;
  s.y = -2;
  s.z = 3;
  s.raw_x = 4;
  s.raw_y = 5;
  s.raw_z = 6;
  s.dt = 0.004;
  s.host_ns = 18446744073709551615ull;
  s.sensor_ns = 77;
  EXPECT_EQ(run_error(*f, s),
            "Runtime error: [1.5, -2.0, 3.0, 4.0, 5.0, 6.0, 0.0, 0.0, 0.0, false, 0.004, "
            "9223372036854775807, 77, \"raw_gyro\", 3, \"f64\", \"i64\", 2.0, \"f64\", 15] "
            "(line 1, position 20)");
  s.accel = std::array<double, 3>{0.5, 0.25, -1};
  auto g = must_compile(
      config("fn process(s, p) { throw [s.accel_x, s.accel_y, s.accel_z, s.accel_fresh, s.stage, "
             "s.components]; }",
             FilterStage::after_builtin));
  EXPECT_EQ(run_error(*g, s),
            "Runtime error: [0.5, 0.25, -1.0, true, \"after_builtin\", 2] (line 1, position 20)");

  // Changes to the sample or the parameters do not leak into the next run.
  auto h = must_compile(
      config("fn process(s, p) { let seen = [s.x, p.k]; s.x = 99.0; p.k = 99.0; this.keep = s; "
             "[seen[0], seen[1], 0] }",
             FilterStage::before_builtin, {{"k", 7}}));
  auto r1 = h->run(sample(1, 0, 0), 4096);
  auto r2 = h->run(sample(2, 0, 0), 4096);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(*r1, (FilterOutput{1, 7, 0}));
  EXPECT_EQ(*r2, (FilterOutput{2, 7, 0}));
}

TEST(FilterRuntime, StateLivesAcrossRunsUntilReset) {
  auto f = must_compile(
      config("let base = 0; fn process(s, p) { this.n = (this.n ?? 0) + 1; [this.n, 0, 0] }"));
  ASSERT_TRUE(f);
  for (double want : {1.0, 2.0, 3.0}) EXPECT_EQ(f->run(sample(0, 0, 0), 4096)->x, want);
  ASSERT_TRUE(f->reset());
  EXPECT_EQ(f->run(sample(0, 0, 0), 4096)->x, 1.0);
}

TEST(FilterRuntime, StateChecks) {
  // A state that fails its check fails the run after process returned, and keeps what the script
  // wrote.
  auto inf =
      must_compile(config("fn process(s, p) { this.runs = (this.runs ?? 0) + 1; this.v = 1.0 / "
                          "0.0; [this.runs, 0, 0] }"));
  EXPECT_EQ(run_error(*inf), "Filter state contains a non-finite number");
  EXPECT_EQ(run_error(*inf), "Filter state contains a non-finite number");

  // `this` is the top value at depth 0, so five arrays inside it with a number in the innermost
  // (six levels of containers) pass, and six or eight arrays fail.
  for (auto [arrays, passes] : {std::pair{5, true}, {6, false}, {8, false}}) {
    std::string nested = std::string(arrays, '[') + "1" + std::string(arrays, ']');
    auto f = must_compile(config("fn process(s, p) { this.a = " + nested + "; [0, 0, 0] }"));
    auto r = f->run(sample(0, 0, 0), 4096);
    EXPECT_EQ(r.has_value(), passes) << arrays;
    if (!passes) {
      EXPECT_EQ(r.error().render(), "Filter state is too large or deeply nested");
    }
  }

  auto range = must_compile(config("fn process(s, p) { this.r = 1..3; [0, 0, 0] }"));
  EXPECT_EQ(run_error(*range),
            "Filter state supports only numbers, booleans, strings, arrays and maps");

  // Five top-level arrays of 128 numbers: 645 values with their containers, over 512.
  std::string big;
  for (int i = 0; i < 5; ++i)
    big += "let a" + std::to_string(i) + " = []; for k in 0..128 { a" + std::to_string(i) +
           ".push(k); } ";
  FilterConfig c = config(big + "fn process(s, p) { [0, 0, 0] }");
  auto too_big = compile_filter(c, {frozen_now});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().render(), "Filter state is too large or deeply nested");

  // Top-level variables are checked too, and a non-finite one fails the reset.
  auto nan =
      compile_filter(config("let x = 0.0 / 0.0; fn process(s, p) { [0, 0, 0] }"), {frozen_now});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().render(), "Filter state contains a non-finite number");
}

TEST(FilterRuntime, CheckFilterStateCountsValuesAndDepth) {
  using script::Value;
  std::uint32_t remaining = 3;
  script::Array two = {Value::from_int(1), Value::from_float(2)};
  EXPECT_TRUE(check_filter_state(Value::from_array(two), 0, remaining));
  EXPECT_EQ(remaining, 0u);
  remaining = 2;
  EXPECT_FALSE(check_filter_state(Value::from_array(two), 0, remaining));
  remaining = 10;
  EXPECT_FALSE(check_filter_state(Value::from_int(1), 7, remaining));
  EXPECT_TRUE(check_filter_state(Value::from_int(1), 6, remaining));
}

TEST(FilterRuntime, OperationAllowance) {
  auto f = must_compile(config("fn process(s, p) { loop { } }"));
  ASSERT_TRUE(f);
  std::string e = run_error(*f);
  EXPECT_EQ(e.rfind("Too many operations: the limit is 4096", 0), 0u) << e;
  EXPECT_EQ(f->operations_used(), 4097u);

  // Above 4096 is capped; 0 still starts the run with 1.
  run_error(*f, sample(0, 0, 0), 100000);
  EXPECT_EQ(f->operations_used(), 4097u);
  e = run_error(*f, sample(0, 0, 0), 0);
  EXPECT_EQ(e.rfind("Too many operations: the limit is 1", 0), 0u) << e;
  EXPECT_EQ(f->operations_used(), 2u);

  // A short run reports what it used, plus one.
  auto g = must_compile(config("fn process(s, p) { [1, 2, 3] }"));
  ASSERT_TRUE(g->run(sample(0, 0, 0), 4096));
  std::uint64_t used = g->operations_used();
  EXPECT_GT(used, 1u);
  EXPECT_TRUE(g->run(sample(0, 0, 0), used - 1));
  EXPECT_FALSE(g->run(sample(0, 0, 0), used - 2));
}

// A clock that moves forward by a fixed step every time it is read.
struct SteppingClock {
  std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000'000);
  std::uint64_t step;
  explicit SteppingClock(std::uint64_t s) : step(s) {}
  Clock clock() const {
    auto n = now;
    auto st = step;
    return [n, st] { return *n += st; };
  }
};

TEST(FilterRuntime, TimeBudget) {
  // Every clock read advances 1 ms: the watch, reading on every 32nd operation, stops an endless
  // loop long before its operation allowance.
  SteppingClock ms(1'000'000);
  auto f = must_compile(config("fn process(s, p) { loop { } }"), ms.clock());
  ASSERT_TRUE(f);
  std::string e = run_error(*f);
  EXPECT_EQ(e.rfind("Script terminated: Filter time budget exceeded", 0), 0u) << e;
  EXPECT_LT(f->operations_used(), 4096u / 4);
  EXPECT_EQ(f->operations_used() % 32, 1u);

  // A run that returns but took longer than 5 ms still fails.
  auto slow_clock = std::make_shared<std::deque<std::uint64_t>>();
  auto g = must_compile(config("fn process(s, p) { [1, 2, 3] }"), [slow_clock] {
    if (slow_clock->empty()) return std::uint64_t{0};
    std::uint64_t v = slow_clock->front();
    slow_clock->pop_front();
    return v;
  });
  ASSERT_TRUE(g);
  *slow_clock = {100'000'000, 105'000'001};
  EXPECT_EQ(run_error(*g), "Filter time budget exceeded");
  *slow_clock = {200'000'000, 205'000'000};  // exactly 5 ms is within the budget
  EXPECT_TRUE(g->run(sample(0, 0, 0), 4096));
}

// A wall clock and a CPU clock under the test's hand, each counting its reads.
struct HandClocks {
  struct Hand {
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000'000);
    std::shared_ptr<std::uint64_t> step = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    Clock clock() const {
      return [n = now, s = step, r = reads] {
        ++*r;
        return *n += *s;
      };
    }
  };
  Hand wall, cpu;
  DeadlineClocks clocks() const { return {cpu.clock(), wall.clock()}; }
};

// The CPU clock is a system call; the steady clock tells when it could matter.
TEST(FilterRuntime, TheCpuClockIsReadOnlyWhenTheWallClockSaysTheBudgetCouldBeSpent) {
  const char* busy = "fn process(s, p) { let i = 0; while i < 200 { i += 1; } [s.x, s.y, s.z] }";
  {
    // Nothing held the run up: the CPU clock is never read, and an endless loop ends at the
    // operation allowance.
    HandClocks h;
    auto f = compile_filter(config(busy), h.clocks());
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->run(sample(1, 2, 3), 4096));
    auto endless = compile_filter(config("fn process(s, p) { loop { } }"), h.clocks());
    ASSERT_TRUE(endless);
    EXPECT_EQ(run_error(**endless).rfind("Too many operations", 0), 0u);
    EXPECT_EQ(*h.cpu.reads, 0);
    EXPECT_GT(*h.wall.reads, 0);
  }
  {
    // A runaway that really works (1 ms of CPU per 1 ms of wall time between reads) is stopped
    // by the time budget, long before its allowance: the CPU time before the first reading is
    // not charged, so it runs 5 ms more from there.
    HandClocks h;
    *h.wall.step = *h.cpu.step = 1'000'000;
    auto f = compile_filter(config("fn process(s, p) { loop { } }"), h.clocks());
    ASSERT_TRUE(f);
    const std::string e = run_error(**f);
    EXPECT_EQ(e.rfind("Script terminated: Filter time budget exceeded", 0), 0u) << e;
    EXPECT_LT((*f)->operations_used(), 4096u / 4);
    EXPECT_EQ(*h.cpu.reads, 7) << "one base reading, then one each time the wall time allows";
  }
  {
    // Preempted: 10 ms of wall time between reads but little CPU time; the filter stays in
    // service run after run.
    HandClocks h;
    *h.wall.step = 10'000'000;
    *h.cpu.step = 1'000;
    auto f = compile_filter(config(busy), h.clocks());
    ASSERT_TRUE(f);
    for (int i = 0; i < 3; ++i) {
      auto r = (*f)->run(sample(1, 2, 3), 4096);
      EXPECT_TRUE(r) << r.error().render();
    }
    EXPECT_GT(*h.cpu.reads, 0);
  }
}

// A run that went past the budget in wall time has the next run read the CPU clock at its start,
// so that run is charged exactly; a run within the budget stops that again.
TEST(FilterRuntime, ALongRunHasTheNextOneChargedFromItsStart) {
  // Each clock gives its scripted readings in turn (0 once they are used up) and counts them.
  struct Script {
    std::deque<std::uint64_t> readings;
    int reads = 0;
  };
  auto wall = std::make_shared<Script>();
  auto cpu = std::make_shared<Script>();
  auto clock_of = [](std::shared_ptr<Script> sc) -> Clock {
    return [sc] {
      ++sc->reads;
      if (sc->readings.empty()) return std::uint64_t{0};
      const std::uint64_t v = sc->readings.front();
      sc->readings.pop_front();
      return v;
    };
  };
  auto f =
      compile_filter(config("fn process(s, p) { [1, 2, 3] }"), {clock_of(cpu), clock_of(wall)});
  ASSERT_TRUE(f);
  struct Step {
    std::deque<std::uint64_t> wall, cpu;  // the readings of the run, start to end
    bool fails;
  } steps[] = {
      // 6 ms of wall time but no CPU reading before the end: nothing can be charged.
      {{100'000'000, 106'000'000}, {50'000'000}, false},
      // Read at the start now: exactly 5 ms is within the budget, a nanosecond more is not.
      {{200'000'000, 206'000'000}, {60'000'000, 65'000'000}, false},
      {{300'000'000, 306'000'000}, {70'000'000, 75'000'001}, true},
      // Within the budget in wall time: the end reads no CPU clock and the next start none.
      {{400'000'000, 402'000'000}, {80'000'000}, false},
      {{500'000'000, 506'000'000}, {90'000'000}, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    wall->readings = steps[i].wall;
    cpu->readings = steps[i].cpu;
    wall->reads = cpu->reads = 0;
    auto r = (*f)->run(sample(1, 2, 3), 4096);
    EXPECT_EQ(!r, steps[i].fails) << "step " << i;
    if (!r) {
      EXPECT_EQ(r.error().render(), "Filter time budget exceeded");
    }
    EXPECT_EQ(wall->reads, 2) << "step " << i;
    EXPECT_EQ(cpu->reads, static_cast<int>(steps[i].cpu.size())) << "step " << i;
  }
}

// Names resolve when their statement runs: code that never runs may name anything, and reaching
// an unknown name fails the run with the name and its place.
TEST(FilterRuntime, UnknownNamesFailOnlyWhenReached) {
  struct Case {
    const char* source;
    const char* error;  // of a run with x > 0; x = 0 passes the sample through
  } cases[] = {
      {"fn process(s, p) { if s.x > 0.0 { frobnicate(1); } [s.x, s.y, s.z] }",
       "Function not found: frobnicate (line 1, position 35)"},
      {"let k = 1; fn process(s, p) { if s.x > 0.0 { [k, k, k] } else { [s.x, s.y, s.z] } }",
       "Variable not found: k (line 1, position 47)"},
      {"fn process(s, p) { if s.x > 0.0 { total += s.x; } [s.x, s.y, s.z] }",
       "Variable not found: total (line 1, position 35)"},
      {"fn process(s, p) { if s.x > 0.0 { s.x.smooth(2); } [s.x, s.y, s.z] }",
       "Function not found: smooth (line 1, position 39)"},
      {"fn f(a) { a } fn process(s, p) { if s.x > 0.0 { f(1, 2); } [s.x, s.y, s.z] }",
       "Function not found: f with 2 argument(s) (line 1, position 49)"},
  };
  for (const Case& c : cases) {
    auto f = must_compile(config(c.source));
    ASSERT_TRUE(f) << c.source;
    auto dead = f->run(sample(0, 2, 3), 4096);
    ASSERT_TRUE(dead) << c.source << ": " << dead.error().render();
    EXPECT_EQ(*dead, (FilterOutput{0, 2, 3}));
    EXPECT_EQ(run_error(*f, sample(1, 2, 3)), c.error) << c.source;
  }
}

TEST(FilterRuntime, AFailingNameCountsAgainstTheAllowanceAndTheDeadline) {
  const char* source = "fn process(s, p) { let i = 0; while i < 200 { i += 1; } nope(i) }";
  auto f = must_compile(config(source));
  ASSERT_TRUE(f);
  EXPECT_EQ(run_error(*f), "Function not found: nope (line 1, position 57)");
  const std::uint64_t used = f->operations_used();
  EXPECT_GT(used, 200u) << "the operations before the failure count";
  std::string e = run_error(*f, sample(1, 2, 3), used - 2);
  EXPECT_EQ(e.rfind("Too many operations", 0), 0u) << e;

  SteppingClock ms(1'000'000);
  auto slow = must_compile(config(source), ms.clock());
  ASSERT_TRUE(slow);
  e = run_error(*slow);
  EXPECT_EQ(e.rfind("Script terminated: Filter time budget exceeded", 0), 0u) << e;
}

TEST(FilterRuntime, PrintWritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto f = must_compile(
      config("print(\"top\"); fn process(s, p) { print(\"hello\"); debug(s); [s.x, s.y, s.z] }"));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->run(sample(1, 2, 3), 4096));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FilterRuntime, CompilationCache) {
  compilation_cache::clear();
  const std::string src = "fn process(s, p) { [s.x, 0, 0] } // cache test";
  std::uint64_t before = compilation_cache::parse_count();
  ASSERT_TRUE(must_compile(config(src)));
  ASSERT_TRUE(must_compile(config(src)));
  EXPECT_EQ(compilation_cache::parse_count() - before, 1u);
  EXPECT_TRUE(compilation_cache::contains(src));

  // Scripts without a usable process are not cached.
  EXPECT_FALSE(compile_filter(config("let x = 1;")));
  EXPECT_FALSE(compilation_cache::contains("let x = 1;"));

  // Fill to 32, then add one more: the source first in byte order leaves.
  compilation_cache::clear();
  ASSERT_TRUE(must_compile(config(src)));
  for (int i = 0; i < 31; ++i)
    ASSERT_TRUE(must_compile(config("fn process(s, p) { [" + std::to_string(i) + ", 0, 0] }")));
  EXPECT_EQ(compilation_cache::size(), 32u);
  EXPECT_TRUE(compilation_cache::contains(src));
  ASSERT_TRUE(must_compile(config("fn process(s, p) { [99, 0, 0] } // the 33rd")));
  EXPECT_EQ(compilation_cache::size(), 32u);
  std::vector<std::string> all = {src, "fn process(s, p) { [99, 0, 0] } // the 33rd"};
  for (int i = 0; i < 31; ++i)
    all.push_back("fn process(s, p) { [" + std::to_string(i) + ", 0, 0] }");
  std::sort(all.begin(), all.end());
  EXPECT_FALSE(compilation_cache::contains(all.front()));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(compilation_cache::contains(all[i]));
}

TEST(FilterRuntime, FiltersOfOneSourceRunOnSeveralThreads) {
  // The compiled script, string constants included, is shared through the cache; every thread
  // compiles and runs its own filters from it.
  compilation_cache::clear();
  const std::string src =
      "let top = \"t\"; fn process(s, p) { this.log = (this.log ?? \"\") + \"t\"; "
      "if len(this.log) > 100 { this.log = \"\"; } [s.x + len(this.log), 0, 0] }";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto f = compile_filter(config(src), {frozen_now});
        if (!f) {
          ++failures;
          continue;
        }
        for (int i = 0; i < 50; ++i)
          if (!(*f)->run(sample(1, 0, 0), 4096)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(compilation_cache::contains(src));
}

// --- the front-end's templates

FilterConfig template_config(const char* file, FilterStage stage,
                             std::map<std::string, double> params) {
  std::string src = read_file(std::string("templates/") + file);
  EXPECT_FALSE(src.empty()) << file;
  return config(src, stage, std::move(params));
}

TEST(FilterTemplates, RunsAllocateNothingOnceWarm) {
  struct Case {
    const char* file;
    std::map<std::string, double> params;
  } cases[] = {
      {"passthrough.rhai", {}},
      {"smoothing.rhai", {{"tau_ms", 12}}},
      {"median.rhai", {{"window", 15}}},
  };
  for (const auto& c : cases) {
    auto f = must_compile(template_config(c.file, FilterStage::raw_gyro, c.params));
    ASSERT_TRUE(f);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(f->run(sample(i % 7, -i % 5, i % 3), 4096));
    std::size_t before = g_allocations.load();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(f->run(sample(i % 7, -i % 5, i % 3), 4096));
    EXPECT_EQ(g_allocations.load() - before, 0u) << c.file;
  }
}

TEST(FilterTemplates, PassThroughIsExact) {
  auto f = must_compile(template_config("passthrough.rhai", FilterStage::raw_gyro, {}));
  ASSERT_TRUE(f);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-2000, 2000);
  for (int i = 0; i < 200; ++i) {
    FilterSample s = sample(d(rng), d(rng), d(rng));
    auto r = f->run(s, 4096);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (FilterOutput{s.x, s.y, s.z}));
  }
}

TEST(FilterTemplates, SmoothingHasTheTimeConstant) {
  const double tau_ms = 12, dt = 1.0 / 1000;
  auto f = must_compile(
      template_config("smoothing.rhai", FilterStage::before_builtin, {{"tau_ms", tau_ms}}));
  ASSERT_TRUE(f);
  // Seeded from the first sample: a constant input comes out unchanged.
  auto first = f->run(sample(10, -10, 0, dt), 4096);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (FilterOutput{10, -10, 0}));
  // A step from 10 to 110: after t seconds the output is 110 - 100 e^(-t / tau).
  double x = 0;
  for (int n = 1; n <= 60; ++n) {
    auto r = f->run(sample(110, -10, 0, dt), 4096);
    ASSERT_TRUE(r);
    x = r->x;
    double expected = 110 - 100 * std::exp(-n * dt / (tau_ms / 1000));
    EXPECT_NEAR(x, expected, 1e-9) << n;
    EXPECT_EQ(r->y, -10);
  }
  // One time constant in, about 63.2 % of the step is done; after 60 ms nearly all of it.
  EXPECT_GT(x, 109.0);

  // The same step with a 4 ms sample interval reaches the same value at the same time.
  auto coarse = must_compile(
      template_config("smoothing.rhai", FilterStage::before_builtin, {{"tau_ms", tau_ms}}));
  coarse->run(sample(10, 0, 0, 0.004), 4096);
  FilterOutput at12;
  for (int n = 0; n < 3; ++n) at12 = *coarse->run(sample(110, 0, 0, 0.004), 4096);
  EXPECT_NEAR(at12.x, 110 - 100 * std::exp(-1.0), 1e-9);

  // tau_ms <= 0 passes samples through.
  auto off =
      must_compile(template_config("smoothing.rhai", FilterStage::before_builtin, {{"tau_ms", 0}}));
  off->run(sample(10, 0, 0), 4096);
  EXPECT_EQ(*off->run(sample(110, 5, 0), 4096), (FilterOutput{110, 5, 0}));
}

TEST(FilterTemplates, MedianRemovesASingleSpike) {
  auto run_series = [](double window, const std::vector<double>& xs) {
    auto f =
        must_compile(template_config("median.rhai", FilterStage::raw_gyro, {{"window", window}}));
    std::vector<double> out;
    for (double x : xs) {
      auto r = f->run(sample(x, -x, 2 * x), 4096);
      EXPECT_TRUE(r) << (r ? "" : r.error().render());
      if (!r) break;
      EXPECT_EQ(r->y, -r->x);
      out.push_back(r->x);
    }
    return out;
  };
  std::vector<double> series(20, 5.0);
  series[10] = 500;
  for (double x : run_series(3, series)) EXPECT_EQ(x, 5.0);

  // Two spikes in a row pass a window of 3 but not of 5; an even window of 4 rounds up to 5.
  series[11] = 500;
  auto w3 = run_series(3, series);
  EXPECT_EQ(w3[11], 500.0);
  for (double w : {4.0, 5.0})
    for (double x : run_series(w, series)) EXPECT_EQ(x, 5.0) << w;

  // The window is clamped to 3..15: a window of 1 still removes a single spike, and one of 40
  // behaves like 15 (seven spikes in a row are removed, eight are not).
  std::vector<double> single(20, 1.0);
  single[5] = 9;
  for (double x : run_series(1, single)) EXPECT_EQ(x, 1.0);
  std::vector<double> seven(30, 0.0), eight(30, 0.0);
  for (int i = 15; i < 22; ++i) seven[i] = 9;
  for (int i = 15; i < 23; ++i) eight[i] = 9;
  for (double x : run_series(40, seven)) EXPECT_EQ(x, 0.0);
  auto e8 = run_series(40, eight);
  EXPECT_EQ(*std::max_element(e8.begin(), e8.end()), 9.0);
}

}  // namespace
}  // namespace pivora::filters
