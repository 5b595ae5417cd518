/*
 * Compiles the text of a config tab into a JsmProgram: settings, bindings, chord settings, key
 * lists and one result per line. Compiler takes the lines in order and applies each to the program
 * so far, so a later line can override an earlier one; passes after the last line then add notes
 * that need the final settings, turn MIDI targets into pins and collect the analog keys. A line
 * naming another tab compiles that tab through compile_jsm_tab and merges the outcome. At run time
 * resolve_jsm_settings lays overrides and held chords over the compiled settings. Line indices are
 * stored from 0 and printed from 1.
 */
#include "tavix/graph/modules/jsm/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tavix/graph/modules/jsm/console.h"
#include "tavix/graph/modules/jsm/midi.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"
#include "tavix/graph/modules/jsm/values.h"

namespace tavix::graph::jsm {

namespace {

using S = JsmLineStatus;
using OK = JsmOutput::Kind;
using Src = JsmSource::Kind;

constexpr std::string_view kNotACommand = "this line doesn't look like a command";
constexpr std::string_view kPadNote =
    "needs a virtual pad wired downstream to reach anything; `X_` and `PS_` names are the same "
    "pin (as in JSM), so wiring decides which pad it reaches";
constexpr std::string_view kMidiNote =
    "MIDI reaches a synth or DAW through a MIDI Out wired downstream of this module — it is sent "
    "even with that node's Thru off, since this module produced it";
constexpr std::string_view kCalibrateNote =
    "CALIBRATE does nothing here — the device card owns gyro calibration";

// Keeps a vector as a small set in order of first insertion. The key lists of the program are
// filled through here, so a key used by several lines appears once.
void insert_key(std::vector<JsmTarget>& set, const JsmTarget& key) {
  if (!JsmTarget::contained_in(key, set)) set.push_back(key);
}

// Drops a note the line already carries. Bindings from an included tab share one note_line, so the
// same remark can reach that line many times.
void add_note(JsmLineResult& line, std::string note) {
  if (std::find(line.notes.begin(), line.notes.end(), note) == line.notes.end()) {
    line.notes.push_back(std::move(note));
  }
}

JsmLineResult error(std::string text) {
  return JsmLineResult{S::Error, std::move(text), {}};
}

// i must be inside the text and on the first byte of a character, because the character is decoded
// from there.
bool is_white(std::string_view text, std::size_t i) {
  return is_jsm_white_space(jsm_char_at(text, i).cp);
}

// Steps by whole characters rather than bytes, so p stays on a character boundary. At the end of
// the text p equals text.size(), which callers test for before they read.
std::size_t skip_white(std::string_view text, std::size_t p) {
  while (p < text.size() && is_white(text, p)) p += jsm_char_at(text, p).length;
  return p;
}

bool only_white_from(std::string_view text, std::size_t p) {
  return skip_white(text, p) >= text.size();
}

// Goes by the spelling of the pin name alone and is case-sensitive. It decides only whether
// binding_notes adds the note about the virtual pad.
bool is_pad_pin(std::string_view name) {
  return name.size() >= 4 && (name.starts_with("btn_") || name.starts_with("dpad") ||
                              name.ends_with("_trigger") || name.ends_with("_stick"));
}

bool is_setting(const JsmSettingKey& key, JsmSettingGroup group, std::uint8_t index) {
  return key.group == group && key.index == index;
}
// chord_setting and quoted_command refuse these two settings, since a channel that changes while a
// note sounds would send the note's end elsewhere. A plain line may still set them.
bool is_midi_channel_setting(const JsmSettingKey& key) {
  return is_setting(key, JsmSettingGroup::Midi, 14) || is_setting(key, JsmSettingGroup::Midi, 15);
}

// Which sensitivity names a line sets, for the override notes after the last line.
enum class SensTag : std::uint8_t { None, Min, Max, Both, Reset };

// The ellipsis appears only when names were left out, so a list that fits exactly ends without
// one.
std::string list_tab_names(std::span<const JsmTab> tabs) {
  std::string out;
  const std::size_t n = std::min(tabs.size(), kJsmListedTabNames);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += tabs[i].name;
  }
  if (tabs.size() > n) out += ", …";
  return out;
}

// Holds the state of compiling one tab into a program it doesn't own. The program, the tabs and
// the ports must outlive it, as it keeps a reference and spans. One call of run does all the work,
// with tags_ growing in step with p_.lines.
class Compiler {
 public:
  Compiler(JsmProgram& program, std::span<const JsmTab> tabs, std::span<const JsmPortRef> ports,
           std::size_t budget_used)
      : p_(program), tabs_(tabs), ports_(ports), budget_used_(budget_used) {}

  // Splits at line feeds. A final line feed adds no extra line, so "a\n" gives one result and
  // "a\n\nb" gives three, the middle one blank; empty text gives none. The result at index i
  // therefore belongs to line i + 1 of the editor's text.
  void run(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // end is below text.size() only when a line feed was found, so a carriage return is cut here
      // just as half of a line ending.
      if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
      compile_line(line);
      start = next;
    }
    // These passes wait for the last line because a setting further down still counts for bindings
    // above it. midi_items must come before analog_keys, which recognises pin targets and would
    // turn down a target still marked as MIDI.
    digital_key_notes();
    sensitivity_notes();
    midi_items();
    analog_keys();
  }

 private:
  // The line being compiled has this index, because its result is appended only after
  // classify_line returns. Until then p_.lines has no entry for it, so notes for the current line
  // go into the local result.
  std::uint32_t index() const { return static_cast<std::uint32_t>(p_.lines.size()); }

