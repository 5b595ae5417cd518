#include "tavix/graph/tick.h"

#include <algorithm>
#include <array>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/changed_tick.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/dispatch.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/incremental_tick.h"
#include "tavix/graph/post_passes.h"

namespace tavix::graph {
namespace {

// Per-thread buffers of the top level, reused from tick to tick.
struct TickScratch {
  std::vector<std::vector<core::Signal>> outs;
  AliasMap alias_map;
};

TickScratch& tick_scratch() {
  thread_local TickScratch s;
  return s;
}

using core::Signal;
using Plan = PointwisePlan;

// A graph whose nodes are device sources and self sinks wired one source output to a pin, with
// no step of the tick that works on more than one pin or in time: each published pin is then
// one sample as preprocessing corrected it, and a tick on samples of which only some changed
// leaves every other slot of its buses as it was.
bool pointwise_graph(const Graph& graph) {
  if (!settings_allow_changed_ticks(graph.device_settings())) return false;
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    if (plain_device_source(nodes[j], prepared[j])) continue;
    if (!plain_self_sink(nodes[j], prepared[j])) return false;
    // Each pin wired straight to a source.
    const SelfSinkPlan& plan = *prepared[j].self_sink.get<SelfSinkPlan>();
    for (const SelfSinkPlan::Pin& pin : plan.pins) {
      if (pin.count != 1) continue;
      const WireSource& w = plan.sources[pin.first];
      if (w.node >= nodes.size() || !plain_device_source(nodes[w.node], prepared[w.node])) {
        return false;
      }
    }
  }
  return true;
}

bool same_slot(const Plan::Slot& a, const Plan::Slot& b) {
  return a.bank == b.bank && a.pin == b.pin;
}

// Works out the plan from the buses a full tick just left (outs are its node outputs), checking
// on the way that they hold what the plan says they hold.
void make_pointwise_plan(const Graph& graph, const InputSamples& samples, std::uint64_t layout,
                         std::span<const std::vector<Signal>> outs, const NodeState& g,
                         EvalState& state) {
  Plan& plan = state.pointwise;
  const DeviceSettings& settings = graph.device_settings();
  plan.entries.clear();
  plan.targets.clear();
  plan.rewritten.clear();
  const core::BusMap& source = state.source_bus;
  const core::BusMap& working = state.working_bus;
  const core::BusMap& output = state.output_bus;
  if (!begin_changed_tick_plan(plan, graph, samples, layout, g, state) || !pointwise_graph(graph)) {
    return;
  }
  for (const auto& [key, value] : samples) {
    if (is_motion_sample(key.pin)) return;  // corrected as triples, the accelerometer in time
    const auto bank = source.find_bank(key.bank);
    const auto pin = source.find_pin(key.pin);
    if (!bank || !pin) return;
    Plan::Entry& e = plan.entries.emplace_back();
    e.sample = &value;
    e.shape = sample_shape(key.pin);
    e.cal = &sample_calibration(settings, key.bank);
    e.slot = {*bank, *pin};
    const Signal* s = slot_value(source, e.slot);
    const Signal* w = slot_value(working, e.slot);
    e.quick = s != nullptr && w != nullptr && s->same_bits(*w) &&
              s->same_bits(correct_sample(e.shape, value, *e.cal));
  }
  // The entries by their samples' places, for finding changes.
  make_entry_table(plan.entries, plan.entry_table);
  // The output slots each sample is copied into, by the sinks' wires.
  std::vector<std::pair<std::uint32_t, Plan::Slot>> found;
  const std::vector<Node>& nodes = graph.nodes();
  const std::span<const PreparedNode> prepared = graph.prepared();
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const SelfSinkPlan* sink = prepared[j].self_sink.get<SelfSinkPlan>();
    if (nodes[j].type != "device.sink" || sink == nullptr) continue;
    const DeviceBinding& b = *nodes[j].binding;
    const auto out_bank = output.find_bank(b.device);
    for (std::size_t p = 0; p < sink->pins.size(); ++p) {
      const SelfSinkPlan::Pin& pin = sink->pins[p];
      if (pin.count != 1) continue;
      const WireSource& w = sink->sources[pin.first];
      const Node& from = nodes[w.node];
      if (w.port >= from.output_count || w.port >= from.outputs.size()) continue;
      const std::string_view name = from.outputs[w.port];
      if (name.empty()) continue;  // an output without a name is always empty
      const auto read_bank = working.find_bank(*from.key);
      auto read_pin = core::pin_catalog().index_of(name);
      if (!read_pin) read_pin = working.find_pin(name);
      if (!read_bank || !read_pin) continue;  // reads nothing, writes nothing
      const Plan::Slot read{*read_bank, *read_pin};
      const auto e = std::find_if(plan.entries.begin(), plan.entries.end(),
                                  [&](const Plan::Entry& x) { return same_slot(x.slot, read); });
      // Without a sample the slot holds what preprocessing writes of its own, the same each tick.
      if (e == plan.entries.end() || !e->quick) continue;
      auto write_pin = pin.id;
      if (!write_pin) write_pin = output.find_pin(b.pins[p]);
      if (!out_bank || !write_pin) return;
      const Plan::Slot target{*out_bank, *write_pin};
      const Signal* v = slot_value(output, target);
      const Signal* r = slot_value(working, read);
      if (v == nullptr || r == nullptr || !v->same_bits(*r) || w.node >= outs.size() ||
          w.port >= outs[w.node].size() || !outs[w.node][w.port].same_bits(*r)) {
        return;
      }
      found.emplace_back(static_cast<std::uint32_t>(e - plan.entries.begin()), target);
    }
  }
  // A slot written twice keeps the later value, which a change of the earlier one must not
  // replace.
  for (std::size_t a = 0; a < found.size(); ++a) {
    for (std::size_t b = a + 1; b < found.size(); ++b) {
      if (same_slot(found[a].second, found[b].second)) return;
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [entry, target] : found) {
    Plan::Entry& e = plan.entries[entry];
    if (e.count == 0) e.first = static_cast<std::uint32_t>(plan.targets.size());
    ++e.count;
    plan.targets.push_back(target);
  }
  plan.usable = true;
}

// The tick when only the changed samples differ from the last tick's: their corrected values
// written over their slots on the three buses, every other slot left as the full tick would
// write it again. False (nothing written) when the plan does not hold for this tick. Inline in
// its one caller: a moving stick takes it on every event.
[[gnu::always_inline]] inline bool quick_tick(const Graph& graph, NodeStateTable& table,
                                              const InputSamples& samples, std::uint64_t layout,
                                              ChangedSamples changed, float dt, EvalState& state) {
  const Plan& plan = state.pointwise;
  if (!changed_tick_plan_holds(plan, graph, samples, layout, state)) return false;
  constexpr std::size_t kMostChanges = 8;
  if (changed.size() > kMostChanges) return false;
  NodeState& g = node_state_or_default(table, kGraphStateKey);
  if (g.rebound_state.get() != plan.rebound || !graph_state_quiet(g)) return false;
  // Only the first changed.size() are written and read: left uninitialised.
  std::array<const Plan::Entry*, kMostChanges> entries;
  union Value {
    Signal s;
    Value() {}
  };
  std::array<Value, kMostChanges> values;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const Plan::Entry* e = entry_of(plan.entries, plan.entry_table, changed[i]);
    if (e == nullptr || !e->quick) return false;
    const Signal v = correct_sample(e->shape, *changed[i], *e->cal);
    if (v.is_empty()) return false;  // an empty value is no value: the slot is not written
    entries[i] = e;
    new (&values[i].s) Signal(v);
  }
  clear_tick_captures(state);
  std::vector<Plan::Slot>& rewritten = state.pointwise.rewritten;
  rewritten.clear();
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const Plan::Entry* e = entries[i];
    const Signal& v = values[i].s;
    state.source_bus.overwrite(e->slot.bank, e->slot.pin, v);
    state.working_bus.overwrite(e->slot.bank, e->slot.pin, v);
    for (std::uint32_t t = e->first; t < e->first + e->count; ++t) {
      state.output_bus.overwrite(plan.targets[t].bank, plan.targets[t].pin, v);
      rewritten.push_back(plan.targets[t]);
    }
  }
  // The rebound pass's clock runs on whether or not it has sticks to watch.
  g.rebound_state->now += dt;
  return true;
}

}  // namespace

