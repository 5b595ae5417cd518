/*
 * Checks the chart functions against values worked out by hand, and the chart serializers against
 * exact JSON text. Curves go in as the editor's records; the tests then look at sample counts,
 * single samples at known places, the returned travel or index, and the exact message on refusal.
 * In a PreviewPoint the member `y` holds the unshaped reference and `exponent` the shaped value,
 * so most curve checks read `exponent`. Two helpers build the right-stick and straight Bezier
 * inputs, and the tests share no state.
 */
#include "desktop/previews/curve_previews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/previews/preview_json.h"
#include "engine/bezier.h"
#include "engine/motion_config.h"

namespace pivora::desktop::previews {
namespace {

using records::FloatPair;

// Leaves `model` at its default, which the tests rely on being the point-list model; the Bezier
// tests set it themselves. The third number of a point bends the segment that starts there, so the
// last point's value has no segment to act on.
records::RightStickCurve points_curve(std::vector<records::ResponsePoint> points) {
  records::RightStickCurve c;
  c.enabled = true;
  c.points = std::move(points);
  return c;
}

// A straight game curve of `segments` segments, handles at the thirds.
std::vector<FloatPair> diagonal(std::size_t segments) {
  // A curve of n segments has 3n + 1 points, since neighbouring segments share an anchor: 1
  // segment gives 4 points, 255 give 766. Anchors sit at the indices divisible by 3.
  std::vector<FloatPair> out;
  const float n = static_cast<float>(segments);
  for (std::size_t i = 0; i < 3 * segments + 1; ++i) {
    // The last point is set to exactly 1 instead of being divided out, because a game curve must
    // end at (100%, 100%) and rounding must not decide that.
    const float v = i == 3 * segments ? 1.0f : static_cast<float>(i) / (3.0f * n);
    out.push_back({v, v});
  }
  return out;
}

TEST(RightStickCurvePreview, StraightSegmentsGiveOnePointEach) {
  // The target of 40% falls between the outputs 10% and 70%: (40 - 10) / 60 = 0.5 of the segment
  // from 30% to 60% deflection, which gives a travel of 45%.
  const auto p = right_stick_curve_preview(
      points_curve({{0, 0, 1}, {0.3f, 0.1f, 1}, {0.6f, 0.7f, 1}, {1, 1, 1}}), 40.0f);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->samples.size(), 4u);
  EXPECT_EQ(p->samples[0], (PreviewPoint{0, 0, 0}));
  EXPECT_NEAR(p->samples[1].x, 30.0f, 1e-4f);
  EXPECT_NEAR(p->samples[1].exponent, 10.0f, 1e-4f);
  EXPECT_EQ(p->samples[3], (PreviewPoint{100, 100, 100}));
  EXPECT_NEAR(p->travel, 45.0f, 1e-4f);  // 40 % lies half way up the middle segment
}

TEST(RightStickCurvePreview, BowedSegmentsAreSampledAndInvertedByTheirExponent) {
  // With exponent 2 the single segment is y = x². It gives its start point plus 32 steps, so 33
  // samples, and the inverse for 25% is sqrt(0.25) = 0.5, a travel of 50%.
  const records::RightStickCurve curve = points_curve({{0, 0, 2}, {1, 1, 1}});
  const auto p = right_stick_curve_preview(curve, 25.0f);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->samples.size(), 33u);
  for (std::size_t i = 0; i <= 32; ++i) {
    const float x = static_cast<float>(i) / 32.0f;
    EXPECT_NEAR(p->samples[i].x, 100.0f * x, 1e-4f);
    EXPECT_EQ(p->samples[i].y, p->samples[i].x);
    EXPECT_NEAR(p->samples[i].exponent, 100.0f * x * x, 1e-3f);
  }
  EXPECT_NEAR(p->travel, 50.0f, 1e-4f);
  // A bowed but flat segment needs no inner samples.
  const auto flat =
      right_stick_curve_preview(points_curve({{0, 0, 3}, {0.5f, 0, 1}, {1, 1, 1}}), 0);
  // The first segment has exponent 3 but stays at 0 from end to end, so every inner sample would
  // lie on the same straight line. What remains is one sample for each of the three points.
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->samples.size(), 3u);
}

