/*
 * Turns curve settings into sampled points for drawing, and splits Bezier segments for editing.
 * Input is checked first and a refusal is returned as text, so sampling runs on accepted values
 * only. Curve values come from the engine's and graph's own functions, while this code decides
 * where to sample. Response previews scale the 0 to 1 range to percent; acceleration previews keep
 * speed and multiplier unscaled.
 */
#include "desktop/previews/curve_previews.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engine/bezier.h"
#include "engine/legacy_acceleration.h"
#include "engine/motion_config.h"
#include "engine/motion_pipeline.h"
#include "engine/profile_checks.h"
#include "engine/stick_response.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/modules/rws/rws.h"

namespace pivora::desktop::previews {

namespace {

using records::Curve;
using records::FloatPair;

// Call this only with a failed check, since it reads the error unconditionally.
std::unexpected<std::string> refused(const engine::Check& check) {
  return std::unexpected(check.error().render());
}

engine::BezierKind bezier_kind(CurveDomain domain) {
  switch (domain) {
    case CurveDomain::acceleration:
      return engine::BezierKind::acceleration;
    case CurveDomain::action:
      return engine::BezierKind::action;
    case CurveDomain::stick_mouse:
      return engine::BezierKind::stick_mouse;
    default:
      return engine::BezierKind::game;
  }
}

float domain_max_x(CurveDomain domain) {
  return domain == CurveDomain::acceleration ? 4000.0f : 1.0f;
}

// Points are anchors with two handles between neighbours, so n anchors take 3n - 2 points: 766 is
// 256 anchors and 94 is 32. A split adds three points, so 91 still has room and 94 does not.
std::size_t domain_most_points(CurveDomain domain) {
  return domain == CurveDomain::game ? 766 : 94;
}

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

}  // namespace

std::expected<RightStickPreview, std::string> right_stick_curve_preview(
    const records::RightStickCurve& curve, float target_percent) {
  if (engine::Check c = engine::validate_right_stick_curve(curve); !c) return refused(c);
  RightStickPreview out;
  if (curve.model == records::CurveModel::bezier) {
    for (const FloatPair& p : engine::flatten_bezier(curve.bezier_points)) {
      out.samples.push_back({100.0f * p[0], 100.0f * p[0], 100.0f * p[1]});
    }
  } else {
    // This sample stands in for the first row, because the loop appends only inner samples and
    // each segment's end.
    out.samples.push_back({0.0f, 0.0f, 0.0f});
    const auto& rows = curve.points;
    // Written as k + 1 < size so that an empty list does not wrap the unsigned size.
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
      const records::ResponsePoint& a = rows[k];
      const records::ResponsePoint& b = rows[k + 1];
      // Only a bowed segment that rises needs inner samples; a NaN exponent counts as bowed.
      const int steps = (a.exponent != 1.0f && b.y != a.y) ? 32 : 1;
      // With 32 steps this adds 31 inner samples, and with one step none. From x 0.2 to 0.6, i =
      // 16 gives 0.4, drawn at 40.
      for (int i = 1; i < steps; ++i) {
        const float x = a.x + static_cast<float>(i) * (b.x - a.x) / static_cast<float>(steps);
        const float y = engine::evaluate_response_curve(curve, x, false);
        out.samples.push_back({100.0f * x, 100.0f * x, 100.0f * y});
      }
      out.samples.push_back({100.0f * b.x, 100.0f * b.x, 100.0f * b.y});
    }
  }
  out.travel = 100.0f * engine::evaluate_response_curve(curve, target_percent / 100.0f, true);
  return out;
}

std::expected<std::vector<FloatPair>, std::string> stick_mouse_response_preview(float exponent) {
  // NaN is outside too.
  if (!(exponent >= 1.0f && exponent <= 4.0f)) {
    return std::unexpected(std::string(kStickMouseInvalidText));
  }
  // Fields other than the exponent keep their defaults.
  records::StickMouse settings;
  settings.exponent = exponent;
  return engine::stick_mouse_curve_points(settings);
}

std::expected<float, std::string> bezier_travel_preview(const std::vector<FloatPair>& points,
                                                        float target_percent) {
  if (engine::Check c = engine::validate_bezier_curve(engine::BezierKind::game, points); !c) {
    return refused(c);
  }
  return 100.0f * engine::bezier_lookup(points, target_percent / 100.0f, 1);
}

