#include "filters/filter_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace pivora::filters {
namespace {

constexpr const char* kCounter =
    "fn process(s, p) { this.n = (this.n ?? 0) + 1; [s.x + (p.add ?? 0.0), s.y, this.n] }";

FilterConfig filter(std::string id, std::string source = kCounter,
                    FilterStage stage = FilterStage::before_builtin) {
  FilterConfig c;
  c.id = id;
  c.name = "filter " + id;
  c.stage = stage;
  c.source = std::move(source);
  return c;
}

FilterSample bank_sample(double x, std::uint64_t host_ns, std::uint64_t sensor_ns = 0) {
  FilterSample s;
  s.x = s.raw_x = x;
  s.dt = 0.001;
  s.host_ns = host_ns;
  s.sensor_ns = sensor_ns;
  return s;
}

// Time stands still unless a test says otherwise, so that slow machines and sanitizers never
// trip the 5 ms budget. Tests pass it as the CPU clock too: a loaded machine can spend more than
// 5 ms of CPU on a script's first run, and a bypassed filter would skew the counts they check.
std::uint64_t stopped_clock() {
  return 1'000'000'000;
}

std::string error_of(const std::expected<void, Error>& r) {
  return r ? "" : r.error().render();
}

TEST(FilterValidation, Limits) {
  struct Case {
    const char* what;
    void (*edit)(FilterConfig&);
    const char* error;  // empty: valid
  } cases[] = {
      {"plain", [](FilterConfig&) {}, ""},
      {"api 2", [](FilterConfig& c) { c.api_version = 2; }, "Unsupported filter API version: 2"},
      {"api 0", [](FilterConfig& c) { c.api_version = 0; }, "Unsupported filter API version: 0"},
      {"empty id", [](FilterConfig& c) { c.id = ""; },
       "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      {"id 64", [](FilterConfig& c) { c.id = std::string(64, 'a'); }, ""},
      {"id 65", [](FilterConfig& c) { c.id = std::string(65, 'a'); },
       "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      {"id chars", [](FilterConfig& c) { c.id = "a-B_9"; }, ""},
      {"id space", [](FilterConfig& c) { c.id = "a b"; },
       "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      {"id unicode", [](FilterConfig& c) { c.id = "滤波"; },
       "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      {"blank name", [](FilterConfig& c) { c.name = " \t "; },
       "Filter name must contain 1–100 characters"},
      {"ideographic space name", [](FilterConfig& c) { c.name = "\u3000"; },
       "Filter name must contain 1–100 characters"},
      {"100 chars",
       [](FilterConfig& c) {
         c.name.clear();
         for (int i = 0; i < 100; ++i) c.name += "滤";
       },
       ""},
      {"101 chars",
       [](FilterConfig& c) {
         c.name.clear();
         for (int i = 0; i < 101; ++i) c.name += "滤";
       },
       "Filter name must contain 1–100 characters"},
      {"source 32768",
       [](FilterConfig& c) {
         c.source += "\n//";
         c.source += std::string(32768 - c.source.size(), 'x');
       },
       ""},
      {"source 32769",
       [](FilterConfig& c) {
         c.source += "\n//";
         c.source += std::string(32769 - c.source.size(), 'x');
       },
       "Filter source exceeds 32 KiB"},
      {"32 params",
       [](FilterConfig& c) {
         for (int i = 0; i < 32; ++i) c.params["p" + std::to_string(i)] = i;
       },
       ""},
      {"33 params",
       [](FilterConfig& c) {
         for (int i = 0; i < 33; ++i) c.params["p" + std::to_string(i)] = i;
       },
       "A filter can have at most 32 numeric parameters"},
      {"param 1e6", [](FilterConfig& c) { c.params["big"] = 1'000'000; }, ""},
      {"param -1e6", [](FilterConfig& c) { c.params["big"] = -1'000'000; }, ""},
      {"param 1e6 + 0.5", [](FilterConfig& c) { c.params["big"] = 1'000'000.5; },
       "Invalid filter parameter: big"},
      {"param nan", [](FilterConfig& c) { c.params["n"] = std::nan(""); },
       "Invalid filter parameter: n"},
      {"param name 48", [](FilterConfig& c) { c.params[std::string(48, 'p')] = 1; }, ""},
      {"param name 49", [](FilterConfig& c) { c.params[std::string(49, 'p')] = 1; },
       "Invalid filter parameter: ppppppppppppppppppppppppppppppppppppppppppppppppp"},
      {"param name hyphen", [](FilterConfig& c) { c.params["a-b"] = 1; },
       "Invalid filter parameter: a-b"},
      {"empty param name", [](FilterConfig& c) { c.params[""] = 1; }, "Invalid filter parameter: "},
      // Checked in order: the API version comes before a bad id.
      {"order",
       [](FilterConfig& c) {
         c.api_version = 3;
         c.id = "";
       },
       "Unsupported filter API version: 3"},
      // Parameters are checked in name order: "a" fails before "z".
      {"param order",
       [](FilterConfig& c) {
         c.params["z!"] = 1;
         c.params["a!"] = 1;
       },
       "Invalid filter parameter: a!"},
  };
  for (const auto& c : cases) {
    FilterConfig f = filter("id1");
    c.edit(f);
    EXPECT_EQ(error_of(validate_filter_config(f)), c.error) << c.what;
    const FilterConfig list[] = {f};
    EXPECT_EQ(error_of(validate_filters(list)), c.error) << c.what;
  }
}

TEST(FilterValidation, Lists) {
  std::vector<FilterConfig> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back(filter("f" + std::to_string(i)));
    five.back().enabled = i == 0;
  }
  EXPECT_EQ(error_of(validate_filters(five)), "At most 4 custom filters are allowed");

  std::vector<FilterConfig> cased = {filter("a"), filter("A")};
  EXPECT_EQ(error_of(validate_filters(cased)), "");
  std::vector<FilterConfig> dup = {filter("a"), filter("a")};
  EXPECT_EQ(error_of(validate_filters(dup)), "Duplicate filter id: a");

  // A disabled filter is not compiled.
  FilterConfig broken = filter("b", "fn process(s, p) {");
  broken.enabled = false;
  std::vector<FilterConfig> with_disabled = {filter("a"), broken};
  EXPECT_EQ(error_of(validate_filters(with_disabled)), "");
  auto bank = FilterBank::create(with_disabled, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  auto st = bank->status();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_FALSE(st[1].enabled);
  EXPECT_FALSE(st[1].bypassed);

  // An enabled one that does not compile names the filter, with the compiler's message as cause.
  broken.enabled = true;
  broken.name = "平滑";
  std::vector<FilterConfig> bad = {broken};
  EXPECT_EQ(error_of(validate_filters(bad)),
            "Filter 平滑: Missing '}' to close this block (line 1, position 18)");
}

TEST(FilterValidation, CacheKeepsThirtyTwoSourcesEvictingTheFirstInByteOrder) {
  validation_cache::clear();
  std::vector<std::string> sources;
  for (int i = 0; i < 33; ++i)
    sources.push_back("fn process(s, p) { [" + std::to_string(100 + i) + ", 0, 0] }");
  for (int i = 0; i < 32; ++i) {
    const FilterConfig list[] = {filter("a", sources[i])};
    ASSERT_EQ(error_of(validate_filters(list)), "");
  }
  EXPECT_EQ(validation_cache::size(), 32u);
  // The 33rd source sorts last; the first in byte order ("...[100, ...") leaves.
  const FilterConfig list[] = {filter("a", sources[32])};
  ASSERT_EQ(error_of(validate_filters(list)), "");
  EXPECT_EQ(validation_cache::size(), 32u);
  EXPECT_FALSE(validation_cache::contains(sources[0]));
  for (int i = 1; i < 33; ++i) EXPECT_TRUE(validation_cache::contains(sources[i])) << i;
  // Sources that do not compile are not remembered.
  const FilterConfig broken[] = {filter("a", "fn process(s, p) { ")};
  EXPECT_NE(error_of(validate_filters(broken)), "");
  EXPECT_FALSE(validation_cache::contains("fn process(s, p) { "));
}

TEST(FilterBankRun, FiltersOfAStageRunInOrder) {
  std::vector<FilterConfig> list = {
      filter("double", "fn process(s, p) { [s.x * 2, s.y, s.z] }"),
      filter("raw", "fn process(s, p) { [s.x + 1000, s.y, s.z] }", FilterStage::raw_gyro),
      filter("inc", "fn process(s, p) { [s.x + 1, s.y, s.z] }"),
  };
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  EXPECT_TRUE(bank->has_stage(FilterStage::before_builtin));
  EXPECT_TRUE(bank->has_stage(FilterStage::raw_gyro));
  EXPECT_FALSE(bank->has_stage(FilterStage::after_builtin));
  FilterSample s = bank_sample(5, 1);
  FilterOutput out = bank->run_stage(FilterStage::before_builtin, s);
  EXPECT_EQ(out.x, 11);
  EXPECT_EQ(s.x, 11);
  EXPECT_EQ(s.raw_x, 5);
  auto st = bank->status();
  EXPECT_EQ(st[0].calls, 1u);
  EXPECT_EQ(st[1].calls, 0u);
  EXPECT_EQ(st[2].calls, 1u);
  EXPECT_EQ(st[1].stage, FilterStage::raw_gyro);
}

TEST(FilterBankRun, AFailingFilterIsBypassedAndTheNextRunsOnTheUnchangedSample) {
  std::vector<FilterConfig> list = {
      filter("bad", "fn process(s, p) { [s.x * 100, 0, 1 / 0] }"),
      filter("good", "fn process(s, p) { [s.x + 1, s.y, s.z] }"),
  };
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(5, 1);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s).x, 6);
  auto st = bank->status();
  EXPECT_TRUE(st[0].bypassed);
  EXPECT_EQ(st[0].error, "Division by zero: 1 / 0 (line 1, position 37)");
  EXPECT_EQ(st[0].calls, 1u);
  EXPECT_FALSE(st[1].bypassed);
  EXPECT_EQ(st[1].error, std::nullopt);

  // A bypassed filter is skipped from then on, and no longer counts for has_stage alone.
  FilterSample s2 = bank_sample(5, 2);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s2).x, 6);
  EXPECT_EQ(bank->status()[0].calls, 1u);

  // reset_states leaves it out of service; reset puts it back with counters at zero.
  bank->reset_states();
  EXPECT_TRUE(bank->status()[0].bypassed);
  bank->reset();
  st = bank->status();
  EXPECT_FALSE(st[0].bypassed);
  EXPECT_EQ(st[0].error, std::nullopt);
  EXPECT_EQ(st[0].calls, 0u);
  EXPECT_EQ(st[1].calls, 0u);
}

