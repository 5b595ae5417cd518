#include "tavix/graph/compute/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using namespace graph::testing;

constexpr float kKernelNaN = std::numeric_limits<float>::quiet_NaN();

struct KernelCase {
  const char* type;
  const char* params;
  std::vector<Signal> inputs;
  std::size_t output_count;
  std::size_t index;
  Signal expected;
};

void run(const std::vector<KernelCase>& cases) {
  for (const KernelCase& c : cases) {
    const Signal got =
        eval_kernel_output(c.type, c.index, c.inputs, params(c.params), c.output_count);
    EXPECT_TRUE(SignalNear(got, c.expected)) << c.type << " " << c.params << " output " << c.index
                                             << " (case with " << c.inputs.size() << " inputs)";
  }
}

TEST(KernelArithmetic, CombinesEveryInput) {
  run({
      {"math.add", "{}", {F(1), F(2), F(3)}, 1, 0, F(6)},
      {"math.add", "{}", {F(1), V(1, 2)}, 1, 0, V(2, 3)},
      {"math.add", "{}", {F(1), E(), F(2)}, 1, 0, F(3)},
      {"math.add", "{}", {B(true), I(2)}, 1, 0, F(3)},
      {"math.add", "{}", {F(1), F(2)}, 3, 2, F(3)},  // every port carries the same value
      {"math.subtract", "{}", {F(5)}, 1, 0, F(5)},
      {"math.subtract", "{}", {F(5), F(1), F(1.5f)}, 1, 0, F(2.5f)},
      {"math.subtract", "{}", {V(5, 5), F(1), V(1, 2)}, 1, 0, V(3, 2)},
      {"math.multiply", "{}", {F(2), F(3), F(4)}, 1, 0, F(24)},
      {"math.multiply", "{}", {F(2), E(), F(4)}, 1, 0, F(8)},
      {"math.multiply", "{}", {E(), F(4)}, 1, 0, F(0)},
      {"math.multiply", "{}", {V(1, 2), F(3)}, 1, 0, V(3, 6)},
      {"math.divide", "{}", {F(6), F(0), F(3)}, 1, 0, F(0)},
      {"math.divide", "{}", {F(6), E(), F(3)}, 1, 0, F(2)},
      {"math.divide", "{}", {F(6), F(kKernelNaN)}, 1, 0, F(kKernelNaN)},
      {"math.divide", "{}", {V(6, 6), V(2, 0)}, 1, 0, V(3, 0)},
      {"math.abs", "{}", {F(-2)}, 1, 0, F(2)},
      {"math.abs", "{}", {V(-1, 2)}, 1, 0, V(1, 2)},
      {"math.abs", "{}", {}, 1, 0, F(0)},
      {"math.negate", "{}", {F(0.5f)}, 1, 0, F(-0.5f)},
      {"math.negate", "{}", {V(1, -2)}, 1, 0, V(-1, 2)},
      {"math.negate", R"({"unipolar": true})", {F(0.25f)}, 1, 0, F(0.75f)},
      {"math.negate", R"({"unipolar": true, "unipolar_max": 1})", {F(1.5f)}, 1, 0, F(0)},
      {"math.negate", R"({"unipolar": true})", {F(-1)}, 1, 0, F(1)},
      {"math.negate", R"({"unipolar": true, "unipolar_max": 0})", {F(-1)}, 1, 0, F(0)},
      {"math.negate", R"({"unipolar": 1})", {F(0.25f)}, 1, 0, F(-0.25f)},  // not a boolean
  });
  // Sums start from -0.0, so no inputs and a lone input 0 both keep the sign of zero.
  const Signal none = eval_kernel_output("math.add", 0, {}, {}, 1);
  ASSERT_TRUE(none.is_float());
  EXPECT_TRUE(std::signbit(none.float_value()));
  const Signal neg = eval_kernel_output("math.negate", 0, {}, {}, 1);
  EXPECT_TRUE(std::signbit(neg.float_value()));
}

