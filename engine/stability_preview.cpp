/*
 * Turns one gyro section into the charts of the stability preview. motion_stability_preview checks
 * the settings, chooses the noise floor and the legacy or newer response, then fills each chart
 * from its own function. The smoothing, brake and drift charts run stateful motion code, so their
 * samples must be stepped in time order; the idle and snap charts evaluate each point by itself.
 * The drift table does not depend on the request, so it is built once and copied into each
 * preview.
 */
#include "engine/stability_preview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include "engine/engine_motion.h"
#include "engine/motion_aim.h"
#include "engine/motion_config.h"
#include "engine/motion_pipeline.h"
#include "engine/motion_samples.h"
#include "engine/record_names.h"
#include "tavix/graph/modules/install_list.h"

namespace pivora::engine {

namespace {

namespace jsm = tavix::graph::jsm;

constexpr float kDefaultNoiseFloor = 0.25f;
constexpr char kSmoothingRangeText[] = "平滑时间需为 0–50 ms，静止抑制需为 0–5 °/s";

// 2^⌈log2(max(1, v))⌉: a chart's range grows in powers of two, so it does not jump with every
// small change of a setting.
float power_of_two_above(float v) {
  // Values up to 1 give 1, so a range never shrinks to zero when a setting is 0; 5 gives 8.
  return std::exp2(std::ceil(std::log2(std::max(1.0f, v))));
}

// The legacy response runs where the legacy aim math aims by itself.
bool legacy_response(const Gyro& gyro) {
  return aims_itself(gyro.output) && gyro.motion.mode == MotionMode::pointer;
}

// One step of the chosen smoothing on a one-axis rate (°/s).
class Smoother {
 public:
  explicit Smoother(const Gyro& gyro)
      : gyro_(gyro),
        legacy_(legacy_response(gyro)),
        pipeline_gyro_(legacy_ ? legacy_pipeline_gyro(gyro) : gyro),
        motion_(MotionProcessor::build_motion_graph(pipeline_gyro_)) {
    if (legacy_) aim_ = build_motion_aim(pipeline_gyro_, 0.0f);
  }

  // Each call advances the filters by 2 ms, so it must be called once per chart sample, in order.
  // Both branches return °/s.
  float step(float rate) {
    constexpr float kTick = 0.002f;
    if (!legacy_) return motion_.smooth_aim(gyro_, {rate, 0.0f}, kTick)[0];
    // The same 2 ms as kTick, counted in nanoseconds; the two have to change together, along with
    // the spacing of the chart's samples.
    ticks_ += 2'000'000;
    const std::array<float, 2> counts =
        legacy_aim_step(*aim_, motion_.filter_bank(), {0.0f, 0.0f, rate / 2000.0f}, AccelReading{},
                        kTick, {false, false}, true, ticks_, ticks_);
    // The aim step returns counts for one tick. At one count per degree, 32 °/s moves 0.064 counts
    // in 0.002 s, and the division gives 32 again.
    return counts[0] / kTick;
  }

 private:
  // The default gyro section with one count per degree and the request's smoothing settings.
  static Gyro legacy_pipeline_gyro(const Gyro& request) {
    // Starting from defaults keeps the request's sensitivity and counts per degree out of the
    // curve, which is meant to show smoothing alone.
    Gyro g;
    g.counts_per_degree = 1.0f;
    g.jsm_response.smooth_time_ms = request.jsm_response.smooth_time_ms;
    g.jsm_response.smooth_threshold_dps = request.jsm_response.smooth_threshold_dps;
    g.jsm_response.decay_smoothing = request.jsm_response.decay_smoothing;
    g.smoothing_ms = request.smoothing_ms;
    g.motion.smoothing = request.motion.smoothing;
    g.motion.decay_threshold = request.motion.decay_threshold;
    g.motion.one_euro_cutoff = request.motion.one_euro_cutoff;
    g.motion.one_euro_beta = request.motion.one_euro_beta;
    return g;
  }

