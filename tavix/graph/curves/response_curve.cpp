/*
 * Turns numeric or two-component inputs into outputs by scaling them to a curve position,
 * evaluating a piecewise curve there and scaling the curve value to the output range. Parameter
 * tables fill plain settings, from_params derives the specs, and the evaluators work from those
 * specs. The two-way evaluator also carries per-input state from tick to tick: the held input
 * decides the direction, the direction picks the rising or falling curve, and a switch starts a
 * cross-fade from the last output. A peak passed on the way may then replace the mix for a while.
 */
#include "tavix/graph/curves/response_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavix/core/param_table.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph::curves {
namespace {

using core::Json;
using core::NodeParams;
using core::Signal;

// In the two-way channel state, a NaN peak means that no peak is being held.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// min(1, v) that keeps a NaN.
float cap1(float v) {
  return v > 1.0f ? 1.0f : v;
}

float clampf(float v, float lo, float hi) {
  return std::clamp(v, lo, hi);
}

// Equal ends would make range_unit divide by zero; the epsilon keeps the divisor positive.
float range_span(float in_min, float in_max) {
  return std::max(std::fabs(in_max - in_min), kRangeEpsilon);
}

// Position of x on -1..1 for the range mode.
float range_unit(float x, float in_min, float in_max) {
  // With a range of 0..10, x = 7.5 gives 2 * 7.5 / 10 - 1 = 0.5; inputs outside the range stop at
  // -1 or 1.
  return clampf(2.0f * (x - in_min) / range_span(in_min, in_max) - 1.0f, -1.0f, 1.0f);
}

// The output stage of the absolute mode, from a curve value y.
float absolute_output(float y, bool negative, float out_max, bool warp, float k) {
  // The clamp comes before the power, so std::pow never sees a negative base, which would give NaN
  // for a fractional exponent.
  y = clampf(y, 0.0f, 1.0f);
  // The exponent is the reciprocal of the one applied to the input, so an identity curve stays an
  // identity under a warp: (a^k)^(1/k) = a.
  if (warp) y = std::pow(y, 1.0f / k);
  if (negative) y = -y;
  // The sign of the result comes from the input alone; a negative out_max acts like its magnitude.
  return std::fabs(out_max) * y;
}

// The output stage of the range mode, from a curve value y.
float range_output(float y, float out_min, float out_max, bool warp, float k) {
  // The warp works on the magnitude and the sign is put back afterwards, since a negative base
  // with a fractional exponent gives NaN.
  float w = std::fabs(y);
  if (warp) w = std::pow(cap1(w), 1.0f / k);
  if (y < 0.0f) w = -w;
  w = clampf(w, -1.0f, 1.0f);
  // For outputs 0..10, w = 0.5 gives 10 * 0.75 + 0 = 7.5. An out_min above out_max simply inverts
  // the output.
  return (out_max - out_min) * ((w + 1.0f) * 0.5f) + out_min;
}

// Points, biases and shape are not in this table: they need their own readers, which from_params
// calls after it.
constexpr auto kCurveParams = core::param_table(core::flag("absolute", &CurveSpec::absolute, true),
                                                core::number("in_min", &CurveSpec::in_min, -1.0f),
                                                core::number("in_max", &CurveSpec::in_max, 1.0f),
                                                core::number("out_min", &CurveSpec::out_min, -1.0f),
                                                core::number("out_max", &CurveSpec::out_max, 1.0f));

// The shape's two spellings: a number, or an older integer code.
struct CurveShapeSettings {
  // Optional, so that an explicit 0 is told apart from an absent setting and still overrides
  // in_scale.
  std::optional<float> scale_t;
  std::optional<std::uint64_t> in_scale;
};

constexpr auto kCurveShapeParams =
    core::param_table(core::optional_number("scale_t", &CurveShapeSettings::scale_t),
                      core::optional_number("in_scale", &CurveShapeSettings::in_scale));

// Which directions the hysteresis damps.
enum class HystDir : std::uint8_t { Both, Down, Up };

// Raw parameter values, from which HystSpec::from_params derives thresholds and flags. The fields
// have no initializers, so each one needs an entry in kHystParams.
struct HystSettings {
  float in_min;
  float in_max;
  float hysteresis_pct;
  HystDir dir;
  bool start_up;
};

constexpr auto kHystParams = core::param_table(
    core::number("in_min", &HystSettings::in_min, -1.0f),
    core::number("in_max", &HystSettings::in_max, 1.0f),
    core::number("hysteresis_pct", &HystSettings::hysteresis_pct, 0.5f, core::at_least(0.0f)),
    core::choice("hyst_dir", &HystSettings::dir, HystDir::Both,
                 {{"down", HystDir::Down}, {"up", HystDir::Up}}),
    core::flag("hyst_start_up", &HystSettings::start_up, false));

// The evaluator takes absolute and vec_mode as arguments and does not read these two fields
// itself, so a caller must pass them on.
constexpr auto kTwowayParams = core::param_table(
    core::number("interp_ms", &TwowaySpec::interp_ms, 50.0f),
    core::number("peak_hold_ms", &TwowaySpec::hold_ms, 0.0f, core::at_least(0.0f)),
    core::choice("peak_hold_dir", &TwowaySpec::hold_dir, TwowaySpec::HoldDir::Up,
                 {{"both", TwowaySpec::HoldDir::Both}, {"down", TwowaySpec::HoldDir::Down}}),
    core::flag("absolute", &TwowaySpec::absolute, true),
    core::flag("vec_mode", &TwowaySpec::vec_mode, false));

}  // namespace

