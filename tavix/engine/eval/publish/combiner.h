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

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"

namespace tavix::engine::eval {

// One port's motion, and the shape of the combined result.
struct MotionRecord {
  std::uint8_t kind = 2;  // 2 no motion, 1 motion with an orientation, 0 motion without one
  core::Quat orientation;
  bool gyro_present = false;
  std::array<float, 3> gyro{};
  bool accel_present = false;
  std::array<float, 3> accel{};
};

// What the motion combiner keeps between ticks in the combiner node's state.
struct CorrelationState {
  std::uint64_t primary_index = 0;
  std::optional<std::string> primary_key;
};

bool is_motion_pin(std::string_view name);

// The pin's value at the port: the collector bank first, then the device bank; empty otherwise.
core::Signal read_port_input(std::size_t port, std::string_view pin,
                             std::span<const std::string_view> devices,
                             std::span<const std::string_view> collectors,
                             const core::BusMap& node_bus, const core::BusMap& working_bus);

MotionRecord read_motion_source(std::size_t port, std::span<const std::string_view> devices,
                                std::span<const std::string_view> collectors,
                                const core::BusMap& node_bus, const core::BusMap& working_bus);

// The combined motion of this tick: the first port with motion is the primary and its record is
// the result (kind 2 when no port has motion). The state follows the primary while correlation
// is on and is dropped while it is off.
void correlate_motion(MotionRecord& out, bool enabled, float gate,
                      std::span<const MotionRecord> records, std::span<const std::string> keys,
                      Box<CorrelationState>& state, float dt);

// The pins a combined record publishes, in order.
std::vector<std::pair<std::string_view, core::Signal>> motion_pins_of(const MotionRecord& record);

// For each key in order, the index of its bank on the bus: nothing for an empty key or a key
// without a bank. Unlike BusMap::bank_index it creates no bank. Fills out, reusing its storage.
void find_bank_indices(std::span<const std::string_view> keys, const core::BusMap& bus,
                       std::vector<std::optional<core::BankId>>& out);

// Holds stick and d-pad axes to -1..1 and analog triggers to 0..1; other names unchanged.
float clamp_axis_pin(std::string_view name, float v);

void publish_automap_combiner(const Node& node, std::uint64_t key, const core::BusMap& working_bus,
                              core::BusMap& node_bus, NodeStateTable& table, float dt);

}  // namespace tavix::engine::eval