  void compile_line(std::string_view raw) {
    SensTag tag = SensTag::None;
    JsmLineResult result = classify_line(raw, tag);
    // Waiting for a port is recognised by its sentence in the error text. A message that should
    // end as Pending has to contain that constant, as the last one in port_item does; rewording it
    // there alone would turn the line back into an error.
    if (result.status == S::Error &&
        result.text.find(kJsmPortPendingSentence) != std::string::npos) {
      result.status = S::Pending;
    }
    p_.lines.push_back(std::move(result));
    // One tag is pushed per result, so sensitivity_notes can use a single index for both vectors.
    tags_.push_back(tag);
  }

  static std::string_view content(std::string_view raw) {
    // The first # ends the content before quotes are looked at.
    if (const std::size_t hash = raw.find('#'); hash != std::string_view::npos) {
      raw = raw.substr(0, hash);
    }
    return jsm_trim(raw);
  }

  JsmLineResult classify_line(std::string_view raw, SensTag& tag) {
    const std::string_view line = content(raw);
    if (line.empty()) return {};
    // Only the first = splits the line, so a binding such as `S = "GYRO_SENS = 2"` keeps the whole
    // quoted assignment on its right side.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // The tag is set before it is known whether the line succeeds; sensitivity_notes later skips
      // lines that weren't applied.
      if (ieq(line, "RESET_MAPPINGS")) tag = SensTag::Reset;
      return bare_word(line);
    }
    const std::string_view left = jsm_trim(line.substr(0, eq));
    const std::string_view right = jsm_trim(line.substr(eq + 1));
    // A left side with a comma or plus gets no tag: `ZL,GYRO_SENS = 1` changes the value only
    // while the button is held and overrides no earlier line.
    if (left.find(',') == std::string_view::npos && left.find('+') == std::string_view::npos) {
      if (ieq(left, "MIN_GYRO_SENS")) tag = SensTag::Min;
      if (ieq(left, "MAX_GYRO_SENS")) tag = SensTag::Max;
      if (ieq(left, "GYRO_SENS")) tag = SensTag::Both;
    }
    return left_side(left, right);
  }

  // Reads one word, or two words with a separator, and picks the handler. `S` goes to one_word,
  // `ZL,GYRO_SENS` to chord_setting and `L+R` to binding, because the second word decides between
  // a setting and a key. Anything left after the second word refuses the line.
  JsmLineResult left_side(std::string_view left, std::string_view right) {
    std::size_t pos = 0;
    const std::optional<std::string> first = read_jsm_token(left, pos);
    if (!first) return error(std::string(kNotACommand));
    pos = skip_white(left, pos);
    if (pos >= left.size()) return one_word(*first, right);
    const char sep = left[pos];
    if (sep != '*' && sep != '+' && sep != ',') return error(std::string(kNotACommand));
    ++pos;
    const std::optional<std::string> second = read_jsm_token(left, pos);
    if (!second || !only_white_from(left, pos)) return error(std::string(kNotACommand));
    const std::optional<JsmSettingKey> key = classify_jsm_setting(*second);
    if (!key) return binding(*first, std::pair{sep, std::string_view(*second)}, right);
    // `ZL+GYRO_SENS = 1` ends here: the separators * and + join two buttons and have no meaning
    // for a setting.
    if (sep != ',') return error("only a chord (`button,SETTING`) can change a setting");
    return chord_setting(*first, *second, *key, right);
  }

  // A setting name is tried before a key, so a word that could be both is a setting. Port names in
  // the value are checked and replaced first, and the setting is applied from that checked value.
  JsmLineResult one_word(const std::string& word, std::string_view right) {
    const std::optional<JsmSettingKey> key = classify_jsm_setting(word);
    if (!key) return binding(word, std::nullopt, right);
    const auto value = check_jsm_port_value(*key, right, ports_);
    if (!value) return error(value.error());
    return apply_jsm_setting(word, *value, *key, p_.settings);
  }

  JsmLineResult chord_setting(const std::string& button, const std::string& name,
                              const JsmSettingKey& key, std::string_view right) {
    const auto target = parse_jsm_trigger_key(button, ports_);
    if (!target) return error(target.error());
    // The button counts as used from here on, even if the value turns out to be refused below.
    insert_key(p_.used_keys, *target);
    const auto value = check_jsm_port_value(key, right, ports_);
    if (!value) return error(value.error());
    if (is_midi_channel_setting(key)) {
      return error(fmt::format(
          "`{}` can't change with a chord — a note started on one channel has to stop on it. "
          "Name the channel on the binding instead (`MIDI_C4_CH10`)",
          name));
    }
    // The value is tried on a copy, which yields the same checks and messages as a plain line
    // without changing the tab's own settings. resolve_jsm_settings applies the stored value while
    // the button is held.
    JsmSettings scratch = p_.settings;
    JsmLineResult result = apply_jsm_setting(name, *value, key, scratch);
    if (result.status == S::Applied) {
      // The checked value: a port name is already the macro pin the tick reads.
      p_.chord_settings.push_back(JsmChordSetting{name, *value, key, *target});
    }
    return result;
  }

  void reset_program(JsmLineResult& result) {
    // Tested before the clearing below, which would make the condition true every time.
    if (p_.bindings.empty() && p_.chord_settings.empty() && p_.settings == JsmSettings{}) {
      result.notes.emplace_back(kJsmNothingToResetNote);
    }
    p_.bindings.clear();
    p_.chord_settings.clear();
    p_.used_keys.clear();
    p_.analog_keys.clear();
    // Goes back to the built-in defaults, not to the base settings the compile may have started
    // from. The line results stay, since every line still needs its own.
    p_.settings = JsmSettings{};
    result.status = S::Applied;
  }

  // The order of the tests decides which meaning wins: the gyro button word, a setting name, a
  // console word, and last a tab name.
  JsmLineResult bare_word(std::string_view line) {
    if (ieq(line, "NO_GYRO_BUTTON")) {
      p_.settings.gyro.gyro_button.reset();
      return JsmLineResult{S::Applied, {}, {}};
    }
    if (classify_jsm_setting(line)) {
      return JsmLineResult{
          S::NoEffect,
          "printing a setting's value is a console thing; the editor shows the config instead",
          {}};
    }
    if (const std::optional<JsmConsoleWord> word = jsm_console_word(line)) {
      JsmLineResult result{word->status, std::string(word->text), {}};
      for (std::string_view note : word->notes) result.notes.emplace_back(note);
      switch (word->action) {
        case JsmConsoleAction::ResetMappings:
          reset_program(result);
          break;
        case JsmConsoleAction::OneEuroFilter:
          p_.settings.accel.one_euro_filter = 1;
          break;
        case JsmConsoleAction::SetMotionNeutral:
          p_.neutral_at_load = true;
          break;
        case JsmConsoleAction::None:
          break;
      }
      return result;
    }
    // A word without .txt or a slash in it comes back as NotTab, so a mistyped command gets the
    // general message instead of one about tabs.
    JsmTabRef ref = resolve_jsm_tab_name(line, tabs_);
    if (ref.state == JsmTabRef::State::NotTab) {
      return error(fmt::format("`{}` isn't a button, setting or command", line));
    }
    if (ref.state == JsmTabRef::State::Error) return error(std::move(ref.text));
    return include_tab(line, ref);
  }

  // Merges another tab as if its lines stood here. ref.text is the tab's name in its own spelling,
  // so the exact comparison below finds the tab that resolve_jsm_tab_name chose; with two equal
  // names both take the first.
  JsmLineResult include_tab(std::string_view word, const JsmTabRef& ref) {
    const JsmTab* tab = nullptr;
    for (const JsmTab& t : tabs_) {
      if (t.name == ref.text) {
        tab = &t;
        break;
      }
    }
    if (tab == nullptr) return error(fmt::format("no tab called `{}`", ref.text));
    // Every reference is followed, but the text compiled for this tab stays bounded, so that a
    // tab naming a large tab many times cannot stall the thread that compiles it.
    if (tab->text.size() > kJsmIncludeBudget - std::min(budget_used_, kJsmIncludeBudget)) {
      return error(fmt::format(
          "`{}` is not applied: this tab already includes more than 8 MiB of other tabs", word));
    }
    // Repeated references add up. With the 8 MiB the message names, 3 used and a tab of 4, the
    // first reference fits and the second finds 1 left and is refused. The min in the test above
    // keeps the unsigned subtraction from wrapping once the budget is exceeded.
    budget_used_ += tab->text.size();
    // Passing no tabs means that a tab named inside the included one isn't found, so the recursion
    // is one level deep and two tabs naming each other can't loop. The current settings serve as
    // base, so the included lines build on them. Its own final passes run here, so its MIDI
    // targets arrive as finished pins, on the channel that held at its end.
    JsmProgram inc = compile_jsm_tab(tab->text, {}, ports_, &p_.settings);
    const std::uint32_t here = index();
    p_.settings = inc.settings;
    for (JsmBinding& b : inc.bindings) {
      // An included binding displaces an earlier one with the same trigger, which keeps at most
      // one binding per trigger. Unlike in binding, the displaced line gets no note.
      std::erase_if(p_.bindings, [&](const JsmBinding& old) { return same_jsm_trigger(old, b); });
      // Notes must land on the line that names the tab, because the binding's own line number
      // counts in the other tab's text and could miss p_.lines altogether.
      b.note_line = here;
      p_.bindings.push_back(std::move(b));
    }
    // Appended behind the existing ones, so for the same button and setting the included value is
    // applied later and wins.
    for (JsmChordSetting& c : inc.chord_settings) p_.chord_settings.push_back(std::move(c));
    for (const JsmTarget& k : inc.used_keys) insert_key(p_.used_keys, k);
    for (const JsmTarget& k : inc.analog_keys) insert_key(p_.analog_keys, k);
    if (inc.neutral_at_load) p_.neutral_at_load = true;
    JsmLineResult result{S::Applied, {}, {}};
    // Pending lines are not counted, so a port that isn't there yet raises no alarm here.
    const auto errors = std::count_if(inc.lines.begin(), inc.lines.end(),
                                      [](const JsmLineResult& l) { return l.status == S::Error; });
    if (errors > 0) {
      result.notes.push_back(
          fmt::format("tab `{}` has {} line{} with errors of its own — open that tab to see them",
                      tab->name, errors, errors == 1 ? "" : "s"));
    }
    result.notes.push_back(fmt::format(
        "applies everything in tab `{0}` here, as JSM would by loading that file. A config naming "
        "another one INSIDE `{0}` is not followed, so the chain stops here.",
        tab->name));
    return result;
  }

  // --- binding lines ---------------------------------------------------------------------

  struct Item {
    JsmAction action;
    bool quoted = false;  // a quoted command
  };

  // Chooses the more useful refusal. A word that reads as a MIDI name, but a faulty one or a
  // tempo, keeps the parser's own text; for other words the general message fits better, as the
  // left side could also have been meant as a setting or command. A word starting with @ keeps the
  // parser's text too.
  std::expected<JsmTarget, std::string> first_key(std::string_view word) {
    auto key = parse_jsm_trigger_key(word, ports_);
    if (key || word.starts_with('@')) return key;
    const JsmMidiRead midi = read_jsm_midi_name(word);
    const bool own = midi.state == JsmMidiReadState::Error ||
                     (midi.state == JsmMidiReadState::Name && midi.name.kind == JsmMidiKind::Tempo);
    if (own) return key;
    return std::unexpected(fmt::format("`{}` isn't a button, setting or command", word));
  }

  // Builds one binding. The refusals come first and leave the program unchanged; then notes are
  // written and keys recorded, and only a line with something usable replaces an older binding and
  // is stored.
  JsmLineResult binding(std::string_view first,
                        std::optional<std::pair<char, std::string_view>> second,
                        std::string_view right) {
    JsmBinding b;
    b.line = index();
    b.note_line = b.line;
    const auto k1 = first_key(first);
    if (!k1) return error(k1.error());
    b.first_key = *k1;
    if (second) {
      const auto k2 = parse_jsm_trigger_key(second->second, ports_);
      if (!k2) return error(k2.error());
      switch (second->first) {
        case '*':
          b.chord = JsmChordKind::StarCombination;
          break;
        case '+':
          b.chord = JsmChordKind::Simultaneous;
          break;
        default:
          // The same key twice with a comma, as in `S,S`, is a double press. second_key then stays
          // empty, which the trigger comparison and the later passes rely on.
          b.chord = *k1 == *k2 ? JsmChordKind::DoublePress : JsmChordKind::Chord;
          break;
      }
      if (b.chord != JsmChordKind::DoublePress) b.second_key = *k2;
    }
    std::vector<Item> items;
    if (auto failed = read_items(right, items)) return error(std::move(*failed));
    if (items.empty()) return error("this binding has no keys");
    for (const Item& item : items) {
      const JsmOutput& t = item.action.target;
      if (t.kind != OK::Midi || t.midi.kind != JsmMidiKind::PitchBend || t.midi.number != 0) {
        continue;
      }
      // A two-way bend, number 0, makes sense as a target only when the trigger is a two-way bend
      // as well and passes its value through. A button pushes one way, so number 1 or 2 has to be
      // named.
      const bool passes = b.chord == JsmChordKind::Plain && b.first_key.code == JsmButton::Midi &&
                          b.first_key.midi.kind == JsmMidiKind::PitchBend &&
                          b.first_key.midi.number == 0;
      if (passes) continue;
      JsmMidiName up = t.midi;
      JsmMidiName down = t.midi;
      up.number = 1;
      down.number = 2;
      return error(fmt::format("`{}` goes both ways and this pushes one — say which: `{}` or `{}`",
                               format_jsm_midi_name(t.midi), format_jsm_midi_name(up),
                               format_jsm_midi_name(down)));
    }
    JsmLineResult result{S::Applied, {}, {}};
    // Called before the early returns below, so a line without effect still says why, and before
    // the items are moved into the binding.
    binding_notes(b, items, result);
    insert_key(p_.used_keys, b.first_key);
    if (b.second_key) insert_key(p_.used_keys, *b.second_key);
    // A single usable item is enough to keep the line. items isn't empty here, so all_of can't be
    // true merely for lack of items.
    const bool all_commands = std::all_of(items.begin(), items.end(), [](const Item& i) {
      return i.action.target.kind == OK::Command &&
             console_command_reason(i.action.target.name).has_value();
    });
    if (all_commands) {
      result.status = S::NoEffect;
      result.text = "every command on this line is one Tavix owns itself";
      return result;
    }
    const bool all_unsupported = std::all_of(items.begin(), items.end(), [](const Item& i) {
      return i.action.target.kind == OK::Unsupported;
    });
    if (all_unsupported) {
      result.status = S::NoEffect;
      result.text = "nothing here reaches our keyboard sink yet";
      return result;
    }
    // At most one stored binding can match, because each new one removes its predecessor. That is
    // why the loop may stop right after erase, which also makes the iterator unusable.
    for (auto it = p_.bindings.begin(); it != p_.bindings.end(); ++it) {
      if (!same_jsm_trigger(*it, b)) continue;
      add_note(p_.lines[it->note_line],
               fmt::format("replaced by the binding on line {} — a second one for the same "
                           "trigger wins, as in JSM",
                           b.line + 1));
      p_.bindings.erase(it);
      break;
    }
    for (Item& item : items) b.actions.push_back(std::move(item.action));
    p_.bindings.push_back(std::move(b));
    return result;
  }

  // Collects the remarks about keys and items that will do nothing or need more wiring. Fixed
  // texts are added once per line however many items call for them, while texts naming an item are
  // added per item.
  void binding_notes(const JsmBinding& b, const std::vector<Item>& items, JsmLineResult& result) {
    for (const JsmTarget* key : {&b.first_key, b.second_key ? &*b.second_key : nullptr}) {
      if (key == nullptr) continue;
      const JsmSource src = jsm_target_source(*key);
      if (src.kind == Src::Unsupported) {
        add_note(result,
                 fmt::format("`{}` never fires here — {}", jsm_button_name(*key), src.hint));
      }
    }
    auto any = [&](auto pred) { return std::any_of(items.begin(), items.end(), pred); };
    if (any([](const Item& i) { return i.action.target.kind == OK::Calibrate; })) {
      result.notes.emplace_back(kCalibrateNote);
    }
    for (const Item& i : items) {
      if (i.action.target.kind != OK::Command) continue;
      if (const auto reason = console_command_reason(i.action.target.name)) {
        result.notes.push_back(
            fmt::format("`{}` does nothing here — {}", i.action.target.name, *reason));
      }
    }
    for (const Item& i : items) {
      if (i.action.target.kind != OK::SettingAssignment) continue;
      result.notes.push_back(fmt::format(
          "changes `{0}` from then on, as typing it into JSM's console would — until "
          "RESET_MAPPINGS, a layer switch or an edit. To change it only while a button is held, "
          "use a modeshift (`ZL,{0} = …`)",
          i.action.target.name));
    }
    if (any([](const Item& i) {
          const JsmOutput& t = i.action.target;
          return (t.kind == OK::Pin || t.kind == OK::Scroll) && is_pad_pin(t.name);
        })) {
      result.notes.emplace_back(kPadNote);
    }
    if (any([](const Item& i) { return i.action.target.kind == OK::Midi; })) {
      result.notes.emplace_back(kMidiNote);
    }
    for (const Item& i : items) {
      if (i.action.target.kind != OK::Unsupported) continue;
      result.notes.push_back(fmt::format("{}: {}", i.action.target.name, i.action.target.hint));
    }
  }

  // Reads the items of a right side; the refusal text when an item is refused.
  std::optional<std::string> read_items(std::string_view text, std::vector<Item>& items) {
    // Each round reads a modifier, an item and an event mark. Without marks, `S = A` gives A on
    // press, while `S = A B` gives A on tap and B on hold; a third item must carry a mark.
    // read_item moves p forward whenever it succeeds, so the loop ends.
    std::size_t p = 0;
    while (true) {
      p = skip_white(text, p);
      if (p >= text.size()) return std::nullopt;
      JsmActionModifier modifier = JsmActionModifier::None;
      const char c = text[p];
      if (c == '!' || c == '^') {
        modifier = c == '!' ? JsmActionModifier::Instant : JsmActionModifier::Toggle;
        ++p;
        if (p >= text.size()) return std::string("a modifier needs a key after it");
      } else if (c == '-' && p + 1 < text.size() && !is_white(text, p + 1)) {
        // A minus is a modifier only with something directly behind it. At the end or before white
        // space it falls through to read_item as an item of its own.
        modifier = JsmActionModifier::Release;
        ++p;
      }
      Item item;
      item.action.action_modifier = modifier;
      if (auto failed = read_item(text, p, item)) return failed;
      std::optional<JsmEvent> event;
      if (p < text.size()) {
        // The mark must follow the item without a space; after a space the same character would
        // start the next item.
        switch (text[p]) {
          case '\\':
            event = JsmEvent::Press;
            break;
          case '/':
            event = JsmEvent::Release;
            break;
          case '\'':
            event = JsmEvent::Tap;
            break;
          case '_':
            event = JsmEvent::Hold;
            break;
          case '+':
            event = JsmEvent::Turbo;
            break;
          default:
            break;
        }
        if (event) ++p;
      }
      if (!event) {
        if (items.empty()) {
          // Looks ahead for a second item: a lone item acts at once, but with another behind it
          // the press has to wait to be told apart as tap or hold.
          event = only_white_from(text, p) ? JsmEvent::Press : JsmEvent::Tap;
        } else if (items.size() == 1) {
          event = JsmEvent::Hold;
        } else {
          return std::string(
              "a third key needs an event modifier (\\ press, / release, ' tap, _ hold, + turbo)");
        }
      }
      item.action.event = *event;
      JsmAction& a = item.action;
      // read_item has already refused toggle and release for quotes. Setting instant before the
      // release check below lets a quoted command act on release without a written modifier.
      if (item.quoted) a.action_modifier = JsmActionModifier::Instant;
      if (a.target.kind == OK::Calibrate && a.action_modifier == JsmActionModifier::None &&
          (a.event == JsmEvent::Release || a.event == JsmEvent::Tap)) {
        // This branch must come before the release check, which would otherwise refuse a calibrate
        // item on release that has no modifier.
        a.action_modifier = JsmActionModifier::Toggle;
      } else if (a.event == JsmEvent::Release && a.action_modifier == JsmActionModifier::None) {
        return std::string(
            "a key on release needs an action modifier (^ toggle, ! instant, - release)");
      }
      items.push_back(std::move(item));
    }
  }

  // A run of characters from p that `accept` takes; p moves past it. A final "_" of a run
  // longer than one character is left for the event modifier.
  template <class Accept>
  static std::string_view run_of(std::string_view text, std::size_t& p, Accept accept) {
    const std::size_t start = p;
    while (p < text.size()) {
      const JsmChar ch = jsm_char_at(text, p);
      if (!accept(ch.cp)) break;
      p += ch.length;
    }
    // `A_` gives the name A and leaves the underscore as the hold mark, `A_B_` gives A_B, and a
    // lone `_` stays a name. An underscore is a single byte, so going back one byte lands on a
    // character boundary.
    if (p - start > 1 && text[p - 1] == '_') --p;
    return text.substr(start, p - start);
  }

  // Takes one item at p, which must be inside the text, and leaves p just behind it so that
  // read_items can look for an event mark. The first character picks the form: @ for a port, a
  // double quote for a command, anything else for a name.
  std::optional<std::string> read_item(std::string_view text, std::size_t& p, Item& item) {
    JsmOutput& out = item.action.target;
    const char c = text[p];
    if (c == '@') {
      ++p;
      std::string_view name;
      // Quotes allow port names with spaces or other characters that an unquoted run would stop
      // at.
      if (p < text.size() && text[p] == '"') {
        const std::size_t close = text.find('"', p + 1);
        if (close == std::string_view::npos) {
          return std::string("a quoted @name is missing its closing quote");
        }
        name = text.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        name = run_of(text, p, [](std::uint32_t cp) {
          return is_jsm_alphanumeric(cp) || cp == '-' || cp == '.' || cp == '_';
        });
      }
      if (jsm_trim(name).empty()) {
        return std::string("`@` needs the name of a macro port or menu entry after it");
      }
      return port_item(name, out);
    }
    if (c == '"') {
      const std::size_t close = text.find('"', p + 1);
      if (close == std::string_view::npos) {
        return std::string("a quoted command is missing its closing quote");
      }
      // The text is taken as it stands up to the next double quote; there is no escape for a quote
      // inside.
      const std::string_view quoted = text.substr(p + 1, close - p - 1);
      p = close + 1;
      item.quoted = true;
      if (item.action.action_modifier == JsmActionModifier::Toggle ||
          item.action.action_modifier == JsmActionModifier::Release) {
        return std::string("a command in quotes can only be instant");
      }
      return quoted_command(quoted, out);
    }
    std::string_view name;
    const JsmChar ch = jsm_char_at(text, p);
    if (is_jsm_alphanumeric(ch.cp) || ch.cp == '_') {
      name = run_of(text, p, [](std::uint32_t cp) { return is_jsm_alphanumeric(cp) || cp == '_'; });
    } else {
      // A character that can't start a word is an item by itself, taken with its full byte length.
      // In `;'` the semicolon is the key and the apostrophe the tap mark.
      name = text.substr(p, ch.length);
      p += ch.length;
    }
    return named_item(name, out);
  }

  // MIDI pin names are tried before macro ports, so a port with the same name as such a pin is not
  // reached.
  std::optional<std::string> port_item(std::string_view name, JsmOutput& out) {
    if (const auto pin = core_midi_pin_name(name)) {
      // The outer optional says that the name is a MIDI pin; an empty inner one says that it can't
      // be sent.
      if (!*pin) {
        return fmt::format(
            "«@{}» can't be sent — it is state a port reports, or an any-channel input", name);
      }
      out.kind = OK::Pin;
      out.name = std::move(**pin);
      return std::nullopt;
    }
    if (auto pin = find_macro_port_pin(name, ports_)) {
      out.kind = OK::Pin;
      out.name = std::move(*pin);
      return std::nullopt;
    }
    return fmt::format(
        "«@{}» isn't a Macro Output port or Virtual Menu entry in this patch yet — {}", name,
        kJsmPortPendingSentence);
  }

  // Nothing when the name is no MIDI pin; else the name to send, or nothing inside when the
  // pin cannot be sent.
  static std::optional<std::optional<std::string>> core_midi_pin_name(std::string_view name) {
    return jsm_sendable_midi_pin(name);
  }

  // Tries the meanings in order: a tab to switch to, the reset, a setting assignment. What matches
  // none of them is kept as a plain command, and binding later reports it if the console list
  // names it as having no effect.
  std::optional<std::string> quoted_command(std::string_view quoted, JsmOutput& out) {
    JsmTabRef ref = resolve_jsm_tab_name(quoted, tabs_);
    if (ref.state == JsmTabRef::State::Error) return std::move(ref.text);
    if (ref.state == JsmTabRef::State::Found) {
      out.kind = OK::TabSwitch;
      out.name = std::move(ref.text);
      return std::nullopt;
    }
    if (ieq(quoted, "RESET_MAPPINGS")) {
      out.kind = OK::Reset;
      return std::nullopt;
    }
    if (const std::size_t eq = quoted.find('='); eq != std::string_view::npos) {
      const std::string name = to_ascii_upper(jsm_trim(quoted.substr(0, eq)));
      const std::string_view value = jsm_trim(quoted.substr(eq + 1));
      if (const auto key = classify_jsm_setting(name)) {
        if (is_midi_channel_setting(*key)) {
          return fmt::format(
              "`{}` can't be changed by a button — a note started on one channel has to stop on it",
              name);
        }
        const std::string line = fmt::format("{} = {}", name, value);
        // The assignment is compiled as a one-line tab of its own, so a button's assignment passes
        // the same checks as a typed line while the tab's settings stay untouched. The text holds
        // no line feed, so lines has its entry 0.
        const JsmProgram test = compile_jsm_tab(line, {}, {}, nullptr);
        const JsmLineResult& r = test.lines.at(0);
        if (r.status == S::Applied) {
          out.kind = OK::SettingAssignment;
          out.name = name;
          out.value = std::string(value);
          return std::nullopt;
        }
        // A result that is neither applied nor an error falls through and is kept as a plain
        // command.
        if (r.status == S::Error) return fmt::format("in `\"{}\"`: {}", line, r.text);
      }
    }
    out.kind = OK::Command;
    out.name = std::string(quoted);
    return std::nullopt;
  }

  // MIDI names come before keys and buttons. A name starting with FLICK_ gets its own message only
  // after the output parser has turned it down, so a valid flick never reaches it.
  static std::optional<std::string> named_item(std::string_view name, JsmOutput& out) {
    // An empty optional means the name isn't MIDI at all, while an error inside means it is MIDI
    // but wrong; only the first case goes on to the other names.
    if (auto midi = parse_jsm_midi_name(name)) {
      if (!*midi) return std::move(midi->error());
      if (auto ok = check_jsm_midi_output(**midi); !ok) return std::move(ok.error());
      out.kind = OK::Midi;
      out.midi = **midi;
      return std::nullopt;
    }
    if (auto parsed = parse_jsm_output_name(name)) {
      out = std::move(*parsed);
      return std::nullopt;
    }
    if (istarts_with(name, "FLICK_")) {
      return fmt::format(
          "`{}`: a flick is FLICK_R or FLICK_L and 1 to 360 degrees, with its own time if you "
          "like — FLICK_R90, FLICK_L45_120MS",
          name);
    }
    return fmt::format("`{}` isn't a key, button or action JSM can bind", name);
  }

  // --- after the last line ---------------------------------------------------------------

  void digital_key_notes() {
    // Reads the settings as they stand after the last line, so a mode set below a binding is taken
    // into account.
    const JsmStickSettings& st = p_.settings.sticks;
    for (const JsmBinding& b : p_.bindings) {
      const bool both = b.chord == JsmChordKind::Chord || b.chord == JsmChordKind::Simultaneous ||
                        b.chord == JsmChordKind::StarCombination;
      for (const JsmTarget* key : {&b.first_key, both && b.second_key ? &*b.second_key : nullptr}) {
        if (key == nullptr) continue;
        const JsmSource src = jsm_target_source(*key);
        if (src.kind == Src::StickDirection) {
          const JsmStickConfig& stick = src.stick == 0 ? st.left_stick : st.right_stick;
          // Relies on the order of the mode codes: values below 2 are the ones in which a stick's
          // directions act as buttons. A new mode has to be numbered with this in mind.
          if (static_cast<std::uint8_t>(stick.mode.code) >= 2) {
            add_note(p_.lines[b.note_line],
                     fmt::format("{}_STICK_MODE isn't a digital mode, so `{}` never fires — that "
                                 "stick is aiming, not acting as buttons. JSM does the same; set "
                                 "the mode to NO_MOUSE to use its directions.",
                                 src.stick == 0 ? "LEFT" : "RIGHT", jsm_button_name(*key)));
          }
        } else if (src.kind == Src::FullPull) {
          const bool left = key->code == JsmButton::ZLF;
          const JsmTriggerModeCode mode = (left ? st.zl_mode : st.zr_mode).code;
          if (mode == JsmTriggerModeCode::NoFull || mode == JsmTriggerModeCode::Pad) {
            add_note(p_.lines[b.note_line],
                     fmt::format("{} is NO_FULL (JSM's default), so `{}` never fires — set it to "
                                 "NO_SKIP, NO_SKIP_EXCLUSIVE, MUST_SKIP or MAY_SKIP",
                                 left ? "ZL_MODE" : "ZR_MODE", jsm_button_name(*key)));
          }
        }
      }
    }
  }

  void sensitivity_notes() {
    // Per name (MIN, MAX) the line that last set it.
    std::array<std::optional<std::uint32_t>, 2> last{};
    for (std::uint32_t line = 0; line < tags_.size(); ++line) {
      const SensTag tag = tags_[line];
      if (tag == SensTag::None || p_.lines[line].status != S::Applied) continue;
      if (tag == SensTag::Reset) {
        // After a reset no earlier value is left to override, so a later line must not blame the
        // lines above it.
        last = {};
        continue;
      }
      std::vector<std::pair<std::uint32_t, int>> overridden;  // earlier line, name
      for (int n = 0; n < 2; ++n) {
        const bool sets =
            tag == SensTag::Both || (n == 0 ? tag == SensTag::Min : tag == SensTag::Max);
        if (!sets) continue;
        if (last[n] && *last[n] != line) overridden.emplace_back(*last[n], n);
        last[n] = line;
      }
      std::vector<std::uint32_t> earlier;
      for (const auto& [old, n] : overridden) {
        // Two GYRO_SENS lines produce two entries for the same earlier line, one for MIN and one
        // for MAX; this leaves one note.
        if (std::find(earlier.begin(), earlier.end(), old) != earlier.end()) continue;
        earlier.push_back(old);
        if (tag == SensTag::Both) {
          p_.lines[old].notes.push_back(fmt::format(
              "thrown away by GYRO_SENS on line {} — that one line sets BOTH MIN_GYRO_SENS and "
              "MAX_GYRO_SENS, so the ramp this line is part of ends up flat and ACCEL_CURVE has "
              "nothing to ramp between",
              line + 1));
        } else {
          p_.lines[old].notes.push_back(
              fmt::format("{} is set again on line {}, which is the one that counts",
                          n == 0 ? "MIN_GYRO_SENS" : "MAX_GYRO_SENS", line + 1));
        }
      }
      if (tag == SensTag::Both && !earlier.empty()) {
        std::string list;
        for (std::size_t i = 0; i < earlier.size(); ++i) {
          if (i > 0) list += " and ";
          list += std::to_string(earlier[i] + 1);
        }
        p_.lines[line].notes.push_back(fmt::format(
            "sets both MIN_GYRO_SENS and MAX_GYRO_SENS, replacing line{} {} above. For a "
            "sensitivity that ramps with turn speed, drop this line and keep those; for one flat "
            "sensitivity, drop those and keep this.",
            earlier.size() == 1 ? "" : "s", list));
      }
    }
  }

  // Replaces each MIDI target with a pin that carries its channel. It runs after the last line so
  // that a tab channel set anywhere in the text applies to all bindings that name none.
  void midi_items() {
    const std::uint8_t tab_channel = p_.settings.midi.midi_channel;
    for (JsmBinding& b : p_.bindings) {
      for (JsmAction& a : b.actions) {
        if (a.target.kind != OK::Midi) continue;
        const JsmMidiName m = a.target.midi;
        // Stays empty for a selector other than the two below, and the pin name is then built
        // without a fixed channel.
        std::optional<std::uint8_t> channel;
        if (m.channel_selector == JsmMidiChannelSelector::One) {
          // Channels are written 1 to 16 and used as 0 to 15: 10 becomes 9, and the clamp turns a
          // 0 into 1 first, so the subtraction can't go below zero.
          channel = static_cast<std::uint8_t>(std::clamp<int>(m.channel, 1, 16) - 1);
        } else if (m.channel_selector == JsmMidiChannelSelector::Default) {
          channel = static_cast<std::uint8_t>(std::clamp<int>(tab_channel, 1, 16) - 1);
        }
        JsmOutput pin;
        pin.name = jsm_midi_pin_name(m, channel);
        // A one-way bend needs a value as well as a pin: number 1 pushes fully up and number 2
        // fully down. A two-way bend stays a plain pin, because its value comes from the trigger.
        if (m.kind == JsmMidiKind::PitchBend && m.number != 0) {
          pin.kind = OK::PinValue;
          pin.pin_value = m.number == 1 ? 1.0f : -1.0f;
        } else {
          pin.kind = OK::Pin;
        }
        a.target = std::move(pin);
      }
    }
  }

  void analog_keys() {
    // Built afresh from the final bindings, because keys merged from an included tab may belong to
    // bindings that a later line replaced.
    p_.analog_keys.clear();
    for (const JsmBinding& b : p_.bindings) {
      // A chord needs its keys pressed or not pressed, so only a plain binding can pass a
      // continuous value on.
      if (b.chord != JsmChordKind::Plain) continue;
      const JsmTarget& k = b.first_key;
      bool continuous = false;
      if (k.code == JsmButton::MacroPort) continuous = k.number == 0;
      if (k.code == JsmButton::Midi) {
        switch (k.midi.kind) {
          case JsmMidiKind::Controller:
          case JsmMidiKind::Controller14:
          case JsmMidiKind::Nrpn:
          case JsmMidiKind::Rpn:
          case JsmMidiKind::PitchBend:
          case JsmMidiKind::ChannelPressure:
            continuous = true;
            break;
          default:
            break;
        }
      }
      if (!continuous) continue;
      // All actions have to carry a value. One key or button among them makes the trigger act as a
      // switch, and it is left out of the list.
      const bool values = std::all_of(b.actions.begin(), b.actions.end(), [](const JsmAction& a) {
        return a.target.kind == OK::PinValue ||
               (a.target.kind == OK::Pin && jsm_pin_carries_value(a.target.name));
      });
      if (values) insert_key(p_.analog_keys, k);
    }
  }

  JsmProgram& p_;
  std::span<const JsmTab> tabs_;
  std::span<const JsmPortRef> ports_;
  std::size_t budget_used_ = 0;
  std::vector<SensTag> tags_;
};

}  // namespace