float curve_shape_param(const NodeParams& params) {
  CurveShapeSettings s;
  core::read_params(params, kCurveShapeParams, s);
  if (s.scale_t) return *s.scale_t;
  // Negative integers are no code.
  if (s.in_scale) return *s.in_scale == 1 ? -0.5f : *s.in_scale == 2 ? 0.5f : 0.0f;
  return 0.0f;
}

// A shape of 0.5 gives 2^1.5, about 2.83, and -0.5 gives its reciprocal, about 0.35; a shape of 0
// would give 1.
float shape_exponent(float shape) {
  return std::exp2(3.0f * shape);
}

float response_curve_value(float x, std::span<const CurvePoint> points,
                           std::span<const float> biases, bool absolute, float in_min, float in_max,
                           float out_min, float out_max, float shape) {
  const bool warp = shape_warps(shape);
  const float k = warp ? shape_exponent(shape) : 1.0f;
  if (absolute) {
    // Inputs beyond in_max stop at position 1. With in_max = 2, out_max = 10 and an identity
    // curve, x = -0.5 gives a = 0.25 and a result of -2.5.
    float a = cap1(std::fabs(x) / std::max(std::fabs(in_max), kRangeEpsilon));
    if (warp) a = std::pow(a, k);
    const float y = eval_piecewise_curve(points, biases, a);
    return absolute_output(y, x < 0.0f, out_max, warp, k);
  }
  const float u = range_unit(x, in_min, in_max);
  float m = std::fabs(u);
  if (warp) m = std::pow(cap1(m), k);
  // A curve in range mode is defined on -1..1, so the sign must return before the lookup; the warp
  // alone would fold both halves together.
  const float v = u < 0.0f ? -m : m;
  const float y = eval_piecewise_curve(points, biases, v);
  return range_output(y, out_min, out_max, warp, k);
}

void json_points_into(std::span<const Json> items, CurvePoints& out) {
  out.clear();
  for (const Json& item : items) {
    // The size check must precede the indexing below. Malformed items are skipped whole, and
    // elements after the second are ignored.
    if (!item.is_array() || item.size() < 2) continue;
    const Json& x = item[0];
    if (!x.is_number()) continue;
    const Json& y = item[1];
    if (!y.is_number()) continue;
    out.push_back({core::param_f32(&x, 0.0f), core::param_f32(&y, 0.0f)});
  }
}

void json_f32s_into(std::span<const Json> items, CurveBiases& out) {
  out.clear();
  for (const Json& item : items) {
    // Entries that are not numbers are dropped, so the ones after them move to a lower index.
    if (item.is_number()) out.push_back(core::param_f32(&item, 0.0f));
  }
}

namespace {

// "points" when it is an array; otherwise the identity of the mode.
CurvePoints curve_points(const NodeParams& params, bool absolute) {
  CurvePoints points;
  // An empty array still counts as given: the curve then has no points and evaluation returns the
  // position unchanged.
  if (auto items = core::param_array(params, "points")) {
    json_points_into(*items, points);
    return points;
  }
  if (absolute) {
    points.push_back({0.0f, 0.0f});
    points.push_back({1.0f, 1.0f});
  } else {
    points.push_back({-1.0f, -1.0f});
    points.push_back({1.0f, 1.0f});
  }
  return points;
}

}  // namespace

