// AutoMap moves whole banks of pins from node to node: a fork publishes its input bank on one of
// its outputs, a selector publishes one of its sources, a module's own collector bank is seeded
// from its sources, and Feedback Control nodes inject feedback toward devices. Modules call the
// marking and forwarding helpers at the end of their own evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

class GameFeedbackIds;

// Banks that nodes publish on the node bus; every other key names a device bank of the working
// bus.
bool is_internal_bank_key(std::string_view key);

// A bank key built without allocating: a short prefix followed by decimal numbers.
class BankKey {
 public:
  // prefix + key in decimal
  BankKey(std::string_view prefix, std::uint64_t key);
  // prefix + key + ":" + index in decimal
  BankKey(std::string_view prefix, std::uint64_t key, std::uint64_t index);
  std::string_view view() const { return {buf_, len_}; }
  operator std::string_view() const { return view(); }

 private:
  void append(std::string_view text);
  void append(std::uint64_t n);
  char buf_[80];
  std::size_t len_ = 0;
};

// Pins of a MIDI input ("midi_in:" key, pins "midi:") or raw device ("sdl:raw:" key, pins
// "extra:") bank of the working bus, written into the target bank where it is empty.
void copy_prefixed_pins(const core::BusMap& working_bus, std::string_view device,
                        std::string_view target, core::BusMap& node_bus);

// The node bus's ids of the pins a device passes on, by their ids on the working bus. Which pins
// a MIDI or raw device writes varies from tick to tick, so each is named on the node bus the
// first time it is passed under the two buses' tables, and found by id after that.
class PassedPinIds {
 public:
  // The node bus's id of the working bus's pin, made first when the node bus has none.
  core::PinId own(core::PinId working_pin, core::BusView working_bus,
                  core::MutableBusView node_bus);

 private:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  std::uint64_t working_generation_ = 0;
  std::uint64_t node_generation_ = 0;
  std::vector<std::uint32_t> ids_;  // by the working bus's pin id
};

// The same into a bank of the node bus given by id; device_bank is the device's bank on the
// working bus (nullptr when it has none).
void copy_prefixed_pins(core::BusView working_bus, std::string_view device,
                        const core::SignalBank* device_bank, core::BankId target,
                        core::MutableBusView node_bus, PassedPinIds& ids);

// A number no other preparation of a node's parameters shares: records prepared again (or for
// another graph) never pass for one another in what a node keeps from tick to tick.
std::uint64_t next_preparation_serial();

// The banks an AutoMap node writes (targets, on the node bus) and reads (collectors on the node
// bus, devices on the working bus), by id, kept in the node's state from tick to tick. Ids of a
// bus hold while its generation does: they are found again when either bus renewed its tables
// or the node was prepared again (a new serial of its parameters).
class AutomapBankIds {
 public:
  // Starts an evaluation: forgets the ids when the preparation or the node bus's tables changed
  // since the last one. targets is the number of target slots.
  void begin(std::uint64_t serial, std::size_t targets, core::BusView node_bus);

  // The id of target slot i, its bank created as BusMap::bank_index does when the slot is not
  // known yet (key() gives the bank key then).
  template <class KeyFn>
  core::BankId target(std::size_t i, core::MutableBusView node_bus, const KeyFn& key) {
    if (!targets_[i]) {
      targets_[i] = core::BusNameResolver::bank_index(node_bus, key());
      // Creating a bank keeps every id handed out before it.
      target_generation_ = node_bus.generation();
    }
    return *targets_[i];
  }

  // The source banks by port: an empty key or a missing bank has none. Found again where a bus
  // renewed its tables since; called after the targets of the evaluation are known, since
  // creating a target may create a source's bank too.
  void find_sources(std::span<const std::string> collectors, std::span<const std::string> devices,
                    core::BusView node_bus, core::BusView working_bus) {
    // Inline for the steady tick, in which both buses keep their tables.
    if (known(node_generation_, node_bus, collectors_.size(), collectors.size()) &&
        known(working_generation_, working_bus, devices_.size(), devices.size())) {
      return;
    }
    find_sources_again(collectors, devices, node_bus, working_bus);
  }
  std::optional<core::BankId> collector(std::size_t port) const {
    return port < collectors_.size() ? collectors_[port] : std::nullopt;
  }
  std::optional<core::BankId> device(std::size_t port) const {
    return port < devices_.size() ? devices_[port] : std::nullopt;
  }
  PassedPinIds& passed() { return passed_; }
  // The ids of the game feedback a selector merges, made on first use.
  GameFeedbackIds& game_feedback();

