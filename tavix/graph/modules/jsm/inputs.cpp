// What the node's tick reads: the input frame built from the collector and device banks, their
// MIDI pins and the macro values, the catalogue pins it reads from the frame, and the macro
// outlets. The banks are read by the ids kept in the node's state.
#include <algorithm>
#include <cmath>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/node_tick.h"

namespace tavix::graph {

// Sorts a name into one kind of read, trying the catalogue first, then macro pins, then MIDI pins.
// A name that fits none of them keeps the default kind.
JsmFramePin JsmFramePin::of(std::string_view name) {
  JsmFramePin p;
  p.name = name;
  if (const auto id = core::pin_catalog().index_of(name)) {
    p.id = *id;
    p.kind = Kind::Slot;
  } else if (const auto macro = jsm::parse_macro_pin_id(name);
             macro && jsm::format_macro_pin_name(*macro) == name) {
    // Only the spelling the input writes its macro pins under reads a value.
    p.kind = Kind::Macro;
    // A name that parses as a macro but is spelled differently from the formatted one does not
    // reach this branch and goes on to the MIDI test.
    p.macro = *macro;
  } else if (core::is_midi_pin(name)) {
    p.kind = Kind::Midi;
    // A MIDI pin has no macro id, so the field starts at the "no slot" value of the MIDI reads.
    p.macro = JsmMidiReads::kNone;
  }
  return p;
}

// Returns the index of a name, adding it when it is new. Names are only appended here, so a slot
// already handed out stays valid. A new name also makes the list longer than the resolved ids,
// which forces the next begin() to resolve again.
std::uint32_t JsmMidiReads::slot_of(std::string_view name) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<std::uint32_t>(i);
  }
  names_.emplace_back(name);
  return static_cast<std::uint32_t>(names_.size() - 1);
}

// Prepares the reads of one tick. The bus views and bank ids are replaced on each active tick,
// while the pin ids are resolved again only when something they depend on has changed.
void JsmMidiReads::begin(bool any, core::BusView node_bus, std::optional<core::BankId> collector,
                         core::BusView device_bus, std::optional<core::BankId> device) {
  any_ = any;
  // Returns before any name lookup, so a tick without MIDI input costs nothing here.
  if (!any) return;
  node_bus_ = node_bus;
  device_bus_ = device_bus;
  collector_ = collector;
  device_ = device;
  // The cached ids hold while both bus generations and the number of names are unchanged.
  // Generation 0 counts as not yet resolved. For example, with three ids cached and a fourth name
  // added, 3 differs from 4 and all names are looked up again.
  if (node_generation_ != 0 && node_generation_ == node_bus.generation() &&
      device_generation_ == device_bus.generation() && node_ids_.size() == names_.size()) {
    return;
  }
  node_generation_ = node_bus.generation();
  device_generation_ = device_bus.generation();
  node_ids_.clear();
  device_ids_.clear();
  // Both lists get one entry per name, found or not, so a slot indexes names_, node_ids_ and
  // device_ids_ alike.
  for (const std::string& name : names_) {
    node_ids_.push_back(core::BusNameResolver::find_pin(node_bus, name));
    device_ids_.push_back(core::BusNameResolver::find_pin(device_bus, name));
  }
}

// The collector bank has priority, and the device bank is asked when the collector has no signal
// for the pin. A slot added since the last begin() lies past the resolved ids and gives null.
const core::Signal* JsmMidiReads::find(std::uint32_t slot) const {
  if (slot >= node_ids_.size()) return nullptr;
  if (collector_ && node_ids_[slot]) {
    if (const core::Signal* s = node_bus_->bank_at(*collector_).get(*node_ids_[slot])) return s;
  }
  if (device_ && device_ids_[slot]) return device_bus_->bank_at(*device_).get(*device_ids_[slot]);
  return nullptr;
}

// Looks the name up among the frame's dynamic pins. The returned pointer refers into the frame, so
// it must not be used after the frame is gone or that entry is removed.
const core::Signal* JsmFramePin::midi(const core::PinFrame& frame) const {
  if (frame.dynamic().empty()) return nullptr;
  const auto it = frame.dynamic().find(name);
  return it == frame.dynamic().end() ? nullptr : &it->second;
}

