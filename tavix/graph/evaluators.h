// The one place where the module subsystems plug their node evaluators and device steps into
// the graph tick. Each later module installs its entry once, before graphs are ticked (the
// engine program does so at start-up). A node type whose evaluator is not installed takes the
// compute path, whose rule for types it does not know is one empty signal per output; a device
// step that is not installed does nothing.
//
// The pattern every evaluator follows: two steps.
//
//   prepare (PrepareFn): runs when the graph is built, when the node is edited and when any
//     evaluator is installed; never during a steady tick. It reads the node (type, parameters
//     with the reads of core/node_params.h, links, outputs, key, binding) into a typed record
//     held with the node: `auto& p = out.emplace<MyParams>();`. Here every name is resolved:
//     parameter names to fields, pin and bank names to ids or fixed texts (core::PinKey,
//     core::pin_id_of), choice texts to enumerations, lists to vectors. A read never fails;
//     missing or mistyped values take the kind's defaults exactly as a per-tick read would.
//   evaluate (ModuleEvaluateFn, ComputeEvaluateFn, ...): runs every tick. It reads only the
//     prepared record (`params.get<MyParams>()`, nullptr when the node has none: treat as the
//     defaults), the inputs and the node's NodeState; it allocates nothing in steady state
//     (reuse the state's and the call's buffers), takes no lock, throws nothing, does no I/O,
//     and never looks a parameter up by name or hashes a text it could have resolved before.
//
// Install both steps together. A module with no parameters may leave prepare null.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// Everything a module evaluator may read or write in one call.
struct ModuleCall {
  const core::BusMap& working_bus;
  core::BusMap& node_bus;
  NodeStateTable& table;
  float dt = 0.0f;
  std::span<const core::Signal> inputs;             // gathered inputs (empty when not gathered)
  std::span<const std::vector<core::Signal>> outs;  // this level's outputs so far
  AliasMap& alias_map;
  // The evaluator's list: the node's outputs, or what is shown for display, by module.
  std::vector<core::Signal>& result;
  // The display list of the AutoMap curves; unused by every other module.
  std::vector<core::Signal>& display;
};

// Builds the node's typed record for the evaluate step of the same entry.
using PrepareFn = void (*)(const Node& node, PreparedParams& out);

// A module evaluator: key is the node key (the state-table key and the suffix of its banks).
using ModuleEvaluateFn = void (*)(const PreparedParams& params, std::uint64_t key,
                                  ModuleCall& call);
struct ModuleEvaluator {
  PrepareFn prepare = nullptr;
  ModuleEvaluateFn evaluate = nullptr;
  friend bool operator==(const ModuleEvaluator&, const ModuleEvaluator&) = default;
};

void install_module_evaluator(ModuleKind kind, ModuleEvaluator evaluator);
ModuleEvaluator module_evaluator(ModuleKind kind);

// A compute kind whose evaluator lives with another module (ComputeHook). It writes the node's
// outputs into out, reusing its storage.
using ComputeEvaluateFn = void (*)(const PreparedParams& params,
                                   std::span<const core::Signal> inputs, NodeState& state,
                                   const core::BusMap& working_bus, const core::BusMap& node_bus,
                                   float dt, std::vector<core::Signal>& out);
struct ComputeEvaluator {
  PrepareFn prepare = nullptr;
  ComputeEvaluateFn evaluate = nullptr;
  friend bool operator==(const ComputeEvaluator&, const ComputeEvaluator&) = default;
};

void install_compute_evaluator(ComputeHook hook, ComputeEvaluator evaluator);
ComputeEvaluator compute_evaluator(ComputeHook hook);

// Changes with every install of any entry of this registry; a graph prepared under another
// value prepares all its nodes again before it is ticked.
std::uint64_t evaluator_generation();

// The compatibility node's hook record: the full form, and a reduced form without the node-state
// table and the time step. The full form is preferred when both are present.
using JsmFullFn = void (*)(std::vector<core::Signal>& out, const PreparedParams& params,
                           std::uint64_t key, const core::BusMap& working_bus,
                           core::BusMap& node_bus, NodeStateTable& table, float dt);
using JsmReducedFn = void (*)(std::vector<core::Signal>& out, const PreparedParams& params,
                              std::uint64_t key, const core::BusMap& working_bus,
                              core::BusMap& node_bus);
struct JsmHooks {
  PrepareFn prepare = nullptr;
  JsmFullFn full = nullptr;
  JsmReducedFn reduced = nullptr;
};
void install_jsm_hooks(JsmHooks hooks);
JsmHooks jsm_hooks();

// The after-step of "processing.gyro_3dof" on the compute path (lean presses).
// params is the record prepare_gyro3dof_lean_actions built for the node (PreparedNode::lean).
using LeanActionsFn = void (*)(const PreparedParams& params, std::uint64_t key,
                               std::span<const core::Signal> outputs, NodeState& state,
                               core::BusMap& node_bus, float dt);

// Device steps of the tick that belong to the sink routing and the feedback layer.
struct DeviceSteps {
  // Builds a device sink's record (top-level nodes with a binding) for the sink steps below.
  PrepareFn prepare_device_sink = nullptr;
  // Writes a device sink's bank into the output bus; key is the node key. wires_deferred is the
  // node's PreparedNode::sink_wires_deferred.
  void (*route_device_sink)(const PreparedParams& sink, bool wires_deferred, std::uint64_t key,
                            std::span<const std::vector<core::Signal>> outs,
                            const core::BusMap& working_bus, core::BusMap& node_bus,
                            core::BusMap& output_bus, NodeStateTable& table, float dt) = nullptr;
  // Carries game feedback between the graph's virtual devices and their targets.
  void (*route_game_feedback)(std::span<const Node> nodes, const core::BusMap& working_bus,
                              core::BusMap& node_bus) = nullptr;
  bool (*has_feedback_layers)(const core::BusMap& node_bus) = nullptr;
  void (*apply_feedback_layers)(const DeviceBinding& binding, const core::BusMap& node_bus,
                                core::BusMap& output_bus) = nullptr;
  // Pad-click tone, touchpad click force and hold, grip touch and release feedback.
  // Builds a device sink's record for the three feedback steps that follow.
  PrepareFn prepare_sink_feedback = nullptr;
  void (*pad_click_step)(const PreparedParams& sink, NodeState& state,
                         core::BusMap& output_bus) = nullptr;
  void (*touchpad_click_step)(const PreparedParams& sink, NodeState& state,
                              core::BusMap& output_bus) = nullptr;
  void (*grip_step)(const PreparedParams& sink, NodeState& state,
                    core::BusMap& output_bus) = nullptr;
  PrepareFn prepare_gyro3dof_lean_actions = nullptr;
  LeanActionsFn gyro3dof_lean_actions = nullptr;
};
// Installs the non-null entries of steps, keeping the entries installed before.
void install_device_steps(const DeviceSteps& steps);
// Uninstalls every device step.
void clear_device_steps();
const DeviceSteps& device_steps();

}  // namespace tavix::graph
