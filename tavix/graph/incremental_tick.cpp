#include "tavix/graph/incremental_tick.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <functional>
#include <optional>
#include <utility>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/changed_tick.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/compute/compute_params.h"
#include "tavix/graph/compute/kernel.h"
#include "tavix/graph/compute/kinds.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/preprocess.h"

namespace tavix::graph {
namespace {

using core::Signal;
using IPlan = IncrementalPlan;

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

bool incr_entries(const Graph& graph, const InputSamples& samples, EvalState& state,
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
    e.fix = sample_fix(e.shape, *e.cal);
    if (e.quick) {
      e.source_place = state.source_bus.slot_place(e.slot.bank, e.slot.pin);
      e.working_place = state.working_bus.slot_place(e.slot.bank, e.slot.pin);
    }
  }
  make_entry_table(plan.entries, plan.entry_table);
  return true;
}

// Each node's first output place, its inputs' places and how it is computed again.
void incr_places(const Graph& graph, std::span<const std::vector<Signal>> outs, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  const std::size_t n = nodes.size();
  plan.port_first.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    plan.port_first[j + 1] = plan.port_first[j] + static_cast<std::uint32_t>(outs[j].size());
  }
  const std::uint32_t empty = plan.port_first[n];
  plan.outs.clear();
  for (std::size_t j = 0; j < n; ++j)
    plan.outs.insert(plan.outs.end(), outs[j].begin(), outs[j].end());
  plan.outs.push_back(Signal::empty());
  plan.input_first.assign(n + 1, 0);
  plan.input_places.clear();
  plan.steps.assign(n, IPlan::Step{});
  for (std::size_t j = 0; j < n; ++j) {
    for (const NodeLink& l : nodes[j].inputs) {
      // As the full tick reads it: a node after this one has produced nothing yet.
      const bool reads = l.present == 1 && l.node < j && l.port < outs[l.node].size();
      plan.input_places.push_back(
          reads ? plan.port_first[l.node] + static_cast<std::uint32_t>(l.port) : empty);
    }
    plan.input_first[j + 1] = static_cast<std::uint32_t>(plan.input_places.size());
    const PreparedNode& p = prepared[j];
    const compute::ComputeParams* c = p.params.get<compute::ComputeParams>();
    // A constant is computed apart from the kernels; every other pure kind by its kernel alone.
    if (!incr_pure_node(nodes[j], p, j) || p.compute == ComputeKind::Constant || c == nullptr ||
        c->output_count != outs[j].size()) {
      continue;
    }
    IPlan::Step& step = plan.steps[j];
    step.kernel = c;
    // Read in place: the places of inputs 0 and 1, the empty one standing for a missing input
    // as the empty signal does for the kernel.
    const std::uint32_t first = plan.input_first[j];
    const std::uint32_t count = plan.input_first[j + 1] - first;
    bool unused = false;
    if (outs[j].size() == 1 &&
        compute::detail::flag_of_two(c->kind, c->or_equal, Signal::empty(), Signal::empty(),
                                     unused)) {
      step.flag = c->kind;
      step.or_equal = c->or_equal;
      step.a = count > 0 ? plan.input_places[first] : empty;
      step.b = count > 1 ? plan.input_places[first + 1] : empty;
      step.at = plan.port_first[j];
    }
  }
}

// The source outputs reading each sample's slot, each holding what the slot holds.
bool incr_reads(const Graph& graph, std::span<const std::vector<Signal>> outs,
                const EvalState& state, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const core::BusMap& working = state.working_bus;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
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
                         plan.port_first[j] + static_cast<std::uint32_t>(i));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [entry, place] : found) {
    IPlan::Entry& e = plan.entries[entry];
    if (e.count == 0) e.first = static_cast<std::uint32_t>(plan.reads.size());
    ++e.count;
    plan.reads.push_back(place);
  }
  return true;
}

// The nodes reading each node output, by the outputs' places in port_first.
void incr_readers(const Graph& graph, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::size_t n = nodes.size();
  const std::uint32_t ports = plan.port_first[n];
  plan.reader_first.assign(ports + 1, 0);
  const auto each_read = [&](auto&& take) {
    for (std::size_t j = 0; j < n; ++j) {
      if (nodes[j].binding) continue;
      for (std::uint32_t i = plan.input_first[j]; i < plan.input_first[j + 1]; ++i) {
        if (plan.input_places[i] != ports) take(plan.input_places[i], j);
      }
    }
  };
  each_read([&](std::uint32_t at, std::size_t) { ++plan.reader_first[at + 1]; });
  for (std::uint32_t i = 0; i < ports; ++i) plan.reader_first[i + 1] += plan.reader_first[i];
  plan.readers.assign(plan.reader_first[ports], 0);
  std::vector<std::uint32_t> next(plan.reader_first.begin(), plan.reader_first.end() - 1);
  each_read([&](std::uint32_t at, std::size_t j) {
    plan.readers[next[at]++] = static_cast<std::uint32_t>(j);
  });
}

