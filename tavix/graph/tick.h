// One evaluation of a graph: device preprocessing, the node loop, the post passes. The mapping
// engine calls it for every input event and every timed advance, after writing the latest
// device values into its input samples, and reads the evaluation state afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "tavix/graph/change_set.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/preprocess.h"

namespace tavix::graph {

// dt: seconds since the previous tick, passed unchanged to every step that integrates time.
// Allocates nothing per tick in steady state when capture is disabled (the capture tables are
// rebuilt every tick when it is on). Reports no error.
void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     float dt, EvalState& state);
// The same with the layout number of the samples map (see preprocess_device_signals).
void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     std::uint64_t samples_layout, float dt, EvalState& state);

// The same for a caller that knows which samples changed since the last tick of this evaluation
// state (see ChangedSamples). A graph of device sources, nodes that are pure functions of their
// inputs and self sinks, with no step that works on several pins or in time, then evaluates
// again only what the changes reach (see incremental_tick); the evaluation state ends as the
// full tick would leave it, down to every slot of its buses. Told that everything changed, it is
// the full tick, which leaves the incremental plan behind; the next told a few changes makes it.
void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     std::uint64_t samples_layout, ChangedSamples changed, float dt,
                     EvalState& state);

}  // namespace tavix::graph
