// Device sinks: the nodes with a device binding write their output device bank from wired pins,
// from the upstream bank through a route table, from the built-in touchpad and optical mouse
// paths of the virtual keyboard-and-mouse device, from MIDI output, and from the feedback that
// returns to physical devices.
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
#include "tavix/core/dev_signal_view.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/core/signal.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/trackpad.h"

namespace tavix::graph {

struct SinkSettingsIds;
class MidiSinkPins;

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
  // Per catalogue pin id: whether a destination is that pin.
  std::array<bool, core::kCatalogSize> covered_ids{};
  bool covers(std::string_view dest) const;
  // The same for the pin of id (a catalogue id, or a dynamic id of the bus named name).
  bool covers(core::PinId id, std::string_view name) const {
    return id < core::kCatalogSize ? covered_ids[id] : covers(name);
  }
};

// Built once per sink from its binding.
RouteTable build_route_table(const DeviceBinding& binding);

// A dynamic pin of an internal upstream bank as the pass-through to the keyboard-and-mouse device
// knows it.
struct RestPin {
  bool known = false;
  bool covered = false;  // a route's destination
  bool mouse = false;
  std::optional<core::PinId> out;  // its id on the output bus, when the bus has the name
};

struct SinkRoutingState {
  std::optional<TrackpadState> trackpad;
  // The feedback pins are no catalogue pins: their ids on the working and output buses.
  core::PinIdCache feedback_pin_ids;
  core::PinIdCache feedback_channel_ids;
  // The banks the routing reads: the upstream bank (on the node or the working bus) and the
  // fallback device's bank on the working bus.
  core::BankIdCache upstream_bank;
  core::BankIdCache fallback_bank;
  // The device's own bank on the output bus.
  core::BankIdCache out_bank;
  // Each feedback return's source bank on the working bus.
  std::vector<core::BankIdCache> return_banks;
  // The output bus's ids of the wired pins that are no catalogue pins (SinkParams::other_pins),
  // found again when the bus's tables or the sink's preparation changed.
  std::uint64_t other_generation = 0;
  std::uint64_t other_serial = 0;
  std::vector<std::optional<core::PinId>> other_ids;
  // The upstream bank's dynamic pins by their node-bus id less the catalogue size, found again
  // when either bus's tables or the sink's preparation changed.
  std::uint64_t rest_node_generation = 0;
  std::uint64_t rest_output_generation = 0;
  std::uint64_t rest_serial = 0;
  std::vector<RestPin> rest_pins;
  // What the touchpad and optical paths' view found, kept for the next tick while the sink's
  // preparation (and so its device and fallback keys) stays the same.
  std::uint64_t view_serial = 0;
  core::DevSignalView::Banks view_banks;
  // The ids of the route names that are no catalogue pins, by route: the source on the upstream
  // bank's bus and on the working bus (the fallback device), the destination on the output bus.
  // Found again when one of the three buses' tables or the sink's preparation changed.
  std::uint64_t route_serial = 0;
  std::array<std::uint64_t, 3> route_generations{};
  std::vector<std::optional<core::PinId>> route_sources;
  std::vector<std::optional<core::PinId>> route_fallbacks;
  std::vector<std::optional<core::PinId>> route_dests;
  // What MIDI output reads of its banks, and per pin it sends (by its id on the source's bus
  // and on the pass-through device's) the routes' cover and its output id, found again when a
  // bus's tables or the sink's preparation changed.
  Box<MidiSinkPins> midi;
  std::uint64_t midi_serial = 0;
  std::array<std::uint64_t, 3> midi_generations{};
  std::vector<RestPin> midi_source_pins;
  std::vector<RestPin> midi_passthrough_pins;
  // The feedback pins' ids on the output bus (a pin a route carries elsewhere is taken out).
  core::PinIdCache feedback_out_ids;
  // The feedback layer's settings pins on the output bus.
  Box<SinkSettingsIds> settings;
};

// One feedback pin of the channel table as a sink returns it: the device channel it lands on
// and what the routes do with it.
struct SinkFeedbackPin {
  bool covered = false;    // a route feeds the channel
  bool shaped = false;     // "hd_l_amp" or "hd_r_amp": the return's gains shape it
  bool elsewhere = false;  // a route carries the pin to another destination
};

// Everything the sink routing reads of a device sink node, prepared when the node is: the
// binding (held by pointer: it lives with the node), the route table, the parameters and the
// pin ids of the wired pins and of the feedback channels.
struct SinkParams {
  const DeviceBinding* binding = nullptr;
  std::uint64_t node_id = 0;
  RouteTable routes;
  std::uint64_t serial = 0;  // of this preparation: no two preparations share one
  std::vector<std::optional<core::PinId>> pin_ids;  // per binding pin
  // The binding pins that are no catalogue pins, and per binding pin its place in that list.
  std::vector<std::string_view> other_pins;
  std::vector<std::uint32_t> other_slot;
  std::vector<std::uint8_t> mouse_pins;  // per binding pin: sensitivity applies
  // The channel table, when returns exist: per pin what happens to it, its name and its
  // channel's name (a view into the binding's channel list; empty when none).
  std::vector<SinkFeedbackPin> feedback;
  std::vector<std::string_view> feedback_pins;
  std::vector<std::string_view> feedback_channels;
  // The pins the device offers a channel for, in table order: only they are returned.
  std::vector<std::uint32_t> feedback_live;
  TrackpadSettings trackpad;
  float sensitivity = 1.0f;  // "mouse_sensitivity"
  float optical_speed = 1.0f;
  bool keymouse = false;         // "virtual.keymouse"
  bool keymouse_family = false;  // it or a named keyboard-and-mouse device
  bool internal = false;         // the upstream bank is internal
  bool button_routes = false;
  bool route_touchpad = false;
  bool route_optical = false;
  bool midi_out = false;
  bool midi_thru = false;

  static SinkParams from_node(const Node& node);
};

// Writes the sink's device bank into the output bus. With wires_deferred (a self sink alone on its
// device, see PreparedNode::sink_wires_deferred) a sink that has nothing to write but its wired
// pins writes nothing: the self-sink post pass writes those pins, with the same values, last.
void route_device_sink(const SinkParams& params, std::span<const std::vector<core::Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeStateTable& table, float dt,
                       bool wires_deferred = false);
// The same with the node's state found by the caller.
void route_device_sink(const SinkParams& params, std::span<const std::vector<core::Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeState& state, float dt,
                       bool wires_deferred);
// The same, preparing the node on the call.
void route_device_sink(const Node& node, std::span<const std::vector<core::Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeStateTable& table, float dt);

}  // namespace tavix::graph
