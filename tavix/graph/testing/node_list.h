// Node lists for the graphs of the evaluator's tests and benchmarks: nodes numbered from a first
// id, with parameters from JSON text and inputs linked to earlier nodes by their index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"

namespace tavix::graph::testing {

// A parameter map from a JSON object text such as R"({"mode": "loop"})".
inline core::NodeParams params(std::string_view json_object) {
  core::NodeParams p;
  const core::Json j = core::Json::parse(json_object);
  for (auto it = j.begin(); it != j.end(); ++it) p.emplace(it.key(), it.value());
  return p;
}

// A node's parameter, or the text "missing" when it has none of that name, so that a failed
// comparison says what is absent.
inline const core::Json& param_or_missing(const Node& n, std::string_view key) {
  static const core::Json missing = "missing";
  const core::Json* j = core::find_param(n.params, key);
  return j ? *j : missing;
}

// A link to an output of the node at that index of the list.
inline NodeLink L(std::uint64_t node, std::uint64_t port = 0) {
  return NodeLink::to(node, port);
}

struct NodeList {
  explicit NodeList(std::uint64_t first_id) : first_id(first_id) {}

  // Appends a node; returns its index in the list.
  std::size_t add(std::string_view type, std::string_view params_json, std::vector<NodeLink> links,
                  std::uint64_t outputs = 1) {
    Node n = Node::create(first_id + nodes.size(), type, outputs);
    n.params = params(params_json);
    n.inputs = std::move(links);
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }

  std::uint64_t first_id;
  std::vector<Node> nodes;
};

// A self sink of `device`: its pins, each fed by its wires.
inline Node self_sink_node(std::uint64_t id, std::string device, std::vector<std::string> pins,
                           std::vector<std::vector<WireSource>> wiring) {
  Node n = Node::create(id, "device.sink", 0);
  n.key = device;
  n.self_sink = true;
  auto b = make_box<DeviceBinding>();
  b->device = std::move(device);
  b->pins = std::move(pins);
  b->wiring = std::move(wiring);
  n.binding = std::move(b);
  return n;
}

}  // namespace tavix::graph::testing
