// MIDI messages and macro values as pins of the signal bus: the pin name grammar in both
// directions, the signal kind each MIDI pin carries, and the macro ports that macro nodes
// declare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"

namespace tavix::core {

// A MIDI channel 0..15, or any channel.
struct MidiChannel {
  std::optional<std::uint8_t> channel;  // nothing = any channel
  friend bool operator==(const MidiChannel&, const MidiChannel&) = default;
};

enum class MidiPinTag : std::uint8_t {
  Note = 0,
  Velocity = 1,
  PolyAftertouch = 2,
  Controller = 3,
  Controller14 = 4,
  Nrpn = 5,
  Rpn = 6,
  PitchBend = 7,
  ChannelPressure = 8,
  ProgramChange = 9,
  Transport = 10,
  TransportPlaying = 11,
  Tempo = 12,
  SysEx = 13,
};

struct MidiPin {
  MidiPinTag tag = MidiPinTag::Note;
  MidiChannel channel;              // tags 0 to 9
  std::uint16_t number = 0;         // note, controller, parameter or program; transport index
  std::vector<std::uint8_t> bytes;  // system exclusive, F0 .. F7

  static std::optional<MidiPin> parse(std::string_view name);
  std::string name() const;
  // The kind the pin carries; SignalKind::Empty (5) for a name that is no MIDI pin. Also knows
  // the short names "pitch_bend" and "cc_<n>".
  static SignalKind signal_kind(std::string_view name);

  friend bool operator==(const MidiPin&, const MidiPin&) = default;
};

inline bool is_midi_pin(std::string_view name) {
  return name.starts_with("midi:");
}

// The zero value of the kind a MIDI pin carries; nothing for a name that is no MIDI pin.
std::optional<Signal> midi_pin_zero(std::string_view name);

enum class MacroPortKind : std::uint8_t { Float = 0, Bool = 1, Vec2 = 2, Any = 5 };

struct MacroPort {
  std::string id;
  std::string name;
  std::string icon;
  std::string icon_svg;
  MacroPortKind kind = MacroPortKind::Bool;
  friend bool operator==(const MacroPort&, const MacroPort&) = default;
};

std::string macro_pin_name(std::string_view id);
std::optional<std::string_view> macro_pin_id(std::string_view name);
// One macro port entry: it needs an id and a name, both texts, the id not empty.
std::optional<MacroPort> macro_port_of(const Json& entry);
std::vector<MacroPort> macro_ports_from_params(const NodeParams& params);
std::vector<MacroPort> macro_ports_from_value(const Json& value);

// Decimal without sign other than an optional leading "+", within max.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max);

}  // namespace tavix::core
