// The AutoMap response curves: the stateless and two-way curves applied in place to chosen pins
// of the node's own collector bank.
#pragma once

#include <cstdint>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"

namespace tavix::engine::eval {

// Seeds "collector:<key>", reshapes the pins named by "am_curve_pin" there, and leaves the
// curve's input list in inputs and its output list in outputs (both [empty] without a pin).
void eval_automap_response_curve(const Node& node, std::uint64_t key,
                                 const core::BusMap& working_bus, core::BusMap& node_bus,
                                 NodeStateTable& table, float dt, std::vector<core::Signal>& inputs,
                                 std::vector<core::Signal>& outputs);

}  // namespace tavix::engine::eval
