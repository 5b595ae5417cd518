#include "tavix/graph/compute/compute_params.h"

#include <algorithm>
#include <cmath>

#include "tavix/graph/compute/kernel.h"

namespace tavix::graph::compute {
namespace {

using core::NodeParams;

float f32(const NodeParams& p, std::string_view name, float fallback) {
  return core::param_f32(p, name, fallback);
}

CounterMode counter_mode(std::string_view m) {
  if (m == "loop") return CounterMode::Loop;
  if (m == "limit") return CounterMode::Limit;
  if (m == "bounce") return CounterMode::Bounce;
  if (m == "unlimited") return CounterMode::Unlimited;
  return CounterMode::Other;
}

QuantizeMode quantize_mode(std::string_view m) {
  if (m == "ceil") return QuantizeMode::Ceil;
  if (m == "floor") return QuantizeMode::Floor;
  if (m == "trunc") return QuantizeMode::Trunc;
  return QuantizeMode::Round;  // halves away from zero
}

OscillatorShape oscillator_shape(std::string_view s) {
  if (s == "sine") return OscillatorShape::Sine;
  if (s == "saw") return OscillatorShape::Saw;
  if (s == "square") return OscillatorShape::Square;
  if (s == "triangle") return OscillatorShape::Triangle;
  return OscillatorShape::Other;
}

void read_envelope(const NodeParams& params, ComputeParams& c) {
  const std::string_view timebase = core::param_str(params, "timebase", "ms");
  c.timebase = timebase == "s"    ? EnvelopeTimebase::Seconds
               : timebase == "hz" ? EnvelopeTimebase::Hertz
                                  : EnvelopeTimebase::Ms;
  c.time_mul = f32(params, "time_mul", 500.0f);
  c.sustain = f32(params, "sustain", 0.5f);
  if (core::find_param(params, "hold") || core::find_param(params, "bounce") ||
      core::find_param(params, "loop")) {
    c.hold = core::param_bool(params, "hold", false);
    c.bounce = core::param_bool(params, "bounce", false);
    c.loop = core::param_bool(params, "loop", false);
  } else {
    const std::string_view mode = core::param_str(params, "mode", "");
    c.hold = mode == "hold" || mode == "bounce_hold";
    c.bounce = mode == "bounce" || mode == "bounce_hold";
    c.loop = mode == "loop";
  }
  c.curve.points = curves::read_curve_points(params);
  c.curve.biases = curves::read_curve_biases(params);
}

void read_average(const NodeParams& params, ComputeParams& c) {
  c.window_ms = 5.0;
  if (const core::Json* v = core::find_param(params, "window_ms"); v && v->is_number()) {
    c.window_ms = core::param_f64(v, 5.0);
  } else if (const core::Json* b = core::find_param(params, "buf_size"); b && b->is_number()) {
    // A sample count at an assumed 2000 Hz.
    c.window_ms = core::param_f64(b, 0.0) * 1000.0 / 2000.0;
  }
  const float k = f32(params, "spike_mad", 0.0f);
  c.spike_mad = k > 0.0f ? k : 0.0f;
}

void read_vec_reshape(const NodeParams& params, ComputeParams& c) {
  static constexpr curves::CurvePoint kFlat[] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  c.boundary = read_named_points(params, "boundary_pts", kFlat);
  c.gain = read_named_points(params, "gain_pts", kFlat);
  if (auto items = core::param_array(params, "gain_biases")) {
    curves::json_f32s_into(*items, c.gain_biases);
  }
  c.xmirror = core::param_str(params, "symmetry", "quad4") == "xmirror";
  c.reshape_in_max = f32(params, "in_max", 1.0f);
  c.renorm = core::param_bool(params, "renorm", true);
  c.reshape_out_max = f32(params, "out_max", 1.0f);
}

}  // namespace

ComputeParams ComputeParams::read(ComputeKind kind, const NodeParams& params,
                                  std::size_t output_count) {
  using K = ComputeKind;
  ComputeParams c;
  c.kind = kind;
  c.output_count = output_count;
  switch (kind) {
    case K::Constant:
      c.value = f32(params, "value", 0.0f);
      break;
    case K::Dropdown: {
      const auto options = core::param_array(params, "options");
      c.option_count = options ? options->size() : 0;
      c.selected_index = core::param_u64(params, "selected_index", 0);
      break;
    }
    case K::Switch:
      c.active = core::param_bool(params, "active", false);
      c.toggle_seq = static_cast<float>(core::param_u64(params, "ui_toggle_seq", 0));
      break;
    case K::HasChanged:
      c.hysteresis = f32(params, "hysteresis_pct", 0.0f) / 100.0f;
      break;
    case K::Negate:
      c.unipolar = core::param_bool(params, "unipolar", false);
      c.unipolar_max = f32(params, "unipolar_max", 1.0f);
      break;
    case K::Clamp:
      c.min = f32(params, "min", -1.0f);
      c.max = f32(params, "max", 1.0f);
      break;
    case K::MapRange:
      c.in_min = f32(params, "in_min", -1.0f);
      c.in_max = f32(params, "in_max", 1.0f);
      c.out_min = f32(params, "out_min", -1.0f);
      c.out_max = f32(params, "out_max", 1.0f);
      break;
    case K::Quantize:
      c.factor = f32(params, "factor", 1.0f);
      c.quantize = quantize_mode(core::param_str(params, "mode", "round"));
      break;
    case K::LessThan:
    case K::GreaterThan:
      c.or_equal = core::param_bool(params, "or_equal", false);
      break;
    case K::Split:
    case K::Selector:
      c.interpolate = core::param_bool(params, "interpolate", false);
      break;
    case K::VecToDeflection:
      c.degrees = core::param_bool(params, "degrees", false);
      break;
    case K::ResponseCurve:
    case K::VecResponseCurve:
      c.curve = curves::CurveSpec::from_params(params);
      break;
    case K::VecReshape:
      read_vec_reshape(params, c);
      break;
    case K::TwowayResponseCurve:
      c.twoway = curves::TwowaySpec::from_params(params);
      break;
    case K::Counter:
      c.counter = counter_mode(core::param_str(params, "mode", "loop"));
      c.normalized = core::param_bool(params, "normalized", false);
      c.step = f32(params, "step_param", 1.0f);
      c.counter_min = f32(params, "min_param", 0.0f);
      c.counter_max = f32(params, "max_param", 10.0f);
      break;
    case K::LogicDelay:
      c.on_delay = core::param_str(params, "mode", "delay_false") == "delay_true";
      c.time = f32(params, "time", 100.0f);
      c.millis = core::param_str(params, "unit", "ms") == "ms";
      break;
    case K::ModuleDelay: {
      // A NaN delay reads as 0, as every NaN duration of the graph does; clamping alone would
      // pass it through and let the queue grow without bound.
      float ms = f32(params, "delay_ms", 100.0f);
      if (std::isnan(ms)) ms = 0.0f;
      c.delay_seconds = std::clamp(ms, 0.0f, 60000.0f) / 1000.0f;
      break;
    }
    case K::SampleHold:
      c.track = core::param_str(params, "mode", "") == "hold";
      break;
    case K::Envelope:
      read_envelope(params, c);
      break;
    case K::Oscillator:
      c.shape = oscillator_shape(core::param_str(params, "shape", "sine"));
      c.hertz = core::param_str(params, "freq_unit", "hz") == "hz";
      c.bipolar = core::param_bool(params, "bipolar", true);
      c.freq = f32(params, "freq_param", 1.0f);
      c.phase = f32(params, "phase_param", 0.0f);
      break;
    case K::Average:
      read_average(params, c);
      break;
    case K::DcFilter:
      c.dc_window = std::clamp(f32(params, "window_ms", 500.0f), 10.0f, 60000.0f) / 1000.0;
      c.dc_decay = std::clamp(f32(params, "decay_ms", 200.0f), 10.0f, 60000.0f) / 1000.0;
      break;
    default:
      break;
  }
  return c;
}

}  // namespace tavix::graph::compute