 private:
  // Whether ids found under generation still hold on bus, for the same number of keys.
  static bool known(std::uint64_t generation, core::BusView bus, std::size_t ids,
                    std::size_t keys) {
    return generation == bus.generation() && generation != 0 && ids == keys;
  }
  void find_sources_again(std::span<const std::string> collectors,
                          std::span<const std::string> devices, core::BusView node_bus,
                          core::BusView working_bus);

  std::uint64_t serial_ = 0;
  std::uint64_t target_generation_ = 0;
  std::uint64_t node_generation_ = 0;
  std::uint64_t working_generation_ = 0;
  std::vector<std::optional<core::BankId>> targets_;
  std::vector<std::optional<core::BankId>> collectors_;
  std::vector<std::optional<core::BankId>> devices_;
  PassedPinIds passed_;
  Box<GameFeedbackIds> game_feedback_;
};

// The node's record of bank ids in its state, created on first use.
AutomapBankIds& automap_bank_ids(NodeStateTable& table, std::uint64_t key);
// The same in a node's state already found.
AutomapBankIds& automap_bank_ids(NodeState& state);

// The AutoMap parameters of a node, read once when it is prepared (each text parameter "" when
// missing or not a string; list parameters one entry per element, "" for non-strings).
struct AutomapParams {
  std::string device;     // "_automap_device_id"
  std::string collector;  // "_automap_collector_id"
  std::uint64_t output_count = 0;
  std::vector<NodeLink> inputs;
  std::vector<std::string> input_devs;        // "_automap_input_devs"
  std::vector<std::string> input_collectors;  // "_automap_input_collectors"
  // Feedback Control: the bank its inlets write ("feedback_inject:<_fb_source_dev>", or
  // "feedback_override:" with "fb_override"), empty without a source device or inlet list.
  std::string feedback_bank;
  std::vector<std::string> inlet_ids;                                 // "_fb_inlet_ids"
  std::optional<std::vector<std::optional<std::string>>> outlet_ids;  // "_fb_outlet_ids"
  std::string dest_dev;                                               // "_fb_dest_dev"
  std::vector<std::string> collect_pin_ids;                           // "_collect_pin_ids"
  // Per collected pin: its MIDI output (valid for a MIDI pin, which is written with its marker).
  std::vector<MidiOutput> collect_midi;
  std::uint64_t serial = 0;  // of this preparation (next_preparation_serial)

  static AutomapParams from_node(const Node& node);
};

// Fills "collector:<key>" from the node's upstream collector bank and device bank.
void seed_collector_bank(const AutomapParams& params, std::uint64_t key,
                         const core::BusMap& working_bus, core::BusMap& node_bus);
void eval_automap_fork(const AutomapParams& params, std::uint64_t key,
                       std::span<const std::vector<core::Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus);
void eval_automap_selector(const AutomapParams& params, std::uint64_t key,
                           std::span<const std::vector<core::Signal>> outs,
                           core::BusView working_bus, core::MutableBusView node_bus,
                           AliasMap& alias_map);
// The same with the node's bank ids kept in ids from tick to tick.
void eval_automap_fork(const AutomapParams& params, std::uint64_t key,
                       std::span<const std::vector<core::Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus, AutomapBankIds& ids);
void eval_automap_selector(const AutomapParams& params, std::uint64_t key,
                           std::span<const std::vector<core::Signal>> outs,
                           core::BusView working_bus, core::MutableBusView node_bus,
                           AliasMap& alias_map, AutomapBankIds& ids);
void route_feedback(const AutomapParams& params, std::span<const std::vector<core::Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<core::Signal>& result);
// The same with the ids of the feedback bank, the inlets (node bus) and the destination's bank and
// outlets (working bus) kept in ids from tick to tick.
void route_feedback(const AutomapParams& params, std::span<const std::vector<core::Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<core::Signal>& result, ModuleBusIds& ids);

// The same, reading the node's parameters on the call.
void seed_collector_bank(const Node& node, std::uint64_t key, const core::BusMap& working_bus,
                         core::BusMap& node_bus);
