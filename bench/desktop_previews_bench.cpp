// The editors' previews as the desktop program answers them: the motion-stability charts (the
// drift table already built), a custom filter over its 300 test samples, anchor insertion into a
// game curve one segment short of its most points, the right-stick curve of 256 bowed rows and
// the acceleration curves. The time per iteration is the time of one answer.

#include <benchmark/benchmark.h>

#include "desktop/previews/curve_previews.h"
#include "desktop/previews/filter_preview.h"
#include "desktop/previews/preview_json.h"
#include "engine/stability_preview.h"

namespace {

using namespace pivora;
using namespace pivora::desktop;

void BM_MotionStability(benchmark::State& state) {
  records::Gyro g;
  g.motion.mode = records::MotionMode::stick_rotation;
  g.smoothing_ms = 20.0f;
  g.motion.recovery_ms = 100.0f;
  g.motion.angle_snap = 10.0f;
  g.motion.brake_strength = 0.5f;
  engine::drift_demonstration();
  for (auto _ : state) {
    auto p = engine::motion_stability_preview(g, 0.5f);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MotionStability);

void BM_MotionStabilityLegacy(benchmark::State& state) {
  records::Gyro g;
  g.jsm_response.smooth_time_ms = 100.0f;
  g.jsm_response.smooth_threshold_dps = 500.0f;
  engine::drift_demonstration();
  for (auto _ : state) {
    auto p = engine::motion_stability_preview(g, std::nullopt);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MotionStabilityLegacy);

void BM_FilterPreview(benchmark::State& state) {
  records::FilterConfig f;
  f.id = "smooth";
  f.name = "Smooth";
  f.source =
      "fn process(s, p) { if this.x == () { this.x = s.x; } this.x += (s.x - this.x) * 0.2; "
      "[this.x, s.y, s.z] }";
  for (auto _ : state) {
    auto p = previews::run_filter_preview(f, PreviewSignal::sine);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_FilterPreview);

void BM_SplitFullGameCurve(benchmark::State& state) {
  std::vector<records::FloatPair> points;
  const std::size_t segments = 254;
  for (std::size_t i = 0; i < 3 * segments + 1; ++i) {
    const float v = i == 3 * segments ? 1.0f : static_cast<float>(i) / (3.0f * segments);
    points.push_back({v, v * v});
  }
  for (auto _ : state) {
    auto s = previews::split_bezier_segment(points, 0.5f + 0.25f / segments, CurveDomain::game);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SplitFullGameCurve);

void BM_RightStickCurve256(benchmark::State& state) {
  records::RightStickCurve c;
  c.enabled = true;
  c.points.clear();
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    c.points.push_back({x, x * x, i == 255 ? 1.0f : 1.5f});
  }
  for (auto _ : state) {
    auto p = previews::right_stick_curve_preview(c, 50.0f);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_RightStickCurve256);

void BM_AccelerationCurves(benchmark::State& state) {
  records::GyroAcceleration a;
  a.curve = records::Curve::sigmoid;
  a.fast_multiplier = 2.0f;
  for (auto _ : state) {
    auto samples = previews::gyro_acceleration_preview(a, false);
    auto legacy = previews::gyro_acceleration_preview(a, true);
    benchmark::DoNotOptimize(samples);
    benchmark::DoNotOptimize(legacy);
  }
}
BENCHMARK(BM_AccelerationCurves);

}  // namespace
