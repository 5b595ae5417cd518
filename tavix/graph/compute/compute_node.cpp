/*
 * Turns a node's type string into a kind and a parameter record, then evaluates that record
 * against the tick's inputs. Preparation looks for an installed entry first and reads the built-in
 * parameters when there is none; evaluation follows the same split, so a hook wins over the
 * built-in switch. What a node remembers between ticks lives in the caller's NodeState: numbers
 * for the switch, held for change detection, and last_outputs for what is kept of the tick.
 * Results go into a caller-owned vector that is overwritten, so its storage can be reused from
 * tick to tick.
 */
#include "tavix/graph/compute/compute_node.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>

#include "tavix/graph/compute/compute_params.h"
#include "tavix/graph/compute/kernel.h"
#include "tavix/graph/compute/kinds.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/evaluators.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using core::SignalKind;
using detail::grow;
using detail::present;

// The parameters of a node prepared before its kind's record existed. At namespace scope, so
// the tick does not test a guard for it on every node.
const ComputeParams kDefaultParams;

// Reports the middle of the chosen option's slot on a 0 to 1 scale, then the index itself. With
// four options and a selected index of 9, the index is held at 3 and the position is (3 + 0.5) / 4
// = 0.875.
void eval_dropdown(const ComputeParams& c, std::vector<Signal>& out) {
  const std::uint64_t n = c.option_count;
  // Must come before the clamp: n is unsigned, so n - 1 would wrap to the largest value, and the
  // division would be by zero.
  if (n == 0) {
    out.assign({Signal::make_float(0.0f), Signal::make_int(0)});
    return;
  }
  const std::uint64_t s = c.selected_index;
  const std::uint64_t idx = s <= n - 1 ? s : n - 1;
  out.assign({Signal::make_float(
                  static_cast<float>((static_cast<double>(idx) + 0.5) / static_cast<double>(n))),
              Signal::make_int(static_cast<std::int32_t>(idx))});
}

// The four slots of state.numbers are the last result, the last level of input 1, the last toggle
// sequence and a mark that the node has run. StandaloneNode reads slot 0 directly, so the layout
// must not shift.
void eval_switch(const ComputeParams& c, std::span<const Signal> in, NodeState& state,
                 std::vector<Signal>& out) {
  std::vector<float>& s = state.numbers;
  grow(s, 4);
  const bool active = c.active;
  const float seq = c.toggle_seq;
  const bool a = !in.empty() && in[0].as_bool();
  const bool b = in.size() > 1 && in[1].as_bool();
  bool latched = active;
  // Until slot 3 is set, the latch comes from the active parameter and the sequence is merely
  // recorded, so a node that starts with a non-zero sequence does not flip. Afterwards active is
  // ignored and the stored result rules.
  if (s[3] > 0.5f) {
    latched = s[0] > 0.5f;
    // Every change of the toggle sequence flips the switch once; NaN counts as a change.
    if (!(seq == s[2])) latched = !latched;
  }
  // Needs the previous level to be low, so holding input 1 high toggles once rather than on every
  // tick.
  const bool edge = b && !(s[1] > 0.5f);
  // On bools != is exclusive or: an edge inverts the latch, no edge leaves it. A sequence change
  // and an edge in the same tick therefore cancel out.
  latched = latched != edge;
  // Input 0 overrides the toggles while it is high. Since the combined result is stored, the
  // switch stays on after input 0 drops, until something toggles it.
  const bool result = a || latched;
  s[0] = result ? 1.0f : 0.0f;
  s[1] = b ? 1.0f : 0.0f;
  s[2] = seq;
  s[3] = 1.0f;
  out.assign(1, Signal::make_bool(result));
}

// The kinds are checked first, so a bool true and a float 1 count as different values.
bool same_value(const Signal& x, const Signal& p) {
  return x.kind() == p.kind() && x == p;
}

// Clears comparable for pairs without a usable metric, which are differing kinds and kinds not
// listed below. The 0 returned with it is no distance; the caller then falls back to exact
// comparison.
float distance(const Signal& x, const Signal& p, bool& comparable) {
  comparable = true;
  if (x.kind() != p.kind()) {
    comparable = false;
    return 0.0f;
  }
  switch (p.kind()) {
    case SignalKind::Float:
      return std::fabs(x.float_value() - p.float_value());
    case SignalKind::Vec2: {
      const core::Vec2 a = x.vec2_value(), b = p.vec2_value();
      return std::hypot(a.x - b.x, a.y - b.y);
    }
    // Straight-line distance over the four components, not a rotation angle, so the hysteresis is
    // measured in component units here.
    case SignalKind::Quat: {
      const core::Quat a = x.quat_value(), b = p.quat_value();
      const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
      return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }
    // Converted before subtracting, so two far-apart ints cannot overflow an integer subtraction.
    case SignalKind::Int:
      return std::fabs(static_cast<float>(x.int_value()) - static_cast<float>(p.int_value()));
    default:
      comparable = false;
      return 0.0f;
  }
}

