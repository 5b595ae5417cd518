/*
 * Runs small scripts through the preview and compares the recorded rows and the filter status with
 * values known beforehand. Most tests go through two helpers, one that builds a configuration with
 * a valid id and name and one that runs it on a frozen clock, so timing cannot change a result.
 * The rest covers the input signals, what a script sees in a sample, failures while running and
 * before it, and the JSON reply.
 */
#include "desktop/previews/filter_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "desktop/previews/preview_json.h"

namespace pivora::desktop::previews {
namespace {

// A frozen clock: run times of 0 µs, so no run is ever over its deadline.
std::uint64_t frozen_now() {
  return 1'000'000;
}

// The name "Preview" also turns up in compile messages, which the configuration test checks.
records::FilterConfig filter(std::string source, records::Stage stage = records::Stage::raw_gyro) {
  records::FilterConfig f;
  f.id = "preview";
  f.name = "Preview";
  f.stage = stage;
  f.source = std::move(source);
  return f;
}

FilterPreview run(const records::FilterConfig& f, PreviewSignal signal) {
  auto p = run_filter_preview(f, signal, frozen_now, frozen_now);
  EXPECT_TRUE(p) << p.error();
  // A failed preview is reported above and comes back empty, so callers check the row count or may
  // index past the end.
  return p ? *p : FilterPreview{};
}

// Doubling makes the filter's effect visible on every axis and exact to compare, because
// multiplying by two does not round.
constexpr char kDouble[] = "fn process(s, p) { [s.x * 2, s.y * 2, s.z * 2] }";

TEST(FilterPreview, DisabledFilterRunsAsEnabled) {
  records::FilterConfig f = filter(kDouble);
  f.enabled = false;
  const FilterPreview p = run(f, PreviewSignal::sine);
  ASSERT_EQ(p.points.size(), 300u);
  EXPECT_TRUE(p.status.enabled);
  EXPECT_FALSE(p.status.bypassed);
  EXPECT_EQ(p.status.calls, 300u);
  EXPECT_EQ(p.status.id, "preview");
  EXPECT_EQ(p.status.stage, records::Stage::raw_gyro);
  EXPECT_FALSE(f.enabled);  // the caller's copy stays
  for (const FilterPreviewPoint& point : p.points) {
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_DOUBLE_EQ(point.output[axis], 2.0 * point.input[axis]);
    }
  }
  EXPECT_EQ(p.points.front().t, 0.0);
  // The last of the 300 rows is sample 299, at 299 × 0.002 = 0.598 s; 0.6 s itself is not sampled.
  EXPECT_DOUBLE_EQ(p.points.back().t, 0.598);
}

TEST(FilterPreview, Signals) {
  const FilterPreview step = run(filter(kDouble), PreviewSignal::step);
  const struct {
    std::size_t i;
    double x;
    double y;
  } rows[] = {{0, 0, 0},      {74, 0, 0},     {75, 30, 0},   {149, 30, 0},
              {150, 30, -15}, {199, 30, -15}, {200, 0, -15}, {299, 0, -15}};
  for (const auto& r : rows) {
    EXPECT_EQ(step.points[r.i].input[0], r.x) << r.i;
    EXPECT_EQ(step.points[r.i].input[1], r.y) << r.i;
    EXPECT_EQ(step.points[r.i].input[2], 0.0) << r.i;
  }
  EXPECT_DOUBLE_EQ(step.points[150].t, 0.3);

  const FilterPreview raw = run(filter(kDouble), PreviewSignal::sine);
  EXPECT_EQ(raw.points[0].input, (std::array<double, 3>{0, 0, 0}));
  for (const FilterPreviewPoint& point : raw.points) {
    EXPECT_NEAR(point.input[2], 5.0 * std::sin(2.0 * std::numbers::pi * point.t), 1e-9);
  }
  // Sample 10 is at 0.02 s, and x runs at 4 Hz, hence the factor 8π.
  EXPECT_NEAR(raw.points[10].input[0], 30.0 * std::sin(8.0 * std::numbers::pi * 0.02), 1e-9);

  const FilterPreview noise = run(filter(kDouble), PreviewSignal::noise);
  EXPECT_DOUBLE_EQ(noise.points[3].input[0], 0.6 * std::sin(2.37 * 3) + 0.25 * std::sin(4.17 * 3));
  EXPECT_DOUBLE_EQ(noise.points[3].input[2], 0.25 * std::cos(2.71 * 3));
  // The same arguments give the same rows.
  EXPECT_EQ(run(filter(kDouble), PreviewSignal::noise).points, noise.points);
}

TEST(FilterPreview, OnlyTheRawStageSeesZ) {
  for (const records::Stage stage :
       {records::Stage::before_builtin, records::Stage::after_builtin}) {
    // The step signal is left out because its z is 0 on every stage and would prove nothing here.
    for (const PreviewSignal signal : {PreviewSignal::noise, PreviewSignal::sine}) {
      const FilterPreview p = run(filter(kDouble, stage), signal);
      for (const FilterPreviewPoint& point : p.points) EXPECT_EQ(point.input[2], 0.0);
      EXPECT_EQ(p.status.stage, stage);
    }
  }
}

// The script sees the sample as the engine builds it: the raw values, the accelerometer and
// both clocks.
TEST(FilterPreview, TestSampleFields) {
  // Each output folds several fields into one constant. raw_x equals x, so the first leaves only
  // accel_z, -1; dt is 2 ms; and the clocks lie 100 ms - 1 ms = 99 ms apart in every sample.
  const FilterPreview p = run(filter("fn process(s, p) { [s.raw_x - s.x + s.accel_z, s.dt * 1000, "
                                     "(s.sensor_ns - s.host_ns) / 1000000] }"),
                              PreviewSignal::sine);
  for (const FilterPreviewPoint& point : p.points) {
    EXPECT_DOUBLE_EQ(point.output[0], -1.0);
    EXPECT_DOUBLE_EQ(point.output[1], 2.0);
    EXPECT_DOUBLE_EQ(point.output[2], 99.0);
  }
}

TEST(FilterPreview, AFailingScriptStillGivesEveryRow) {
  const FilterPreview p =
      run(filter("fn process(s, p) { [s.x, s.y, 1 / 0] }"), PreviewSignal::step);
  ASSERT_EQ(p.points.size(), 300u);
  EXPECT_TRUE(p.status.bypassed);
  ASSERT_TRUE(p.status.error.has_value());
  EXPECT_NE(p.status.error->find("Division by zero"), std::string::npos);
  // The first sample fails and the filter is bypassed from then on, so the script is not called
  // for the other 299, yet each still gets its row.
  EXPECT_EQ(p.status.calls, 1u);
}

TEST(FilterPreview, ConfigurationErrorsGiveTheirMessage) {
  const struct {
    const char* name;
    records::FilterConfig config;
    const char* error;
  } cases[] = {
      {"id",
       [] {
         records::FilterConfig f = filter(kDouble);
         f.id = "bad id";
         return f;
       }(),
       "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      {"name",
       [] {
         records::FilterConfig f = filter(kDouble);
         f.name = "";
         return f;
       }(),
       "Filter name must contain 1–100 characters"},
      {"source", filter(std::string(32 * 1024 + 1, ' ')), "Filter source exceeds 32 KiB"},
  };
  for (const auto& c : cases) {
    const auto p = run_filter_preview(c.config, PreviewSignal::noise, frozen_now, frozen_now);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error(), c.error) << c.name;
  }
  const auto broken = run_filter_preview(filter("fn process(s, p) {"), PreviewSignal::noise);
  ASSERT_FALSE(broken);
  // Only the prefix with the filter's name is compared, as the rest is the script compiler's own
  // wording. No frozen clock is needed, because this fails before a sample runs.
  EXPECT_EQ(broken.error().rfind("Filter Preview: ", 0), 0u) << broken.error();
}

TEST(FilterPreview, ReplyText) {
  FilterPreview p;
  // The NaN output becomes null like in the charts, and an error that was never set is written as
  // null, not left out.
  p.points = {{0.002, {1, 2.5, 0}, {NAN, 0, -1}}};
  p.status.id = "f";
  p.status.name = "F";
  p.status.stage = records::Stage::raw_gyro;
  p.status.enabled = true;
  p.status.calls = 3;
  EXPECT_EQ(serialize_filter_preview(p),
            R"({"points":[{"t":0.002,"input":[1.0,2.5,0.0],"output":[null,0.0,-1.0]}],)"
            R"("status":{"id":"f","name":"F","stage":"raw_gyro","enabled":true,"bypassed":false,)"
            R"("error":null,"calls":3,"last_us":0,"max_us":0}})");
}

}  // namespace
}  // namespace pivora::desktop::previews