  // Held by reference, so the request must outlive the smoother. The order of these members
  // matters: legacy_ selects pipeline_gyro_, and motion_ is built from that.
  const Gyro& gyro_;
  bool legacy_;
  Gyro pipeline_gyro_;
  MotionProcessor motion_;
  std::unique_ptr<MotionAim> aim_;
  std::uint64_t ticks_ = 0;
};

// 32 + 5 sin(2π t / 20) from 40 to 158 ms, 105 + the same wave from 220 to 338 ms, else rest.
float smoothing_signal(float t_ms) {
  // Each burst holds 60 samples 2 ms apart, which is six whole waves. Both start where the sine is
  // zero, so the signal jumps to 32 at 40 ms and to 105 at 220 ms.
  const float wave = 5.0f * std::sin(2.0f * std::numbers::pi_v<float> * t_ms / 20.0f);
  if (t_ms >= 40.0f && t_ms <= 158.0f) return 32.0f + wave;
  if (t_ms >= 220.0f && t_ms <= 338.0f) return 105.0f + wave;
  return 0.0f;
}

std::vector<PreviewPoint> smoothing_chart(const Gyro& gyro) {
  Smoother smoother(gyro);
  std::vector<PreviewPoint> out;
  out.reserve(201);
  for (int l = 0; l < 200; ++l) {
    const float t = 2.0f * static_cast<float>(l);
    const float s = smoothing_signal(t);
    out.push_back({t, s, smoother.step(s)});
  }
  // The signal ends at 338 ms, so the samples up to 400 ms show how the smoothed rate dies away.
  out.push_back({400.0f, 0.0f, smoother.step(0.0f)});
  return out;
}

std::vector<PreviewPoint> idle_chart(const Gyro& gyro, bool legacy, float noise_floor) {
  const MotionConfig& m = gyro.motion;
  const float recovery = gyro.jsm_response.cutoff_recovery_dps;
  // Both forms leave room beyond the speeds that matter: 5 × 0.3 makes the legacy range at least
  // 1.5 times the larger speed. A cutoff of 4 and a recovery speed of 10 give 0.3 × 10 = 3,
  // rounded up to 4, so the chart ends at 20 °/s.
  const float range =
      legacy ? 5.0f * power_of_two_above(0.3f * std::max(m.cutoff_dps, recovery))
             : 5.0f * power_of_two_above((1.5f * m.cutoff_dps + 2.0f * noise_floor * m.noise_gate +
                                          gyro.noise_threshold) /
                                         5.0f);
  std::vector<PreviewPoint> out;
  out.reserve(161);
  for (int i = 0; i <= 160; ++i) {
    const float g = static_cast<float>(i) * range / 160.0f;
    float y;
    if (legacy) {
      y = g * jsm::gyro_cutoff_factor(g, m.cutoff_dps, recovery);
    } else {
      // Each stage works on what the one before it let through. With a threshold of 1, a floor of
      // 0.25, a gate of 2 and a cutoff of 2, an input of 3 becomes 2 after rest suppression and
      // about 1.9 after the gate, so the cutoff makes it 0.
      y = g * rest_factor(g, gyro.noise_threshold);
      if (m.noise_gate > 0.0f) y *= noise_gate_factor(std::fabs(y), noise_floor, m.noise_gate);
      if (m.cutoff_dps > 0.0f && std::fabs(y) <= m.cutoff_dps) y = 0.0f;
    }
    out.push_back({g, g, y});
  }
  return out;
}

std::vector<PreviewPoint> recovery_chart(const MotionConfig& m) {
  // The chart spans at least 1.25 times the recovery time, so the full level is visible: 100 ms
  // gives 160 ms in steps of 1.33 ms, 200 ms gives 320 ms.
  const float step = power_of_two_above(1.25f * m.recovery_ms / 160.0f) * 160.0f / 120.0f;
  std::vector<PreviewPoint> out;
  out.reserve(121);
  float ramp = 0.0f;
  for (int k = 0; k <= 120; ++k) {
    const float t = static_cast<float>(k) * step;
    // Without a recovery time the level is full at once; leaving here also avoids dividing by zero
    // below.
    if (!(m.recovery_ms > 0.0f)) {
      out.push_back({t, 100.0f, 100.0f});
      continue;
    }
    // The first point stays at 0. For 100 ms the ramp grows by about 0.0133 a step and is full
    // near k = 75, after which min holds it at 1.
    if (k > 0) ramp = std::min(ramp + step / m.recovery_ms, 1.0f);
    out.push_back({t, 100.0f, 100.0f * ramp});
  }
  return out;
}

std::vector<PreviewPoint> snap_chart(const jsm::JsmAccelSettings& settings) {
  std::vector<PreviewPoint> out;
  out.reserve(181);
  for (int k = 0; k <= 180; ++k) {
    const float a = 0.5f * static_cast<float>(k);
    const float r = a * (std::numbers::pi_v<float> / 180.0f);
    const jsm::JsmPair v = jsm::angle_snap(settings, std::cos(r), std::sin(r));
    const float angle = std::atan2(v.y, v.x) * (180.0f / std::numbers::pi_v<float>);
    // Near 90° rounding can make the cosine slightly negative and push the angle past the end of
    // the chart.
    out.push_back({a, a, std::clamp(angle, 0.0f, 90.0f)});
  }
  return out;
}

std::vector<PreviewPoint> brake_chart(const jsm::JsmAccelSettings& settings) {
  // A threshold of 12 gives 12 / 5 = 2.4, rounded up to 4, so drops up to 80 °/s are drawn; the
  // smallest span is 20.
  const float span = 20.0f * power_of_two_above(settings.decel_brake_threshold / 5.0f);
  std::vector<PreviewPoint> out;
  out.reserve(121);
  for (int k = 0; k <= 120; ++k) {
    const float d = static_cast<float>(k) * span / 120.0f;
    // A new brake for each point, so that no earlier drop is left in its state. The first update
    // sets the speed to d + 30, the second lowers it to 30, and the factor of that second update
    // belongs to a drop of d.
    jsm::DecelBrake brake;
    brake.update(settings, 0.01f, d + 30.0f, d + 30.0f);
    const float m = brake.update(settings, 0.01f, 30.0f, 30.0f).factor;
    out.push_back({d, 100.0f, 100.0f * m});
  }
  return out;
}

float magnitude(std::array<float, 2> v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1]);
}

