// What a graph's preparation decides once per node, so that the tick only compares and indexes:
// the route and kind of the node (enumerations instead of type strings) and the typed
// parameter records that the node's evaluators built from its parameters, links and outputs.
// Preparation runs when a graph is built, for a node whenever it is edited, and for every node
// whenever an evaluator is installed (Graph::prepared() sees to that).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace tavix::graph {

// Every type the compute path evaluates itself; Unknown yields one empty signal per output
// unless a ComputeEntry is installed for the type.
enum class ComputeKind : std::uint8_t {
  Unknown,
  Constant,  // "module.constant" and "module.knob"
  Dropdown,
  Switch,
  HasChanged,
  SubpatchOutlet,
  SubpatchInlet,
  DisplayReadout,
  DisplayOscilloscope,
  DisplayVectorscope,
  DisplayController3d,
  DisplayTrigscope,
  InputViewer,
  ResponseCurve,
  VecResponseCurve,
  VecReshape,
  TwowayResponseCurve,
  Counter,
  LogicDelay,
  ModuleDelay,
  SampleHold,
  Envelope,
  Oscillator,
  Average,
  DcFilter,
  Add,
  Subtract,
  Multiply,
  Divide,
  Abs,
  Negate,
  Clamp,
  MinMax,
  MapRange,
  Quantize,
  And,
  Or,
  Xor,
  Not,
  Equal,
  NotEqual,
  LessThan,
  GreaterThan,
  Split,
  Selector,
  VecToAxis,
  AxisToVec,
  VecToDeflection,
};

// The compute kind of a type string (Unknown for every type the compute path does not know).
ComputeKind compute_kind_of(std::string_view type);

// The typed parameter record an evaluator's prepare step built for one node. It owns a record
// of any type; the evaluate step reads it back with get<T>(), which gives nullptr when the
// record is missing or of another type (a node prepared before its evaluator was installed is
// prepared again before it is evaluated, so evaluators may treat nullptr as "defaults").
class PreparedParams {
 public:
  PreparedParams() = default;
  PreparedParams(PreparedParams&&) noexcept = default;
  PreparedParams& operator=(PreparedParams&&) noexcept = default;

  template <class T, class... Args>
  T& emplace(Args&&... args) {
    T* p = new T(std::forward<Args>(args)...);
    ptr_ = Ptr(p, [](void* q) { delete static_cast<T*>(q); });
    tag_ = tag_of<T>();
    return *p;
  }
  template <class T>
  const T* get() const {
    return tag_ == tag_of<T>() ? static_cast<const T*>(ptr_.get()) : nullptr;
  }
  // The record, or the one read from no parameters (T's defaults) for a node prepared without
  // it.
  template <class T>
  const T& get_or_default() const {
    static const T kDefaults{};
    const T* p = get<T>();
    return p != nullptr ? *p : kDefaults;
  }
  template <class T>
  T* get_mut() {
    return tag_ == tag_of<T>() ? static_cast<T*>(ptr_.get()) : nullptr;
  }
  bool empty() const { return ptr_ == nullptr; }
  void reset() {
    ptr_.reset();
    tag_ = nullptr;
  }

 private:
  // One address per record type in the whole program: a local static of an inline function
  // is shared by every translation unit.
  template <class T>
  static const char* tag_of() {
    static const char tag = 0;
    return &tag;
  }
  using Ptr = std::unique_ptr<void, void (*)(void*)>;
  Ptr ptr_{nullptr, [](void*) {}};
  const char* tag_ = nullptr;
};

struct ModuleEntry;
struct ComputeEntry;
struct AfterStepEntry;

// How the node loop reaches a node.
enum class NodeRoute : std::uint8_t {
  SubpatchInlet,
  Module,  // by its installed ModuleEntry
  AutomapCollect,
  Compute,
};

// One node as the tick sees it.
struct PreparedNode {
  NodeRoute route = NodeRoute::Compute;
  const ModuleEntry* module = nullptr;  // when route is Module
  ComputeKind compute = ComputeKind::Unknown;
  const ComputeEntry* compute_entry = nullptr;  // the compute path's installed entry, if any
  const AfterStepEntry* after_step = nullptr;   // the step installed to follow the node, if any
  bool is_device_source = false;                // its compute entry's device_source
  std::uint64_t output_count = 0;               // the node's
  std::uint64_t inlet_index = 0;                // "subpatch.inlet": its "pin_index"
  PreparedParams params;         // the module's, the JSM node's or the compute kind's record
  PreparedParams sink;           // device sinks: the routing's record
  PreparedParams sink_feedback;  // device sinks: the feedback steps' record
  PreparedParams trigger_click;  // device sinks: the trigger clicks of the post passes
  PreparedParams self_sink;      // self sinks: the pins and wires the post passes copy
  // A self sink that is the only node bound to its device: the post pass writes its wired pins
  // over whatever the node loop wrote there, and nothing else touches that bank in between, so
  // the sink routing leaves the wired pins to the post pass. Set for the whole graph at once.
  bool sink_wires_deferred = false;
  PreparedParams after;  // the after-step's record
};

}  // namespace tavix::graph
