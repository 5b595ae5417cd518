// Node dispatch by type string: every node is evaluated by the module evaluator its type
// selects (when installed), by the inline AutoMap collector, as a nested subpatch, or by the
// compute path. The top-level node loop of the tick and the evaluation of subpatch child graphs
// share this dispatch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

using SignalLists = CaptureTable<std::uint64_t, std::vector<core::Signal>>;
using ScopeTraces = CaptureList<ScopeTrace>;

// What one level of evaluation reads and writes besides its own output lists.
struct LevelContext {
  const core::BusMap& working_bus;
  core::BusMap& node_bus;
  NodeStateTable& table;
  float dt = 0.0f;
  AliasMap& alias_map;
  ScopeTraces& scope_traces;
  SignalLists& display_values;
  SignalLists& captured_outputs;
  bool capture = true;
  // Set only for the top level of a tick.
  core::BusMap* output_bus = nullptr;
  CaptureTable<PortRef, core::Signal, PortRefHash>* port_values = nullptr;
};

// Each link resolved against the output lists, in port order, into out (reused).
void gather_inputs(std::span<const NodeLink> links, std::span<const std::vector<core::Signal>> outs,
                   std::vector<core::Signal>& out);

// Evaluates the nodes of graph in list order into outs (one list per node, reused). The top
// level (ctx.output_bus set) keys nodes by id and runs the device-sink routing; a child level
// keys them from seed and reads "subpatch.inlet" nodes from inlets.
void eval_level(const Graph& graph, std::span<const core::Signal> inlets, std::uint64_t seed,
                LevelContext& ctx, std::vector<std::vector<core::Signal>>& outs);

// Evaluates a subpatch's child graph with its inlet values; returns the child's output lists.
std::vector<std::vector<core::Signal>> eval_subpatch(
    const Graph& child, std::span<const core::Signal> inlets, NodeStateTable& table,
    const core::BusMap& working_bus, core::BusMap& node_bus, ScopeTraces& scope_traces,
    SignalLists& display_values, SignalLists& captured_outputs, AliasMap& alias_map,
    std::uint64_t seed, float dt, bool capture);

// The sample a scope trace shows for one input.
std::pair<std::uint32_t, float> scope_trace_value(const core::Signal& s);

// The list followed by one (held, direction) point per element from the two-way curve state.
std::vector<core::Signal> twoway_display_points(std::span<const core::Signal> list,
                                                const NodeState* state);
// The same into out, reusing its storage.
void twoway_display_points(std::span<const core::Signal> list, const NodeState* state,
                           std::vector<core::Signal>& out);

}  // namespace tavix::graph