// Relaxed order is enough, since the counter guards no other data.
std::atomic<std::size_t> drift_builds{0};

std::vector<PreviewPoint> build_drift_demonstration() {
  drift_builds.fetch_add(1, std::memory_order_relaxed);
  // The motion graph runs on the module registry that the programs fill at their start, before
  // any thread reads it; filled already, this does nothing.
  tavix::graph::install_all_modules();
  Gyro g;
  g.motion.drift_correction = true;
  MotionProcessor motion = MotionProcessor::build_motion_graph(g);
  // Advances the one motion graph by 10 ms and returns the length of its rate, so the direction of
  // the turn is lost.
  const auto step = [&](std::array<float, 3> rate, std::optional<std::array<float, 3>> accel) {
    MotionProcessor::Sample s;
    s.gyro = rate;
    s.accel = accel;
    s.dt = 0.01f;
    return magnitude(motion.process_sample(g, s).raw_rate);
  };
  constexpr std::array<float, 3> kRest{0.0f, 0.0f, 0.0f};
  constexpr std::array<float, 3> kGravity{0.0f, 0.0f, 0.125f};  // 1 g in 8 g units
  step(kRest, kGravity);
  float turning = 0.0f;
  // Twenty steps make the 0.2 s turn, without accelerometer readings. The rate of the last step
  // becomes the reference for the whole chart.
  for (int i = 0; i < 20; ++i) turning = step({0.0f, 0.015f, 0.0f}, std::nullopt);
  std::vector<PreviewPoint> out;
  out.reserve(101);
  out.push_back({0.0f, turning, turning});
  for (int j = 1; j <= 100; ++j) {
    out.push_back({10.0f * static_cast<float>(j), turning, step(kRest, kGravity)});
  }
  return out;
}

}  // namespace

const std::vector<PreviewPoint>& drift_demonstration() {
  static std::once_flag once;
  static std::vector<PreviewPoint> table;
  // Callers that arrive during the build wait for it. If the build throws, the flag stays unset
  // and the next caller tries again. After that the table is no longer changed, so the returned
  // reference can be read from many threads.
  std::call_once(once, [] { table = build_drift_demonstration(); });
  return table;
}

std::size_t drift_demonstration_builds() {
  return drift_builds.load(std::memory_order_relaxed);
}

std::expected<StabilityPreview, std::string> motion_stability_preview(
    const Gyro& gyro, std::optional<float> sensor_noise) {
  // The checks come before any chart is computed, and the first that fails gives the message, so a
  // bad motion section hides a bad smoothing time.
  if (Check c = validate_motion_config(gyro.motion); !c) return std::unexpected(c.error().render());
  if (Check c = validate_jsm_response(gyro.jsm_response); !c) {
    return std::unexpected(c.error().render());
  }
  if (!in_range(gyro.smoothing_ms, 0.0f, 50.0f) || !in_range(gyro.noise_threshold, 0.0f, 5.0f)) {
    return std::unexpected(std::string(kSmoothingRangeText));
  }

  StabilityPreview p;
  // NaN fails these comparisons and falls back to the default, like zero, negative values and
  // values above 20.
  if (sensor_noise && *sensor_noise > 0.0f && *sensor_noise <= 20.0f) {
    p.measured_noise = true;
    p.noise_floor = *sensor_noise;
  } else {
    p.noise_floor = kDefaultNoiseFloor;
  }
  const bool legacy = legacy_response(gyro);
  const jsm::JsmAccelSettings settings = aim_curve_settings(gyro);

  p.smoothing = smoothing_chart(gyro);
  p.idle = idle_chart(gyro, legacy, p.noise_floor);
  if (!legacy) p.recovery = recovery_chart(gyro.motion);
  p.snap = snap_chart(settings);
  p.brake = brake_chart(settings);
  // A copy, because the loop below flattens the curve when correction is off and the shared table
  // must stay as built.
  p.drift = drift_demonstration();
  if (!gyro.motion.drift_correction) {
    for (PreviewPoint& point : p.drift) point.exponent = point.y;
  }
  return p;
}

}  // namespace pivora::engine