TEST(FilterBankRun, ResetStatesRestartsScripts) {
  const FilterConfig list[] = {filter("c")};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  for (double want : {1.0, 2.0, 3.0}) {
    FilterSample s = bank_sample(0, static_cast<std::uint64_t>(want));
    EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s).z, want);
  }
  bank->reset_states();
  FilterSample s = bank_sample(0, 10);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s).z, 1.0);
  EXPECT_EQ(bank->status()[0].calls, 4u);  // reset_states keeps the counters
}

// Burns about `n` operations and passes the sample on.
std::string burner(int iterations) {
  return "fn process(s, p) { let i = 0; while i < " + std::to_string(iterations) +
         " { i += 1; } [s.x + 1, s.y, s.z] }";
}

TEST(FilterBankRun, OneBudgetPerSampleAcrossStages) {
  // Each burner needs well over half of the budget on its own.
  const FilterConfig one[] = {filter("a", burner(800))};
  auto probe = FilterBank::create(one, stopped_clock, stopped_clock);
  ASSERT_TRUE(probe);
  FilterSample p = bank_sample(0, 1);
  probe->run_stage(FilterStage::before_builtin, p);
  ASSERT_FALSE(probe->status()[0].bypassed);

  std::vector<FilterConfig> list = {filter("raw", burner(800), FilterStage::raw_gyro),
                                    filter("pre", burner(800), FilterStage::before_builtin)};
  // Two stage runs of the same sample share one budget: the second filter runs out and fails,
  // although it would fit in 4096 on its own.
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(0, 100, 7);
  bank->run_stage(FilterStage::raw_gyro, s);
  bank->run_stage(FilterStage::before_builtin, s);
  auto st = bank->status();
  EXPECT_FALSE(st[0].bypassed);
  ASSERT_TRUE(st[1].bypassed);
  EXPECT_EQ(st[1].error->rfind("Too many operations", 0), 0u) << *st[1].error;

  // A new (host_ns, sensor_ns) pair starts again at 4096: differing in either half is new.
  for (auto [host, sensor] : {std::pair<std::uint64_t, std::uint64_t>{100, 8}, {101, 7}}) {
    auto fresh = FilterBank::create(list, stopped_clock, stopped_clock);
    ASSERT_TRUE(fresh);
    FilterSample a = bank_sample(0, 100, 7);
    FilterSample b = bank_sample(0, host, sensor);
    fresh->run_stage(FilterStage::raw_gyro, a);
    fresh->run_stage(FilterStage::before_builtin, b);
    auto fs = fresh->status();
    EXPECT_FALSE(fs[0].bypassed);
    EXPECT_FALSE(fs[1].bypassed) << (fs[1].error ? *fs[1].error : "");
    EXPECT_EQ(b.x, 1);
  }
}

