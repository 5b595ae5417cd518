#include "tavix/graph/incremental_tick.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/changed_tick.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/preprocess.h"

namespace tavix::graph {
namespace {

using core::Signal;
using IPlan = IncrementalPlan;

// The most changed samples a tick takes; more take the full tick.
constexpr std::size_t kMostIncrementalChanges = 16;

// The bank of a target left unwritten by the last tick.
constexpr core::BankId kNoBank = ~core::BankId{0};

// Kinds whose outputs are a function of their inputs and parameters alone: no state, no time,
// nothing read from a bus. Every other kind is evaluated on every tick.
bool incr_pure_kind(ComputeKind k) {
  switch (k) {
    case ComputeKind::Constant:
    case ComputeKind::Add:
    case ComputeKind::Subtract:
    case ComputeKind::Multiply:
    case ComputeKind::Divide:
    case ComputeKind::Abs:
    case ComputeKind::Negate:
    case ComputeKind::Clamp:
    case ComputeKind::MinMax:
    case ComputeKind::MapRange:
    case ComputeKind::Quantize:
    case ComputeKind::And:
    case ComputeKind::Or:
    case ComputeKind::Xor:
    case ComputeKind::Not:
    case ComputeKind::Equal:
    case ComputeKind::NotEqual:
    case ComputeKind::LessThan:
    case ComputeKind::GreaterThan:
      return true;
    default:
      return false;
  }
}

// Reads its inputs only from nodes before it (a later one has not produced anything yet when
// the full tick reads it).
bool incr_pure_node(const Node& n, const PreparedNode& p, std::size_t j) {
  if (p.route != NodeRoute::Compute || p.compute_entry != nullptr || p.is_device_source ||
      p.after_step != nullptr || n.subpatch || n.binding || n.stored_values ||
      n.output_count == 0 || !incr_pure_kind(p.compute)) {
    return false;
  }
  return std::all_of(n.inputs.begin(), n.inputs.end(),
                     [&](const NodeLink& l) { return l.present != 1 || l.node < j; });
}

bool incr_graph_allows(const Graph& graph) {
  if (!settings_allow_changed_ticks(graph.device_settings())) return false;
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    if (!plain_device_source(nodes[j], prepared[j]) && !incr_pure_node(nodes[j], prepared[j], j) &&
        !plain_self_sink(nodes[j], prepared[j])) {
      return false;
    }
  }
  return true;
}

bool incr_entries(const Graph& graph, const InputSamples& samples, const EvalState& state,
                  IPlan& plan) {
  const DeviceSettings& settings = graph.device_settings();
  for (const auto& [key, value] : samples) {
    if (is_motion_sample(key.pin)) return false;  // corrected as triples, the accelerometer in time
    const auto bank = state.source_bus.find_bank(key.bank);
    const auto pin = state.source_bus.find_pin(key.pin);
    if (!bank || !pin) return false;
    IPlan::Entry& e = plan.entries.emplace_back();
    e.sample = &value;
    e.shape = sample_shape(key.pin);
    e.cal = &sample_calibration(settings, key.bank);
    e.slot = {*bank, *pin};
    const Signal* s = slot_value(state.source_bus, e.slot);
    const Signal* w = slot_value(state.working_bus, e.slot);
    e.quick = s != nullptr && w != nullptr && !s->is_empty() && s->same_bits(*w) &&
              s->same_bits(correct_sample(e.shape, value, *e.cal));
  }
  // By their places in the map, so that a tick finds a changed sample's entry by halving.
  std::sort(plan.entries.begin(), plan.entries.end(),
            [](const IPlan::Entry& a, const IPlan::Entry& b) {
              return std::less<const Signal*>{}(a.sample, b.sample);
            });
  return true;
}

// The source outputs reading each sample's slot, each holding what the slot holds.
bool incr_reads(const Graph& graph, std::span<const std::vector<Signal>> outs,
                const EvalState& state, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const core::BusMap& working = state.working_bus;
  std::vector<std::pair<std::uint32_t, IPlan::Port>> found;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    if (!plain_device_source(nodes[j], graph.prepared()[j])) continue;
    const Node& n = nodes[j];
    const auto bank = working.find_bank(*n.key);
    if (!bank) continue;
    for (std::size_t i = 0; i < n.outputs.size() && i < n.output_count; ++i) {
      const std::string_view name = n.outputs[i];
      if (name.empty()) continue;
      auto pin = core::pin_catalog().index_of(name);
      if (!pin) pin = working.find_pin(name);
      if (!pin) continue;
      const IPlan::Slot slot{*bank, *pin};
      const auto e = std::find_if(plan.entries.begin(), plan.entries.end(), [&](const auto& x) {
        return x.slot.bank == slot.bank && x.slot.pin == slot.pin;
      });
      if (e == plan.entries.end()) continue;  // holds what preprocessing writes, the same each tick
      if (!e->quick) continue;                // a change of the sample takes the full tick
      if (i >= outs[j].size() || !outs[j][i].same_bits(*slot_value(working, slot))) return false;
      found.emplace_back(static_cast<std::uint32_t>(e - plan.entries.begin()),
                         IPlan::Port{static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i)});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [entry, port] : found) {
    IPlan::Entry& e = plan.entries[entry];
    if (e.count == 0) e.first = static_cast<std::uint32_t>(plan.reads.size());
    ++e.count;
    plan.reads.push_back(port);
  }
  return true;
}

