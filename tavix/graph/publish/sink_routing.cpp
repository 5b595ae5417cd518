#include "tavix/graph/publish/sink_routing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tavix/core/dev_signal_view.h"
#include "tavix/core/feedback.h"
#include "tavix/core/node_params.h"
#include "tavix/graph/feedback.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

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

bool is_mouse_pin(std::string_view dest) {
  return dest == "mouse_x" || dest == "mouse_y" || dest == "mouse";
}

// Whether each catalogue id is a mouse pin.
const std::array<bool, core::kCatalogSize>& catalogue_mouse_pins() {
  static const std::array<bool, core::kCatalogSize> mouse = [] {
    std::array<bool, core::kCatalogSize> out{};
    for (std::size_t id = 0; id < out.size(); ++id) {
      out[id] = is_mouse_pin(core::pin_catalog().name(static_cast<core::PinId>(id)));
    }
    return out;
  }();
  return mouse;
}

// The catalogue ids of the optical mouse's pins and of the pin it moves.
struct OpticalPinIds {
  core::PinId optical_x, optical_y, mouse_move;
};
const OpticalPinIds& optical_pin_ids() {
  static const OpticalPinIds ids = [] {
    const core::PinCatalog& catalog = core::pin_catalog();
    return OpticalPinIds{*catalog.index_of("optical_x"), *catalog.index_of("optical_y"),
                         *catalog.index_of("mouse_move")};
  }();
  return ids;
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
  for (const BindingRoute& r : table.routes) {
    if (r.dest_id) table.covered_ids[*r.dest_id] = true;
  }
  std::sort(table.destinations.begin(), table.destinations.end());
  table.destinations.erase(std::unique(table.destinations.begin(), table.destinations.end()),
                           table.destinations.end());
  return table;
}

SinkParams SinkParams::from_node(const Node& node) {
  SinkParams p;
  p.node_id = node.id;
  if (!node.binding) return p;
  const DeviceBinding& b = *node.binding;
  p.binding = &b;
  p.routes = build_route_table(b);
  const core::PinCatalog& catalog = core::pin_catalog();
  const std::string_view device = b.device;
  p.keymouse = device == "virtual.keymouse";
  p.keymouse_family = is_keymouse_device(device);
  p.midi_out = device.starts_with("midi_out:");
  p.internal = b.upstream && is_internal_bank_key(b.upstream->first);
  p.button_routes = node.button_routes;
  p.sensitivity = core::param_f32(node.params, "mouse_sensitivity", 1.0f);
  p.route_touchpad = core::param_bool(node.params, "route_touchpad", false);
  p.trackpad.invert_scroll = !core::param_bool(node.params, "touchpad_reverse_scroll", false);
  p.trackpad.speed = core::param_f32(node.params, "touchpad_speed", 1.0f);
  p.trackpad.scroll_speed = core::param_f32(node.params, "touchpad_scroll_speed", 1.0f);
  p.route_optical = core::param_bool(node.params, "route_optical_mouse", false);
  p.optical_speed = core::param_f32(node.params, "optical_mouse_speed", 1.0f);
  p.midi_thru = core::param_bool(node.params, "midi_thru", false);
  static std::atomic<std::uint64_t> serials{1};
  p.serial = serials.fetch_add(1, std::memory_order_relaxed);
  for (const std::string& pin : b.pins) {
    p.pin_ids.push_back(catalog.index_of(pin));
    p.mouse_pins.push_back(is_mouse_pin(pin) ? 1 : 0);
    p.other_slot.push_back(static_cast<std::uint32_t>(p.other_pins.size()));
    if (!p.pin_ids.back()) p.other_pins.push_back(pin);
  }
  if (!b.feedback_returns.empty()) {
    const std::vector<std::string_view> offered(b.feedback_channels.begin(),
                                                b.feedback_channels.end());
    for (const core::FeedbackChannels& fc : core::feedback_channel_table()) {
      SinkFeedbackPin& f = p.feedback.emplace_back();
      p.feedback_pins.push_back(fc.pin);
      const auto channel = core::feedback_channel_fallback(fc.pin, offered);
      p.feedback_channels.push_back(channel.value_or(std::string_view()));
      if (channel) {
        p.feedback_live.push_back(static_cast<std::uint32_t>(p.feedback.size() - 1));
        f.covered = p.routes.covers(*channel);
        f.shaped = *channel == "hd_l_amp" || *channel == "hd_r_amp";
      }
      f.elsewhere = std::any_of(
          p.routes.routes.begin(), p.routes.routes.end(),
          [&](const BindingRoute& r) { return r.source == fc.pin && r.dest != fc.pin; });
    }
  }
  return p;
}