CurvePoints read_curve_points(const NodeParams& params) {
  CurveSpec c;
  core::read_params(params, kCurveParams, c);
  return curve_points(params, c.absolute);
}

CurveBiases read_curve_biases(const NodeParams& params) {
  CurveBiases biases;
  if (auto items = core::param_array(params, "biases")) {
    for (const Json& item : *items) {
      // A non-number keeps its slot as 0, because a bias belongs to a segment by index: 0.1, "x",
      // 0.3 gives 0.1, 0, 0.3.
      biases.push_back(item.is_number() ? core::param_f32(&item, 0.0f) : 0.0f);
    }
  }
  return biases;
}

CurveSpec::CurveSpec() {
  core::read_defaults(kCurveParams, *this);
}

CurveSpec CurveSpec::from_params(const NodeParams& params) {
  CurveSpec c;
  core::read_params(params, kCurveParams, c);
  // Needs c.absolute from the table read above, since the fallback identity runs over 0..1 or
  // -1..1 depending on it.
  c.points = curve_points(params, c.absolute);
  c.biases = read_curve_biases(params);
  c.shape = curve_shape_param(params);
  return c;
}

Signal response_curve_channel(std::size_t index, std::span<const Signal> inputs,
                              const NodeParams& params, std::size_t output_count) {
  return response_curve_channel(index, inputs, CurveSpec::from_params(params), output_count);
}

Signal vec_response_curve_channel(std::size_t index, std::span<const Signal> inputs,
                                  const NodeParams& params, std::size_t output_count) {
  return vec_response_curve_channel(index, inputs, CurveSpec::from_params(params), output_count);
}

HystSpec HystSpec::from_params(const NodeParams& params, bool absolute) {
  HystSettings h;
  core::read_params(params, kHystParams, h);
  HystSpec s;
  s.absolute = absolute;
  s.in_min = h.in_min;
  s.in_max = h.in_max;
  s.full_scale = std::max(std::fabs(s.in_max), kRangeEpsilon);
  const float span = absolute ? s.full_scale : range_span(s.in_min, s.in_max);
  s.floor = absolute ? 0.0f : s.in_min;
  // Inputs within 0.2 % of the span above the floor count as a start: for a range of -1..1 that is
  // 0.004, so up to -0.996.
  s.start_margin = 0.002f * span;
  // Each direction is damped unless the setting names the opposite one, so Both leaves both flags
  // set.
  s.damp_rising = h.dir != HystDir::Down;
  s.damp_falling = h.dir != HystDir::Up;
  if (auto items = core::param_array(params, "hyst_points")) {
    json_points_into(*items, s.hyst_points);
    // An empty list is what makes hyst_threshold fall back to the fixed threshold.
    if (s.hyst_points.size() < 2) s.hyst_points.clear();
  }
  if (auto items = core::param_array(params, "hyst_biases")) json_f32s_into(*items, s.hyst_biases);
  // A percentage of full scale: 0.5 with in_max = 1 gives a threshold of 0.005.
  s.fixed_threshold = h.hysteresis_pct / 100.0f * s.full_scale;
  s.start_up = h.start_up;
  s.shape = curve_shape_param(params);
  return s;
}

// Repeats the input stage of response_curve_value, so that the peak search looks at the same place
// on the curve as the normal output. Changes to scaling or warp must be made in both.
float curve_position(const HystSpec& spec, float v) {
  const bool warp = shape_warps(spec.shape);
  const float k = warp ? shape_exponent(spec.shape) : 1.0f;
  if (spec.absolute) {
    float p = clampf(std::fabs(v) / spec.full_scale, 0.0f, 1.0f);
    if (warp) p = std::pow(p, k);
    return p;
  }
  const float u = range_unit(v, spec.in_min, spec.in_max);
  float m = std::fabs(u);
  if (warp) m = std::pow(cap1(m), k);
  if (std::isnan(u)) return kNaN;
  return u < 0.0f ? -m : m;
}

