#include "tavix/graph/curves/response_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavix/graph/node_state.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph::curves {
namespace {

using core::Signal;
using namespace graph::testing;

constexpr float kResponseCurveNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CurveShape, ReadsScaleThenInScale) {
  struct Case {
    const char* params;
    float shape;
  };
  const Case cases[] = {
      {"{}", 0.0f},
      {R"({"scale_t": 0.25})", 0.25f},
      {R"({"scale_t": -1, "in_scale": 2})", -1.0f},
      {R"({"scale_t": "0.25", "in_scale": 2})", 0.5f},  // not a number: falls through
      {R"({"in_scale": 1})", -0.5f},
      {R"({"in_scale": 2})", 0.5f},
      {R"({"in_scale": 3})", 0.0f},
      {R"({"in_scale": -1})", 0.0f},
      {R"({"in_scale": 2.0})", 0.0f},  // not an integer
  };
  for (const Case& c : cases) EXPECT_EQ(curve_shape_param(params(c.params)), c.shape) << c.params;
  // A shape warps, with exponent 2^(3 s), only from 1e-4 in magnitude.
  EXPECT_TRUE(shape_warps(1e-4f));
  EXPECT_TRUE(shape_warps(-1e-4f));
  EXPECT_FALSE(shape_warps(0.99e-4f));
  EXPECT_FALSE(shape_warps(-0.99e-4f));
  EXPECT_FLOAT_EQ(shape_exponent(0.5f), std::exp2(1.5f));
  EXPECT_FLOAT_EQ(shape_exponent(-1.0f), 0.125f);
}