TEST(RightStickCurvePreview, TravelOfTargetsAtAndBeyondTheEnds) {
  const records::RightStickCurve curve = points_curve({{0, 0, 1}, {1, 1, 1}});
  // Targets below 0% and above 100% clamp to the ends of the curve, and NaN counts as 0, so the
  // chart can always draw a marker. The comparison is exact because these results are whole
  // percents on a straight line.
  const struct {
    float target;
    float travel;
  } cases[] = {{0, 0}, {-5, 0}, {NAN, 0}, {50, 50}, {100, 100}, {150, 100}};
  for (const auto& c : cases) {
    const auto p = right_stick_curve_preview(curve, c.target);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->travel, c.travel) << c.target;
  }
}

TEST(RightStickCurvePreview, BezierModelIsFlattened) {
  records::RightStickCurve curve = points_curve({{0, 0, 1}, {1, 1, 1}});
  curve.model = records::CurveModel::bezier;
  curve.bezier_points = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {1, 1}};
  const auto p = right_stick_curve_preview(curve, 50.0f);
  ASSERT_TRUE(p) << p.error();
  // The expected samples come from the engine's own flattening, so this test ties the chart to
  // that function's output and does not fix how many points it produces.
  const std::vector<FloatPair> flat = engine::flatten_bezier(curve.bezier_points);
  ASSERT_EQ(p->samples.size(), flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    EXPECT_EQ(p->samples[i], (PreviewPoint{100 * flat[i][0], 100 * flat[i][0], 100 * flat[i][1]}));
  }
  EXPECT_NEAR(p->travel, 50.0f, 1e-3f);  // the curve is symmetric about its middle
}

TEST(RightStickCurvePreview, InvalidCurvesGiveTheirMessage) {
  // `error()` may be read only when there is no value, so each of these curves has to stay
  // invalid. They cover too few points, an end at 90% instead of 100%, and a Bezier list of two
  // points, which lacks the two handles its segment needs.
  EXPECT_EQ(right_stick_curve_preview(points_curve({{0, 0, 1}}), 0).error(),
            "分段曲线需包含 2 到 256 个点。");
  EXPECT_EQ(right_stick_curve_preview(points_curve({{0, 0, 1}, {0.9f, 1, 1}}), 0).error(),
            "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。");
  records::RightStickCurve curve = points_curve({{0, 0, 1}, {1, 1, 1}});
  curve.model = records::CurveModel::bezier;
  curve.bezier_points = {{0, 0}, {1, 1}};
  EXPECT_EQ(right_stick_curve_preview(curve, 0).error(),
            "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。");
}

TEST(SplitBezierSegment, AnchorInsideTheCurveSplitsItsSegment) {
  // Splitting replaces one segment by two, which adds one anchor and two handles: 4 points become
  // 7. The returned index counts points, not anchors, so the new middle anchor is 3.
  const auto s = split_bezier_segment(diagonal(1), 0.5f, CurveDomain::game);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->points.size(), 7u);
  EXPECT_EQ(s->index, 3u);
  EXPECT_EQ(s->points[3][0], 0.5f);
  EXPECT_NEAR(s->points[3][1], 0.5f, 1e-6f);
  EXPECT_EQ(s->points[0], (FloatPair{0, 0}));
  EXPECT_EQ(s->points[6], (FloatPair{1, 1}));
  // The halves keep the straight line.
  for (const FloatPair& p : s->points) EXPECT_NEAR(p[0], p[1], 1e-6f);
  // A curved segment keeps its shape: the new anchor lies on it.
  const std::vector<FloatPair> bowed = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {1, 1}};
  const auto b = split_bezier_segment(bowed, 0.3f, CurveDomain::game);
  ASSERT_TRUE(b) << b.error();
  // The new anchor must lie on the old curve at x = 0.3. The check at 0.7 looks at the half behind
  // the split, where handles computed wrongly would show as a changed shape.
  EXPECT_NEAR(b->points[3][1], engine::bezier_lookup(bowed, 0.3f, 0), 1e-5f);
  EXPECT_NEAR(engine::bezier_lookup(b->points, 0.7f, 0), engine::bezier_lookup(bowed, 0.7f, 0),
              1e-4f);
}

