// Inputs that JoyShockMapper configuration text names (buttons, touch cells, MIDI inputs and
// macro ports), as plain values, with their equality.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavix/graph/modules/jsm/midi.h"

namespace tavix::graph::jsm {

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

  static bool contained_in(const JsmTarget& target, std::span<const JsmTarget> list) {
    for (const JsmTarget& t : list) {
      if (eq(t, target)) return true;
    }
    return false;
  }

  static constexpr JsmTarget midi_input(const JsmMidiName& name) {
    JsmTarget t;
    t.code = JsmButton::Midi;
    t.midi = name;
    return t;
  }
  static constexpr JsmTarget macro_port(std::uint32_t id, std::optional<std::uint8_t> threshold) {
    JsmTarget t;
    t.code = JsmButton::MacroPort;
    t.macro_id = id;
    t.number = threshold ? 1 : 0;
    t.threshold = threshold.value_or(0);
    return t;
  }
};

// Where on the signal bus a target is read. Pin names and hints are static texts.
struct JsmSource {
  enum class Kind : std::uint8_t {
    Pin = 0,
    EitherPin = 1,
    Trigger = 2,   // `pin` analog, `pin2` digital
    FullPull = 3,  // `pin` analog trigger
    StickDirection = 4,
    MotionStickDirection = 5,
    Lean = 6,  // `side` 0 left, 1 right
    TouchpadTouched = 7,
    TouchStick = 8,  // `direction` 0 to 4, or `cell` 1 to 25
    Unsupported = 9,
    MidiInput = 10,
    MacroPort = 11,
  };
  Kind kind = Kind::Pin;
  std::string_view pin;
  std::string_view pin2;
  std::uint8_t stick = 0;      // StickDirection: 0 left, 1 right
  std::uint8_t direction = 0;  // up 0, down 1, left 2, right 3, ring 4
  std::uint8_t side = 0;
  std::uint8_t cell = 0;  // TouchStick: a grid cell 1 to 25, or 0 for a direction
  std::string_view hint;
  JsmMidiName midi;
  std::uint32_t macro_id = 0;
  bool has_threshold = false;
  std::uint8_t threshold = 0;
};

// Reads one input name, ignoring ASCII case; code 57 when it names no button. Names that begin
// with "@" are resolved by the trigger-key reader, not here. Allocates nothing.
JsmTarget jsm_target_from_name(std::string_view text);

// The canonical name of a target of codes 0 to 56.
std::string jsm_button_name(const JsmTarget& target);

// The source of a target of codes 0 to 56.
JsmSource jsm_target_source(const JsmTarget& target);

// "macro:" and the id as eight lowercase hexadecimal digits, and back (either case).
std::string format_macro_pin_name(std::uint32_t id);
std::optional<std::uint32_t> parse_macro_pin_id(std::string_view name);

// Sorts targets by the bytes of their names, a prefix first; equal names keep their order.
void stable_sort_jsm_buttons(std::span<JsmTarget> list);

}  // namespace tavix::graph::jsm