TEST(KernelArithmetic, ClampsRangesAndQuantizes) {
  run({
      {"math.clamp", "{}", {F(2)}, 1, 0, F(1)},
      {"math.clamp", "{}", {F(-2)}, 1, 0, F(-1)},
      {"math.clamp", R"({"min": 0, "max": 0.5})", {F(0.7f)}, 1, 0, F(0.5f)},
      {"math.clamp", R"({"min": 0, "max": 0.5})", {F(0.7f), E(), F(2)}, 1, 0, F(0.7f)},
      {"math.clamp", "{}", {F(kKernelNaN)}, 1, 0, F(-1)},
      {"math.clamp", "{}", {V(2, -3)}, 1, 0, V(1, -1)},
      {"math.clamp", R"({"min": 1, "max": -1})", {V(0, 5)}, 1, 0, V(-1, -1)},
      {"math.min_max", "{}", {F(3), F(kKernelNaN), F(1)}, 2, 0, F(3)},
      {"math.min_max", "{}", {F(3), F(kKernelNaN), F(1)}, 2, 1, F(1)},
      {"math.min_max", "{}", {F(kKernelNaN), F(2)}, 2, 0, F(2)},
      {"math.min_max", "{}", {E(), F(-4)}, 2, 0, F(-4)},
      {"math.min_max", "{}", {V(1, 5), F(3)}, 2, 0, V(3, 5)},
      {"math.min_max", "{}", {V(1, 5), F(3)}, 2, 1, V(1, 3)},
      {"math.min_max", "{}", {}, 2, 1, F(0)},
      {"math.min_max", "{}", {F(1)}, 3, 2, E()},
      {"math.map_range", "{}", {F(0.5f)}, 1, 0, F(0.5f)},
      {"math.map_range",
       R"({"in_min": 0, "in_max": 10, "out_min": 0, "out_max": 1})",
       {F(15)},
       1,
       0,
       F(1.5f)},  // not clamped
      {"math.map_range", R"({"in_min": 2, "in_max": 2, "out_min": 7})", {F(9)}, 1, 0, F(7)},
      {"math.map_range", "{}", {V(0, 1), F(0), F(1), F(0), F(10)}, 1, 0, V(0, 10)},
      {"math.quantize", R"({"factor": 4})", {F(0.26f)}, 1, 0, F(0.25f)},
      {"math.quantize", R"({"factor": 4, "mode": "ceil"})", {F(0.26f)}, 1, 0, F(0.5f)},
      {"math.quantize", R"({"factor": 4, "mode": "floor"})", {F(-0.26f)}, 1, 0, F(-0.5f)},
      {"math.quantize", R"({"factor": 4, "mode": "trunc"})", {F(-0.26f)}, 1, 0, F(-0.25f)},
      {"math.quantize", R"({"factor": 2})", {F(0.25f)}, 1, 0, F(0.5f)},  // half away from 0
      {"math.quantize", R"({"factor": 0})", {F(0.26f)}, 1, 0, F(0.26f)},
      {"math.quantize", R"({"factor": 4})", {F(0.26f), F(-2)}, 1, 0, F(0.26f)},
      {"math.quantize",
       "{}",
       {F(std::numeric_limits<float>::infinity())},
       1,
       0,
       F(std::numeric_limits<float>::infinity())},
      {"math.quantize", R"({"factor": 10})", {V(0.123f, 0.456f)}, 1, 0, V(0.1f, 0.5f)},
  });
}

TEST(KernelLogic, ComparesAndCombines) {
  run({
      {"logic.and", "{}", {B(true), F(0.5f)}, 1, 0, B(true)},
      {"logic.and", "{}", {B(true)}, 1, 0, B(false)},
      {"logic.or", "{}", {F(0.4f), B(false)}, 1, 0, B(false)},
      {"logic.xor", "{}", {B(true), E()}, 1, 0, B(true)},
      {"logic.not", "{}", {}, 1, 0, B(true)},
      {"logic.not", "{}", {V(1, 1)}, 1, 0, B(true)},  // two-axis values read false
      {"logic.equal", "{}", {F(1), B(true)}, 1, 0, B(true)},
      {"logic.equal", "{}", {F(kKernelNaN), F(kKernelNaN)}, 1, 0, B(false)},
      {"logic.equal", "{}", {}, 1, 0, B(true)},
      {"logic.not_equal", "{}", {F(kKernelNaN), F(kKernelNaN)}, 1, 0, B(true)},
      {"logic.greater_than", "{}", {F(1), F(1)}, 1, 0, B(false)},
      {"logic.greater_than", R"({"or_equal": true})", {F(1), F(1)}, 1, 0, B(true)},
      {"logic.less_than", "{}", {F(0.5f), F(1)}, 1, 0, B(true)},
      {"logic.less_than", R"({"or_equal": true})", {F(kKernelNaN), F(1)}, 1, 0, B(false)},
  });
}

