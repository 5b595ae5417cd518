// MIDI message names of JoyShockMapper configuration text, as plain values: what a binding key,
// a binding item or a MIDI source setting names.
#pragma once

#include <cstdint>

namespace tavix::engine::eval::jsm {

enum class JsmMidiKind : std::uint8_t {
  Note = 0,
  Controller = 1,
  Controller14 = 2,
  Nrpn = 3,
  Rpn = 4,
  PitchBend = 5,
  ChannelPressure = 6,
  ProgramChange = 7,
  Start = 8,
  Stop = 9,
  Continue = 10,
  Tempo = 11,
  Playing = 12,
};

enum class JsmMidiChannelSelector : std::uint8_t {
  Default = 0,  // the name has no channel suffix
  Any = 1,
  One = 2,
  Unset = 3,  // an optional name stored in place (the MIDI source settings) holds none
};

struct JsmMidiName {
  JsmMidiKind kind = JsmMidiKind::Note;
  // Note, controller, parameter or program; for pitch bend the half (0 both, 1 up, 2 down).
  std::uint16_t number = 0;
  JsmMidiChannelSelector channel_selector = JsmMidiChannelSelector::Default;
  std::uint8_t channel = 0;  // 1 to 16, meaningful for JsmMidiChannelSelector::One

  static constexpr JsmMidiName unset() {
    return JsmMidiName{JsmMidiKind::Note, 0, JsmMidiChannelSelector::Unset, 0};
  }
  constexpr bool is_set() const { return channel_selector != JsmMidiChannelSelector::Unset; }

  // The channel counts only when the name picks one; two unset names are equal whatever else
  // they hold.
  friend constexpr bool operator==(const JsmMidiName& a, const JsmMidiName& b) {
    if (!a.is_set() || !b.is_set()) return a.is_set() == b.is_set();
    return a.kind == b.kind && a.number == b.number && a.channel_selector == b.channel_selector &&
           (a.channel_selector != JsmMidiChannelSelector::One || a.channel == b.channel);
  }
};

}  // namespace tavix::engine::eval::jsm