// Compares the input with a stored reference in state.held[0] and gives three bools: changed,
// rose, fell. The reference moves only when a change is detected.
void eval_has_changed(const ComputeParams& c, std::span<const Signal> in, NodeState& state,
                      std::vector<Signal>& out) {
  const Signal x = in.empty() ? Signal::empty() : in[0];
  const float h = c.hysteresis;
  if (state.held.empty()) state.held.push_back(Signal::empty());
  // Taken as a copy because held[0] is overwritten below, while the magnitudes still have to be
  // compared with the old value.
  const Signal p = state.held[0];

  bool changed = false;
  if (p.is_empty() && x.is_empty()) {
    changed = false;
  } else {
    bool decided = false;
    // Hysteresis applies when both values are present and h is positive. A zero, negative or NaN h
    // leads to the exact comparison instead.
    if (!p.is_empty() && !x.is_empty() && h > 0.0f) {
      bool comparable = false;
      const float d = distance(x, p, comparable);
      if (comparable) {
        changed = d > h;  // NaN distances count as unchanged
        decided = true;
      }
    }
    // Reached without a usable distance, for example when one side is empty. Any difference in
    // kind or value then counts.
    if (!decided) changed = !same_value(x, p);
  }

  bool rose = false, fell = false, flag = false;
  if (changed) {
    // With hysteresis the stored value stays put until a move exceeds it, so slow drift adds up.
    state.held[0] = x;
    // A value arriving after empty raises the first output without a direction. A value going
    // empty is stored but raises nothing, so the sequence 1, empty, 1 reports the second 1 as a
    // change again.
    if (p.is_empty()) {
      flag = !x.is_empty();
    } else if (!x.is_empty()) {
      flag = true;
      // Direction follows magnitude, so going from (3, 4) to (4, 3), both of length 5, is a change
      // that neither rose nor fell.
      rose = x.magnitude() > p.magnitude();
      fell = p.magnitude() > x.magnitude();
    }
  }
  out.resize(3);
  out[0] = Signal::make_bool(flag);
  out[1] = Signal::make_bool(rose);
  out[2] = Signal::make_bool(fell);
}

// Copies a short signal list element by element once the target has its size: the lists hold
// a few signals, which vector::assign would move through a call to memmove.
void copy_signals(std::span<const Signal> from, std::vector<Signal>& to) {
  if (to.size() != from.size()) {
    to.assign(from.begin(), from.end());
    return;
  }
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i];
}

void copy_outputs(NodeState& state, const std::vector<Signal>& out) {
  copy_signals(out, state.last_outputs);
}

}  // namespace

// The steady clock's epoch is unspecified, so the result is meaningful only as a difference
// between two readings. Changes to the wall clock do not disturb it.
double SteadyClock::now_seconds() const {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(t).count();
}

constinit const SteadyClock kSteadyClock;

// Later entries move down one place: four outputs with a count of 2 leave the former indices 0, 1
// and 3. The list is not cut to output_count, and a list of two or fewer stays as it is.
void rws_trim_outputs(std::vector<Signal>& outputs, std::uint64_t output_count) {
  if (output_count < 3 && outputs.size() > 2) outputs.erase(outputs.begin() + 2);
}

// Overwrites every field it uses, so out may be a record prepared earlier. The parameters are
// cleared first, which keeps an entry without a prepare step from seeing the previous record.
void prepare_compute(const Node& node, PreparedNode& out) {
  out.compute = compute_kind_of(node.type);
  out.output_count = node.output_count;
  out.params.reset();
  // The pointer is kept in the prepared node, so the entry must outlive it. Installing or removing
  // an evaluator affects a node only once it is prepared again.
  out.compute_entry = installed_compute(node.type);
  if (out.compute_entry != nullptr) {
    if (out.compute_entry->prepare != nullptr) out.compute_entry->prepare(node, out.params);
    return;
  }
  out.params.emplace<ComputeParams>(
      ComputeParams::read(out.compute, node.params, node.output_count));
}

