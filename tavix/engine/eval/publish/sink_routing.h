// Device sinks: the nodes with a device binding write their output device bank from wired pins,
// from the upstream bank through a route table, from the built-in touchpad and optical mouse
// paths of the virtual keyboard-and-mouse device, from MIDI output, and from the feedback that
// returns to physical devices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/engine/eval/device_binding.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"
#include "tavix/engine/eval/trackpad.h"

namespace tavix::engine::eval {

// One (source pin, destination pin) route of a device sink.
struct BindingRoute {
  std::optional<core::PinId> source_id;  // catalogue id, when the name is a catalogue pin
  std::optional<core::PinId> dest_id;
  std::string source;
  std::string dest;
  bool wired = false;   // the destination is fed by wires, which win over the route
  bool button = false;  // a digital trigger routed to its analog trigger
  bool sensitivity = true;
};

// The routes of the (source, destination) pairs; wired names the device pins fed by wires.
std::vector<BindingRoute> build_binding_routes(
    std::span<const std::pair<std::string, std::string>> pairs,
    std::span<const std::string_view> wired);

struct RouteTable {
  std::vector<BindingRoute> routes;
  std::vector<std::string> destinations;  // sorted, for lookups
  bool covers(std::string_view dest) const;
};

// Built once per sink from its binding.
RouteTable build_route_table(const DeviceBinding& binding);

struct SinkRoutingState {
  std::optional<RouteTable> table;
  std::optional<TrackpadState> trackpad;
};

// Writes the sink's device bank into the output bus.
void route_device_sink(const Node& node, std::span<const std::vector<core::Signal>> outs,
                       const core::BusMap& working_bus, core::BusMap& node_bus,
                       core::BusMap& output_bus, NodeStateTable& table, float dt);

}  // namespace tavix::engine::eval
