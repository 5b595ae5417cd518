/*
 * Checks user-drawn curves and evaluates the right-stick curve in both directions. Evaluation does
 * no checking of its own: its binary search and its division rely on the order that
 * validate_right_stick_curve enforces. The two stick_response functions at the end choose the
 * direction, and only the forward one looks at linearize_stick.
 */
#include "engine/stick_response.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/bezier.h"

namespace pivora::engine {

namespace {

// A positive finite exponent whose reciprocal is finite too (subnormals fail).
bool good_exponent(float g) {
  // The reciprocal counts because the inverse evaluation raises to 1 / g.
  return std::isfinite(g) && g > 0.0f && std::isfinite(1.0f / g);
}

std::unexpected<Error> bad_exponent(std::size_t row) {
  return refuse(fmt::format("第 {} 行的段指数必须是有限正数。", row));
}

constexpr std::string_view kEndPoints = "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。";

}  // namespace

Check validate_control_points(std::string_view name, std::span<const FloatPair> points, float max_x,
                              float max_y) {
  if (points.size() < 2 || points.size() > 32) {
    return refuse(fmt::format("{} 需包含 2–32 个控制点", name));
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!in_range(points[i][0], 0.0f, max_x)) return refuse(range_message(name, 0.0f, max_x));
    if (!in_range(points[i][1], 0.0f, max_y)) return refuse(range_message(name, 0.0f, max_y));
    if (i > 0 && !(points[i][0] > points[i - 1][0])) {
      return refuse(fmt::format("{} 的横坐标必须严格递增", name));
    }
  }
  return {};
}

Check validate_right_stick_curve(const RightStickCurve& curve) {
  const auto& rows = curve.points;
  if (rows.size() < 2 || rows.size() > 256) return refuse("分段曲线需包含 2 到 256 个点。");
  if (!(rows.front().y == 0.0f && rows.front().x == 0.0f && rows.back().y == 1.0f &&
        rows.back().x == 1.0f)) {
    return refuse(std::string(kEndPoints));
  }
  // The loop compares each row with the one before, so it starts at the second; the first row's
  // position is settled above and only its exponent is left.
  if (!good_exponent(rows.front().exponent)) return bad_exponent(1);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::size_t number = i + 1;
    // A NaN fails every comparison, so negating the whole condition refuses it as well.
    if (!(rows[i].x >= 0.0f && rows[i].x <= 1.0f && rows[i].y >= 0.0f && rows[i].y <= 1.0f)) {
      return refuse(fmt::format("第 {} 行的推杆量和游戏转速必须在 0% 到 100% 之间。", number));
    }
    if (!good_exponent(rows[i].exponent)) return bad_exponent(number);
    if (!(rows[i].x > rows[i - 1].x && rows[i].y >= rows[i - 1].y)) {
      return refuse(fmt::format("第 {} 行的推杆量必须递增，游戏转速可以持平或增加。", number));
    }
  }
  if (rows.back().exponent != 1.0f) return refuse("终点没有下一段，段指数请留空或填 1。");
  // A stored Bezier list must be valid even while another model is selected, and the rows above
  // must pass even when the Bezier model is.
  if (!curve.bezier_points.empty() || curve.model == CurveModel::bezier) {
    return validate_bezier_curve(BezierKind::game, curve.bezier_points);
  }
  return {};
}

float evaluate_response_curve(const RightStickCurve& curve, float x, bool inverse) {
  if (!(x > 0.0f)) return 0.0f;
  x = std::min(x, 1.0f);
  if (curve.model == CurveModel::bezier)
    return bezier_lookup(curve.bezier_points, x, inverse ? 1 : 0);
  const auto& rows = curve.points;
  const auto key = [inverse](const ResponsePoint& r) { return inverse ? r.y : r.x; };
  const auto value = [inverse](const ResponsePoint& r) { return inverse ? r.x : r.y; };
  // Finds the first row whose key is not below x. On a flat stretch the inverse thus gives the
  // smallest deflection: rows (0.3, 0.5) and (0.6, 0.5) turn 0.5 back into 0.3.
  const auto it = std::partition_point(rows.begin(), rows.end(),
                                       [&](const ResponsePoint& r) { return key(r) < x; });
  if (it == rows.end()) return 1.0f;
  if (it == rows.begin() || key(*it) == x) return value(*it);
  const ResponsePoint& a = *(it - 1);
  const ResponsePoint& b = *it;
  // Here key(a) < x < key(b), so the divisor is positive even when the curve has flat segments.
  float t = (x - key(a)) / (key(b) - key(a));
  const float g = a.exponent;
  // The exponent belongs to the row that starts the segment. From (0, 0) to (1, 1) with exponent
  // 2, forward takes 0.5 to 0.25 and inverse takes 0.25 back to 0.5.
  if (g != 1.0f) t = std::pow(t, inverse ? 1.0f / g : g);
  return value(a) + (value(b) - value(a)) * t;
}

float stick_response_forward(const RightStickCurve& curve, float x) {
  // A linearised stick passes x through as it came, without the clamping to 0 and 1.
  return curve.linearize_stick ? x : evaluate_response_curve(curve, x, false);
}

float stick_response_inverse(const RightStickCurve& curve, float x) {
  return evaluate_response_curve(curve, x, true);
}

}  // namespace pivora::engine