float hyst_threshold(const HystSpec& spec, float held) {
  if (spec.hyst_points.empty() || std::isnan(held)) return spec.fixed_threshold;
  const float y =
      clampf(eval_piecewise_curve(spec.hyst_points, spec.hyst_biases, curve_position(spec, held)),
             0.0f, 1.0f);
  // The curve value spans 0 to 10 % of full scale: y = 0.5 with a full scale of 2 gives 0.1.
  return y * 10.0f / 100.0f * spec.full_scale;
}

TwowaySpec::TwowaySpec() {
  core::read_defaults(kTwowayParams, *this);
}

TwowaySpec TwowaySpec::from_params(const NodeParams& params) {
  TwowaySpec t;
  t.up = CurveSpec::from_params(params);
  // The falling curve starts as a copy of the rising one, so t.up must be read first; points and
  // biases are then replaced independently.
  t.dn_points = t.up.points;
  if (auto items = core::param_array(params, "points_dn")) json_points_into(*items, t.dn_points);
  t.dn_biases = t.up.biases;
  if (auto items = core::param_array(params, "biases_dn")) json_f32s_into(*items, t.dn_biases);
  // Both variants are prepared because the mode is chosen only when the curve is evaluated.
  t.hyst_absolute = HystSpec::from_params(params, true);
  t.hyst_range = HystSpec::from_params(params, false);
  core::read_params(params, kTwowayParams, t);
  return t;
}

void eval_twoway_response_curve(std::span<const Signal> inputs, NodeState& state,
                                const NodeParams& params, float dt, bool absolute, bool vec_mode,
                                std::vector<Signal>& out) {
  eval_twoway_response_curve(inputs, state, TwowaySpec::from_params(params), dt, absolute, vec_mode,
                             out);
}