TEST(SplitBezierSegment, AnchorsOutsideTheCurve) {
  // This action curve covers only 0.5 to 0.8, which leaves room for a new anchor on both sides. A
  // game curve always spans 0 to 1 and has no such room.
  const std::vector<FloatPair> middle = {{0.5f, 0.2f}, {0.6f, 0.4f}, {0.7f, 0.6f}, {0.8f, 0.9f}};
  const auto front = split_bezier_segment(middle, 0.2f, CurveDomain::action);
  ASSERT_TRUE(front) << front.error();
  EXPECT_EQ(front->index, 0u);
  ASSERT_EQ(front->points.size(), 7u);
  EXPECT_EQ(front->points[0], (FloatPair{0.2f, 0.2f}));
  // The new segment runs from 0.2 to 0.5 with its handles at the thirds, 0.3 and 0.4. The new
  // anchor takes over the height of the old end, 0.2, so the added segment is flat.
  EXPECT_NEAR(front->points[1][0], 0.3f, 1e-6f);
  EXPECT_NEAR(front->points[2][0], 0.4f, 1e-6f);
  EXPECT_EQ(front->points[3], middle[0]);

  const auto back = split_bezier_segment(middle, 1.0f, CurveDomain::action);
  ASSERT_TRUE(back) << back.error();
  // Adding at the back leaves the old points at their indices and puts the new anchor last, at 6.
  // Adding at the front gives index 0 and moves the old points up by three.
  EXPECT_EQ(back->index, 6u);
  EXPECT_EQ(back->points[6], (FloatPair{1.0f, 0.9f}));

  const std::vector<FloatPair> accel = {{0, 1}, {100, 1}, {200, 1}, {300, 1}};
  // 4000 is the last speed the acceleration axis accepts; the refusal table below tries 4000.5.
  const auto far = split_bezier_segment(accel, 4000.0f, CurveDomain::acceleration);
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->index, 6u);
  EXPECT_EQ(far->points.back(), (FloatPair{4000.0f, 1.0f}));
}

TEST(SplitBezierSegment, RefusalsAndLimits) {
  const std::vector<FloatPair> accel = {{0, 1}, {100, 1}, {200, 1}, {300, 1}};
  const std::vector<FloatPair> action = {{0, 0}, {0.2f, 0.2f}, {0.4f, 0.4f}, {0.6f, 0.6f}};
  // A null `error` marks a case that must succeed. The game curve of 255 segments is full with 256
  // anchors, and 0.5 / 255 lies in the middle of its first segment, so a real split would be
  // needed. The action curve of 31 segments is full as well, but travel 0 is already its first
  // anchor, so nothing is added and the limit does not matter.
  const struct {
    const char* name;
    std::vector<FloatPair> points;
    float travel;
    CurveDomain domain;
    const char* error;
  } cases[] = {
      {"beyond the acceleration axis", accel, 4000.5f, CurveDomain::acceleration, kAxisRangeText},
      {"beyond the unit axis", action, 1.5f, CurveDomain::action, kAxisRangeText},
      {"below the axis", action, -0.1f, CurveDomain::action, kAxisRangeText},
      {"not a number", action, NAN, CurveDomain::action, kAxisRangeText},
      {"three points",
       {{0, 0}, {0.5f, 0.5f}, {1, 1}},
       0.5f,
       CurveDomain::game,
       "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
      {"full game curve", diagonal(255), 0.5f / 255.0f, CurveDomain::game, kAnchorLimitText},
      {"full curve, outside", diagonal(31), 0.0f, CurveDomain::action, nullptr},
  };
  for (const auto& c : cases) {
    const auto s = split_bezier_segment(c.points, c.travel, c.domain);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.name;
      continue;
    }
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
  // A full action curve refuses an anchor past its end.
  std::vector<FloatPair> short_full = diagonal(31);
  // Halving both coordinates moves the last anchor to 0.5, so 0.9 lies past the end and needs a
  // new segment that a curve with 32 anchors has no room for.
  for (FloatPair& p : short_full) p = {p[0] * 0.5f, p[1] * 0.5f};
  EXPECT_EQ(split_bezier_segment(short_full, 0.9f, CurveDomain::action).error(), kAnchorLimitText);
}

TEST(SplitBezierSegment, ExistingAnchorIsReturnedEvenWhenFull) {
  const std::vector<FloatPair> full = diagonal(255);
  ASSERT_EQ(full.size(), 766u);
  // The travel is read from the anchor itself, not recomputed, so it matches that anchor's x
  // exactly. Anchor 17 sits at point index 3 × 17 = 51, and the points must come back unchanged.
  const auto s = split_bezier_segment(full, full[3 * 17][0], CurveDomain::game);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->index, 51u);
  EXPECT_EQ(s->points, full);
  // One segment less: the anchor goes in and the curve reaches its most points.
  const auto grown = split_bezier_segment(diagonal(254), 0.5f / 254.0f, CurveDomain::game);
  ASSERT_TRUE(grown) << grown.error();
  // 254 segments have 763 points; the split adds three and reaches 766, the size of the full curve
  // above.
  EXPECT_EQ(grown->points.size(), 766u);
  EXPECT_EQ(grown->index, 3u);
}

