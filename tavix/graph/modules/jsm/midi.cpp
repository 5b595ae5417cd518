/*
 * Translates between MIDI_ names in configuration text, a small value type and the pin names of
 * the buses. Text is read into a name or a coded error, and the message is composed only when
 * someone asks for it. From a name, other functions write the canonical spelling, judge whether it
 * can be sent, or produce the pins to read. The settings reader builds on the same name reader,
 * adds a check for each setting and changes the settings only when the value is accepted. Nothing
 * here keeps state between calls.
 */
#include "tavix/graph/modules/jsm/midi.h"

#include <fmt/format.h>
#include <array>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/settings.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"

namespace tavix::graph::jsm {

namespace {

using core::parse_plus_decimal;
using NameCode = JsmMidiNameError::Code;
using Sel = JsmMidiChannelSelector;

// Indexed by note number modulo 12, starting at C; a sharp is written with S.
constexpr std::array<std::string_view, 12> kNoteNames{"C",  "CS", "D",  "DS", "E",  "F",
                                                      "FS", "G",  "GS", "A",  "AS", "B"};

struct Plain {
  std::string_view word;
  JsmMidiKind kind;
  std::uint16_t number;
};

// These words are compared whole, so their order doesn't matter. For the bend, number tells the
// forms apart: 0 is both directions, 1 up and 2 down.
constexpr Plain kPlain[] = {
    {"PB", JsmMidiKind::PitchBend, 0},      {"CP", JsmMidiKind::ChannelPressure, 0},
    {"BPM", JsmMidiKind::Tempo, 0},         {"STOP", JsmMidiKind::Stop, 0},
    {"PB_UP", JsmMidiKind::PitchBend, 1},   {"START", JsmMidiKind::Start, 0},
    {"PB_DOWN", JsmMidiKind::PitchBend, 2}, {"PLAYING", JsmMidiKind::Playing, 0},
    {"CONTINUE", JsmMidiKind::Continue, 0},
};

// A name made of a prefix and a number from 0 to limit, inclusive. The what text goes into the
// range message.
struct Numbered {
  std::string_view prefix;
  JsmMidiKind kind;
  std::string_view what;
  std::uint16_t limit;
};

// Prefixes are tried in order and the first match is final, so CC14_ must stand before CC.
// Otherwise CC14_5 would be read as CC with the number "14_5" and refused.
constexpr Numbered kNumbered[] = {
    {"CC14_", JsmMidiKind::Controller14, "a 14-bit controller", 31},
    {"CC", JsmMidiKind::Controller, "a controller", 127},
    {"NRPN", JsmMidiKind::Nrpn, "a parameter", 16383},
    {"RPN", JsmMidiKind::Rpn, "a parameter", 16383},
    {"PC", JsmMidiKind::ProgramChange, "a program", 127},
};

// Empty text is false, so a bare letter such as "C" has no octave and is no note. It also keeps
// out signs.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last "_CH" (any case) at or after `from`; npos when there is none.
std::size_t rfind_ch(std::string_view text, std::size_t from) {
  // Without this check the subtraction below would wrap around for text shorter than three
  // characters.
  if (text.size() < 3) return std::string_view::npos;
  // The decrement happens in the condition, so the first position tested is size - 3 and the last
  // is from itself, with no wrap below zero.
  for (std::size_t i = text.size() - 3 + 1; i-- > from;) {
    if (ieq(text.substr(i, 3), "_CH")) return i;
  }
  return std::string_view::npos;
}

// Depends on the order of the enum: the kinds without a channel must stand at Start or after it,
// and no others may.
bool is_transport(JsmMidiKind k) {
  return k >= JsmMidiKind::Start;
}

// Also depends on the enum order. A kind added between these two would at once be accepted as a
// source by read_jsm_midi_setting.
bool is_moving_kind(JsmMidiKind k) {
  return k >= JsmMidiKind::Controller && k <= JsmMidiKind::ChannelPressure;
}

// Brings a note to its canonical spelling, so "n60" becomes "C4"; other text is only put in upper
// case.
std::string upper_rest(std::string_view rest) {
  if (auto note = parse_note_name(rest)) return format_note_name(*note);
  return to_ascii_upper(rest);
}

}  // namespace

// Reads either N and a note number or a letter, an optional S and an octave. Nothing comes back
// for other text or for a note above 127.
std::optional<std::uint16_t> parse_note_name(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char first = ascii_upper(text[0]);
  if (first == 'N') {
    if (!all_digits(text.substr(1))) return std::nullopt;
    auto n = parse_plus_decimal(text.substr(1), 65535);
    if (!n || *n >= 128) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
  }
  // Each value is the note in octave 0, so C4 is 12 + 12 * 4 = 60. The list starts at A to be
  // indexed by letter, which is why its numbers don't rise steadily.
  static constexpr std::array<int, 7> kBase{21, 23, 12, 14, 16, 17, 19};  // A to G
  if (first < 'A' || first > 'G') return std::nullopt;
  std::size_t at = 1;
  int sharp = 0;
  // The S is accepted after any letter, so ES4 is 16 + 48 + 1 = 65, the same note as F4.
  if (at < text.size() && ascii_upper(text[at]) == 'S') {
    sharp = 1;
    ++at;
  }
  const std::string_view octave = text.substr(at);
  if (!all_digits(octave)) return std::nullopt;
  auto o = parse_plus_decimal(octave, 2147483647);
  if (!o) return std::nullopt;
  // Computed in 64 bits because the octave may be as large as 2147483647. The range test then
  // works on the true sum: G9 gives 127 and passes, GS9 gives 128 and is refused.
  const std::uint64_t note = static_cast<std::uint64_t>(kBase[first - 'A']) + 12 * *o + sharp;
  if (note >= 128) return std::nullopt;
  return static_cast<std::uint16_t>(note);
}

std::string format_note_name(std::uint16_t note) {
  // The lowest twelve notes would need octave -1, which parse_note_name can't read back, so they
  // take the N form. From 12 on the octave is note / 12 - 1: 60 gives C4 and 127 gives G9.
  if (note <= 11) return fmt::format("N{}", note);
  return fmt::format("{}{}", kNoteNames[note % 12], note / 12 - 1);
}

std::string JsmMidiNameError::message() const {
  switch (code) {
    case NameCode::Channel:
      return fmt::format("`{}` — a MIDI channel is 1 to 16", text);
    case NameCode::NotName:
      return fmt::format(
          "`{}` isn't a MIDI name — try MIDI_C4, MIDI_N60, MIDI_CC7, MIDI_PB, MIDI_PC5 or "
          "MIDI_START",
          text);
    case NameCode::Range:
      return fmt::format("`{}` — {} is 0 to {}", text, what, limit);
    case NameCode::NoChannel:
      return fmt::format("`{}` — this message has no channel", text);
    case NameCode::Aftertouch:
      return fmt::format(
          "`{}` — a note's aftertouch is part of the note: `MIDI_{}` reads it as its live value "
          "(its aftertouch, else the channel's pressure, else its velocity), and plays it when a "
          "trigger or stick drives the note",
          text, upper_rest(rest));
  }
  return {};
}

// Splits off the channel suffix, then tries the rest as a plain word, as a prefix with a number
// and finally as a note. Text without the MIDI_ prefix returns the untouched result, which is not
// an error: it may be some other kind of name.
JsmMidiRead read_jsm_midi_name(std::string_view text) {
  JsmMidiRead r;
  if (text.size() < 5 || !istarts_with(text, "MIDI_")) return r;
  // Returns a copy of r, so details such as what, limit and rest must be filled in before the
  // call.
  auto fail = [&](NameCode code) {
    r.state = JsmMidiReadState::Error;
    r.error.code = code;
    r.error.text = text;
    return r;
  };
  JsmMidiName name;
  std::string_view part = text.substr(5);
  const std::size_t ch = rfind_ch(text, 5);
  // In MIDI_CC7_CH3 the suffix starts at 8, leaving "3" as the channel and "CC7" as the name. A
  // suffix that is neither ANY nor digits stays part of the name, so MIDI_C4_CHX is later refused
  // as not a name.
  if (ch != std::string_view::npos && ch + 3 < text.size()) {
    const std::string_view rest = text.substr(ch + 3);
    if (ieq(rest, "ANY")) {
      name.channel_selector = Sel::Any;
      part = text.substr(5, ch - 5);
    } else if (all_digits(rest)) {
      auto v = parse_plus_decimal(rest, 255);
      // Digits after _CH are taken as a channel even when out of range, so _CH17 gets the message
      // about channels rather than the general one.
      if (!v || *v < 1 || *v > 16) return fail(NameCode::Channel);
      name.channel_selector = Sel::One;
      name.channel = static_cast<std::uint8_t>(*v);
      part = text.substr(5, ch - 5);
    }
  }
  bool found = false;
  for (const Plain& p : kPlain) {
    if (ieq(part, p.word)) {
      name.kind = p.kind;
      name.number = p.number;
      found = true;
      break;
    }
  }
  if (!found) {
    for (const Numbered& n : kNumbered) {
      // Once a prefix fits, the name is settled as that kind: CC200 is reported as out of range
      // for a controller and is not tried as a note.
      if (!istarts_with(part, n.prefix)) continue;
      auto v = parse_plus_decimal(part.substr(n.prefix.size()), 65535);
      if (!v || *v > n.limit) {
        r.error.what = n.what;
        r.error.limit = n.limit;
        return fail(NameCode::Range);
      }
      name.kind = n.kind;
      name.number = static_cast<std::uint16_t>(*v);
      found = true;
      break;
    }
  }
  if (!found) {
    // Tested before the note reader, which would refuse AT_C4 with the general message. Keeping
    // the rest lets the message suggest the plain note instead.
    if (istarts_with(part, "AT_")) {
      r.error.rest = part.substr(3);
      return fail(NameCode::Aftertouch);
    }
    auto note = parse_note_name(part);
    if (!note) return fail(NameCode::NotName);
    name.kind = JsmMidiKind::Note;
    name.number = *note;
  }
  // Can only be judged here, after the kind is known. An explicit _CHANY is refused too, not just
  // a channel number.
  if (is_transport(name.kind) && name.channel_selector != Sel::Default) {
    return fail(NameCode::NoChannel);
  }
  r.state = JsmMidiReadState::Name;
  r.name = name;
  return r;
}

// Three outcomes in one type: no value when the text isn't a MIDI name, an unexpected message when
// it is a faulty one, and the name otherwise.
std::optional<std::expected<JsmMidiName, std::string>> parse_jsm_midi_name(std::string_view text) {
  const JsmMidiRead r = read_jsm_midi_name(text);
  switch (r.state) {
    case JsmMidiReadState::NotMidi:
      return std::nullopt;
    case JsmMidiReadState::Name:
      return r.name;
    case JsmMidiReadState::Error:
      return std::unexpected(r.error.message());
  }
  return std::nullopt;
}

// Writes the canonical spelling, which may differ from what was read: MIDI_N60 comes back as
// MIDI_C4. A default channel adds no suffix, so reading the text again leaves the channel to the
// settings.
std::string format_jsm_midi_name(const JsmMidiName& name) {
  std::string out = "MIDI_";
  switch (name.kind) {
    case JsmMidiKind::Note:
      out += format_note_name(name.number);
      break;
    case JsmMidiKind::Controller:
      out += fmt::format("CC{}", name.number);
      break;
    case JsmMidiKind::Controller14:
      out += fmt::format("CC14_{}", name.number);
      break;
    case JsmMidiKind::Nrpn:
      out += fmt::format("NRPN{}", name.number);
      break;
    case JsmMidiKind::Rpn:
      out += fmt::format("RPN{}", name.number);
      break;
    case JsmMidiKind::ProgramChange:
      out += fmt::format("PC{}", name.number);
      break;
    case JsmMidiKind::PitchBend:
      out += name.number == 1 ? "PB_UP" : (name.number == 2 ? "PB_DOWN" : "PB");
      break;
    case JsmMidiKind::ChannelPressure:
      out += "CP";
      break;
    case JsmMidiKind::Start:
      out += "START";
      break;
    case JsmMidiKind::Stop:
      out += "STOP";
      break;
    case JsmMidiKind::Continue:
      out += "CONTINUE";
      break;
    case JsmMidiKind::Tempo:
      out += "BPM";
      break;
    case JsmMidiKind::Playing:
      out += "PLAYING";
      break;
  }
  if (name.channel_selector == Sel::Any) out += "_CHANY";
  if (name.channel_selector == Sel::One) out += fmt::format("_CH{}", name.channel);
  return out;
}

// Gives the same verdict as check_jsm_midi_output without composing a message; a change to one
// rule must be made in both.
bool jsm_midi_output_ok(const JsmMidiName& name) {
  return name.kind != JsmMidiKind::Tempo && name.kind != JsmMidiKind::Playing &&
         name.channel_selector != Sel::Any;
}

std::expected<void, std::string> check_jsm_midi_output(const JsmMidiName& name) {
  if (name.kind == JsmMidiKind::Tempo || name.kind == JsmMidiKind::Playing) {
    return std::unexpected(fmt::format("`{}` is state the port reports — there is nothing to send",
                                       format_jsm_midi_name(name)));
  }
  if (name.channel_selector == Sel::Any) {
    return std::unexpected(
        fmt::format("`{}` — an output has to pick one channel; _CHANY is for inputs",
                    format_jsm_midi_name(name)));
  }
  return {};
}

namespace {

// The pin of a name on a channel; `channel_message` tells whether the kind has channels.
core::MidiPin midi_pin_of(const JsmMidiName& name, core::MidiChannel channel,
                          bool& channel_message) {
  core::MidiPin pin;
  pin.channel = channel;
  channel_message = true;
  switch (name.kind) {
    case JsmMidiKind::Note:
      pin.tag = core::MidiPinTag::Note;
      // Clamped because a name can also be built without the text reader, which would have refused
      // anything larger.
      pin.number = std::min<std::uint16_t>(name.number, 127);
      break;
    case JsmMidiKind::Controller:
      pin.tag = core::MidiPinTag::Controller;
      pin.number = std::min<std::uint16_t>(name.number, 127);
      break;
    case JsmMidiKind::Controller14:
      pin.tag = core::MidiPinTag::Controller14;
      pin.number = std::min<std::uint16_t>(name.number, 31);
      break;
    case JsmMidiKind::Nrpn:
      pin.tag = core::MidiPinTag::Nrpn;
      pin.number = name.number;
      break;
    case JsmMidiKind::Rpn:
      pin.tag = core::MidiPinTag::Rpn;
      pin.number = name.number;
      break;
    case JsmMidiKind::ProgramChange:
      pin.tag = core::MidiPinTag::ProgramChange;
      pin.number = std::min<std::uint16_t>(name.number, 127);
      break;
    case JsmMidiKind::PitchBend:
      // The number of a bend is not carried over: PB, PB_UP and PB_DOWN share one pin, and the
      // half is picked from the sign when the value is read.
      pin.tag = core::MidiPinTag::PitchBend;
      break;
    case JsmMidiKind::ChannelPressure:
      pin.tag = core::MidiPinTag::ChannelPressure;
      break;
    case JsmMidiKind::Start:
    case JsmMidiKind::Stop:
    case JsmMidiKind::Continue:
      pin.tag = core::MidiPinTag::Transport;
      // The pin number is the distance from Start in the enum, so Start is 0 and reordering the
      // kinds would change which message a pin stands for.
      pin.number = static_cast<std::uint16_t>(static_cast<int>(name.kind) -
                                              static_cast<int>(JsmMidiKind::Start));
      channel_message = false;
      break;
    case JsmMidiKind::Tempo:
      pin.tag = core::MidiPinTag::Tempo;
      channel_message = false;
      break;
    case JsmMidiKind::Playing:
      pin.tag = core::MidiPinTag::TransportPlaying;
      channel_message = false;
      break;
  }
  return pin;
}

}  // namespace

// Lists the pins on which a name can arrive. A channel in the name decides first, a default one
// uses the configured input channel if it is set, and anything else stays open to any channel.
std::vector<std::string> jsm_midi_input_pins(const JsmMidiName& name, bool in_channel_set,
                                             std::uint8_t in_channel) {
  core::MidiChannel channel;  // any
  if (name.channel_selector == Sel::One) {
    channel.channel = static_cast<std::uint8_t>(std::clamp<int>(name.channel, 1, 16) - 1);
  } else if (name.channel_selector == Sel::Default && in_channel_set) {
    channel.channel = static_cast<std::uint8_t>(std::clamp<int>(in_channel, 1, 16) - 1);
  }
  bool channel_message = true;
  core::MidiPin pin = midi_pin_of(name, channel, channel_message);
  std::vector<std::string> pins;
  pins.push_back(pin.name());
  // An open channel gives 17 pins: the one without a channel first, then one for each channel from
  // 0 to 15. Messages without channels keep their single pin.
  if (channel_message && !pin.channel.channel) {
    pins.reserve(17);
    for (std::uint8_t c = 0; c < 16; ++c) {
      pin.channel.channel = c;
      pins.push_back(pin.name());
    }
  }
  return pins;
}

// The channel counts from 0 and replaces whatever the name selects; the name's own selector is not
// looked at.
std::string jsm_midi_pin_name(const JsmMidiName& name, std::optional<std::uint8_t> channel) {
  bool channel_message = true;
  return midi_pin_of(name, core::MidiChannel{channel}, channel_message).name();
}

// Has two levels of absence: an empty outer value means the text is no MIDI pin, and an empty
// inner one means it is a pin that can't be sent. Otherwise the result is the pin's name as the
// pin itself writes it.
std::optional<std::optional<std::string>> jsm_sendable_midi_pin(std::string_view name) {
  const std::optional<core::MidiPin> pin = core::MidiPin::parse(name);
  if (!pin) return std::nullopt;
  using T = core::MidiPinTag;
  bool ok = false;
  switch (pin->tag) {
    case T::Transport:
    case T::SysEx:
      ok = true;
      break;
    case T::TransportPlaying:
    case T::Tempo:
      ok = false;
      break;
    default:
      // Messages on a channel need a definite one to be sent, so a pin for any channel is refused.
      ok = pin->channel.channel.has_value();
      break;
  }
  // The inner type is spelled out on purpose: returning std::nullopt would empty the outer value
  // and say "not a MIDI pin" instead.
  if (!ok) return std::optional<std::string>{};
  return std::optional<std::string>{pin->name()};
}

std::string JsmMidiSettingError::message() const {
  using C = Code;
  switch (code) {
    case C::NotSource:
      return fmt::format(
          "`{}` wants a MIDI controller, bend or pressure (`MIDI_CC1`, `MIDI_PB`, `MIDI_CP` …), "
          "or NONE",
          setting);
    case C::Name:
      return name_error.message();
    case C::StateOnly:
    case C::AnyChannel:
      // Calling error() is valid only if the check really fails, so these two codes must be set
      // together with a name that it refuses.
      return check_jsm_midi_output(name).error();
    case C::BothHalves:
      return fmt::format(
          "`{}` reads one way from the bottom, and a bend goes both — say which half: "
          "MIDI_PB_UP or MIDI_PB_DOWN",
          setting);
    case C::NotMoving:
      return fmt::format(
          "`{}` follows a moving source, so it wants a value — a controller, bend or pressure, "
          "not `{}`",
          setting, format_jsm_midi_name(name));
    case C::Channel:
      return fmt::format("`{}` wants a channel, 1 to 16", setting);
    case C::InChannel:
      return fmt::format("`{}` wants a channel, 1 to 16, or ANY", setting);
    case C::Velocity:
      return fmt::format("`{}` wants a velocity, 1 to 127", setting);
    case C::Threshold:
      return fmt::format("`{}` wants a number from 0 to 1", setting);
    case C::Scale:
      return fmt::format("`{}` wants a positive number ({})", setting,
                         index == 18 ? "degrees per second" : "g");
  }
  return {};
}

// The index chooses the setting: the first ones are sources, 14 to 17 are channel, input channel,
// velocity and threshold, and the rest are scales. An empty result means success. On an error midi
// is left as it was, so a faulty line keeps the earlier value.
std::optional<JsmMidiSettingError> read_jsm_midi_setting(std::string_view setting_name,
                                                         std::string_view value_text,
                                                         std::uint8_t index,
                                                         JsmMidiSettings& midi) {
  using C = JsmMidiSettingError::Code;
  // Only the first word counts; whatever follows it is not looked at.
  const std::string_view word = jsm_first_word(value_text);
  JsmMidiSettingError e;
  e.setting = setting_name;
  e.index = index;
  auto fail = [&](C code) {
    e.code = code;
    return std::optional<JsmMidiSettingError>(e);
  };
  if (index < kJsmMidiSourceCount) {
    if (ieq(word, "NONE")) {
      midi.sources[index] = JsmMidiName::unset();
      return std::nullopt;
    }
    const JsmMidiRead r = read_jsm_midi_name(word);
    if (r.state == JsmMidiReadState::NotMidi) return fail(C::NotSource);
    if (r.state == JsmMidiReadState::Error) {
      e.name_error = r.error;
      return fail(C::Name);
    }
    e.name = r.name;
    // These tests come before the general one for moving kinds, which would refuse tempo and
    // playing as well but with a less exact message.
    if (r.name.kind == JsmMidiKind::Tempo || r.name.kind == JsmMidiKind::Playing) {
      return fail(C::StateOnly);
    }
    if (r.name.channel_selector == Sel::Any) return fail(C::AnyChannel);
    // These two sources read from the bottom up, so a bend must name its half; MIDI_PB_UP passes
    // where MIDI_PB does not.
    if ((index == 6 || index == 7) && r.name.kind == JsmMidiKind::PitchBend && r.name.number == 0) {
      return fail(C::BothHalves);
    }
    if (!is_moving_kind(r.name.kind)) return fail(C::NotMoving);
    midi.sources[index] = r.name;
    return std::nullopt;
  }
  switch (index) {
    case 14: {
      auto v = parse_plus_decimal(word, 255);
      if (!v || *v < 1 || *v > 16) return fail(C::Channel);
      midi.midi_channel = static_cast<std::uint8_t>(*v);
      return std::nullopt;
    }
    case 15: {
      if (ieq(word, "ANY")) {
        // An empty channel stands for any, which jsm_midi_input_pins receives as a channel that is
        // not set.
        midi.midi_in_channel.reset();
        return std::nullopt;
      }
      auto v = parse_plus_decimal(word, 255);
      if (!v || *v < 1 || *v > 16) return fail(C::InChannel);
      midi.midi_in_channel = static_cast<std::uint8_t>(*v);
      return std::nullopt;
    }
    case 16: {
      auto v = parse_plus_decimal(word, 255);
      if (!v || *v < 1 || *v > 127) return fail(C::Velocity);
      midi.midi_velocity = static_cast<std::uint8_t>(*v);
      return std::nullopt;
    }
    case 17: {
      auto v = read_jsm_number(word);
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // as well. Both ends, 0 and 1, are allowed.
      if (!v || !(*v >= 0.0f && *v <= 1.0f)) return fail(C::Threshold);
      midi.midi_in_threshold = *v;
      return std::nullopt;
    }
    default: {
      auto v = read_jsm_number(word);
      // Refuses zero, negative numbers and, through the negation, NaN.
      if (!v || !(*v > 0.0f)) return fail(C::Scale);
      (index == 18 ? midi.gyro_midi_scale : midi.accel_midi_scale) = *v;
      return std::nullopt;
    }
  }
}

std::expected<void, std::string> apply_jsm_midi_setting(std::string_view setting_name,
                                                        std::string_view value_text,
                                                        std::uint8_t index, JsmMidiSettings& midi) {
  if (auto e = read_jsm_midi_setting(setting_name, value_text, index, midi)) {
    return std::unexpected(e->message());
  }
  return {};
}

}  // namespace tavix::graph::jsm
