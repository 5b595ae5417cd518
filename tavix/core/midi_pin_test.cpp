/*
 * Checks the pin grammar in both directions, the signal kinds with their zero values, and the
 * macro port readers. The MIDI tests run tables of names through the public functions and attach
 * the name to each failure; the macro test reads one JSON list directly and again through a
 * parameter map, expecting equal ports.
 */
#include "tavix/core/midi_pin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::core {
namespace {

TEST(MidiPin, ParseAndWriteBack) {
  // One row covers both directions: the name is parsed, then the pin is written and compared with
  // written. The tag is compared only for valid names, so invalid rows leave it at its default.
  struct Case {
    std::string name;
    std::optional<std::string> written;  // nothing: invalid
    MidiPinTag tag = MidiPinTag::Note;
  };
  // Valid rows sit beside near misses. Channels 0 and 17 lie just outside 1 to 16. The nrpn number
  // 16384 fits the 16-bit reader but exceeds 16383, while the rpn number 70000 already fails in
  // the reader. Rows whose two texts differ show the rewriting: signs and leading zeros vanish,
  // and hex turns to capitals.
  const std::vector<Case> cases = {
      {"midi:note:1:60", "midi:note:1:60", MidiPinTag::Note},
      {"midi:note:*:60", "midi:note:*:60", MidiPinTag::Note},
      {"midi:note:+1:+060", "midi:note:1:60", MidiPinTag::Note},
      {"midi:note:0:60", std::nullopt},
      {"midi:note:17:60", std::nullopt},
      {"midi:note:1:128", std::nullopt},
      {"midi:note:1", std::nullopt},
      {"midi:note:1:60:1", std::nullopt},
      {"midi:note:-1:60", std::nullopt},
      {"midi:note:+:60", std::nullopt},
      {"midi:vel:16:127", "midi:vel:16:127", MidiPinTag::Velocity},
      {"midi:pat:2:0", "midi:pat:2:0", MidiPinTag::PolyAftertouch},
      {"midi:cc:1:7", "midi:cc:1:7", MidiPinTag::Controller},
      {"midi:cc14:16:31", "midi:cc14:16:31", MidiPinTag::Controller14},
      {"midi:cc14:16:32", std::nullopt},
      {"midi:nrpn:1:16383", "midi:nrpn:1:16383", MidiPinTag::Nrpn},
      {"midi:nrpn:1:16384", std::nullopt},
      {"midi:rpn:1:70000", std::nullopt},
      {"midi:pb:3", "midi:pb:3", MidiPinTag::PitchBend},
      {"midi:pb:3:1", std::nullopt},
      {"midi:pb", std::nullopt},
      {"midi:cp:*", "midi:cp:*", MidiPinTag::ChannelPressure},
      {"midi:pc:1:5", "midi:pc:1:5", MidiPinTag::ProgramChange},
      {"midi:rt:stop", "midi:rt:stop", MidiPinTag::Transport},
      {"midi:rt:playing", "midi:rt:playing", MidiPinTag::TransportPlaying},
      {"midi:rt:bpm", "midi:rt:bpm", MidiPinTag::Tempo},
      {"midi:rt:pause", std::nullopt},
      {"midi:rt", std::nullopt},
      {"midi:sx:F07E7F0901F7", "midi:sx:F07E7F0901F7", MidiPinTag::SysEx},
      {"midi:sx:f07e7f0901f7", "midi:sx:F07E7F0901F7", MidiPinTag::SysEx},
      {"midi:sx:F0F7", "midi:sx:F0F7", MidiPinTag::SysEx},
      {"midi:sx:F0+1F7", "midi:sx:F001F7", MidiPinTag::SysEx},
      {"midi:sx:F08001F7", std::nullopt},
      {"midi:sx:F07E7F", std::nullopt},
      {"midi:sx:F07", std::nullopt},
      {"midi:sx:F0GGF7", std::nullopt},
      {"midi:xx:1:1", std::nullopt},
      {"note:1:60", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto pin = MidiPin::parse(c.name);
    // An assertion, since the lines below dereference both optionals and need them to agree.
    ASSERT_EQ(pin.has_value(), c.written.has_value()) << c.name;
    if (!pin) continue;
    EXPECT_EQ(pin->tag, c.tag) << c.name;
    EXPECT_EQ(pin->name(), *c.written) << c.name;
  }
  const auto note = MidiPin::parse("midi:note:1:60");
  // Channel 1 in the name is stored as 0. The written name alone would not show this, because
  // writing adds the one back.
  EXPECT_EQ(note->channel.channel, std::optional<std::uint8_t>(0));
  EXPECT_EQ(note->number, 60);
  EXPECT_EQ(MidiPin::parse("midi:rt:stop")->number, 1);
  EXPECT_EQ(MidiPin::parse("midi:sx:F07E7F0901F7")->bytes.size(), 6u);
  // Sixty-five bytes are too many.
  std::string long_sx = "midi:sx:F0";
  // F0, 63 data bytes and F7 make 130 characters, the first even length that the size check
  // refuses.
  for (int i = 0; i < 63; ++i) long_sx += "01";
  long_sx += "F7";
  EXPECT_FALSE(MidiPin::parse(long_sx));
}

// The last cases cover the short names: "cc_+127" shows that the sign is accepted, and "cc_" that
// a number is required.
TEST(MidiPin, SignalKinds) {
  const std::vector<std::pair<std::string, SignalKind>> cases = {
      {"midi:cc:1:7", SignalKind::Float},  {"midi:pc:1:5", SignalKind::Bool},
      {"midi:note:*:1", SignalKind::Bool}, {"midi:rt:bpm", SignalKind::Float},
      {"midi:sx:F0F7", SignalKind::Bool},  {"cc_7", SignalKind::Float},
      {"cc_+127", SignalKind::Float},      {"cc_128", SignalKind::Empty},
      {"cc_", SignalKind::Empty},          {"note_60", SignalKind::Empty},
      {"pitch_bend", SignalKind::Float},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(MidiPin::signal_kind(name), kind) << name;
  EXPECT_EQ(midi_pin_zero("midi:note:1:60"), Signal::make_bool(false));
  EXPECT_EQ(midi_pin_zero("midi:cc:1:60"), Signal::make_float(0.0f));
  // "cc_7" is Float in the table above, yet has no zero value, because midi_pin_zero demands a
  // full MIDI name.
  EXPECT_FALSE(midi_pin_zero("cc_7"));
}

TEST(MacroPins, NamesAndPorts) {
  EXPECT_EQ(macro_pin_name("fire"), "macro:fire");
  EXPECT_EQ(macro_pin_id("macro:fire"), std::optional<std::string_view>("fire"));
  EXPECT_EQ(macro_pin_id("macro:"), std::optional<std::string_view>(""));
  EXPECT_FALSE(macro_pin_id("macro"));

  // Four of the eight entries survive. An empty name is allowed, but an empty id, a numeric id, a
  // missing name and a bare string each drop the entry. A mistyped icon_svg only leaves that field
  // at its default.
  const Json value = Json::parse(R"([
    {"id": "x", "name": ""},
    {"id": "", "name": "skipped"},
    {"id": "v", "name": "Aim", "type": "vec2", "icon": "i", "icon_svg": 3},
    {"id": "f", "name": "F", "type": "float"},
    {"id": "a", "name": "A", "type": "any"},
    {"id": 4, "name": "bad id"},
    {"id": "n"},
    "not an object"
  ])");
  const std::vector<MacroPort> ports = macro_ports_from_value(value);
  ASSERT_EQ(ports.size(), 4u);
  // The entry has no type, so the port is a Bool.
  EXPECT_EQ(ports[0], (MacroPort{"x", "", "", "", MacroPortKind::Bool}));
  EXPECT_EQ(ports[1], (MacroPort{"v", "Aim", "i", "", MacroPortKind::Vec2}));
  EXPECT_EQ(ports[2].kind, MacroPortKind::Float);
  EXPECT_EQ(ports[3].kind, MacroPortKind::Any);
  // An object in place of the list yields no ports, not an error.
  EXPECT_TRUE(macro_ports_from_value(Json::object()).empty());

  NodeParams params;
  params.emplace("macro_ports", value);
  EXPECT_EQ(macro_ports_from_params(params), ports);
  EXPECT_TRUE(macro_ports_from_params(NodeParams{}).empty());
}

}  // namespace
}  // namespace tavix::core