// Adds an anchor at the given travel and returns the new points with that anchor's index. Travel
// outside the curve extends it with a flat segment, travel on an existing anchor changes nothing,
// and travel inside a segment divides it without altering its shape beyond rounding.
std::expected<BezierSplit, std::string> split_bezier_segment(std::vector<FloatPair> points,
                                                             float travel, CurveDomain domain) {
  const engine::BezierKind kind = bezier_kind(domain);
  if (engine::Check c = engine::validate_bezier_curve(kind, points); !c) return refused(c);
  // NaN is no place on the axis either.
  if (!(travel >= 0.0f && travel <= domain_max_x(domain))) {
    return std::unexpected(std::string(kAxisRangeText));
  }
  // Tested only where points would be added, so choosing an existing anchor still works on a full
  // curve.
  const bool full = points.size() >= domain_most_points(domain);
  const FloatPair first = points.front();
  const FloatPair last = points.back();
  BezierSplit out;
  if (travel < first[0] || travel > last[0]) {
    if (full) return std::unexpected(std::string(kAnchorLimitText));
    if (travel < first[0]) {
      // Handles sit at thirds of the gap. With the first anchor at (0.3, 0.2) and travel 0, h is
      // 0.1 and the new points are at x 0, 0.1 and 0.2, all with y 0.2.
      const float h = (first[0] - travel) / 3.0f;
      points.insert(points.begin(), {FloatPair{travel, first[1]}, FloatPair{travel + h, first[1]},
                                     FloatPair{first[0] - h, first[1]}});
      out.index = 0;
    } else {
      const float h = (travel - last[0]) / 3.0f;
      // Taken before the insertion: 4 points give index 6, the last of the resulting 7.
      out.index = points.size() + 2;
      points.insert(points.end(), {FloatPair{last[0] + h, last[1]}, FloatPair{travel - h, last[1]},
                                   FloatPair{travel, last[1]}});
    }
  } else {
    const std::size_t anchors = (points.size() - 1) / 3 + 1;
    std::size_t lo = 0;
    std::size_t hi = anchors;
    // Binary search for the first anchor at or past the travel; it relies on anchor x values
    // rising.
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (points[3 * mid][0] < travel) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const std::size_t k = lo;  // travel <= last x, so some anchor is at or past it
    if (points[3 * k][0] == travel) return BezierSplit{std::move(points), 3 * k};
    if (full) return std::unexpected(std::string(kAnchorLimitText));
    // k > 0: the first anchor lies below the travel.
    const std::span<const FloatPair> segment(points.data() + 3 * k - 3, 4);
    const double t = engine::bezier_segment_solve_t(segment, 0, travel);
    // Copied out in double because the points are overwritten below and the insertion may
    // reallocate the storage under the span.
    double p[4][2];
    for (int i = 0; i < 4; ++i) {
      p[i][0] = segment[i][0];
      p[i][1] = segment[i][1];
    }
    double a[2], b[2], c[2], d[2], e[2];
    // De Casteljau's construction: the left half becomes p0, a, d, split and the right half split,
    // e, c, p3. For y values 0, 0, 1, 1 and t = 0.5, a, b, c are 0, 0.5, 1, then d and e are 0.25
    // and 0.75, and the split is at 0.5.
    for (int axis = 0; axis < 2; ++axis) {
      a[axis] = lerp(p[0][axis], p[1][axis], t);
      b[axis] = lerp(p[1][axis], p[2][axis], t);
      c[axis] = lerp(p[2][axis], p[3][axis], t);
      d[axis] = lerp(a[axis], b[axis], t);
      e[axis] = lerp(b[axis], c[axis], t);
    }
    const double y = lerp(d[1], e[1], t);
    const auto f32 = [](const double v[2]) {
      return FloatPair{static_cast<float>(v[0]), static_cast<float>(v[1])};
    };
    // For k = 1 the old handles at 1 and 2 become a and d, the split, e and c go in at 3 to 5, and
    // the old end anchor moves to 6.
    const std::size_t handle = 3 * k - 2;
    points[handle] = f32(a);
    points[handle + 1] = f32(d);
    // The anchor's x is the travel itself, not a computed value, so a second split there finds it
    // by exact comparison.
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(handle) + 2,
                  {FloatPair{travel, static_cast<float>(y)}, f32(e), f32(c)});
    out.index = 3 * k;
  }
  // Rounding to float or the new spacing may break a curve rule, so the result is checked again
  // before it is returned.
  if (engine::Check c = engine::validate_bezier_curve(kind, points); !c) return refused(c);
  out.points = std::move(points);
  return out;
}

std::expected<std::vector<PreviewPoint>, std::string> flick_release_preview(float strength) {
  if (engine::Check c = engine::check_range("Flick 缓出强度", strength, 0.0f, 1.0f); !c) {
    return refused(c);
  }
  std::vector<PreviewPoint> out;
  out.reserve(101);
  // Both ends are included, giving 101 samples at whole percents.
  for (int i = 0; i <= 100; ++i) {
    const float p = static_cast<float>(i);
    out.push_back({p, p, 100.0f * tavix::graph::flick_release_ease(p / 100.0f, strength)});
  }
  return out;
}

