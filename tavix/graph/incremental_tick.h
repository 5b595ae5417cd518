// The tick of a graph told which samples changed, for graphs whose nodes between the device
// sources and the self sinks are pure functions of their inputs and parameters: only the nodes
// downstream of a changed sample are evaluated again, every other output is the last tick's.
#pragma once

#include <cstdint>
#include <span>

#include "tavix/graph/change_set.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/preprocess.h"

namespace tavix::graph {

// Works out state.incremental from the buses and node outputs a full tick just left; the plan
// says it is unusable when the graph, its settings or the tick do not allow it.
void make_incremental_plan(const Graph& graph, const InputSamples& samples, std::uint64_t layout,
                           std::span<const std::vector<core::Signal>> outs, const NodeState& g,
                           EvalState& state);

// The tick when only the samples in `changed` differ from the last tick's; false when the plan
// does not hold for this tick or everything changed, and then the caller runs the full tick,
// which leaves what this one may have begun as the full tick leaves it.
bool incremental_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                      std::uint64_t layout, ChangedSamples changed, float dt, EvalState& state);

}  // namespace tavix::graph
