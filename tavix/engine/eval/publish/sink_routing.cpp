#include "tavix/engine/eval/publish/sink_routing.h"

#include <algorithm>
#include <cmath>

#include "tavix/core/dev_signal_view.h"
#include "tavix/core/feedback.h"
#include "tavix/core/node_params.h"
#include "tavix/engine/eval/feedback.h"
#include "tavix/engine/eval/publish/automap.h"
#include "tavix/engine/eval/publish/midi_out.h"

namespace tavix::engine::eval {

using core::BusMap;
using core::Signal;
using core::SignalKind;

namespace {

constexpr float kEpsilon = 1.1920929e-7f;

// Folds one more wired source into the value, as the bus accumulates contributions.
Signal fold(const Signal& acc, const Signal& v) {
  if (acc.is_empty()) return v;
  if (acc.kind() != v.kind()) return v;
  switch (v.kind()) {
    case SignalKind::Float:
      return Signal::make_float(acc.float_value() + v.float_value());
    case SignalKind::Int:
      return Signal::make_int(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(acc.int_value()) + static_cast<std::uint32_t>(v.int_value())));
    case SignalKind::Bool:
      return Signal::make_bool(acc.bool_value() || v.bool_value());
    case SignalKind::Vec2: {
      const core::Vec2 a = acc.vec2_value();
      const core::Vec2 b = v.vec2_value();
      return Signal::make_vec2(a.x + b.x, a.y + b.y);
    }
    default:
      return v;
  }
}

struct Sensitivity {
  bool keymouse = false;
  float factor = 1.0f;

  Signal apply(std::string_view dest, Signal v) const {
    if (!keymouse || !(std::fabs(factor - 1.0f) > kEpsilon)) return v;
    if (dest != "mouse_x" && dest != "mouse_y" && dest != "mouse") return v;
    if (v.is_float()) return Signal::make_float(v.float_value() * factor);
    if (v.is_vec2()) {
      const core::Vec2 p = v.vec2_value();
      return Signal::make_vec2(p.x * factor, p.y * factor);
    }
    return v;
  }
};

bool has_value(const BusMap& bus, std::string_view bank, std::string_view pin) {
  return bus.get(bank, pin) != nullptr;
}

}  // namespace

std::vector<BindingRoute> build_binding_routes(
    std::span<const std::pair<std::string, std::string>> pairs,
    std::span<const std::string_view> wired) {
  const core::PinCatalog& catalog = core::pin_catalog();
  std::vector<BindingRoute> routes;
  routes.reserve(pairs.size());
  for (const auto& [source, dest] : pairs) {
    BindingRoute r;
    r.source_id = catalog.index_of(source);
    r.dest_id = catalog.index_of(dest);
    r.source = source;
    r.dest = dest;
    r.wired = std::find(wired.begin(), wired.end(), dest) != wired.end();
    r.button = (source == "btn_lt_dig" && dest == "left_trigger") ||
               (source == "btn_rt_dig" && dest == "right_trigger");
    routes.push_back(std::move(r));
  }
  return routes;
}

bool RouteTable::covers(std::string_view dest) const {
  return std::binary_search(destinations.begin(), destinations.end(), dest, std::less<>());
}

RouteTable build_route_table(const DeviceBinding& binding) {
  RouteTable table;
  if (!binding.upstream) return table;
  std::vector<std::string_view> wired;
  std::vector<std::string_view> offered;
  for (std::size_t i = 0; i < binding.pins.size(); ++i) {
    if (binding.pins[i].empty()) continue;
    offered.push_back(binding.pins[i]);
    if (i < binding.wiring.size() && !binding.wiring[i].empty()) wired.push_back(binding.pins[i]);
  }
  std::vector<std::string_view> requested;
  for (const std::string& name : binding.upstream->second) {
    if (!name.empty() && name != "automap_out") requested.push_back(name);
  }
  const auto pairs = core::pair_offered_pins(std::span<const std::string_view>(requested),
                                             std::span<const std::string_view>(offered));
  table.routes = build_binding_routes(pairs, wired);
  for (const BindingRoute& r : table.routes) table.destinations.push_back(r.dest);
  std::sort(table.destinations.begin(), table.destinations.end());
  table.destinations.erase(std::unique(table.destinations.begin(), table.destinations.end()),
                           table.destinations.end());
  return table;
}