TEST(KernelRouting, SplitsAndSelects) {
  run({
      {"module.split", "{}", {F(0.5f), F(7)}, 3, 1, F(7)},
      {"module.split", "{}", {F(0.5f), F(7)}, 3, 0, F(0)},
      {"module.split", "{}", {F(0.5f), B(true)}, 3, 2, B(false)},
      {"module.split", "{}", {F(0.5f), V(1, 1)}, 3, 0, V(0, 0)},
      {"module.split", "{}", {F(0.5f), I(4)}, 3, 0, I(0)},
      {"module.split", "{}", {F(0.5f), Q(1, 0, 0, 0)}, 3, 0, F(0)},
      {"module.split", "{}", {F(1.0f), F(7)}, 3, 2, F(7)},  // the top end stays on the last
      {"module.split", "{}", {F(kKernelNaN), F(7)}, 3, 0, F(7)},
      {"module.split", "{}", {F(0.5f)}, 3, 1, F(0)},  // empty value routes as Float 0
      {"module.split", "{}", {F(0.5f), F(7)}, 3, 3, E()},
      {"module.split", R"({"interpolate": true})", {F(0.5f), F(8)}, 3, 1, F(8)},
      {"module.split", R"({"interpolate": true})", {F(0.75f), F(8)}, 3, 1, F(4)},
      {"module.split", R"({"interpolate": true})", {F(0.75f), F(8)}, 3, 2, F(4)},
      {"module.split", R"({"interpolate": true})", {F(0.75f), F(8)}, 3, 0, F(0)},
      {"module.split", R"({"interpolate": true})", {F(0.75f), V(2, 4)}, 3, 2, V(1, 2)},
      {"module.split", R"({"interpolate": true})", {F(0.75f), V(2, 4)}, 3, 0, V(0, 0)},
      {"module.selector", "{}", {F(0.6f), F(10), F(20), F(30)}, 1, 0, F(20)},
      {"module.selector", "{}", {F(0.6f), F(10), F(20), F(30)}, 2, 1, E()},
      {"module.selector", "{}", {F(0.6f), F(10), E(), F(30)}, 1, 0, E()},
      {"module.selector", "{}", {F(0.6f)}, 1, 0, E()},
      {"module.selector", R"({"interpolate": true})", {F(0.6f), F(10), F(20), F(30)}, 1, 0, F(22)},
      {"module.selector",
       R"({"interpolate": true})",
       {F(0.25f), V(0, 0), F(5)},
       1,
       0,
       V(0, 0)},  // the non-vector candidate counts as (0, 0)
      {"module.selector", R"({"interpolate": true})", {F(0.5f), V(2, 0), V(4, 2)}, 1, 0, V(3, 1)},
      {"module.selector", R"({"interpolate": true})", {F(1), F(10), F(20)}, 1, 0, F(20)},
  });
}

