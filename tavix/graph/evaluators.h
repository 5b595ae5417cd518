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
//     prepared record (`params.get_or_default<MyParams>()`: the defaults for a node that has
//     none), the inputs and the node's NodeState; it allocates nothing in steady state
//     (reuse the state's and the call's buffers), takes no lock, throws nothing, does no I/O,
//     and never looks a parameter up by name or hashes a text it could have resolved before.
//
// A module node kind is one ModuleEntry (both steps, its output shape, whether it gathers its
// inputs) and one install_module call in the module's install function, which the install list
// (modules/install_list.h) names. A module with no parameters may leave prepare null.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
  // The node's position in the ticked graph's own level, or kNoSlot for a node of a subpatch:
  // on the top level its state is found through the table's memo for that position.
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t slot = kNoSlot;

  // The node's state (key: the evaluator's key), created empty on first use.
  NodeState& state(std::uint64_t key) const {
    return slot != kNoSlot ? table.state_at(slot, key) : node_state_or_default(table, key);
  }
};

// Builds the node's typed record for the evaluate step of the same entry.
using PrepareFn = void (*)(const Node& node, PreparedParams& out);

// A module evaluator: key is the node key (the state-table key and the suffix of its banks).
using ModuleEvaluateFn = void (*)(const PreparedParams& params, std::uint64_t key,
                                  ModuleCall& call);

// What the tick makes of the evaluator's list (ModuleCall::result): the node's own outputs and
// what the capture tables show for it.
enum class OutputShape : std::uint8_t {
  Result,         // the list is the node's outputs, captured as such
  Silent,         // one empty output, nothing captured
  ShowsResult,    // one empty output; the list is captured for display
  Bank,           // one empty output, captured (the values travel as banks on the bus)
  BankPerOutput,  // one empty signal per output, captured
  Curve,          // one empty output; the display list and the list captured
  TwowayCurve,    // Curve, with one (held, direction) point per element after the display list
};

// One kind of module node: everything the tick needs to know of it. A module defines its entry
// once (a constant of static lifetime) and installs it; nothing else in the tick names the kind.
struct ModuleEntry {
  std::string_view type;  // the node type it evaluates
  PrepareFn prepare = nullptr;
  ModuleEvaluateFn evaluate = nullptr;
  OutputShape shape = OutputShape::Result;
  bool gathers_inputs = false;  // ModuleCall::inputs holds the node's input values
  // A further test on the node, for a type evaluated as a module in one mode only; null: every
  // node of the type.
  bool (*accepts)(const Node& node) = nullptr;
};

// Installs entry for its type, replacing the entry installed for that type before. The entry
// must outlive every tick (a constant of static lifetime).
void install_module(const ModuleEntry& entry);
// Removes the entry of a type: its nodes take the compute path again.
void uninstall_module(std::string_view type);
// The entry installed for the node's type that accepts the node; nullptr when there is none.
const ModuleEntry* module_entry_for(const Node& node);
// The entry installed for a type, whatever the node; nullptr when there is none.
const ModuleEntry* installed_module(std::string_view type);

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

// The after-step of "processing.gyro_3dof" on the compute path (lean presses).
// params is the record prepare_gyro3dof_lean_actions built for the node (PreparedNode::lean).
using LeanActionsFn = void (*)(const PreparedParams& params, std::uint64_t key,
                               std::span<const core::Signal> outputs, NodeState& state,
                               core::BusMap& node_bus, float dt);

// Device steps of the tick that belong to the sink routing and the feedback layer.
struct DeviceSteps {
  // Builds a device sink's record (top-level nodes with a binding) for the sink steps below.
  PrepareFn prepare_device_sink = nullptr;
  // Writes a device sink's bank into the output bus; state is the node's. wires_deferred is the
  // node's PreparedNode::sink_wires_deferred.
  void (*route_device_sink)(const PreparedParams& sink, bool wires_deferred,
                            std::span<const std::vector<core::Signal>> outs,
                            const core::BusMap& working_bus, core::BusMap& node_bus,
                            core::BusMap& output_bus, NodeState& state, float dt) = nullptr;
  // Carries game feedback between the graph's virtual devices and their targets.
  void (*route_game_feedback)(const Graph& graph, const core::BusMap& working_bus,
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

// Takes a snapshot of the whole registry (module entries, compute evaluators, device steps) and
// puts it back when it goes: tests share one process-wide registry. The second form installs
// after taking the snapshot.
class ScopedRegistry {
 public:
  ScopedRegistry();
  explicit ScopedRegistry(void (*install)());
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  struct Snapshot;
  std::unique_ptr<Snapshot> saved_;
};

}  // namespace tavix::graph
