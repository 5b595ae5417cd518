#pragma once

// Profile-switch shortcut rules, one record for the desktop settings that store them and the
// engine that checks them: a rule switches to its target profile when its keyboard chord or
// controller chord fires.

#include <string>
#include <variant>

namespace pivora::records {

// A keyboard chord: a key of the keyboard key table with the modifiers held with it. Every key a
// stored chord leaves out takes the default chord's value (F9 alone).
struct Shortcut {
  std::string key = "F9";
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Shortcut&) const = default;
};

struct KeyboardTrigger {
  Shortcut key;
  bool operator==(const KeyboardTrigger&) const = default;
};
struct GamepadTrigger {
  std::string input;  // a controller input chord ("back+south")
  bool operator==(const GamepadTrigger&) const = default;
};
using ShortcutTrigger = std::variant<KeyboardTrigger, GamepadTrigger>;

struct ShortcutRule {
  ShortcutTrigger trigger;
  std::string target;  // the id of the profile switched to
  // Firing the rule again while its target is in force returns to the profile used before.
  bool return_on_repeat = true;
  bool operator==(const ShortcutRule&) const = default;
};

}  // namespace pivora::records
