/*
 * Pins down how the text names in a JSM config read into targets, MIDI names, outputs, port
 * references and numbers, and how the writers turn those values back into text. Most tests walk a
 * table of rows, feed each row's text to one reader and compare the fields or the exact error
 * string, streaming the row's text so that a failure names its row. The round-trip tests then send
 * values through a writer and back through the reader, so a change to one side without the other
 * fails. The tests share no fixture or state, just the midi() helper and two aliases, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tavix/graph/modules/jsm/console.h"
#include "tavix/graph/modules/jsm/midi.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/output.h"
#include "tavix/graph/modules/jsm/ports.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"

namespace tavix::graph::jsm {
namespace {

using Sel = JsmMidiChannelSelector;
using MK = JsmMidiKind;

// The defaults describe a name without a channel suffix. The expected values are compared as whole
// structs, so a reader must leave the channel at 0 unless the selector is Sel::One:
// `MIDI_CC7_CHANY` is expected as selector Any with channel 0.
JsmMidiName midi(MK kind, std::uint16_t number, Sel sel = Sel::Default, std::uint8_t ch = 0) {
  return JsmMidiName{kind, number, sel, ch};
}

// Code 57 with number 0 is the result for text that names no button, so the reader reports failure
// through a value and not through an empty optional. Numbered families are bounded: T1 to T25 give
// code 48 with the cell number and MISC1 to MISC6 give code 49, while T0, T26, MISC0 and MISC7
// fall to 57. `T+5` shows that a plus sign before the number is accepted.
TEST(JsmButtonNames, ReadsNamesByTable) {
  struct Row {
    const char* text;
    std::uint8_t code;
    std::uint8_t number;
  };
  // Letter case is ignored throughout. `MIDI_BPM` is a valid MIDI name but can't serve as an input
  // target, so it reads as 57, just as a channel out of range such as `MIDI_C4_CH17` does.
  // `@Pedal` also gives 57, since this reader gets no list of ports to look the name up in.
  const Row rows[] = {
      {"UP", 0, 0},
      {"l3", 19, 0},
      {"Lean_Left", 21, 0},
      {"-", 6, 0},
      {"+", 13, 0},
      {"home", 14, 0},
      {"LSL", 15, 0},
      {"RRING", 33, 0},
      {"mring", 38, 0},
      {"TOUCH", 39, 0},
      {"T", 57, 0},
      {"t12", 48, 12},
      {"T1", 48, 1},
      {"T25", 48, 25},
      {"T0", 57, 0},
      {"T26", 57, 0},
      {"T+5", 48, 5},
      {"TUP", 43, 0},
      {"TRING", 47, 0},
      {"misc6", 49, 6},
      {"MISC1", 49, 1},
      {"MISC7", 57, 0},
      {"MISC0", 57, 0},
      {"MISC", 57, 0},
      {"LTOUCH", 50, 0},
      {"RMINI", 53, 0},
      {"OPTICAL", 54, 0},
      {"ZLF", 41, 0},
      {"MIDI_BPM", 57, 0},
      {"MIDI_CC7", 55, 0},
      {"MIDI_C4_CH17", 57, 0},
      {"Q", 57, 0},
      {"", 57, 0},
      {"@Pedal", 57, 0},
  };
  for (const Row& r : rows) {
    const JsmTarget t = jsm_target_from_name(r.text);
    EXPECT_EQ(t.code, r.code) << r.text;
    EXPECT_EQ(t.number, r.number) << r.text;
  }
  // The octave number is offset by one, so C4 is (4 + 1) * 12 = 60.
  const JsmTarget m = jsm_target_from_name("midi_c4");
  EXPECT_EQ(m.midi, midi(MK::Note, 60));
}

// Chains the name reader into the source lookup, so a row fails if either step changes. The string
// fields are empty where a kind has no pin of its own.
TEST(JsmButtonNames, SourcesOneRowPerKind) {
  using K = JsmSource::Kind;
  // The second pin is filled for the two kinds that can be fed by either of two pins, EitherPin
  // and Trigger; a FullPull row names its trigger alone.
  struct Row {
    const char* name;
    K kind;
    const char* pin;
    const char* pin2;
  };
  const Row rows[] = {
      {"UP", K::Pin, "dpad_up", ""},
      {"LSR", K::Pin, "btn_paddle_l2", ""},
      {"RSR", K::Pin, "btn_paddle_r2", ""},
      {"MIC", K::Pin, "btn_mute", ""},
      {"CAPTURE", K::EitherPin, "btn_touchpad", "btn_capture"},
      {"ZR", K::Trigger, "right_trigger", "btn_rt_dig"},
      {"ZLF", K::FullPull, "left_trigger", ""},
      {"RLEFT", K::StickDirection, "", ""},
      {"MDOWN", K::MotionStickDirection, "", ""},
      {"LEAN_RIGHT", K::Lean, "", ""},
      {"TOUCH", K::TouchpadTouched, "", ""},
      {"TRIGHT", K::TouchStick, "", ""},
      {"T7", K::TouchStick, "", ""},
      {"LTOUCH", K::Unsupported, "", ""},
      {"MIDI_CC7", K::MidiInput, "", ""},
      {"OPTICAL", K::Pin, "optical_contact", ""},
  };
  for (const Row& r : rows) {
    const JsmSource s = jsm_target_source(jsm_target_from_name(r.name));
    EXPECT_EQ(s.kind, r.kind) << r.name;
    EXPECT_EQ(s.pin, r.pin) << r.name;
    EXPECT_EQ(s.pin2, r.pin2) << r.name;
  }
  // Sticks count from 0 for the left, so the right one is 1, and directions run up 0, down 1, left
  // 2, right 3, ring 4. RLEFT is therefore stick 1, direction 2.
  const JsmSource rleft = jsm_target_source(jsm_target_from_name("RLEFT"));
  EXPECT_EQ(rleft.stick, 1);
  EXPECT_EQ(rleft.direction, 2);
  // A numbered touch cell keeps its number in the cell field, while the directional names such as
  // TRIGHT fill the direction field.
  EXPECT_EQ(jsm_target_source(jsm_target_from_name("T7")).cell, 7);
  EXPECT_EQ(jsm_target_source(jsm_target_from_name("TRIGHT")).direction, 3);
  EXPECT_EQ(jsm_target_source(jsm_target_from_name("LEAN_RIGHT")).side, 1);
  // These targets are built directly, which skips the range check of the name reader. The source
  // lookup has to cope with numbers no name can give: 5 maps to its own pin, and 9 is held to the
  // last one, btn_misc6.
  EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::Misc, 5)).pin, "btn_misc5");
  EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::Misc, 9)).pin, "btn_misc6");
  EXPECT_NE(jsm_target_source(jsm_target_from_name("LTOUCH")).hint.find("capacitive touch"),
            std::string_view::npos);
  EXPECT_NE(jsm_target_source(jsm_target_from_name("LMINI")).hint.find("mini shoulder"),
            std::string_view::npos);
  // A port target carries its macro id and threshold through to the source. has_threshold is a
  // separate flag because 0 is a valid threshold and can't stand for none.
  const JsmSource port = jsm_target_source(JsmTarget::macro_port(42, 50));
  EXPECT_EQ(port.kind, K::MacroPort);
  EXPECT_EQ(port.macro_id, 42u);
  EXPECT_TRUE(port.has_threshold);
  EXPECT_EQ(port.threshold, 50);
}

// Covers the full range of button codes by position, so inserting or reordering a code shifts the
// rows and fails here. Saved code that relies on the numeric order, such as LUp + d below, depends
// on that order too.
TEST(JsmButtonNames, SourceOfEveryCode) {
  using K = JsmSource::Kind;
  struct Row {
    K kind;
    const char* pin;
  };
  // Codes 0 to 54 in order; 48 and 49 are read with a number of 1.
  const Row rows[] = {
      {K::Pin, "dpad_up"},
      {K::Pin, "dpad_down"},
      {K::Pin, "dpad_left"},
      {K::Pin, "dpad_right"},
      {K::Pin, "btn_lb"},
      {K::Trigger, "left_trigger"},
      {K::Pin, "btn_back"},
      {K::Pin, "btn_east"},
      {K::Pin, "btn_south"},
      {K::Pin, "btn_north"},
      {K::Pin, "btn_west"},
      {K::Pin, "btn_rb"},
      {K::Trigger, "right_trigger"},
      {K::Pin, "btn_start"},
      {K::Pin, "btn_guide"},
      {K::Pin, "btn_paddle_l1"},
      {K::Pin, "btn_paddle_l2"},
      {K::Pin, "btn_paddle_r1"},
      {K::Pin, "btn_paddle_r2"},
      {K::Pin, "btn_ls"},
      {K::Pin, "btn_rs"},
      {K::Lean, ""},
      {K::Lean, ""},
      {K::Pin, "btn_mute"},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::StickDirection, ""},
      {K::MotionStickDirection, ""},
      {K::MotionStickDirection, ""},
      {K::MotionStickDirection, ""},
      {K::MotionStickDirection, ""},
      {K::MotionStickDirection, ""},
      {K::TouchpadTouched, ""},
      {K::EitherPin, "btn_touchpad"},
      {K::FullPull, "left_trigger"},
      {K::FullPull, "right_trigger"},
      {K::TouchStick, ""},
      {K::TouchStick, ""},
      {K::TouchStick, ""},
      {K::TouchStick, ""},
      {K::TouchStick, ""},
      {K::TouchStick, ""},
      {K::Pin, "btn_misc1"},
      {K::Unsupported, ""},
      {K::Unsupported, ""},
      {K::Unsupported, ""},
      {K::Unsupported, ""},
      {K::Pin, "optical_contact"},
  };
  // An ASSERT rather than an EXPECT, because the loop below indexes rows by code and must not
  // start when the table is shorter than 55.
  ASSERT_EQ(std::size(rows), 55u);
  for (std::uint8_t code = 0; code < 55; ++code) {
    // These two codes need a number of at least 1 for the read-back below: a cell or misc button
    // numbered 0 has no readable name, as T0 and MISC0 read as code 57.
    const std::uint8_t number = (code == JsmButton::TouchCell || code == JsmButton::Misc) ? 1 : 0;
    const JsmTarget t = JsmTarget::button(code, number);
    const JsmSource s = jsm_target_source(t);
    EXPECT_EQ(s.kind, rows[code].kind) << int(code);
    EXPECT_EQ(s.pin, rows[code].pin) << int(code);
    // The name read back gives the same target, so the table and the reader agree.
    EXPECT_EQ(jsm_target_from_name(jsm_button_name(t)), t) << int(code);
  }
  // Stick and touch-stick directions run up, down, left, right, ring.
  for (std::uint8_t d = 0; d < 5; ++d) {
    // Each family occupies five consecutive codes from its Up entry, so base plus d selects a
    // direction; d = 2 gives left. The lookup relies on this layout.
    EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::LUp + d)).direction, d);
    EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::RUp + d)).stick, 1);
    EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::MUp + d)).direction, d);
    EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::TUp + d)).direction, d);
    // Cell 0 marks a directional touch target, which keeps it apart from the numbered cells that
    // start at 1.
    EXPECT_EQ(jsm_target_source(JsmTarget::button(JsmButton::TUp + d)).cell, 0);
  }
}

// Collects targets from every family and requires that the written name reads back to an equal
// target. Equality covers the number and the MIDI part as well as the code, so a writer that drops
// a channel or a cell number is caught.
TEST(JsmButtonNames, WriterRoundTripsEveryTarget) {
  std::vector<JsmTarget> targets;
  for (std::uint8_t code = 0; code <= 54; ++code) {
    // Numbered codes are expanded to the whole range the reader accepts, 25 cells and 6 misc
    // buttons; the other codes are written without a number.
    if (code == JsmButton::TouchCell) {
      for (std::uint8_t n = 1; n <= 25; ++n) targets.push_back(JsmTarget::button(code, n));
    } else if (code == JsmButton::Misc) {
      for (std::uint8_t n = 1; n <= 6; ++n) targets.push_back(JsmTarget::button(code, n));
    } else {
      targets.push_back(JsmTarget::button(code));
    }
  }
  const Sel sels[] = {Sel::Default, Sel::Any, Sel::One};
  for (Sel sel : sels) {
    // The channel is set just for Sel::One, since the other selectors read back with channel 0 and
    // a stray value would break equality. 16 is the highest channel and has two digits to write.
    const std::uint8_t ch = sel == Sel::One ? 16 : 0;
    // Values sit at the edges and at names that take a different path: note 61 is written as a
    // sharp, 127 is the top note, 31 the last 14-bit controller and 16383 the last parameter
    // number. Pitch bend uses 0, 1 and 2 for the whole bend, its upper half and its lower half.
    for (const JsmMidiName& m :
         {midi(MK::Note, 0, sel, ch), midi(MK::Note, 61, sel, ch), midi(MK::Note, 127, sel, ch),
          midi(MK::Controller, 14, sel, ch), midi(MK::Controller14, 31, sel, ch),
          midi(MK::Nrpn, 16383, sel, ch), midi(MK::Rpn, 0, sel, ch),
          midi(MK::ProgramChange, 5, sel, ch), midi(MK::PitchBend, 0, sel, ch),
          midi(MK::PitchBend, 1, sel, ch), midi(MK::PitchBend, 2, sel, ch),
          midi(MK::ChannelPressure, 0, sel, ch)}) {
      targets.push_back(JsmTarget::midi_input(m));
    }
  }
  // These kinds go in once with the default selector because a channel suffix on them is an error.
  // Tempo is absent since its name doesn't read as an input target.
  for (const JsmMidiName& m :
       {midi(MK::Start, 0), midi(MK::Stop, 0), midi(MK::Continue, 0), midi(MK::Playing, 0)}) {
    targets.push_back(JsmTarget::midi_input(m));
  }
  for (const JsmTarget& t : targets) {
    const std::string name = jsm_button_name(t);
    EXPECT_EQ(jsm_target_from_name(name), t) << name;
  }
  // Port targets read back through the trigger-key reader's pieces.
  for (const JsmTarget& t : {JsmTarget::macro_port(42, std::nullopt), JsmTarget::macro_port(42, 0),
                             JsmTarget::macro_port(0xFFFFFFFF, 100)}) {
    const std::string name = jsm_button_name(t);
    // substr(1) drops the leading `@`, which the splitter doesn't expect. `@macro:0000002a>50`
    // becomes the name `macro:0000002a` and the threshold 50, and the name then gives id 42. The
    // three cases keep no threshold, 0 and 100 distinct, and the largest 32-bit id must fit in the
    // eight hex digits.
    const auto split = split_port_threshold(std::string_view(name).substr(1));
    ASSERT_TRUE(split.has_value()) << name;
    const auto id = parse_macro_pin_id(split->name);
    ASSERT_TRUE(id.has_value()) << name;
    EXPECT_EQ(JsmTarget::macro_port(*id, split->threshold), t) << name;
  }
  EXPECT_EQ(jsm_button_name(JsmTarget::macro_port(42, 50)), "@macro:0000002a>50");
  // Lower-case input comes back in the one spelling the writer uses, upper case with the sharp as
  // an S after the note letter.
  EXPECT_EQ(jsm_button_name(jsm_target_from_name("midi_cs4_ch2")), "MIDI_CS4_CH2");
}

// The threshold is part of a port target's identity. The same port at 50 and at 60 percent is two
// different triggers, and no threshold differs from both, so a lookup in a list must match id and
// threshold together.
TEST(JsmButtonNames, PortTargetsDifferByThreshold) {
  EXPECT_NE(JsmTarget::macro_port(42, std::nullopt), JsmTarget::macro_port(42, 50));
  EXPECT_NE(JsmTarget::macro_port(42, 50), JsmTarget::macro_port(42, 60));
  EXPECT_EQ(JsmTarget::macro_port(42, 50), JsmTarget::macro_port(42, 50));
  const JsmTarget list[] = {jsm_target_from_name("L"), JsmTarget::macro_port(42, 50)};
  EXPECT_TRUE(JsmTarget::contained_in(JsmTarget::macro_port(42, 50), list));
  EXPECT_FALSE(JsmTarget::contained_in(JsmTarget::macro_port(42, std::nullopt), list));
}

// The id is exactly eight characters after a lower-case `macro:` prefix, and hex digits may be of
// either case. A plus sign takes one of the eight places, so `+000002a` still gives 42, while
// shorter, longer or non-hex text gives no id. Writing pads with zeros and uses lower-case digits.
TEST(JsmButtonNames, MacroPinNames) {
  EXPECT_EQ(format_macro_pin_name(42), "macro:0000002a");
  EXPECT_EQ(parse_macro_pin_id("macro:0000002A"), 42u);
  EXPECT_EQ(parse_macro_pin_id("macro:0000002a"), 42u);
  EXPECT_EQ(parse_macro_pin_id("macro:+000002a"), 42u);
  EXPECT_EQ(parse_macro_pin_id("macro:2a"), std::nullopt);
  EXPECT_EQ(parse_macro_pin_id("macro:0000002g"), std::nullopt);
  EXPECT_EQ(parse_macro_pin_id("macro:000000002a"), std::nullopt);
  EXPECT_EQ(parse_macro_pin_id("MACRO:0000002a"), std::nullopt);
}

// Order follows the bytes of the written name, with a shorter name ahead of a longer one it
// begins: L, then L3, then LUP, since the digit 3 has a lower byte value than U.
TEST(JsmButtonNames, SortsByBytesPrefixFirstStably) {
  std::vector<JsmTarget> list{jsm_target_from_name("R"), jsm_target_from_name("L"),
                              jsm_target_from_name("L3"), jsm_target_from_name("LUP")};
  stable_sort_jsm_buttons(list);
  std::vector<std::string> names;
  for (const JsmTarget& t : list) names.push_back(jsm_button_name(t));
  EXPECT_EQ(names, (std::vector<std::string>{"L", "L3", "LUP", "R"}));
  // Equal names keep their order: two port targets with the same id and threshold differ only
  // in fields the name does not show.
  JsmTarget a = JsmTarget::macro_port(1, 5);
  JsmTarget b = JsmTarget::macro_port(1, 5);
  // The number in the unused midi part serves as a tag that the written name doesn't show, which
  // makes two entries with equal sort keys distinguishable.
  a.midi.number = 1;
  b.midi.number = 2;
  std::vector<JsmTarget> same{jsm_target_from_name("+"), a, b, jsm_target_from_name("-")};
  stable_sort_jsm_buttons(same);
  // The bytes of `+` (0x2B), `-` (0x2D) and `@` (0x40) put the two port targets last. The tags
  // must then still read 1 before 2; an unstable sort could swap them.
  EXPECT_EQ(same[0].code, JsmButton::Plus);
  EXPECT_EQ(same[1].code, JsmButton::Minus);
  EXPECT_EQ(same[2].midi.number, 1);
  EXPECT_EQ(same[3].midi.number, 2);
}

// The result has two layers. The outer optional is empty when the text isn't a MIDI name at all,
// so a caller can try another reader; inside it sits either the name or an error message for text
// that is MIDI but wrong.
TEST(JsmMidiNames, ReadsEveryKindAndSuffix) {
  struct Row {
    const char* text;
    JsmMidiName name;
  };
  // Notes follow (octave + 1) * 12 plus the step, so C0 is 12 and G9 is 120 + 7 = 127, the top of
  // the range. `MIDI_CC14` is plain controller 14, and it takes the further `_31` to make it a
  // 14-bit controller.
  const Row rows[] = {
      {"midi_cs4_ch2", midi(MK::Note, 61, Sel::One, 2)},
      {"MIDI_N5", midi(MK::Note, 5)},
      {"MIDI_C0", midi(MK::Note, 12)},
      {"MIDI_G9", midi(MK::Note, 127)},
      {"MIDI_A4", midi(MK::Note, 69)},
      {"MIDI_CC14", midi(MK::Controller, 14)},
      {"MIDI_CC14_31", midi(MK::Controller14, 31)},
      {"MIDI_CC7_CHANY", midi(MK::Controller, 7, Sel::Any)},
      {"MIDI_NRPN16383_CH16", midi(MK::Nrpn, 16383, Sel::One, 16)},
      {"MIDI_RPN+3", midi(MK::Rpn, 3)},
      {"MIDI_PC127", midi(MK::ProgramChange, 127)},
      {"MIDI_PB", midi(MK::PitchBend, 0)},
      {"MIDI_PB_UP", midi(MK::PitchBend, 1)},
      {"midi_pb_down_ch3", midi(MK::PitchBend, 2, Sel::One, 3)},
      {"MIDI_PB_CHANY", midi(MK::PitchBend, 0, Sel::Any)},
      {"MIDI_CP", midi(MK::ChannelPressure, 0)},
      {"MIDI_START", midi(MK::Start, 0)},
      {"MIDI_STOP", midi(MK::Stop, 0)},
      {"MIDI_CONTINUE", midi(MK::Continue, 0)},
      {"MIDI_BPM", midi(MK::Tempo, 0)},
      {"MIDI_PLAYING", midi(MK::Playing, 0)},
  };
  for (const Row& r : rows) {
    const auto got = parse_jsm_midi_name(r.text);
    // Both layers are asserted in turn, since each dereference below is undefined on an empty
    // layer. Reading error() in the streamed message is fine because that part runs just when the
    // assertion fails, which is when an error is held.
    ASSERT_TRUE(got.has_value()) << r.text;
    ASSERT_TRUE(got->has_value()) << r.text << ": " << got->error();
    EXPECT_EQ(**got, r.name) << r.text;
    EXPECT_EQ(**parse_jsm_midi_name(format_jsm_midi_name(r.name)), r.name) << r.text;
  }
  // A note is written by its letter from octave 0 upward; note 5 lies below C0 = 12 and is written
  // by number instead.
  EXPECT_EQ(format_jsm_midi_name(midi(MK::Note, 61, Sel::One, 2)), "MIDI_CS4_CH2");
  EXPECT_EQ(format_jsm_midi_name(midi(MK::Note, 5)), "MIDI_N5");
  EXPECT_EQ(format_jsm_midi_name(midi(MK::Note, 12)), "MIDI_C0");
  // Without the underscore the text doesn't count as a MIDI name, so the outer optional is empty
  // and no error is given.
  EXPECT_FALSE(parse_jsm_midi_name("MIDI").has_value());
  EXPECT_FALSE(parse_jsm_midi_name("L3").has_value());
}

// The messages are shown to users, so the whole text is compared. Each quotes the name as typed,
// including its case; the suggested replacement for an aftertouch name is the part put in upper
// case, as in `midi_at_x` giving `MIDI_X`.
TEST(JsmMidiNames, ErrorTexts) {
  struct Row {
    const char* text;
    const char* error;
  };
  // B9 would be 120 + 11 = 131, past 127, and gets the general message like N128. A channel suffix
  // counts as one when a number follows, even one too large such as 999; `_CHX` is left in the
  // body, so CC7 complains about the controller and C4 about the whole name.
  const Row rows[] = {
      {"MIDI_B9",
       "`MIDI_B9` isn't a MIDI name — try MIDI_C4, MIDI_N60, MIDI_CC7, MIDI_PB, MIDI_PC5 or "
       "MIDI_START"},
      {"MIDI_N128",
       "`MIDI_N128` isn't a MIDI name — try MIDI_C4, MIDI_N60, MIDI_CC7, MIDI_PB, MIDI_PC5 or "
       "MIDI_START"},
      {"MIDI_CC14_32", "`MIDI_CC14_32` — a 14-bit controller is 0 to 31"},
      {"MIDI_CC14_", "`MIDI_CC14_` — a 14-bit controller is 0 to 31"},
      {"MIDI_CC7_CH0", "`MIDI_CC7_CH0` — a MIDI channel is 1 to 16"},
      {"MIDI_CC7_CH17", "`MIDI_CC7_CH17` — a MIDI channel is 1 to 16"},
      {"MIDI_CC7_CH999", "`MIDI_CC7_CH999` — a MIDI channel is 1 to 16"},
      {"MIDI_CC7_CHX", "`MIDI_CC7_CHX` — a controller is 0 to 127"},
      {"MIDI_C4_CHX",
       "`MIDI_C4_CHX` isn't a MIDI name — try MIDI_C4, MIDI_N60, MIDI_CC7, MIDI_PB, MIDI_PC5 or "
       "MIDI_START"},
      {"MIDI_START_CH1", "`MIDI_START_CH1` — this message has no channel"},
      {"MIDI_BPM_CHANY", "`MIDI_BPM_CHANY` — this message has no channel"},
      {"MIDI_NRPN", "`MIDI_NRPN` — a parameter is 0 to 16383"},
      {"midi_pc128", "`midi_pc128` — a program is 0 to 127"},
      {"MIDI_AT_C4",
       "`MIDI_AT_C4` — a note's aftertouch is part of the note: `MIDI_C4` reads it as its live "
       "value (its aftertouch, else the channel's pressure, else its velocity), and plays it when "
       "a trigger or stick drives the note"},
      {"midi_at_x",
       "`midi_at_x` — a note's aftertouch is part of the note: `MIDI_X` reads it as its live "
       "value (its aftertouch, else the channel's pressure, else its velocity), and plays it when "
       "a trigger or stick drives the note"},
  };
  for (const Row& r : rows) {
    const auto got = parse_jsm_midi_name(r.text);
    ASSERT_TRUE(got.has_value()) << r.text;
    // The outer layer must be present and the inner one must hold an error. ASSERT is needed
    // because error() may not be read when a value is held.
    ASSERT_FALSE(got->has_value()) << r.text;
    EXPECT_EQ(got->error(), r.error);
  }
}

// Separates what may be sent from what may be listened to: tempo is read but can't be sent, and a
// selector of Any fits an input but leaves an output without a single channel.
TEST(JsmMidiNames, OutputsAndInputPins) {
  EXPECT_TRUE(check_jsm_midi_output(midi(MK::Note, 60)).has_value());
  EXPECT_EQ(check_jsm_midi_output(midi(MK::Tempo, 0)).error(),
            "`MIDI_BPM` is state the port reports — there is nothing to send");
  EXPECT_EQ(check_jsm_midi_output(midi(MK::Controller, 1, Sel::Any)).error(),
            "`MIDI_CC1_CHANY` — an output has to pick one channel; _CHANY is for inputs");

  // With the flag false and no channel in the name, the control listens on all channels. The
  // wildcard pin comes first, then channels 1 to 16, which makes 17 entries with the index equal
  // to the channel.
  const auto any = jsm_midi_input_pins(midi(MK::Controller, 1), false, 0);
  ASSERT_EQ(any.size(), 17u);
  EXPECT_EQ(any[0], "midi:cc:*:1");
  EXPECT_EQ(any[1], "midi:cc:1:1");
  EXPECT_EQ(any[16], "midi:cc:16:1");
  // With the flag true the last argument picks one channel and is held to 1 to 16, so 0 gives
  // channel 1 and 40 gives channel 16.
  EXPECT_EQ(jsm_midi_input_pins(midi(MK::Note, 60), true, 0),
            std::vector<std::string>{"midi:note:1:60"});
  EXPECT_EQ(jsm_midi_input_pins(midi(MK::Note, 60), true, 40),
            std::vector<std::string>{"midi:note:16:60"});
  // A channel in the name wins over the argument, 3 over 5. The two bend halves have no pin of
  // their own; upper and lower both listen to the channel's single bend pin.
  EXPECT_EQ(jsm_midi_input_pins(midi(MK::PitchBend, 1, Sel::One, 3), true, 5),
            std::vector<std::string>{"midi:pb:3"});
  // Realtime pins carry no channel, so one entry is returned even where a channel message would
  // fan out to 17.
  EXPECT_EQ(jsm_midi_input_pins(midi(MK::Stop, 0), false, 0),
            std::vector<std::string>{"midi:rt:stop"});
  EXPECT_EQ(jsm_midi_input_pins(midi(MK::Tempo, 0), false, 0),
            std::vector<std::string>{"midi:rt:bpm"});
}

// The setting is picked by index while the name appears in the messages, so the two have to agree
// in each row. The last column decides which branch checks the row.
TEST(JsmMidiNames, SettingValues) {
  struct Row {
    const char* name;
    std::uint8_t index;
    const char* value;
    const char* error;  // empty: accepted
  };
  // The MIDI rows follow the two layers of the name reader: `L3` isn't MIDI and gets the setting's
  // own message, while `MIDI_CC200` passes on the reader's error. For channels the first word is
  // what counts, so `5 10` is accepted, and ANY is allowed for input but not for output. `nan` is
  // refused although it reads as a number.
  const Row rows[] = {
      {"GYRO_MIDI_X", 8, "MIDI_C4",
       "`GYRO_MIDI_X` follows a moving source, so it wants a value — a controller, bend or "
       "pressure, not `MIDI_C4`"},
      {"TOUCH_MIDI_Y", 7, "MIDI_PB",
       "`TOUCH_MIDI_Y` reads one way from the bottom, and a bend goes both — say which half: "
       "MIDI_PB_UP or MIDI_PB_DOWN"},
      {"TOUCH_MIDI_Y", 7, "MIDI_PB_DOWN", ""},
      {"LEFT_MIDI_X", 0, "MIDI_CC1_CHANY",
       "`MIDI_CC1_CHANY` — an output has to pick one channel; _CHANY is for inputs"},
      {"LEFT_MIDI_X", 0, "MIDI_BPM",
       "`MIDI_BPM` is state the port reports — there is nothing to send"},
      {"LEFT_MIDI_X", 0, "L3",
       "`LEFT_MIDI_X` wants a MIDI controller, bend or pressure (`MIDI_CC1`, `MIDI_PB`, `MIDI_CP` "
       "…), or NONE"},
      {"LEFT_MIDI_X", 0, "MIDI_CC200", "`MIDI_CC200` — a controller is 0 to 127"},
      {"MIDI_IN_CHANNEL", 15, "any", ""},
      {"MIDI_CHANNEL", 14, "ANY", "`MIDI_CHANNEL` wants a channel, 1 to 16"},
      {"MIDI_CHANNEL", 14, "17", "`MIDI_CHANNEL` wants a channel, 1 to 16"},
      {"MIDI_CHANNEL", 14, "5 10", ""},
      {"MIDI_IN_CHANNEL", 15, "0", "`MIDI_IN_CHANNEL` wants a channel, 1 to 16, or ANY"},
      {"MIDI_VELOCITY", 16, "", "`MIDI_VELOCITY` wants a velocity, 1 to 127"},
      {"MIDI_VELOCITY", 16, "128", "`MIDI_VELOCITY` wants a velocity, 1 to 127"},
      {"MIDI_IN_THRESHOLD", 17, "1.5", "`MIDI_IN_THRESHOLD` wants a number from 0 to 1"},
      {"MIDI_IN_THRESHOLD", 17, "nan", "`MIDI_IN_THRESHOLD` wants a number from 0 to 1"},
      {"GYRO_MIDI_SCALE", 18, "0",
       "`GYRO_MIDI_SCALE` wants a positive number (degrees per second)"},
      {"ACCEL_MIDI_SCALE", 19, "-1", "`ACCEL_MIDI_SCALE` wants a positive number (g)"},
  };
  for (const Row& r : rows) {
    JsmMidiSettings s;
    // A copy taken before the call lets the refused rows prove that a bad value leaves the
    // settings exactly as they were, with no partial write.
    const JsmMidiSettings before = s;
    const auto got = apply_jsm_midi_setting(r.name, r.value, r.index, s);
    if (std::string_view(r.error).empty()) {
      // error() is evaluated in the streamed part alone, which runs when the value was refused and
      // an error exists.
      EXPECT_TRUE(got.has_value()) << r.name << " = " << r.value << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << r.name << " = " << r.value;
      EXPECT_EQ(got.error(), r.error);
      EXPECT_EQ(s, before);
    }
  }
  // One settings object runs through all the steps below, so each value is set first and then
  // replaced. The order matters.
  JsmMidiSettings s;
  ASSERT_TRUE(apply_jsm_midi_setting("MIDI_CHANNEL", "5 10", 14, s));
  EXPECT_EQ(s.midi_channel, 5);
  ASSERT_TRUE(apply_jsm_midi_setting("MIDI_IN_CHANNEL", "3", 15, s));
  EXPECT_EQ(s.midi_in_channel, 3);
  // The input channel was 3 just before, so an empty optional here proves that ANY clears it and
  // isn't merely the starting state.
  ASSERT_TRUE(apply_jsm_midi_setting("MIDI_IN_CHANNEL", "any", 15, s));
  EXPECT_FALSE(s.midi_in_channel.has_value());
  ASSERT_TRUE(apply_jsm_midi_setting("TOUCH_MIDI_Y", "MIDI_PB_DOWN", 7, s));
  EXPECT_EQ(s.sources[7], midi(MK::PitchBend, 2));
  // The same pattern for a source: the slot holds the lower bend half, and NONE, in any case,
  // empties it again.
  ASSERT_TRUE(apply_jsm_midi_setting("TOUCH_MIDI_Y", "none", 7, s));
  EXPECT_FALSE(s.sources[7].is_set());
}

// Known names map to lower-case pin ids, and several spellings may share one pin, as `ps_cross`
// and `X_A` do. Names that are recognised but can't be sent give kind Unsupported with the text as
// typed and a hint, which is a different outcome from an empty result.
TEST(JsmOutputNames, ReadsNamesByTable) {
  using OK = JsmOutput::Kind;
  struct Row {
    const char* text;
    OK kind;
    const char* name;
  };
  // Function keys are read as numbers, so `f05` is F5. F0 and F21 lie outside F1 to F20 and come
  // back as Unsupported rather than unread.
  const Row rows[] = {
      {"a", OK::Pin, "key_a"},
      {"A", OK::Pin, "key_a"},
      {"5", OK::Pin, "key_5"},
      {"`", OK::Pin, "key_backtick"},
      {"\\", OK::Pin, "key_backslash"},
      {"-", OK::Pin, "key_minus"},
      {"F20", OK::Pin, "key_f20"},
      {"f05", OK::Pin, "key_f5"},
      {"F21", OK::Unsupported, "F21"},
      {"f0", OK::Unsupported, "f0"},
      {"N7", OK::Unsupported, "N7"},
      {"add", OK::Unsupported, "add"},
      {"Scroll_Lock", OK::Unsupported, "Scroll_Lock"},
      {"NONE", OK::Nothing, ""},
      {"default", OK::Nothing, ""},
      {"ps_cross", OK::Pin, "btn_south"},
      {"X_A", OK::Pin, "btn_south"},
      {"PS_PAD_CLICK", OK::Pin, "btn_touchpad"},
      {"screenshot", OK::Pin, "key_printscreen"},
      {"FMOUSE", OK::Pin, "mouse_forward"},
      {"SCROLLDOWN", OK::Scroll, "scroll_down"},
      {"volume_up", OK::Pin, "media_volume_up"},
      {"PLAY_PAUSE", OK::Pin, "media_play_pause"},
      {"CALIBRATE", OK::Calibrate, ""},
  };
  for (const Row& r : rows) {
    const auto o = parse_jsm_output_name(r.text);
    ASSERT_TRUE(o.has_value()) << r.text;
    EXPECT_EQ(o->kind, r.kind) << r.text;
    EXPECT_EQ(o->name, r.name) << r.text;
  }
  EXPECT_EQ(parse_jsm_output_name("F21")->hint, "only F1-F20 reach our keyboard sink");
  EXPECT_EQ(parse_jsm_output_name("N7")->hint,
            "numpad keys need HID usages our keyboard sink doesn't send yet");
  EXPECT_EQ(parse_jsm_output_name("PAUSE")->hint,
            "Scroll Lock / Num Lock / Pause / Context aren't in our keyboard sink's key table yet");
  // These give no output at all. F256 is refused here, unlike F21. A flick needs a side of L or R,
  // an angle from 1 to 360 and, when a duration is given, the MS ending, so FLICK_L0, FLICK_L361
  // and FLICK_L90_250 all fail.
  for (const char* none : {"~", "F256", "R12G4", "FLICK_L0", "FLICK_L361", "FLICK_L90_250",
                           "FLICK_L", "FLICK_X90", "", "KEY"}) {
    EXPECT_FALSE(parse_jsm_output_name(none).has_value()) << none;
  }
  const auto gyro = parse_jsm_output_name("gyro_inv_x");
  EXPECT_EQ(gyro->kind, OK::GyroAction);
  EXPECT_EQ(gyro->gyro_action, GyroAction::GyroInvX);
}

TEST(JsmOutputNames, RumbleAndFlicks) {
  // The four hex digits are two bytes, one for each strength, divided by 255: FF gives 1.0 and 00
  // gives 0.0.
  const auto r = parse_jsm_output_name("RFF00");
  ASSERT_EQ(r->kind, JsmOutput::Kind::Rumble);
  EXPECT_EQ(r->first, 1.0f);
  EXPECT_EQ(r->second, 0.0f);
  const auto small = parse_jsm_output_name("SMALL_RUMBLE");
  EXPECT_EQ(small->first, 0.0f);
  // The small rumble is byte 128 on the second strength, written as the same division so that
  // exact float comparison holds.
  EXPECT_EQ(small->second, 128.0f / 255.0f);
  const auto big = parse_jsm_output_name("big_rumble");
  EXPECT_EQ(big->first, 1.0f);
  EXPECT_EQ(big->second, 1.0f);

  const auto l90 = parse_jsm_output_name("FLICK_L90");
  ASSERT_EQ(l90->kind, JsmOutput::Kind::Flick);
  EXPECT_FALSE(l90->timed);
  // The side becomes the sign, left negative and right positive, and a flick without a duration is
  // marked as not timed.
  EXPECT_EQ(l90->degrees, -90.0f);
  const auto r180 = parse_jsm_output_name("flick_r180_250ms");
  EXPECT_TRUE(r180->timed);
  EXPECT_EQ(r180->degrees, 180.0f);
  // Milliseconds are turned into seconds, 250 into 0.25. The tolerant comparison leaves room for
  // rounding in that conversion.
  EXPECT_FLOAT_EQ(r180->seconds, 0.25f);
  const auto capped = parse_jsm_output_name("FLICK_R90_99999MS");
  // 99999 ms would be almost 100 seconds; durations are cut to 5 seconds rather than refused.
  EXPECT_EQ(capped->seconds, 5.0f);
  EXPECT_EQ(parse_jsm_output_name("FLICK_R360")->degrees, 360.0f);
}

// Unlike the names typed in a config, these pin names are matched byte for byte, so `On` reads and
// `on` doesn't. The loop casts 0 to 7, which ties it to eight consecutive enum values.
TEST(JsmOutputNames, GyroPinsAreCaseSensitive) {
  for (std::uint8_t a = 0; a < 8; ++a) {
    const auto action = static_cast<GyroAction>(a);
    EXPECT_EQ(parse_jsm_gyro_pin(jsm_gyro_pin_name(action)), action);
  }
  // The pin spells the action its own way, InvertX for GyroInvX, so the enum name can't be used to
  // build it.
  EXPECT_EQ(jsm_gyro_pin_name(GyroAction::GyroInvX), "__jsm_gyro:InvertX");
  EXPECT_EQ(parse_jsm_gyro_pin("__jsm_gyro:On"), GyroAction::GyroOn);
  EXPECT_EQ(parse_jsm_gyro_pin("__jsm_gyro:on"), std::nullopt);
  EXPECT_EQ(parse_jsm_gyro_pin("__jsm_gyro:"), std::nullopt);
  EXPECT_EQ(jsm_media_keys().size(), 7u);
}

// The text is split at the last `>`, so `a>b>5` is the port `a>b` at 5 and a port name may contain
// the sign. The percent runs from 0 to 100 and may carry a plus. Input comes without its `@`,
// which the messages put back. An empty name, as in `>7`, is passed through for the caller to
// judge.
TEST(JsmPorts, SplitsThresholds) {
  struct Row {
    const char* text;
    const char* name;
    int threshold;  // -1 none, -2 refused
    const char* error;
  };
  const Row rows[] = {
      {"Pedal>30", "Pedal", 30, ""},
      {"Pedal", "Pedal", -1, ""},
      {"a>b>5", "a>b", 5, ""},
      {"Pedal>+40", "Pedal", 40, ""},
      {"Pedal>0", "Pedal", 0, ""},
      {">7", "", 7, ""},
      {"Pedal>", "", -2, "`@Pedal>` needs a percent after the `>` — `@Pedal>30` presses from 30%"},
      {"Pedal>101", "", -2, "«@Pedal>101»: the threshold is a percent, 0 to 100"},
      {"Pedal>-5", "", -2, "«@Pedal>-5»: the threshold is a percent, 0 to 100"},
      {"Pedal>+", "", -2, "«@Pedal>+»: the threshold is a percent, 0 to 100"},
  };
  for (const Row& r : rows) {
    const auto got = split_port_threshold(r.text);
    // A refused row has no name or threshold to look at, so it ends here, before the dereferences
    // below.
    if (r.threshold == -2) {
      ASSERT_FALSE(got.has_value()) << r.text;
      EXPECT_EQ(got.error(), r.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << r.text;
    EXPECT_EQ(got->name, r.name);
    // Presence is checked apart from the value, as `Pedal>0` has a threshold of 0 and `Pedal` has
    // none.
    EXPECT_EQ(got->threshold.has_value(), r.threshold >= 0) << r.text;
    if (r.threshold >= 0) {
      EXPECT_EQ(*got->threshold, r.threshold);
    }
  }
}

TEST(JsmPorts, FindsPortsStemsAndValuePins) {
  // Two ports whose names differ just by case, to show that the first in the list wins. Even `
  // pedal `, which spells the second one exactly, finds the first, so list order decides between
  // such names.
  const std::vector<JsmPortRef> ports{{"Pedal", "macro:0000002a"}, {"pedal", "macro:00000001"}};
  EXPECT_EQ(find_macro_port_pin(" pedal ", ports), "macro:0000002a");
  // The trimming covers Unicode white space such as U+3000, not just ASCII, and the rest has to
  // match the whole name: `Pedals` finds nothing.
  EXPECT_EQ(find_macro_port_pin("PEDAL\u3000", ports), "macro:0000002a");
  EXPECT_EQ(find_macro_port_pin("Pedals", ports), std::nullopt);

  // Both slash kinds end the folder part. The ending is removed when written `.txt` or `.TXT`, but
  // `.Txt` stays. Trimming comes after the ending is cut, so ` b .txt` gives `b`, and a path
  // ending in a slash gives an empty stem.
  EXPECT_EQ(jsm_config_stem("C:\\games\\Apex.TXT"), "Apex");
  EXPECT_EQ(jsm_config_stem("apex.Txt"), "apex.Txt");
  EXPECT_EQ(jsm_config_stem("folder/Other.txt"), "Other");
  EXPECT_EQ(jsm_config_stem("dir/"), "");
  EXPECT_EQ(jsm_config_stem("a/ b .txt"), "b");

  // Tells pins with a graded value from plain on/off ones, by exact case. Among MIDI pins
  // controllers and bends count, wildcard channel included; notes don't, and of the two realtime
  // pins here just the tempo does.
  EXPECT_TRUE(jsm_pin_carries_value("left_trigger"));
  EXPECT_FALSE(jsm_pin_carries_value("Left_Trigger"));
  EXPECT_FALSE(jsm_pin_carries_value("btn_south"));
  EXPECT_TRUE(jsm_pin_carries_value("midi:cc:1:7"));
  EXPECT_TRUE(jsm_pin_carries_value("midi:pb:*"));
  EXPECT_TRUE(jsm_pin_carries_value("midi:rt:bpm"));
  EXPECT_FALSE(jsm_pin_carries_value("midi:note:1:60"));
  EXPECT_FALSE(jsm_pin_carries_value("midi:rt:start"));
}

// Words are trimmed and matched without regard to case. Three outcomes matter to a caller: a word
// that does something (Applied), one that is known but has no effect and explains why, and an
// empty result for text that should be read as something else.
TEST(JsmConsole, BareWords) {
  struct Row {
    const char* word;
    JsmLineStatus status;
    const char* text;
    std::size_t notes;
  };
  const Row rows[] = {
      {"help", JsmLineStatus::NoEffect, "a JSM console command with nothing to do here", 0},
      {" README ", JsmLineStatus::NoEffect, "a JSM console command with nothing to do here", 0},
      {"reconnect_controllers", JsmLineStatus::NoEffect,
       "Tavix tracks connected controllers itself", 0},
      {"WHITELIST_SHOW", JsmLineStatus::NoEffect, "Tavix hides pads through HidHide, in Settings",
       0},
      {"Restart_Gyro_Calibration", JsmLineStatus::NoEffect,
       "the device card owns calibration in Tavix", 0},
      {"CALCULATE_REAL_WORLD_CALIBRATION", JsmLineStatus::NoEffect,
       "Tavix measures real-world sensitivity in the RWS Aim module — set REAL_WORLD_CALIBRATION "
       "here from what it tells you",
       0},
      {"reset_mappings", JsmLineStatus::Applied, "", 0},
      {"ONE_EURO_FILTER", JsmLineStatus::Applied, "", 2},
      {"SET_MOTION_STICK_NEUTRAL", JsmLineStatus::Applied, "", 1},
  };
  for (const Row& r : rows) {
    const auto w = jsm_console_word(r.word);
    ASSERT_TRUE(w.has_value()) << r.word;
    EXPECT_EQ(w->status, r.status) << r.word;
    EXPECT_EQ(w->text, r.text) << r.word;
    EXPECT_EQ(w->notes.size(), r.notes) << r.word;
  }
  EXPECT_EQ(jsm_console_word("ONE_EURO_FILTER")->action, JsmConsoleAction::OneEuroFilter);
  EXPECT_EQ(jsm_console_word("ONE_EURO_FILTER")->notes[1],
            "a command, not a setting — it stays on for the whole config and cannot be chorded. "
            "ONE_EURO_MIN_CUTOFF and ONE_EURO_SPEED_COEFF can.");
  // The whole text has to be the command, so an extra argument gives no match, and neither does a
  // setting name.
  EXPECT_FALSE(jsm_console_word("RECONNECT_CONTROLLERS MERGE").has_value());
  EXPECT_FALSE(jsm_console_word("GYRO_SENS").has_value());
}

// An empty result means the quoted command really runs from a button; any text is the reason it
// won't. The wording differs from the console's own because it is fitted into a longer sentence,
// as in "it is a JSM console command" for HELP.
TEST(JsmConsole, QuotedCommandReasons) {
  struct Row {
    const char* text;
    const char* reason;  // null: none
  };
  // Text with an `=` is judged by the name before it, trimmed and in any case: ` gyro_sens =2` is
  // known as a setting and gets the setting reason, while FOO is simply unknown.
  const Row rows[] = {
      {"HELP", "it is a JSM console command with nothing to do here"},
      {"split", "Tavix tracks connected controllers itself"},
      {"CALCULATE_REAL_WORLD_CALIBRATION",
       "the RWS Aim module measures real-world sensitivity; set REAL_WORLD_CALIBRATION here from "
       "what it tells you"},
      {"  set_motion_stick_neutral ", nullptr},
      {"RESET_MAPPINGS", nullptr},
      {"FOO = 1", "it is not a command this module runs"},
      {"TICK_TIME = 1",
       "that setting isn't live here, so setting it from a button does nothing either"},
      {" gyro_sens =2",
       "that setting isn't live here, so setting it from a button does nothing either"},
  };
  for (const Row& r : rows) {
    // The null check has to come first, as a null pointer can't be compared as text. An empty
    // optional never equals a string, so a missing reason fails the comparison below.
    const auto reason = console_command_reason(r.text);
    if (r.reason == nullptr) {
      EXPECT_FALSE(reason.has_value()) << r.text;
    } else {
      EXPECT_EQ(reason, r.reason) << r.text;
    }
  }
}

// Probes both sides of class borders, where a wrong range end would show: 0x0D is white space and
// 0x0E isn't, 0x200A is and the zero-width 0x200B isn't. kNotACodePoint has to fall outside both
// classes, so ill-formed bytes count as neither space nor letter.
TEST(JsmUnicode, ClassEdges) {
  for (std::uint32_t cp : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                           0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_jsm_white_space(cp)) << std::hex << cp;
  }
  for (std::uint32_t cp : {0x08u, 0x0Eu, 0x200Bu, 0xFEFFu, 0x41u, kNotACodePoint}) {
    EXPECT_FALSE(is_jsm_white_space(cp)) << std::hex << cp;
  }
  // Accented and CJK letters, superscript and Roman-numeral digits, other-number forms.
  for (std::uint32_t cp : {0xE9u, 0x4E2Du, 0xB2u, 0x2160u, 0x0661u, 0xBDu, 0x1F130u}) {
    EXPECT_TRUE(is_jsm_alphanumeric(cp)) << std::hex << cp;
  }
  for (std::uint32_t cp : {0x5Fu, 0x2Du, 0x20u, 0xA0u, 0x200Bu, 0x2014u, kNotACodePoint}) {
    EXPECT_FALSE(is_jsm_alphanumeric(cp)) << std::hex << cp;
  }
  // Both tables must be sorted with a real gap between neighbours. A range ending at 0x0D followed
  // by one starting at 0x0E would fail, because the two should be one range. Checking for an empty
  // table first keeps back() valid below.
  for (auto ranges : {jsm_white_space_ranges(), jsm_alphanumeric_ranges()}) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
      }
    }
    EXPECT_LE(ranges.back().last, 0x10FFFFu);
  }
}

TEST(JsmUnicode, WordsAndTrimming) {
  EXPECT_EQ(jsm_trim("\u3000 a b\u00A0\u0085"), "a b");
  EXPECT_EQ(jsm_trim("\u200Bx"), "\u200Bx");
  // The position is passed by reference and moved past each word, so the calls below depend on one
  // another and on their order. At the end of the text the result is an empty word.
  std::size_t pos = 0;
  const std::string_view text = "one\u2003two \xFF three";
  EXPECT_EQ(jsm_next_word(text, pos), "one");
  EXPECT_EQ(jsm_next_word(text, pos), "two");
  // The ill-formed byte 0xFF counts as an ordinary character that isn't white space, so it forms a
  // word of its own and doesn't stop the reading.
  EXPECT_EQ(jsm_next_word(text, pos), "\xFF");
  EXPECT_EQ(jsm_next_word(text, pos), "three");
  EXPECT_EQ(jsm_next_word(text, pos), "");
  // A cut-off sequence at the end is one character, never a read past the text.
  EXPECT_EQ(jsm_first_word("ab\xE3\x80"), "ab\xE3\x80");
  // E3 80 are the first two of the three bytes of U+3000. Cut short they aren't white space and
  // must survive trimming.
  EXPECT_EQ(jsm_trim("\xE3\x80"), "\xE3\x80");
}

// White space at the end, ASCII or not, after characters of one byte, of several and ill-formed
// ones: trimming finds the same end whichever way the tail is read.
TEST(JsmUnicode, TrimmingEndsAfterTheLastCharacterThatIsNoSpace) {
  // The rows mix ASCII and longer spaces in both orders at the end, as a reader going backwards
  // could mistake a trailing byte of a longer character. A space between other characters, as in
  // the last row, stays.
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } rows[] = {
      {"a \t\r\n", "a"},
      {" \u00E9 \t", "\u00E9"},
      {"x\u3000 \t", "x"},
      {"x \u3000", "x"},
      {"x\u00A0 \u2003\n", "x"},
      {"x\xE3\x80 ", "x\xE3\x80"},
      {"\xFF\xFE  ", "\xFF\xFE"},
      {"x\xE3\x80\x80 ", "x"},  // U+3000 spelled out
      {" \t ", ""},
      {"\u3000 \u3000", ""},
      {"", ""},
      {"a\u0085b", "a\u0085b"},
  };
  for (const auto& row : rows) EXPECT_EQ(jsm_trim(row.text), row.trimmed) << row.text;
}

// The whole word has to be used up, so `200ms`, `1.2.3` and `0x10` fail. Values too large become
// infinity and values too small become zero, and neither counts as an error.
TEST(JsmNumbers, ReadsWordsStraightToFloat) {
  struct Row {
    const char* word;
    bool ok;
    float value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {"1", true, 1.0f},     {"+2.5", true, 2.5f},    {"-0.5", true, -0.5f}, {"1e3", true, 1000.0f},
      {".5", true, 0.5f},    {"5.", true, 5.0f},      {"1e99", true, inf},   {"-1e99", true, -inf},
      {"1e-99", true, 0.0f}, {"Infinity", true, inf}, {"-INF", true, -inf},  {"0.1", true, 0.1f},
      {"", false, 0},        {"+", false, 0},         {"200ms", false, 0},   {"1,5", false, 0},
      {"1.2.3", false, 0},   {"0x10", false, 0},      {"nan(1)", false, 0},  {"+-1", false, 0},
      {"e5", false, 0},      {"1e", false, 0},
  };
  for (const Row& r : rows) {
    const auto v = read_jsm_number(r.word);
    EXPECT_EQ(v.has_value(), r.ok) << r.word;
    if (v && r.ok) {
      // Exact comparison is intended: `0.1` has to give the same float as the literal 0.1f.
      EXPECT_EQ(*v, r.value) << r.word;
    }
  }
  // NaN is unequal to itself, so it can't be a table row.
  EXPECT_TRUE(std::isnan(*read_jsm_number("NaN")));
  // The sign must survive underflow. Negative zero compares equal to zero, so just the sign bit
  // can show it.
  EXPECT_TRUE(std::signbit(*read_jsm_number("-1e-99")));
}

}  // namespace
}  // namespace tavix::graph::jsm
