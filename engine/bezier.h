// Piecewise cubic Bezier curves as the curve editor stores them: a flat list of (x, y) pairs,
// anchor, handle, handle, anchor, ... (3k + 1 pairs for k segments). The validity rules hold
// for every stored list; the math below relies on them and, given a list that breaks them,
// neither crashes nor reads outside the list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// Where a Bezier list is used, which fixes its limits.
enum class BezierKind : std::uint8_t {
  game,          // right-stick curve: 0..1 both ways, ends (0,0) and (1,1), y never falls
  acceleration,  // gyro acceleration: x 0..4000, y 0..10
  action,        // motion binding response: 0..1
  stick_mouse,   // stick-mouse response: 0..1, ends (0,0) and (1,1)
};

// Count, range, end points, and per segment: x never falls (and for game curves y neither).
Check validate_bezier_curve(BezierKind kind, std::span<const FloatPair> pairs);

// The coordinate on `axis` (0 x, 1 y) of the cubic formed by the first four pairs at t.
double bezier_segment_coord(std::span<const FloatPair> points, int axis, double t);

// The parameter at which the first segment's coordinate on `axis` equals `value` (Newton steps
// kept inside a shrinking bracket, at most 160 rounds).
double bezier_segment_solve_t(std::span<const FloatPair> points, int axis, double value);

// The other coordinate where the curve's coordinate on `axis` is `value`: axis 0 maps an input
// x to its y, axis 1 maps a y back to its x. Clamped to the first and last anchors.
float bezier_lookup(std::span<const FloatPair> points, float value, int axis);

// Straight segments approximating the curve (flatness 1e-4), for the point-list evaluators:
// at most 256 points, or 4 per segment plus one for long curves.
std::vector<FloatPair> flatten_bezier(std::span<const FloatPair> points);

// The stick-mouse response as (x, y) points: the flattened Bezier curve for the bezier model,
// else the user's points when set, else x^exponent sampled at 129 points in steps of 1/128.
std::vector<FloatPair> stick_mouse_curve_points(const StickMouse& stick_mouse);

}  // namespace pivora::engine
