/*
 * Builds nodes and graphs, resolves links between node outputs, caches a graph's device settings
 * and advances queued turns. A node takes its port names from the module catalogue when it is
 * created, and links are read against the output lists produced so far.
 */
#include "tavix/engine/eval/graph.h"

#include <algorithm>

#include "tavix/engine/eval/module_catalog.h"

namespace tavix::engine::eval {

// A link that is unset or points past the produced outputs reads as an empty signal.
Signal read_link(const NodeLink& link, std::span<const std::vector<Signal>> outs) {
  if (link.present != 1) return Signal::empty();
  if (link.node >= outs.size()) return Signal::empty();
  const std::vector<Signal>& produced = outs[link.node];
  if (link.port >= produced.size()) return Signal::empty();
  return produced[link.port];
}

Node::Node() = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

Node Node::create(std::uint64_t id, std::string_view type, std::uint64_t output_count) {
  Node node;
  node.id = id;
  node.type = std::string(type);
  node.output_count = output_count;
  if (const ModuleEntry* entry = find_module(type)) {
    node.outputs.reserve(entry->outputs.size());
    for (const ModulePort& port : entry->outputs) node.outputs.push_back(port.name);
    // The count never drops below the catalogue's: with 3 catalogue ports, asking for 1 gives 3,
    // and asking for 5 gives 5 but only 3 names.
    node.output_count = std::max<std::uint64_t>(output_count, entry->outputs.size());
  }
  return node;
}

Graph::Graph() : settings_(std::make_unique<SettingsCell>()) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

Graph Graph::from_nodes(std::vector<Node> nodes) {
  Graph g;
  g.nodes = std::move(nodes);
  return g;
}

const DeviceSettings& Graph::device_settings() const {
  // Computed on the first call only, so nodes changed after that do not show up in the result.
  std::call_once(settings_->once, [this] {
    DeviceSettings& s = settings_->value;
    // Only this graph's own nodes: a subpatch's devices belong to the child graph's settings.
    for (const Node& node : nodes) {
      if (node.type != "device.source" || !node.key) continue;
      // A later node naming the same device replaces the earlier entry.
      s.devices.insert_or_assign(*node.key, DeviceCal::from_params(node.params));
    }
    for (const auto& [key, cal] : s.devices) {
      if (cal.calibration.accel_deadzone > 0.0f || cal.calibration.digital_triggers) {
        s.any_active = true;
      }
    }
  });
  return settings_->value;
}

std::vector<std::string> collect_json_strings(std::span<const core::Json> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const core::Json& v : values) {
    out.push_back(v.is_string() ? v.get_ref<const std::string&>() : std::string());
  }
  return out;
}

NodeState& node_state_or_default(NodeStateTable& table, std::uint64_t key) {
  return table.try_emplace(key).first->second;
}

void TurnQueue::advance(float dt, float& mouse_total, float& stick_total) {
  for (PendingTurn& t : turns) {
    // Spreads the turn evenly over its time left: 90 degrees with 0.75 s left and dt 0.25 gives a
    // step of 30, leaving 60 degrees over 0.5 s. The last step takes the whole rest, so no time
    // left never becomes a divisor.
    const float step = t.seconds_left <= dt ? t.degrees : t.degrees * dt / t.seconds_left;
    t.degrees -= step;
    t.seconds_left = std::max(t.seconds_left - dt, 0.0f);
    (t.target == 0 ? mouse_total : stick_total) += step;
  }
  std::erase_if(turns, [](const PendingTurn& t) { return !(t.seconds_left > 0.0f); });
}

}  // namespace tavix::engine::eval
