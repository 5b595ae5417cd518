// The AutoMap combiner merges the banks of several AutoMap sources into "combiner:<key>" on the
// node bus: each device pin by a policy chosen per pin or per port, motion pins through the
// motion combiner, MIDI and other dynamic pins by port precedence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/combiner_motion.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// The pin's value at the port: the collector bank first, then the device bank; empty otherwise.
core::Signal read_port_input(std::size_t port, std::string_view pin,
                             std::span<const std::string_view> devices,
                             std::span<const std::string_view> collectors,
                             const core::BusMap& node_bus, const core::BusMap& working_bus);

MotionRecord read_motion_source(std::size_t port, std::span<const std::string_view> devices,
                                std::span<const std::string_view> collectors,
                                const core::BusMap& node_bus, const core::BusMap& working_bus);

// For each key in order, the index of its bank on the bus: nothing for an empty key or a key
// without a bank. Unlike BusMap::bank_index it creates no bank. Fills out, reusing its storage.
void find_bank_indices(std::span<const std::string_view> keys, const core::BusMap& bus,
                       std::vector<std::optional<core::BankId>>& out);

// Holds stick and d-pad axes to -1..1 and analog triggers to 0..1; other names unchanged.
float clamp_axis_pin(std::string_view name, float v);

// How the combiner treats each device pin, decided once from the parameters.
enum class CombinePolicy : std::uint8_t { Sort, Or, And, Xor, Add, Mult, Unknown };

struct CombinerPinRule {
  enum class Kind : std::uint8_t {
    Port,         // "combiner_pin_port": that port's value, nothing else
    Motion,       // a motion pin left to the motion combiner
    Policy,       // "combiner_pin_policy": a text policy
    PortDefault,  // the first port holding a value names the policy, else SORT
  };
  Kind kind = Kind::PortDefault;
  CombinePolicy policy = CombinePolicy::Sort;
  std::uint64_t port = 0;
  std::uint8_t motion = 0;  // position in the motion pin list
};

// The combiner node's parameters: "_automap_input_devs" and "_automap_input_collectors" (one
// text per element, "" for non-strings), the per-pin rules, "combiner_port_default" by port,
// "combiner_motion" and "combiner_motion_gate".
struct CombinerParams {
  std::vector<std::string> devs;
  std::vector<std::string> cols;
  std::vector<std::string> keys;  // "<dev>|<col>" per port, for the motion combiner
  std::array<CombinerPinRule, core::kDevicePinCount> rules{};
  std::vector<std::optional<CombinePolicy>> port_default;  // per port: a text default
  std::vector<std::uint8_t> midi_ports;  // per port: 1 when its device is a MIDI input
  bool correlate = false;
  float gate = 1.0f;
  // The device pins whose rule is Motion, as bits by pin id (pin 0 is bit 0 of the first word).
  std::array<std::uint64_t, 2> motion_rules{};
  std::uint64_t serial = 0;  // of this preparation (next_preparation_serial)

  static CombinerParams from_node(const Node& node);
};

void publish_automap_combiner(const CombinerParams& params, std::uint64_t key,
                              core::BusView working_bus, core::MutableBusView node_bus,
                              NodeStateTable& table, float dt);
// The same with the node's state found by the caller.
void publish_automap_combiner(const CombinerParams& params, std::uint64_t key,
                              core::BusView working_bus, core::MutableBusView node_bus,
                              NodeState& state, float dt);
// The same, reading the node's parameters on the call.
void publish_automap_combiner(const Node& node, std::uint64_t key, core::BusView working_bus,
                              core::MutableBusView node_bus, NodeStateTable& table, float dt);

}  // namespace tavix::graph