void compute_prepared(const PreparedNode& p, std::span<const Signal> in, NodeState& state,
                      core::BusView working_bus, core::BusView node_bus, float dt,
                      std::vector<Signal>& out, const MonotonicClock& clock) {
  if (const ComputeEntry* entry = p.compute_entry) {
    // An entry without an evaluator still yields the declared number of outputs, each empty.
    if (entry->evaluate == nullptr) {
      out.assign(p.output_count, Signal::empty());
      return;
    }
    entry->evaluate(p.params, in, state, working_bus, node_bus, dt, out);
    // Fitting comes before the copy, so last_outputs matches the list the caller receives.
    if (entry->fit_outputs != nullptr) entry->fit_outputs(out, p.output_count);
    if (entry->keeps_outputs) copy_outputs(state, out);
    return;
  }
  const ComputeParams* prepared = p.params.get<ComputeParams>();
  const ComputeParams& c = prepared != nullptr ? *prepared : kDefaultParams;
  switch (p.compute) {
    case ComputeKind::Constant:
      out.assign(1, Signal::make_float(c.value));
      break;
    case ComputeKind::Dropdown:
      eval_dropdown(c, out);
      break;
    case ComputeKind::Switch:
      eval_switch(c, in, state, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::HasChanged:
      eval_has_changed(c, in, state, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::SubpatchOutlet:
      out.assign(1, in.empty() ? Signal::empty() : in[0]);
      break;
    case ComputeKind::SubpatchInlet:
    case ComputeKind::DisplayReadout:
    case ComputeKind::DisplayOscilloscope:
    case ComputeKind::DisplayVectorscope:
    case ComputeKind::DisplayController3d:
      // The dispatcher reads their inputs directly.
      out.clear();
      break;
    case ComputeKind::InputViewer:
      out.assign(p.output_count, Signal::empty());
      break;
    case ComputeKind::ResponseCurve:
    case ComputeKind::VecResponseCurve:
    case ComputeKind::VecReshape:
      // These kinds keep their inputs in last_outputs, not their results, so a reader of that list
      // has to know the kind.
      copy_signals(in, state.last_outputs);
      collect_kernel_outputs(in, c, out);
      break;
    case ComputeKind::TwowayResponseCurve:
      curves::eval_twoway_response_curve(in, state, c.twoway, dt, c.twoway.absolute,
                                         c.twoway.vec_mode, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::Counter:
      detail::eval_counter(in, c, state, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::LogicDelay:
      detail::eval_logic_delay(in, c, state, dt, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::ModuleDelay:
      detail::eval_module_delay(in, c, state, clock.now_seconds(), out);
      copy_outputs(state, out);
      break;
    // No copy into last_outputs is made here for this kind or for the envelope; both evaluators
    // receive the state themselves.
    case ComputeKind::SampleHold:
      detail::eval_sample_hold(in, c, state, out);
      break;
    case ComputeKind::Envelope:
      detail::eval_envelope(in, c, state, dt, out);
      break;
    case ComputeKind::Oscillator:
      detail::eval_oscillator(in, c, state, dt, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::Average:
      detail::eval_average(in, c, state, dt, out);
      copy_outputs(state, out);
      break;
    case ComputeKind::DcFilter:
      detail::eval_dc_filter(in, c, state, dt, out);
      copy_outputs(state, out);
      break;
    default:
      // Math, logic, routing and vector kinds; unknown types give empty signals.
      collect_kernel_outputs(in, c, out);
      break;
  }
}

// Prepares again on every call, so parameter edits apply at once at the cost of a type lookup.
// Continuity between ticks rests on the caller passing the same NodeState.
void compute_node(const Node& node, std::span<const Signal> in, NodeState& state,
                  core::BusView working_bus, core::BusView node_bus, float dt,
                  std::vector<Signal>& out, const MonotonicClock& clock) {
  PreparedNode p;
  prepare_compute(node, p);
  compute_prepared(p, in, state, working_bus, node_bus, dt, out, clock);
}

std::vector<Signal> compute_node(const Node& node, std::span<const Signal> inputs, NodeState& state,
                                 core::BusView working_bus, core::BusView node_bus, float dt) {
  std::vector<Signal> out;
  compute_node(node, inputs, state, working_bus, node_bus, dt, out);
  return out;
}

Signal coerce_signal(SignalKind kind, const Signal& primary, const Signal& secondary) {
  switch (kind) {
    case SignalKind::Float:
      // A vector's length takes precedence over primary and is capped at 1: (0.3, 0.4) gives 0.5
      // and (3, 4) gives 1. NaN needs its own test, because std::min(len, 1.0f) would return the
      // NaN.
      if (secondary.is_vec2()) {
        const float len = secondary.magnitude();
        return Signal::make_float(std::isnan(len) ? 1.0f : std::min(len, 1.0f));
      }
      if (!primary.is_empty()) return Signal::make_float(std::clamp(primary.as_f32(), 0.0f, 1.0f));
      return Signal::make_float(0.0f);
    // Any non-empty secondary passes through unconverted, so a float 3 stays a float 3. Primary is
    // not consulted.
    case SignalKind::Vec2:
      return secondary.is_empty() ? Signal::make_vec2(0.0f, 0.0f) : secondary;
    case SignalKind::Empty:  // "any"
      return secondary.is_empty() ? primary : secondary;
    // The remaining kinds, Int among them, produce a bool. Primary decides when present; otherwise
    // a vector of length 0.5 or more counts as pressed.
    default:
      if (primary.is_empty()) {
        return Signal::make_bool(secondary.is_vec2() && secondary.magnitude() >= 0.5f);
      }
      return Signal::make_bool(primary.as_bool());
  }
}

// Skips evaluation when the value repeats, which is sound because only a false-to-true change can
// toggle. A falling value must still be evaluated, since it stores the low level that makes the
// next true an edge.
bool StandaloneNode::feed_bool(bool value) {
  if (!last_fed || *last_fed != value) {
    // One parameterless switch, prepared once and shared by every standalone node.
    static const PreparedNode kSwitch = [] {
      PreparedNode p;
      prepare_compute(Node::create(0, "module.switch", 1), p);
      return p;
    }();
    // The prepared switch is shared and constant, while the buffers handed to the evaluation are
    // per thread.
    thread_local core::BusMap empty_bus;
    thread_local std::vector<Signal> scratch;
    // The value goes to input 1, which toggles; input 0 stays empty, as a true there would force
    // the switch on.
    const Signal inputs[2] = {Signal::empty(), Signal::make_bool(value)};
    compute_prepared(kSwitch, inputs, state, empty_bus, empty_bus, 0.0f, scratch);
    last_fed = value;
  }
  // The emptiness check covers a state that holds no numbers although last_fed is already set, as
  // both fields are public.
  return !state.numbers.empty() && state.numbers[0] > 0.5f;
}

}  // namespace tavix::graph::compute

namespace tavix::graph {

// The table is built on the first call and then shared. A type it does not list becomes Unknown,
// which the evaluation sends to its default case.
ComputeKind compute_kind_of(std::string_view type) {
  using K = ComputeKind;
  static const core::StringMap<K> kinds = {
      {"module.constant", K::Constant},
      {"module.knob", K::Constant},
      {"module.dropdown", K::Dropdown},
      {"module.switch", K::Switch},
      {"logic.has_changed", K::HasChanged},
      {"subpatch.outlet", K::SubpatchOutlet},
      {"subpatch.inlet", K::SubpatchInlet},
      {"display.readout", K::DisplayReadout},
      {"display.oscilloscope", K::DisplayOscilloscope},
      {"display.vectorscope", K::DisplayVectorscope},
      {"display.controller3d", K::DisplayController3d},
      {"display.trigscope", K::DisplayTrigscope},
      {"module.input_viewer", K::InputViewer},
      {"module.response_curve", K::ResponseCurve},
      {"module.vec_response_curve", K::VecResponseCurve},
      {"module.vec_reshape", K::VecReshape},
      {"module.twoway_response_curve", K::TwowayResponseCurve},
      {"logic.counter", K::Counter},
      {"logic.delay", K::LogicDelay},
      {"module.delay", K::ModuleDelay},
      {"module.sample_hold", K::SampleHold},
      {"generator.envelope", K::Envelope},
      {"generator.oscillator", K::Oscillator},
      {"module.average", K::Average},
      {"module.dc_filter", K::DcFilter},
      {"math.add", K::Add},
      {"math.subtract", K::Subtract},
      {"math.multiply", K::Multiply},
      {"math.divide", K::Divide},
      {"math.abs", K::Abs},
      {"math.negate", K::Negate},
      {"math.clamp", K::Clamp},
      {"math.min_max", K::MinMax},
      {"math.map_range", K::MapRange},
      {"math.quantize", K::Quantize},
      {"logic.and", K::And},
      {"logic.or", K::Or},
      {"logic.xor", K::Xor},
      {"logic.not", K::Not},
      {"logic.equal", K::Equal},
      {"logic.not_equal", K::NotEqual},
      {"logic.less_than", K::LessThan},
      {"logic.greater_than", K::GreaterThan},
      {"module.split", K::Split},
      {"module.selector", K::Selector},
      {"module.vec_to_axis", K::VecToAxis},
      {"module.axis_to_vec", K::AxisToVec},
      {"module.vec_to_deflection", K::VecToDeflection},
  };
  const auto it = kinds.find(type);
  return it == kinds.end() ? K::Unknown : it->second;
}

}  // namespace tavix::graph
