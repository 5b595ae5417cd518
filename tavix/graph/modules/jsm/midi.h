// MIDI message names of JoyShockMapper configuration text, as plain values: what a binding key,
// a binding item or a MIDI source setting names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::graph::jsm {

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

// Why a text that starts like a MIDI name does not read as one. Kept as a code with views into
// the text, so a caller that only needs to know whether a value was taken composes no message.
struct JsmMidiNameError {
  enum class Code : std::uint8_t { Channel, NotName, Range, NoChannel, Aftertouch };
  Code code = Code::NotName;
  std::string_view text;    // the name as written
  std::string_view what;    // Range: "a controller", ...
  std::uint16_t limit = 0;  // Range
  std::string_view rest;    // Aftertouch: the text after "AT_"

  std::string message() const;
};

enum class JsmMidiReadState : std::uint8_t { NotMidi, Name, Error };

struct JsmMidiRead {
  JsmMidiReadState state = JsmMidiReadState::NotMidi;
  JsmMidiName name;
  JsmMidiNameError error;
};

// Reads a MIDI name ("MIDI_C4", "midi_cc7_ch2", "MIDI_PB_UP", "MIDI_START") without allocating.
JsmMidiRead read_jsm_midi_name(std::string_view text);

// Nothing when the text is not a MIDI name at all; else the name or why it is refused.
std::optional<std::expected<JsmMidiName, std::string>> parse_jsm_midi_name(std::string_view text);

// The canonical upper-case name; reading it gives the same value back.
std::string format_jsm_midi_name(const JsmMidiName& name);

// The note part of a name without "MIDI_": "C4", "CS4", "N5".
std::optional<std::uint16_t> parse_note_name(std::string_view text);
std::string format_note_name(std::uint16_t note);

// Whether a name can be sent: the state the port reports and any-channel names cannot.
std::expected<void, std::string> check_jsm_midi_output(const JsmMidiName& name);
bool jsm_midi_output_ok(const JsmMidiName& name);

// The bus pins a MIDI input reads: the pin on its channel (or any channel), and for the
// channel messages on any channel also the same pin on channels 1 to 16.
std::vector<std::string> jsm_midi_input_pins(const JsmMidiName& name, bool in_channel_set,
                                             std::uint8_t in_channel);

// The bus pin of a MIDI name on a channel 0 to 15, or on any channel: numbers limited to what
// the message carries (127, or 31 for a 14-bit controller), the transport, tempo and playing
// names as their real-time pins.
std::string jsm_midi_pin_name(const JsmMidiName& name, std::optional<std::uint8_t> channel);

// An "@" item's MIDI pin: nothing when the name is no MIDI pin; else the pin's own name when
// it can be sent (a channel message on one channel, start, stop, continue, system exclusive),
// or nothing inside when it is state a port reports or an any-channel input.
std::optional<std::optional<std::string>> jsm_sendable_midi_pin(std::string_view name);

struct JsmMidiSettings;

// A refused MIDI setting value, composed into text only on request.
struct JsmMidiSettingError {
  enum class Code : std::uint8_t {
    NotSource,
    Name,        // the name reader's own refusal, in `name_error`
    StateOnly,   // BPM or PLAYING
    AnyChannel,  // an output on _CHANY
    BothHalves,
    NotMoving,
    Channel,
    InChannel,
    Velocity,
    Threshold,
    Scale,
  };
  Code code = Code::NotSource;
  std::string_view setting;
  JsmMidiNameError name_error;
  JsmMidiName name;
  std::uint8_t index = 0;

  std::string message() const;
};

// Reads the value of MIDI setting `index` (0 to 19) into `midi`; a refused value changes
// nothing. Allocates nothing.
std::optional<JsmMidiSettingError> read_jsm_midi_setting(std::string_view setting_name,
                                                         std::string_view value_text,
                                                         std::uint8_t index, JsmMidiSettings& midi);

std::expected<void, std::string> apply_jsm_midi_setting(std::string_view setting_name,
                                                        std::string_view value_text,
                                                        std::uint8_t index, JsmMidiSettings& midi);

}  // namespace tavix::graph::jsm