// The same from the two parameters ("_automap_device_id", "_automap_collector_id") read before.
void seed_collector_bank(std::string_view device, std::string_view collector, std::uint64_t key,
                         const core::BusMap& working_bus, core::BusMap& node_bus);

// The banks a node's collector bank is seeded from and into, by id, kept in the node's state from
// tick to tick: found again only when a bus renews its tables or the node was prepared again (a
// new serial), so a steady tick looks no name up.
class CollectorSeedIds {
 public:
  // Fills "collector:<key>" as seed_collector_bank does from the same two sources, which the
  // caller passes unchanged for one serial. The bank's id, or nothing when the node names
  // neither source (no bank is made then).
  std::optional<core::BankId> seed(std::uint64_t serial, std::string_view device,
                                   std::string_view collector, std::uint64_t key,
                                   core::BusView working_bus, core::MutableBusView node_bus);
  // The id of "collector:<key>" after seed, the bank made when seed made none.
  core::BankId own_bank(std::uint64_t key, core::MutableBusView node_bus);

 private:
  void find_again(std::uint64_t serial, std::string_view device, std::string_view collector,
                  std::uint64_t key, core::BusView working_bus, core::MutableBusView node_bus);

  std::uint64_t serial_ = 0;
  std::uint64_t key_ = 0;
  std::uint64_t node_generation_ = 0;
  std::uint64_t working_generation_ = 0;
  bool sources_ = false;  // the node names a collector or a device
  std::optional<core::BankId> target_;
  std::optional<core::BankId> collector_;
  std::optional<core::BankId> device_;
  PassedPinIds passed_;
};

// The node's record of seeding ids in its state, created on first use.
CollectorSeedIds& collector_seed_ids(NodeState& state);

// Publishes the fork's input bank on the output chosen by its "select" input; every output
// signal of the node is empty.
void eval_automap_fork(const Node& node, std::uint64_t key,
                       std::span<const std::vector<core::Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus);

// Publishes the source chosen by port 0 as "forksel:<key>:0" and records the alias.
void eval_automap_selector(const Node& node, std::uint64_t key,
                           std::span<const std::vector<core::Signal>> outs,
                           core::BusView working_bus, core::MutableBusView node_bus,
                           AliasMap& alias_map);

// Injects the inlets into the device's feedback bank and reads the outlets; returns one signal
// per output port.
void route_feedback(const Node& node, std::span<const std::vector<core::Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<core::Signal>& result);

// Copies active "orient_neutral" and "gyro_calibrate" requests of the bank to the node's
// upstream devices as "__orient_neutral__:<id>" and "__gyro_cal__:<id>" banks of the same bus,
// reading the node's parameters on the call (DeviceRequests and DeviceRequestIds split this into
// the prepared record and the per-tick forwarding by ids).
void forward_device_requests(const Node& node, std::string_view bank, core::BusMap& bus);

// Int(1) into "__consumed__:<name>" of the bank.
void mark_consumed(std::string_view bank, std::string_view name, core::BusMap& bus);
// Marks every name of both sets; a direction also marks its axis and that axis's parent.
void mark_inputs_consumed(std::string_view bank, std::span<const std::string> first,
                          std::span<const std::string> second, core::BusMap& bus);
// The same into a bank of bus given by id. Which names are consumed varies per tick, so each is
// looked up here: a device pin's marker has its fixed catalogue id, any other's is found by its
// marker name.
void mark_inputs_consumed(core::BankId bank, std::span<const std::string> first,
                          std::span<const std::string> second, core::MutableBusView bus);
// Calls fn(name) for every name mark_inputs_consumed marks, in the same order.
void for_each_consumed_name(std::span<const std::string> first, std::span<const std::string> second,
                            const std::function<void(std::string_view)>& fn);

// Physical target device -> the virtual devices (in walk order) whose game feedback goes to it.
using VirtualFeedbackLinks = std::unordered_map<std::string, std::vector<std::string>>;
void collect_virtual_feedback_links(std::span<const Node> nodes, VirtualFeedbackLinks& links);

// Installs the module evaluators of the AutoMap node types and the device-sink routing step into
// the tick's registry. The engine does this once at start-up, before graphs are ticked.
void install_publish_evaluators();

}  // namespace tavix::graph
