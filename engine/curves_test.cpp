/*
 * Checks the validators for control points, response rows and Bezier lists through the message
 * each input yields, then checks the evaluators on hand-worked values. The helpers rows and
 * straight_line build the curves, and an empty expected message means the input is accepted. The
 * Bezier lookup is also run over randomly built curves that first have to pass the validator, so
 * the accepting rules and the behaviour of the lookup are tied together. The last checks bound how
 * many points flattening may return.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bezier.h"
#include "engine/profile_checks_test.h"
#include "engine/stick_response.h"

namespace pivora::engine {
namespace {

// NaN compares false with every number, so a range check written as "below the minimum or above
// the maximum" would let it through. Each validator gets it once, and so do both kinds of lookup.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using Pairs = std::vector<FloatPair>;

TEST(ControlPoints, RulesAndMessages) {
  const struct {
    std::string_view name;
    Pairs points;
    // Upper ends of the two ranges; the lower end is 0 for both. The message names the range of
    // the axis that broke: with limits 4000 and 10, x = 5000 reports 0–4000 and y = 11 reports
    // 0–10.
    float max_x, max_y;
    std::string message;
  } cases[] = {
      {"动作曲线", {{0, 0}, {1, 1}}, 1, 1, ""},
      {"动作曲线", {{0, 0}}, 1, 1, "动作曲线 需包含 2–32 个控制点"},
      {"动作曲线", Pairs(33, {0, 0}), 1, 1, "动作曲线 需包含 2–32 个控制点"},
      {"体感加速曲线", {{0, 1}, {5000, 2}}, 4000, 10, "体感加速曲线 需为 0–4000"},
      {"体感加速曲线", {{0, 1}, {100, 11}}, 4000, 10, "体感加速曲线 需为 0–10"},
      {"体感加速曲线", {{0, 1}, {kNaN, 1}}, 4000, 10, "体感加速曲线 需为 0–4000"},
      {"动作曲线", {{0, -0.0f}, {1, 1}}, 1, 1, ""},
      {"动作曲线", {{0.5f, 0}, {0.5f, 1}}, 1, 1, "动作曲线 的横坐标必须严格递增"},
      // The range of a point is tested before its order.
      {"动作曲线", {{0.5f, 0}, {0.4f, 2}}, 1, 1, "动作曲线 需为 0–1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(validate_control_points(c.name, c.points, c.max_x, c.max_y)), c.message);
  }
}

// Each row is {stick, output, exponent}, and the exponent bends the segment that starts at that
// row. The model keeps its default, so Bezier cases have to set it themselves.
RightStickCurve rows(std::vector<ResponsePoint> points) {
  RightStickCurve curve;
  curve.points = std::move(points);
  return curve;
}

// Row numbers in the messages count from 1. The ends are judged before the single rows, so a NaN
// in the last row reports the ends message. 1e-40f is positive but subnormal, and is refused like
// 0.
TEST(RightStickCurves, RulesAndMessages) {
  const std::string ends = "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。";
  const struct {
    RightStickCurve curve;
    std::string message;
  } cases[] = {
      {rows({{0, 0, 1}, {1, 1, 1}}), ""},
      {rows({{0, 0, 1}}), "分段曲线需包含 2 到 256 个点。"},
      {rows(std::vector<ResponsePoint>(257, {0, 0, 1})), "分段曲线需包含 2 到 256 个点。"},
      {rows({{0, 0.1f, 1}, {1, 1, 1}}), ends},
      {rows({{0, 0, 1}, {1, kNaN, 1}}), ends},
      {rows({{0, 0, 0}, {1, 1, 1}}), "第 1 行的段指数必须是有限正数。"},
      {rows({{0, 0, 1e-40f}, {1, 1, 1}}), "第 1 行的段指数必须是有限正数。"},
      {rows({{0, 0, 1}, {1.5f, 0.5f, 1}, {1, 1, 1}}),
       "第 2 行的推杆量和游戏转速必须在 0% 到 100% 之间。"},
      {rows({{0, 0, 1}, {0.5f, 0.5f, -1}, {1, 1, 1}}), "第 2 行的段指数必须是有限正数。"},
      {rows({{0, 0, 1}, {0.5f, 0.5f, 1}, {0.5f, 0.6f, 1}, {1, 1, 1}}),
       "第 3 行的推杆量必须递增，游戏转速可以持平或增加。"},
      {rows({{0, 0, 1}, {0.5f, 0.5f, 1}, {0.6f, 0.4f, 1}, {1, 1, 1}}),
       "第 3 行的推杆量必须递增，游戏转速可以持平或增加。"},
      {rows({{0, 0, 1}, {0.5f, 0.5f, 1}, {0.6f, 0.5f, 1}, {1, 1, 1}}), ""},
      {rows({{0, 0, 1}, {1, 1, 2}}), "终点没有下一段，段指数请留空或填 1。"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(validate_right_stick_curve(c.curve)), c.message);

  // The rows here are valid, yet the Bezier model is judged by bezier_points, which were not
  // filled in.
  RightStickCurve bezier = rows({{0, 0, 1}, {1, 1, 1}});
  bezier.model = CurveModel::bezier;
  EXPECT_EQ(message(validate_right_stick_curve(bezier)),
            "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。");
  // With the points model an unfilled bezier_points is tolerated, but a filled one must still obey
  // its rules, even though the rows are the active curve.
  bezier.model = CurveModel::points;
  bezier.bezier_points = {{0, 0.1f}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}};
  EXPECT_EQ(message(validate_right_stick_curve(bezier)), ends);
}

// Gives 3 * segments + 1 pairs, with the handles at the thirds of each segment, so the curve is
// exactly y = x. Two segments give 0, 1/6, 1/3, 1/2, 2/3, 5/6, 1 on both axes.
Pairs straight_line(int segments) {
  Pairs out{{0, 0}};
  for (int s = 0; s < segments; ++s) {
    const float a = static_cast<float>(s) / segments;
    const float b = static_cast<float>(s + 1) / segments;
    out.push_back({a + (b - a) / 3, a + (b - a) / 3});
    out.push_back({a + 2 * (b - a) / 3, a + 2 * (b - a) / 3});
    out.push_back({b, b});
  }
  out.back() = {1, 1};
  return out;
}

TEST(BezierCurves, RulesAndMessages) {
  // A list of n segments holds 3n + 1 pairs, so 6 pairs fit no curve. The game curve accepts 255
  // segments, which is 766 pairs and 256 anchors, and refuses 767 pairs.
  const std::string count =
      "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。";
  const std::string range = "数值超出此轴范围。";
  const std::string ends = "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。";
  // Handles may double back as long as the cubic's own x keeps rising. For x = 0, 0.6, 0.4, 1 the
  // steps are 0.6, -0.2, 0.6, and the slope at the middle is proportional to 0.15 - 0.1 + 0.15,
  // still positive. For 0, 0.9, 0, 0.5 it is 0.225 - 0.45 + 0.125, below zero, so the list is
  // refused.
  const std::string x_falls = "贝塞尔曲线的推杆量或输入值必须随横轴递增。";
  const struct {
    // The kind selects the rules: game and stick_mouse curves must run from (0, 0) to (1, 1),
    // while action and acceleration curves may start and end elsewhere within their ranges.
    BezierKind kind;
    Pairs pairs;
    std::string message;
  } cases[] = {
      {BezierKind::game, straight_line(1), ""},
      {BezierKind::game, straight_line(2), ""},
      {BezierKind::game, Pairs(6, {0, 0}), count},
      {BezierKind::game, Pairs(767, {0, 0}), count},
      {BezierKind::acceleration, Pairs(95, {0, 0}), count},
      {BezierKind::game, straight_line(255), ""},
      {BezierKind::acceleration, {{0, 1}, {1000, 2}, {3000, 8}, {4000, 10}}, ""},
      {BezierKind::acceleration, {{0, 1}, {1000, 2}, {5000, 1}, {4000, 10}}, range},
      {BezierKind::action, {{0.2f, 0.1f}, {0.3f, 0.2f}, {0.5f, 0.6f}, {0.8f, 0.9f}}, ""},
      {BezierKind::action, {{0.2f, kNaN}, {0.3f, 0.2f}, {0.5f, 0.6f}, {0.8f, 0.9f}}, range},
      {BezierKind::game, {{0, 0.1f}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}}, ends},
      {BezierKind::stick_mouse, {{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 0.9f}}, ends},
      // A falling y is allowed for every kind but the game curve.
      {BezierKind::stick_mouse, {{0, 0}, {0.3f, 0.9f}, {0.6f, 0.1f}, {1, 1}}, ""},
      {BezierKind::game,
       {{0, 0}, {0.1f, 0.9f}, {0.2f, 0.0f}, {0.5f, 0.5f}, {0.6f, 0.6f}, {0.8f, 0.8f}, {1, 1}},
       "游戏转速可以持平或增加。"},
      {BezierKind::game, {{0, 0}, {0.3f, 0.6f}, {0.6f, 0.5f}, {1, 1}}, ""},
      // Handles that make x double back by more than the cubic allows.
      {BezierKind::action, {{0, 0}, {0.9f, 0.3f}, {0.0f, 0.6f}, {0.5f, 1}}, x_falls},
      {BezierKind::action, {{0, 0}, {0.6f, 0.3f}, {0.4f, 0.6f}, {1, 1}}, ""},
      {BezierKind::action, {{0.5f, 0}, {0.5f, 0.3f}, {0.5f, 0.6f}, {0.5f, 1}}, x_falls},
      {BezierKind::action, {{0.1f, 0}, {0.05f, 0.3f}, {0.5f, 0.6f}, {1, 1}}, x_falls},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(validate_bezier_curve(c.kind, c.pairs)), c.message)
        << static_cast<int>(c.kind) << " " << c.pairs.size();
  }
}

TEST(ResponseCurves, ForwardAndInverse) {
  // The last argument picks the direction: false reads stick to output, true reads output back to
  // stick.
  const RightStickCurve identity = rows({{0, 0, 1}, {1, 1, 1}});
  EXPECT_FLOAT_EQ(evaluate_response_curve(identity, 0.25f, false), 0.25f);
  const RightStickCurve squared = rows({{0, 0, 2}, {1, 1, 1}});
  EXPECT_FLOAT_EQ(evaluate_response_curve(squared, 0.5f, false), 0.25f);
  EXPECT_FLOAT_EQ(evaluate_response_curve(squared, 0.25f, true), 0.5f);
  // Input below 0 and NaN both give 0, and input above 1 gives 1.
  EXPECT_EQ(evaluate_response_curve(squared, -0.1f, false), 0.0f);
  EXPECT_EQ(evaluate_response_curve(squared, kNaN, false), 0.0f);
  EXPECT_EQ(evaluate_response_curve(squared, 1.5f, false), 1.0f);
  // 0.75 lies halfway between the rows at 0.5 and 1, so the output is 0.2 + 0.5 * 0.8 = 0.6, and
  // the inverse of 0.6 leads back to 0.75.
  const RightStickCurve bent = rows({{0, 0, 1}, {0.5f, 0.2f, 1}, {1, 1, 1}});
  EXPECT_FLOAT_EQ(evaluate_response_curve(bent, 0.5f, false), 0.2f);
  EXPECT_FLOAT_EQ(evaluate_response_curve(bent, 0.75f, false), 0.6f);
  EXPECT_FLOAT_EQ(evaluate_response_curve(bent, 0.6f, true), 0.75f);
  // Rows that stop short of 1 give 1 beyond them (only reachable for unvalidated curves).
  EXPECT_EQ(evaluate_response_curve(rows({{0, 0, 1}, {0.5f, 0.5f, 1}}), 0.7f, false), 1.0f);

  RightStickCurve linear = squared;
  // Linearizing makes the forward direction return its input, while the inverse still goes through
  // the squared row: 0.25 gives 0.5.
  linear.linearize_stick = true;
  EXPECT_EQ(stick_response_forward(linear, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(stick_response_inverse(linear, 0.25f), 0.5f);

  RightStickCurve bezier;
  bezier.model = CurveModel::bezier;
  bezier.bezier_points = straight_line(3);
  EXPECT_NEAR(evaluate_response_curve(bezier, 0.4f, false), 0.4f, 1e-6);
  EXPECT_NEAR(evaluate_response_curve(bezier, 0.4f, true), 0.4f, 1e-6);
}

TEST(BezierLookup, AnchorsAndEnds) {
  const Pairs curve = {{0, 0},       {0.1f, 0.2f}, {0.2f, 0.4f}, {0.5f, 0.5f},
                       {0.6f, 0.6f}, {0.8f, 0.9f}, {1, 1}};
  EXPECT_EQ(bezier_lookup(curve, -1.0f, 0), 0.0f);
  EXPECT_EQ(bezier_lookup(curve, 2.0f, 0), 1.0f);
  // 0.5 is the anchor shared by both segments, so the result must be exact on either axis,
  // whichever segment answers.
  EXPECT_EQ(bezier_lookup(curve, 0.5f, 0), 0.5f);
  EXPECT_EQ(bezier_lookup(curve, 0.5f, 1), 0.5f);
  EXPECT_GT(bezier_lookup(curve, std::nextafter(0.5f, 1.0f), 0), 0.5f);
  // Lists that break the rules are answered without reading outside them.
  EXPECT_EQ(bezier_lookup({}, 0.5f, 0), 0.0f);
  // Fewer than four pairs make no segment, so the answer is 0 even though the line through them
  // would give 0.5.
  EXPECT_EQ(bezier_lookup(Pairs{{0, 0}, {1, 1}}, 0.5f, 0), 0.0f);
  // Five pairs leave one over after the first segment, and x falls back to 0 at the fourth. The
  // results are not compared; the calls only have to return.
  const Pairs broken = {{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {0, 1}, {0.1f, 0.1f}};
  for (float v : {-1.0f, 0.0f, 0.05f, 0.5f, 2.0f, kNaN}) {
    (void)bezier_lookup(broken, v, 0);
    (void)bezier_lookup(broken, v, 1);
  }
  (void)flatten_bezier(broken);
}

// For every list the validator accepts, lookup stays in the domain and never falls; where y
// rises strictly, looking the result up on axis 1 gives the starting x back.
TEST(BezierLookup, PropertiesOfAcceptedGameCurves) {
  // The fixed seed repeats the same generator sequence on every run, so a failing trial number can
  // be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int accepted = 0;
  int strict = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int segments = 1 + static_cast<int>(rng() % 5);
    const bool strictly = trial % 2 == 0;
    std::vector<float> xs{0.0f}, ys{0.0f};
    for (int s = 1; s < segments; ++s) {
      xs.push_back(unit(rng));
      ys.push_back(unit(rng));
    }
    // The leading 0 stays out of the sort, and the closing 1 is added afterwards. With one segment
    // the sorted range is empty.
    std::sort(xs.begin() + 1, xs.end());
    std::sort(ys.begin() + 1, ys.end());
    xs.push_back(1.0f);
    ys.push_back(1.0f);
    Pairs pairs{{0, 0}};
    for (int s = 0; s < segments; ++s) {
      const float x0 = xs[s], x1 = xs[s + 1], y0 = ys[s], y1 = ys[s + 1];
      // Handles inside the segment's box; strictly rising curves keep them off the corners.
      const float a = strictly ? 0.1f + 0.3f * unit(rng) : unit(rng);
      // In strict trials a stays within 0.1–0.4 and b within 0.6–0.9, so the handles keep their
      // order in x. In the others they may cross.
      const float b = strictly ? 0.6f + 0.3f * unit(rng) : unit(rng);
      pairs.push_back({x0 + (x1 - x0) * a, y0 + (y1 - y0) * unit(rng)});
      pairs.push_back({x0 + (x1 - x0) * b, y0 + (y1 - y0) * unit(rng)});
      pairs.push_back({x1, y1});
    }
    if (!validate_bezier_curve(BezierKind::game, pairs)) continue;
    ++accepted;
    float previous = 0.0f;
    bool rises = true;
    for (std::size_t s = 0; s + 1 < xs.size(); ++s) rises = rises && ys[s] < ys[s + 1];
    for (int i = 0; i <= 200; ++i) {
      const float x = static_cast<float>(i) / 200.0f;
      const float y = bezier_lookup(pairs, x, 0);
      ASSERT_GE(y, 0.0f);
      ASSERT_LE(y, 1.0f);
      ASSERT_GE(y, previous - 1e-6f) << "trial " << trial << " x " << x;
      // Keeps the highest value so far, not the last one, so many tiny falls cannot add up
      // unnoticed.
      previous = std::max(previous, y);
      if (rises && strictly && i > 0 && i < 200) {
        // Only where the curve is steep enough for y to tell x apart at f32 precision.
        const float dx = 1e-4f;
        // Takes the smaller of the slopes on the two sides, because x may sit beside a bend where
        // one side is nearly flat.
        const float slope =
            std::min(bezier_lookup(pairs, x + dx, 0) - y, y - bezier_lookup(pairs, x - dx, 0)) / dx;
        if (slope > 0.05f) {
          // An error in y grows by 1 / slope when turned back into x, so the tolerance does too:
          // 3e-6 at slope 1, about 4.1e-5 at slope 0.05.
          EXPECT_NEAR(bezier_lookup(pairs, y, 1), x, 2e-6f / slope + 1e-6f) << "trial " << trial;
          ++strict;
        }
      }
    }
  }
  // Refused curves and flat spots are skipped above, so these counts keep the test from passing
  // with hardly anything compared.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(strict, 1000);
}

TEST(BezierFlattening, SizeBounds) {
  const Pairs line = straight_line(1);
  const Pairs flat = flatten_bezier(line);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat.front(), (FloatPair{0, 0}));
  EXPECT_EQ(flat.back(), (FloatPair{1, 1}));

  const Pairs s_curve = {{0, 0}, {0.9f, 0.0f}, {0.1f, 1.0f}, {1, 1}};
  const Pairs one = flatten_bezier(s_curve);
  EXPECT_GT(one.size(), 2u);
  EXPECT_LE(one.size(), 256u);
  // Strictly rising x leaves no zero-width piece between neighbouring points.
  for (std::size_t i = 1; i < one.size(); ++i) EXPECT_GT(one[i][0], one[i - 1][0]);

  Pairs many{{0, 0}};
  for (int s = 0; s < 100; ++s) {
    const float a = s / 100.0f, b = (s + 1) / 100.0f;
    // The first handle sits at the top of the step and the second at the bottom, so each segment
    // is an S that one straight piece cannot follow. More than 101 points proves that some were
    // added between the anchors, and 401 allows four pieces for each of the 100 segments.
    many.push_back({a + 0.009f, b});
    many.push_back({a + 0.001f, a});
    many.push_back({b, b});
  }
  const Pairs hundred = flatten_bezier(many);
  EXPECT_GT(hundred.size(), 101u);
  EXPECT_LE(hundred.size(), 401u);

  // 766 equal pairs are 255 segments without any extent. The bound is again four pieces each: 255
  // * 4 + 1 = 1021.
  const Pairs largest = flatten_bezier(Pairs(766, {0.5f, 0.5f}));
  EXPECT_LE(largest.size(), 1021u);
}

}  // namespace
}  // namespace pivora::engine