// Decides whether one binding replaces another. Two-key triggers are compared in the order
// written, so `L,R` and `R,L` are different, as are the same keys joined by another separator.
// Plain and double presses are settled by the first key.
bool same_jsm_trigger(const JsmBinding& a, const JsmBinding& b) {
  if (a.chord != b.chord || a.first_key != b.first_key) return false;
  const bool two = a.chord == JsmChordKind::Chord || a.chord == JsmChordKind::Simultaneous ||
                   a.chord == JsmChordKind::StarCombination;
  if (!two) return true;
  return a.second_key.has_value() == b.second_key.has_value() &&
         (!a.second_key || *a.second_key == *b.second_key);
}

// A null base starts from the default settings; otherwise *base is copied and left unchanged. The
// size of the text itself counts towards the include budget from the start.
JsmProgram compile_jsm_tab(std::string_view text, std::span<const JsmTab> tabs,
                           std::span<const JsmPortRef> macro_ports, const JsmSettings* base) {
  JsmProgram program;
  if (base != nullptr) program.settings = *base;
  Compiler compiler(program, tabs, macro_ports, text.size());
  compiler.run(text);
  return program;
}

// Yields NotTab for a word that doesn't look like a file, Found with the index and the tab's own
// spelling, or Error with a message ready to show.
JsmTabRef resolve_jsm_tab_name(std::string_view word, std::span<const JsmTab> tabs) {
  JsmTabRef ref;
  const bool file = (word.size() > 3 && iends_with(word, ".TXT")) ||
                    word.find('/') != std::string_view::npos ||
                    word.find('\\') != std::string_view::npos;
  if (!file) return ref;
  // Error is the state from here on, so each early return needs only its text, and just a match
  // changes it to Found.
  ref.state = JsmTabRef::State::Error;
  const std::string name = jsm_config_stem(word);
  if (name.empty()) {
    ref.text = fmt::format("`{}` doesn't name a config", word);
    return ref;
  }
  if (tabs.empty()) {
    ref.text = fmt::format(
        "no tab called `{}` — this module holds each config as a tab, so load `{}` into one and "
        "it will be found",
        name, word);
    return ref;
  }
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    // Letter case doesn't matter, and the first match wins when several tabs differ only in case.
    if (iequal(tabs[i].name, name)) {
      ref.state = JsmTabRef::State::Found;
      ref.index = i;
      ref.text = tabs[i].name;
      return ref;
    }
  }
  ref.text = fmt::format("no tab called `{}` — the tabs here are {}", name, list_tab_names(tabs));
  return ref;
}

