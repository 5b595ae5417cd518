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

// What the touchpad-to-mouse path reads in one tick.
struct TouchReadings {
  std::optional<core::Vec2> touch1;
  std::optional<core::Vec2> touch2;
  bool click = false;         // "btn_touchpad"
  bool two_pads = false;      // a "__touch_pads" pin is present
  bool second_click = false;  // "btn_misc2"
};

struct TouchpadMouseResult {
  core::Vec2 motion;
  float scroll_x = 0.0f;
  float scroll_y = 0.0f;
  bool left = false;
  bool right = false;
  bool middle = false;
  bool ended = false;
};

// Touchpad-to-mouse: one finger moves the pointer by its travel, two fingers scroll by the travel
// of their midpoint, a pad click is the left button (the right one with two fingers down, or
// the second pad's click on devices with two pads). The gesture ends once nothing touches and
// nothing is pressed.
class TouchpadMouse {
 public:
  // scroll_direction: +1, or -1 for reversed scrolling.
  void update(const TouchReadings& touch, float dt, float scroll_direction);
  TouchpadMouseResult step(float dt);

 private:
  std::optional<core::Vec2> last_one_;
  std::optional<core::Vec2> last_mid_;
  TouchpadMouseResult pending_;
};

// Float 0 for a Float at or below 0 and for false, the level shaped by (floor, ceiling,
// exponent) for a positive Float or true; other kinds unchanged.
core::Signal scale_feedback_amplitude(core::Signal signal, const std::array<float, 3>& gains);

struct SinkRoutingState {
  std::optional<RouteTable> table;
  std::optional<TouchpadMouse> touchpad;
};

// Writes the sink's device bank into the output bus.
void route_device_sink(const Node& node, std::span<const std::vector<core::Signal>> outs,
                       const core::BusMap& working_bus, core::BusMap& node_bus,
                       core::BusMap& output_bus, NodeStateTable& table, float dt);

}  // namespace tavix::engine::eval
