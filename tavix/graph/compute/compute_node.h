// Evaluates one compute node for one tick: the kind is chosen by the node's type string, the
// node's persistent state is read and written, and the outputs are returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/prepared.h"

namespace tavix::graph::compute {

// The monotonic clock that stamps "module.delay" samples. Only that kind reads it; every other
// kind integrates the tick's time step.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual double now_seconds() const = 0;
};

// The engine's steady clock.
class SteadyClock final : public MonotonicClock {
 public:
  double now_seconds() const override;
};

// Constant-initialized, so the default argument below costs no call on the tick path.
extern const SteadyClock kSteadyClock;

inline const MonotonicClock& steady_clock() {
  return kSteadyClock;
}

// The compute kind of the node and its typed record (out.compute, out.params): the built-in
// kinds read their parameters here, the hook kinds through their installed prepare step.
void prepare_compute(const Node& node, PreparedNode& out);

// Evaluates a prepared node into out, reusing out's storage, so a tick that keeps one output
// list per node allocates nothing once the lists have their sizes.
void compute_prepared(const PreparedNode& prepared, std::span<const core::Signal> inputs,
                      NodeState& state, core::BusView working_bus, core::BusView node_bus, float dt,
                      std::vector<core::Signal>& out, const MonotonicClock& clock = steady_clock());

// Prepares and evaluates in one call (for callers that hold a bare node, not a graph).
void compute_node(const Node& node, std::span<const core::Signal> inputs, NodeState& state,
                  core::BusView working_bus, core::BusView node_bus, float dt,
                  std::vector<core::Signal>& out, const MonotonicClock& clock = steady_clock());

// The same, returning a new list.
std::vector<core::Signal> compute_node(const Node& node, std::span<const core::Signal> inputs,
                                       NodeState& state, core::BusView working_bus,
                                       core::BusView node_bus, float dt);

// Drops the third aim output (index 2) from a node declared with fewer than three outputs.
void rws_trim_outputs(std::vector<core::Signal>& outputs, std::uint64_t output_count);

// Builds a signal of a declared macro port kind from the two candidate values; the empty kind
// means "any".
core::Signal coerce_signal(core::SignalKind kind, const core::Signal& primary,
                           const core::Signal& secondary);

// A "module.switch" kept outside any graph: each false-to-true change of the fed value toggles
// it; feeding the same value again changes nothing.
class StandaloneNode {
 public:
  bool feed_bool(bool value);

  NodeState state;
  std::optional<bool> last_fed;
};

}  // namespace tavix::graph::compute
