// MIDI travels on the bus as pins named "midi:...". What a module produces is marked with a
// companion "__midi_out__:" flag, so that a MIDI output sink sends only what was really produced
// and not what merely passed through on the same bank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/signal.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// Sets the output marker of a MIDI pin (a name beginning "midi:"); any other name is left
// alone.
void mark_midi_output(std::string_view bank, std::string_view pin, core::BusMap& bus);

// Writes the signal, then marks the pin when it is a MIDI pin.
void set_output_pin(std::string_view bank, std::string_view pin, core::Signal signal,
                    core::BusMap& bus);

enum class OutputState : std::uint8_t { Off, On, Analog };

// The MIDI pins of one binding's output; a name that is no MIDI pin writes nothing.
void write_midi_output(std::string_view bank, std::string_view pin, OutputState state, float value,
                       const MidiVelocity& velocity, core::BusMap& bus);

// A binding's MIDI output, read when the node is prepared: the pins one output writes (the pin
// itself and, for a note, its velocity and poly-aftertouch pins), each with its output marker.
struct MidiOutput {
  bool valid = false;  // the name parses as a MIDI pin; an output that is not writes nothing
  core::MidiPinTag tag = core::MidiPinTag::Note;
  // The pin (any name beginning "midi:"), a note's velocity pin and its poly-aftertouch pin, and
  // their marker names; "" where there is none.
  std::array<std::string, 3> pins;
  std::array<std::string, 3> markers;

  static MidiOutput of(std::string_view pin);
};

// The ids a node's MIDI outputs use on one bus, each output under the position the node gave it
// when it was prepared, kept in the node's state: found again only when the bus renews its
// tables, so a steady tick looks no name up.
class MidiOutputIds {
 public:
  // Writes output as write_midi_output writes its name, into bank (an id of bus). The caller
  // passes the same output for a position on every call.
  void write(std::size_t position, const MidiOutput& output, core::BankId bank, OutputState state,
             float value, const MidiVelocity& velocity, core::MutableBusView bus);
  // Writes one pin of output (part 0..2 of MidiOutput::pins, which must name one) and marks it,
  // as set_output_pin does.
  void put(std::size_t position, const MidiOutput& output, std::size_t part, core::BankId bank,
           core::Signal signal, core::MutableBusView bus);

 private:
  static constexpr core::PinId kUnknown = 0xFFFFFFFFu;
  // The id of a pin (part 0..2) or of its marker (part 3..5), made when the bus has none.
  core::PinId id(core::MutableBusView bus, std::size_t position, std::size_t part,
                 const MidiOutput& output);

  std::uint64_t generation_ = 0;
  std::vector<std::array<core::PinId, 6>> ids_;
};

// The node's record of MIDI output ids in its state, created on first use.
MidiOutputIds& midi_output_ids(NodeState& state);

// MIDI pins of the primary bank (overwriting), then those of the secondary bank that the frame
// does not hold yet. Empty keys are skipped.
void collect_midi_inputs(std::string_view primary_key, std::string_view secondary_key,
                         const core::BusMap& primary_bus, const core::BusMap& secondary_bus,
                         core::PinFrame& frame);

// What a "midi_out:" sink sends this tick: the marked MIDI pins of the source bank (all of them
// with midi_thru), then the incoming MIDI of the pass-through device where not yet taken.
std::vector<std::pair<std::string, core::Signal>> collect_midi_sink_pins(
    std::string_view source_key, bool source_is_node_bank,
    std::optional<std::string_view> passthrough_key, bool midi_thru,
    const core::BusMap& working_bus, const core::BusMap& node_bus);

// One pin a "midi_out:" sink sends: its id on the bus of the bank it came from.
struct MidiSinkPin {
  bool from_source = false;  // the source bank's bus, else the pass-through device's
  core::PinId id = 0;
  core::Signal signal;
};

// What collect_midi_sink_pins sends, by ids: the MIDI pins of both banks are known by id, with
// the source's output markers and the pass-through pins' twins on the source's bus, found again
// only when a bus renews its tables, so a steady tick looks no name up.
class MidiSinkPins {
 public:
  // source: the node bank the sink reads (nullptr when none or when the source is a device), on
  // source_bus; passthrough: the "midi_in:" device whose incoming MIDI passes (nullptr: none),
  // on passthrough_bus. The marked MIDI pins of source (all of them with midi_thru) in the bank's
  // order, then those of passthrough that source does not hold. Valid until the next call.
  std::span<const MidiSinkPin> collect(const core::SignalBank* source, core::BusView source_bus,
                                       bool midi_thru, const core::SignalBank* passthrough,
                                       core::BusView passthrough_bus);

 private:
  struct Pin {
    bool known = false;
    bool midi = false;
    // On the source's bus: the pin's output marker; for a pass-through pin: the same name.
    std::optional<core::PinId> other;
  };
  struct Side {
    std::uint64_t generation = 0;
    std::uint64_t other_generation = 0;
    std::vector<Pin> pins;
    // The record of id (a pin of bus), whose other id is found on other (the source's bus).
    const Pin& pin(core::BusView bus, core::BusView other_bus, core::PinId id, bool marker);
  };
  Side source_;
  Side passthrough_;
  std::vector<MidiSinkPin> out_;
};

// The same from the banks found before (nullptr: none), each with the bus it belongs to. Which
// MIDI pins a bank holds varies per tick: the frame takes them under the texts of their ids.
void collect_midi_inputs(const core::SignalBank* primary, core::BusView primary_bus,
                         const core::SignalBank* secondary, core::BusView secondary_bus,
                         core::PinFrame& frame);

// The "extra:" pins of a raw device ("sdl:raw:" key) that the frame lacks, with their names
// appended to names.
void collect_extra_inputs(std::string_view device_key, const core::BusMap& bus,
                          core::PinFrame& frame, std::vector<std::string>& names);
// The same from the device's bank of bus found before (nullptr: none), with the ids (on bus) of
// the pins taken appended to ids; raw_device tells whether the device is a raw device, decided
// when the node is prepared. Like the MIDI pins, which extra pins a raw device holds varies per
// tick: the frame takes them under the texts of their ids.
void collect_extra_inputs(const core::SignalBank* device, bool raw_device, core::BusView bus,
                          core::PinFrame& frame, std::vector<core::PinId>& ids);

}  // namespace tavix::graph