TEST(StickMouseResponsePreview, ExponentRangeAndPowerCurve) {
  // 0.99 and 4.01 lie just outside the accepted range of 1 to 4. NaN is listed because it fails
  // every ordered comparison, so a check written as "below 1 or above 4" would let it through.
  for (const float bad : {0.99f, 4.01f, NAN, -INFINITY, INFINITY, 0.0f}) {
    const auto p = stick_mouse_response_preview(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), "摇杆鼠标参数无效") << bad;
  }
  const auto straight = stick_mouse_response_preview(1.0f);
  ASSERT_TRUE(straight) << straight.error();
  // 128 equal steps and the end point give 129 pairs. Multiples of 1/128 are exact in a float, so
  // the straight response can be compared without a tolerance.
  ASSERT_EQ(straight->size(), 129u);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ((*straight)[i],
              (FloatPair{static_cast<float>(i) / 128.0f, static_cast<float>(i) / 128.0f}))
        << i;
  }
  EXPECT_EQ(straight->back(), (FloatPair{1.0f, 1.0f}));
  const auto steep = stick_mouse_response_preview(4.0f);
  ASSERT_TRUE(steep) << steep.error();
  ASSERT_EQ(steep->size(), 129u);
  EXPECT_EQ((*steep)[1][0], 0.0078125f);
  // The first step is x = 1/128 = 0.0078125, and the exponent 4 gives x multiplied by itself four
  // times. The ends stay at (0, 0) and (1, 1) for either exponent.
  EXPECT_FLOAT_EQ((*steep)[1][1], 0.0078125f * 0.0078125f * 0.0078125f * 0.0078125f);
  EXPECT_EQ(steep->back(), (FloatPair{1.0f, 1.0f}));
  EXPECT_EQ(serialize_pairs({(*steep)[0], steep->back()}), "[[0.0,0.0],[1.0,1.0]]");
}

TEST(BezierTravelPreview, TargetsAlongAStraightCurve) {
  // Each handle has equal x and y, so output equals travel along the whole curve even though the
  // handles are not at the thirds. Targets of -20 and 150 clamp to 0 and 100.
  const std::vector<FloatPair> line{{0, 0}, {0.25f, 0.25f}, {0.75f, 0.75f}, {1, 1}};
  struct Case {
    float target;
    float travel;
  };
  for (const Case c :
       {Case{50, 50}, Case{0, 0}, Case{-20, 0}, Case{100, 100}, Case{150, 100}, Case{25, 25}}) {
    const auto t = bezier_travel_preview(line, c.target);
    ASSERT_TRUE(t) << t.error();
    EXPECT_NEAR(*t, c.travel, 1e-3f) << c.target;
  }
  // A curve that rises late needs more travel for the same output.
  const std::vector<FloatPair> late{{0, 0}, {0.5f, 0}, {1, 0.5f}, {1, 1}};
  const auto t = bezier_travel_preview(late, 50);
  ASSERT_TRUE(t) << t.error();
  // Solving the curve for y = 0.5 gives x of about 0.84, so half the turn speed needs roughly 84%
  // travel. The test asks only for more than 50.
  EXPECT_GT(*t, 50.0f);
  EXPECT_EQ(serialize_number(50.0f), "50.0");
  EXPECT_EQ(serialize_number(NAN), "null");
}

