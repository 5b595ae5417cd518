/*
 * Turns a node's loosely typed parameters into one typed record that the compute kinds read while
 * evaluating. Constant tables tie each parameter name to a field, a default and, for some, a
 * range, and the same tables serve twice. The constructor applies the defaults of the record's own
 * tables, then the read for a kind overlays the values the node gives. Parameters that are stored
 * in another unit or form first pass through a temporary settings struct, and the record keeps
 * just the converted result. Nothing here is shared or changed between calls, since the tables are
 * constants.
 */
#include "tavix/graph/compute/compute_params.h"

#include "tavix/core/param_table.h"
#include "tavix/graph/compute/kernel.h"

namespace tavix::graph::compute {
namespace {

using core::NodeParams;
using CP = ComputeParams;

constexpr auto kConstantTable = core::param_table(core::number("value", &CP::value, 0.0f));

constexpr auto kDropdownTable =
    core::param_table(core::number("selected_index", &CP::selected_index, std::uint64_t{0}));

constexpr auto kSwitchTable = core::param_table(core::flag("active", &CP::active, false));

constexpr auto kNegateTable =
    core::param_table(core::flag("unipolar", &CP::unipolar, false),
                      core::number("unipolar_max", &CP::unipolar_max, 1.0f));

constexpr auto kClampTable =
    core::param_table(core::number("min", &CP::min, -1.0f), core::number("max", &CP::max, 1.0f));

constexpr auto kMapRangeTable = core::param_table(
    core::number("in_min", &CP::in_min, -1.0f), core::number("in_max", &CP::in_max, 1.0f),
    core::number("out_min", &CP::out_min, -1.0f), core::number("out_max", &CP::out_max, 1.0f));

constexpr auto kQuantizeTable =
    core::param_table(core::number("factor", &CP::factor, 1.0f),
                      // Round takes halves away from zero.
                      core::choice("mode", &CP::quantize, QuantizeMode::Round,
                                   {{"ceil", QuantizeMode::Ceil},
                                    {"floor", QuantizeMode::Floor},
                                    {"trunc", QuantizeMode::Trunc}}));

constexpr auto kCompareTable = core::param_table(core::flag("or_equal", &CP::or_equal, false));

constexpr auto kSplitTable = core::param_table(core::flag("interpolate", &CP::interpolate, false));

constexpr auto kDeflectionTable = core::param_table(core::flag("degrees", &CP::degrees, false));

// The parameters "in_max" and "out_max" go to the reshape_ fields because the map-range table
// already uses in_max and out_max. The constructor runs both tables on one record, so a shared
// field would tie the defaults of the two kinds together.
constexpr auto kVecReshapeTable = core::param_table(
    core::choice("symmetry", &CP::xmirror, false, {{"xmirror", true}}),
    core::number("in_max", &CP::reshape_in_max, 1.0f), core::flag("renorm", &CP::renorm, true),
    core::number("out_max", &CP::reshape_out_max, 1.0f));

constexpr auto kCounterTable = core::param_table(
    core::choice("mode", &CP::counter, CounterMode::Loop,
                 {{"loop", CounterMode::Loop},
                  {"limit", CounterMode::Limit},
                  {"bounce", CounterMode::Bounce},
                  {"unlimited", CounterMode::Unlimited}},
                 CounterMode::Other),
    core::flag("normalized", &CP::normalized, false), core::number("step_param", &CP::step, 1.0f),
    core::number("min_param", &CP::counter_min, 0.0f),
    core::number("max_param", &CP::counter_max, 10.0f));

constexpr auto kLogicDelayTable =
    core::param_table(core::choice("mode", &CP::on_delay, false, {{"delay_true", true}}),
                      core::number("time", &CP::time, 100.0f),
                      core::choice("unit", &CP::millis, true, {{"ms", true}}, false));

constexpr auto kSampleHoldTable =
    core::param_table(core::choice("mode", &CP::track, false, {{"hold", true}}));

constexpr auto kEnvelopeTable = core::param_table(
    core::choice("timebase", &CP::timebase, EnvelopeTimebase::Ms,
                 {{"s", EnvelopeTimebase::Seconds}, {"hz", EnvelopeTimebase::Hertz}}),
    core::number("time_mul", &CP::time_mul, 500.0f), core::number("sustain", &CP::sustain, 0.5f));

constexpr auto kOscillatorTable = core::param_table(
    core::choice("shape", &CP::shape, OscillatorShape::Sine,
                 {{"sine", OscillatorShape::Sine},
                  {"saw", OscillatorShape::Saw},
                  {"square", OscillatorShape::Square},
                  {"triangle", OscillatorShape::Triangle}},
                 OscillatorShape::Other),
    core::choice("freq_unit", &CP::hertz, true, {{"hz", true}}, false),
    core::flag("bipolar", &CP::bipolar, true), core::number("freq_param", &CP::freq, 1.0f),
    core::number("phase_param", &CP::phase, 0.0f));

// The default of 0 turns outlier rejection off: channel_mean in filters.cpp takes the plain mean
// unless this factor is above 0 and the window holds at least 3 values.
constexpr auto kAverageTable =
    core::param_table(core::number("spike_mad", &CP::spike_mad, 0.0f, core::at_least(0.0f)));

// The parameters that the record keeps only in a derived form.
enum class EnvelopeMode : std::uint8_t { None, Hold, Bounce, BounceHold, Loop };

// Holds raw values just long enough to convert them. One struct serves several tables, so after a
// read only the fields named by the table used carry meaning; the others are zero or empty.
struct ComputeSettings {
  std::uint64_t ui_toggle_seq;
  float hysteresis_pct;
  float delay_ms;
  float dc_window_ms;
  float dc_decay_ms;
  bool hold;
  bool bounce;
  bool loop;
  EnvelopeMode mode;
  // Optional, so that read_average can tell a window that was not given as a number from one that
  // was. A default here would hide "buf_size".
  std::optional<double> window_ms;
  std::optional<double> buf_size;
};

using CS = ComputeSettings;

constexpr auto kSwitchSettings =
    core::param_table(core::number("ui_toggle_seq", &CS::ui_toggle_seq, std::uint64_t{0}));

constexpr auto kHasChangedSettings =
    core::param_table(core::number("hysteresis_pct", &CS::hysteresis_pct, 0.0f));

// A NaN delay reads as 0, as every NaN duration of the graph does; without the range it would
// let the queue grow without bound.
constexpr auto kModuleDelaySettings = core::param_table(
    core::number("delay_ms", &CS::delay_ms, 100.0f, {0.0f, 60000.0f}, core::nan_reads_as(0.0f)));

// The lower bound of 10 ms matters to eval_dc_filter, which divides the tick length by both
// durations once they are in seconds.
constexpr auto kDcFilterSettings =
    core::param_table(core::number("window_ms", &CS::dc_window_ms, 500.0f, {10.0f, 60000.0f}),
                      core::number("decay_ms", &CS::dc_decay_ms, 200.0f, {10.0f, 60000.0f}));

// The three flags, or when none of them is given (whatever it holds), the older "mode".
constexpr auto kEnvelopeSettings = core::param_table(
    core::flag("hold", &CS::hold, false), core::flag("bounce", &CS::bounce, false),
    core::flag("loop", &CS::loop, false),
    core::choice("mode", &CS::mode, EnvelopeMode::None,
                 {{"hold", EnvelopeMode::Hold},
                  {"bounce", EnvelopeMode::Bounce},
                  {"bounce_hold", EnvelopeMode::BounceHold},
                  {"loop", EnvelopeMode::Loop}}));

// "window_ms", else "buf_size" samples at an assumed 2000 Hz, else 5 ms.
constexpr auto kAverageSettings =
    core::param_table(core::optional_number("window_ms", &CS::window_ms),
                      core::optional_number("buf_size", &CS::buf_size));

template <class Table>
ComputeSettings settings_of(const NodeParams& params, const Table& table) {
  // The braces are needed: the members have no initializers of their own, so without them the
  // fields outside the table would be indeterminate when the struct is returned.
  ComputeSettings s{};
  core::read_params(params, table, s);
  return s;
}

// Fills the record from two tables, then settles which source decides the three flags. The flags
// and "mode" are never mixed.
void read_envelope(const NodeParams& params, ComputeParams& c) {
  core::read_params(params, kEnvelopeTable, c);
  const ComputeSettings s = settings_of(params, kEnvelopeSettings);
  // Tests presence, not value. With {"hold": false, "mode": "loop"} this branch is taken, and loop
  // ends up false because the flag "loop" is absent and "mode" is ignored.
  if (core::find_param(params, "hold") || core::find_param(params, "bounce") ||
      core::find_param(params, "loop")) {
    c.hold = s.hold;
    c.bounce = s.bounce;
    c.loop = s.loop;
  } else {
    // "bounce_hold" is the one mode that sets two flags, which is why it appears in both tests.
    // Without a recognised mode all three flags are false.
    c.hold = s.mode == EnvelopeMode::Hold || s.mode == EnvelopeMode::BounceHold;
    c.bounce = s.mode == EnvelopeMode::Bounce || s.mode == EnvelopeMode::BounceHold;
    c.loop = s.mode == EnvelopeMode::Loop;
  }
  c.curve.points = curves::read_curve_points(params);
  c.curve.biases = curves::read_curve_biases(params);
}

void read_average(const NodeParams& params, ComputeParams& c) {
  core::read_params(params, kAverageTable, c);
  const ComputeSettings s = settings_of(params, kAverageSettings);
  // For example, a buf_size of 6 gives 6 * 1000 / 2000 = 3 ms. A window of zero or below is kept
  // as it is; eval_average then uses a single sample.
  c.window_ms = s.window_ms ? *s.window_ms : s.buf_size ? *s.buf_size * 1000.0 / 2000.0 : 5.0;
}

void read_vec_reshape(const NodeParams& params, ComputeParams& c) {
  // Two points at height 1 describe a constant 1 over 0 to 1, used for both the boundary and the
  // gain.
  static constexpr curves::CurvePoint kFlat[] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  core::read_params(params, kVecReshapeTable, c);
  c.boundary = read_named_points(params, "boundary_pts", kFlat);
  c.gain = read_named_points(params, "gain_pts", kFlat);
  // Without the array, gain_biases stays as the constructor left it.
  if (auto items = core::param_array(params, "gain_biases")) {
    curves::json_f32s_into(*items, c.gain_biases);
  }
}

// The fold over the comma operator applies the tables from left to right, so if two tables named
// the same field, the later default would win. The tables passed below share no field.
template <class... Tables>
void read_all_defaults(ComputeParams& c, const Tables&... tables) {
  (core::read_defaults(tables, c), ...);
}

}  // namespace

// Many fields have no initializer in the header and get their first value here, so a new table for
// this record must join the list or its fields stay indeterminate. The settings tables fill
// another struct and are left out. Fields derived from them start from header values that repeat
// the defaults after conversion, such as 100 ms as 0.1 s, so the two places must change together.
ComputeParams::ComputeParams() {
  read_all_defaults(*this, kConstantTable, kDropdownTable, kSwitchTable, kNegateTable, kClampTable,
                    kMapRangeTable, kQuantizeTable, kCompareTable, kSplitTable, kDeflectionTable,
                    kVecReshapeTable, kCounterTable, kLogicDelayTable, kSampleHoldTable,
                    kEnvelopeTable, kOscillatorTable, kAverageTable);
}

// Starts from a record with all defaults and overlays the parameters of the given kind alone, so
// fields of other kinds hold defaults even if the node has parameters with their names.
ComputeParams ComputeParams::read(ComputeKind kind, const NodeParams& params,
                                  std::size_t output_count) {
  using K = ComputeKind;
  ComputeParams c;
  c.kind = kind;
  c.output_count = output_count;
  switch (kind) {
    case K::Constant:
      core::read_params(params, kConstantTable, c);
      break;
    case K::Dropdown: {
      const auto options = core::param_array(params, "options");
      // No "options" array counts as zero options. The selected index is stored without being
      // compared to this count.
      c.option_count = options ? options->size() : 0;
      core::read_params(params, kDropdownTable, c);
      break;
    }
    case K::Switch:
      core::read_params(params, kSwitchTable, c);
      c.toggle_seq = static_cast<float>(settings_of(params, kSwitchSettings).ui_toggle_seq);
      break;
    case K::HasChanged:
      // Percent becomes a fraction: 5 is stored as 0.05.
      c.hysteresis = settings_of(params, kHasChangedSettings).hysteresis_pct / 100.0f;
      break;
    case K::Negate:
      core::read_params(params, kNegateTable, c);
      break;
    case K::Clamp:
      core::read_params(params, kClampTable, c);
      break;
    case K::MapRange:
      core::read_params(params, kMapRangeTable, c);
      break;
    case K::Quantize:
      core::read_params(params, kQuantizeTable, c);
      break;
    case K::LessThan:
    case K::GreaterThan:
      core::read_params(params, kCompareTable, c);
      break;
    case K::Split:
    case K::Selector:
      core::read_params(params, kSplitTable, c);
      break;
    case K::VecToDeflection:
      core::read_params(params, kDeflectionTable, c);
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
      core::read_params(params, kCounterTable, c);
      break;
    case K::LogicDelay:
      core::read_params(params, kLogicDelayTable, c);
      break;
    case K::ModuleDelay:
      // The range is applied in milliseconds before the division, so 90000 is first limited to
      // 60000 and stored as 60 seconds.
      c.delay_seconds = settings_of(params, kModuleDelaySettings).delay_ms / 1000.0f;
      break;
    case K::SampleHold:
      core::read_params(params, kSampleHoldTable, c);
      break;
    case K::Envelope:
      read_envelope(params, c);
      break;
    case K::Oscillator:
      core::read_params(params, kOscillatorTable, c);
      break;
    case K::Average:
      read_average(params, c);
      break;
    case K::DcFilter: {
      const ComputeSettings s = settings_of(params, kDcFilterSettings);
      // Dividing by a double constant carries the float milliseconds into double precision, which
      // the filter works in. A window_ms of 1 is raised to 10 and stored as 0.01 seconds.
      c.dc_window = s.dc_window_ms / 1000.0;
      c.dc_decay = s.dc_decay_ms / 1000.0;
      break;
    }
    // Kinds without a case keep the defaults, with kind and output_count already set above.
    // Because of this label, a compiler's usual warning about unhandled enumerators may stay
    // silent when a kind is added, so its case must be remembered here.
    default:
      break;
  }
  return c;
}

}  // namespace tavix::graph::compute