TEST(ResponseCurveValue, MapsThroughRangesAndShape) {
  const std::vector<CurvePoint> line01 = {{0, 0}, {1, 1}};
  const std::vector<CurvePoint> half01 = {{0, 0}, {1, 0.5f}};
  const std::vector<CurvePoint> line11 = {{-1, -1}, {1, 1}};
  const float k = std::exp2(1.5f);
  struct Case {
    const char* name;
    float x;
    const std::vector<CurvePoint>* points;
    bool absolute;
    float in_min, in_max, out_min, out_max, shape;
    float expected;
  };
  const Case cases[] = {
      {"absolute identity", 0.5f, &line01, true, -1, 1, -1, 1, 0, 0.5f},
      {"absolute negative input", -0.5f, &half01, true, -1, 1, -1, 1, 0, -0.25f},
      {"absolute in_max sign is ignored", 1.0f, &line01, true, -1, -2, -1, 1, 0, 0.5f},
      {"absolute ignores out_min", 0.5f, &line01, true, -1, 1, 0.3f, 2, 0, 1.0f},
      {"absolute uses |out_max|", 0.5f, &line01, true, -1, 1, -1, -2, 0, 1.0f},
      {"absolute saturates", 5.0f, &line01, true, -1, 1, -1, 1, 0, 1.0f},
      {"absolute clamps the curve", 0.5f, &line11, true, -1, 1, -1, 1, 0, 0.5f},
      {"range maps in_min to -1", 0.0f, &line11, false, 0, 10, -1, 1, 0, -1.0f},
      {"range maps in_max to +1", 10.0f, &line11, false, 0, 10, -1, 1, 0, 1.0f},
      {"range middle", 5.0f, &line11, false, 0, 10, 0, 100, 0, 50.0f},
      {"range clamps beyond", 50.0f, &line11, false, 0, 10, 0, 100, 0, 100.0f},
      {"range with an empty input span", 3.0f, &line11, false, 2, 2, -1, 1, 0, 1.0f},
      {"warp with in_scale 2", 0.5f, &half01, true, -1, 1, -1, 1, 0.5f,
       std::pow(0.5f * std::pow(0.5f, k), 1.0f / k)},
      {"tiny shapes do not warp", 0.5f, &half01, true, -1, 1, -1, 1, 0.00005f, 0.25f},
      {"range warp keeps the sign", -0.5f, &line11, false, -1, 1, -1, 1, 0.5f, -0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(response_curve_value(c.x, *c.points, {}, c.absolute, c.in_min, c.in_max, c.out_min,
                                     c.out_max, c.shape),
                c.expected, 1e-5f)
        << c.name;
  }
  EXPECT_TRUE(
      std::isnan(response_curve_value(kResponseCurveNaN, line01, {}, true, -1, 1, -1, 1, 0)));
  EXPECT_TRUE(
      std::isnan(response_curve_value(kResponseCurveNaN, line11, {}, false, -1, 1, -1, 1, 0)));
  const std::vector<CurvePoint> one = {{0.3f, 0.4f}};
  EXPECT_FLOAT_EQ(response_curve_value(kResponseCurveNaN, one, {}, true, -1, 1, -1, 2, 0), 0.8f);
}

TEST(CurveParameters, PointsAndBiasesTakeTheirDefaults) {
  EXPECT_EQ(read_curve_points({}).view().size(), 2u);
  EXPECT_EQ(read_curve_points({})[0], (CurvePoint{0, 0}));
  EXPECT_EQ(read_curve_points(params(R"({"absolute": false})"))[0], (CurvePoint{-1, -1}));
  EXPECT_EQ(read_curve_points(params(R"({"absolute": "no"})"))[0], (CurvePoint{0, 0}));
  EXPECT_EQ(read_curve_points(params(R"({"points": [[0.5, 2]]})")).size(), 1u);
  EXPECT_EQ(read_curve_points(params(R"({"points": []})")).size(), 0u);
  EXPECT_EQ(read_curve_points(params(R"({"points": "x"})")).size(), 2u);
  const CurveBiases b = read_curve_biases(params(R"({"biases": [0.25, "x", null, 1]})"));
  ASSERT_EQ(b.size(), 4u);  // non-numbers stay in place as 0
  EXPECT_EQ(b[1], 0.0f);
  EXPECT_EQ(b[3], 1.0f);
  // More points than the inline buffer holds.
  std::string many = R"({"points": [)";
  for (int i = 0; i < 40; ++i)
    many += (i ? "," : "") + std::string("[") + std::to_string(i) + ",1]";
  many += "]}";
  EXPECT_EQ(read_curve_points(params(many)).size(), 40u);
}

TEST(CurveChannels, StatelessCurvesPerOutput) {
  const auto p = params(R"({"points": [[0, 0], [1, 0.5]]})");
  const std::vector<Signal> in = {F(0.5f), V(0.6f, 0.8f), V(0, 0), F(1)};
  EXPECT_TRUE(SignalNear(response_curve_channel(0, in, p, 2), F(0.25f)));
  EXPECT_TRUE(SignalNear(response_curve_channel(1, in, p, 2), F(0.0f)));  // Vec2 reads 0
  EXPECT_TRUE(SignalNear(response_curve_channel(3, in, p, 3), E()));      // past the count
  EXPECT_TRUE(SignalNear(response_curve_channel(2, {}, p, 3), F(0)));     // missing reads 0
  EXPECT_TRUE(SignalNear(vec_response_curve_channel(1, in, p, 4), V(0.3f, 0.4f)));
  EXPECT_TRUE(SignalNear(vec_response_curve_channel(0, in, p, 4), V(0, 0)));
  EXPECT_TRUE(SignalNear(vec_response_curve_channel(2, in, p, 4), V(0, 0)));
  // Lengths below 2^-23 count as no deflection rather than dividing by them.
  EXPECT_TRUE(
      SignalNear(vec_response_curve_channel(0, std::vector<Signal>{V(1e-8f, 0)}, p, 1), V(0, 0)));
  EXPECT_TRUE(SignalNear(vec_response_curve_channel(1, in, p, 1), E()));
  // The vector curve always works on the length; "absolute" only chooses the default points.
  const auto q = params(R"({"absolute": false, "in_max": 2, "out_max": 4})");
  EXPECT_TRUE(
      SignalNear(vec_response_curve_channel(0, std::vector<Signal>{V(0, 1)}, q, 1), V(0, 2)));
}

struct TwowayRun {
  explicit TwowayRun(core::NodeParams params) : p(std::move(params)) {}
  explicit TwowayRun(const char* json) : p(params(json)) {}

  NodeState state;
  core::NodeParams p;
  std::vector<Signal> out;
  float dt = 1.0f / 128.0f;

  Signal step(Signal in, bool absolute = true, bool vec_mode = false) {
    eval_twoway_response_curve(std::vector<Signal>{in}, state, p, dt, absolute, vec_mode, out);
    return out.at(0);
  }
};

TEST(TwowayCurve, HysteresisKeepsTheDirectionUntilTheThreshold) {
  TwowayRun r(R"({"points_dn": [[0, 0], [1, 0.5]]})");
  EXPECT_TRUE(SignalNear(r.step(F(0.0f)), F(0.0f)));
  EXPECT_TRUE(SignalNear(r.step(F(0.8f)), F(0.8f)));
  EXPECT_TRUE(SignalNear(r.step(F(0.799f)), F(0.8f)));  // 0.001 is below the 0.005 threshold
  EXPECT_EQ(r.state.twoway[0].direction, 1);
  // 0.01 below: falling, cross-fading from 0.8 to the falling curve over 50 ms.
  const float step = (1.0f / 128.0f) / 0.05f;
  EXPECT_TRUE(SignalNear(r.step(F(0.79f)), F((1 - step) * 0.8f + step * 0.395f)));
  EXPECT_EQ(r.state.twoway[0].direction, -1);
  Signal last;
  for (int i = 0; i < 6; ++i) last = r.step(F(0.79f));
  EXPECT_TRUE(SignalNear(last, F(0.395f)));
}

TEST(TwowayCurve, DirectionRulesAndOptions) {
  {
    // "up": no threshold when leaving the rising direction, so any fall switches; only a rise
    // beyond the threshold switches back.
    TwowayRun r(R"({"hyst_dir": "up"})");
    r.step(F(0.8f));
    r.step(F(0.799f));
    EXPECT_EQ(r.state.twoway[0].direction, -1);
    r.step(F(0.802f));
    EXPECT_EQ(r.state.twoway[0].direction, -1);
    r.step(F(0.81f));
    EXPECT_EQ(r.state.twoway[0].direction, 1);
  }
  {
    // Start-up forcing: at or below floor + 0.2 % of the span the curve rises.
    TwowayRun r(R"({"hyst_start_up": true, "interp_ms": 0})");
    r.step(F(0.8f));
    r.step(F(0.5f));
    EXPECT_EQ(r.state.twoway[0].direction, -1);
    r.step(F(0.002f));
    EXPECT_EQ(r.state.twoway[0].direction, 1);
    EXPECT_EQ(r.state.twoway[0].held, 0.002f);
  }
  {
    // No cross-fade: the falling curve applies in the switching tick.
    TwowayRun r(R"({"interp_ms": 0, "points_dn": [[0, 0], [1, 0.5]]})");
    r.step(F(0.8f));
    EXPECT_TRUE(SignalNear(r.step(F(0.6f)), F(0.3f)));
  }
  {
    // A hysteresis curve: a value of 1 means 10 % of full scale.
    TwowayRun r(R"({"hyst_points": [[0, 1], [1, 1]]})");
    r.step(F(0.8f));
    r.step(F(0.75f));
    EXPECT_EQ(r.state.twoway[0].direction, 1);
    r.step(F(0.69f));
    EXPECT_EQ(r.state.twoway[0].direction, -1);
  }
}

TEST(TwowayCurve, InputsOfOtherKindsPassAsEmpty) {
  TwowayRun r(R"({"points": [[0, 0], [1, 0.5]]})");
  EXPECT_TRUE(SignalNear(r.step(F(-0.5f)), F(-0.25f)));  // absolute keeps the sign
  EXPECT_TRUE(SignalNear(r.step(V(0.6f, 0.8f)), E()));   // no vector mode
  EXPECT_TRUE(SignalNear(r.step(B(true)), E()));
  EXPECT_TRUE(SignalNear(r.step(E()), E()));
  EXPECT_EQ(r.state.twoway[0].held, 0.5f);  // untouched by the unusable inputs
  TwowayRun v(R"({"points": [[0, 0], [1, 0.5]]})");
  EXPECT_TRUE(SignalNear(v.step(V(0.6f, 0.8f), true, true), V(0.3f, 0.4f)));
  EXPECT_TRUE(SignalNear(v.step(V(0, 0), true, true), V(0, 0)));
}

TEST(TwowayCurve, PeakHoldKeepsABumpForItsTime) {
  TwowayRun r(R"({"points": [[0, 0], [0.3, 0.8], [0.6, 0.2], [1, 1]], "peak_hold_ms": 100})");
  r.step(F(0.0f));
  // One fast tick across the bump: its maximum is held.
  EXPECT_TRUE(SignalNear(r.step(F(0.6f)), F(0.8f)));
  int held_ticks = 0;
  while (SignalNear(r.step(F(0.6f)), F(0.8f)) && held_ticks < 100) ++held_ticks;
  // Released once 100 ms have passed: ages 1/128 .. 12/128 s still hold.
  EXPECT_EQ(held_ticks, 12);
  EXPECT_TRUE(std::isnan(r.state.twoway[0].peak));

  TwowayRun e(r.p);
  e.step(F(0.0f));
  e.step(F(0.6f));
  // The curve itself climbs past the held peak: released early.
  EXPECT_TRUE(SignalNear(e.step(F(0.95f)), F(0.9f)));
  EXPECT_TRUE(std::isnan(e.state.twoway[0].peak));
}

}  // namespace
}  // namespace tavix::graph::curves
