// JoyShockMapper configuration text compiled into a program: the line grammar (settings, binding
// lines, chord settings, bare console words and references to other tabs), one result per line
// for the editor, and the passes that run after the last line. Also the settings in force in one
// tick: the program's own, the setting commands bindings ran and the chord settings of held keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/modules/jsm/line.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/output.h"
#include "tavix/graph/modules/jsm/ports.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {

enum class JsmActionModifier : std::uint8_t { None = 0, Toggle = 1, Instant = 2, Release = 3 };
enum class JsmEvent : std::uint8_t { Press = 0, Release = 1, Tap = 2, Hold = 3, Turbo = 4 };
inline constexpr std::size_t kJsmEventCount = 5;

enum class JsmChordKind : std::uint8_t {
  Plain = 0,
  Chord = 1,        // A,B: B while A is held
  DoublePress = 2,  // A,A
  Simultaneous = 3,
  StarCombination = 4,
};

struct JsmAction {
  JsmOutput target;
  JsmActionModifier action_modifier = JsmActionModifier::None;
  JsmEvent event = JsmEvent::Press;
  friend bool operator==(const JsmAction&, const JsmAction&) = default;
};

struct JsmBinding {
  std::vector<JsmAction> actions;
  std::uint32_t line = 0;  // the defining line in its own tab, 0 for the first
  // The line of the compiled tab that shows this binding's notes: its own line, or for a
  // binding an included tab brought in, the line that included that tab.
  std::uint32_t note_line = 0;
  JsmChordKind chord = JsmChordKind::Plain;
  JsmTarget first_key;
  std::optional<JsmTarget> second_key;
  friend bool operator==(const JsmBinding&, const JsmBinding&) = default;
};

// Same kind, same first key, and for the two-key kinds other than a double press the same
// second key.
bool same_jsm_trigger(const JsmBinding& a, const JsmBinding& b);

struct JsmChordSetting {
  std::string setting_text;  // as written, trimmed
  std::string value_text;    // trimmed; a macro port already in its "@macro:" form
  JsmSettingKey setting_key;
  JsmTarget button;
  friend bool operator==(const JsmChordSetting&, const JsmChordSetting&) = default;
};

struct JsmTab {
  std::string name;
  std::string text;
  friend bool operator==(const JsmTab&, const JsmTab&) = default;
};

struct JsmProgram {
  JsmSettings settings;
  std::vector<JsmLineResult> lines;  // one per line of the text
  std::vector<JsmBinding> bindings;  // in effect order
  std::vector<JsmChordSetting> chord_settings;
  std::vector<JsmTarget> used_keys;  // a set: no two equal entries
  std::vector<JsmTarget> analog_keys;
  bool neutral_at_load = false;
  friend bool operator==(const JsmProgram&, const JsmProgram&) = default;
};

// The text one tab may compile, its own plus every tab it includes.
inline constexpr std::size_t kJsmIncludeBudget = std::size_t{8} << 20;
// How many tab names an unknown-tab message lists.
inline constexpr std::size_t kJsmListedTabNames = 32;

// Compiles a tab. `base`, when given, replaces the default settings it starts from.
JsmProgram compile_jsm_tab(std::string_view text, std::span<const JsmTab> tabs,
                           std::span<const JsmPortRef> macro_ports,
                           const JsmSettings* base = nullptr);

// What a bare word or quoted text names as a configuration file.
struct JsmTabRef {
  enum class State : std::uint8_t { NotTab, Found, Error };
  State state = State::NotTab;
  std::size_t index = 0;  // Found: the tab
  std::string text;       // Found: the tab's name; Error: the message
};
JsmTabRef resolve_jsm_tab_name(std::string_view word, std::span<const JsmTab> tabs);

// Whether a key is the first key of a chord binding or the button of a chord setting.
bool is_chord_modifier(const JsmProgram& program, const JsmTarget& key);

// A setting command a binding ran, kept until the program changes.
struct JsmSettingOverride {
  std::string name;
  std::string value;
  std::optional<JsmSettingKey> key;  // nothing when the name is no setting
};

// The settings of one tick, with the two flags that tell a stick's mode came from a chord.
struct JsmTickSettings {
  JsmSettings settings;
  bool left_mode_by_chord = false;
  bool right_mode_by_chord = false;
};

// Overrides in order, then for each held key in order its chord settings in line order.
// Allocates nothing.
void resolve_jsm_settings(JsmTickSettings& out, const JsmProgram& program,
                          std::span<const JsmSettingOverride> overrides,
                          std::span<const JsmTarget> held);

}  // namespace tavix::graph::jsm
