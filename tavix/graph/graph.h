// A mapping is evaluated as a graph of typed nodes that the mapping engine builds in code. The
// owner keeps three things side by side and hands them to every tick: the Graph (nodes and the
// lazily built device settings), its EvalState (buses and capture tables) and its
// NodeStateTable (the persistent state of every node, by node key).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"
#include "tavix/graph/capture_table.h"
#include "tavix/graph/device_cal.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/prepared.h"

namespace tavix::graph {

namespace compute {
struct ComputeParams;
}

using core::Signal;

// One input port of a node: output `port` of the node at index `node` of the same graph.
struct NodeLink {
  std::uint64_t present = 0;  // 1 means connected; anything else means not connected
  std::uint64_t node = 0;
  std::uint64_t port = 0;

  static constexpr NodeLink to(std::uint64_t node_index, std::uint64_t port_index) {
    return {1, node_index, port_index};
  }
  static constexpr NodeLink none() { return {}; }
  friend constexpr bool operator==(const NodeLink&, const NodeLink&) = default;
};

// The value an input port reads in this tick, given the outputs of the nodes evaluated so far
// (index = node index). Not connected, out of range, or a node that has not produced this port
// in this tick: the empty signal.
// Inline: every input of every node is read through here on every tick.
inline Signal read_link(const NodeLink& link, std::span<const std::vector<Signal>> outs) {
  if (link.present != 1 || link.node >= outs.size()) return Signal::empty();
  const std::vector<Signal>& produced = outs[link.node];
  if (link.port >= produced.size()) return Signal::empty();
  return produced[link.port];
}

// The device routing of a device sink; defined with the sink routing.
struct DeviceBinding;

struct Subpatch;

struct Node {
  std::string type;                                 // dispatch is by exact comparison of this text
  std::vector<NodeLink> inputs;                     // one per input port, in port order
  std::vector<std::string> outputs;                 // output pin names
  std::optional<std::string> key;                   // device or bank key of device and sink nodes
  std::optional<std::vector<float>> stored_values;  // copied into NodeState::numbers
  Box<DeviceBinding> binding;                       // set on device sinks
  bool self_sink = false;
  bool button_routes = false;
  core::NodeParams params;
  std::uint64_t id = 0;  // unique within one graph
  std::uint64_t output_count = 0;
  std::unique_ptr<Subpatch> subpatch;  // a child graph evaluated in place of this node

  Node();
  Node(Node&&) noexcept;
  Node& operator=(Node&&) noexcept;
  ~Node();

  // A node of that id and type with no inputs, no parameters and no subpatch. A type the module
  // catalogue knows takes the catalogue's output names and at least its number of outputs;
  // any other type keeps the requested count and no output names.
  static Node create(std::uint64_t id, std::string_view type, std::uint64_t output_count);
};

// What a graph's prepared data stand on: the evaluator generation they were prepared under, whether
// a node was edited since, and the serial of the settings built with them.
struct PreparedStamp {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> dirty{true};
  std::uint64_t settings_serial = 0;
};

// A graph's nodes and what was prepared from them. Nodes are read through nodes() and changed
// only through edit_node() or edit_nodes(), so that the prepared data of every changed node are
// rebuilt before the next tick reads them: the tick never acts on stale parameters, links or
// outputs.
class Graph {
 public:
  Graph();
  Graph(Graph&&) noexcept;
  Graph& operator=(Graph&&) noexcept;
  ~Graph();

  // A graph of these nodes (evaluation order = list order), prepared.
  static Graph from_nodes(std::vector<Node> nodes);

  const std::vector<Node>& nodes() const { return nodes_; }
  // The node at index for changing. Its prepared data are rebuilt before the next tick; the
  // reference must not be kept for changes after that tick (ask again).
  Node& edit_node(std::size_t index);
  // The whole list for changing (adding, removing, reordering); everything is prepared again.
  std::vector<Node>& edit_nodes();

