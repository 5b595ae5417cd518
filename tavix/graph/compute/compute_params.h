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

// One record serves every built-in kind; each kind reads only its own fields, through its own
// parameter table (compute_params.cpp). The defaults and ranges of the fields read from one
// parameter each are those tables', which a default-constructed record takes too.
struct ComputeParams {
  ComputeParams();

  ComputeKind kind = ComputeKind::Unknown;
  std::size_t output_count = 0;

  // "module.constant", "module.knob": "value".
  float value;
  // "module.dropdown": the number of "options" and "selected_index".
  std::uint64_t option_count = 0;
  std::uint64_t selected_index;
  // "module.switch": "active", "ui_toggle_seq".
  bool active;
  float toggle_seq = 0.0f;
  // "logic.has_changed": "hysteresis_pct" / 100.
  float hysteresis = 0.0f;

  // Math kinds.
  bool unipolar;  // "math.negate"
  float unipolar_max;
  float min;  // "math.clamp"
  float max;
  float in_min;  // "math.map_range"
  float in_max;
  float out_min;
  float out_max;
  float factor;  // "math.quantize"
  QuantizeMode quantize;
  bool or_equal;     // comparisons
  bool interpolate;  // "module.split", "module.selector"
  bool degrees;      // "module.vec_to_deflection"

  // Curves.
  curves::CurveSpec curve;       // "module.response_curve", "module.vec_response_curve"
  curves::TwowaySpec twoway;     // "module.twoway_response_curve"
  curves::CurvePoints boundary;  // "module.vec_reshape"
  curves::CurvePoints gain;
  curves::CurveBiases gain_biases;
  bool xmirror;
  bool renorm;
  float reshape_in_max;
  float reshape_out_max;

  // Timers.
  CounterMode counter;  // "logic.counter"
  bool normalized;
  float step;
  float counter_min;
  float counter_max;
  bool on_delay;  // "logic.delay"
  float time;
  bool millis;
  float delay_seconds = 0.1f;  // "module.delay"
  bool track;                  // "module.sample_hold"
  EnvelopeTimebase timebase;   // "generator.envelope"
  float time_mul;
  float sustain;
  bool hold = false;
  bool bounce = false;
  bool loop = false;
  OscillatorShape shape;  // "generator.oscillator"
  bool hertz;
  bool bipolar;
  float freq;
  float phase;

  // Filters.
  double window_ms = 5.0;  // "module.average"
  float spike_mad;
  double dc_window = 0.5;  // "module.dc_filter", seconds
  double dc_decay = 0.2;

  static ComputeParams read(ComputeKind kind, const core::NodeParams& params,
                            std::size_t output_count);
};

}  // namespace tavix::graph::compute
