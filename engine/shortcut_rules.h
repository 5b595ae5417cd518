// Profile-switch shortcuts: the rules a keyboard or controller shortcut must obey (keys and
// chords the system, Windows or the desktop program already use are refused), and the
// per-sample detector that decides when a controller shortcut fires.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bindings.h"
#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "records/shortcut.h"

namespace pivora::engine {

inline constexpr std::size_t kMaxShortcutRules = 64;

// The rules the engine builds from the controller shortcuts it is given, in their order.
std::vector<ShortcutRule> rules_from_pad_shortcuts(std::span<const PadShortcut> shortcuts);

// A profile id: 1 to 80 ASCII letters, digits or hyphens.
bool valid_profile_id(std::string_view id);

Check validate_shortcut_rules(std::span<const ShortcutRule> rules);
std::expected<ChordParts, Error> validate_pad_shortcut_input(std::string_view input);
Check check_shortcut_key(const Shortcut& shortcut);
// The virtual-key code of a key usable in a shortcut (not WIN, RWIN or NUMPADENTER).
std::optional<std::uint16_t> lookup_shortcut_key(std::string_view key);

// The detector's state for one configured controller shortcut.
struct PadShortcutState {
  std::string input;  // texts last configured, to notice a change
  std::string target;
  bool configured = false;
  ChordParts parts;  // the parsed chord; empty when it does not parse
  bool held = false;
  bool was_armed = false;
};

// One detector step: fires once when the chord becomes held (at `pressed` level, kept held at
// `still_pressed` level; parts may also come from `active` zone and contact names), never on the
// first armed step, nor in the step the shortcut was (re)configured, nor while suppressed.
bool step_pad_shortcut(PadShortcutState& state, const PadShortcut* shortcut,
                       std::span<const std::string_view> pressed,
                       std::span<const std::string_view> still_pressed,
                       std::span<const std::string_view> active, bool armed, bool suppressed);

}  // namespace pivora::engine
