#include "tavix/graph/compute/kernel.h"

#include <algorithm>
#include <cmath>

#include "tavix/graph/compute/kinds.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using core::Vec2;
using curves::CurvePoint;
using curves::CurvePoints;
using curves::kRangeEpsilon;

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kEighthTurn = 0.7853982f;

Vec2 vec2_or_zero(std::span<const Signal> in, std::size_t k) {
  return k < in.size() && in[k].is_vec2() ? in[k].vec2_value() : Vec2{};
}

Signal vec_to_deflection(std::size_t index, std::span<const Signal> in, const ComputeParams& c) {
  const Vec2 v = vec2_or_zero(in, 0);
  if (index == 0) return Signal::make_float(std::sqrt(v.x * v.x + v.y * v.y));
  if (index != 1) return Signal::empty();
  const float scale = c.degrees ? 360.0f : 1.0f;
  // Bearing from +y towards +x.
  const float a = std::atan2(v.x, v.y) / 6.2831855f * scale;
  float r = std::fmod(a, scale);
  if (r < 0.0f) r += scale;
  return Signal::make_float(r < scale ? r : 0.0f);
}

Signal vec_reshape(std::size_t index, std::span<const Signal> in, const ComputeParams& c) {
  const std::size_t output_count = c.output_count;
  if (index >= output_count) return Signal::empty();
  if (index >= in.size() || !in[index].is_vec2()) return Signal::make_vec2(0.0f, 0.0f);
  const Vec2 v = in[index].vec2_value();
  const float l = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(l >= kRangeEpsilon)) return Signal::make_vec2(0.0f, 0.0f);

  const CurvePoints& boundary = c.boundary;
  const CurvePoints& gain = c.gain;
  const curves::CurveBiases& gain_biases = c.gain_biases;

  const float theta = std::atan2(v.y, v.x);
  float p = 0.0f;
  if (c.xmirror) {
    // 0 on the x axis, 1 on the y axis, mirrored across both.
    p = std::asin(std::min(1.0f, std::fabs(std::sin(theta)))) / kQuarterTurn;
  } else {
    // 0 on both axes, 1 on the diagonals.
    float w = std::fmod(theta, kQuarterTurn);
    if (w < 0.0f) w += kQuarterTurn;
    p = 1.0f - std::fabs(w - kEighthTurn) / kEighthTurn;
  }
  const float m = std::min(1.0f, l / std::max(c.reshape_in_max, kRangeEpsilon));
  const float g = std::clamp(std::max(curves::eval_piecewise_curve(gain, gain_biases, p), 0.0f) * m,
                             0.0f, 1.0f);
  float r = 1.0f;
  if (c.renorm) r = std::clamp(curves::eval_piecewise_curve(boundary, {}, p), 0.05f, 1.4142135f);
  const float k = c.reshape_out_max * g * r;
  return Signal::make_vec2(v.x / l * k, v.y / l * k);
}

}  // namespace

std::pair<float, float> signal_vec2_at(std::span<const Signal> inputs, std::size_t k,
                                       float fallback) {
  if (k >= inputs.size() || inputs[k].is_empty()) return {fallback, fallback};
  if (inputs[k].is_vec2()) {
    const Vec2 v = inputs[k].vec2_value();
    return {v.x, v.y};
  }
  const float f = inputs[k].as_f32();
  return {f, f};
}

CurvePoints read_named_points(const core::NodeParams& params, std::string_view key,
                              std::span<const CurvePoint> fallback) {
  CurvePoints points;
  if (auto items = core::param_array(params, key)) {
    curves::json_points_into(*items, points);
    if (points.size() >= 2) return points;
  }
  points.clear();
  for (const CurvePoint& p : fallback) points.push_back(p);
  return points;
}

namespace {

// Output `index` of a kind outside the math and logic family, written straight into its slot: a
// signal returned through a chain of calls is copied at each step, and each copy reads back a
// value that was just stored piecewise.
void other_kernel_into(std::size_t index, std::span<const Signal> inputs, const ComputeParams& c,
                       Signal& out) {
  switch (c.kind) {
    case ComputeKind::ResponseCurve:
      out = curves::response_curve_channel(index, inputs, c.curve, c.output_count);
      return;
    case ComputeKind::VecResponseCurve:
      out = curves::vec_response_curve_channel(index, inputs, c.curve, c.output_count);
      return;
    case ComputeKind::VecToAxis: {
      const Vec2 v = vec2_or_zero(inputs, 0);
      out = index == 0   ? Signal::make_float(v.x)
            : index == 1 ? Signal::make_float(v.y)
                         : Signal::empty();
      return;
    }
    case ComputeKind::AxisToVec: {
      if (index != 0) {
        out = Signal::empty();
        return;
      }
      // Only Float inputs count; Bool and Int read as 0 here.
      const float x = !inputs.empty() && inputs[0].is_float() ? inputs[0].float_value() : 0.0f;
      const float y = inputs.size() > 1 && inputs[1].is_float() ? inputs[1].float_value() : 0.0f;
      out = Signal::make_vec2(x, y);
      return;
    }
    case ComputeKind::VecToDeflection:
      out = vec_to_deflection(index, inputs, c);
      return;
    case ComputeKind::VecReshape:
      out = vec_reshape(index, inputs, c);
      return;
    default:
      out = Signal::empty();
      return;
  }
}

void kernel_into(std::size_t index, std::span<const Signal> inputs, const ComputeParams& c,
                 Signal& out) {
  if (!detail::eval_math_logic(index, inputs, c, out)) other_kernel_into(index, inputs, c, out);
}

}  // namespace

Signal kernel_output(std::size_t index, std::span<const Signal> inputs, const ComputeParams& c) {
  Signal out;
  kernel_into(index, inputs, c, out);
  return out;
}

void collect_kernel_outputs(std::span<const Signal> inputs, const ComputeParams& c,
                            std::vector<Signal>& out) {
  // Most kernels have one output and are handed a list the tick has just emptied: the slot is
  // added in line rather than through a resize call.
  if (c.output_count == 1 && out.empty()) {
    kernel_into(0, inputs, c, out.emplace_back());
    return;
  }
  out.resize(c.output_count);
  for (std::size_t i = 0; i < c.output_count; ++i) kernel_into(i, inputs, c, out[i]);
}

Signal eval_kernel_output(std::string_view type, std::size_t index, std::span<const Signal> inputs,
                          const core::NodeParams& params, std::size_t output_count) {
  const ComputeParams c = ComputeParams::read(compute_kind_of(type), params, output_count);
  return kernel_output(index, inputs, c);
}

void collect_kernel_outputs(std::string_view type, std::span<const Signal> inputs,
                            const core::NodeParams& params, std::size_t output_count,
                            std::vector<Signal>& out) {
  const ComputeParams c = ComputeParams::read(compute_kind_of(type), params, output_count);
  collect_kernel_outputs(inputs, c, out);
}

void automap_curve_outputs(std::span<const Signal> signals, const curves::CurveSpec& spec,
                           std::vector<Signal>& out) {
  out.resize(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const std::span<const Signal> one(&signals[i], 1);
    if (signals[i].is_float()) {
      out[i] = curves::response_curve_channel(0, one, spec, 1);
    } else if (signals[i].is_vec2()) {
      out[i] = curves::vec_response_curve_channel(0, one, spec, 1);
    } else {
      out[i] = Signal::empty();
    }
  }
}

void automap_curve_outputs(std::span<const Signal> signals, const core::NodeParams& params,
                           std::vector<Signal>& out) {
  automap_curve_outputs(signals, curves::CurveSpec::from_params(params), out);
}

}  // namespace tavix::graph::compute
