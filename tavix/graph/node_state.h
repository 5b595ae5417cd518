// The persistent state of a graph node, kept between ticks in the graph's NodeStateTable under
// the node key. One record serves every node kind: each kind grows and uses only its own part.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavix/core/pin_key.h"
#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"

namespace tavix::graph {

// Owning pointer to a record whose type belongs to the module that uses it. The deleter is
// captured when the record is made, so NodeState can hold records of types it never sees
// defined (the action, motion, touch and compatibility modules define them in their own
// headers and create them with make_box where the type is complete).
template <class T>
struct BoxDeleter {
  void (*destroy)(T*) = nullptr;
  void operator()(T* p) const {
    if (destroy != nullptr) destroy(p);
  }
};

template <class T>
using Box = std::unique_ptr<T, BoxDeleter<T>>;

template <class T, class... Args>
Box<T> make_box(Args&&... args) {
  return Box<T>(new T(std::forward<Args>(args)...), BoxDeleter<T>{[](T* p) { delete p; }});
}

// A growable queue that keeps its storage when entries leave, so a steady stream of pushes and
// pops allocates nothing once it has reached its working size. The storage is always a power of
// two long, so positions wrap with a mask.
template <class T>
class RingQueue {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return buf_[(head_ + i) & (buf_.size() - 1)]; }
  const T& front() const { return (*this)[0]; }
  void push_back(const T& v) {
    if (size_ == buf_.size()) grow();
    buf_[(head_ + size_) & (buf_.size() - 1)] = v;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (buf_.size() - 1);
    --size_;
  }

 private:
  void grow() {
    std::vector<T> next(buf_.empty() ? 8 : buf_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) next[i] = (*this)[i];
    buf_ = std::move(next);
    head_ = 0;
  }
  std::vector<T> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// One stamped sample of a time-shifted channel ("module.delay").
struct DelaySample {
  double stamp = 0.0;  // monotonic seconds
  float value = 0.0f;
};

// Per-channel sample windows of "module.average".
struct AverageChannel {
  RingQueue<float> scalars;
  RingQueue<core::Vec2> vectors;
};

// Per-channel state of "module.dc_filter"; the averages run in double precision.
struct DcFilterChannel {
  double fast = 0.0;
  double slow = 0.0;
  double baseline = 0.0;
  double last = 0.0;
  double blend = 0.0;
  float settled = 0.0f;
};

// Per-input state of a two-way response curve.
struct TwowayChannel {
  std::int8_t direction = 1;  // +1 rising, -1 falling
  float held = std::numeric_limits<float>::quiet_NaN();
  float blend = 1.0f;
  float last_output = 0.0f;
  float blend_start = 0.0f;
  float peak = std::numeric_limits<float>::quiet_NaN();
  float peak_age = 0.0f;
};

// Follows a stick being turned round while the aim module measures in-game turn speed, and
// replays each turn of it as a rate within about 25 ms.
struct StickTurnTracker {
  std::uint8_t mode = 0;           // 0 idle, 1 tracking
  std::uint8_t tracked_index = 0;  // which of the two sticks given to step
  float last_angle = 0.0f;         // degrees from +y towards +x
  float time_below = 0.0f;         // seconds the tracked stick has been too weak
  float pending = 0.0f;            // degrees not yet replayed

  // The turn rate of this tick in degrees per second.
  float step(core::Vec2 first, core::Vec2 second, float dt);
};

// A flick turn that the aim module pays out over its time.
struct PendingTurn {
  float degrees = 0.0f;
  float seconds_left = 0.0f;
  std::uint8_t target = 0;  // 0 mouse, 1 stick
};

struct TurnQueue {
  std::vector<PendingTurn> turns;