// The output slots each node output is copied into, each holding the output's value.
bool incr_targets(const Graph& graph, std::span<const std::vector<Signal>> outs,
                  EvalState& state, IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::size_t n = nodes.size();
  core::BusMap& output = state.output_bus;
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
  plan.sources.clear();
  plan.target_places.clear();
  for (const auto& f : found) {
    plan.targets.push_back(f.second);
    plan.sources.push_back(f.first);
    plan.target_places.push_back(
        f.second.bank == kNoBank ? nullptr : output.slot_place(f.second.bank, f.second.pin));
  }
  return true;
}

// What each output place may take in a tick on changed samples: 0 nothing (it never changes),
// 1 values alone (a flag, or a sample's place, written only with a value), 2 anything.
std::vector<std::uint8_t> incr_place_changes(const Graph& graph, const IPlan& plan) {
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  const std::size_t n = nodes.size();
  std::vector<std::uint8_t> takes(plan.port_first[n], 0);
  for (std::size_t j = 0; j < n; ++j) {
    const bool read = std::any_of(nodes[j].inputs.begin(), nodes[j].inputs.end(),
                                  [](const NodeLink& l) { return l.present == 1; });
    const bool source = plain_device_source(nodes[j], prepared[j]);
    // A node reading an input is computed again when that input changes; a source reading none
    // changes only where a sample is read.
    if (plan.steps[j].flag != ComputeKind::Unknown) {
      takes[plan.steps[j].at] = 1;
    } else if (read || !source) {
      for (std::uint32_t at = plan.port_first[j]; at < plan.port_first[j + 1]; ++at) {
        takes[at] = read ? 2 : 0;
      }
    }
  }
  for (const std::uint32_t at : plan.reads) takes[at] = std::max<std::uint8_t>(takes[at], 1);
  return takes;
}

// Whether every target a tick may queue is written without the full tick: a slot the last tick
// left unwritten is made, and an output that turns empty leaves its slot unwritten, only by the
// full tick. A slot fed by an output that never changes is never queued.
bool incr_targets_sure(std::span<const std::uint8_t> takes, const IPlan& plan) {
  for (std::size_t t = 0; t < plan.targets.size(); ++t) {
    const std::uint8_t k = takes[plan.sources[t]];
    if (k == 2 || (k == 1 && plan.targets[t].bank == kNoBank)) return false;
  }
  return true;
}

// The comparisons with a place that never changes (the empty one for a missing input among them)
// read its number once, now.
void incr_fixed_numbers(std::span<const std::uint8_t> takes, IPlan& plan) {
  for (IPlan::Step& step : plan.steps) {
    bool unused = false;
    if (step.flag == ComputeKind::Unknown || (step.b < takes.size() && takes[step.b] != 0) ||
        !compute::detail::flag_of_number(step.flag, step.or_equal, Signal::empty(), 0.0f,
                                         unused)) {
      continue;
    }
    step.b_fixed = true;
    step.number = plan.outs[step.b].as_f32();
  }
}

// The walk of one tick over the nodes to evaluate again, in node order.
struct IncrWalk {
  IPlan& plan;
  std::uint32_t* written;  // the next free place in plan.written

  explicit IncrWalk(IPlan& p) : plan(p), written(p.written.data()) {}

  // An output that changed: its slots queued for writing, its readers marked. Each output
  // changes once in a tick at most, so the slots queued fit the list the plan sized.
  [[gnu::always_inline]] void changed(std::uint32_t at) {
    for (std::uint32_t t = plan.target_first[at]; t < plan.target_first[at + 1]; ++t) {
      assert(written < plan.written.data() + plan.written.size());
      *written++ = t;
    }
    for (std::uint32_t r = plan.reader_first[at]; r < plan.reader_first[at + 1]; ++r) {
      const std::uint32_t j = plan.readers[r];
      plan.dirty[j >> 6] |= std::uint64_t{1} << (j & 63);
    }
  }
  // Sets a node's outputs, noting those that changed.
  void take(std::uint32_t j, std::span<const Signal> result) {
    const std::uint32_t at = plan.port_first[j];
    for (std::size_t k = 0; k < result.size(); ++k) {
      Signal& own = plan.outs[at + k];
      if (own.same_bits(result[k])) continue;
      own = result[k];
      changed(at + static_cast<std::uint32_t>(k));
    }
  }
  std::span<const std::uint32_t> queued() const {
    return {plan.written.data(), static_cast<std::size_t>(written - plan.written.data())};
  }
};