void route_device_sink(const Node& node, std::span<const std::vector<Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeStateTable& table, float dt) {
  route_device_sink(SinkParams::from_node(node), outs, working_bus, node_bus, output_bus, table,
                    dt);
}

void route_device_sink(const SinkParams& p, std::span<const std::vector<Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeStateTable& table, float dt,
                       bool wires_deferred) {
  if (p.binding == nullptr) return;
  route_device_sink(p, outs, working_bus, node_bus, output_bus,
                    node_state_or_default(table, p.node_id), dt, wires_deferred);
}

void route_device_sink(const SinkParams& p, std::span<const std::vector<Signal>> outs,
                       core::BusView working_bus, core::MutableBusView node_bus,
                       core::MutableBusView output_bus, NodeState& state, float dt,
                       bool wires_deferred) {
  using core::BusNameResolver;
  if (p.binding == nullptr) return;
  const DeviceBinding& b = *p.binding;
  const std::string_view device = b.device;
  if (!state.sink_routing) state.sink_routing = make_box<SinkRoutingState>();
  // Every step after the wired pins has nothing to do; the wired pins themselves are written by
  // the self-sink pass, whose value for each of them is the one written here whenever this
  // writes one (it folds the same sources and more), and no node in between reads or writes the
  // bank.
  if (wires_deferred && !b.upstream && !(p.keymouse_family && p.route_touchpad) &&
      !p.route_optical && b.feedback_returns.empty()) {
    return;
  }
  SinkRoutingState& rs = *state.sink_routing;
  const RouteTable& routes = p.routes;

  // The device's bank, by id once it exists (found again while it does not: other writers may
  // create it, which renews the bus's generation). Pins are read and written by the ids found for
  // them; a name without one is not on the output bus yet, so it holds no value, and writing it
  // makes it (which renews the bus's generation, so the ids are found again).
  std::optional<core::BankId> out_bank = rs.out_bank.find(output_bus, device);
  const auto own_bank = [&] {
    if (!out_bank) out_bank = BusNameResolver::find_bank(output_bus, device);
    if (!out_bank) out_bank = BusNameResolver::bank_index(output_bus, device);
    return *out_bank;
  };
  const auto out_has = [&](std::optional<core::PinId> id) {
    if (!id) return false;
    if (!out_bank) out_bank = BusNameResolver::find_bank(output_bus, device);
    return out_bank && output_bus.bank_at(*out_bank).get(*id) != nullptr;
  };
  const auto out_set = [&](std::optional<core::PinId> id, std::string_view name, Signal v) {
    if (id && out_bank) {
      output_bus.bank_at(*out_bank).set(*id, v);
      return;
    }
    const core::BankId bank = own_bank();
    output_bus.set(bank, id ? *id : BusNameResolver::pin_index(output_bus, name), v);
  };
  const auto scale = [&](bool mouse, Signal v) {
    if (!p.keymouse || !mouse || !(std::fabs(p.sensitivity - 1.0f) > kEpsilon)) return v;
    if (v.is_float()) return Signal::make_float(v.float_value() * p.sensitivity);
    if (v.is_vec2()) {
      const core::Vec2 q = v.vec2_value();
      return Signal::make_vec2(q.x * p.sensitivity, q.y * p.sensitivity);
    }
    return v;
  };

  // Wired pins: always written, over anything else.
  const bool scaling = p.keymouse && std::fabs(p.sensitivity - 1.0f) > kEpsilon;
  for (std::size_t i = 0; i < b.pins.size() && i < b.wiring.size(); ++i) {
    const std::vector<WireSource>& wires = b.wiring[i];
    if (wires.empty()) continue;
    if (wires.size() == 1 && p.pin_ids[i] && !(scaling && p.mouse_pins[i] != 0)) {
      // The usual case: one wire into a catalogue pin, its value copied straight into the slot.
      const WireSource& w = wires[0];
      if (w.node >= outs.size() || w.port >= outs[w.node].size()) continue;
      const Signal& v = outs[w.node][w.port];
      if (v.is_empty()) continue;
      if (!out_bank) out_bank = BusNameResolver::bank_index(output_bus, device);
      output_bus.bank_at(*out_bank).set(*p.pin_ids[i], v);
      continue;
    }
    Signal acc;
    if (wires.size() == 1) {
      // One wire, the usual case: its value as it is (folding it into nothing gives the same).
      const WireSource& w = wires[0];
      if (w.node >= outs.size() || w.port >= outs[w.node].size()) continue;
      acc = outs[w.node][w.port];
    } else {
      for (const WireSource& w : wires) {
        if (w.node >= outs.size() || w.port >= outs[w.node].size()) continue;
        const Signal& v = outs[w.node][w.port];
        if (v.is_empty()) continue;
        acc = fold(acc, v);
      }
    }
    if (acc.is_empty()) continue;
    const Signal v = scale(p.mouse_pins[i] != 0, acc);
    if (p.pin_ids[i]) {
      out_set(p.pin_ids[i], b.pins[i], v);
      continue;
    }
    // Another name: by the id kept for it while the bus knows it, else by its text (which
    // makes it), as a write by text would.
    if (!out_bank) out_bank = BusNameResolver::bank_index(output_bus, device);
    if (rs.other_generation == 0 || rs.other_generation != output_bus.generation() ||
        rs.other_serial != p.serial) {
      rs.other_ids.clear();
      for (const std::string_view name : p.other_pins)
        rs.other_ids.push_back(BusNameResolver::find_pin(output_bus, name));
      rs.other_generation = output_bus.generation();
      rs.other_serial = p.serial;
    }
    const std::optional<core::PinId> id = rs.other_ids[p.other_slot[i]];
    output_bus.set(*out_bank, id ? *id : BusNameResolver::pin_index(output_bus, b.pins[i]), v);
  }

  const std::string_view upstream = b.upstream ? std::string_view(b.upstream->first) : "";
  const bool internal = p.internal;
  const core::BusView primary_bus = internal ? core::BusView(node_bus) : working_bus;
  const core::SignalBank* up_bank = nullptr;
  if (b.upstream) {
    if (const auto id = rs.upstream_bank.find(primary_bus, upstream)) {
      up_bank = &primary_bus.bank_at(*id);
    }
  }
  const core::SignalBank* fallback_bank = nullptr;
  if (internal && b.fallback_device) {
    if (const auto id = rs.fallback_bank.find(working_bus, *b.fallback_device)) {
      fallback_bank = &working_bus.bank_at(*id);
    }
  }
  // The ids of the route names outside the catalogue, on the buses they are read and written on.
  const auto route_ids_found = [&] {
    return rs.route_serial == p.serial && rs.route_generations[0] != 0 &&
           rs.route_generations[0] == primary_bus.generation() &&
           rs.route_generations[1] == working_bus.generation() &&
           rs.route_generations[2] == output_bus.generation();
  };
  const auto find_route_ids = [&] {
    const std::size_t n = routes.routes.size();
    rs.route_sources.assign(n, std::nullopt);
    rs.route_fallbacks.assign(n, std::nullopt);
    rs.route_dests.assign(n, std::nullopt);
    for (std::size_t k = 0; k < n; ++k) {
      const BindingRoute& r = routes.routes[k];
      if (!r.source_id) {
        rs.route_sources[k] = BusNameResolver::find_pin(primary_bus, r.source);
        rs.route_fallbacks[k] = BusNameResolver::find_pin(working_bus, r.source);
      }
      if (!r.dest_id) rs.route_dests[k] = BusNameResolver::find_pin(output_bus, r.dest);
    }
    rs.route_serial = p.serial;
    rs.route_generations = {primary_bus.generation(), working_bus.generation(),
                            output_bus.generation()};
  };
  const auto dest_id = [&](std::size_t k) {
    const BindingRoute& r = routes.routes[k];
    if (r.dest_id) return r.dest_id;
    if (!route_ids_found()) find_route_ids();
    return rs.route_dests[k];
  };
  const auto read_source = [&](std::size_t k) -> const Signal* {
    const BindingRoute& r = routes.routes[k];
    if (r.source_id) {
      const Signal* v = up_bank != nullptr ? up_bank->get(*r.source_id) : nullptr;
      if (v == nullptr && fallback_bank != nullptr) v = fallback_bank->get(*r.source_id);
      return v;
    }
    if (!route_ids_found()) find_route_ids();
    const std::optional<core::PinId>& id = rs.route_sources[k];
    const Signal* v = up_bank != nullptr && id ? up_bank->get(*id) : nullptr;
    if (v == nullptr && fallback_bank != nullptr && rs.route_fallbacks[k]) {
      v = fallback_bank->get(*rs.route_fallbacks[k]);
    }
    return v;
  };

  // Routes: they fill what the wires left empty.
  if (b.upstream) {
    for (std::size_t k = 0; k < routes.routes.size(); ++k) {
      const BindingRoute& r = routes.routes[k];
      if (r.wired) continue;
      // Button-flag routes apply only with button_routes, and then after every other route.
      if (r.button) continue;
      const Signal* v = read_source(k);
      if (v == nullptr) continue;
      const std::optional<core::PinId> dest = dest_id(k);
      if (out_has(dest)) continue;
      out_set(dest, r.dest, r.sensitivity ? scale(is_mouse_pin(r.dest), *v) : *v);
    }
    if (p.button_routes) {
      for (std::size_t k = 0; k < routes.routes.size(); ++k) {
        const BindingRoute& r = routes.routes[k];
        if (r.wired || !r.button) continue;
        const std::optional<core::PinId> dest = dest_id(k);
        if (out_has(dest)) continue;
        const Signal* v = read_source(k);
        out_set(dest, r.dest, Signal::make_float(v != nullptr && v->as_bool() ? 1.0f : 0.0f));
      }
    }
  }

  // The rest of an internal upstream bank passes to the keyboard-and-mouse device.
  if (internal && p.keymouse && up_bank != nullptr) {
    const auto& mouse_ids = catalogue_mouse_pins();
    // The bus's own (dynamic) pins of the upstream bank, as the output bus and the routes know
    // them by name: looked up once while neither bus changed its tables.
    if (rs.rest_node_generation != node_bus.generation() || rs.rest_node_generation == 0 ||
        rs.rest_output_generation != output_bus.generation() || rs.rest_serial != p.serial) {
      rs.rest_pins.clear();
      rs.rest_node_generation = node_bus.generation();
      rs.rest_output_generation = output_bus.generation();
      rs.rest_serial = p.serial;
    }
    // The device's bank itself while it exists: found again whenever a bank may have been made
    // (which may move the banks).
    core::SignalBank* own = out_bank ? &output_bus.bank_at(*out_bank) : nullptr;
    for (const core::PinId id : up_bank->touched_list()) {
      const Signal* v = up_bank->get(id);
      if (v == nullptr) continue;
      if (id < core::kCatalogSize) {
        // A catalogue pin has its id on every bus. out_has and out_set by hand: this loop runs
        // over the whole upstream bank every tick, and the calls were not inlined.
        if (routes.covered_ids[id]) continue;
        if (own == nullptr) {
          if (!out_bank) out_bank = BusNameResolver::find_bank(output_bus, device);
          if (out_bank) own = &output_bus.bank_at(*out_bank);
        }
        if (own != nullptr && own->get(id) != nullptr) continue;
        // Only the mouse pins scale, and only with a sensitivity other than 1.
        const bool mouse = scaling && mouse_ids[id];
        const Signal value = mouse ? scale(true, *v) : *v;
        if (own == nullptr) {
          out_bank = BusNameResolver::bank_index(output_bus, device);
          own = &output_bus.bank_at(*out_bank);
        }
        own->set(id, value);
        continue;
      }
      const std::size_t slot = id - core::kCatalogSize;
      if (slot >= rs.rest_pins.size()) rs.rest_pins.resize(slot + 1);
      RestPin& rest = rs.rest_pins[slot];
      const std::string_view name = node_bus.pin_name(id);
      if (!rest.known) {
        rest.covered = routes.covers(name);
        rest.mouse = is_mouse_pin(name);
        rest.out = BusNameResolver::find_pin(output_bus, name);
        rest.known = true;
      }
      if (rest.covered || out_has(rest.out)) continue;
      // A name the output bus does not know yet is made here (which renews the bus's
      // generation, so the next tick finds its id).
      out_set(rest.out, name, scale(rest.mouse, *v));
      own = out_bank ? &output_bus.bank_at(*out_bank) : nullptr;
    }
  }

  // MIDI output.
  if (p.midi_out && b.upstream) {
    // Incoming MIDI passes on with midi_thru, from the fallback device behind a node's bank or
    // from the device the sink reads.
    const core::SignalBank* passthrough = nullptr;
    if (p.midi_thru) {
      if (internal) {
        if (b.fallback_device && b.fallback_device->starts_with("midi_in:")) {
          passthrough = fallback_bank;
        }
      } else if (upstream.starts_with("midi_in:")) {
        passthrough = up_bank;
      }
    }
    if (!rs.midi) rs.midi = make_box<MidiSinkPins>();
    const std::span<const MidiSinkPin> pins = rs.midi->collect(
        internal ? up_bank : nullptr, primary_bus, p.midi_thru, passthrough, working_bus);
    if (!pins.empty()) {
      // Which route covers a pin and its id on the output bus, by its id on the bus it came from.
      const std::array<std::uint64_t, 3> generations{
          primary_bus.generation(), working_bus.generation(), output_bus.generation()};
      if (rs.midi_generations != generations || generations[0] == 0 || generations[2] == 0 ||
          rs.midi_serial != p.serial) {
        rs.midi_source_pins.clear();
        rs.midi_passthrough_pins.clear();
        rs.midi_generations = generations;
        rs.midi_serial = p.serial;
      }
      for (const MidiSinkPin& pin : pins) {
        std::vector<RestPin>& known =
            pin.from_source ? rs.midi_source_pins : rs.midi_passthrough_pins;
        if (pin.id >= known.size()) known.resize(pin.id + 1);
        RestPin& rest = known[pin.id];
        const std::string_view name =
            pin.from_source ? primary_bus.pin_name(pin.id) : working_bus.pin_name(pin.id);
        if (!rest.known) {
          rest.covered = routes.covers(pin.id, name);
          rest.out = BusNameResolver::find_pin(output_bus, name);
          rest.known = true;
        }
        if (rest.covered || out_has(rest.out)) continue;
        // A name the output bus does not know yet is made here (which renews the bus's
        // generation, so the next tick finds its id).
        out_set(rest.out, name, pin.signal);
      }
    }
  }

  // The touchpad and optical mice read through one view: the upstream bank, then the fallback
  // device. What it found is kept for the next tick while the sink's preparation stays the same
  // (the buses' generations tell whether their ids still hold).
  const bool touchpad = p.keymouse_family && p.route_touchpad;
  if (touchpad || p.route_optical) {
    const bool use_primary = true;
    if (rs.view_serial != p.serial) {
      rs.view_banks = {};
      rs.view_serial = p.serial;
    }
    const core::DevSignalView view{use_primary, primary_bus, upstream,      b.fallback_device,
                                   working_bus, {},          &rs.view_banks};

    // Touchpad mouse, for the keyboard-and-mouse device and the named ones under it.
    if (touchpad) {
      trackpad_sink_step(rs.trackpad, view, p.trackpad, device, rs.out_bank, output_bus, dt);
    }

    // Optical mouse.
    if (p.route_optical) {
      const OpticalPinIds& ids = optical_pin_ids();
      const core::DevSignalView::CatalogBanks banks = view.catalog_banks();
      const auto read_f32 = [&](core::PinId id) {
        const Signal* s = banks.read(id);
        return s != nullptr ? s->as_f32() : 0.0f;
      };
      const float ox = read_f32(ids.optical_x);
      const float oy = read_f32(ids.optical_y);
      if (ox != 0.0f || oy != 0.0f) {
        output_bus.accumulate(rs.out_bank.find_or_make(output_bus, device), ids.mouse_move,
                              Signal::make_vec2(ox * p.optical_speed, oy * p.optical_speed));
      }
    }
  }

  // Feedback returned to the physical device, on the channels it offers.
  if (!b.feedback_returns.empty()) {
    const auto pin_ids = rs.feedback_pin_ids.resolve(working_bus, p.feedback_pins);
    if (rs.return_banks.size() != b.feedback_returns.size()) {
      rs.return_banks.resize(b.feedback_returns.size());
    }
    for (std::size_t r = 0; r < b.feedback_returns.size(); ++r) {
      const FeedbackReturn& ret = b.feedback_returns[r];
      const core::SignalBank* source = rs.return_banks[r].bank(working_bus, ret.source);
      if (source == nullptr) continue;
      for (const std::uint32_t k : p.feedback_live) {
        const SinkFeedbackPin& f = p.feedback[k];
        const Signal* v = pin_ids[k] ? source->get(*pin_ids[k]) : nullptr;
        if (v == nullptr) continue;
        const std::string_view channel = p.feedback_channels[k];
        if (!f.covered) {
          Signal value = *v;
          if (f.shaped) {
            value = shape_rumble_amplitude(value, ret.gains[0], ret.gains[1], ret.gains[2]);
          }
          // Looked up after every write: a write may add the channel to the bus's names.
          const auto channel_ids = rs.feedback_channel_ids.resolve(output_bus, p.feedback_channels);
          if (!out_has(channel_ids[k])) out_set(channel_ids[k], channel, value);
        }
        // A pin that a route carries to another destination is not sent under its own name.
        if (f.elsewhere) {
          const std::optional<core::BankId> own = rs.out_bank.find(output_bus, device);
          const auto out_ids = rs.feedback_out_ids.resolve(output_bus, p.feedback_pins);
          if (own && out_ids[k]) output_bus.bank_at(*own).take(*out_ids[k]);
        }
      }
    }
  }
}

}  // namespace tavix::graph
