// Branches of the per-channel kernel, one function per family. Internal to the compute folder.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"
#include "tavix/graph/compute/compute_params.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph::compute::detail {

// An input slot that holds a value.
inline bool present(std::span<const core::Signal> in, std::size_t k) {
  return k < in.size() && !in[k].is_empty();
}

// Input k as a number; missing or empty inputs read as fallback. Kept in line: the comparison
// and arithmetic kinds read two of them per node per tick.
[[gnu::always_inline]] inline float number_at(std::span<const core::Signal> in, std::size_t k,
                                              float fallback = 0.0f) {
  return present(in, k) ? in[k].as_f32() : fallback;
}

// The flag of a comparison kind with its second input read as the number `b`: what flag_of_two
// gives for it, and what a tick on changed inputs computes for a comparison with a place that
// never changes, whose number it reads once. False, with out untouched, for another kind.
[[gnu::always_inline]] inline bool flag_of_number(ComputeKind kind, bool or_equal,
                                                  const core::Signal& a, float b, bool& out) {
  switch (kind) {
    case ComputeKind::Equal:
      out = a.as_f32() == b;
      return true;
    case ComputeKind::NotEqual:
      out = a.as_f32() != b;
      return true;
    case ComputeKind::GreaterThan:
      out = or_equal ? a.as_f32() >= b : a.as_f32() > b;
      return true;
    case ComputeKind::LessThan:
      out = or_equal ? a.as_f32() <= b : a.as_f32() < b;
      return true;
    default:
      return false;
  }
}

// The logic and comparison kinds, whose one value is a flag of their first two inputs: `a` and
// `b` are inputs 0 and 1, the empty signal standing for a missing one (which reads false and 0,
// as a missing input does). False, with out untouched, for another kind. Kept in line: most
// chord nodes are of these kinds, and a tick on changed inputs takes them here with the inputs
// read in place, without the call into the family.
[[gnu::always_inline]] inline bool flag_of_two(ComputeKind kind, bool or_equal,
                                               const core::Signal& a, const core::Signal& b,
                                               bool& out) {
  switch (kind) {
    case ComputeKind::And:
      out = a.as_bool() && b.as_bool();
      return true;
    case ComputeKind::Or:
      out = a.as_bool() || b.as_bool();
      return true;
    case ComputeKind::Xor:
      out = a.as_bool() != b.as_bool();
      return true;
    case ComputeKind::Not:
      out = !a.as_bool();
      return true;
    default:
      // A comparison reads both inputs as numbers.
      return flag_of_number(kind, or_equal, a, b.as_f32(), out);
  }
}

// Input k, or the empty signal when there are fewer inputs.
inline const core::Signal& input_or_empty(std::span<const core::Signal> in, std::size_t k) {
  static constexpr core::Signal kNone;
  return k < in.size() ? in[k] : kNone;
}

// floor(x) as an index; negative and NaN give 0.
inline std::size_t floor_index(float x) {
  if (!(x >= 1.0f)) return 0;
  return static_cast<std::size_t>(std::floor(x));
}

// Math, logic and routing kinds: output `index` written into out, which the caller passes as
// the output's own slot so that the value is stored once. False, with out untouched, for a
// type this family does not know.
bool eval_math_logic(std::size_t index, std::span<const core::Signal> in, const ComputeParams& c,
                     core::Signal& out);

// Kinds that depend on time or on the history of their inputs. Each writes its outputs into out.
void eval_counter(std::span<const core::Signal> in, const ComputeParams& c, graph::NodeState& state,
                  std::vector<core::Signal>& out);
void eval_logic_delay(std::span<const core::Signal> in, const ComputeParams& c,
                      graph::NodeState& state, float dt, std::vector<core::Signal>& out);
// now: the monotonic clock reading in seconds.
void eval_module_delay(std::span<const core::Signal> in, const ComputeParams& c,
                       graph::NodeState& state, double now, std::vector<core::Signal>& out);
void eval_sample_hold(std::span<const core::Signal> in, const ComputeParams& c,
                      graph::NodeState& state, std::vector<core::Signal>& out);
// Also stores its four probe values in the state's last outputs.
void eval_envelope(std::span<const core::Signal> in, const ComputeParams& c,
                   graph::NodeState& state, float dt, std::vector<core::Signal>& out);
void eval_oscillator(std::span<const core::Signal> in, const ComputeParams& c,
                     graph::NodeState& state, float dt, std::vector<core::Signal>& out);
void eval_average(std::span<const core::Signal> in, const ComputeParams& c, graph::NodeState& state,
                  float dt, std::vector<core::Signal>& out);
void eval_dc_filter(std::span<const core::Signal> in, const ComputeParams& c,
                    graph::NodeState& state, float dt, std::vector<core::Signal>& out);

// Grows a state list to at least n entries.
template <class T>
void grow(std::vector<T>& list, std::size_t n, const T& fill = T{}) {
  if (list.size() < n) list.resize(n, fill);
}

}  // namespace tavix::graph::compute::detail
