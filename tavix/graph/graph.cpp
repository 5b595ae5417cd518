#include "tavix/graph/graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/dispatch.h"
#include "tavix/graph/feedback.h"
#include "tavix/graph/module_catalog.h"
#include "tavix/graph/preprocess.h"

namespace tavix::graph {

Node::Node() = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

Node Node::create(std::uint64_t id, std::string_view type, std::uint64_t output_count) {
  Node node;
  node.id = id;
  node.type = std::string(type);
  node.output_count = output_count;
  if (const CatalogEntry* entry = find_module(type)) {
    node.outputs.reserve(entry->outputs.size());
    for (const ModulePort& port : entry->outputs) node.outputs.push_back(port.name);
    node.output_count = std::max<std::uint64_t>(output_count, entry->outputs.size());
  }
  return node;
}

struct Graph::PreparedCell : PreparedStamp {
  std::mutex lock;  // taken only to rebuild
  std::vector<std::uint8_t> node_dirty;
  std::vector<PreparedNode> nodes;
  DeviceSettings settings;
};

Graph::Graph() : cell_(std::make_unique<PreparedCell>()), stamp_(cell_.get()) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

Graph Graph::from_nodes(std::vector<Node> nodes) {
  Graph g;
  g.nodes_ = std::move(nodes);
  g.refresh();
  return g;
}

Node& Graph::edit_node(std::size_t index) {
  PreparedCell& c = *cell_;
  if (c.node_dirty.size() < nodes_.size()) c.node_dirty.resize(nodes_.size(), 1);
  c.node_dirty[index] = 1;
  c.dirty.store(true, std::memory_order_release);
  return nodes_[index];
}

std::vector<Node>& Graph::edit_nodes() {
  cell_->generation.store(0, std::memory_order_release);
  cell_->dirty.store(true, std::memory_order_release);
  return nodes_;
}

std::span<const PreparedNode> Graph::prepared() const {
  return refresh().nodes;
}

const DeviceSettings& Graph::device_settings() const {
  return refresh().settings;
}

Graph::PreparedCell& Graph::refresh() const {
  // Installing the built-in kinds changes the generation, so it comes before the check.
  ensure_bus_kinds_installed();
  PreparedCell& c = *cell_;
  if (!c.dirty.load(std::memory_order_acquire) &&
      c.generation.load(std::memory_order_acquire) == evaluator_generation()) [[likely]] {
    return c;
  }
  return prepare_again();
}

// Apart from refresh, which runs several times per tick and mostly finds nothing to do.
Graph::PreparedCell& Graph::prepare_again() const {
  PreparedCell& c = *cell_;
  const std::lock_guard<std::mutex> hold(c.lock);
  const std::uint64_t gen = evaluator_generation();
  if (!c.dirty.load(std::memory_order_acquire) &&
      c.generation.load(std::memory_order_acquire) == gen) {
    return c;
  }
  const bool all = c.generation.load(std::memory_order_acquire) != gen ||
                   c.nodes.size() != nodes_.size() || c.node_dirty.size() != nodes_.size();
  c.nodes.resize(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (all || c.node_dirty[i] != 0) prepare_node(nodes_[i], c.nodes[i]);
  }
  c.node_dirty.assign(nodes_.size(), 0);
  // Depends on every node of the graph, so it is worked out again on every preparation.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    bool alone = node.self_sink && node.binding != nullptr;
    for (std::size_t k = 0; alone && k < nodes_.size(); ++k) {
      alone = k == i || !nodes_[k].binding || nodes_[k].binding->device != node.binding->device;
    }
    c.nodes[i].sink_wires_deferred = alone;
  }

  DeviceSettings s;
  // Only this graph's own nodes: a subpatch's devices belong to the child graph's settings.
  for (const Node& node : nodes_) {
    if (node.type != "device.source" || !node.key) continue;
    // A later node naming the same device replaces the earlier entry.
    s.devices.insert_or_assign(*node.key, DeviceCal::from_params(node.params));
  }
  for (const auto& [key, cal] : s.devices) {
    if (cal.calibration.accel_deadzone > 0.0f || cal.calibration.digital_triggers) {
      s.any_active = true;
    }
  }
  s.rebound = rebound_devices(nodes_);
  s.feedback_stream = graph_has_feedback_stream_module(nodes_);
  static std::atomic<std::uint64_t> settings_serials{1};
  s.serial = settings_serials.fetch_add(1, std::memory_order_relaxed);
  c.settings = std::move(s);
  c.settings_serial = c.settings.serial;
  c.generation.store(gen, std::memory_order_release);
  c.dirty.store(false, std::memory_order_release);
  return c;
}

std::vector<std::string> collect_json_strings(std::span<const core::Json> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const core::Json& v : values) {
    out.push_back(v.is_string() ? v.get_ref<const std::string&>() : std::string());
  }
  return out;
}

void TurnQueue::advance(float dt, float& mouse_total, float& stick_total) {
  std::erase_if(turns, [&](PendingTurn& t) {
    // A time that does not compare (NaN) pays a proportional share, and the turn then ends.
    const float step = t.seconds_left <= dt ? t.degrees : t.degrees * dt / t.seconds_left;
    t.degrees -= step;
    const float left = t.seconds_left - dt;
    t.seconds_left = std::isnan(left) ? 0.0f : std::max(left, 0.0f);
    (t.target == 0 ? mouse_total : stick_total) += step;
    return !(t.seconds_left > 0.0f);
  });
}

float StickTurnTracker::step(core::Vec2 first, core::Vec2 second, float dt) {
  auto length = [](core::Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); };
  auto bearing = [](core::Vec2 v) { return std::atan2(v.x, v.y) * 57.29578f; };
  if (mode != 0) {
    const core::Vec2 v = tracked_index == 0 ? first : second;
    if (length(v) >= 0.35f) {
      const float angle = bearing(v);
      float d = std::fmod(angle - last_angle + 540.0f, 360.0f);
      if (d < 0.0f) d += 360.0f;
      d -= 180.0f;
      pending += d;
      last_angle = angle;
      time_below = 0.0f;
    } else {
      time_below += dt;
      if (time_below >= 0.06f) mode = 0;
    }
  }
  // A stick let go of this tick leaves the other free to be picked up at once.
  if (mode == 0) {
    // The stronger stick starts tracking; the second one wins a tie.
    const bool pick_first = length(first) > length(second);
    const core::Vec2 v = pick_first ? first : second;
    if (length(v) >= 0.7f) {
      mode = 1;
      tracked_index = pick_first ? 0 : 1;
      last_angle = bearing(v);
      time_below = 0.0f;
    }
  }
  if (dt <= 0.0f || pending == 0.0f) return 0.0f;
  const float c = dt >= 0.025f ? pending : pending * dt / 0.025f;
  pending -= c;
  return c / dt;
}

}  // namespace tavix::graph
