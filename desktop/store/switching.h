#pragma once

// Profile switching by shortcut: the rule list in force for the global settings (the older
// single-shortcut fields become rules), and the edge detector the policy loop runs for every
// keyboard rule, so a held chord switches once and a chord already held when the rules changed
// does not switch at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/settings.h"

namespace pivora::desktop::store {

// "shortcut_rules" when present (even empty); else, with "shortcut_profile", a keyboard rule for
// "shortcut_key" and a controller rule for "shortcut_pad", both returning on repeat.
std::vector<ShortcutRule> effective_shortcut_rules(const Settings& settings);

// The modifier keys held, left or right.
struct ModifierState {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
};

// Exactly the shortcut's modifiers are held (its key counts as its own modifier), and no
// Windows key.
bool modifiers_match(const Shortcut& shortcut, const ModifierState& modifiers);

// One keyboard rule's detector; one per rule position of the policy in force.
struct KeyChordWatch {
  std::optional<Shortcut> last_shortcut;
  std::optional<std::string> last_target;
  bool was_down = false;
  bool was_armed = false;

  // One pass: true when the key went down in this pass, switching was allowed in this pass and
  // the one before, the rule is the one seen before, the modifiers match and there is a target.
  bool update(const Shortcut& shortcut, const std::optional<std::string>& target, bool key_down,
              const ModifierState& modifiers, bool armed);
};

}  // namespace pivora::desktop::store