  // One prepared record per node, rebuilt first where a node was edited or an evaluator was
  // installed since the last call. In steady state this checks two numbers and takes no lock.
  std::span<const PreparedNode> prepared() const;

  // The per-device settings of this graph's own "device.source" nodes, rebuilt with the
  // prepared data.
  const DeviceSettings& device_settings() const;

  // What the prepared data and settings stand on, as the last rebuild left it, read without
  // rebuilding anything (see standing_settings_serial).
  const PreparedStamp& prepared_stamp() const { return *stamp_; }

 private:
  struct PreparedCell;
  PreparedCell& refresh() const;
  [[gnu::noinline]] PreparedCell& prepare_again() const;

  std::vector<Node> nodes_;
  std::unique_ptr<PreparedCell> cell_;
  const PreparedStamp* stamp_ = nullptr;  // the cell's, which the header cannot name
};

struct Subpatch {
  Graph graph;
  std::vector<NodeLink> outlets;  // into the child graph's nodes, in outlet order
};

struct ScopeTrace {
  std::uint64_t node_key = 0;
  std::vector<std::pair<std::uint32_t, float>> samples;  // (present, value)
};

struct PortRef {
  std::uint64_t node_id = 0;
  std::uint64_t port = 0;
  friend bool operator==(const PortRef&, const PortRef&) = default;
};

struct PortRefHash {
  std::size_t operator()(const PortRef& r) const noexcept {
    return std::hash<std::uint64_t>{}(r.node_id * 0x9E3779B97F4A7C15ull ^ r.port);
  }
};

// What a plan of a tick on changed samples was made for (settings 0: nothing): it holds while
// the graph keeps its settings, the samples map its layout and the buses the stamps they had.
struct ChangedTickPlan {
  std::uint64_t settings = 0;
  const void* graph = nullptr;
  const void* samples = nullptr;
  std::uint64_t layout = 0;
  std::uint64_t source_stamp = 0;
  std::uint64_t working_stamp = 0;
  std::uint64_t output_stamp = 0;
  const void* rebound = nullptr;  // the graph-level rebound state it saw
  bool usable = false;            // false: the graph or the samples do not allow it
};

// A slot of a bus: its bank and pin ids.
struct BusSlot {
  core::BankId bank = 0;
  core::PinId pin = 0;
};

// What a tick on a few changed samples redoes in a graph of device sources, nodes that are pure
// functions of their inputs and parameters, and self sinks (see eval_graph_tick): the samples'
// slots, the source outputs reading them, each node output's readers and the output slots each node
// output is copied into, with the node outputs of the last tick. Made after every full tick told
// which samples changed, dropped by every other.
struct IncrementalPlan : ChangedTickPlan {
  using Slot = BusSlot;
  // Per sample: first and count index reads; a changed sample is corrected through `fix` and
  // written into its slots on the source and the working bus, found when the plan was made.
  struct Entry {
    const core::Signal* sample = nullptr;  // the value's place in the samples map
    SampleShape shape;                     // of the sample's pin name
    const DeviceCal* cal = nullptr;
    Slot slot;  // on the source and the working bus
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool quick = false;  // its slots hold its corrected value, which a change can be written over
    SampleFix fix;
    core::Signal* source_place = nullptr;
    core::Signal* working_place = nullptr;
  };
  // Node outputs are kept side by side, node by node: an output's place is its node's first
  // place plus its port, and the place after the last output holds the empty signal for ever.
  std::vector<Entry> entries;
  std::vector<std::uint32_t> entry_table;   // see make_entry_table
  std::vector<std::uint32_t> reads;         // the source output places that read a sample's slot
  std::vector<std::uint32_t> port_first;    // per node, its first output's place (and the end)
  std::vector<std::uint32_t> input_first;   // per node, into input_places (and the end)
  std::vector<std::uint32_t> input_places;  // the output place each input reads
  // Per node, how a tick computes it again: a logic or comparison node of one output as the
  // flag of the places `a` and `b` (see compute::detail::flag_of_two) into its place `at`;
  // any other node with parameters its kernel's outputs are all of (`kernel`) through the
  // kernel; every other one as the full tick computes it.
  struct Step {
    const compute::ComputeParams* kernel = nullptr;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t at = 0;
    ComputeKind flag = ComputeKind::Unknown;  // Unknown: not computed as a flag
    bool or_equal = false;
    // A comparison whose place `b` never changes: b read once, as the number `number` (see
    // compute::detail::flag_of_number).
    bool b_fixed = false;
    float number = 0.0f;
  };
  std::vector<Step> steps;
  std::vector<std::uint32_t> reader_first;   // per output place, into readers (and the end)
  std::vector<std::uint32_t> readers;        // the pure nodes reading an output, in node order
  std::vector<std::uint32_t> target_first;   // per output place, into targets (and the end)
  std::vector<Slot> targets;                 // on the output bus, each holding its output's value
  std::vector<std::uint32_t> sources;        // per target: the output place it copies
  std::vector<core::Signal*> target_places;  // per target: its slot, found when the plan was made
  std::vector<core::Signal> outs;            // the node outputs of the last tick, by place
  // No target a tick may queue needs the full tick: each is a slot the last tick wrote, fed by
  // an output that only ever takes values (a flag, a sample's place), or one that never changes.
  bool targets_sure = false;
  // Scratch of the tick, sized when the plan is made.
  std::vector<std::uint64_t> dirty;    // a bit per node to evaluate again
  std::vector<std::uint32_t> written;  // the targets the last tick wrote: the first written_count
  std::uint32_t written_count = 0;
  std::vector<std::pair<const Entry*, core::Signal>> writes;  // changed samples, corrected
  std::vector<core::Signal> inputs;
  std::vector<core::Signal> result;