  // Pays out this tick's share of every pending turn into the mouse or stick total and drops
  // the turns that have run their time, keeping the order of the others.
  void advance(float dt, float& mouse_total, float& stick_total);
};

// The aim module's turning filter.
struct TurnFilter {
  float value = 0.0f;
  float velocity = 0.0f;
  float prev_raw = 0.0f;
  std::uint8_t flag = 2;  // 2 until the first sample
};

// The one-shot gyro sample that the compatibility node takes each tick.
struct GyroSample {
  std::uint8_t mode = 0;  // 0 none, 1 to 3 as its evaluator defines
  float dt = 0.0f;
};

// Records owned by later modules; each is defined with the module that uses it.
struct OutputSequenceTable;
struct ImuTiltState;
struct HoldBackState;
struct StickRotationState;
struct CorrelationState;
struct JsmNodeState;
struct TriggerClickState;
struct PadClickState;
struct DigitalTriggerStates;
struct ReboundState;
struct SinkRoutingState;
struct BusReadIds;
struct AreaMapperState;
class AutomapBankIds;
class DeviceRequestIds;
class CollectorSeedIds;
class MidiOutputIds;
struct TouchZoneBanks;
struct ModuleBusIds;
class GameFeedbackRoutes;
class MidiPassthroughIds;

// A default-constructed record is the fresh state: every list, map and set empty, every
// counter zero, the turning filter flag 2, no tracker and no boxed record.
struct NodeState {
  // --- Used by the graph machinery and the compute kinds.

  // What a compute kind reported last (for display).
  std::vector<core::Signal> last_outputs;
  // Small state variables by position, grown with zeros and never shrunk. Replaced by the
  // node's stored values before every compute evaluation when it has them. The action, touch,
  // menu, area and aim modules keep their float state here as well.
  std::vector<float> numbers;
  // One remembered signal (first element), created as [empty] on first use.
  std::vector<core::Signal> held;
  // "module.delay": one queue per input, oldest first.
  std::vector<RingQueue<DelaySample>> delay_lines;
  // "module.average" and "module.dc_filter": one entry per input.
  std::vector<AverageChannel> average;
  std::vector<DcFilterChannel> dc_filter;
  // Two-way response curves: one entry per input.
  std::vector<TwowayChannel> twoway;

  // --- Used by the action, remapping and menu modules.

  std::vector<float> press_slots;                          // five values per binding index
  std::vector<std::array<std::uint8_t, 2>> stick_latches;  // left and right direction masks
  Box<OutputSequenceTable> output_sequences;
  Box<ImuTiltState> imu_tilt;
  Box<HoldBackState> hold_back;
  Box<MidiPassthroughIds> midi_passthrough;  // the remapper's MIDI pass-through ids
  Box<ModuleBusIds> module_bus_ids;          // the bank and pin ids these modules name on the buses
  // The 3DOF node's sensor banks and request pins (its lean step keeps module_bus_ids).
  Box<ModuleBusIds> sensor_bus_ids;

  // --- Used by the motion, touch and area modules.

  TurnFilter turn_filter;
  std::optional<StickTurnTracker> stick_turn_tracker;
  TurnQueue turn_queue;
  std::unordered_set<std::string, core::StringHash, std::equal_to<>> flick_pins;
  Box<StickRotationState> stick_rotation;
  Box<CorrelationState> correlation;
  Box<TriggerClickState> trigger_click;
  Box<PadClickState> pad_click;
  Box<SinkRoutingState> sink_routing;     // device sinks: route table and trackpad
  Box<BusReadIds> bus_read_ids;           // device sources and sinks: bank and pin ids they read
  Box<AutomapBankIds> automap_banks;      // AutoMap forks, selectors, combiners: their bank ids
  Box<DeviceRequestIds> device_requests;  // nodes that forward device requests: their ids
  Box<CollectorSeedIds> collector_seed;   // nodes that seed their collector bank: its bank ids
  Box<MidiOutputIds> midi_outputs;        // nodes with MIDI outputs: their pin ids
  Box<TouchZoneBanks> touch_zone_banks;   // touch-zone mappings: the banks they read and write
  std::vector<float> area_slots;          // area layer blocks, cell debounce and click values
  Box<AreaMapperState> area_mapper;

  // --- Used by the compatibility node.

  Box<JsmNodeState> jsm;
  GyroSample gyro_sample;

  // --- Used only in the graph-level state (key all ones).

