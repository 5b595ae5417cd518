// Response curves read from node parameters: the input and output ranges with a shape warp, the
// stateless channel curves of the compute kernel, and the stateful two-way curve with
// hysteresis, cross-fade and peak hold.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/small_vec.h"

namespace tavix::graph {
struct NodeState;
}

namespace tavix::graph::curves {

// Guards every division by a range.
inline constexpr float kRangeEpsilon = 1.1920929e-7f;  // 2^-23
// Shapes closer to 0 than this do not warp.
inline constexpr float kMinShape = 1e-4f;

using CurvePoints = SmallVec<CurvePoint, 16>;
using CurveBiases = SmallVec<float, 16>;

// The curve shape: "scale_t" when it is a number; otherwise an integer "in_scale" of 1 gives
// -0.5 and 2 gives 0.5; anything else 0 (no warp).
float curve_shape_param(const core::NodeParams& params);

// Whether a shape warps, and its exponent 2^(3 s).
inline bool shape_warps(float shape) {
  return shape >= kMinShape || shape <= -kMinShape;
}
float shape_exponent(float shape);

// Maps x through the curve. Absolute mode scales |x| by in_max, applies the curve on 0..1 and
// restores the sign (out_min unused); range mode maps in_min..in_max to -1..1 and the curve's
// -1..1 to out_min..out_max.
float response_curve_value(float x, std::span<const CurvePoint> points,
                           std::span<const float> biases, bool absolute, float in_min, float in_max,
                           float out_min, float out_max, float shape);

// "points" as a point list when it is an array (any number of points); otherwise the identity
// of the mode selected by "absolute" (default true).
CurvePoints read_curve_points(const core::NodeParams& params);
// "biases" element by element: numbers converted, anything else 0.
CurveBiases read_curve_biases(const core::NodeParams& params);

// Point and number lists read as the parameter readers do, into inline buffers.
void json_points_into(std::span<const core::Json> items, CurvePoints& out);
void json_f32s_into(std::span<const core::Json> items, CurveBiases& out);

// A curve's settings, read once when its node is prepared: "points" and "biases" as above,
// "absolute" (default true), "in_min", "in_max", "out_min", "out_max" (defaults -1, 1, -1, 1)
// and the shape. The defaults are the curve's parameter table, which a default-constructed
// spec takes too.
struct CurveSpec {
  CurveSpec();

  CurvePoints points;
  CurveBiases biases;
  bool absolute;
  float in_min;
  float in_max;
  float out_min;
  float out_max;
  float shape = 0.0f;

  static CurveSpec from_params(const core::NodeParams& params);
};

// The stateless channel kinds of the compute kernel. Inline: the kernel stores the result
// straight into the output's slot, where a returned signal would be copied once more.
inline core::Signal response_curve_channel(std::size_t index, std::span<const core::Signal> inputs,
                                           const CurveSpec& c, std::size_t output_count) {
  if (index >= output_count) return core::Signal::empty();
  const float x =
      index < inputs.size() && !inputs[index].is_empty() ? inputs[index].as_f32() : 0.0f;
  return core::Signal::make_float(response_curve_value(x, c.points.view(), c.biases.view(),
                                                       c.absolute, c.in_min, c.in_max, c.out_min,
                                                       c.out_max, c.shape));
}
inline core::Signal vec_response_curve_channel(std::size_t index,
                                               std::span<const core::Signal> inputs,
                                               const CurveSpec& c, std::size_t output_count) {
  if (index >= output_count) return core::Signal::empty();
  if (index >= inputs.size() || !inputs[index].is_vec2())
    return core::Signal::make_vec2(0.0f, 0.0f);
  const core::Vec2 v = inputs[index].vec2_value();
  const float m = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(m >= kRangeEpsilon)) return core::Signal::make_vec2(0.0f, 0.0f);
  const float y = response_curve_value(m, c.points.view(), c.biases.view(), true, 0.0f, c.in_max,
                                       0.0f, c.out_max, c.shape);
  return core::Signal::make_vec2(v.x / m * y, v.y / m * y);
}
// The same, reading the parameters on the call (for callers that hold no prepared spec).
core::Signal response_curve_channel(std::size_t index, std::span<const core::Signal> inputs,
                                    const core::NodeParams& params, std::size_t output_count);
core::Signal vec_response_curve_channel(std::size_t index, std::span<const core::Signal> inputs,
                                        const core::NodeParams& params, std::size_t output_count);

// The hysteresis settings of a two-way curve, derived from "in_min", "in_max", "hysteresis_pct"
// (default 0.5, at least 0), "hyst_dir", "hyst_points", "hyst_biases", "hyst_start_up" and the
// shape; a default-constructed spec is that of no parameters in the absolute mode.
struct HystSpec {
  CurvePoints hyst_points;  // empty unless the parameter gives at least two points
  CurveBiases hyst_biases;
  float fixed_threshold = 0.0f;
  float floor = 0.0f;
  float start_margin = 0.0f;
  float in_min = -1.0f;
  float in_max = 1.0f;
  float full_scale = 1.0f;
  float shape = 0.0f;
  bool damp_falling = true;
  bool damp_rising = true;
  bool start_up = false;
  bool absolute = true;

  static HystSpec from_params(const core::NodeParams& params, bool absolute);
};

// The curve-domain position of a value under the spec's range and shape.
float curve_position(const HystSpec& spec, float v);
// The distance a value must move against the current direction to switch curves.
float hyst_threshold(const HystSpec& spec, float held);

// Everything a two-way curve reads, prepared once: the rising curve, the falling one
// ("points_dn" and "biases_dn", else the rising ones), the hysteresis for both range modes,
// "interp_ms" (default 50), "peak_hold_ms" (default 0, at least 0) and "peak_hold_dir" ("up",
// "down" or "both"; anything else reads as "up"), and the node's own "absolute" (default true)
// and "vec_mode" (default false). A default-constructed spec takes its table's defaults.
struct TwowaySpec {
  TwowaySpec();

  enum class HoldDir : std::uint8_t { Up, Down, Both };
  CurveSpec up;
  CurvePoints dn_points;
  CurveBiases dn_biases;
  HystSpec hyst_absolute;  // for the absolute and vector modes
  HystSpec hyst_range;
  float interp_ms;
  float hold_ms;
  HoldDir hold_dir;
  bool absolute;
  bool vec_mode;

  static TwowaySpec from_params(const core::NodeParams& params);
};

// One tick of a two-way curve over every input; one output per input, written into out.
void eval_twoway_response_curve(std::span<const core::Signal> inputs, NodeState& state,
                                const TwowaySpec& spec, float dt, bool absolute, bool vec_mode,
                                std::vector<core::Signal>& out);
// The same, reading the parameters on the call.
void eval_twoway_response_curve(std::span<const core::Signal> inputs, NodeState& state,
                                const core::NodeParams& params, float dt, bool absolute,
                                bool vec_mode, std::vector<core::Signal>& out);

}  // namespace tavix::graph::curves
