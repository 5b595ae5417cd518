#include "tavix/graph/dispatch.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using SignalList = std::vector<Signal>;

// The values of a node's input links, in port order (inlined into the node loop: it runs for
// every node on every tick).
[[gnu::always_inline]] inline void gather(std::span<const NodeLink> links,
                                          std::span<const SignalList> outs, SignalList& out) {
  out.resize(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) out[i] = read_link(links[i], outs);
}

// As gather, for a caller that reads the values through the returned span only: the buffer is
// never shrunk, so nodes with fewer inputs than the one before do not resize it back and forth.
[[gnu::always_inline]] inline std::span<const Signal> gather_view(std::span<const NodeLink> links,
                                                                  std::span<const SignalList> outs,
                                                                  SignalList& buffer) {
  const std::size_t n = links.size();
  if (buffer.size() < n) buffer.resize(n);
  Signal* const values = buffer.data();
  for (std::size_t i = 0; i < n; ++i) values[i] = read_link(links[i], outs);
  return {values, n};
}

// Buffers reused from tick to tick, one set per nesting depth.
struct DepthScratch {
  SignalList inputs;
  SignalList result;
  SignalList display;
  std::vector<SignalList> child_outs;
};

struct Scratch {
  std::vector<std::unique_ptr<DepthScratch>> depths;
  std::size_t depth = 0;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

class DepthGuard {
 public:
  DepthGuard() : s_(scratch()) {
    if (s_.depths.size() <= s_.depth) s_.depths.push_back(std::make_unique<DepthScratch>());
    d_ = s_.depths[s_.depth].get();
    ++s_.depth;
  }
  ~DepthGuard() { --s_.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  DepthScratch& get() { return *d_; }

 private:
  Scratch& s_;
  DepthScratch* d_ = nullptr;
};

// The next scope trace of this tick, reusing the samples buffer a trace of an earlier tick left
// at the same position (the list is emptied by size only).
ScopeTrace& next_trace(ScopeTraces& traces) {
  return traces.next([](ScopeTrace& t) { t.samples.clear(); });
}

void record(SignalLists& map, std::uint64_t key, std::span<const Signal> list) {
  SignalList& slot = map[key];
  slot.assign(list.begin(), list.end());
}

void resize_lists(std::vector<SignalList>& outs, std::size_t n) {
  if (outs.size() < n) outs.resize(n);
  for (std::size_t i = 0; i < n; ++i) outs[i].clear();
}

// The collector bank is seeded as every AutoMap module seeds its own, then the node's inputs are
// written over it under the pin ids (a MIDI pin with its output marker).
void eval_collector(const PreparedParams& params, std::uint64_t key, std::span<const Signal> inputs,
                    LevelContext& ctx) {
  const AutomapParams* p = params.get<AutomapParams>();
  if (p == nullptr) return;
  NodeState& state = node_state_or_default(ctx.table, key);
  CollectorSeedIds& seed = collector_seed_ids(state);
  seed.seed(p->serial, p->device, p->collector, key, ctx.working_bus, ctx.node_bus);
  BusIds* pins = nullptr;
  for (std::size_t i = 0; i < p->collect_pin_ids.size(); ++i) {
    const std::string& pin = p->collect_pin_ids[i];
    if (pin.empty() || i + 1 >= inputs.size() || inputs[i + 1].is_empty()) continue;
    const core::BankId bank = seed.own_bank(key, ctx.node_bus);
    if (i < p->collect_midi.size() && p->collect_midi[i].valid) {
      midi_output_ids(state).put(i, p->collect_midi[i], 0, bank, inputs[i + 1], ctx.node_bus);
      continue;
    }
    if (pins == nullptr) pins = &module_bus_ids(state, p->serial).node;
    ctx.node_bus.bank_at(bank).set(pins->pin(ctx.node_bus, i, pin), inputs[i + 1]);
  }
}

// Runs the node's module entry and shapes its outputs as the entry says.
void eval_module(const Node& node, const PreparedNode& p, std::uint64_t key, std::size_t j,
                 LevelContext& ctx, std::span<SignalList> outs, DepthScratch& ds) {
  const ModuleEntry& entry = *p.module;
  std::span<const Signal> inputs;
  if (entry.gathers_inputs) inputs = gather_view(node.inputs, outs, ds.inputs);
  ds.result.clear();
  ds.display.clear();
  ModuleCall call{ctx.working_bus, ctx.node_bus,
                  ctx.table,       ctx.dt,
                  inputs,          std::span<const SignalList>(outs.data(), outs.size()),
                  ctx.alias_map,   ds.result,
                  ds.display,      ctx.output_bus != nullptr ? j : ModuleCall::kNoSlot};
  entry.evaluate(p.params, key, call);

  SignalList& own = outs[j];
  switch (entry.shape) {
    case OutputShape::Result:
      own.assign(ds.result.begin(), ds.result.end());
      if (ctx.capture) record(ctx.captured_outputs, key, own);
      break;
    case OutputShape::Silent:
      own.assign(1, Signal::empty());
      break;
    case OutputShape::ShowsResult:
      own.assign(1, Signal::empty());
      if (ctx.capture) record(ctx.captured_outputs, key, ds.result);
      break;
    case OutputShape::Bank:
      own.assign(1, Signal::empty());
      if (ctx.capture) record(ctx.captured_outputs, key, own);
      break;
    case OutputShape::BankPerOutput:
      own.assign(node.output_count, Signal::empty());
      if (ctx.capture) record(ctx.captured_outputs, key, own);
      break;
    case OutputShape::Curve:
    case OutputShape::TwowayCurve:
      own.assign(1, Signal::empty());
      if (ctx.capture) {
        if (entry.shape == OutputShape::TwowayCurve) {
          const auto it = ctx.table.find(key);
          twoway_display_points(ds.display, it == ctx.table.end() ? nullptr : &it->second,
                                ctx.display_values[key]);
        } else {
          record(ctx.display_values, key, ds.display);
        }
        record(ctx.captured_outputs, key, ds.result);
      }
      break;
  }
}

bool is_scope(ComputeKind k) {
  return k == ComputeKind::DisplayTrigscope || k == ComputeKind::DisplayOscilloscope;
}

bool records_inputs(ComputeKind k) {
  switch (k) {
    case ComputeKind::DisplayReadout:
    case ComputeKind::DisplayTrigscope:
    case ComputeKind::DisplayOscilloscope:
    case ComputeKind::DisplayVectorscope:
    case ComputeKind::DisplayController3d:
    case ComputeKind::ResponseCurve:
    case ComputeKind::VecResponseCurve:
    case ComputeKind::VecReshape:
      return true;
    default:
      return false;
  }
}

// top: the node is on the ticked graph's own level, where its position names its state memo.
void eval_compute(const Node& node, const PreparedNode& p, std::uint64_t key, std::size_t j,
                  bool top, LevelContext& ctx, std::span<SignalList> outs, DepthScratch& ds) {
  const std::span<const Signal> inputs = gather_view(node.inputs, outs, ds.inputs);
  NodeState& state = top ? ctx.table.state_at(j, key) : node_state_or_default(ctx.table, key);
  if (node.stored_values)
    state.numbers.assign(node.stored_values->begin(), node.stored_values->end());
  SignalList& own = outs[j];
  compute::compute_prepared(p, inputs, state, ctx.working_bus, ctx.node_bus, ctx.dt, own);

  const ComputeKind k = p.compute;
  if (p.after_step != nullptr && p.after_step->evaluate != nullptr) {
    p.after_step->evaluate(p.after, key, own, state, ctx.node_bus, ctx.dt);
  }
  if (is_scope(k)) {
    ScopeTrace& trace = next_trace(ctx.scope_traces);
    trace.node_key = key;
    for (const Signal& in : inputs) trace.samples.push_back(scope_trace_value(in));
  } else if (k == ComputeKind::DisplayVectorscope) {
    ScopeTrace& trace = next_trace(ctx.scope_traces);
    trace.node_key = key;
    for (const Signal& in : inputs) {
      const bool vec = in.is_vec2();
      const core::Vec2 v = in.vec2_value();
      trace.samples.emplace_back(vec ? 1u : 0u, vec ? v.x : 0.0f);
      trace.samples.emplace_back(vec ? 1u : 0u, vec ? v.y : 0.0f);
    }
  }
  if (!ctx.capture) return;
  if (records_inputs(k)) {
    record(ctx.display_values, key, inputs);
  } else if (k == ComputeKind::Envelope) {
    record(ctx.display_values, key, state.last_outputs);
  } else if (k == ComputeKind::TwowayResponseCurve) {
    twoway_display_points(inputs, &state, ctx.display_values[key]);
  }
  record(ctx.captured_outputs, key, own);
}

void eval_child_subpatch(const Node& node, std::uint64_t key, std::size_t j, LevelContext& ctx,
                         std::span<SignalList> outs, DepthScratch& ds) {
  gather(node.inputs, outs, ds.inputs);
  // The inlet values are read by the child level while it runs, so they move to a buffer of
  // their own for the duration of the call.
  SignalList inlets;
  inlets.swap(ds.inputs);
  eval_level(node.subpatch->graph, inlets, key, ctx, ds.child_outs);
  inlets.swap(ds.inputs);
  const std::size_t n = node.subpatch->graph.nodes().size();
  const std::span<const SignalList> child(ds.child_outs.data(), n);
  SignalList& own = outs[j];
  own.clear();
  for (const NodeLink& outlet : node.subpatch->outlets) own.push_back(read_link(outlet, child));
}

std::uint64_t inlet_index(const Node& node) {
  const core::Json* v = core::find_param(node.params, "pin_index");
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return 0;
}

}  // namespace

void gather_inputs(std::span<const NodeLink> links, std::span<const SignalList> outs,
                   SignalList& out) {
  gather(links, outs, out);
}

void eval_level(const Graph& graph, std::span<const Signal> inlets, std::uint64_t seed,
                LevelContext& ctx, std::vector<SignalList>& all_outs) {
  ensure_bus_kinds_installed();
  DepthGuard guard;
  DepthScratch& ds = guard.get();
  const bool top = ctx.output_bus != nullptr;
  const std::span<const PreparedNode> prepared = graph.prepared();
  const std::vector<Node>& nodes = graph.nodes();
  const std::size_t count = nodes.size();
  resize_lists(all_outs, count);
  // The lists beyond this graph's nodes belong to earlier, larger graphs: links never see them.
  const std::span<SignalList> outs(all_outs.data(), count);
  // Child levels of this level run with the child-level rules.
  LevelContext child_ctx = ctx;
  child_ctx.output_bus = nullptr;
  child_ctx.port_values = nullptr;

  for (std::size_t j = 0; j < count; ++j) {
    const Node& node = nodes[j];
    const PreparedNode& p = prepared[j];
    const std::uint64_t key = top ? node.id : subpatch_node_key(seed, node.id);

    if (!top) {
      if (p.route == NodeRoute::SubpatchInlet) {
        const std::uint64_t i = p.inlet_index;
        outs[j].assign(1, i < inlets.size() ? inlets[i] : Signal::empty());
        continue;
      }
      if (node.subpatch) {
        eval_child_subpatch(node, key, j, child_ctx, outs, ds);
        continue;
      }
    }

    if (p.route == NodeRoute::Module) {
      eval_module(node, p, key, j, ctx, outs, ds);
      continue;
    }
    if (p.route == NodeRoute::AutomapCollect) {
      eval_collector(p.params, key, gather_view(node.inputs, outs, ds.inputs), ctx);
      outs[j].assign(1, Signal::empty());
      continue;
    }

    if (top) {
      if (node.binding) {
        if (auto route = sink_routing().route) {
          route(p.sink, p.sink_wires_deferred, outs, ctx.working_bus, ctx.node_bus, *ctx.output_bus,
                ctx.table.state_at(j, key), ctx.dt);
        }
      }
      if (!p.is_device_source && node.output_count == 0) continue;
      if (node.subpatch) {
        eval_child_subpatch(node, key, j, child_ctx, outs, ds);
        if (ctx.capture) record(ctx.captured_outputs, key, outs[j]);
        continue;
      }
    }

    eval_compute(node, p, key, j, top, ctx, outs, ds);
    if (top && ctx.capture && ctx.port_values != nullptr && !p.is_device_source) {
      for (std::size_t i = 0; i < outs[j].size(); ++i) {
        ctx.port_values->insert_or_assign(PortRef{node.id, i}, outs[j][i]);
      }
    }
  }
}

std::vector<SignalList> eval_subpatch(const Graph& child, std::span<const Signal> inlets,
                                      NodeStateTable& table, const BusMap& working_bus,
                                      BusMap& node_bus, ScopeTraces& scope_traces,
                                      SignalLists& display_values, SignalLists& captured_outputs,
                                      AliasMap& alias_map, std::uint64_t seed, float dt,
                                      bool capture) {
  LevelContext ctx{working_bus,    node_bus,         table,   dt,      alias_map, scope_traces,
                   display_values, captured_outputs, capture, nullptr, nullptr};
  std::vector<SignalList> outs;
  eval_level(child, inlets, seed, ctx, outs);
  outs.resize(child.nodes().size());
  return outs;
}

std::pair<std::uint32_t, float> scope_trace_value(const Signal& s) {
  switch (s.kind()) {
    case core::SignalKind::Empty:
      return {0u, 0.0f};
    case core::SignalKind::Int:
      return {1u, static_cast<float>(s.int_value())};
    case core::SignalKind::Vec2:
    case core::SignalKind::Quat:
      return {1u, s.magnitude()};
    default:
      return {1u, s.as_f32()};
  }
}

void twoway_display_points(std::span<const Signal> list, const NodeState* state,
                           std::vector<Signal>& out) {
  out.assign(list.begin(), list.end());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (state != nullptr && i < state->twoway.size() && !std::isnan(state->twoway[i].held)) {
      const TwowayChannel& c = state->twoway[i];
      out.push_back(Signal::make_vec2(c.held, static_cast<float>(c.direction)));
    } else {
      out.push_back(Signal::empty());
    }
  }
}