void eval_twoway_response_curve(std::span<const Signal> inputs, NodeState& state,
                                const TwowaySpec& t, float dt, bool absolute, bool vec_mode,
                                std::vector<Signal>& out) {
  out.assign(inputs.size(), Signal::empty());
  // The state only grows, so channels beyond a shorter input list keep their history.
  if (state.twoway.size() < inputs.size()) state.twoway.resize(inputs.size());

  // A vector's length is never negative, so vector mode uses the hysteresis of the absolute mode.
  const bool abs_any = absolute || vec_mode;
  const HystSpec& spec = abs_any ? t.hyst_absolute : t.hyst_range;
  const bool warp = shape_warps(spec.shape);
  const float k = warp ? shape_exponent(spec.shape) : 1.0f;
  const float in_min = spec.in_min, in_max = spec.in_max;
  const float out_min = t.up.out_min;
  const float out_max = t.up.out_max;

  const CurvePoints& up_points = t.up.points;
  const CurveBiases& up_biases = t.up.biases;
  const CurvePoints& dn_points = t.dn_points;
  const CurveBiases& dn_biases = t.dn_biases;

  const float interp_ms = t.interp_ms;
  // The share of the cross-fade done per tick, with dt in seconds: 50 ms at dt = 0.01 gives 0.2,
  // so five ticks. Zero or less completes a switch at once.
  const float step = interp_ms > 0.0f ? dt / (interp_ms / 1000.0f) : 1.0f;
  const float hold_ms = t.hold_ms;
  using HoldDir = TwowaySpec::HoldDir;

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Signal& in = inputs[i];
    float raw = 0.0f;
    core::Vec2 dir_vec{};
    bool is_vec = false;
    if (in.is_float()) {
      raw = in.float_value();
    } else if (in.is_vec2() && vec_mode) {
      dir_vec = in.vec2_value();
      raw = std::sqrt(dir_vec.x * dir_vec.x + dir_vec.y * dir_vec.y);
      is_vec = true;
    } else {
      continue;  // empty output, state untouched
    }
    const float q = abs_any ? std::fabs(raw) : raw;
    TwowayChannel& ch = state.twoway[i];
    // Saved before the update below; the peak search later sweeps from this value to the new one.
    const float prev = ch.held;
    bool switched = false;

    // Near the floor the channel is forced to rising and follows the input without any threshold,
    // so the next rise starts on the rising curve.
    if (spec.start_up && q <= spec.floor + spec.start_margin) {
      switched = ch.direction == -1;
      ch.direction = 1;
      ch.held = q;
    } else {
      const float fall = spec.damp_falling ? hyst_threshold(spec, prev) : 0.0f;
      const float rise = spec.damp_rising ? hyst_threshold(spec, prev) : 0.0f;
      // With nothing held yet, the first value is taken over without counting as a switch.
      if (std::isnan(ch.held)) {
        ch.held = q;
      } else if (ch.direction > 0) {
        // Movement along the current direction is followed at once; movement against it leaves the
        // held value frozen until it exceeds the threshold. With held = 0.8 and a threshold of
        // 0.005, 0.797 changes nothing while 0.79 switches to falling. A NaN input fails both
        // tests and keeps the held value.
        if (q >= ch.held) {
          ch.held = q;
        } else if (std::fabs(q - ch.held) > fall) {
          ch.held = q;
          ch.direction = -1;
          switched = true;
        }
      } else {
        if (q <= ch.held) {
          ch.held = q;
        } else if (std::fabs(q - ch.held) > rise) {
          ch.held = q;
          ch.direction = 1;
          switched = true;
        }
      }
    }
    if (switched) {
      // Fading from the last output, not from the other curve's value, avoids a jump even when a
      // switch interrupts an earlier fade.
      ch.blend_start = ch.last_output;
      ch.blend = 0.0f;
    }

    const bool negative = absolute && raw < 0.0f && !vec_mode;
    // The held value is a magnitude in absolute mode, so the input's sign is put back before the
    // lookup.
    const float c = negative ? -ch.held : ch.held;
    // Advances before mixing, so the tick of the switch already contains one step of the new
    // curve.
    ch.blend = std::min(1.0f, ch.blend + step);
    const bool rising = ch.direction > 0;
    const CurvePoints& pts = rising ? up_points : dn_points;
    const CurveBiases& bias = rising ? up_biases : dn_biases;
    const float v =
        response_curve_value(c, pts, bias, absolute, in_min, in_max, out_min, out_max, spec.shape);
    const float mixed = (1.0f - ch.blend) * ch.blend_start + v * ch.blend;

    // Peaks are stored as curve values, before the output stage, so that they compare directly
    // with the current curve value.
    auto peak_output = [&](float peak) {
      return absolute ? absolute_output(peak, negative, out_max, warp, k)
                      : range_output(peak, out_min, out_max, warp, k);
    };

    const bool dir_matches = t.hold_dir == HoldDir::Both   ? true
                             : t.hold_dir == HoldDir::Down ? !rising
                                                           : rising;
    float result = mixed;
    if (!(hold_ms > 0.0f) || !dir_matches) {
      ch.peak = kNaN;
    } else {
      const float pos = curve_position(spec, ch.held);
      const float now = eval_piecewise_curve(pts, bias, pos);
      // False for a NaN prev, so the first value sweeps no interval.
      const bool moved = rising ? ch.held > prev : ch.held < prev;
      // Finds a hump jumped over within one tick: on points (0,0), (0.5,1), (1,0), moving from
      // position 0.4 to 0.7 ends at 0.6 but passes 1.
      const float m = moved ? curve_max_over(pts, bias, curve_position(spec, prev), pos) : now;
      // A peak found on the other curve must not outlive the switch.
      if (switched) ch.peak = kNaN;
      // The small margin keeps rounding differences from counting as a peak. An equal or higher
      // peak restarts the hold time.
      if (m > now + 1e-6f && (std::isnan(ch.peak) || m >= ch.peak)) {
        ch.peak = m;
        ch.peak_age = 0.0f;
        result = peak_output(ch.peak);
      } else if (!std::isnan(ch.peak)) {
        ch.peak_age += dt;
        // The hold ends when its time is up or the curve has caught up with the peak; the output
        // is then the cross-fade mix again.
        if (ch.peak_age >= hold_ms / 1000.0f || now >= ch.peak) {
          ch.peak = kNaN;
        } else {
          result = peak_output(ch.peak);
        }
      }
    }

    // Includes a held peak, so a later cross-fade starts from the value that was really put out.
    ch.last_output = result;
    if (is_vec) {
      // Avoids dividing by a length near zero. Otherwise the direction is kept and the length
      // replaced: (3, 4) with a result of 10 gives (6, 8).
      out[i] = raw < kRangeEpsilon
                   ? Signal::make_vec2(0.0f, 0.0f)
                   : Signal::make_vec2(result * dir_vec.x / raw, result * dir_vec.y / raw);
    } else {
      out[i] = Signal::make_float(result);
    }
  }
}

}  // namespace tavix::graph::curves