// True when holding the key changes what others do: it is the first key of a comma chord or the
// button of a chord setting. The second key of a chord and the * and + combinations don't count.
bool is_chord_modifier(const JsmProgram& program, const JsmTarget& key) {
  for (const JsmBinding& b : program.bindings) {
    if (b.chord == JsmChordKind::Chord && b.first_key == key) return true;
  }
  for (const JsmChordSetting& c : program.chord_settings) {
    if (c.button == key) return true;
  }
  return false;
}

void resolve_jsm_settings(JsmTickSettings& out, const JsmProgram& program,
                          std::span<const JsmSettingOverride> overrides,
                          std::span<const JsmTarget> held) {
  // Starts again from the compiled settings on each call, so a value from a button released since
  // the last call doesn't linger. Overrides go on top of that and held chords on top of both.
  out.settings = program.settings;
  out.left_mode_by_chord = false;
  out.right_mode_by_chord = false;
  for (const JsmSettingOverride& o : overrides) {
    // An override without a recognised key has no setting to go to and is passed over.
    if (!o.key) continue;
    apply_jsm_setting_quiet(o.name, o.value, *o.key, out.settings);
  }
  // The order of held outranks the order of the lines: if two held buttons change the same
  // setting, the one later in held wins. For one button, the later line wins.
  for (const JsmTarget& key : held) {
    for (const JsmChordSetting& c : program.chord_settings) {
      if (c.button != key) continue;
      apply_jsm_setting_quiet(c.setting_text, c.value_text, c.setting_key, out.settings);
      // Records that a stick's mode comes from a held button and not from the tab or an override.
      // Variant 0 is the left stick, 1 the right, and 2 sets both flags.
      if (c.setting_key.group == JsmSettingGroup::Sticks && c.setting_key.index == 3) {
        if (c.setting_key.variant == 0 || c.setting_key.variant == 2) out.left_mode_by_chord = true;
        if (c.setting_key.variant == 1 || c.setting_key.variant == 2) {
          out.right_mode_by_chord = true;
        }
      }
    }
  }
}

}  // namespace tavix::graph::jsm