namespace jsm_node {

// A name missing from the catalogue gives kDynamic instead of failing, so a caller must not take
// the result as a slot index unchecked.
core::PinId catalog_id(std::string_view name) {
  return core::pin_catalog().index_of(name).value_or(JsmFramePin::kDynamic);
}

// Resolves the fixed names once, on the first call, and hands out the same table afterwards, so
// the tick works with ids instead of string lookups.
const FixedPins& fixed_pins() {
  static const FixedPins k = [] {
    FixedPins f{};
    const char* accel[3] = {"accel_x", "accel_y", "accel_z"};
    const char* gyro[3] = {"gyro_x", "gyro_y", "gyro_z"};
    for (int i = 0; i < 3; ++i) {
      f.accel[i] = catalog_id(accel[i]);
      f.gyro[i] = catalog_id(gyro[i]);
    }
    f.trigger[0] = catalog_id("left_trigger");
    f.trigger[1] = catalog_id("right_trigger");
    f.digital_trigger[0] = catalog_id("btn_lt_dig");
    f.digital_trigger[1] = catalog_id("btn_rt_dig");
    f.touchpad_click = catalog_id("btn_touchpad");
    const char* touch[2][3] = {{"touch1_x", "touch1_y", "touch1_active"},
                               {"touch2_x", "touch2_y", "touch2_active"}};
    // Index 0 is the combined pin and 1 and 2 are its axes; read_stick_slots relies on this order.
    const char* stick[2][3] = {{"left_stick", "left_stick_x", "left_stick_y"},
                               {"right_stick", "right_stick_x", "right_stick_y"}};
    for (int n = 0; n < 2; ++n) {
      for (int i = 0; i < 3; ++i) {
        f.touch[n][i] = catalog_id(touch[n][i]);
        f.stick[n][i] = catalog_id(stick[n][i]);
      }
    }
    f.dpad_up = catalog_id("dpad_up");
    f.dpad_down = catalog_id("dpad_down");
    f.dpad_left = catalog_id("dpad_left");
    f.dpad_right = catalog_id("dpad_right");
    f.dpad_x = catalog_id("dpad_x");
    f.dpad_y = catalog_id("dpad_y");
    f.dpad = catalog_id("dpad");
    f.mouse_move = catalog_id("mouse_move");
    return f;
  }();
  return k;
}

// A two-axis signal on the combined pin wins, and the separate axis pins are then ignored. When
// the combined pin is absent or holds another type of signal, the axes are read one by one.
JsmPair read_stick_slots(const PinFrame& f, int stick) {
  const auto& ids = fixed_pins().stick[stick];
  if (const Signal* s = slot(f, ids[0]); s != nullptr && s->is_vec2()) {
    const core::Vec2 v = s->vec2_value();
    return {v.x, v.y};
  }
  return {slot_number(f, ids[1]), slot_number(f, ids[2])};
}

// Asks whether a signal is present, not what it reads; one axis is enough.
bool any_accel(const PinFrame& f) {
  const auto& a = fixed_pins().accel;
  return slot(f, a[0]) != nullptr || slot(f, a[1]) != nullptr || slot(f, a[2]) != nullptr;
}

namespace {

// Calls fn(pin id, name, signal) for the written pins of a bank in first-write order.
template <class Fn>
void for_each_written_pin(core::BusView bus, core::BankId bank, Fn&& fn) {
  const core::SignalBank& b = bus.bank_at(bank);
  const std::span<const Signal> slots = b.slots();
  // The touched list gives the order. Ids beyond the slots and slots that are empty are skipped.
  for (const core::PinId id : b.touched_list()) {
    if (id < slots.size() && !slots[id].is_empty()) fn(id, bus.pin_name(id), slots[id]);
  }
}

// The macro values of the buses and last tick's, each with its Float signal.
void collect_macros(JsmNodeState& st, core::BusView bus, const NodeState* graph) {
  std::vector<JsmMacroInputs::Value>& macros = st.macros.values;
  macros.clear();
  // Folds one signal into the list, keeping one entry per macro id. Pins that don't parse as
  // macros are ignored.
  auto add = [&](std::string_view pin, const Signal& s) {
    const auto id = jsm::parse_macro_pin_id(pin);
    if (!id) return;
    float v = s.is_bool() ? (s.bool_value() ? 1.0f : 0.0f) : s.magnitude();
    // NaN must be replaced before the clamp, because std::min would return it unchanged and it
    // would be stored as the macro's value.
    if (std::isnan(v)) v = 0.0f;
    v = std::min(v, 1.0f);
    for (JsmMacroInputs::Value& m : macros) {
      if (m.id == *id) {
        // The larger value wins when several pins name the same macro: 0.3 from one bank and 0.8
        // from the other give 0.8.
        m.value = std::max(m.value, v);
        return;
      }
    }
    macros.push_back({*id, v, Signal::empty()});
  };
  for (const std::optional<core::BankId> bank : {st.ids.macro, st.ids.macro_v2}) {
    if (!bank) continue;
    for_each_written_pin(
        bus, *bank, [&](core::PinId, std::string_view name, const Signal& s) { add(name, s); });
  }
  // Entries before this mark come from this tick's buses and block stored values of the same id.
  // Only these are compared, so two stored values of one macro, one from each bank, still merge by
  // maximum instead of the first shutting out the second.
  const std::size_t live = macros.size();
  if (graph != nullptr) {
    for (const auto& [key, value] : graph->macro_values) {
      const core::PinKeyView v = key.view();
      if (v.bank != "macro" && v.bank != "macro#v2") continue;
      const auto id = jsm::parse_macro_pin_id(v.pin);
      if (!id) continue;
      bool seen = false;
      for (std::size_t i = 0; i < live; ++i) seen = seen || macros[i].id == *id;
      if (!seen) add(v.pin, value);
    }
  }
  // The signals are made last, once merging has settled each value.
  for (JsmMacroInputs::Value& m : macros) m.signal = Signal::make_float(m.value);
}

}  // namespace

// Builds the frame in a fixed order. The bank ids come first, because the slot spans, the MIDI
// reads and the macro collection all use them. A bank that is absent contributes an empty span.
PinFrame read_input_frame(JsmNodeState& st, const JsmNodeParams& p, core::BusView device_bus,
                          core::MutableBusView node_bus, const NodeState* graph) {
  resolve_input_ids(st, p, node_bus, device_bus);
  const std::span<const Signal> collector =
      st.ids.collector ? node_bus.bank_at(*st.ids.collector).slots() : std::span<const Signal>();
  const std::span<const Signal> device =
      st.ids.device ? device_bus.bank_at(*st.ids.device).slots() : std::span<const Signal>();
  PinFrame frame = PinFrame::from_banks(collector, device);
  frame.ensure_slots();
  st.midi.begin(node_bus, device_bus);
  // Slots past the catalogue size belong to pins outside the catalogue, and only then is there
  // anything for the MIDI collection to look through.
  if (collector.size() > core::kCatalogSize || device.size() > core::kCatalogSize) {
    st.midi.collect(st.ids.collector ? &node_bus.bank_at(*st.ids.collector) : nullptr, node_bus,
                    st.ids.device ? &device_bus.bank_at(*st.ids.device) : nullptr, device_bus,
                    frame);
  }
  st.midi.built(frame);
  // The MIDI pins the node reads, from the same banks as the frame's.
  st.midi_reads.begin(!st.midi.midi().empty(), node_bus, st.ids.collector, device_bus,
                      st.ids.device);
  // Points at a member of the same state object, so it is set again on each tick rather than
  // carried over from an earlier one.
  st.macros.midi = &st.midi_reads;
  collect_macros(st, node_bus, graph);
  return frame;
}

// Reads the outlet from both macro banks and lets coerce_signal combine the two into the wanted
// kind. Each bank is tried on the bus first, then in the graph's stored macro values, and gives an
// empty signal when neither has it.
Signal macro_outlet(const JsmNodeState& st, const JsmNodeParams::MacroOut& m,
                    std::optional<core::PinId> pin, core::BusView bus, const NodeState* graph) {
  auto read = [&](std::string_view bank, std::optional<core::BankId> id) -> Signal {
    if (id && pin) {
      if (const Signal* s = bus.bank_at(*id).get(*pin)) return *s;
    }
    if (graph != nullptr) {
      const auto it = graph->macro_values.find(core::PinKeyView{bank, m.pin});
      if (it != graph->macro_values.end()) return it->second;
    }
    return Signal::empty();
  };
  // This tick's own macro writes made the "macro" bank when it was missing.
  const std::optional<core::BankId> macro = st.ids.macro_out ? st.ids.macro_out : st.ids.macro;
  return compute::coerce_signal(m.kind, read("macro", macro), read("macro#v2", st.ids.macro_v2));
}

}  // namespace jsm_node
}  // namespace tavix::graph