TEST(FilterBankRun, ARunFailingOnAnUnknownNameIsChargedToTheSampleBudget) {
  // The first filter burns well over half the budget before it reaches an unknown function.
  std::vector<FilterConfig> list = {
      filter("a", "fn process(s, p) { let i = 0; while i < 800 { i += 1; } nope() }"),
      filter("b", burner(800))};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(0, 1);
  bank->run_stage(FilterStage::before_builtin, s);
  auto st = bank->status();
  ASSERT_TRUE(st[0].bypassed);
  EXPECT_EQ(st[0].error, "Function not found: nope (line 1, position 57)");
  ASSERT_TRUE(st[1].bypassed);
  EXPECT_EQ(st[1].error->rfind("Too many operations", 0), 0u) << *st[1].error;
}

TEST(FilterBankRun, AnExhaustedBudgetSkipsTheRestWithoutMarks) {
  std::vector<FilterConfig> list = {filter("hog", "fn process(s, p) { loop { } }"),
                                    filter("next", "fn process(s, p) { [s.x + 1, 0, 0] }")};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(3, 1);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s).x, 3);
  auto st = bank->status();
  EXPECT_TRUE(st[0].bypassed);
  EXPECT_FALSE(st[1].bypassed);
  EXPECT_EQ(st[1].calls, 0u);
  // The next sample has a full budget again and the second filter runs.
  FilterSample s2 = bank_sample(3, 2);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s2).x, 4);
  EXPECT_EQ(bank->status()[1].calls, 1u);
}

