#include "tavix/graph/tick.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tavix/graph/changed_tick.h"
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

}  // namespace

void eval_graph_tick(const Graph& graph, NodeStateTable& table, const InputSamples& samples,
                     std::uint64_t samples_layout, ChangedSamples changed, float dt,
                     EvalState& state) {
  if (incremental_tick(graph, table, samples, samples_layout, changed, dt, state)) return;
  eval_graph_tick(graph, table, samples, samples_layout, dt, state);
  // Everything changed: nearly always the first tick on a new map or a map watched anew, after
  // which a tick told a few changes makes the plan.
  if (changed.all) return;
  const std::span<const std::vector<Signal>> outs(tick_scratch().outs.data(), graph.nodes().size());
  make_incremental_plan(graph, samples, samples_layout, outs,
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
