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
//     It sees the buses as core::BusView / core::MutableBusView, which read and write by id and
//     take no names; the id caches (modules/shared/bus_ids.h, core/pin_id_cache.h) find ids
//     again through core::BusNameResolver when a bus's tables change.
//
// A module node kind is one ModuleEntry (both steps, its output shape, whether it gathers its
// inputs) and one install_module call in the module's install function, which the install list
// (modules/install_list.h) names. A module with no parameters may leave prepare null. A kind
// that keeps the compute path's rules is one ComputeEntry and one install_compute call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// Everything a module evaluator may read or write in one call.
// The buses are seen by ids only (core/bus_view.h).
struct ModuleCall {
  core::BusView working_bus;
  core::MutableBusView node_bus;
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

// A compute-path node kind whose evaluator lives with another module: the aim and orientation
// modules, and the kinds that read pins from the buses. It writes the node's outputs into out,
// reusing its storage.
using ComputeEvaluateFn = void (*)(const PreparedParams& params,
                                   std::span<const core::Signal> inputs, NodeState& state,
                                   core::BusView working_bus, core::BusView node_bus, float dt,
                                   std::vector<core::Signal>& out);

// One such kind: the node keeps the compute path's rules (its inputs gathered, its state's stored
// values, device-sink routing first on the top level) and this entry evaluates it. Until one is
// installed for its type the node yields one empty signal per output.
struct ComputeEntry {
  std::string_view type;  // the node type it evaluates
  PrepareFn prepare = nullptr;
  ComputeEvaluateFn evaluate = nullptr;
  // The outputs are kept as the node state's last outputs after every evaluate.
  bool keeps_outputs = false;
  // Fits the evaluator's list to the node's declared output count; null: the list as it is.
  void (*fit_outputs)(std::vector<core::Signal>& out, std::uint64_t output_count) = nullptr;
  // A device source: evaluated on the top level even when it declares no outputs, and its
  // outputs are not shown as port values.
  bool device_source = false;
};

// Installs entry for its type, replacing the one installed before; the entry must outlive every
// tick (a constant of static lifetime).
void install_compute(const ComputeEntry& entry);
// Removes the entry of a type: its nodes yield empty outputs again.
void uninstall_compute(std::string_view type);
// The entry installed for a type; nullptr when there is none.
const ComputeEntry* installed_compute(std::string_view type);

namespace detail {
extern std::atomic<std::uint64_t> evaluator_generation_counter;
}  // namespace detail

// Changes with every install of any entry of this registry; a graph prepared under another
// value prepares all its nodes again before it is ticked. Inline: every tick reads it.
inline std::uint64_t evaluator_generation() {
  return detail::evaluator_generation_counter.load(std::memory_order_acquire);
}

// A step that follows the evaluation of every compute-path node of one type, installed by a
// module other than the one that evaluates the type (the lean presses after the 3DOF node).
// outputs are the node's outputs of this tick.
using AfterStepFn = void (*)(const PreparedParams& params, std::uint64_t key,
                             std::span<const core::Signal> outputs, NodeState& state,
                             core::MutableBusView node_bus, float dt);
struct AfterStepEntry {
  std::string_view type;        // the node type it follows
  PrepareFn prepare = nullptr;  // builds PreparedNode::after
  AfterStepFn evaluate = nullptr;
};
void install_after_step(const AfterStepEntry& entry);
void uninstall_after_step(std::string_view type);
const AfterStepEntry* installed_after_step(std::string_view type);

// The steps of the tick that are not per node kind but per device-bound node or per graph, so
// they are installed as whole entries rather than by type. A member left null does nothing.

// Routing a device sink's bank into the output bus (top-level nodes with a binding).
struct SinkRoutingEntry {
  // Builds the node's record for route (PreparedNode::sink).
  PrepareFn prepare = nullptr;
  // Writes the sink's bank into the output bus; state is the node's. wires_deferred is the
  // node's PreparedNode::sink_wires_deferred.
  void (*route)(const PreparedParams& sink, bool wires_deferred,
                std::span<const std::vector<core::Signal>> outs, core::BusView working_bus,
                core::MutableBusView node_bus, core::MutableBusView output_bus, NodeState& state,
                float dt) = nullptr;
};

// The feedback layer: game feedback carried between the graph's virtual devices and their
// targets, and the pad-click tone, touchpad click force and hold, grip touch and release
// feedback of the device sinks.
struct FeedbackLayerEntry {
  // graph_state is the graph-level state (kGraphStateKey).
  void (*route_game_feedback)(const Graph& graph, NodeState& graph_state, core::BusView working_bus,
                              core::MutableBusView node_bus) = nullptr;
  bool (*has_feedback_layers)(core::BusView node_bus) = nullptr;
  // For each physical device sink: sink is its PreparedNode::sink_feedback, state the node's.
  void (*apply_feedback_layers)(const PreparedParams& sink, NodeState& state,
                                core::BusView node_bus, core::MutableBusView output_bus) = nullptr;
  // Builds a device sink's record (PreparedNode::sink_feedback) for apply_feedback_layers and the
  // three steps below.
  PrepareFn prepare_sink_feedback = nullptr;
  void (*pad_click_step)(const PreparedParams& sink, NodeState& state,
                         core::MutableBusView output_bus) = nullptr;
  void (*touchpad_click_step)(const PreparedParams& sink, NodeState& state,
                              core::MutableBusView output_bus) = nullptr;
  void (*grip_step)(const PreparedParams& sink, NodeState& state,
                    core::MutableBusView output_bus) = nullptr;
};

// Each installs its entry whole, replacing the one before (a constant of static lifetime), or
// with nullptr removes it. The readers give an entry of null members when none is installed.
void install_sink_routing(const SinkRoutingEntry* entry);
const SinkRoutingEntry& sink_routing();
void install_feedback_layer(const FeedbackLayerEntry* entry);
const FeedbackLayerEntry& feedback_layer();

// Takes a snapshot of the whole registry (every kind of entry above) and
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
