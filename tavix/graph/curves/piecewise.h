// Piecewise-linear curves whose segments can bow. Shared by the curve nodes, the generators, the
// action and motion modules, the profile model's stick curves and the mapping engine, so this
// header stays free of the graph and of any heavy include.
#pragma once

#include <span>

namespace tavix::graph::curves {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;

  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// Evaluates the curve at x. Points are used in the order given (never sorted or checked);
// bias i bows the segment from point i to point i + 1 by 4 * bias * t * (1 - t). Missing biases
// count as 0 and extra ones are ignored. No points returns x; one point returns its y.
float eval_piecewise_curve(std::span<const CurvePoint> points, std::span<const float> biases,
                           float x);

// The largest curve value over [min(a, b), max(a, b)], found from the two ends and nine samples
// of every segment that overlaps the interval.
float curve_max_over(std::span<const CurvePoint> points, std::span<const float> biases, float a,
                     float b);

}  // namespace tavix::graph::curves