// A node not computed as a flag, through its kernel or as the full tick's compute step does,
// with the slots queued from `written` on: where the queue ends then, or nullptr when its
// outputs took another shape. Out of line: the chord graphs' nodes are flags nearly all, and
// the walk over them stays short without this code among it (the queue's end is passed, not
// the walk, which then stays in registers).
[[gnu::noinline]] std::uint32_t* incr_node(const Graph& graph, NodeStateTable& table,
                                           std::uint32_t j, const IPlan::Step& step, float dt,
                                           EvalState& state, std::uint32_t* written) {
  IPlan& plan = state.incremental;
  IncrWalk walk(plan);
  walk.written = written;
  Signal* const inputs = plan.inputs.data();
  const std::uint32_t first = plan.input_first[j];
  const std::size_t count = plan.input_first[j + 1] - first;
  for (std::size_t i = 0; i < count; ++i) inputs[i] = plan.outs[plan.input_places[first + i]];
  const std::span<const Signal> in(inputs, count);
  if (const compute::ComputeParams* c = step.kernel) {
    // What the full tick's compute step makes of such a node: its kernel's outputs.
    const std::uint32_t at = plan.port_first[j];
    const std::uint32_t width = plan.port_first[j + 1] - at;
    for (std::uint32_t k = 0; k < width; ++k) {
      Signal v;
      if (!compute::detail::eval_math_logic(k, in, *c, v)) {
        v = compute::kernel_output(k, in, *c);
      }
      Signal& own = plan.outs[at + k];
      if (own.same_bits(v)) continue;
      own = v;
      walk.changed(at + k);
    }
    return walk.written;
  }
  const Node& node = graph.nodes()[j];
  NodeState& ns = table.state_at(j, node.id);
  compute::compute_prepared(graph.prepared()[j], in, ns, state.working_bus, state.node_bus, dt,
                            plan.result);
  if (plan.port_first[j + 1] - plan.port_first[j] != plan.result.size()) return nullptr;
  walk.take(j, plan.result);
  return walk.written;
}

// The lists every tick empties as it starts, emptied only where they hold something: a tick on
// changed samples runs with capture off, when they hold nothing on nearly every tick.
[[gnu::always_inline]] inline void clear_filled_captures(EvalState& state) {
  if (!state.scope_traces.empty() || !state.new_keys.empty() || !state.port_values.empty() ||
      !state.display_values.empty() || !state.captured_outputs.empty()) [[unlikely]] {
    clear_tick_captures(state);
  }
}

}  // namespace

void make_incremental_plan(const Graph& graph, const InputSamples& samples, std::uint64_t layout,
                           std::span<const std::vector<Signal>> outs, const NodeState& g,
                           EvalState& state) {
  IPlan& plan = state.incremental;
  static std::atomic<std::uint64_t> makings{1};
  plan.made = makings.fetch_add(1, std::memory_order_relaxed);
  plan.usable = false;
  plan.targets_sure = false;
  plan.entries.clear();
  plan.reads.clear();
  plan.targets.clear();
  plan.target_places.clear();
  if (!begin_changed_tick_plan(plan, graph, samples, layout, g, state) ||
      !incr_graph_allows(graph) || !incr_entries(graph, samples, state, plan)) {
    return;
  }
  incr_places(graph, outs, plan);
  if (!incr_reads(graph, outs, state, plan) || !incr_targets(graph, outs, state, plan)) return;
  incr_readers(graph, plan);
  const std::vector<std::uint8_t> takes = incr_place_changes(graph, plan);
  plan.targets_sure = incr_targets_sure(takes, plan);
  incr_fixed_numbers(takes, plan);
  const std::size_t n = graph.nodes().size();
  std::size_t widest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    widest = std::max(widest, graph.nodes()[j].inputs.size());
  }
  plan.dirty.assign((n + 63) / 64, 0);
  plan.written.assign(plan.targets.size(), 0);
  plan.written_count = 0;
  plan.inputs.resize(widest);
  plan.writes.reserve(ChangeSet<const Signal*>::kRoom);
  plan.result.reserve(16);
  plan.usable = true;
}

