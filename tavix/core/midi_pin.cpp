/*
 * Translates pin names such as "midi:cc:1:7" into MidiPin values and back, and reads macro ports
 * out of JSON. Parsing splits the name at its colons and matches the first word after the prefix,
 * either in the kNumbered table or in a branch of its own; writing uses the same table from tag to
 * word. The signal kind and the zero value both start from a full parse, so a malformed name gets
 * neither. The macro half is separate: both list readers send each entry through macro_port_of,
 * which drops entries without a usable id and name.
 */
#include "tavix/core/midi_pin.h"
#include "codec/hex.h"

#include <array>

#include <fmt/format.h>

#include "tavix/core/param_table.h"

namespace tavix::core {

// Reads digit by digit and gives nothing for an empty text, a lone "+", a stray character or a
// value above max. Leading zeros are accepted, so "+060" reads as 60.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests the bound before multiplying, so v cannot overflow. With max 255 and v 25, the digit 5
    // gives 250 / 10 = 25 and passes, while 6 gives 249 / 10 = 24 and is refused. The calls here
    // pass 255 or 65535, so max - d stays non-negative.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {

// A number must pass both limits: type_max stops the digit reader, and range_max is the highest
// value a pin may hold.
struct KindWord {
  std::string_view word;
  MidiPinTag tag;
  std::uint64_t type_max;  // 8-bit or 16-bit number
  std::uint64_t range_max;
};

// Parsing searches by word and writing searches by tag, and the first match wins in both, so words
// and tags must each stay unique. A new numbered kind needs a row here to be read and written.
constexpr std::array<KindWord, 8> kNumbered{{
    {"note", MidiPinTag::Note, 255, 127},
    {"vel", MidiPinTag::Velocity, 255, 127},
    {"pat", MidiPinTag::PolyAftertouch, 255, 127},
    {"cc", MidiPinTag::Controller, 255, 127},
    {"cc14", MidiPinTag::Controller14, 255, 31},
    {"nrpn", MidiPinTag::Nrpn, 65535, 16383},
    {"rpn", MidiPinTag::Rpn, 65535, 16383},
    {"pc", MidiPinTag::ProgramChange, 255, 127},
}};

// Names count channels from 1 to 16 while the pin stores 0 to 15, so "16" becomes 15. An empty
// result means a bad channel; a MidiChannel holding nothing means "*".
std::optional<MidiChannel> parse_channel(std::string_view a) {
  if (a == "*") return MidiChannel{};
  auto v = parse_plus_decimal(a, 255);
  if (!v || *v < 1 || *v > 16) return std::nullopt;
  return MidiChannel{static_cast<std::uint8_t>(*v - 1)};
}

// A radix-16 byte of two characters; a leading "+" with one digit reads as that digit.
std::optional<std::uint8_t> hex_byte(char a, char b) {
  if (a == '+') {
    const int d = pivora::codec::hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int hi = pivora::codec::hex_digit(a);
  const int lo = pivora::codec::hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Undoes the minus one of parse_channel, so a stored 0 is written as "1".
std::string channel_text(const MidiChannel& c) {
  return c.channel ? std::to_string(*c.channel + 1) : std::string("*");
}

}  // namespace

// The parts must match the kind exactly: too few or too many reject the whole name, and no partly
// filled pin is returned.
std::optional<MidiPin> MidiPin::parse(std::string_view name) {
  if (!name.starts_with("midi:")) return std::nullopt;
  std::string_view rest = name.substr(5);
  std::array<std::string_view, 3> parts{};
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Checked before the store, because a fourth part, as in "midi:note:1:60:1", would land past
    // the end of the array.
    if (count == 3) return std::nullopt;
    // At the last part colon is npos, and substr then takes all the remaining text. Empty parts
    // count too, so "midi:" has one part, which matches no kind.
    parts[count++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  const std::string_view kind = parts[0];
  const bool has_a = count >= 2;
  const bool has_b = count >= 3;
  MidiPin pin;
  for (const KindWord& k : kNumbered) {
    if (k.word != kind) continue;
    if (!has_a || !has_b) return std::nullopt;
    auto ch = parse_channel(parts[1]);
    auto n = parse_plus_decimal(parts[2], k.type_max);
    if (!ch || !n || *n > k.range_max) return std::nullopt;
    pin.tag = k.tag;
    pin.channel = *ch;
    pin.number = static_cast<std::uint16_t>(*n);
    return pin;
  }
  if (kind == "pb" || kind == "cp") {
    if (!has_a || has_b) return std::nullopt;
    auto ch = parse_channel(parts[1]);
    if (!ch) return std::nullopt;
    pin.tag = kind == "pb" ? MidiPinTag::PitchBend : MidiPinTag::ChannelPressure;
    pin.channel = *ch;
    return pin;
  }
  if (kind == "rt") {
    if (!has_a || has_b) return std::nullopt;
    const std::string_view a = parts[1];
    if (a == "start" || a == "stop" || a == "continue") {
      pin.tag = MidiPinTag::Transport;
      // These indexes must keep the order of kEvents in name(), which turns them back into words.
      pin.number = a == "start" ? 0 : (a == "stop" ? 1 : 2);
    } else if (a == "playing") {
      pin.tag = MidiPinTag::TransportPlaying;
    } else if (a == "bpm") {
      pin.tag = MidiPinTag::Tempo;
    } else {
      return std::nullopt;
    }
    return pin;
  }
  if (kind == "sx") {
    if (!has_a || has_b) return std::nullopt;
    const std::string_view a = parts[1];
    // The even length lets the loop below read a[i + 1] without a further check. The limit refuses
    // long texts before anything is allocated: 128 characters, or 64 bytes, is the longest that
    // passes.
    if (a.size() % 2 != 0 || a.size() >= 130) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(a.size() / 2);
    for (std::size_t i = 0; i < a.size(); i += 2) {
      auto b = hex_byte(a[i], a[i + 1]);
      if (!b) return std::nullopt;
      bytes.push_back(*b);
    }
    // The lower bound must come before front() and back(): "midi:sx:" yields no bytes at all, and
    // a single byte cannot be both F0 and F7.
    if (bytes.size() < 2 || bytes.size() > 64) return std::nullopt;
    if (bytes.front() != 0xF0 || bytes.back() != 0xF7) return std::nullopt;
    // Bytes between the two frame bytes must have the top bit clear. For F0F7 the loop does not
    // run, so an empty message is valid.
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
      if (bytes[i] >= 0x80) return std::nullopt;
    }
    pin.tag = MidiPinTag::SysEx;
    pin.bytes = std::move(bytes);
    return pin;
  }
  return std::nullopt;
}

// Writes one fixed spelling, so a parsed name may come back changed: "midi:note:+1:+060" becomes
// "midi:note:1:60".
std::string MidiPin::name() const {
  switch (tag) {
    case MidiPinTag::PitchBend:
      return "midi:pb:" + channel_text(channel);
    case MidiPinTag::ChannelPressure:
      return "midi:cp:" + channel_text(channel);
    case MidiPinTag::Transport: {
      static constexpr std::array<std::string_view, 3> kEvents{"start", "stop", "continue"};
      // An index beyond the table, possible in a pin filled by hand, is written as "start" instead
      // of reading out of bounds.
      return fmt::format("midi:rt:{}", kEvents[number < 3 ? number : 0]);
    }
    case MidiPinTag::TransportPlaying:
      return "midi:rt:playing";
    case MidiPinTag::Tempo:
      return "midi:rt:bpm";
    case MidiPinTag::SysEx: {
      std::string out = "midi:sx:";
      for (std::uint8_t b : bytes) out += fmt::format("{:02X}", b);
      return out;
    }
    default:
      break;
  }
  for (const KindWord& k : kNumbered) {
    if (k.tag == tag) return fmt::format("midi:{}:{}:{}", k.word, channel_text(channel), number);
  }
  return {};
}

// Full MIDI names are tried first. The short forms come after and have no MidiPin of their own, so
// parse refuses them.
SignalKind MidiPin::signal_kind(std::string_view name) {
  if (auto pin = parse(name)) {
    switch (pin->tag) {
      case MidiPinTag::Note:
      case MidiPinTag::ProgramChange:
      case MidiPinTag::Transport:
      case MidiPinTag::TransportPlaying:
      case MidiPinTag::SysEx:
        return SignalKind::Bool;
      default:
        return SignalKind::Float;
    }
  }
  if (name == "pitch_bend") return SignalKind::Float;
  if (name.starts_with("cc_")) {
    // The reader lets values up to 255 through, so "cc_128" is turned down only by the 127 test on
    // the next line.
    auto n = parse_plus_decimal(name.substr(3), 255);
    if (n && *n <= 127) return SignalKind::Float;
  }
  return SignalKind::Empty;
}

// Parsing first shuts out the short names: "cc_7" has a kind but gets no zero here. After a
// successful parse the kind is either Bool or Float.
std::optional<Signal> midi_pin_zero(std::string_view name) {
  auto pin = MidiPin::parse(name);
  if (!pin) return std::nullopt;
  return MidiPin::signal_kind(name) == SignalKind::Bool ? Signal::make_bool(false)
                                                        : Signal::make_float(0.0f);
}

std::string macro_pin_name(std::string_view id) {
  return "macro:" + std::string(id);
}

// The id is a view into name and is valid only as long as that text. "macro:" gives an empty id,
// which differs from nothing.
std::optional<std::string_view> macro_pin_id(std::string_view name) {
  if (!name.starts_with("macro:")) return std::nullopt;
  return name.substr(6);
}

namespace {

// A port's looks and kind; a type that is no known text is a button.
constexpr auto kMacroPortParams =
    param_table(text("id", &MacroPort::id, ""), text("name", &MacroPort::name, ""),
                text("icon", &MacroPort::icon, ""), text("icon_svg", &MacroPort::icon_svg, ""),
                choice("type", &MacroPort::kind, MacroPortKind::Bool,
                       {{"float", MacroPortKind::Float},
                        {"vec2", MacroPortKind::Vec2},
                        {"any", MacroPortKind::Any}}));

}  // namespace

// Presence and type of id and name are checked before the table read, so a missing name drops the
// entry while an empty name is kept.
std::optional<MacroPort> macro_port_of(const Json& entry) {
  const Json* id = find_param(entry, "id");
  const Json* name = find_param(entry, "name");
  if (id == nullptr || name == nullptr || !id->is_string() || !name->is_string()) {
    return std::nullopt;
  }
  MacroPort port;
  read_params(entry, kMacroPortParams, port);
  if (port.id.empty()) return std::nullopt;
  return port;
}

std::vector<MacroPort> macro_ports_from_params(const NodeParams& params) {
  std::vector<MacroPort> out;
  read_list(find_param(params, "macro_ports"), macro_port_of, out);
  return out;
}

std::vector<MacroPort> macro_ports_from_value(const Json& value) {
  std::vector<MacroPort> out;
  read_list(&value, macro_port_of, out);
  return out;
}

}  // namespace tavix::core
