/*
 * Writes MIDI output pins together with their markers, and collects MIDI and "extra:" pins from
 * banks for modules and sinks. Most operations come in two forms, one by name on a BusMap and one
 * by id on bus views, and the two must give the same result; write_midi_pins holds the rule that
 * both writing forms share. The markers set when writing are what the sink functions test when
 * midi_thru is off. The id forms remember the ids they found together with the bus generation, and
 * look them up again when that generation changes.
 */
#include "tavix/graph/publish/midi_out.h"

#include <algorithm>

#include "tavix/core/midi_pin.h"

namespace tavix::graph {

using core::BusMap;
using core::MidiPin;
using core::MidiPinTag;
using core::PinFrame;
using core::Signal;

namespace {

// Writers and sinks must build marker names from the same prefix. A marker name does not begin
// with "midi:", so the collecting loops pass over it and a marker is never sent as a pin.
constexpr std::string_view kMarkerPrefix = "__midi_out__:";

// The marker name is built in a buffer that lives with the thread, so marking allocates only
// until the longest name has been seen.
std::string& marker_name(std::string_view pin) {
  // The returned text is overwritten by the next call on the same thread, so it must be used
  // before another marker name is asked for. For "midi:cc:1:1" it is "__midi_out__:midi:cc:1:1".
  thread_local std::string buf;
  buf.assign(kMarkerPrefix).append(pin);
  return buf;
}

}  // namespace

void mark_midi_output(std::string_view bank, std::string_view pin, BusMap& bus) {
  if (!core::is_midi_pin(pin)) return;
  bus.set(bank, marker_name(pin), Signal::make_bool(true));
}

// Also takes pins that are not MIDI: they are written and get no marker.
void set_output_pin(std::string_view bank, std::string_view pin, Signal signal, BusMap& bus) {
  bus.set(bank, pin, signal);
  mark_midi_output(bank, pin, bus);
}

namespace {

// The pins one MIDI output writes for its state, through put(part, signal): part 0 is the pin
// itself, 1 and 2 a note's velocity and poly-aftertouch pins.
template <class Put>
void write_midi_pins(MidiPinTag tag, OutputState state, float value, const MidiVelocity& velocity,
                     Put&& put) {
  // A part that is not put keeps what the bank already holds. Parts 1 and 2 are put only for a
  // note.
  switch (tag) {
    case MidiPinTag::Note: {
      if (state == OutputState::Off) {
        put(0, Signal::make_bool(false));
      } else if (state == OutputState::On) {
        put(0, Signal::make_bool(true));
        put(1, Signal::make_float(velocity.vel));
      } else {
        // An analog value of 0 or less, or NaN, releases the note.
        const bool on = value > 0.0f;
        put(0, Signal::make_bool(on));
        // The floor of 1/127 is the smallest velocity above zero in 7-bit MIDI, where a note-on
        // with velocity 0 means note-off. A light press of 0.002 thus gets about 0.0079 and still
        // sounds.
        if (on) put(1, Signal::make_float(std::clamp(value, 1.0f / 127.0f, 1.0f)));
        // Pressure has no such floor, and it is written on release too, so that it returns to 0
        // and does not stay at its last value.
        put(2, Signal::make_float(on ? std::clamp(value, 0.0f, 1.0f) : 0.0f));
      }
      return;
    }
    case MidiPinTag::PolyAftertouch:
    case MidiPinTag::Controller:
    case MidiPinTag::Controller14:
    case MidiPinTag::Nrpn:
    case MidiPinTag::Rpn:
    case MidiPinTag::PitchBend:
    case MidiPinTag::ChannelPressure:
    case MidiPinTag::Tempo: {
      // The on and off values are used as given; only an analog value is clamped.
      float v = velocity.off;
      if (state == OutputState::On) {
        v = velocity.on;
      } else if (state == OutputState::Analog) {
        // Pitch bend has its centre at 0 and runs both ways, so -0.4 is kept there but becomes 0
        // for a controller.
        const float lo = tag == MidiPinTag::PitchBend ? -1.0f : 0.0f;
        v = std::clamp(value, lo, 1.0f);
      }
      put(0, Signal::make_float(v));
      return;
    }
    case MidiPinTag::Velocity:
    case MidiPinTag::ProgramChange:
    case MidiPinTag::Transport:
    case MidiPinTag::TransportPlaying:
    case MidiPinTag::SysEx: {
      // These pins are plain flags: any analog value above 0 counts as on, and false is written
      // otherwise, so the pin is released again.
      const bool on = state == OutputState::On || (state == OutputState::Analog && value > 0.0f);
      put(0, Signal::make_bool(on));
      return;
    }
  }
}

}  // namespace

void write_midi_output(std::string_view bank, std::string_view pin, OutputState state, float value,
                       const MidiVelocity& velocity, BusMap& bus) {
  if (!core::is_midi_pin(pin)) return;
  const auto parsed = MidiPin::parse(pin);
  // A name that begins with "midi:" but does not parse writes neither a pin nor a marker, whereas
  // set_output_pin would accept it.
  if (!parsed) return;
  write_midi_pins(parsed->tag, state, value, velocity, [&](std::size_t part, Signal signal) {
    if (part == 0) {
      set_output_pin(bank, pin, signal, bus);
      return;
    }
    // Changing only the tag of a copy keeps the other fields of the note, so the related pin
    // belongs to the same note.
    MidiPin related = *parsed;
    related.tag = part == 1 ? MidiPinTag::Velocity : MidiPinTag::PolyAftertouch;
    set_output_pin(bank, related.name(), signal, bus);
  });
}

// There are three outcomes. A name without "midi:" leaves all texts empty; a "midi:" name that
// does not parse gets its own pin and marker but stays invalid, so write skips it while put can
// still send part 0; a name that parses is valid and, for a note, gets the two related pins as
// well.
MidiOutput MidiOutput::of(std::string_view pin) {
  MidiOutput out;
  if (!core::is_midi_pin(pin)) return out;
  out.pins[0] = std::string(pin);
  out.markers[0] = std::string(kMarkerPrefix).append(pin);
  const auto parsed = MidiPin::parse(pin);
  if (!parsed) return out;
  out.valid = true;
  out.tag = parsed->tag;
  if (parsed->tag == MidiPinTag::Note) {
    MidiPin related = *parsed;
    related.tag = MidiPinTag::Velocity;
    out.pins[1] = related.name();
    related.tag = MidiPinTag::PolyAftertouch;
    out.pins[2] = related.name();
  }
  for (std::size_t k = 1; k < 3; ++k) {
    // Outputs other than notes have no related pins. Their markers must stay empty too, rather
    // than become the bare prefix.
    if (!out.pins[k].empty()) out.markers[k] = std::string(kMarkerPrefix).append(out.pins[k]);
  }
  return out;
}

core::PinId MidiOutputIds::id(core::MutableBusView bus, std::size_t position, std::size_t part,
                              const MidiOutput& output) {
  // Ids belong to one generation of the bus tables. After a change an old id could stand for
  // another pin, so all of them are forgotten at once. Generation 0 is never taken as known, which
  // also covers the first call.
  if (generation_ != bus.generation() || generation_ == 0) {
    generation_ = bus.generation();
    for (auto& ids : ids_) ids.fill(kUnknown);
  }
  // Positions may arrive in any order; the gaps are filled with unknown ids and looked up when
  // they are first used.
  if (position >= ids_.size()) {
    std::array<core::PinId, 6> unknown;
    unknown.fill(kUnknown);
    ids_.resize(position + 1, unknown);
  }
  core::PinId& slot = ids_[position][part];
  if (slot == kUnknown) {
    // Parts 3 to 5 are the markers of parts 0 to 2, so part 4 is the marker of the velocity pin.
    const std::string& name = part < 3 ? output.pins[part] : output.markers[part - 3];
    // Read before pin_index, which can add the name and thereby move the generation. If it goes
    // from 5 to 6 this way, generation_ follows to 6; otherwise the next call would throw away all
    // ids for the sake of one new name.
    const std::uint64_t before = bus.generation();
    slot = core::BusNameResolver::pin_index(bus, name);
    // A new name changes the tables by that name alone: the ids found before still hold.
    if (before == generation_) generation_ = bus.generation();
  }
  return slot;
}

void MidiOutputIds::write(std::size_t position, const MidiOutput& output, core::BankId bank,
                          OutputState state, float value, const MidiVelocity& velocity,
                          core::MutableBusView bus) {
  if (!output.valid) return;
  write_midi_pins(output.tag, state, value, velocity, [&](std::size_t part, Signal signal) {
    put(position, output, part, bank, signal, bus);
  });
}

void MidiOutputIds::put(std::size_t position, const MidiOutput& output, std::size_t part,
                        core::BankId bank, Signal signal, core::MutableBusView bus) {
  // Both ids are found before the bank is fetched, because finding an id can add a name to the
  // bus.
  const core::PinId pin = id(bus, position, part, output);
  const core::PinId marker = id(bus, position, part + 3, output);
  core::SignalBank& b = bus.bank_at(bank);
  b.set(pin, signal);
  b.set(marker, Signal::make_bool(true));
}

MidiOutputIds& midi_output_ids(NodeState& state) {
  if (!state.midi_outputs) state.midi_outputs = make_box<MidiOutputIds>();
  return *state.midi_outputs;
}

void collect_midi_inputs(std::string_view primary_key, std::string_view secondary_key,
                         const BusMap& primary_bus, const BusMap& secondary_bus, PinFrame& frame) {
  if (!primary_key.empty()) {
    // The order of the two loops decides who wins. If the primary bank has a pin at 0.1 and the
    // secondary at 0.3, the frame ends with 0.1. A value that was in the frame before the call is
    // replaced by the primary but not by the secondary.
    for (const core::BusPin& p : primary_bus.iter_bank(primary_key)) {
      if (core::is_midi_pin(p.name)) frame.set_str(p.name, p.signal);
    }
  }
  if (!secondary_key.empty()) {
    for (const core::BusPin& p : secondary_bus.iter_bank(secondary_key)) {
      if (core::is_midi_pin(p.name)) frame.set_if_absent(p.name, p.signal);
    }
  }
}

namespace {

// Calls fn(name, signal) for the touched, non-empty pins of bank in first-write order, as
// BusMap::iter_bank walks them.
template <class Fn>
void for_each_bank_pin(const core::SignalBank& bank, core::BusView bus, Fn&& fn) {
  const std::span<const Signal> slots = bank.slots();
  for (const core::PinId id : bank.touched_list()) {
    // The range check must come first, since indexing a span past its end is undefined.
    if (id >= slots.size() || slots[id].is_empty()) continue;
    fn(id, bus.pin_name(id), slots[id]);
  }
}

}  // namespace

void collect_midi_inputs(const core::SignalBank* primary, core::BusView primary_bus,
                         const core::SignalBank* secondary, core::BusView secondary_bus,
                         PinFrame& frame) {
  if (primary != nullptr) {
    for_each_bank_pin(*primary, primary_bus, [&](core::PinId, std::string_view name, Signal s) {
      if (core::is_midi_pin(name)) frame.set_str(name, s);
    });
  }
  if (secondary != nullptr) {
    // The two banks may be on different buses, where equal ids need not mean the same pin, so
    // duplicates are matched by name through the frame.
    for_each_bank_pin(*secondary, secondary_bus, [&](core::PinId, std::string_view name, Signal s) {
      if (core::is_midi_pin(name)) frame.set_if_absent(name, s);
    });
  }
}

std::vector<std::pair<std::string, Signal>> collect_midi_sink_pins(
    std::string_view source_key, bool source_is_node_bank,
    std::optional<std::string_view> passthrough_key, bool midi_thru, const BusMap& working_bus,
    const BusMap& node_bus) {
  PinFrame frame;
  if (source_is_node_bank) {
    for (const core::BusPin& p : node_bus.iter_bank(source_key)) {
      if (!core::is_midi_pin(p.name)) continue;
      if (!midi_thru) {
        const Signal* mark = node_bus.get(source_key, marker_name(p.name));
        // A marker that is present but false counts as no marker.
        if (mark == nullptr || !mark->as_bool()) continue;
      }
      frame.set_str(p.name, p.signal);
    }
  }
  // The device whose incoming MIDI is passed on: the pass-through device when the source is a node
  // bank, or the source itself when it is a device. Without midi_thru there is none, so a sink
  // reading straight from a device then sends nothing.
  std::optional<std::string_view> device;
  if (source_is_node_bank && passthrough_key && midi_thru) {
    device = *passthrough_key;
  } else if (!source_is_node_bank && midi_thru) {
    device = source_key;
  }
  if (device && device->starts_with("midi_in:")) {
    for (const core::BusPin& p : working_bus.iter_bank(*device)) {
      // What the node bank supplied is kept: with 0.8 from the node and 0.2 from the device, 0.8
      // is sent.
      if (core::is_midi_pin(p.name)) frame.set_if_absent(p.name, p.signal);
    }
  }
  return PinFrame::into_entries(std::move(frame));
}

const MidiSinkPins::Pin& MidiSinkPins::Side::pin(core::BusView bus, core::BusView other_bus,
                                                 core::PinId id, bool marker) {
  // Both generations count, because a record holds an id of the other bus besides what it knows
  // about its own pin.
  if (generation != bus.generation() || other_generation != other_bus.generation() ||
      generation == 0) {
    generation = bus.generation();
    other_generation = other_bus.generation();
    // The records are only flagged, not removed, so their storage is used again.
    for (Pin& p : pins) p.known = false;
  }
  // This can move the records, so a returned reference holds only until the next call on the same
  // Side.
  if (id >= pins.size()) pins.resize(id + 1);
  Pin& p = pins[id];
  if (!p.known) {
    const std::string_view name = bus.pin_name(id);
    p.midi = core::is_midi_pin(name);
    p.other.reset();
    if (p.midi) {
      // A name that is not found is remembered as well, as an empty id, and is looked for again
      // only after a generation changes.
      p.other = core::BusNameResolver::find_pin(
          other_bus, marker ? std::string_view(marker_name(name)) : name);
    }
    p.known = true;
  }
  return p;
}

std::span<const MidiSinkPin> MidiSinkPins::collect(const core::SignalBank* source,
                                                   core::BusView source_bus, bool midi_thru,
                                                   const core::SignalBank* passthrough,
                                                   core::BusView passthrough_bus) {
  out_.clear();
  if (source != nullptr) {
    for_each_bank_pin(*source, source_bus, [&](core::PinId id, std::string_view, Signal s) {
      // The marker lies in the same bank as the pin, hence source_bus serves as both buses.
      const Pin& p = source_.pin(source_bus, source_bus, id, true);
      if (!p.midi) return;
      if (!midi_thru) {
        // Without a marker id the name is not on the bus at all, so the pin cannot have been
        // marked.
        const Signal* mark = p.other ? source->get(*p.other) : nullptr;
        if (mark == nullptr || !mark->as_bool()) return;
      }
      out_.push_back({true, id, s});
    });
  }
  // Neither midi_thru nor the kind of device is tested for this bank; a caller that wants nothing
  // passed through must hand in nullptr.
  if (passthrough != nullptr) {
    for_each_bank_pin(*passthrough, passthrough_bus,
                      [&](core::PinId id, std::string_view, Signal s) {
                        const Pin& p = passthrough_.pin(passthrough_bus, source_bus, id, false);
                        if (!p.midi) return;
                        // A name the source sent already is not sent again.
                        if (source != nullptr && p.other) {
                          const Signal* taken = source->get(*p.other);
                          // An empty signal on the source does not count as sent, so the device's
                          // value goes out in that case.
                          if (taken != nullptr && !taken->is_empty()) return;
                        }
                        out_.push_back({false, id, s});
                      });
  }
  return out_;
}

void collect_extra_inputs(std::string_view device_key, const BusMap& bus, PinFrame& frame,
                          std::vector<std::string>& names) {
  if (!device_key.starts_with("sdl:raw:")) return;
  for (const core::BusPin& p : bus.iter_bank(device_key)) {
    if (!p.name.starts_with("extra:")) continue;
    // A pin that the frame already holds keeps its value and is not listed, so names gains only
    // the pins taken here.
    if (frame.get(p.name) != nullptr) continue;
    frame.set_str(p.name, p.signal);
    names.emplace_back(p.name);
  }
}

void collect_extra_inputs(const core::SignalBank* device, bool raw_device, core::BusView bus,
                          PinFrame& frame, std::vector<core::PinId>& ids) {
  if (!raw_device || device == nullptr) return;
  for_each_bank_pin(*device, bus, [&](core::PinId id, std::string_view name, Signal s) {
    if (!name.starts_with("extra:")) return;
    if (frame.get(name) != nullptr) return;
    frame.set_str(name, s);
    // These ids belong to the bus given here and mean nothing on another one.
    ids.push_back(id);
  });
}

}  // namespace tavix::graph