bool incremental_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                      std::uint64_t layout, ChangedSamples changed, float dt, EvalState& state) {
  IPlan& plan = state.incremental;
  if (changed.all) [[unlikely]]
    return false;
  if (!changed_tick_plan_holds(plan, graph, samples, layout, state,
                               standing_settings_serial(graph))) {
    return false;
  }
  NodeState& g = node_state_or_default(table, kGraphStateKey);
  if (g.rebound_state.get() != plan.rebound || !graph_state_quiet(g)) return false;
  std::vector<std::pair<const IPlan::Entry*, Signal>>& writes = plan.writes;
  writes.clear();
  for (const Signal* sample : changed.items) {
    const IPlan::Entry* e = entry_of(plan.entries, plan.entry_table, sample);
    if (e == nullptr || !e->quick) return false;
    // Most pins are taken as they are (a button) or with a centre taken off (a stick axis).
    const Signal v = fixed_sample(e->fix, e->shape, *sample, *e->cal);
    if (v.is_empty()) return false;  // an empty value is no value: the slot is not written
    writes.emplace_back(e, v);
  }
  // From here on the plan's outputs move; a tick that cannot finish drops the plan, and the full
  // tick the caller runs then works everything out again.
  plan.usable = false;
  plan.written_count = 0;
  IncrWalk walk(plan);
  for (const auto& [e, v] : writes) {
    for (std::uint32_t r = e->first; r < e->first + e->count; ++r) {
      const std::uint32_t at = plan.reads[r];
      Signal& out = plan.outs[at];
      if (out.same_bits(v)) continue;
      out = v;
      walk.changed(at);
    }
  }
  // Marks only ever go to nodes after the one evaluated: one pass over the words finds them all.
  for (std::size_t w = 0; w < plan.dirty.size(); ++w) {
    while (const std::uint64_t bits = plan.dirty[w]) {
      plan.dirty[w] = bits & (bits - 1);
      const auto j =
          static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      const IPlan::Step& step = plan.steps[j];
      if (step.flag != ComputeKind::Unknown) {
        // What its kernel makes of the inputs, read where they are.
        bool flag = false;
        if (step.b_fixed) {
          compute::detail::flag_of_number(step.flag, step.or_equal, plan.outs[step.a],
                                          step.number, flag);
        } else {
          compute::detail::flag_of_two(step.flag, step.or_equal, plan.outs[step.a],
                                       plan.outs[step.b], flag);
        }
        const Signal v = Signal::in_one_store(core::SignalKind::Bool, flag ? 1u : 0u);
        Signal& own = plan.outs[step.at];
        if (own.same_bits(v)) continue;
        own = v;
        walk.changed(step.at);
        continue;
      }
      walk.written = incr_node(graph, table, j, step, dt, state, walk.written);
      if (walk.written == nullptr) {
        std::fill(plan.dirty.begin(), plan.dirty.end(), 0);
        return false;  // a new shape: the outputs' places on the plan are gone
      }
    }
  }
  const std::span<const std::uint32_t> queued = walk.queued();
  // Looked at only when the plan found that some might need the full tick.
  for (const std::uint32_t t : plan.targets_sure ? std::span<const std::uint32_t>() : queued) {
    // A slot to make, or one the full tick would leave unwritten.
    if (plan.targets[t].bank == kNoBank || plan.outs[plan.sources[t]].is_empty()) return false;
  }

  clear_filled_captures(state);
  // Through the slots found when the plan was made: nothing but ticks writes these buses between
  // a full tick, which makes the plan again, and the next (the stamps tell a clear, copy or move).
  for (const auto& [e, v] : writes) {
    assert(e->source_place == state.source_bus.slot_place(e->slot.bank, e->slot.pin));
    assert(e->working_place == state.working_bus.slot_place(e->slot.bank, e->slot.pin));
    *e->source_place = v;
    *e->working_place = v;
  }
  Signal* const* const places = plan.target_places.data();
  for (const std::uint32_t t : queued) {
    assert(places[t] == state.output_bus.slot_place(plan.targets[t].bank, plan.targets[t].pin));
    *places[t] = plan.outs[plan.sources[t]];
  }
  plan.written_count = static_cast<std::uint32_t>(queued.size());
  // The rebound pass's clock runs on whether or not it has sticks to watch.
  g.rebound_state->now += dt;
  plan.usable = true;
  return true;
}

}  // namespace tavix::graph