  core::PinKeySet held_pins;  // pins the next tick withholds
  // The held pins' device values from before this tick withheld them (replaced every tick): the
  // aim module reads a suppressed flick stick here.
  core::PinKeyMap<core::Signal> held_values;
  std::unordered_set<std::string> orient_neutral_requests;
  std::unordered_map<std::string, core::Quat> orient_neutrals;
  std::unordered_set<std::string> prev_keys;  // end-of-tick request comparison
  // The macro banks of the previous tick, carried into this one: the aim module finds the flick
  // pins that other nodes publish here.
  core::PinKeyMap<core::Signal> macro_values;
  Box<DigitalTriggerStates> trigger_states;
  Box<ReboundState> rebound_state;
  Box<GameFeedbackRoutes> game_feedback;  // the feedback layer's game feedback routes and ids
};

// The key of the graph-level state.
inline constexpr std::uint64_t kGraphStateKey = ~std::uint64_t{0};

// The node states of one graph owner, by node key: a hash map whose entries never move (it is
// node-based), with memos in front of it, because the tick looks up the state of every node on
// every tick. The node loop asks by the node's position and finds the state the last tick found
// there (the key is checked); the graph-level state and the last key asked for are memoed too.
// Every member that removes entries forgets the memos, so a memo never outlives its entry; the
// map is a private base so that nothing removes entries past them.
class NodeStateTable : private std::unordered_map<std::uint64_t, NodeState> {
  using Map = std::unordered_map<std::uint64_t, NodeState>;

 public:
  using Map::const_iterator;
  using Map::iterator;
  using Map::key_type;
  using Map::mapped_type;
  using Map::size_type;
  using Map::value_type;

  using Map::at;
  using Map::begin;
  using Map::contains;
  using Map::count;
  using Map::emplace;
  using Map::empty;
  using Map::end;
  using Map::find;
  using Map::insert;
  using Map::insert_or_assign;
  using Map::operator[];
  using Map::reserve;
  using Map::size;
  using Map::try_emplace;

  NodeStateTable() = default;
  // A moved-from table is empty and remembers nothing; the memos move with the entries.
  NodeStateTable(NodeStateTable&& other) noexcept
      : Map(std::move(other)),
        slots_(std::move(other.slots_)),
        graph_(std::exchange(other.graph_, nullptr)),
        last_(std::exchange(other.last_, Memo{})) {
    other.forget();
  }
  NodeStateTable& operator=(NodeStateTable&& other) noexcept {
    if (this != &other) {
      Map::operator=(std::move(other));
      slots_ = std::move(other.slots_);
      graph_ = std::exchange(other.graph_, nullptr);
      last_ = std::exchange(other.last_, Memo{});
      other.Map::clear();
      other.forget();
    }
    return *this;
  }

  void clear() noexcept {
    Map::clear();
    forget();
  }
  size_type erase(std::uint64_t key) {
    forget();
    return Map::erase(key);
  }
  iterator erase(const_iterator it) {
    forget();
    return Map::erase(it);
  }
  void swap(NodeStateTable& other) noexcept {
    Map::swap(other);
    slots_.swap(other.slots_);
    std::swap(graph_, other.graph_);
    std::swap(last_, other.last_);
  }

  // The entry of key, inserted empty when absent.
  NodeState& state(std::uint64_t key) {
    if (key == kGraphStateKey) {
      if (graph_ == nullptr) graph_ = &Map::try_emplace(key).first->second;
      return *graph_;
    }
    if (last_.state != nullptr && last_.key == key) [[likely]]
      return *last_.state;
    last_ = {key, &Map::try_emplace(key).first->second};
    return *last_.state;
  }
  // The same for the node at position slot of the graph being ticked.
  NodeState& state_at(std::size_t slot, std::uint64_t key) {
    if (slot < slots_.size() && slots_[slot].state != nullptr && slots_[slot].key == key)
        [[likely]] {
      return *slots_[slot].state;
    }
    return remember_at(slot, key);
  }

 private:
  struct Memo {
    std::uint64_t key = 0;
    NodeState* state = nullptr;
  };
  // The memo's miss, kept out of line so that the hit stays small enough to inline.
  [[gnu::noinline]] NodeState& remember_at(std::size_t slot, std::uint64_t key) {
    NodeState& s = state(key);
    if (slots_.size() <= slot) slots_.resize(slot + 1);
    slots_[slot] = {key, &s};
    return s;
  }
  void forget() noexcept {
    slots_.clear();
    graph_ = nullptr;
    last_ = {};
  }

  std::vector<Memo> slots_;
  NodeState* graph_ = nullptr;
  Memo last_;
};

// The entry of key, inserted empty when absent. Entries are never removed by the graph.
inline NodeState& node_state_or_default(NodeStateTable& table, std::uint64_t key) {
  return table.state(key);
}

}  // namespace tavix::graph
