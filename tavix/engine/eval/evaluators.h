// The one place where the module subsystems plug their node evaluators and device steps into
// the graph tick. Each later module installs its entry once, before graphs are ticked (the
// engine program does so at start-up). A node type whose evaluator is not installed takes the
// compute path, whose rule for types it does not know is one empty signal per output; a device
// step that is not installed does nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/engine/eval/alias_map.h"
#include "tavix/engine/eval/device_binding.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"

namespace tavix::engine::eval {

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

// Module types reached by type string before the compute path.
enum class ModuleKind : std::uint8_t {
  MapAction,             // "module.map_action": result = outputs
  Remapper,              // "module.remapper": effect on the buses
  TouchZonesMapping,     // "module.touch_zones" with "zone_mode" "mapping"
  AreaMapper,            // "module.area_mapper": result shown for display
  Jsm,                   // "module.jsm" (full form): result = outputs
  Menu,                  // "module.menu": result = outputs (inputs gathered)
  Rws,                   // "processing.rws": result = outputs (inputs gathered)
  AutomapFork,           // "module.automap_fork"
  StickRotation,         // "module.stick_rotation": result shown for display
  AutomapCombiner,       // "module.automap_combiner"
  AutomapSelector,       // "module.automap_selector"
  FeedbackControl,       // "module.feedback_control": result = outputs
  AutomapResponseCurve,  // both AutoMap curves: display = list A, result = list B
};
inline constexpr std::size_t kModuleKindCount = 13;

using ModuleEvalFn = void (*)(const Node& node, std::uint64_t key, ModuleCall& call);

void install_module_evaluator(ModuleKind kind, ModuleEvalFn fn);
ModuleEvalFn module_evaluator(ModuleKind kind);

// The compatibility node's hook record: the full form, and a reduced form without the node-state
// table and the time step. The full form is preferred when both are present.
using JsmFullFn = void (*)(std::vector<core::Signal>& out, const Node& node, std::uint64_t key,
                           const core::BusMap& working_bus, core::BusMap& node_bus,
                           NodeStateTable& table, float dt);
using JsmReducedFn = void (*)(std::vector<core::Signal>& out, const Node& node, std::uint64_t key,
                              const core::BusMap& working_bus, core::BusMap& node_bus);
struct JsmHooks {
  JsmFullFn full = nullptr;
  JsmReducedFn reduced = nullptr;
};
void install_jsm_hooks(JsmHooks hooks);
JsmHooks jsm_hooks();

// The after-step of "processing.gyro_3dof" on the compute path (lean presses).
using LeanActionsFn = void (*)(const Node& node, std::uint64_t key,
                               std::span<const core::Signal> outputs, NodeState& state,
                               core::BusMap& node_bus, float dt);

// Device steps of the tick that belong to the sink routing and the feedback layer.
struct DeviceSteps {
  // Writes a device sink's bank into the output bus (top-level nodes with a binding).
  void (*route_device_sink)(const Node& node, std::span<const std::vector<core::Signal>> outs,
                            const core::BusMap& working_bus, core::BusMap& node_bus,
                            core::BusMap& output_bus, NodeStateTable& table, float dt) = nullptr;
  // Carries game feedback between the graph's virtual devices and their targets.
  void (*route_game_feedback)(std::span<const Node> nodes, const core::BusMap& working_bus,
                              core::BusMap& node_bus) = nullptr;
  bool (*has_feedback_layers)(const core::BusMap& node_bus) = nullptr;
  void (*apply_feedback_layers)(const DeviceBinding& binding, const core::BusMap& node_bus,
                                core::BusMap& output_bus) = nullptr;
  // Pad-click tone, touchpad click force and hold, grip touch and release feedback.
  void (*pad_click_step)(const Node& node, NodeState& state, core::BusMap& output_bus) = nullptr;
  void (*touchpad_click_step)(const Node& node, NodeState& state,
                              core::BusMap& output_bus) = nullptr;
  void (*grip_step)(const Node& node, NodeState& state, core::BusMap& output_bus) = nullptr;
  LeanActionsFn gyro3dof_lean_actions = nullptr;
};
// Installs the non-null entries of steps, keeping the entries installed before.
void install_device_steps(const DeviceSteps& steps);
// Uninstalls every device step.
void clear_device_steps();
const DeviceSteps& device_steps();

}  // namespace tavix::engine::eval
