// The one place where the node's names meet the buses: the banks and pins it reads and writes,
// turned into ids whenever a bus's tables, the prepared record or one of the node's name sets
// changed. A steady tick finds every group current and resolves nothing.
#include <string>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/node_tick.h"

namespace tavix::graph::jsm_node {

namespace {

// The companion flag of a MIDI pin that a module produced, as the MIDI output sinks read it.
constexpr std::string_view kMidiOutMarker = "__midi_out__:";
constexpr std::string_view kMacroBank = "macro";
constexpr std::string_view kMacroV2Bank = "macro#v2";

JsmMarkedPin marked_pin(core::MutableBusView bus, std::string_view name) {
  JsmMarkedPin p;
  p.pin = core::BusNameResolver::pin_index(bus, name);
  if (core::is_midi_pin(name)) {
    std::string marker(kMidiOutMarker);
    marker += name;
    p.marker = core::BusNameResolver::pin_index(bus, marker);
  }
  return p;
}

}  // namespace

void resolve_input_ids(JsmNodeState& st, const JsmNodeParams& p, core::BusView node_bus,
                       core::BusView device_bus) {
  JsmBusIds& ids = st.ids;
  if (ids.inputs_resolved && ids.input_params == p.serial &&
      ids.input_node_generation == node_bus.generation() &&
      ids.input_device_generation == device_bus.generation()) {
    return;
  }
  ids.collector = p.collector_id.empty()
                      ? std::nullopt
                      : core::BusNameResolver::find_bank(node_bus, p.collector_id);
  ids.device = p.device_id.empty() ? std::nullopt
                                   : core::BusNameResolver::find_bank(device_bus, p.device_id);
  ids.macro = core::BusNameResolver::find_bank(node_bus, kMacroBank);
  ids.macro_v2 = core::BusNameResolver::find_bank(node_bus, kMacroV2Bank);
  ids.inputs_resolved = true;
  ids.input_params = p.serial;
  ids.input_node_generation = node_bus.generation();
  ids.input_device_generation = device_bus.generation();
}

void resolve_output_ids(JsmNodeState& st, const JsmNodeParams& p, core::MutableBusView node_bus) {
  JsmBusIds& ids = st.ids;
  if (!ids.outputs_stale && ids.output_params == p.serial &&
      ids.output_generation == node_bus.generation() && ids.outputs == st.outputs.size()) {
    return;
  }
  ids.bank = core::BusNameResolver::bank_index(node_bus, st.bank);
  bool writes_macros = false;
  for (JsmNodeOutput& o : st.outputs) {
    o.bus_pin = marked_pin(node_bus, o.name);
    writes_macros = writes_macros || o.route == JsmNodeOutput::Route::Macro;
    if (o.route == JsmNodeOutput::Route::Midi && !o.vel_pin.empty()) {
      o.bus_vel = marked_pin(node_bus, o.vel_pin);
      o.bus_pat = marked_pin(node_bus, o.pat_pin);
    }
  }
  ids.macro_out =
      writes_macros
          ? std::optional<core::BankId>(core::BusNameResolver::bank_index(node_bus, kMacroBank))
          : std::nullopt;
  ids.feedback = p.feedback_bank.empty()
                     ? std::nullopt
                     : std::optional<core::BankId>(
                           core::BusNameResolver::bank_index(node_bus, p.feedback_bank));
  for (JsmNodeState::ConsumedMark& c : st.consumed) {
    if (!c.name.empty()) c.pin = core::BusNameResolver::pin_index(node_bus, c.name);
  }
  for (std::size_t tag = 0; tag < st.source_pins.size(); ++tag) {
    if (!st.source_pins[tag].empty()) ids.sources[tag] = marked_pin(node_bus, st.source_pins[tag]);
  }
  // Found after the output pins were made, so that a macro the node writes itself is read back.
  ids.macro_outlets.clear();
  for (const JsmNodeParams::MacroOut& m : p.macro_outs) {
    ids.macro_outlets.push_back(core::BusNameResolver::find_pin(node_bus, m.pin));
  }
  ids.output_params = p.serial;
  ids.output_generation = node_bus.generation();
  ids.outputs = st.outputs.size();
  ids.outputs_stale = false;
}

core::PinId feedback_pin_id(JsmNodeState& st, std::string_view pin, core::MutableBusView node_bus) {
  JsmBusIds& ids = st.ids;
  if (ids.feedback_pins_generation != node_bus.generation()) ids.feedback_pins.clear();
  for (const auto& [name, id] : ids.feedback_pins) {
    if (name.data() == pin.data() && name.size() == pin.size()) return id;
  }
  const core::PinId id = core::BusNameResolver::pin_index(node_bus, pin);
  ids.feedback_pins.emplace_back(pin, id);
  ids.feedback_pins_generation = node_bus.generation();
  return id;
}

core::PinId node_pin_of_device_pin(JsmNodeState& st, core::PinId device_pin,
                                   core::BusView device_bus, core::MutableBusView node_bus) {
  return st.ids.device_pins.to(node_bus, device_bus, device_pin);
}

}  // namespace tavix::graph::jsm_node
