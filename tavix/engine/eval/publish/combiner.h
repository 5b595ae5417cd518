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
#include "tavix/engine/eval/combiner_motion.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"

namespace tavix::engine::eval {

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

void publish_automap_combiner(const Node& node, std::uint64_t key, const core::BusMap& working_bus,
                              core::BusMap& node_bus, NodeStateTable& table, float dt);

}  // namespace tavix::engine::eval
