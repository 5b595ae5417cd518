/*
 * Checks, evaluates and flattens piecewise cubic curves held as float pairs. A lookup finds the
 * segment by binary search over the anchors, solves that segment for its parameter and evaluates
 * the other coordinate there, which works because validated curves rise along x. Flattening
 * instead halves the least flat segment again and again until the rest is flat enough or a size
 * limit is reached. The arithmetic runs in double and results are narrowed to float on the way
 * out. No state is kept between calls.
 */
#include "engine/bezier.h"

#include <cmath>
#include <cstddef>

#include "codec/float_format.h"

namespace pivora::engine {

namespace {

// most_pairs has the form 3k + 1, like the lists it bounds: 766 pairs are 255 segments and 94
// pairs are 31. Both axes start at 0, so only the upper ends are stored.
struct KindLimits {
  std::size_t most_pairs;
  float max_x;
  float max_y;
  bool fixed_ends;
  bool y_rises;
};

KindLimits limits_of(BezierKind kind) {
  switch (kind) {
    case BezierKind::game:
      return {766, 1.0f, 1.0f, true, true};
    case BezierKind::acceleration:
      return {94, 4000.0f, 10.0f, false, false};
    case BezierKind::action:
      return {94, 1.0f, 1.0f, false, false};
    case BezierKind::stick_mouse:
      return {94, 1.0f, 1.0f, true, false};
  }
  return {94, 1.0f, 1.0f, false, false};
}

// The coordinate of a segment never falls on this axis: the start below the end, both handles
// inside, and the handles not crossing back by more than the cubic allows.
bool never_falls(double p0, double h1, double h2, double p3, bool strict) {
  // The comparisons are negated so that a NaN coordinate is refused instead of slipping through.
  if (strict ? !(p0 < p3) : !(p0 <= p3)) return false;
  const double a = h1 - p0;
  const double c = p3 - h2;
  const double b = h2 - h1;
  if (!(a >= 0.0) || !(c >= 0.0)) return false;
  // A third of the derivative is a*u^2 + 2*b*u*t + c*t^2, which stays non-negative on 0..1 when b
  // >= -sqrt(a*c). Handles may therefore cross a little: 0, 0.75, 0.25, 1 gives a = c = 0.75 and b
  // = -0.5, which passes. The 2^-23 term absorbs float rounding in stored points.
  return b >= -(a + c) * std::ldexp(1.0, -23) - std::sqrt(a * c);
}

// The Bernstein form, grouped so that finite points give exactly p0 at t = 0 and exactly p3 at t =
// 1.
double cubic(double p0, double p1, double p2, double p3, double t) {
  const double u = 1.0 - t;
  return (p0 * u + 3.0 * p1 * t) * u * u + (p3 * t + 3.0 * p2 * u) * t * t;
}

struct Point {
  double x = 0.0;
  double y = 0.0;
};

Point mid(Point a, Point b) {
  return {(b.x - a.x) * 0.5 + a.x, (b.y - a.y) * 0.5 + a.y};
}

// The error is cached so that each scan for the worst segment need not recompute it. Zero also
// marks a segment that must not be split further.
struct Segment {
  Point p[4];
  double error = 0.0;
};

// Measures how far each handle lies from the chord in y, not at right angles to it. For (0,0),
// (0.5,0), (0.5,1), (1,1) the slope is 1 and both distances are 0.5. A chord of zero width can
// yield NaN, in which case the other distance is used.
double flatness_error(const Segment& s) {
  const double m = (s.p[3].y - s.p[0].y) / (s.p[3].x - s.p[0].x);
  const double e1 = std::fabs(s.p[1].y - s.p[0].y - (s.p[1].x - s.p[0].x) * m);
  const double e2 = std::fabs(s.p[2].y - s.p[0].y - (s.p[2].x - s.p[0].x) * m);
  if (std::isnan(e1)) return e2;
  if (std::isnan(e2)) return e1;
  return std::max(e1, e2);
}

// A total order in which NaN (of either sign; errors are never negative) is the largest.
bool at_least(double a, double b) {
  if (std::isnan(a)) return true;
  if (std::isnan(b)) return false;
  return a >= b;
}

}  // namespace

Check validate_bezier_curve(BezierKind kind, std::span<const FloatPair> pairs) {
  const KindLimits lim = limits_of(kind);
  const std::size_t n = pairs.size();
  // Comes first, since the later checks read the front, the back and whole groups of four. 4 and 7
  // pairs pass, 5 and 6 do not.
  if (n < 4 || n > lim.most_pairs || (n - 1) % 3 != 0) {
    return refuse("贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。");
  }
  for (const FloatPair& p : pairs) {
    if (!(p[0] >= 0.0f && p[0] <= lim.max_x && p[1] >= 0.0f && p[1] <= lim.max_y)) {
      return refuse("数值超出此轴范围。");
    }
  }
  if (lim.fixed_ends &&
      (pairs.front() != FloatPair{0.0f, 0.0f} || pairs.back() != FloatPair{1.0f, 1.0f})) {
    return refuse("分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。");
  }
  // Steps by 3 because the last anchor of one segment is the first of the next.
  for (std::size_t j = 0; j + 3 < n; j += 3) {
    const auto at = [&](std::size_t k, int axis) {
      return static_cast<double>(pairs[j + k][axis]);
    };
    // Strict for x, so p3 - p0 is never zero when a valid curve is solved along x; y may stay
    // level.
    if (!never_falls(at(0, 0), at(1, 0), at(2, 0), at(3, 0), true)) {
      return refuse("贝塞尔曲线的推杆量或输入值必须随横轴递增。");
    }
    if (lim.y_rises && !never_falls(at(0, 1), at(1, 1), at(2, 1), at(3, 1), false)) {
      return refuse("游戏转速可以持平或增加。");
    }
  }
  return {};
}

double bezier_segment_coord(std::span<const FloatPair> points, int axis, double t) {
  if (points.size() < 4) return 0.0;
  return cubic(points[0][axis], points[1][axis], points[2][axis], points[3][axis], t);
}

double bezier_segment_solve_t(std::span<const FloatPair> points, int axis, double value) {
  if (points.size() < 4) return 0.0;
  const double p0 = points[0][axis];
  const double p1 = points[1][axis];
  const double p2 = points[2][axis];
  const double p3 = points[3][axis];
  // Starts from the straight line between the anchors. For 0, 0, 1, 1 and value 0.25, t = 0.25
  // gives b = 0.15625 and d = 1.125, so the next t is about 0.333.
  double t = (value - p0) / (p3 - p0);
  // Only a list that breaks the rules starts outside the segment; begin in its middle.
  if (!(t >= 0.0 && t <= 1.0)) t = 0.5;
  double lo = 0.0;
  double hi = 1.0;
  for (int round = 0; round < 160; ++round) {
    const double b = cubic(p0, p1, p2, p3, t);
    if (b == value) return t;
    const double u = 1.0 - t;
    const double d = 3.0 * (u * u * (p1 - p0) + 2.0 * u * t * (p2 - p1) + t * t * (p3 - p2));
    double next = t - (b - value) / d;
    if (d > 0.0 && next == t) return t;
    // Assumes a rising coordinate: a result below the value puts the root to the right of t.
    if (value > b) {
      lo = t;
    } else {
      hi = t;
    }
    // Catches Newton steps that leave the bracket, including the infinite step of a zero
    // derivative, and bisects instead.
    if (!(next > lo && next < hi)) next = (lo + hi) / 2.0;
    if (std::fabs(next - t) <= t * 2.220446049250313e-16) return next;
    t = next;
  }
  return t;
}

float bezier_lookup(std::span<const FloatPair> points, float value, int axis) {
  const std::size_t n = points.size();
  if (n == 0) return 0.0f;
  const int other = 1 - axis;
  // A list too short for one segment acts as a constant, its first pair's other coordinate.
  if (points.front()[axis] >= value || n < 4) return points.front()[other];
  if (value > points.back()[axis]) return points.back()[other];
  const std::size_t segments = (n - 1) / 3;
  std::size_t lo = 0;
  std::size_t hi = segments;
  // Finds the first anchor not below the value. With anchors at 0, 0.4 and 1 and value 0.7, mid =
  // 1 moves lo to 2, so the segment starts at pair 3.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (value > points[3 * mid][axis]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const FloatPair& anchor = points[3 * lo];
  // lo stays 0 for a NaN value, which fails each comparison; returning here keeps 3 * lo - 3 from
  // wrapping around.
  if (anchor[axis] == value || lo == 0) return anchor[other];
  const auto segment = points.subspan(3 * lo - 3, 4);
  const double t = bezier_segment_solve_t(segment, axis, value);
  return codec::narrow_to_f32(bezier_segment_coord(segment, other, t));
}

std::vector<FloatPair> flatten_bezier(std::span<const FloatPair> points) {
  if (points.size() < 4) return {points.begin(), points.end()};
  const std::size_t s = (points.size() - 1) / 3;
  std::vector<Segment> work;
  work.reserve(s);
  for (std::size_t j = 0; j < s; ++j) {
    Segment seg;
    for (int k = 0; k < 4; ++k) seg.p[k] = {points[3 * j + k][0], points[3 * j + k][1]};
    seg.error = flatness_error(seg);
    work.push_back(seg);
  }
  // Counts segments, one fewer than the points returned: 255 give 256 points, and a curve of 100
  // segments may grow to 400.
  const std::size_t limit = 4 * s < 256 ? 255 : 4 * s;
  work.reserve(limit);
  while (work.size() < limit) {
    std::size_t pick = 0;
    for (std::size_t i = 1; i < work.size(); ++i) {
      if (at_least(work[i].error, work[pick].error)) pick = i;
    }
    Segment& seg = work[pick];
    // The picked segment has the largest error, so once it is flat enough the others are too.
    if (seg.error <= 1e-4) break;
    // De Casteljau's split at t = 0.5. The curve (0,0), (0.5,0), (0.5,1), (1,1) splits at c =
    // (0.5, 0.5).
    const Point l1 = mid(seg.p[0], seg.p[1]);
    const Point m = mid(seg.p[1], seg.p[2]);
    const Point r2 = mid(seg.p[2], seg.p[3]);
    const Point l2 = mid(l1, m);
    const Point r1 = mid(m, r2);
    const Point c = mid(l2, r1);
    const float cx = static_cast<float>(c.x);
    // The new joint must differ in x from both ends after narrowing to float, or the output would
    // repeat an x. Clearing the error stops the loop from picking this segment forever.
    if (!(cx > static_cast<float>(seg.p[0].x) && cx < static_cast<float>(seg.p[3].x))) {
      seg.error = 0.0;
      continue;
    }
    // Built before seg is overwritten, because it still needs the old p[3]. Inserting it right
    // after the left half keeps the list in curve order.
    Segment right{{c, r1, r2, seg.p[3]}, 0.0};
    seg = Segment{{seg.p[0], l1, l2, c}, 0.0};
    seg.error = flatness_error(seg);
    right.error = flatness_error(right);
    work.insert(work.begin() + static_cast<std::ptrdiff_t>(pick) + 1, right);
  }
  std::vector<FloatPair> out;
  out.reserve(work.size() + 1);
  out.push_back(points.front());
  for (const Segment& seg : work) {
    out.push_back({static_cast<float>(seg.p[3].x), static_cast<float>(seg.p[3].y)});
  }
  return out;
}

std::vector<FloatPair> stick_mouse_curve_points(const StickMouse& stick_mouse) {
  if (stick_mouse.response_model == CurveModel::bezier) {
    return flatten_bezier(stick_mouse.response_bezier);
  }
  if (stick_mouse.response_points) return *stick_mouse.response_points;
  std::vector<FloatPair> points;
  points.reserve(129);
  // k / 128 is exact in float. The last point is written separately as exactly (1, 1).
  for (int k = 0; k < 128; ++k) {
    const float x = static_cast<float>(k) / 128.0f;
    points.push_back({x, std::pow(x, stick_mouse.exponent)});
  }
  points.push_back({1.0f, 1.0f});
  return points;
}

}  // namespace pivora::engine
