/*
 * Translates between input names in configuration text, JsmTarget values and the bus inputs they
 * are read from. Text becomes a target in jsm_target_from_name, jsm_button_name turns a target
 * back into text, and jsm_target_source tells where on the bus to read it. The name and pin tables
 * are indexed by JsmButton code, so their order must follow that enum. The macro pin functions
 * convert between a macro id and its pin name, and the sort compares the text that jsm_button_name
 * gives.
 */
#include "tavix/graph/modules/jsm/names.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "codec/hex.h"
#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/text.h"

namespace tavix::graph::jsm {

namespace {

using K = JsmSource::Kind;

constexpr std::string_view kHintTouch =
    "nothing on the bus reports capacitive touch on a stick — a pad that senses it usually "
    "surfaces it as one of the MISC buttons instead";
constexpr std::string_view kHintMini =
    "the bus has no pin for a mini shoulder button; try LSL / LSR / RSL / RSR for a rail "
    "button, or a MISC one for whatever your pad calls it";

// Names of codes 0 to 54; codes 48 and 49 are numbered and have no fixed name.
constexpr std::array<std::string_view, 55> kNames{
    "UP",      "DOWN",  "LEFT",   "RIGHT",  "L",     "ZL",        "-",          "E",
    "S",       "N",     "W",      "R",      "ZR",    "+",         "HOME",       "LSL",
    "LSR",     "RSL",   "RSR",    "L3",     "R3",    "LEAN_LEFT", "LEAN_RIGHT", "MIC",
    "LUP",     "LDOWN", "LLEFT",  "LRIGHT", "LRING", "RUP",       "RDOWN",      "RLEFT",
    "RRIGHT",  "RRING", "MUP",    "MDOWN",  "MLEFT", "MRIGHT",    "MRING",      "TOUCH",
    "CAPTURE", "ZLF",   "ZRF",    "TUP",    "TDOWN", "TLEFT",     "TRIGHT",     "TRING",
    "",        "",      "LTOUCH", "RTOUCH", "LMINI", "RMINI",     "OPTICAL",
};

// Pins of codes 0 to 23. An empty entry (ZL, ZR and the two leans) marks a code that is no single
// pin and is left to the switch in jsm_target_source.
constexpr std::array<std::string_view, 24> kPins{
    "dpad_up",
    "dpad_down",
    "dpad_left",
    "dpad_right",
    "btn_lb",
    "",
    "btn_back",
    "btn_east",
    "btn_south",
    "btn_north",
    "btn_west",
    "btn_rb",
    "",
    "btn_start",
    "btn_guide",
    "btn_paddle_l1",
    "btn_paddle_l2",
    "btn_paddle_r1",
    "btn_paddle_r2",
    "btn_ls",
    "btn_rs",
    "",
    "",
    "btn_mute",
};

constexpr std::array<std::string_view, 6> kMiscPins{"btn_misc1", "btn_misc2", "btn_misc3",
                                                    "btn_misc4", "btn_misc5", "btn_misc6"};

std::optional<std::uint64_t> numbered(std::string_view rest) {
  return core::parse_plus_decimal(rest, 255);
}

}  // namespace

JsmTarget jsm_target_from_name(std::string_view text) {
  const JsmMidiRead midi = read_jsm_midi_name(text);
  if (midi.state == JsmMidiReadState::Name) {
    // Tempo is refused as an input and gives code None, while the other kinds pass.
    if (midi.name.kind == JsmMidiKind::Tempo) return JsmTarget{};
    return JsmTarget::midi_input(midi.name);
  }
  // A refused MIDI name ends here instead of being tried as a button.
  if (midi.state == JsmMidiReadState::Error) return JsmTarget{};
  // "MISC7" fails the range check, falls through to the table, matches nothing there and ends as
  // None.
  if (text.size() > 4 && istarts_with(text, "MISC")) {
    auto n = numbered(text.substr(4));
    if (n && *n >= 1 && *n <= 6) {
      return JsmTarget::button(JsmButton::Misc, static_cast<std::uint8_t>(*n));
    }
  }
  if (text.size() > 1 && (text[0] == 'T' || text[0] == 't')) {
    // "TUP" and "TOUCH" also start with T but have no number after it, so they go on to the table;
    // "T26" is a number out of range and stops here.
    if (auto n = numbered(text.substr(1))) {
      if (*n >= 1 && *n <= 25) {
        return JsmTarget::button(JsmButton::TouchCell, static_cast<std::uint8_t>(*n));
      }
      return JsmTarget{};
    }
  }
  for (std::size_t code = 0; code < kNames.size(); ++code) {
    // Codes 48 and 49 have empty entries; skipping them keeps an empty text from matching code 48.
    if (!kNames[code].empty() && ieq(text, kNames[code])) {
      return JsmTarget::button(static_cast<std::uint8_t>(code));
    }
  }
  return JsmTarget{};
}

std::string jsm_button_name(const JsmTarget& target) {
  switch (target.code) {
    case JsmButton::TouchCell:
      return fmt::format("T{}", target.number);
    case JsmButton::Misc:
      return fmt::format("MISC{}", target.number);
    case JsmButton::Midi:
      return format_jsm_midi_name(target.midi);
    case JsmButton::MacroPort:
      // For a macro port, number is the threshold flag: id 42 with threshold 64 gives
      // "@macro:0000002a>64", without the flag "@macro:0000002a".
      if (target.number == 1) {
        return fmt::format("@{}>{}", format_macro_pin_name(target.macro_id), target.threshold);
      }
      return "@" + format_macro_pin_name(target.macro_id);
    default:
      // Code None lies past the table and gives an empty name.
      if (target.code < kNames.size()) return std::string(kNames[target.code]);
      return {};
  }
}

JsmSource jsm_target_source(const JsmTarget& target) {
  JsmSource s;
  const std::uint8_t code = target.code;
  auto pin = [&](std::string_view p) {
    s.kind = K::Pin;
    // The views point at string literals, so the source stays valid after the target is gone.
    s.pin = p;
    return s;
  };
  if (code < kPins.size() && !kPins[code].empty()) return pin(kPins[code]);
  switch (code) {
    case JsmButton::ZL:
    case JsmButton::ZR:
      s.kind = K::Trigger;
      s.pin = code == JsmButton::ZL ? "left_trigger" : "right_trigger";
      s.pin2 = code == JsmButton::ZL ? "btn_lt_dig" : "btn_rt_dig";
      return s;
    case JsmButton::LeanLeft:
    case JsmButton::LeanRight:
      s.kind = K::Lean;
      s.side = code == JsmButton::LeanLeft ? 0 : 1;
      return s;
    case JsmButton::Touch:
      s.kind = K::TouchpadTouched;
      return s;
    case JsmButton::Capture:
      s.kind = K::EitherPin;
      s.pin = "btn_touchpad";
      s.pin2 = "btn_capture";
      return s;
    case JsmButton::ZLF:
    case JsmButton::ZRF:
      s.kind = K::FullPull;
      s.pin = code == JsmButton::ZLF ? "left_trigger" : "right_trigger";
      return s;
    case JsmButton::TouchCell:
      s.kind = K::TouchStick;
      // A cell of 1 or more tells a grid cell from a touch direction, which leaves cell at 0.
      s.cell = target.number;
      return s;
    case JsmButton::Misc:
      // Numbers 1 to 5 pick their own pin and every other number picks the sixth, so the index
      // stays within the table.
      return pin(kMiscPins[target.number >= 1 && target.number <= 5 ? target.number - 1 : 5]);
    case JsmButton::LTouch:
    case JsmButton::RTouch:
      s.kind = K::Unsupported;
      s.hint = kHintTouch;
      return s;
    case JsmButton::LMini:
    case JsmButton::RMini:
      s.kind = K::Unsupported;
      s.hint = kHintMini;
      return s;
    case JsmButton::Optical:
      return pin("optical_contact");
    case JsmButton::Midi:
      s.kind = K::MidiInput;
      s.midi = target.midi;
      return s;
    case JsmButton::MacroPort:
      s.kind = K::MacroPort;
      s.macro_id = target.macro_id;
      s.has_threshold = target.number == 1;
      s.threshold = target.threshold;
      return s;
    default:
      break;
  }
  if (code >= JsmButton::LUp && code <= JsmButton::RRing) {
    s.kind = K::StickDirection;
    s.stick = code >= JsmButton::RUp ? 1 : 0;
    // Both sticks list five codes in the same order, so the remainder is the direction: RLeft is
    // 31 - 24 = 7, and 7 % 5 = 2, left.
    s.direction = static_cast<std::uint8_t>((code - JsmButton::LUp) % 5);
  } else if (code >= JsmButton::MUp && code <= JsmButton::MRing) {
    s.kind = K::MotionStickDirection;
    s.direction = static_cast<std::uint8_t>(code - JsmButton::MUp);
  } else if (code >= JsmButton::TUp && code <= JsmButton::TRing) {
    s.kind = K::TouchStick;
    s.direction = static_cast<std::uint8_t>(code - JsmButton::TUp);
  }
  // Code None reaches this point with the defaults, Kind::Pin and an empty pin, so callers should
  // pass codes 0 to 56.
  return s;
}

std::string format_macro_pin_name(std::uint32_t id) {
  return core::macro_pin_name(fmt::format("{:08x}", id));
}

std::optional<std::uint32_t> parse_macro_pin_id(std::string_view name) {
  const auto id = core::macro_pin_id(name);
  // Exactly eight characters are required, which also keeps the value within 32 bits.
  if (!id || id->size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = (*id)[i];
    // A leading plus counts as one of the eight characters, so "+000002a" reads as 42.
    if (i == 0 && c == '+') continue;
    const int d = pivora::codec::hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

void stable_sort_jsm_buttons(std::span<JsmTarget> list) {
  // Names are compared as text, not by number, so T10 sorts before T2. Both names are built anew
  // for each comparison, which costs allocations on long lists.
  std::stable_sort(list.begin(), list.end(), [](const JsmTarget& a, const JsmTarget& b) {
    const std::string na = jsm_button_name(a);
    const std::string nb = jsm_button_name(b);
    return std::lexicographical_compare(
        na.begin(), na.end(), nb.begin(), nb.end(), [](char x, char y) {
          // The cast gives the same order whether char is signed or not.
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  });
}

}  // namespace tavix::graph::jsm