// The pure nodes reading each node output, by the outputs' places in port_first.
void incr_readers(const Graph& graph, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::size_t n = nodes.size();
  const std::uint32_t ports = plan.port_first[n];
  // The output a link reads, or none for a link that reads the empty signal on every tick.
  const auto read_place = [&](const NodeLink& l) -> std::optional<std::uint32_t> {
    if (l.present != 1 || l.node >= n) return std::nullopt;
    const std::uint32_t at = plan.port_first[l.node];
    if (l.port >= plan.port_first[l.node + 1] - at) return std::nullopt;
    return at + static_cast<std::uint32_t>(l.port);
  };
  plan.reader_first.assign(ports + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    if (nodes[j].binding) continue;
    for (const NodeLink& l : nodes[j].inputs) {
      if (const auto at = read_place(l)) ++plan.reader_first[*at + 1];
    }
  }
  for (std::uint32_t i = 0; i < ports; ++i) plan.reader_first[i + 1] += plan.reader_first[i];
  plan.readers.assign(plan.reader_first[ports], 0);
  std::vector<std::uint32_t> next(plan.reader_first.begin(), plan.reader_first.end() - 1);
  for (std::size_t j = 0; j < n; ++j) {
    if (nodes[j].binding) continue;
    for (const NodeLink& l : nodes[j].inputs) {
      if (const auto at = read_place(l)) plan.readers[next[*at]++] = static_cast<std::uint32_t>(j);
    }
  }
}