std::expected<std::vector<PreviewPoint>, std::string> gyro_acceleration_preview(
    const records::GyroAcceleration& acceleration, bool jsm) {
  // Bezier curves take the general sampler even when jsm is set.
  if (!jsm || acceleration.curve == Curve::bezier) return acceleration_curve_samples(acceleration);
  if (engine::Check c = engine::validate_gyro_acceleration(acceleration); !c) return refused(c);
  engine::LegacyAcceleration state;
  state.low = 1.0f;
  state.high = acceleration.fast_multiplier;
  state.start_dps = acceleration.start_dps;
  state.full_dps = acceleration.full_dps;
  state.settings = engine::acceleration_curve_settings(acceleration);
  std::vector<PreviewPoint> out;
  out.reserve(201);
  for (const auto& [speed, multiplier] : engine::sample_legacy_acceleration(state, 201)) {
    out.push_back({speed, 1.0f, multiplier});
  }
  return out;
}

// Collects the speeds where the curve changes character, then samples evenly between neighbours,
// so that bends fall exactly on samples.
std::expected<std::vector<PreviewPoint>, std::string> acceleration_curve_samples(
    const records::GyroAcceleration& a) {
  if (engine::Check c = engine::validate_gyro_acceleration(a); !c) return refused(c);
  std::vector<float> breaks = {0.0f, a.start_dps};
  switch (a.curve) {
    case Curve::linear:
    case Curve::quadratic:
      breaks.push_back(a.full_dps);
      break;
    case Curve::natural:
      breaks.push_back(a.start_dps + 4.0f * a.natural_half);
      break;
    case Curve::power:
      breaks.push_back(a.start_dps + a.power_reference);
      breaks.push_back(a.start_dps + 4.0f * a.power_reference);
      break;
    case Curve::sigmoid:
      // The clamp keeps this break from falling below the start speed: mid 10 and width 5 give
      // -10, which becomes 0.
      breaks.push_back(a.start_dps + std::max(0.0f, a.sigmoid_mid - 4.0f * a.sigmoid_width));
      breaks.push_back(a.start_dps + a.sigmoid_mid);
      breaks.push_back(a.start_dps + a.sigmoid_mid + 4.0f * a.sigmoid_width);
      break;
    case Curve::jump: {
      // With zero width the break is the closest float below full_dps, so samples lie on both
      // sides of the step and it draws as vertical.
      const float j = a.jump_width == 0.0f
                          ? std::nextafter(a.full_dps, -std::numeric_limits<float>::infinity())
                          : a.full_dps - 4.0f * a.jump_width;
      breaks.push_back(std::max(a.start_dps, j));
      breaks.push_back(a.full_dps);
      break;
    }
    case Curve::custom:
      for (const FloatPair& p : a.points) breaks.push_back(p[0]);
      break;
    case Curve::bezier:
      // Every third point is an anchor; handles are not on the curve and are skipped.
      for (std::size_t i = 0; i < a.bezier_points.size(); i += 3) {
        breaks.push_back(a.bezier_points[i][0]);
      }
      break;
  }
  // A stable sort, so of two equal breakpoints (0 and -0) the first given stays.
  std::stable_sort(breaks.begin(), breaks.end());
  // unique drops only adjacent equals, hence the sort before it. A duplicate left in would yield
  // 40 samples at one speed.
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  // Extends past the last break to show the curve beyond it: 100 gives 120, while 2 gives 3
  // because the added 1 is larger.
  const float end = std::max(1.2f * breaks.back(), breaks.back() + 1.0f);
  breaks.push_back(end);

  const tavix::graph::jsm::JsmAccelSettings settings = engine::acceleration_curve_settings(a);
  std::vector<tavix::graph::curves::CurvePoint> custom;
  for (const FloatPair& p : a.points) custom.push_back({p[0], p[1]});
  const auto gain = [&](float w) { return engine::acceleration_gain(a, settings, custom, w); };

  std::vector<PreviewPoint> out;
  out.reserve(40 * (breaks.size() - 1) + 1);
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    const float u = breaks[i];
    const float v = breaks[i + 1];
    // Stops short of v, which the next interval emits as its first sample; the final end is added
    // after the loop. Breaks 0, 10, 90, 108 give 3 × 40 + 1 = 121 samples.
    for (int j = 0; j < 40; ++j) {
      const float w = u + (static_cast<float>(j) / 40.0f) * (v - u);
      out.push_back({w, 1.0f, gain(w)});
    }
  }
  out.push_back({end, 1.0f, gain(end)});
  return out;
}

}  // namespace pivora::desktop::previews
