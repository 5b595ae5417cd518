// A 32-node graph of compute kinds, with a plain node loop, shared by the steady-state
// allocation test and the compute benchmark. The loop mirrors what the graph tick does for
// compute nodes: gather each node's inputs from the outputs of this tick and evaluate it into
// its own reused output list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/testing/node_list.h"

namespace tavix::graph::testing {

// Wires a fixed set of nodes in the constructor, then evaluates them in one forward pass per call
// to tick. Links only point to nodes added earlier, so a pass in list order finds each input
// already computed in the same tick. Within a tick, outs carries values from node to node; across
// ticks, states holds what a node remembers, so a result can depend on the ticks run before it.
// Buffers are members rather than locals so that their memory is reused from tick to tick.
struct ComputeGraph {
  Graph graph;
  NodeStateTable states;
  // Both buses are handed to each compute_prepared call; nothing here fills or clears them between
  // ticks.
  core::BusMap working_bus;
  core::BusMap node_bus;
  std::vector<std::vector<core::Signal>> outs;
  // One scratch list serves all nodes. It grows to the longest input list, the five links of
  // select, and keeps that capacity.
  std::vector<core::Signal> inputs;

  ComputeGraph() {
    // Ids start at 0, so the id given to a node equals the index that add returns for it.
    NodeList list(0);
    const auto osc_a =
        list.add("generator.oscillator", R"({"shape": "sine", "freq_param": 3})", {});
    const auto osc_b = list.add("generator.oscillator", R"({"shape": "triangle"})", {});
    const auto knob = list.add("module.knob", R"({"value": 0.4})", {});
    const auto sum = list.add("math.add", "{}", {L(osc_a), L(osc_b)});
    const auto prod = list.add("math.multiply", "{}", {L(sum), L(knob)});
    const auto clamp = list.add("math.clamp", R"({"min": -1, "max": 1})", {L(prod)});
    const auto vec = list.add("module.axis_to_vec", "{}", {L(osc_a), L(osc_b)});
    const auto curve = list.add("module.response_curve",
                                R"({"points": [[0, 0], [0.5, 0.2], [1, 1]], "biases": [0.1, -0.1],
                               "scale_t": 0.3})",
                                {L(clamp), L(osc_b)}, 2);
    const auto vcurve = list.add("module.vec_response_curve", R"({"out_max": 0.9})", {L(vec)});
    const auto reshape = list.add(
        "module.vec_reshape",
        R"({"gain_pts": [[0, 1], [1, 0.8]], "boundary_pts": [[0, 1], [1, 1.2]]})", {L(vcurve)});
    const auto defl = list.add("module.vec_to_deflection", R"({"degrees": true})", {L(reshape)}, 2);
    // This is the twelfth node added, so L(axes, 1) below links to port 1 of index 11.
    const auto axes = list.add("module.vec_to_axis", "{}", {L(reshape)}, 2);
    const auto gt = list.add("logic.greater_than", "{}", {L(axes, 0), L(knob)});
    const auto lt = list.add("logic.less_than", R"({"or_equal": true})", {L(axes, 1), L(knob)});
    const auto both = list.add("logic.and", "{}", {L(gt), L(lt)});
    // Three outputs are declared because counter links to ports 1 and 2, and ports count from 0.
    const auto changed = list.add("logic.has_changed", R"({"hysteresis_pct": 5})", {L(clamp)}, 3);
    const auto counter = list.add("logic.counter", R"({"mode": "bounce", "max_param": 8})",
                                  {L(changed, 1), L(changed, 2)});
    const auto split =
        list.add("module.split", R"({"interpolate": true})", {L(osc_b), L(counter)}, 4);
    const auto select = list.add("module.selector", "{}",
                                 {L(osc_a), L(split, 0), L(split, 1), L(split, 2), L(split, 3)});
    const auto delay = list.add("logic.delay", R"({"mode": "delay_true", "time": 20})", {L(both)});
    const auto sh = list.add("module.sample_hold", "{}", {L(curve, 0), L(delay)});
    const auto avg =
        list.add("module.average", R"({"window_ms": 8, "spike_mad": 3})", {L(sh), L(vec)}, 2);
    const auto dc = list.add("module.dc_filter", "{}", {L(avg, 0)});
    const auto twoway =
        list.add("module.twoway_response_curve",
                 R"({"points_dn": [[0, 0], [1, 0.7]], "peak_hold_ms": 40})", {L(dc), L(osc_a)}, 2);
    const auto env =
        list.add("generator.envelope", R"({"mode": "hold", "sustain": 0.6})", {L(delay)});
    const auto mm = list.add("math.min_max", "{}", {L(twoway, 0), L(env), L(select)}, 2);
    const auto mr = list.add("math.map_range", R"({"in_min": -1, "in_max": 1, "out_min": 0,
                                             "out_max": 1})",
                             {L(mm, 0)});
    const auto q = list.add("math.quantize", R"({"factor": 16})", {L(mr)});
    const auto sw = list.add("module.switch", "{}", {L(both), L(delay)});
    const auto neg = list.add("math.negate", R"({"unipolar": true})", {L(q)});
    const auto div = list.add("math.divide", "{}", {L(neg), L(mm, 1), L(defl, 0)});
    list.add("subpatch.outlet", "{}", {L(div), L(sw)});
    graph = Graph::from_nodes(std::move(list.nodes));
    // Counted from the graph, since list.nodes has been moved from. tick indexes outs without a
    // bounds check, so one list per node must exist before the first tick.
    outs.resize(graph.nodes().size());
  }

  // As the top level of the graph tick runs a compute node: the inputs gathered into one reused
  // list, the state found by the node's position, the stored values copied in.
  void tick(float dt) {
    const std::vector<Node>& nodes = graph.nodes();
    const std::span<const PreparedNode> prepared = graph.prepared();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& node = nodes[i];
      // Resizing may leave values of the previous node in place, but the loop below overwrites
      // each entry. Nodes without links, such as the oscillators, get an empty list.
      inputs.resize(node.inputs.size());
      for (std::size_t k = 0; k < node.inputs.size(); ++k) {
        inputs[k] = read_link(node.inputs[k], outs);
      }
      NodeState& state = states.state_at(i, node.id);
      if (node.stored_values) {
        // Replaces the numbers before each evaluation, so for such a node changes made to them in
        // the last tick do not carry over.
        state.numbers.assign(node.stored_values->begin(), node.stored_values->end());
      }
      compute::compute_prepared(prepared[i], inputs, state, working_bus, node_bus, dt, outs[i]);
    }
  }
};

}  // namespace tavix::graph::testing