TEST(BezierTravelPreview, CurvesThatAreNoGameCurveGiveTheirMessage) {
  struct Case {
    std::vector<FloatPair> points;
    std::string message;
  };
  // In order: the curve does not start at (0, 0), three points do not form a segment, a handle
  // lies above the axis at 1.5, and the middle segment falls from 0.6 to 0.4. A falling curve
  // would reach one turn speed at several travels, so the inverse would not be unique.
  const Case cases[] = {
      {{{0.1f, 0}, {0.25f, 0.25f}, {0.75f, 0.75f}, {1, 1}},
       "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。"},
      {{{0, 0}, {0.5f, 0.5f}, {1, 1}},
       "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
      {{{0, 0}, {0.25f, 1.5f}, {0.75f, 0.75f}, {1, 1}}, "数值超出此轴范围。"},
      {{{0, 0},
        {0.1f, 0.1f},
        {0.2f, 0.2f},
        {0.5f, 0.6f},
        {0.6f, 0.5f},
        {0.7f, 0.4f},
        {0.8f, 0.4f},
        {0.9f, 0.7f},
        {0.95f, 0.9f},
        {1, 1}},
       "游戏转速可以持平或增加。"},
  };
  for (const Case& c : cases) {
    const auto t = bezier_travel_preview(c.points, 50);
    ASSERT_FALSE(t) << c.message;
    EXPECT_EQ(t.error(), c.message);
  }
}

TEST(FlickReleasePreview, StrengthRange) {
  // 1.0000001f is the first float above 1, so the upper limit is checked without any slack.
  for (const float bad : {1.5f, 1.0000001f, -0.0001f, NAN, INFINITY, -INFINITY}) {
    const auto p = flick_release_preview(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), "Flick 缓出强度 需为 0–1") << bad;
  }
  // Negative zero compares equal to zero and must pass as a valid strength. Whatever the strength,
  // the ease starts at exactly 0 and ends at exactly 100.
  for (const float good : {0.0f, -0.0f, 0.5f, 1.0f}) {
    const auto p = flick_release_preview(good);
    ASSERT_TRUE(p) << good;
    ASSERT_EQ(p->size(), 101u);
    EXPECT_EQ(p->front(), (PreviewPoint{0, 0, 0}));
    EXPECT_EQ(p->back(), (PreviewPoint{100, 100, 100}));
  }
}

TEST(FlickReleasePreview, ShapeByStrength) {
  const auto straight = flick_release_preview(0.0f);
  const auto half = flick_release_preview(0.5f);
  const auto full = flick_release_preview(1.0f);
  // Strengths 0, 0.5 and 1 ease out with the powers 1, 2 and 3 of the remaining part 1 - p. Half
  // way through, at p = 0.5, they give 50, 75 and 87.5.
  for (int i = 0; i <= 100; ++i) {
    const float p = static_cast<float>(i) / 100.0f;
    EXPECT_EQ((*straight)[i].x, static_cast<float>(i));
    EXPECT_EQ((*straight)[i].y, (*straight)[i].x);
    EXPECT_NEAR((*straight)[i].exponent, static_cast<float>(i), 1e-4f);
    EXPECT_NEAR((*half)[i].exponent, 100.0f * (1.0f - (1.0f - p) * (1.0f - p)), 1e-4f);
    EXPECT_NEAR((*full)[i].exponent, 100.0f * (1.0f - std::pow(1.0f - p, 3.0f)), 1e-4f);
  }
}