// The output slots each node output is copied into, each holding the output's value.
bool incr_targets(const Graph& graph, std::span<const std::vector<Signal>> outs,
                  const EvalState& state, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::size_t n = nodes.size();
  const core::BusMap& output = state.output_bus;
  plan.port_first.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    plan.port_first[j + 1] = plan.port_first[j] + static_cast<std::uint32_t>(outs[j].size());
  }
  std::vector<std::pair<std::uint32_t, IPlan::Slot>> found;
  for (std::size_t j = 0; j < n; ++j) {
    if (!nodes[j].binding) continue;
    const SelfSinkPlan* sink = graph.prepared()[j].self_sink.get<SelfSinkPlan>();
    const DeviceBinding& b = *nodes[j].binding;
    const auto bank = output.find_bank(b.device);
    for (std::size_t p = 0; p < sink->pins.size(); ++p) {
      const SelfSinkPlan::Pin& pin = sink->pins[p];
      if (pin.count != 1) continue;
      const WireSource& w = sink->sources[pin.first];
      // A wire from no output reads nothing, the same each tick.
      if (w.node >= n || w.node == j || w.port >= outs[w.node].size()) continue;
      const Signal& v = outs[w.node][w.port];
      auto id = pin.id;
      if (!id) id = output.find_pin(b.pins[p]);
      const std::uint32_t from = plan.port_first[w.node] + static_cast<std::uint32_t>(w.port);
      if (v.is_empty()) {
        // Left unwritten: a change of the output takes the full tick, which makes the slot.
        found.emplace_back(from, IPlan::Slot{kNoBank, 0});
        continue;
      }
      if (!bank || !id) return false;
      const IPlan::Slot target{*bank, *id};
      const Signal* held = slot_value(output, target);
      if (held == nullptr || !held->same_bits(v)) return false;
      found.emplace_back(from, target);
    }
  }
  // A slot written twice keeps the later value, which a change of the earlier must not replace.
  for (std::size_t a = 0; a < found.size(); ++a) {
    for (std::size_t c = a + 1; c < found.size(); ++c) {
      if (found[a].second.bank != kNoBank && found[a].second.bank == found[c].second.bank &&
          found[a].second.pin == found[c].second.pin) {
        return false;
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint32_t ports = plan.port_first[n];
  plan.target_first.assign(ports + 1, 0);
  for (const auto& f : found) ++plan.target_first[f.first + 1];
  for (std::uint32_t i = 0; i < ports; ++i) plan.target_first[i + 1] += plan.target_first[i];
  for (const auto& f : found) plan.targets.push_back(f.second);
  plan.sources.clear();
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = plan.port_first[j]; i < plan.port_first[j + 1]; ++i) {
      for (std::uint32_t t = plan.target_first[i]; t < plan.target_first[i + 1]; ++t) {
        plan.sources.push_back({j, i - plan.port_first[j]});
      }
    }
  }
  return true;
}

// The output slots a changed output is copied into, queued for writing.
void incr_queue(IPlan& plan, std::uint32_t node, std::uint32_t port) {
  const std::uint32_t at = plan.port_first[node] + port;
  if (at + 1 >= plan.target_first.size()) return;
  for (std::uint32_t t = plan.target_first[at]; t < plan.target_first[at + 1]; ++t) {
    plan.written.push_back(t);
  }
}

// Marks the readers of a changed node output for evaluation, counting those not marked yet into
// `pending`; the first of them, or the node count.
std::size_t incr_mark_readers(IPlan& plan, std::uint32_t node, std::uint32_t port,
                              std::size_t& pending) {
  const std::uint32_t at = plan.port_first[node] + port;
  const std::uint32_t first = plan.reader_first[at];
  const std::uint32_t end = plan.reader_first[at + 1];
  for (std::uint32_t r = first; r < end; ++r) {
    std::uint8_t& dirty = plan.dirty[plan.readers[r]];
    pending += dirty == 0 ? 1 : 0;
    dirty = 1;
  }
  // Readers are listed in node order.
  return first < end ? plan.readers[first] : plan.dirty.size();
}

// The value a target is given: the output it copies.
const Signal& incr_target_value(const IPlan& plan, std::uint32_t t) {
  const IPlan::Port from = plan.sources[t];
  return plan.outs[from.node][from.port];
}

}  // namespace

void make_incremental_plan(const Graph& graph, const InputSamples& samples, std::uint64_t layout,
                           std::span<const std::vector<Signal>> outs, const NodeState& g,
                           EvalState& state) {
  IPlan& plan = state.incremental;
  plan.usable = false;
  plan.entries.clear();
  plan.reads.clear();
  plan.targets.clear();
  if (!begin_changed_tick_plan(plan, graph, samples, layout, g, state) ||
      !incr_graph_allows(graph) || !incr_entries(graph, samples, state, plan) ||
      !incr_reads(graph, outs, state, plan) || !incr_targets(graph, outs, state, plan)) {
    return;
  }
  incr_readers(graph, plan);
  const std::size_t n = graph.nodes().size();
  plan.outs.resize(n);
  std::size_t widest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    plan.outs[j].assign(outs[j].begin(), outs[j].end());
    widest = std::max(widest, graph.nodes()[j].inputs.size());
  }
  plan.dirty.assign(n, 0);
  plan.written.clear();
  plan.written.reserve(plan.targets.size());
  plan.inputs.resize(widest);
  plan.writes.reserve(kMostIncrementalChanges);
  plan.result.reserve(16);
  plan.usable = true;
}