void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     std::uint64_t samples_layout, ChangedSamples changed, float dt,
                     EvalState& state) {
  if (quick_tick(graph, table, samples, samples_layout, changed, dt, state)) {
    state.incremental.usable = false;  // its outputs are the last full tick's
    return;
  }
  if (incremental_tick(graph, table, samples, samples_layout, changed, dt, state)) return;
  eval_graph_tick(graph, table, samples, samples_layout, dt, state);
  const std::span<const std::vector<Signal>> outs(tick_scratch().outs.data(), graph.nodes().size());
  const Plan& plan = state.pointwise;
  const bool pointwise_known = plan.graph == &graph && plan.samples == &samples &&
                               plan.layout == samples_layout &&
                               plan.settings == graph.device_settings().serial;
  if (!pointwise_known || !plan.usable) {
    make_incremental_plan(graph, samples, samples_layout, outs,
                          node_state_or_default(table, kGraphStateKey), state);
  }
  // Worked out again only when what it was made for changed: a graph that does not allow it
  // costs this test from then on.
  if (pointwise_known && !plan.usable) return;
  make_pointwise_plan(graph, samples, samples_layout, outs,
                      node_state_or_default(table, kGraphStateKey), state);
}

void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     float dt, EvalState& state) {
  eval_graph_tick(graph, table, samples, 0, dt, state);
}