TEST(KernelVectors, ConvertsAndReshapes) {
  const float r = std::sqrt(0.5f);
  run({
      {"module.vec_to_axis", "{}", {V(0.25f, -0.5f)}, 2, 0, F(0.25f)},
      {"module.vec_to_axis", "{}", {V(0.25f, -0.5f)}, 2, 1, F(-0.5f)},
      {"module.vec_to_axis", "{}", {F(1)}, 2, 0, F(0)},
      {"module.vec_to_axis", "{}", {V(1, 1)}, 3, 2, E()},
      {"module.axis_to_vec", "{}", {F(0.5f), F(-1)}, 1, 0, V(0.5f, -1)},
      {"module.axis_to_vec", "{}", {B(true), I(3)}, 1, 0, V(0, 0)},
      {"module.axis_to_vec", "{}", {F(1)}, 2, 1, E()},
      {"module.vec_to_deflection", "{}", {V(3, 4)}, 2, 0, F(5)},
      {"module.vec_to_deflection", "{}", {V(0, 1)}, 2, 1, F(0)},
      {"module.vec_to_deflection", "{}", {V(1, 0)}, 2, 1, F(0.25f)},
      {"module.vec_to_deflection", R"({"degrees": true})", {V(0, -1)}, 2, 1, F(180)},
      {"module.vec_to_deflection", R"({"degrees": true})", {V(-1, 0)}, 2, 1, F(270)},
      {"module.vec_to_deflection", R"({"degrees": true})", {F(1)}, 2, 0, F(0)},
      {"module.vec_to_deflection", R"({"degrees": true})", {F(1)}, 2, 1, F(0)},
      {"module.vec_reshape", "{}", {V(0.5f, 0.5f)}, 1, 0, V(0.5f, 0.5f)},
      {"module.vec_reshape",
       R"({"boundary_pts": [[0, 1], [1, 1.4142135]]})",
       {V(0.5f, 0.5f)},
       1,
       0,
       V(r, r)},  // scaled by the square root of 2, not limited to the unit circle
      {"module.vec_reshape",
       R"({"boundary_pts": [[0, 1], [1, 1.4142135]], "renorm": false})",
       {V(0.5f, 0.5f)},
       1,
       0,
       V(0.5f, 0.5f)},
      {"module.vec_reshape", R"({"gain_pts": [[0, 0.5]]})", {V(1, 0)}, 1, 0, V(1, 0)},
      {"module.vec_reshape", R"({"gain_pts": [[0, 0.5], [1, 0.5]]})", {V(1, 0)}, 1, 0, V(0.5f, 0)},
      {"module.vec_reshape", R"({"out_max": 2, "in_max": 0.5})", {V(0, 0.25f)}, 1, 0, V(0, 1)},
      {"module.vec_reshape",
       R"({"gain_pts": [[0, 0], [1, 1]], "symmetry": "xmirror"})",
       {V(0, 1)},
       1,
       0,
       V(0, 1)},
      {"module.vec_reshape", R"({"gain_pts": [[0, 0], [1, 1]]})", {V(0, 1)}, 1, 0, V(0, 0)},
      {"module.vec_reshape", "{}", {V(0, 0)}, 1, 0, V(0, 0)},
      {"module.vec_reshape", "{}", {F(1)}, 1, 0, V(0, 0)},
      {"module.vec_reshape", "{}", {V(1, 0)}, 1, 1, E()},
      {"module.unknown", "{}", {F(1)}, 1, 0, E()},
      {"", "{}", {}, 1, 0, E()},
  });
}

TEST(KernelHelpers, CollectsEveryOutputAndReadsTwoAxisInputs) {
  std::vector<Signal> out = {F(9), F(9), F(9), F(9)};
  collect_kernel_outputs("module.vec_to_axis", std::vector<Signal>{V(1, 2)}, {}, 3, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(SignalNear(out[0], F(1)));
  EXPECT_TRUE(SignalNear(out[1], F(2)));
  EXPECT_TRUE(SignalNear(out[2], E()));

  const std::vector<Signal> in = {V(1, 2), B(true), E()};
  EXPECT_EQ(signal_vec2_at(in, 0, 0.0f), (std::pair<float, float>{1, 2}));
  EXPECT_EQ(signal_vec2_at(in, 1, 0.0f), (std::pair<float, float>{1, 1}));
  EXPECT_EQ(signal_vec2_at(in, 2, 7.0f), (std::pair<float, float>{7, 7}));
  EXPECT_EQ(signal_vec2_at(in, 3, 7.0f), (std::pair<float, float>{7, 7}));

  std::vector<Signal> curved;
  automap_curve_outputs(std::vector<Signal>{F(0.5f), V(0, 0.5f), B(true)},
                        params(R"({"points": [[0, 0], [1, 0.5]]})"), curved);
  ASSERT_EQ(curved.size(), 3u);
  EXPECT_TRUE(SignalNear(curved[0], F(0.25f)));
  EXPECT_TRUE(SignalNear(curved[1], V(0, 0.25f)));
  EXPECT_TRUE(SignalNear(curved[2], E()));

  static constexpr curves::CurvePoint kDefault[] = {{0, 1}, {1, 1}};
  EXPECT_EQ(read_named_points(params(R"({"k": [[0, 2]]})"), "k", kDefault).size(), 2u);
  EXPECT_EQ(read_named_points(params(R"({"k": [[0, 2]]})"), "k", kDefault)[0].y, 1.0f);
  EXPECT_EQ(read_named_points(params(R"({"k": [[0, 2], [1, 3], [2, 4]]})"), "k", kDefault).size(),
            3u);
}

}  // namespace
}  // namespace tavix::graph::compute