  // A number no other making of a plan had: a reader that keeps something per target knows by
  // it when the targets may be others.
  std::uint64_t made = 0;

  std::span<const std::uint32_t> written_targets() const { return {written.data(), written_count}; }
};

struct EvalState {
  CaptureList<ScopeTrace> scope_traces;  // emptied at the start of every tick
  core::BusMap output_bus;               // device-sink banks; cleared at the start of every tick
  std::vector<std::string> new_keys;     // request keys first seen in this tick
  core::BusMap node_bus;     // banks nodes pass to one another; the last tick's until the next
  core::BusMap working_bus;  // the device banks as the nodes read them
  core::BusMap source_bus;   // the device banks as preprocessing built them
  // The capture tables, emptied at the start of every tick and refilled while capture is on.
  CaptureTable<PortRef, Signal, PortRefHash> port_values;
  CaptureTable<std::uint64_t, std::vector<Signal>> display_values;
  CaptureTable<std::uint64_t, std::vector<Signal>> captured_outputs;
  bool lazy_preprocess = false;   // preprocess only while the device settings ask for it
  bool capture_disabled = false;  // record nothing for display
  IncrementalPlan incremental;    // kept by ticks told which samples changed
};

// --- node keys ----------------------------------------------------------------------------------

// The SplitMix64 finaliser.
constexpr std::uint64_t splitmix64_finalize(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// The key of a node inside a subpatch whose owning node has key `seed` (for a subpatch at the
// top level that is the owning node's id). The top bit keeps these keys apart from top-level
// ids, which are the keys of top-level nodes.
constexpr std::uint64_t subpatch_node_key(std::uint64_t seed, std::uint64_t child_id) {
  return splitmix64_finalize(child_id + seed * 0x9E3779B97F4A7C15ull + 1) | 0x8000000000000000ull;
}

// Builds the tick's view of one node: its route and kind, and the records the installed
// evaluators prepare for it. Runs outside the tick only.
void prepare_node(const Node& node, PreparedNode& out);

// The text of each JSON string, and an empty text for every other value; same length as the
// input.
std::vector<std::string> collect_json_strings(std::span<const core::Json> values);

}  // namespace tavix::graph
