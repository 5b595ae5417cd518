#include "tavix/graph/curves/piecewise.h"

#include <cmath>
#include <cstddef>

namespace tavix::graph::curves {

float eval_piecewise_curve(std::span<const CurvePoint> points, std::span<const float> biases,
                           float x) {
  const std::size_t n = points.size();
  if (n == 0) return x;
  if (n == 1) return points[0].y;
  if (x <= points[0].x) return points[0].y;
  if (x >= points[n - 1].x) return points[n - 1].y;
  // A NaN x or unsorted points can leave every comparison false: the last segment then decides.
  std::size_t i = n - 2;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (x <= points[j + 1].x) {
      i = j;
      break;
    }
  }
  const CurvePoint& p0 = points[i];
  const CurvePoint& p1 = points[i + 1];
  const float t = (x - p0.x) / (p1.x - p0.x);
  const float b = i < biases.size() ? 4.0f * biases[i] : 0.0f;
  // Kept in this exact order: callers compare results bit for bit.
  const float bow = (1.0f - t) * (b * t);
  const float line = (p1.y - p0.y) * t + p0.y;
  return bow + line;
}

float curve_max_over(std::span<const CurvePoint> points, std::span<const float> biases, float a,
                     float b) {
  float lo = 0.0f;
  float hi = 0.0f;
  if (std::isnan(a)) {
    lo = b;
    hi = b;
  } else {
    lo = std::fmin(a, b);
    hi = std::fmax(a, b);
  }
  const float at_lo = eval_piecewise_curve(points, biases, lo);
  const float at_hi = eval_piecewise_curve(points, biases, hi);
  float best = std::isnan(at_lo) ? at_hi : std::fmax(at_lo, at_hi);
  if (points.size() < 2) return best;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // fmax/fmin turn a NaN coordinate into the interval end.
    const float s = std::fmax(lo, points[i].x);
    const float e = std::fmin(hi, points[i + 1].x);
    if (s > e) continue;
    for (int j = 0; j <= 8; ++j) {
      const float x = s + static_cast<float>(j) * (e - s) * 0.125f;
      const float v = eval_piecewise_curve(points, biases, x);
      if (std::isnan(best) || v > best) best = v;
    }
  }
  return best;
}

}  // namespace tavix::graph::curves