void route_device_sink(const Node& node, std::span<const std::vector<Signal>> outs,
                       const BusMap& working_bus, BusMap& node_bus, BusMap& output_bus,
                       NodeStateTable& table, float dt) {
  if (!node.binding) return;
  const DeviceBinding& b = *node.binding;
  const std::string_view device = b.device;
  NodeState& state = node_state_or_default(table, node.id);
  if (!state.sink_routing) state.sink_routing = make_box<SinkRoutingState>();
  SinkRoutingState& rs = *state.sink_routing;
  if (!rs.table) rs.table = build_route_table(b);
  const RouteTable& routes = *rs.table;

  Sensitivity sens;
  sens.keymouse = device == "virtual.keymouse";
  sens.factor = core::param_f32(node.params, "mouse_sensitivity", 1.0f);

  // 1. Wired pins always overwrite.
  for (std::size_t i = 0; i < b.pins.size() && i < b.wiring.size(); ++i) {
    if (b.wiring[i].empty()) continue;
    Signal acc;
    for (const WireSource& w : b.wiring[i]) {
      if (w.node >= outs.size() || w.port >= outs[w.node].size()) continue;
      const Signal& v = outs[w.node][w.port];
      if (v.is_empty()) continue;
      acc = fold(acc, v);
    }
    if (acc.is_empty()) continue;
    output_bus.set(device, b.pins[i], sens.apply(b.pins[i], acc));
  }

  const std::string_view upstream = b.upstream ? std::string_view(b.upstream->first) : "";
  const bool internal = b.upstream && is_internal_bank_key(upstream);
  const auto read_source = [&](const BindingRoute& r) -> const Signal* {
    if (internal) {
      const Signal* v = node_bus.get(upstream, r.source);
      if (v == nullptr && b.fallback_device) v = working_bus.get(*b.fallback_device, r.source);
      return v;
    }
    return working_bus.get(upstream, r.source);
  };

  // 2. Routes fill what the wires left empty.
  if (b.upstream) {
    for (const BindingRoute& r : routes.routes) {
      if (r.wired) continue;
      // Button-flag routes apply only with button_routes, and then after every other route.
      if (r.button) continue;
      const Signal* v = read_source(r);
      if (v == nullptr || has_value(output_bus, device, r.dest)) continue;
      output_bus.set(device, r.dest, r.sensitivity ? sens.apply(r.dest, *v) : *v);
    }
    if (node.button_routes) {
      for (const BindingRoute& r : routes.routes) {
        if (r.wired || !r.button || has_value(output_bus, device, r.dest)) continue;
        const Signal* v = read_source(r);
        output_bus.set(device, r.dest,
                       Signal::make_float(v != nullptr && v->as_bool() ? 1.0f : 0.0f));
      }
    }
  }

  // 3. The rest of an internal upstream bank passes to the keyboard-and-mouse device.
  if (internal && sens.keymouse) {
    for (const core::BusPin& p : node_bus.iter_bank(upstream)) {
      if (routes.covers(p.name) || has_value(output_bus, device, p.name)) continue;
      output_bus.set(device, p.name, sens.apply(p.name, p.signal));
    }
  }

  // 4. MIDI output.
  if (device.starts_with("midi_out:") && b.upstream) {
    const bool thru = core::param_bool(node.params, "midi_thru", false);
    std::optional<std::string_view> passthrough;
    if (b.fallback_device) passthrough = *b.fallback_device;
    for (const auto& [pin, value] :
         collect_midi_sink_pins(upstream, internal, passthrough, thru, working_bus, node_bus)) {
      if (routes.covers(pin) || has_value(output_bus, device, pin)) continue;
      output_bus.set(device, pin, value);
    }
  }

  // 5 and 6 read through one view: the upstream bank, then the fallback device.
  const bool use_primary = true;
  const BusMap& primary = internal ? node_bus : working_bus;
  const core::DevSignalView view{use_primary, primary, upstream, b.fallback_device, working_bus};

  // 5. Touchpad mouse, for the keyboard-and-mouse device and the named ones under it.
  if (is_keymouse_device(device) && core::param_bool(node.params, "route_touchpad", false)) {
    TrackpadSettings t;
    t.invert_scroll = !core::param_bool(node.params, "touchpad_reverse_scroll", false);
    t.speed = core::param_f32(node.params, "touchpad_speed", 1.0f);
    t.scroll_speed = core::param_f32(node.params, "touchpad_scroll_speed", 1.0f);
    trackpad_sink_step(rs.trackpad, view, t, device, output_bus, dt);
  }

  // 6. Optical mouse.
  if (core::param_bool(node.params, "route_optical_mouse", false)) {
    const float ox = view.read_f32("optical_x");
    const float oy = view.read_f32("optical_y");
    if (ox != 0.0f || oy != 0.0f) {
      const float speed = core::param_f32(node.params, "optical_mouse_speed", 1.0f);
      output_bus.accumulate(device, "mouse_move", Signal::make_vec2(ox * speed, oy * speed));
    }
  }

  // 7. Feedback returned to the physical device, on the channels it offers.
  if (!b.feedback_returns.empty()) {
    thread_local std::vector<std::string_view> offered;
    offered.assign(b.feedback_channels.begin(), b.feedback_channels.end());
    for (const FeedbackReturn& ret : b.feedback_returns) {
      for (const core::FeedbackChannels& fc : core::feedback_channel_table()) {
        const Signal* v = working_bus.get(ret.source, fc.pin);
        if (v == nullptr) continue;
        const auto channel = core::feedback_channel_fallback(fc.pin, offered);
        if (!channel) continue;
        if (!routes.covers(*channel)) {
          Signal value = *v;
          if (*channel == "hd_l_amp" || *channel == "hd_r_amp") {
            value = shape_rumble_amplitude(value, ret.gains[0], ret.gains[1], ret.gains[2]);
          }
          if (!has_value(output_bus, device, *channel)) output_bus.set(device, *channel, value);
        }
        // A pin that a route carries to another destination is not sent under its own name.
        const bool elsewhere = std::any_of(
            routes.routes.begin(), routes.routes.end(),
            [&](const BindingRoute& r) { return r.source == fc.pin && r.dest != fc.pin; });
        if (elsewhere) output_bus.take(device, fc.pin);
      }
    }
  }
}

}  // namespace tavix::engine::eval