TEST(GyroAccelerationPreview, BreakpointSampler) {
  records::GyroAcceleration a;
  a.fast_multiplier = 3.0f;
  const auto p = gyro_acceleration_preview(a, false);
  ASSERT_TRUE(p) << p.error();
  // Breakpoints 0, 40, 180 and the end 216: three intervals of 40 and the end.
  ASSERT_EQ(p->size(), 121u);
  // Each interval takes 40 samples whatever its width, so an index is not a speed: index 40 is 40
  // °/s, index 80 is 180 °/s, and index 60 is half way between them at 110 °/s, where the
  // multiplier is half way from 1 to 3. The end speed is 1.2 times the last breakpoint.
  EXPECT_EQ((*p)[0], (PreviewPoint{0, 1, 1}));
  EXPECT_EQ((*p)[40].x, 40.0f);
  EXPECT_EQ((*p)[80], (PreviewPoint{180, 1, 3}));
  EXPECT_NEAR((*p)[60].exponent, 2.0f, 1e-5f);
  EXPECT_NEAR(p->back().x, 216.0f, 1e-4f);
  for (const PreviewPoint& point : *p) EXPECT_EQ(point.y, 1.0f);

  struct Case {
    const char* name;
    records::Curve curve;
    std::size_t points;
    float end;
  };
  // A curve with n different breakpoints, the end included, gives 40 × (n - 1) + 1 points: four
  // give 121, five give 161. Breakpoints that occur twice must be merged, or the count would grow
  // by 40 samples at one speed.
  const Case cases[] = {
      // 0, 40, 840 (40 + 4 × 200), end 1008
      {"natural", records::Curve::natural, 121, 1008.0f},
      // 0, 40, 40.01, 40.04, end 48.048
      {"power", records::Curve::power, 161, 48.048f},
      // 0, 40 (and 40 + max(0, 20 − 32) again), 60, 92, end 110.4
      {"sigmoid", records::Curve::sigmoid, 161, 110.4f},
      // 0, 40, 174 (180 − 6), 180, end 216
      {"jump", records::Curve::jump, 161, 216.0f},
      // the custom points' x: 0, 40, 180, end 216 (0 twice)
      {"custom", records::Curve::custom, 121, 216.0f},
  };
  for (const Case& c : cases) {
    records::GyroAcceleration g = a;
    g.curve = c.curve;
    const auto s = gyro_acceleration_preview(g, false);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(s->size(), c.points) << c.name;
    EXPECT_NEAR(s->back().x, c.end, 1e-3f) << c.name;
  }
  // A jump without width steps just below the full speed.
  records::GyroAcceleration jump = a;
  jump.curve = records::Curve::jump;
  jump.jump_width = 0.0f;
  const auto j = gyro_acceleration_preview(jump, false);
  ASSERT_TRUE(j);
  // The breakpoint before the jump is the largest float below 180, so the samples at index 80 and
  // index 120 are practically at one speed but have the multipliers 1 and 3. The chart then shows
  // an upright edge and not a slope.
  EXPECT_EQ((*j)[80].x, std::nextafter(180.0f, 0.0f));
  EXPECT_EQ((*j)[80].exponent, 1.0f);
  EXPECT_EQ((*j)[120].exponent, 3.0f);
}

TEST(GyroAccelerationPreview, OwnCurves) {
  records::GyroAcceleration a;
  a.curve = records::Curve::custom;
  a.points = {{0, 1}, {100, 2}, {200, 2}};
  const auto custom = gyro_acceleration_preview(a, false);
  ASSERT_TRUE(custom) << custom.error();
  // 0, 40, 100, 200, end 240.
  ASSERT_EQ(custom->size(), 161u);
  // The first interval runs from 0 to 40 °/s, so index 20 is 20 °/s, a fifth of the way from (0,
  // 1) to (100, 2): 1.2. The breakpoint at 180 is gone because a custom curve brings its own
  // speeds.
  EXPECT_NEAR((*custom)[20].exponent, 1.2f, 1e-5f);  // 20 °/s
  EXPECT_EQ((*custom)[80].exponent, 2.0f);

  a.curve = records::Curve::bezier;
  a.bezier_points = {{0, 1}, {100, 1}, {200, 3}, {300, 3}};
  for (const bool jsm : {false, true}) {
    const auto bezier = gyro_acceleration_preview(a, jsm);
    ASSERT_TRUE(bezier) << bezier.error();
    // 0, 40, 300 and the end 360; a Bezier curve never takes the legacy sampler.
    ASSERT_EQ(bezier->size(), 121u);
    EXPECT_EQ((*bezier)[0].exponent, 1.0f);
    EXPECT_EQ((*bezier)[80].exponent, 3.0f);
    EXPECT_EQ(bezier->back().x, 360.0f);
  }
}

