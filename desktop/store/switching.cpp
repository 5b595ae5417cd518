#include "desktop/store/switching.h"

#include "engine/keyboard_keys.h"

namespace pivora::desktop::store {

namespace {

// The key table's modifier bits: CTRL 1, SHIFT 2, ALT 4, RCTRL 16, RSHIFT 32, RALT 64 (the
// Windows keys' bits 8 and 128 give no modifier here).
constexpr std::uint8_t kCtrlBits = 1 | 16;
constexpr std::uint8_t kShiftBits = 2 | 32;
constexpr std::uint8_t kAltBits = 4 | 64;

}  // namespace

std::vector<ShortcutRule> effective_shortcut_rules(const Settings& settings) {
  if (settings.shortcut_rules) return *settings.shortcut_rules;
  std::vector<ShortcutRule> rules;
  if (!settings.shortcut_profile) return rules;
  if (settings.shortcut_key) {
    rules.push_back({KeyboardTrigger{*settings.shortcut_key}, *settings.shortcut_profile, true});
  }
  if (settings.shortcut_pad) {
    rules.push_back({GamepadTrigger{*settings.shortcut_pad}, *settings.shortcut_profile, true});
  }
  return rules;
}

bool modifiers_match(const Shortcut& shortcut, const ModifierState& modifiers) {
  const engine::KeyboardKey* row = engine::key_by_name(shortcut.key);
  const std::uint8_t bits = row != nullptr ? row->modifier : 0;
  return modifiers.ctrl == (shortcut.ctrl || (bits & kCtrlBits) != 0) &&
         modifiers.alt == (shortcut.alt || (bits & kAltBits) != 0) &&
         modifiers.shift == (shortcut.shift || (bits & kShiftBits) != 0) && !modifiers.win;
}

bool KeyChordWatch::update(const Shortcut& shortcut, const std::optional<std::string>& target,
                           bool key_down, const ModifierState& modifiers, bool armed) {
  const bool changed = last_shortcut != shortcut || last_target != target;
  const bool fire = key_down && !was_down && armed && was_armed && !changed && target &&
                    modifiers_match(shortcut, modifiers);
  if (changed) {
    last_shortcut = shortcut;
    last_target = target;
  }
  was_down = key_down;
  was_armed = armed;
  return fire;
}

}  // namespace pivora::desktop::store
