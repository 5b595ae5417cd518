// The AutoMap response curves: the stateless and two-way curves applied in place to chosen pins
// of the node's own collector bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph {

// Seeds "collector:<key>", reshapes the pins named by "am_curve_pin" there, and leaves the
// curve's input list in inputs and its output list in outputs (both [empty] without a pin).
// The AutoMap curve's parameters: its collector seeding, "am_curve_pin", the curve of its type
// and "absolute" for the two-way form.
struct AutomapCurveParams {
  AutomapParams automap;
  std::string pin;
  bool twoway = false;
  curves::CurveSpec curve;
  curves::TwowaySpec twoway_spec;

  static AutomapCurveParams from_node(const Node& node);
};

void eval_automap_response_curve(const AutomapCurveParams& params, std::uint64_t key,
                                 const core::BusMap& working_bus, core::BusMap& node_bus,
                                 NodeStateTable& table, float dt, std::vector<core::Signal>& inputs,
                                 std::vector<core::Signal>& outputs);
// The same, reading the node's parameters on the call.
void eval_automap_response_curve(const Node& node, std::uint64_t key,
                                 const core::BusMap& working_bus, core::BusMap& node_bus,
                                 NodeStateTable& table, float dt, std::vector<core::Signal>& inputs,
                                 std::vector<core::Signal>& outputs);

}  // namespace tavix::graph