TEST(GyroAccelerationPreview, LegacySampler) {
  records::GyroAcceleration a;
  a.fast_multiplier = 2.0f;
  a.curve = records::Curve::quadratic;
  const auto p = gyro_acceleration_preview(a, true);
  ASSERT_TRUE(p) << p.error();
  // 201 samples over 0 to 500 °/s are 2.5 °/s apart, so index 44 is 110 °/s, 72 is 180 °/s and 88
  // is 220 °/s.
  ASSERT_EQ(p->size(), 201u);
  EXPECT_EQ((*p)[0], (PreviewPoint{0, 1, 1}));
  EXPECT_EQ(p->back().x, 500.0f);
  EXPECT_EQ(p->back().exponent, 2.0f);
  // Aiming counts the full speed (180) above the start (40): at 110 °/s, 70 of 180.
  EXPECT_NEAR((*p)[44].exponent, 1.0f + (70.0f / 180.0f) * (70.0f / 180.0f), 1e-5f);
  EXPECT_LT((*p)[72].exponent, 2.0f);  // 180 °/s
  EXPECT_EQ((*p)[88].exponent, 2.0f);  // 220 °/s
  // A custom curve is drawn as linear there.
  a.curve = records::Curve::custom;
  const auto custom = gyro_acceleration_preview(a, true);
  ASSERT_TRUE(custom);
  // The linear form reaches full speed at 180 °/s, not 180 above the start: 110 °/s is 70 of 140,
  // half way from 1 to 2. The quadratic form above counts 70 of 180 at the same speed.
  EXPECT_NEAR((*custom)[44].exponent, 1.5f, 1e-5f);
}

TEST(GyroAccelerationPreview, InvalidSettingsGiveTheValidatorsMessage) {
  records::GyroAcceleration a;
  a.fast_multiplier = 5.0f;
  // The expected text is taken from the validator itself, so rewording the message does not break
  // the test. The emptiness check keeps two empty strings from passing as a match, and both
  // samplers must refuse alike.
  const std::string expected = engine::validate_gyro_acceleration(a).error().render();
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(gyro_acceleration_preview(a, false).error(), expected);
  EXPECT_EQ(gyro_acceleration_preview(a, true).error(), expected);
}

TEST(PreviewJson, Goldens) {
  // Whole floats keep their ".0" and 0.1f prints as 0.1, not with the digits of its double value.
  // JSON has no NaN or infinity, so both become null, while the index of a split stays a plain
  // integer.
  EXPECT_EQ(serialize_chart({{0, 0, 0}, {1.5f, 1, 0.1f}}), "[[0.0,0.0,0.0],[1.5,1.0,0.1]]");
  EXPECT_EQ(serialize_right_stick_preview({{{0, 0, 0}, {100, 100, 100}}, 42.5f}),
            "[[[0.0,0.0,0.0],[100.0,100.0,100.0]],42.5]");
  EXPECT_EQ(serialize_right_stick_preview({{{NAN, 0, INFINITY}}, NAN}), "[[[null,0.0,null]],null]");
  EXPECT_EQ(serialize_bezier_split({{{0, 0}, {0.25f, 0.5f}}, 3}), "[[[0.0,0.0],[0.25,0.5]],3]");
  engine::StabilityPreview s;
  s.smoothing = {{0, 0, 0}};
  s.drift = {{10, 2, 1}};
  s.measured_noise = true;
  s.noise_floor = 3.5f;
  EXPECT_EQ(serialize_stability_preview(s),
            R"({"smoothing":[[0.0,0.0,0.0]],"idle":[],"recovery":[],"snap":[],"brake":[],)"
            R"("drift":[[10.0,2.0,1.0]],"measured_noise":true,"noise_floor":3.5})");
}

}  // namespace
}  // namespace pivora::desktop::previews