bool incremental_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                      std::uint64_t layout, std::span<const Signal* const> changed, float dt,
                      EvalState& state) {
  IPlan& plan = state.incremental;
  if (!changed_tick_plan_holds(plan, graph, samples, layout, state)) return false;
  if (changed.size() > kMostIncrementalChanges) return false;
  NodeState& g = node_state_or_default(table, kGraphStateKey);
  if (g.rebound_state.get() != plan.rebound || !graph_state_quiet(g)) return false;
  std::vector<std::pair<const IPlan::Entry*, Signal>>& writes = plan.writes;
  writes.clear();
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const auto e = std::partition_point(
        plan.entries.begin(), plan.entries.end(),
        [&](const IPlan::Entry& x) { return std::less<const Signal*>{}(x.sample, changed[i]); });
    if (e == plan.entries.end() || e->sample != changed[i] || !e->quick) return false;
    const Signal v = correct_sample(e->shape, *changed[i], *e->cal);
    if (v.is_empty()) return false;  // an empty value is no value: the slot is not written
    writes.emplace_back(&*e, v);
  }
  // From here on the plan's outputs move; a tick that cannot finish drops the plan, and the full
  // tick the caller runs then works everything out again.
  plan.usable = false;
  plan.written.clear();
  std::size_t first_dirty = plan.dirty.size();
  // Nodes marked and not evaluated yet: the walk ends after the last of them.
  std::size_t pending = 0;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const auto& [e, v] = writes[i];
    for (std::uint32_t r = e->first; r < e->first + e->count; ++r) {
      const IPlan::Port at = plan.reads[r];
      Signal& out = plan.outs[at.node][at.port];
      if (out.same_bits(v)) continue;
      out = v;
      incr_queue(plan, at.node, at.port);
      first_dirty = std::min(first_dirty, incr_mark_readers(plan, at.node, at.port, pending));
    }
  }
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  const std::span<const std::vector<Signal>> outs(plan.outs.data(), plan.outs.size());
  for (std::size_t j = first_dirty; pending != 0 && j < plan.dirty.size(); ++j) {
    if (plan.dirty[j] == 0) continue;
    plan.dirty[j] = 0;
    --pending;
    const Node& node = nodes[j];
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      plan.inputs[i] = read_link(node.inputs[i], outs);
    }
    NodeState& ns = table.state_at(j, node.id);
    compute::compute_prepared(prepared[j], std::span(plan.inputs.data(), node.inputs.size()), ns,
                              state.working_bus, state.node_bus, dt, plan.result);
    std::vector<Signal>& own = plan.outs[j];
    if (own.size() != plan.result.size()) {
      std::fill(plan.dirty.begin() + static_cast<std::ptrdiff_t>(j), plan.dirty.end(), 0);
      return false;  // a new shape: the outputs' places on the plan are gone
    }
    for (std::size_t k = 0; k < own.size(); ++k) {
      if (own[k].same_bits(plan.result[k])) continue;
      own[k] = plan.result[k];
      const auto node_at = static_cast<std::uint32_t>(j);
      const auto port = static_cast<std::uint32_t>(k);
      incr_queue(plan, node_at, port);
      incr_mark_readers(plan, node_at, port, pending);
    }
  }
  for (const std::uint32_t t : plan.written) {
    // A slot to make, or one the full tick would leave unwritten.
    if (plan.targets[t].bank == kNoBank || incr_target_value(plan, t).is_empty()) return false;
  }

  clear_tick_captures(state);
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const auto& [e, v] = writes[i];
    state.source_bus.overwrite(e->slot.bank, e->slot.pin, v);
    state.working_bus.overwrite(e->slot.bank, e->slot.pin, v);
  }
  for (const std::uint32_t t : plan.written) {
    state.output_bus.overwrite(plan.targets[t].bank, plan.targets[t].pin,
                               incr_target_value(plan, t));
  }
  // The rebound pass's clock runs on whether or not it has sticks to watch.
  g.rebound_state->now += dt;
  plan.usable = true;
  return true;
}

}  // namespace tavix::graph