void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     std::uint64_t samples_layout, float dt, EvalState& state) {
  state.incremental.usable = false;  // a tick not told what changed leaves it behind
  clear_tick_captures(state);
  state.output_bus.clear();
  const bool capture = !state.capture_disabled;

  TickScratch& scratch = tick_scratch();
  // The buses are worked on in place: nothing reads the state while the tick runs.
  core::BusMap& working_bus = state.working_bus;

  // The stateful steps run unless the engine asked for lazy preprocessing and no device needs
  // them; a tick that skips them still passes this tick's samples on, unchanged.
  const DeviceSettings& settings = graph.device_settings();
  if (!state.lazy_preprocess || settings.any_active) {
    preprocess_device_signals(graph, table, samples, samples_layout, dt, state.source_bus);
  } else {
    copy_raw_samples(samples, state.source_bus);
  }
  working_bus.clone_from(state.source_bus);

  NodeState& g = node_state_or_default(table, kGraphStateKey);
  if (!g.rebound_state) g.rebound_state = make_box<ReboundState>();
  stick_rebound_pass(settings.rebound, working_bus, *g.rebound_state, dt);
  apply_touchpad_calibration(graph, working_bus);
  apply_held_pins(g, working_bus);
  apply_orient_neutral(g, working_bus);

  // Cleared as the tick starts, so the banks of the last tick stay readable between ticks.
  core::BusMap& node_bus = state.node_bus;
  node_bus.clear();
  if (auto route = feedback_layer().route_game_feedback) route(graph, g, working_bus, node_bus);
  scratch.alias_map.clear();

  LevelContext ctx{working_bus,
                   node_bus,
                   table,
                   dt,
                   scratch.alias_map,
                   state.scope_traces,
                   state.display_values,
                   state.captured_outputs,
                   capture,
                   &state.output_bus,
                   &state.port_values};
  eval_level(graph, {}, 0, ctx, scratch.outs);

  const std::span<const std::vector<core::Signal>> outs(scratch.outs.data(), graph.nodes().size());
  run_post_passes(graph, outs, scratch.alias_map, table, working_bus, node_bus, state.output_bus,
                  dt, state.new_keys);
}

}  // namespace tavix::graph