std::vector<Signal> twoway_display_points(std::span<const Signal> list, const NodeState* state) {
  std::vector<Signal> out;
  twoway_display_points(list, state, out);
  return out;
}

// The route of a node: its installed module entry first, then the types the node loop handles
// itself, else the compute path.
NodeRoute route_of(const Node& node, const ModuleEntry*& entry) {
  entry = module_entry_for(node);
  if (entry != nullptr) return NodeRoute::Module;
  if (node.type == "subpatch.inlet") return NodeRoute::SubpatchInlet;
  if (node.type == "module.automap_collect") return NodeRoute::AutomapCollect;
  return NodeRoute::Compute;
}

void prepare_node(const Node& node, PreparedNode& out) {
  out = PreparedNode{};
  out.route = route_of(node, out.module);
  out.compute = compute_kind_of(node.type);
  out.output_count = node.output_count;
  switch (out.route) {
    case NodeRoute::SubpatchInlet:
      out.inlet_index = inlet_index(node);
      break;
    case NodeRoute::Module:
      if (out.module->prepare != nullptr) out.module->prepare(node, out.params);
      break;
    case NodeRoute::AutomapCollect:
      out.params.emplace<AutomapParams>(AutomapParams::from_node(node));
      break;
    case NodeRoute::Compute:
      break;
  }
  if (out.route == NodeRoute::Compute) {
    compute::prepare_compute(node, out);
    out.is_device_source = out.compute_entry != nullptr && out.compute_entry->device_source;
    out.after_step = installed_after_step(node.type);
    if (out.after_step != nullptr && out.after_step->prepare != nullptr) {
      out.after_step->prepare(node, out.after);
    }
  }
  if (node.binding) {
    prepare_trigger_click(node, out.trigger_click);
    if (node.self_sink) prepare_self_sink(node, out.self_sink);
    if (const PrepareFn prepare = sink_routing().prepare) prepare(node, out.sink);
    if (const PrepareFn prepare = feedback_layer().prepare_sink_feedback) {
      prepare(node, out.sink_feedback);
    }
  }
}

}  // namespace tavix::graph
