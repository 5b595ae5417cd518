/*
 * Decides which shortcuts may switch profiles, and when a controller shortcut does so. Validation
 * walks the rule list once, stops at the first refusal and reduces each accepted trigger to a
 * comparable form, so that two spellings of one shortcut count as the same. The detector keeps its
 * memory in the caller's PadShortcutState, which has to be passed to each step in sample order. It
 * parses the chord itself and does not apply the refusals that validation adds.
 */
#include "engine/shortcut_rules.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "engine/keyboard_keys.h"

namespace pivora::engine {

namespace {

constexpr std::string_view kUnusableKey =
    "此按键不可用作快捷键。F12 用于紧急停止，Windows 键由系统处理。";
constexpr std::string_view kWindowsCombo = "此组合已由 Windows 使用，请选择其他快捷键";

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool valid_profile_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<ShortcutRule> rules_from_pad_shortcuts(std::span<const PadShortcut> shortcuts) {
  std::vector<ShortcutRule> rules;
  rules.reserve(shortcuts.size());
  for (const PadShortcut& s : shortcuts) {
    rules.push_back({GamepadTrigger{s.input}, s.target, true});
  }
  return rules;
}

std::optional<std::uint16_t> lookup_shortcut_key(std::string_view key) {
  // These names are refused before the key table is asked; any other name is usable exactly when
  // the table has a row for it.
  if (key == "WIN" || key == "RWIN" || key == "NUMPADENTER") return std::nullopt;
  const KeyboardKey* row = key_by_name(key);
  if (row == nullptr) return std::nullopt;
  return row->vk;
}

Check check_shortcut_key(const Shortcut& s) {
  if (!lookup_shortcut_key(s.key)) return refuse(std::string(kUnusableKey));
  // Ctrl with Alt is decided first, so Ctrl+Alt+S and Ctrl+Alt+F4 pass although Ctrl+S and Alt+F4
  // are refused. Shift is not looked at, so adding it frees no refused combination.
  if (s.ctrl && s.alt) {
    if (s.key == "DELETE") return refuse(std::string(kWindowsCombo));
  } else if (s.ctrl) {
    if (s.key == "S" || s.key == "K" || s.key == "ENTER") {
      return refuse(
          "Ctrl+S、Ctrl+K 和 Ctrl+Enter（含 Shift）已用于保存、搜索和应用配置，请选择其他组合");
    }
  } else if (s.alt) {
    if (s.key == "F4" || s.key == "TAB") return refuse(std::string(kWindowsCombo));
  }
  return {};
}

std::expected<ChordParts, Error> validate_pad_shortcut_input(std::string_view input) {
  const auto parts = parse_input_chord(input);
  if (!parts) return std::unexpected(Error("手柄快捷键需要 1–4 个有效且不冲突的输入"));
  for (std::string_view axis : {"right_stick_x", "right_stick_y", "left_stick_x", "left_stick_y"}) {
    if (parts->contains(axis)) return std::unexpected(Error("请使用摇杆方向或内外圈作为快捷键"));
  }
  // Further parts do not help: back+start+south is refused too, while either button without the
  // other passes this check.
  if (parts->contains("back") && parts->contains("start")) {
    return std::unexpected(Error("View + Menu 已用于进入手柄界面操作，请选择其他组合"));
  }
  return *parts;
}

Check validate_shortcut_rules(std::span<const ShortcutRule> rules) {
  if (rules.size() > kMaxShortcutRules) {
    return refuse(fmt::format("最多支持 {} 条快捷键规则", kMaxShortcutRules));
  }
  std::vector<std::array<std::string_view, kMaxChordParts>> chords;
  std::vector<std::size_t> chord_sizes;
  std::vector<std::tuple<std::uint16_t, bool, bool, bool>> keys;
  for (const ShortcutRule& rule : rules) {
    if (!valid_profile_id(rule.target)) return refuse("Invalid profile ID");
    if (const auto* pad = std::get_if<GamepadTrigger>(&rule.trigger)) {
      const auto parts = validate_pad_shortcut_input(pad->input);
      if (!parts) return std::unexpected(parts.error());
      // Unused places stay empty views, so whole arrays can be compared. Sorting just the first n
      // names keeps those places at the end: "south + back" and "back+south" both become back,
      // south.
      std::array<std::string_view, kMaxChordParts> sorted{};
      // The check above allows no more parts than the array holds; the bound says so here too.
      const auto n = static_cast<std::ptrdiff_t>(std::min(parts->size(), sorted.size()));
      std::copy_n(parts->begin(), n, sorted.begin());
      std::sort(sorted.begin(), sorted.begin() + n);
      for (std::size_t i = 0; i < chords.size(); ++i) {
        if (chord_sizes[i] == parts->size() && chords[i] == sorted) {
          return refuse("同一个手柄快捷键只能用于一条切换规则");
        }
      }
      chords.push_back(sorted);
      chord_sizes.push_back(parts->size());
    } else {
      const Shortcut& key = std::get<KeyboardTrigger>(rule.trigger).key;
      if (auto r = check_shortcut_key(key); !r) return r;
      // Not null here, because check_shortcut_key has just found this name through the same
      // lookup.
      const KeyboardKey& row = *key_by_name(key.key);
      // Modifier bits of the key table: CTRL 1, SHIFT 2, ALT 4, RCTRL 16, RSHIFT 32, RALT 64.
      const auto identity = std::make_tuple(row.vk, key.ctrl || (row.modifier & (1 | 16)) != 0,
                                            key.alt || (row.modifier & (4 | 64)) != 0,
                                            key.shift || (row.modifier & (2 | 32)) != 0);
      if (std::find(keys.begin(), keys.end(), identity) != keys.end()) {
        return refuse("同一个键盘快捷键只能用于一条切换规则");
      }
      keys.push_back(identity);
    }
  }
  return {};
}

bool step_pad_shortcut(PadShortcutState& state, const PadShortcut* shortcut,
                       std::span<const std::string_view> pressed,
                       std::span<const std::string_view> still_pressed,
                       std::span<const std::string_view> active, bool armed, bool suppressed) {
  bool just_configured = false;
  if (shortcut == nullptr) {
    state.input.clear();
    state.target.clear();
    state.configured = false;
    state.parts = {};
  } else if (!state.configured || shortcut->input != state.input ||
             shortcut->target != state.target) {
    state.input = shortcut->input;
    state.target = shortcut->target;
    state.configured = true;
    // A text that does not parse leaves no parts, which keeps the detector from firing. configured
    // is true all the same, so the text is not parsed again at every sample.
    state.parts = parse_input_chord(state.input).value_or(ChordParts{});
    just_configured = true;
  }
  if (state.parts.empty()) {
    state.held = false;
    state.was_armed = armed;
    return false;
  }
  // Two levels give hysteresis: a value between them neither releases a held chord nor starts a
  // new press.
  const auto candidates = state.held ? still_pressed : pressed;
  bool held_now = true;
  for (std::string_view part : state.parts) {
    held_now = held_now && (contains(candidates, part) || contains(active, part));
  }
  const bool fired =
      !suppressed && !just_configured && armed && state.was_armed && !state.held && held_now;
  // Recorded even when firing was blocked, so a chord pressed while suppressed or unarmed must be
  // released before it can fire. Both fields are written after fired, which needs their previous
  // values.
  state.held = held_now;
  state.was_armed = armed;
  return fired;
}

}  // namespace pivora::engine
