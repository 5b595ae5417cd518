#include "tavix/graph/curves/piecewise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavix::graph::curves {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CurveCase {
  const char* name;
  std::vector<CurvePoint> points;
  std::vector<float> biases;
  float x;
  float expected;
};

TEST(PiecewiseCurve, FollowsTheRulesLiterally) {
  const std::vector<CurveCase> cases = {
      {"no points returns the input", {}, {}, 0.37f, 0.37f},
      {"one point is constant", {{0.2f, 0.9f}}, {}, -5.0f, 0.9f},
      {"below the first point", {{0, 0.1f}, {1, 1}}, {}, -1.0f, 0.1f},
      {"at the first point", {{0, 0.1f}, {1, 1}}, {}, 0.0f, 0.1f},
      {"above the last point", {{0, 0}, {1, 0.8f}}, {}, 3.0f, 0.8f},
      {"inside a segment", {{0, 0}, {1, 1}, {2, 3}}, {}, 1.5f, 2.0f},
      {"bias lifts the midpoint", {{0, 0}, {1, 1}}, {0.25f}, 0.5f, 0.75f},
      {"bias leaves the ends alone", {{0, 0}, {1, 1}, {2, 2}}, {0.25f}, 1.0f, 1.0f},
      {"missing bias of a later segment is 0", {{0, 0}, {1, 1}, {2, 2}}, {0.25f}, 1.5f, 1.5f},
      {"extra biases are ignored", {{0, 0}, {1, 1}}, {0.0f, 5.0f, 5.0f}, 0.5f, 0.5f},
      {"negative bias bows down", {{0, 0}, {1, 1}}, {-0.25f}, 0.5f, 0.25f},
      // Unsorted points: the first qualifying segment decides; endpoints by list position.
      {"unsorted: first point decides below", {{1, 5}, {0, 0}, {2, 2}}, {}, 0.5f, 5.0f},
      {"unsorted: first qualifying segment", {{0, 0}, {2, 2}, {1, 10}}, {}, 0.9f, 0.9f},
  };
  for (const CurveCase& c : cases) {
    EXPECT_FLOAT_EQ(eval_piecewise_curve(c.points, c.biases, c.x), c.expected) << c.name;
  }
}

TEST(PiecewiseCurve, NaNInputFallsToTheLastSegment) {
  const std::vector<CurvePoint> line = {{0, 0}, {1, 1}};
  EXPECT_TRUE(std::isnan(eval_piecewise_curve(line, {}, kNaN)));
  const std::vector<CurvePoint> single = {{0, 0.5f}};
  EXPECT_EQ(eval_piecewise_curve(single, {}, kNaN), 0.5f);
}

TEST(PiecewiseCurve, SegmentArithmeticIsBitExact) {
  // (1 - t) * (b * t) + ((y1 - y0) * t + y0) evaluated in that order in single precision.
  const std::vector<CurvePoint> pts = {{0.1f, 0.3f}, {0.7f, 0.9f}};
  const std::vector<float> biases = {0.13f};
  const float x = 0.33f;
  const float t = (x - 0.1f) / (0.7f - 0.1f);
  const float b = 4.0f * 0.13f;
  const float expected = (1.0f - t) * (b * t) + ((0.9f - 0.3f) * t + 0.3f);
  EXPECT_EQ(eval_piecewise_curve(pts, biases, x), expected);
}

TEST(CurveMaxOver, FindsTheBumpInsideTheInterval) {
  // A bowed segment peaks at its middle: 0.5 + 0.25 = 0.75 at x = 0.5.
  const std::vector<CurvePoint> pts = {{0, 0}, {1, 1}};
  const std::vector<float> biases = {0.25f};
  EXPECT_FLOAT_EQ(curve_max_over(pts, biases, 0.0f, 1.0f), 1.0f);
  const std::vector<CurvePoint> hump = {{0, 0}, {0.5f, 1}, {1, 0}};
  EXPECT_FLOAT_EQ(curve_max_over(hump, {}, 0.2f, 0.9f), 1.0f);
  EXPECT_FLOAT_EQ(curve_max_over(hump, {}, 0.9f, 0.2f), 1.0f);  // order of ends is free
  EXPECT_FLOAT_EQ(curve_max_over(hump, {}, 0.6f, 0.9f), 0.8f);
  // A NaN start collapses the interval to its other end.
  EXPECT_FLOAT_EQ(curve_max_over(hump, {}, kNaN, 0.25f), 0.5f);
  // Fewer than two points: only the two ends count.
  EXPECT_FLOAT_EQ(curve_max_over({}, {}, 0.2f, 0.4f), 0.4f);
}

}  // namespace
}  // namespace tavix::graph::curves
