// The AutoMap response curves: the stateless and two-way curves applied in place to chosen pins
// of the node's own collector bank.
#pragma once

#include <array>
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
  // The pins the curve reads and writes for pin, with what each write touches besides: the
  // axes of a two-axis pin, the two-axis parent of an axis pin, the output marker of a MIDI pin.
  struct CurvePin {
    std::string name;
    std::array<std::string, 2> axes;  // "" for none
    std::string parent;               // "" for none
    bool x_axis = false;              // name ends "_x": the parent's x component
    std::string marker;               // "" for no MIDI pin
  };
  std::vector<CurvePin> pins;
  bool twoway = false;
  curves::CurveSpec curve;
  curves::TwowaySpec twoway_spec;

  static AutomapCurveParams from_node(const Node& node);
};

void eval_automap_response_curve(const AutomapCurveParams& params, std::uint64_t key,
                                 core::BusView working_bus, core::MutableBusView node_bus,
                                 NodeStateTable& table, float dt, std::vector<core::Signal>& inputs,
                                 std::vector<core::Signal>& outputs);
// The same, reading the node's parameters on the call.
void eval_automap_response_curve(const Node& node, std::uint64_t key, core::BusView working_bus,
                                 core::MutableBusView node_bus, NodeStateTable& table, float dt,
                                 std::vector<core::Signal>& inputs,
                                 std::vector<core::Signal>& outputs);

}  // namespace tavix::graph
