// The typed parameters of the built-in compute kinds, read once when a node is prepared with
// the parameter reads and defaults each kind states. Internal to the compute folder.
#pragma once

#include <cstdint>

#include "tavix/core/node_params.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/prepared.h"

namespace tavix::graph::compute {

enum class CounterMode : std::uint8_t { Loop, Limit, Bounce, Unlimited, Other };
enum class QuantizeMode : std::uint8_t { Round, Ceil, Floor, Trunc };
enum class EnvelopeTimebase : std::uint8_t { Ms, Seconds, Hertz };
enum class OscillatorShape : std::uint8_t { Sine, Saw, Square, Triangle, Other };

// One record serves every built-in kind; each kind reads only its own fields.
struct ComputeParams {
  ComputeKind kind = ComputeKind::Unknown;
  std::size_t output_count = 0;

  // "module.constant", "module.knob": "value".
  float value = 0.0f;
  // "module.dropdown": the number of "options" and "selected_index".
  std::uint64_t option_count = 0;
  std::uint64_t selected_index = 0;
  // "module.switch": "active", "ui_toggle_seq".
  bool active = false;
  float toggle_seq = 0.0f;
  // "logic.has_changed": "hysteresis_pct" / 100.
  float hysteresis = 0.0f;

  // Math kinds.
  bool unipolar = false;  // "math.negate"
  float unipolar_max = 1.0f;
  float min = -1.0f;  // "math.clamp"
  float max = 1.0f;
  float in_min = -1.0f;  // "math.map_range"
  float in_max = 1.0f;
  float out_min = -1.0f;
  float out_max = 1.0f;
  float factor = 1.0f;  // "math.quantize"
  QuantizeMode quantize = QuantizeMode::Round;
  bool or_equal = false;     // comparisons
  bool interpolate = false;  // "module.split", "module.selector"
  bool degrees = false;      // "module.vec_to_deflection"

  // Curves.
  curves::CurveSpec curve;       // "module.response_curve", "module.vec_response_curve"
  curves::TwowaySpec twoway;     // "module.twoway_response_curve"
  curves::CurvePoints boundary;  // "module.vec_reshape"
  curves::CurvePoints gain;
  curves::CurveBiases gain_biases;
  bool xmirror = false;
  bool renorm = true;
  float reshape_in_max = 1.0f;
  float reshape_out_max = 1.0f;

  // Timers.
  CounterMode counter = CounterMode::Loop;  // "logic.counter"
  bool normalized = false;
  float step = 1.0f;
  float counter_min = 0.0f;
  float counter_max = 10.0f;
  bool on_delay = false;  // "logic.delay"
  float time = 100.0f;
  bool millis = true;
  float delay_seconds = 0.1f;                        // "module.delay"
  bool track = false;                                // "module.sample_hold"
  EnvelopeTimebase timebase = EnvelopeTimebase::Ms;  // "generator.envelope"
  float time_mul = 500.0f;
  float sustain = 0.5f;
  bool hold = false;
  bool bounce = false;
  bool loop = false;
  OscillatorShape shape = OscillatorShape::Sine;  // "generator.oscillator"
  bool hertz = true;
  bool bipolar = true;
  float freq = 1.0f;
  float phase = 0.0f;

  // Filters.
  double window_ms = 5.0;  // "module.average"
  float spike_mad = 0.0f;
  double dc_window = 0.5;  // "module.dc_filter", seconds
  double dc_decay = 0.2;

  static ComputeParams read(ComputeKind kind, const core::NodeParams& params,
                            std::size_t output_count);
};

}  // namespace tavix::graph::compute
