// Inputs that JoyShockMapper configuration text names (buttons, touch cells, MIDI inputs and
// macro ports), as plain values, with their equality.
#pragma once

#include <cstdint>

#include "tavix/engine/eval/modules/jsm/midi.h"

namespace tavix::engine::eval::jsm {

// The button codes. The codes convert to the 8-bit `JsmTarget::code` and index bit masks of
// pressed buttons.
struct JsmButton {
  enum Code : std::uint8_t {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    L = 4,
    ZL = 5,
    Minus = 6,
    E = 7,
    S = 8,
    N = 9,
    W = 10,
    R = 11,
    ZR = 12,
    Plus = 13,
    Home = 14,
    LSL = 15,
    LSR = 16,
    RSL = 17,
    RSR = 18,
    L3 = 19,
    R3 = 20,
    LeanLeft = 21,
    LeanRight = 22,
    Mic = 23,
    LUp = 24,  // LUp to LRing: the left stick's up, down, left, right and ring
    LDown = 25,
    LLeft = 26,
    LRight = 27,
    LRing = 28,
    RUp = 29,
    RDown = 30,
    RLeft = 31,
    RRight = 32,
    RRing = 33,
    MUp = 34,
    MDown = 35,
    MLeft = 36,
    MRight = 37,
    MRing = 38,
    Touch = 39,
    Capture = 40,
    ZLF = 41,
    ZRF = 42,
    TUp = 43,
    TDown = 44,
    TLeft = 45,
    TRight = 46,
    TRing = 47,
    TouchCell = 48,  // T1 to T25, the cell in `JsmTarget::number`
    Misc = 49,       // MISC1 to MISC6, the number in `JsmTarget::number`
    LTouch = 50,
    RTouch = 51,
    LMini = 52,
    RMini = 53,
    Optical = 54,
    Midi = 55,       // a MIDI input, named by `JsmTarget::midi`
    MacroPort = 56,  // a macro port, `JsmTarget::macro_id` with an optional threshold
    None = 57,       // not a button: the empty value where a target is optional
  };
};

struct JsmTarget {
  std::uint8_t code = JsmButton::None;
  // The touch cell (code 48), MISC number (code 49) or threshold flag (code 56); 0 otherwise.
  std::uint8_t number = 0;
  JsmMidiName midi;            // code 55
  std::uint8_t threshold = 0;  // code 56, meaningful when the flag in `number` is 1
  std::uint32_t macro_id = 0;  // code 56

  static constexpr JsmTarget button(std::uint8_t code, std::uint8_t number = 0) {
    JsmTarget t;
    t.code = code;
    t.number = number;
    return t;
  }

  // Equal codes, and for the codes that carry more, equal payloads: the cell or MISC number,
  // the MIDI message (the channel only when one is picked), the macro id and threshold.
  static constexpr bool eq(const JsmTarget& a, const JsmTarget& b) {
    if (a.code != b.code) return false;
    switch (a.code) {
      case JsmButton::TouchCell:
      case JsmButton::Misc:
        return a.number == b.number;
      case JsmButton::Midi:
        return a.midi.kind == b.midi.kind && a.midi.number == b.midi.number &&
               a.midi.channel_selector == b.midi.channel_selector &&
               (a.midi.channel_selector != JsmMidiChannelSelector::One ||
                a.midi.channel == b.midi.channel);
      case JsmButton::MacroPort:
        return a.macro_id == b.macro_id && a.number == b.number &&
               (a.number != 1 || a.threshold == b.threshold);
      default:
        return true;
    }
  }
  friend constexpr bool operator==(const JsmTarget& a, const JsmTarget& b) { return eq(a, b); }
};

}  // namespace tavix::engine::eval::jsm
