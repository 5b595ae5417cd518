// A 32-node graph of compute kinds, with a plain node loop, shared by the steady-state
// allocation test and the compute benchmark. The loop mirrors what the graph tick does for
// compute nodes: gather each node's inputs from the outputs of this tick and evaluate it into
// its own reused output list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/engine/eval/compute/compute_node.h"
#include "tavix/engine/eval/graph.h"

namespace tavix::engine::eval::testing {

struct ComputeGraph {
  Graph graph;
  NodeStateTable states;
  core::BusMap working_bus;
  core::BusMap node_bus;
  std::vector<std::vector<core::Signal>> outs;
  std::vector<core::Signal> inputs;

  ComputeGraph() {
    std::vector<Node> nodes;
    auto add = [&](std::string_view type, std::string_view json, std::vector<NodeLink> links,
                   std::uint64_t outputs = 1) {
      Node n = Node::create(nodes.size(), type, outputs);
      const core::Json j = core::Json::parse(json);
      for (auto it = j.begin(); it != j.end(); ++it) n.params.emplace(it.key(), it.value());
      n.inputs = std::move(links);
      nodes.push_back(std::move(n));
      return nodes.size() - 1;
    };
    auto L = [](std::uint64_t node, std::uint64_t port = 0) { return NodeLink::to(node, port); };
    const auto osc_a = add("generator.oscillator", R"({"shape": "sine", "freq_param": 3})", {});
    const auto osc_b = add("generator.oscillator", R"({"shape": "triangle"})", {});
    const auto knob = add("module.knob", R"({"value": 0.4})", {});
    const auto sum = add("math.add", "{}", {L(osc_a), L(osc_b)});
    const auto prod = add("math.multiply", "{}", {L(sum), L(knob)});
    const auto clamp = add("math.clamp", R"({"min": -1, "max": 1})", {L(prod)});
    const auto vec = add("module.axis_to_vec", "{}", {L(osc_a), L(osc_b)});
    const auto curve = add("module.response_curve",
                           R"({"points": [[0, 0], [0.5, 0.2], [1, 1]], "biases": [0.1, -0.1],
                               "scale_t": 0.3})",
                           {L(clamp), L(osc_b)}, 2);
    const auto vcurve = add("module.vec_response_curve", R"({"out_max": 0.9})", {L(vec)});
    const auto reshape =
        add("module.vec_reshape",
            R"({"gain_pts": [[0, 1], [1, 0.8]], "boundary_pts": [[0, 1], [1, 1.2]]})", {L(vcurve)});
    const auto defl = add("module.vec_to_deflection", R"({"degrees": true})", {L(reshape)}, 2);
    const auto axes = add("module.vec_to_axis", "{}", {L(reshape)}, 2);
    const auto gt = add("logic.greater_than", "{}", {L(axes, 0), L(knob)});
    const auto lt = add("logic.less_than", R"({"or_equal": true})", {L(axes, 1), L(knob)});
    const auto both = add("logic.and", "{}", {L(gt), L(lt)});
    const auto changed = add("logic.has_changed", R"({"hysteresis_pct": 5})", {L(clamp)}, 3);
    const auto counter = add("logic.counter", R"({"mode": "bounce", "max_param": 8})",
                             {L(changed, 1), L(changed, 2)});
    const auto split = add("module.split", R"({"interpolate": true})", {L(osc_b), L(counter)}, 4);
    const auto select = add("module.selector", "{}",
                            {L(osc_a), L(split, 0), L(split, 1), L(split, 2), L(split, 3)});
    const auto delay = add("logic.delay", R"({"mode": "delay_true", "time": 20})", {L(both)});
    const auto sh = add("module.sample_hold", "{}", {L(curve, 0), L(delay)});
    const auto avg =
        add("module.average", R"({"window_ms": 8, "spike_mad": 3})", {L(sh), L(vec)}, 2);
    const auto dc = add("module.dc_filter", "{}", {L(avg, 0)});
    const auto twoway =
        add("module.twoway_response_curve",
            R"({"points_dn": [[0, 0], [1, 0.7]], "peak_hold_ms": 40})", {L(dc), L(osc_a)}, 2);
    const auto env = add("generator.envelope", R"({"mode": "hold", "sustain": 0.6})", {L(delay)});
    const auto mm = add("math.min_max", "{}", {L(twoway, 0), L(env), L(select)}, 2);
    const auto mr = add("math.map_range", R"({"in_min": -1, "in_max": 1, "out_min": 0,
                                             "out_max": 1})",
                        {L(mm, 0)});
    const auto q = add("math.quantize", R"({"factor": 16})", {L(mr)});
    const auto sw = add("module.switch", "{}", {L(both), L(delay)});
    const auto neg = add("math.negate", R"({"unipolar": true})", {L(q)});
    const auto div = add("math.divide", "{}", {L(neg), L(mm, 1), L(defl, 0)});
    add("subpatch.outlet", "{}", {L(div), L(sw)});
    graph = Graph::from_nodes(std::move(nodes));
    outs.resize(graph.nodes.size());
  }

  void tick(float dt) {
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
      const Node& node = graph.nodes[i];
      inputs.clear();
      for (const NodeLink& link : node.inputs) inputs.push_back(read_link(link, outs));
      NodeState& state = node_state_or_default(states, node.id);
      compute::compute_node(node, inputs, state, working_bus, node_bus, dt, outs[i]);
    }
  }
};

}  // namespace tavix::engine::eval::testing