TEST(FilterBankRun, ErrorsAreCutToTwoThousandFortyEightCharacters) {
  // Eight strings of 300 Chinese characters each: the error holds far more than 2048
  // characters, and the cut counts characters, not bytes.
  const FilterConfig list[] = {
      filter("long",
             "fn process(s, p) { let t = \"\"; for i in 0..300 { t += \"错\"; } "
             "throw [t, t, t, t, t, t, t, t]; }")};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(0, 1);
  bank->run_stage(FilterStage::before_builtin, s);
  auto st = bank->status();
  ASSERT_TRUE(st[0].error);
  const std::string& e = *st[0].error;
  std::size_t chars = 0;
  for (unsigned char c : e) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 2048u);
  EXPECT_EQ(e.rfind("Runtime error: [\"错错", 0), 0u);
  EXPECT_TRUE(e.ends_with("错"));  // cut after a whole character
}

TEST(FilterBankRun, TimingAndTheDeadlineUseTheInjectedClock) {
  // Every clock read moves 1 ms on: an endless loop is stopped by the 5 ms watch.
  auto now = std::make_shared<std::uint64_t>(0);
  Clock clock = [now] { return *now += 1'000'000; };
  std::vector<FilterConfig> list = {filter("slow", "fn process(s, p) { loop { } }"),
                                    filter("fast", "fn process(s, p) { [s.x, s.y, s.z] }")};
  auto bank = FilterBank::create(list, clock, clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(0, 1);
  bank->run_stage(FilterStage::before_builtin, s);
  auto st = bank->status();
  ASSERT_TRUE(st[0].bypassed);
  EXPECT_EQ(st[0].error->rfind("Script terminated: Filter time budget exceeded", 0), 0u)
      << *st[0].error;
  EXPECT_GE(st[0].last_us, 6000u);
  EXPECT_EQ(st[0].max_us, st[0].last_us);
  // The fast filter: its bank measurement spans its own two clock reads plus the bank's.
  EXPECT_FALSE(st[1].bypassed);
  EXPECT_EQ(st[1].last_us, 3000u);
  EXPECT_EQ(st[1].max_us, 3000u);
}

// The deadline is measured in the running thread's CPU time, not on the wall clock.
TEST(FilterBankRun, TheDeadlineCountsCpuTimeNotPreemption) {
  const std::vector<FilterConfig> list = {
      filter("busy", "fn process(s, p) { let i = 0; while i < 200 { i += 1; } [s.x, s.y, s.z] }")};
  // A script whose work takes more than 5 ms of CPU fails, whatever the wall clock says.
  {
    auto cpu = std::make_shared<std::uint64_t>(0);
    auto bank = FilterBank::create(list, stopped_clock, [cpu] { return *cpu += 1'000'000; });
    ASSERT_TRUE(bank);
    FilterSample s = bank_sample(0, 1);
    bank->run_stage(FilterStage::before_builtin, s);
    const auto st = bank->status();
    ASSERT_TRUE(st[0].bypassed);
    EXPECT_EQ(st[0].error->rfind("Script terminated: Filter time budget exceeded", 0), 0u)
        << *st[0].error;
  }
  // The same work while the wall clock jumps 10 ms at every read (the thread preempted) and
  // little CPU time passes: the filter stays in service.
  {
    auto wall = std::make_shared<std::uint64_t>(0);
    auto cpu = std::make_shared<std::uint64_t>(0);
    auto bank = FilterBank::create(
        list, [wall] { return *wall += 10'000'000; }, [cpu] { return *cpu += 1'000; });
    ASSERT_TRUE(bank);
    for (std::uint64_t t = 1; t <= 3; ++t) {
      FilterSample s = bank_sample(0, t);
      bank->run_stage(FilterStage::before_builtin, s);
    }
    const auto st = bank->status();
    EXPECT_FALSE(st[0].bypassed) << st[0].error.value_or("");
    EXPECT_EQ(st[0].calls, 3u);
  }
}

TEST(FilterBankConfigure, UnchangedFiltersKeepTheirStateAndCounters) {
  std::vector<FilterConfig> list = {filter("a"), filter("b")};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  for (std::uint64_t t = 1; t <= 3; ++t) {
    FilterSample s = bank_sample(0, t);
    bank->run_stage(FilterStage::before_builtin, s);
  }
  // Rename a, change a parameter of b: a keeps counting, b starts over.
  list[0].name = "renamed";
  list[1].params["add"] = 1;
  ASSERT_EQ(error_of(bank->configure(list)), "");
  auto st = bank->status();
  EXPECT_EQ(st[0].name, "renamed");
  EXPECT_EQ(st[0].calls, 3u);
  EXPECT_EQ(st[1].calls, 0u);
  FilterSample s = bank_sample(0, 4);
  bank->run_stage(FilterStage::before_builtin, s);
  EXPECT_EQ(s.z, 1);  // b ran last and restarted its count
  EXPECT_EQ(s.x, 1);  // with its new parameter

  // Reordering keeps each filter; the new order is the run order.
  std::vector<FilterConfig> swapped = {list[1], list[0]};
  ASSERT_EQ(error_of(bank->configure(swapped)), "");
  st = bank->status();
  EXPECT_EQ(st[0].id, "b");
  EXPECT_EQ(st[0].calls, 1u);
  EXPECT_EQ(st[1].calls, 4u);
  FilterSample s2 = bank_sample(0, 5);
  bank->run_stage(FilterStage::before_builtin, s2);
  EXPECT_EQ(s2.z, 5);  // a ran last, its fifth run

  // Every compared field restarts a filter; a bypassed filter stays bypassed when unchanged.
  for (auto edit : std::vector<void (*)(FilterConfig&)>{
           [](FilterConfig& c) { c.stage = FilterStage::after_builtin; },
           [](FilterConfig& c) { c.requires_accel = true; },
           [](FilterConfig& c) { c.source += " "; },
       }) {
    std::vector<FilterConfig> changed = swapped;
    edit(changed[1]);
    auto b2 = FilterBank::create(swapped, stopped_clock, stopped_clock);
    FilterSample x = bank_sample(0, 1);
    b2->run_stage(FilterStage::before_builtin, x);
    ASSERT_EQ(error_of(b2->configure(changed)), "");
    EXPECT_EQ(b2->status()[1].calls, 0u);
    EXPECT_EQ(b2->status()[0].calls, 1u);
  }
}

TEST(FilterBankConfigure, FailuresLeaveTheBankAsItWas) {
  std::vector<FilterConfig> list = {filter("a")};
  auto bank = FilterBank::create(list, stopped_clock, stopped_clock);
  ASSERT_TRUE(bank);
  FilterSample s = bank_sample(0, 1);
  bank->run_stage(FilterStage::before_builtin, s);
  auto before = bank->status();

  std::vector<FilterConfig> bad = {filter("a"), filter("b", "fn process(s, p) {")};
  bad[1].name = "broken";
  EXPECT_EQ(error_of(bank->configure(bad)),
            "Filter broken: Missing '}' to close this block (line 1, position 18)");
  std::vector<FilterConfig> dup = {filter("x"), filter("x")};
  EXPECT_EQ(error_of(bank->configure(dup)), "Duplicate filter id: x");
  EXPECT_EQ(bank->status(), before);
  FilterSample s2 = bank_sample(0, 2);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s2).z, 2);

  // Dropping a filter drops its state; adding it back starts it fresh.
  ASSERT_EQ(error_of(bank->configure({})), "");
  EXPECT_TRUE(bank->status().empty());
  ASSERT_EQ(error_of(bank->configure(list)), "");
  FilterSample s3 = bank_sample(0, 3);
  EXPECT_EQ(bank->run_stage(FilterStage::before_builtin, s3).z, 1);

  auto refused = FilterBank::create(dup, stopped_clock, stopped_clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(), "Duplicate filter id: x");
}

}  // namespace
}  // namespace pivora::filters
