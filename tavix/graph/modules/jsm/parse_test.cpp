/*
 * Compiles short configuration texts and checks what comes back: a status, text and notes for each
 * line, and the settings, bindings, chord settings and key sets kept for the whole program. Text
 * goes through the local compile helper into compile_jsm_tab with one fixed set of ports, and
 * tests that need references to other tabs pass their own list. Two tests carry the compiled
 * program on into resolve_jsm_settings, where overrides and held keys are laid over it. Line
 * indices in the results count from 0, while the line numbers quoted in messages count from 1.
 */
#include "tavix/graph/modules/jsm/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::graph::jsm {
namespace {

using Status = JsmLineStatus;
using OK = JsmOutput::Kind;

// The port names are what a configuration writes after `@`, and the ids are what a compiled target
// stores. Menu is a menu entry rather than a macro port, so it can be refused as a trigger, and My
// Port has a space, so it has to be written as a quoted name.
const std::vector<JsmPortRef> kPorts{
    {"Pedal", "macro:0000002a"}, {"Menu", "menu:open"}, {"My Port", "macro:00000007"}};

// Passes no base settings, so each program starts from the defaults. Expectations such as a
// sensitivity of 0 for an untouched tab rest on that.
JsmProgram compile(std::string_view text, const std::vector<JsmTab>& tabs = {}) {
  return compile_jsm_tab(text, tabs, kPorts);
}

// Matches a substring, so tests can quote just the telling part of a note. A line without notes
// gives false whatever the part is.
bool has_note(const JsmLineResult& line, std::string_view part) {
  for (const std::string& n : line.notes) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

// One line compiled on its own: its status and a part of its text.
struct LineCase {
  std::string text;
  // Not compared when the text is empty, since an empty text produces no line result to read it
  // from.
  Status status;
  std::string part;  // of the status text; empty: no check
};

// Each row is compiled alone, so no earlier line can influence its status.
TEST(JsmCompile, LineShapesAndWords) {
  // Near-identical rows mark the borders of the grammar. `L,GYRO_SENS = 2` is a chord setting,
  // while the same keys joined by `+` are refused because a simultaneous press can't change a
  // setting. `+ = X` shows that a lone plus is a button name, not a joiner with missing sides.
  // Console words match in any letter case, but extra words after one make the line an error.
  const std::vector<LineCase> cases{
      {"", Status::Blank, ""},
      {"   # only a comment", Status::Blank, ""},
      {"S E = C", Status::Error, "this line doesn't look like a command"},
      {"S,E,C = D", Status::Error, "this line doesn't look like a command"},
      {"= C", Status::Error, "this line doesn't look like a command"},
      {"S*E = C", Status::Applied, ""},
      {"S + E = C", Status::Applied, ""},
      {"+ = X", Status::Applied, ""},
      {"L,GYRO_SENS = 2", Status::Applied, ""},
      {"L+GYRO_SENS = 2", Status::Error, "only a chord (`button,SETTING`) can change a setting"},
      {"ZL,MIDI_CHANNEL = 3", Status::Error, "`MIDI_C4_CH10`"},
      {"help", Status::NoEffect, "a JSM console command with nothing to do here"},
      {"HeLp", Status::NoEffect, "a JSM console command with nothing to do here"},
      {"reconnect_controllers", Status::NoEffect, "Tavix tracks connected controllers itself"},
      {"RECONNECT_CONTROLLERS MERGE", Status::Error, "isn't a button, setting or command"},
      {"GYRO_SENS", Status::NoEffect, "printing a setting's value"},
      {"NO_GYRO_BUTTON", Status::Applied, ""},
      {"x.txt", Status::Error, "this module holds each config as a tab, so load `x.txt`"},
      {"Q = B", Status::Error, "`Q` isn't a button, setting or command"},
      {"S,Q = B", Status::Error, "`Q` isn't a button"},
      {"S =", Status::Error, "this binding has no keys"},
      {"@Nope = A", Status::Pending, "«@Nope» isn't a Macro Output port in this patch yet"},
      {"S = @Nope", Status::Pending, "isn't a Macro Output port or Virtual Menu entry"},
      {"@Menu = A", Status::Error, "Virtual Menu entry"},
      {"@Pedal>130 = A", Status::Error, ""},
      {"@Pedal>30 = A", Status::Applied, ""},
  };
  for (const LineCase& c : cases) {
    const JsmProgram p = compile(c.text);
    // An assertion rather than an expectation, because lines[0] is read below and must exist.
    ASSERT_EQ(p.lines.size(), c.text.empty() ? 0u : 1u) << c.text;
    if (c.text.empty()) continue;
    EXPECT_EQ(p.lines[0].status, c.status) << c.text << " -> " << p.lines[0].text;
    if (!c.part.empty()) {
      EXPECT_NE(p.lines[0].text.find(c.part), std::string::npos) << c.text;
    }
  }
}

// A line break ends a line instead of separating two, so a final one adds no blank line: `S = B\n`
// has one line and `S = B\n\n` has two.
TEST(JsmCompile, LineSplitting) {
  EXPECT_TRUE(compile("").lines.empty());
  EXPECT_EQ(compile("S = B\n").lines.size(), 1u);
  EXPECT_EQ(compile("S = B\n\n").lines.size(), 2u);
  const JsmProgram crlf = compile("S = B\r\nGYRO_SENS = 2\r\n");
  ASSERT_EQ(crlf.lines.size(), 2u);
  EXPECT_EQ(crlf.lines[0].status, Status::Applied);
  EXPECT_EQ(crlf.lines[1].status, Status::Applied);
  EXPECT_EQ(crlf.settings.gyro.min_gyro_sens.x, 2.0f);
  // Compares the whole program, so a carriage return left behind in any compared field would show
  // up here even if both lines still applied.
  EXPECT_EQ(crlf, compile("S = B\nGYRO_SENS = 2\n"));
  // A comment starts inside quotes too, leaving the quoted command open.
  const JsmProgram quoted = compile("N = \"Y # Z\"");
  // The text is cut at `#` before quotes are considered, which leaves `N = "Y` with an opening
  // quote and no closing one.
  EXPECT_EQ(quoted.lines[0].status, Status::Error);
  EXPECT_EQ(quoted.lines[0].text, "a quoted command is missing its closing quote");
}

// One binding line: its status, the stored items and a note that must be there.
struct BindCase {
  std::string text;
  Status status;
  // Event and modifier of each stored action, in order. Only read for rows that expect Applied.
  std::vector<std::pair<JsmEvent, JsmActionModifier>> items;
  // Empty means no check.
  std::string note_or_text;
};

TEST(JsmCompile, BindingItems) {
  using E = JsmEvent;
  using M = JsmActionModifier;
  // How many keys a line has decides their events. One plain key gets Press, two become Tap and
  // Hold, and a third must carry its own event modifier, as in `D'`. A dash alone is a key that
  // fills a slot, so `- C` is still Tap and Hold, but a dash joined to a key is the Release action
  // modifier. A quoted command without effect drops the line when it stands alone, yet keeps its
  // Hold slot when it follows one that works, as in the `"GYRO_SENS = 2" "HELP"` row.
  const std::vector<BindCase> cases{
      {"S = B", Status::Applied, {{E::Press, M::None}}, ""},
      {"S = B C", Status::Applied, {{E::Tap, M::None}, {E::Hold, M::None}}, ""},
      {"S = B C D", Status::Error, {}, "a third key needs an event modifier"},
      {"S = B C D'",
       Status::Applied,
       {{E::Tap, M::None}, {E::Hold, M::None}, {E::Tap, M::None}},
       ""},
      {"S = B/", Status::Error, {}, "a key on release needs an action modifier"},
      {"S = ^B/", Status::Applied, {{E::Release, M::Toggle}}, ""},
      {"S = !B/", Status::Applied, {{E::Release, M::Instant}}, ""},
      {"S = CALIBRATE/", Status::Applied, {{E::Release, M::Toggle}}, "CALIBRATE does nothing here"},
      {"S = -", Status::Applied, {{E::Press, M::None}}, ""},
      {"S = -B", Status::Applied, {{E::Press, M::Release}}, ""},
      {"S = - C", Status::Applied, {{E::Tap, M::None}, {E::Hold, M::None}}, ""},
      {"S = B_", Status::Applied, {{E::Hold, M::None}}, ""},
      {"S = @Pedal_", Status::Applied, {{E::Hold, M::None}}, ""},
      {"S = @\"My Port\"", Status::Applied, {{E::Press, M::None}}, ""},
      {"S = @\"My Port", Status::Error, {}, "a quoted @name is missing its closing quote"},
      {"S = @", Status::Error, {}, "`@` needs the name of a macro port or menu entry after it"},
      {"S = !", Status::Error, {}, "a modifier needs a key after it"},
      {"S = ++", Status::Applied, {{E::Turbo, M::None}}, ""},
      {"S = ^\"GYRO_SENS = 2\"", Status::Error, {}, "a command in quotes can only be instant"},
      {"S = \"GYRO_SENS = 2\"",
       Status::Applied,
       {{E::Press, M::Instant}},
       "use a modeshift (`ZL,GYRO_SENS = …`)"},
      {"S = \"MIDI_CHANNEL = 2\"", Status::Error, {}, "can't be changed by a button"},
      {"S = \"GYRO_SENS = x\"", Status::Error, {}, "in `\"GYRO_SENS = x\"`: "},
      {"S = \"HELP\"",
       Status::NoEffect,
       {},
       "`HELP` does nothing here — it is a JSM console command"},
      {"S = \"  set_motion_stick_neutral \"", Status::Applied, {{E::Press, M::Instant}}, ""},
      {"S = \"GYRO_SENS = 2\" \"HELP\"",
       Status::Applied,
       {{E::Tap, M::Instant}, {E::Hold, M::Instant}},
       "`HELP` does nothing here"},
      {"S = \"FOO = 1\"", Status::NoEffect, {}, "it is not a command this module runs"},
      {"S = \"TICK_TIME = 1\"", Status::NoEffect, {}, "that setting isn't live here"},
      {"S = \"reset_mappings\"", Status::Applied, {{E::Press, M::Instant}}, ""},
      {"S = N5", Status::NoEffect, {}, "N5: numpad keys"},
      {"S = FLICK_X", Status::Error, {}, "a flick is FLICK_R or FLICK_L"},
      {"S = BLAH", Status::Error, {}, "`BLAH` isn't a key, button or action JSM can bind"},
      {"S = MIDI_PB", Status::Error, {}, "say which: `MIDI_PB_UP` or `MIDI_PB_DOWN`"},
      {"MIDI_PB = MIDI_PB", Status::Applied, {{E::Press, M::None}}, ""},
      {"S = MIDI_C4", Status::Applied, {{E::Press, M::None}}, "MIDI reaches a synth or DAW"},
      {"S = X_A", Status::Applied, {{E::Press, M::None}}, "needs a virtual pad wired downstream"},
      {"CAPTURE = SPACE", Status::Applied, {{E::Press, M::None}}, ""},
  };
  for (const BindCase& c : cases) {
    const JsmProgram p = compile(c.text);
    ASSERT_EQ(p.lines.size(), 1u) << c.text;
    const JsmLineResult& line = p.lines[0];
    EXPECT_EQ(line.status, c.status) << c.text << " -> " << line.text;
    if (!c.note_or_text.empty()) {
      // Accepts the wording in either place, so a row doesn't state whether the status text or a
      // note carries it.
      EXPECT_TRUE(line.text.find(c.note_or_text) != std::string::npos ||
                  has_note(line, c.note_or_text))
          << c.text << " -> " << line.text;
    }
    // NoEffect counts here as well as Error: neither may leave a binding behind, even a partial
    // one.
    if (c.status != Status::Applied) {
      EXPECT_TRUE(p.bindings.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(p.bindings.size(), 1u) << c.text;
    const auto& actions = p.bindings[0].actions;
    // Stops the test on a differing count, since the loop indexes the expected items by the
    // position of the stored ones.
    ASSERT_EQ(actions.size(), c.items.size()) << c.text;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i].event, c.items[i].first) << c.text << " item " << i;
      EXPECT_EQ(actions[i].action_modifier, c.items[i].second) << c.text << " item " << i;
    }
  }
}

TEST(JsmCompile, ItemTargets) {
  const JsmProgram minus = compile("S = -");
  // The dash still compiles to a real target, which is what lets it occupy a tap or hold slot.
  EXPECT_EQ(minus.bindings[0].actions[0].target.kind, OK::Pin);
  const JsmProgram port = compile("S = @Pedal_");
  // The action keeps the port's id, not the name written after `@`.
  EXPECT_EQ(port.bindings[0].actions[0].target.name, "macro:0000002a");
  const JsmProgram reset = compile("S = \"reset_mappings\"");
  EXPECT_EQ(reset.bindings[0].actions[0].target.kind, OK::Reset);
  const JsmProgram assign = compile("S = \"gyro_sens = 2\"");
  EXPECT_EQ(assign.bindings[0].actions[0].target.kind, OK::SettingAssignment);
  // The name is stored in its upper-case form although the line wrote it in lower case. The value
  // stays as text.
  EXPECT_EQ(assign.bindings[0].actions[0].target.name, "GYRO_SENS");
  EXPECT_EQ(assign.bindings[0].actions[0].target.value, "2");
  const JsmProgram tab = compile("S = \"other.txt\"", {{"Other", "E = C"}});
  EXPECT_EQ(tab.bindings[0].actions[0].target.kind, OK::TabSwitch);
  // Stores the name as the tab list spells it, not the word `other.txt` from the line.
  EXPECT_EQ(tab.bindings[0].actions[0].target.name, "Other");
  // A MIDI item becomes its pin on the tab's channel; a pitch-bend half a value on the bend.
  const JsmProgram midi = compile("MIDI_CHANNEL = 3\nS = MIDI_C4\nE = MIDI_PB_DOWN");
  ASSERT_EQ(midi.bindings.size(), 2u);
  // Channel 3 comes from the MIDI_CHANNEL line above the binding, and C4 is note 60.
  EXPECT_EQ(midi.bindings[0].actions[0].target.name, "midi:note:3:60");
  EXPECT_EQ(midi.bindings[0].actions[0].target.kind, OK::Pin);
  EXPECT_EQ(midi.bindings[0].actions[0].target.name.rfind("midi:note:", 0), 0u);
  EXPECT_EQ(midi.bindings[1].actions[0].target.kind, OK::PinValue);
  // The down half of the bend is the negative end, so the action needs a value beside its pin.
  EXPECT_EQ(midi.bindings[1].actions[0].target.pin_value, -1.0f);
  // "@" MIDI items: one channel is sent, any channel is refused.
  EXPECT_EQ(compile("S = @\"midi:cc:1:7\"").lines[0].status, Status::Applied);
  EXPECT_EQ(compile("S = @\"midi:cc:*:7\"").lines[0].status, Status::Error);
}

// Seven lines leave six bindings, because the second `S,E` replaces the first. `E,S` is a
// different trigger from `S,E`: the order of a chord's keys matters, and so does the kind that
// joins them.
TEST(JsmCompile, TriggersReplacementAndKeys) {
  const JsmProgram p = compile("S,S = B\nS,E = C\nS,E = D\nE,S = D\nS+E = E\nS*E = F\nR = G");
  ASSERT_EQ(p.lines.size(), 7u);
  EXPECT_TRUE(has_note(p.lines[1], "replaced by the binding on line 3"));
  EXPECT_FALSE(has_note(p.lines[2], "replaced"));
  ASSERT_EQ(p.bindings.size(), 6u);
  EXPECT_EQ(p.bindings[0].chord, JsmChordKind::DoublePress);
  // A double press repeats its first key, so no second key is stored.
  EXPECT_FALSE(p.bindings[0].second_key.has_value());
  EXPECT_EQ(p.bindings[1].chord, JsmChordKind::Chord);  // the replacement, appended
  EXPECT_EQ(p.bindings[1].line, 2u);
  EXPECT_EQ(p.bindings[2].chord, JsmChordKind::Chord);
  EXPECT_EQ(p.bindings[2].line, 3u);
  EXPECT_EQ(p.bindings[3].chord, JsmChordKind::Simultaneous);
  EXPECT_EQ(p.bindings[4].chord, JsmChordKind::StarCombination);
  // S and E recur in line after line but are entered once each.
  EXPECT_EQ(p.used_keys.size(), 3u);  // A, B and R
  // S leads `S,E` and E leads `E,S`, so both are modifiers. R has only a plain binding and is not.
  EXPECT_TRUE(is_chord_modifier(p, JsmTarget::button(JsmButton::S)));
  EXPECT_TRUE(is_chord_modifier(p, JsmTarget::button(JsmButton::E)));
  EXPECT_FALSE(is_chord_modifier(p, JsmTarget::button(JsmButton::R)));
}

TEST(JsmCompile, ChordSettings) {
  const JsmProgram p =
      compile("ZL,GYRO_SENS = 2\nZL,GYRO_SENS = x\nZL,GYRO_OFF = @Pedal\nQ,GYRO_SENS = 2");
  // Four lines give two entries. The value `x` and the unknown button `Q` are rejected at compile
  // time and never reach the tick.
  ASSERT_EQ(p.chord_settings.size(), 2u);
  EXPECT_EQ(p.lines[1].status, Status::Error);
  EXPECT_EQ(p.chord_settings[0].setting_text, "GYRO_SENS");
  EXPECT_EQ(p.chord_settings[0].value_text, "2");
  // The port is stored as the macro pin the tick reads, so the chord setting takes effect.
  EXPECT_EQ(p.lines[2].status, Status::Applied) << p.lines[2].text;
  EXPECT_EQ(p.chord_settings[1].value_text, "@macro:0000002a");
  EXPECT_EQ(p.settings.gyro.min_gyro_sens.x, 0.0f);  // a chord leaves the tab's settings alone
  EXPECT_EQ(p.lines[3].status, Status::Error);
  EXPECT_EQ(p.lines[3].text, "`Q` isn't a button");
  // ZL alone. The rejected `Q` line contributes no key.
  EXPECT_EQ(p.used_keys.size(), 1u);

  JsmTickSettings tick;
  const JsmTarget zl = JsmTarget::button(JsmButton::ZL);
  resolve_jsm_settings(tick, p, {}, std::vector<JsmTarget>{zl});
  // Guards the dereference on the next line, as the gyro button is optional.
  ASSERT_TRUE(tick.settings.gyro.gyro_button.has_value());
  EXPECT_EQ(tick.settings.gyro.gyro_button->button.target.code, JsmButton::MacroPort);
  // Both chord settings of ZL act in the same tick: the sensitivity becomes 2 here while the
  // program's own value, checked above, stays 0.
  EXPECT_EQ(tick.settings.gyro.min_gyro_sens.x, 2.0f);
}

TEST(JsmCompile, TabReferences) {
  const std::vector<JsmTab> tabs{{"Main", "other.txt"},
                                 {"Other", "GYRO_SENS = 3\nS = B\nbad line\nmore.txt"}};
  // The folder part, with either kind of slash, and the letter case of both name and extension are
  // ignored, so all three words find the tab Other.
  for (const char* word : {"other.txt", "folder/Other.TXT", "c:\\cfg\\OTHER.txt"}) {
    const JsmProgram p = compile(word, tabs);
    ASSERT_EQ(p.lines.size(), 1u);
    // The reference applies even though the tab has errors inside; those are reported as a note.
    // The two counted are `bad line` and `more.txt`, which names no tab in the list.
    EXPECT_EQ(p.lines[0].status, Status::Applied) << word << " " << p.lines[0].text;
    EXPECT_EQ(p.settings.gyro.min_gyro_sens.x, 3.0f);
    ASSERT_EQ(p.bindings.size(), 1u);
    EXPECT_EQ(p.bindings[0].line, 1u);       // its own tab's line
    EXPECT_EQ(p.bindings[0].note_line, 0u);  // notes go to the including line
    EXPECT_TRUE(has_note(p.lines[0], "tab `Other` has 2 lines with errors of its own"));
    EXPECT_TRUE(has_note(p.lines[0], "applies everything in tab `Other` here"));
  }
  const JsmProgram none = compile("nope.txt", tabs);
  EXPECT_EQ(none.lines[0].text, "no tab called `nope` — the tabs here are Main, Other");
  // Once the folder and extension are taken off, no name is left to look up, which gets a message
  // different from that of an unknown tab.
  EXPECT_EQ(compile("/.txt", tabs).lines[0].text, "`/.txt` doesn't name a config");
  EXPECT_EQ(compile("x.txt").lines[0].text,
            "no tab called `x` — this module holds each config as a tab, so load `x.txt` into "
            "one and it will be found");

  // A later binding replacing an included one notes the including line, and so does P1.
  const std::vector<JsmTab> tabs2{{"Inc", "\n\nRLEFT = B\nS = C"}};
  const JsmProgram p = compile("RIGHT_STICK_MODE = AIM\ninc.txt\nS = D", tabs2);
  // The included `S = C` is line index 3 of its own tab, and this program has only three results,
  // indices 0 to 2. Notes must therefore go by note_line, which is 1 here, and not by the
  // binding's own line.
  EXPECT_TRUE(has_note(p.lines[1], "replaced by the binding on line 3"));
  EXPECT_TRUE(has_note(p.lines[1], "RIGHT_STICK_MODE isn't a digital mode"));
  // RLEFT is line index 2 in the included tab, so a note filed under that number would land
  // wrongly on `S = D`.
  EXPECT_FALSE(has_note(p.lines[2], "RIGHT_STICK_MODE"));
}

TEST(JsmCompile, TabListAndIncludeBudget) {
  std::vector<JsmTab> tabs;
  for (int i = 0; i < 40; ++i) tabs.push_back({"t" + std::to_string(i), ""});
  const std::string listed = compile("zz.txt", tabs).lines[0].text;
  // Forty tabs are named t0 to t39 and the list stops after 32, so t31 is the last one shown
  // before the ellipsis.
  EXPECT_NE(listed.find("t31, …"), std::string::npos);
  EXPECT_EQ(listed.find("t32"), std::string::npos);

  // A 3 MiB tab included three times passes the 8 MiB budget on the third reference.
  const std::string big(3u << 20, '\n');
  // The tab holds nothing but line breaks, so it adds size without adding settings or bindings.
  // Two references come to a little over 6 MiB with the tab's own text, and a third would reach 9.
  const std::vector<JsmTab> bigtabs{{"Big", big}};
  const JsmProgram p = compile("big.txt\nbig.txt\nbig.txt", bigtabs);
  EXPECT_EQ(p.lines[0].status, Status::Applied);
  EXPECT_EQ(p.lines[1].status, Status::Applied);
  EXPECT_EQ(p.lines[2].status, Status::Error);
  EXPECT_EQ(p.lines[2].text,
            "`big.txt` is not applied: this tab already includes more than 8 MiB of other tabs");
}

TEST(JsmCompile, ResetMappings) {
  const JsmProgram first = compile("RESET_MAPPINGS");
  EXPECT_EQ(first.lines[0].status, Status::Applied);
  EXPECT_TRUE(has_note(first.lines[0], "nothing above it to reset"));
  // One setting, one binding and one chord setting stand above the reset, so each kind of state
  // has something to lose, and a binding below it shows that compiling carries on.
  const JsmProgram later = compile("GYRO_SENS = 2\nS = B\nL,GYRO_SENS = 3\nreset_mappings\nN = Y");
  EXPECT_FALSE(has_note(later.lines[3], "nothing above it to reset"));
  EXPECT_EQ(later.settings, JsmSettings{});
  ASSERT_EQ(later.bindings.size(), 1u);
  EXPECT_TRUE(later.chord_settings.empty());
  // Only N is left; the keys S and L go together with the lines that used them.
  EXPECT_EQ(later.used_keys.size(), 1u);
}

TEST(JsmCompile, DigitalKeyWarnings) {
  const JsmProgram stick = compile("RIGHT_STICK_MODE = AIM\nRLEFT = A\nLLEFT = B");
  EXPECT_TRUE(
      has_note(stick.lines[1], "RIGHT_STICK_MODE isn't a digital mode, so `RLEFT` never fires"));
  // The text changes the right stick's mode only, so the left stick's direction key gets no
  // warning.
  EXPECT_FALSE(has_note(stick.lines[2], "STICK_MODE"));
  const JsmProgram full = compile("ZLF = A\nZR_MODE = NO_SKIP\nZRF = B");
  // The default mode is enough to trigger the warning; no ZL_MODE line is needed. ZR has a mode
  // that allows its full pull, so `ZRF` stays without this note.
  EXPECT_TRUE(has_note(full.lines[0], "ZL_MODE is NO_FULL (JSM's default), so `ZLF` never fires"));
  EXPECT_FALSE(has_note(full.lines[2], "NO_FULL"));
  // Both keys of a chord are looked at, and the note is not repeated.
  const JsmProgram chord = compile("RIGHT_STICK_MODE = AIM\nRLEFT,RLEFT = A\nRUP,RLEFT = B");
  // One note for RUP and one for RLEFT. The exact count would also catch a note added twice.
  EXPECT_EQ(chord.lines[2].notes.size(), 2u);
}

TEST(JsmCompile, SensitivityOverrides) {
  const JsmProgram p = compile("S = B\nMIN_GYRO_SENS = 1\nMAX_GYRO_SENS = 2\nN = Y\nGYRO_SENS = 3");
  EXPECT_TRUE(has_note(p.lines[1], "thrown away by GYRO_SENS on line 5"));
  EXPECT_TRUE(has_note(p.lines[2], "thrown away by GYRO_SENS on line 5"));
  EXPECT_TRUE(has_note(p.lines[4], "replacing lines 2 and 3 above"));
  const JsmProgram twice = compile("S = B\nGYRO_SENS = 1\nN = Y\nGYRO_SENS = 2");
  // An exact count, so the lost line is told once and not once per limit that GYRO_SENS covers.
  EXPECT_EQ(twice.lines[1].notes.size(), 1u);
  EXPECT_TRUE(has_note(twice.lines[3], "replacing line 2 above"));
  // Repeating the same setting has its own wording, separate from that for one setting overriding
  // another.
  const JsmProgram min = compile("MIN_GYRO_SENS = 1\nMIN_GYRO_SENS = 2");
  EXPECT_TRUE(
      has_note(min.lines[0], "MIN_GYRO_SENS is set again on line 2, which is the one that counts"));
  // The reset already cleared the first value, so the later line overrides nothing and neither
  // gets a note.
  const JsmProgram reset = compile("GYRO_SENS = 1\nRESET_MAPPINGS\nGYRO_SENS = 2");
  EXPECT_TRUE(reset.lines[0].notes.empty());
  EXPECT_TRUE(reset.lines[2].notes.empty());
}

TEST(JsmCompile, AnalogKeys) {
  const JsmProgram p = compile(
      "@Pedal = X_RT\n@Pedal>30 = X_RT\nMIDI_CC1 = X_LT\nMIDI_CC2 = SPACE\nMIDI_C4 = X_LT\n"
      "MIDI_PB = MIDI_PB");
  // The continuous keys whose items all carry a value.
  std::vector<JsmTarget> expected;
  for (const JsmBinding& b : p.bindings) {
    if (b.line == 0 || b.line == 2 || b.line == 5) expected.push_back(b.first_key);
  }
  // Equal sizes plus the containment check below compare the two as sets, leaving the order of
  // analog_keys open.
  EXPECT_EQ(p.analog_keys.size(), expected.size());
  for (const JsmTarget& k : expected) EXPECT_TRUE(JsmTarget::contained_in(k, p.analog_keys));
}

// The text mixes a setting, a binding, a chord setting, a port trigger and an included tab, so the
// comparison covers several parts of the program at once.
TEST(JsmCompile, SameInputsSameProgram) {
  const std::string text = "GYRO_SENS = 2\nS = B C\nL,GYRO_SENS = 3\n@Pedal = X_A\nother.txt\n";
  const std::vector<JsmTab> tabs{{"Other", "R = FLICK_R90"}};
  EXPECT_EQ(compile(text, tabs), compile(text, tabs));
}

// The settings of a tick: overrides, then chord settings of held keys in press order.
TEST(JsmEffectiveSettings, Precedence) {
  const JsmProgram p =
      compile("GYRO_SENS = 1\nL,GYRO_SENS = 2\nR,GYRO_SENS = 3\nZL,RIGHT_STICK_MODE = FLICK");
  const JsmTarget l = JsmTarget::button(JsmButton::L);
  const JsmTarget r = JsmTarget::button(JsmButton::R);
  const JsmTarget zl = JsmTarget::button(JsmButton::ZL);
  // Starts from a fresh result on each call, so nothing from an earlier case can carry over.
  auto sens = [](const std::vector<JsmSettingOverride>& o, const std::vector<JsmTarget>& held,
                 const JsmProgram& prog) {
    JsmTickSettings t;
    resolve_jsm_settings(t, prog, o, held);
    return t;
  };
  const std::vector<JsmSettingOverride> five{{"GYRO_SENS", "5", classify_jsm_setting("GYRO_SENS")}};
  // Two ways for an override to be unusable: a name that is no setting, and a known setting with a
  // value that doesn't parse. Both are passed over, leaving the tab's own 1.
  const std::vector<JsmSettingOverride> bad{{"NOT_A_SETTING", "5", std::nullopt},
                                            {"GYRO_SENS", "x", classify_jsm_setting("GYRO_SENS")}};
  struct Case {
    std::vector<JsmSettingOverride> overrides;
    std::vector<JsmTarget> held;
    float sens;
  };
  // The key held last wins, so L then R gives 3 and R then L gives 2. With the override of 5 and L
  // held the result is 2, because chord settings are applied after overrides.
  const std::vector<Case> cases{
      {{}, {}, 1.0f},   {{}, {l, r}, 3.0f}, {{}, {r, l}, 2.0f},
      {five, {}, 5.0f}, {five, {l}, 2.0f},  {bad, {}, 1.0f},
  };
  for (const Case& c : cases) {
    const JsmTickSettings t = sens(c.overrides, c.held, p);
    EXPECT_EQ(t.settings.gyro.min_gyro_sens.x, c.sens);
    // The flags follow chords that set a stick mode, so a chord that changes only the sensitivity
    // leaves them down.
    EXPECT_FALSE(t.left_mode_by_chord);
    EXPECT_FALSE(t.right_mode_by_chord);
  }
  const JsmTickSettings none = sens({}, {}, p);
  // With no overrides and no held keys, the tick's settings must equal the program's in every
  // compared field.
  EXPECT_EQ(none.settings, p.settings);
  const JsmTickSettings flick = sens({}, {zl}, p);
  // Only the stick whose mode the held chord changed is flagged.
  EXPECT_TRUE(flick.right_mode_by_chord);
  EXPECT_FALSE(flick.left_mode_by_chord);
  EXPECT_EQ(flick.settings.sticks.right_stick.mode.code, JsmStickModeCode::Flick);
}

}  // namespace
}  // namespace tavix::graph::jsm
