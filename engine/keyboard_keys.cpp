/*
 * Holds a constant table of keyboard keys and answers lookups over it by name, by output name and
 * by HID usage. An output name loses its "key:" prefix and is then matched against the table row
 * by row. A row's HID usage comes from its modifier bit, its explicit `hid` number or its `tavix`
 * name, in that order, and the reverse table is built by running that same rule over the rows. The
 * sorting functions use the name lookup to split a set of changes into modifiers and the rest. The
 * data is constant apart from the reverse table, which is filled in on first use.
 */
#include "engine/keyboard_keys.h"

#include <bit>
#include <charconv>
#include <string>

namespace pivora::engine {

namespace {

using std::nullopt;

// Values follow the field order of KeyboardKey: name, label, group, code, vk, tavix, hid,
// modifier, extended. A row needs a modifier bit, a `hid` number or a `tavix` name that
// hid_usage_for_key_name understands, otherwise it has no usage. F21 to F24 carry both a `tavix`
// name and a `hid` number, because the name lookup stops at f20. Row order matters, since the
// front-end's JSON copy is compared with it index by index.
constexpr KeyboardKey kKeys[] = {
    {"A", "A", "typing", "KeyA", 65, "a", std::nullopt, 0, false},
    {"B", "B", "typing", "KeyB", 66, "b", std::nullopt, 0, false},
    {"C", "C", "typing", "KeyC", 67, "c", std::nullopt, 0, false},
    {"D", "D", "typing", "KeyD", 68, "d", std::nullopt, 0, false},
    {"E", "E", "typing", "KeyE", 69, "e", std::nullopt, 0, false},
    {"F", "F", "typing", "KeyF", 70, "f", std::nullopt, 0, false},
    {"G", "G", "typing", "KeyG", 71, "g", std::nullopt, 0, false},
    {"H", "H", "typing", "KeyH", 72, "h", std::nullopt, 0, false},
    {"I", "I", "typing", "KeyI", 73, "i", std::nullopt, 0, false},
    {"J", "J", "typing", "KeyJ", 74, "j", std::nullopt, 0, false},
    {"K", "K", "typing", "KeyK", 75, "k", std::nullopt, 0, false},
    {"L", "L", "typing", "KeyL", 76, "l", std::nullopt, 0, false},
    {"M", "M", "typing", "KeyM", 77, "m", std::nullopt, 0, false},
    {"N", "N", "typing", "KeyN", 78, "n", std::nullopt, 0, false},
    {"O", "O", "typing", "KeyO", 79, "o", std::nullopt, 0, false},
    {"P", "P", "typing", "KeyP", 80, "p", std::nullopt, 0, false},
    {"Q", "Q", "typing", "KeyQ", 81, "q", std::nullopt, 0, false},
    {"R", "R", "typing", "KeyR", 82, "r", std::nullopt, 0, false},
    {"S", "S", "typing", "KeyS", 83, "s", std::nullopt, 0, false},
    {"T", "T", "typing", "KeyT", 84, "t", std::nullopt, 0, false},
    {"U", "U", "typing", "KeyU", 85, "u", std::nullopt, 0, false},
    {"V", "V", "typing", "KeyV", 86, "v", std::nullopt, 0, false},
    {"W", "W", "typing", "KeyW", 87, "w", std::nullopt, 0, false},
    {"X", "X", "typing", "KeyX", 88, "x", std::nullopt, 0, false},
    {"Y", "Y", "typing", "KeyY", 89, "y", std::nullopt, 0, false},
    {"Z", "Z", "typing", "KeyZ", 90, "z", std::nullopt, 0, false},
    {"0", "0", "typing", "Digit0", 48, "0", std::nullopt, 0, false},
    {"1", "1", "typing", "Digit1", 49, "1", std::nullopt, 0, false},
    {"2", "2", "typing", "Digit2", 50, "2", std::nullopt, 0, false},
    {"3", "3", "typing", "Digit3", 51, "3", std::nullopt, 0, false},
    {"4", "4", "typing", "Digit4", 52, "4", std::nullopt, 0, false},
    {"5", "5", "typing", "Digit5", 53, "5", std::nullopt, 0, false},
    {"6", "6", "typing", "Digit6", 54, "6", std::nullopt, 0, false},
    {"7", "7", "typing", "Digit7", 55, "7", std::nullopt, 0, false},
    {"8", "8", "typing", "Digit8", 56, "8", std::nullopt, 0, false},
    {"9", "9", "typing", "Digit9", 57, "9", std::nullopt, 0, false},
    {"SPACE", "Space", "typing", "Space", 32, "space", std::nullopt, 0, false},
    {"ENTER", "Enter", "typing", "Enter", 13, "enter", std::nullopt, 0, false},
    {"ESC", "Esc", "typing", "Escape", 27, "escape", std::nullopt, 0, false},
    {"TAB", "Tab", "typing", "Tab", 9, "tab", std::nullopt, 0, false},
    {"CAPSLOCK", "Caps Lock", "typing", "CapsLock", 20, "capslock", std::nullopt, 0, false},
    {"BACKSPACE", "Backspace", "typing", "Backspace", 8, "backspace", std::nullopt, 0, false},
    {"GRAVE", "`", "typing", "Backquote", 192, "backtick", std::nullopt, 0, false},
    {"MINUS", "-", "typing", "Minus", 189, "minus", std::nullopt, 0, false},
    {"EQUALS", "=", "typing", "Equal", 187, "equals", std::nullopt, 0, false},
    {"LEFTBRACKET", "[", "typing", "BracketLeft", 219, "openbracket", std::nullopt, 0, false},
    {"RIGHTBRACKET", "]", "typing", "BracketRight", 221, "closebracket", std::nullopt, 0, false},
    {"BACKSLASH", "\\", "typing", "Backslash", 220, "backslash", std::nullopt, 0, false},
    {"SEMICOLON", ";", "typing", "Semicolon", 186, "semicolon", std::nullopt, 0, false},
    {"APOSTROPHE", "'", "typing", "Quote", 222, "quote", std::nullopt, 0, false},
    {"COMMA", ",", "typing", "Comma", 188, "comma", std::nullopt, 0, false},
    {"PERIOD", ".", "typing", "Period", 190, "period", std::nullopt, 0, false},
    {"SLASH", "/", "typing", "Slash", 191, "slash", std::nullopt, 0, false},
    {"UP", "↑", "navigation", "ArrowUp", 38, "arrowup", std::nullopt, 0, true},
    {"DOWN", "↓", "navigation", "ArrowDown", 40, "arrowdown", std::nullopt, 0, true},
    {"LEFT", "←", "navigation", "ArrowLeft", 37, "arrowleft", std::nullopt, 0, true},
    {"RIGHT", "→", "navigation", "ArrowRight", 39, "arrowright", std::nullopt, 0, true},
    {"INSERT", "Insert", "navigation", "Insert", 45, "insert", std::nullopt, 0, true},
    {"DELETE", "Delete", "navigation", "Delete", 46, "delete", std::nullopt, 0, true},
    {"HOME", "Home", "navigation", "Home", 36, "home", std::nullopt, 0, true},
    {"END", "End", "navigation", "End", 35, "end", std::nullopt, 0, true},
    {"PAGEUP", "Page Up", "navigation", "PageUp", 33, "pageup", std::nullopt, 0, true},
    {"PAGEDOWN", "Page Down", "navigation", "PageDown", 34, "pagedown", std::nullopt, 0, true},
    {"PRINTSCREEN", "Print Screen", "navigation", "PrintScreen", 44, "printscreen", std::nullopt, 0,
     true},
    {"SCROLLLOCK", "Scroll Lock", "navigation", "ScrollLock", 145, "", 71, 0, false},
    {"PAUSE", "Pause", "navigation", "Pause", 19, "pause", std::nullopt, 0, false},
    {"CONTEXT", "Menu", "navigation", "ContextMenu", 93, "", 101, 0, true},
    {"F1", "F1", "function", "F1", 112, "f1", std::nullopt, 0, false},
    {"F2", "F2", "function", "F2", 113, "f2", std::nullopt, 0, false},
    {"F3", "F3", "function", "F3", 114, "f3", std::nullopt, 0, false},
    {"F4", "F4", "function", "F4", 115, "f4", std::nullopt, 0, false},
    {"F5", "F5", "function", "F5", 116, "f5", std::nullopt, 0, false},
    {"F6", "F6", "function", "F6", 117, "f6", std::nullopt, 0, false},
    {"F7", "F7", "function", "F7", 118, "f7", std::nullopt, 0, false},
    {"F8", "F8", "function", "F8", 119, "f8", std::nullopt, 0, false},
    {"F9", "F9", "function", "F9", 120, "f9", std::nullopt, 0, false},
    {"F10", "F10", "function", "F10", 121, "f10", std::nullopt, 0, false},
    {"F11", "F11", "function", "F11", 122, "f11", std::nullopt, 0, false},
    {"F13", "F13", "function", "F13", 124, "f13", std::nullopt, 0, false},
    {"F14", "F14", "function", "F14", 125, "f14", std::nullopt, 0, false},
    {"F15", "F15", "function", "F15", 126, "f15", std::nullopt, 0, false},
    {"F16", "F16", "function", "F16", 127, "f16", std::nullopt, 0, false},
    {"F17", "F17", "function", "F17", 128, "f17", std::nullopt, 0, false},
    {"F18", "F18", "function", "F18", 129, "f18", std::nullopt, 0, false},
    {"F19", "F19", "function", "F19", 130, "f19", std::nullopt, 0, false},
    {"F20", "F20", "function", "F20", 131, "f20", std::nullopt, 0, false},
    {"F21", "F21", "function", "F21", 132, "f21", 112, 0, false},
    {"F22", "F22", "function", "F22", 133, "f22", 113, 0, false},
    {"F23", "F23", "function", "F23", 134, "f23", 114, 0, false},
    {"F24", "F24", "function", "F24", 135, "f24", 115, 0, false},
    {"CTRL", "Ctrl", "modifier", "ControlLeft", 162, "", std::nullopt, 1, false},
    {"SHIFT", "Shift", "modifier", "ShiftLeft", 160, "", std::nullopt, 2, false},
    {"ALT", "Alt", "modifier", "AltLeft", 164, "", std::nullopt, 4, false},
    {"WIN", "Win", "modifier", "MetaLeft", 91, "", std::nullopt, 8, true},
    {"RCTRL", "Right Ctrl", "modifier", "ControlRight", 163, "", std::nullopt, 16, true},
    {"RSHIFT", "Right Shift", "modifier", "ShiftRight", 161, "", std::nullopt, 32, false},
    {"RALT", "Right Alt", "modifier", "AltRight", 165, "", std::nullopt, 64, true},
    {"RWIN", "Right Win", "modifier", "MetaRight", 92, "", std::nullopt, 128, true},
    {"NUMLOCK", "Num Lock", "numpad", "NumLock", 144, "", 83, 0, true},
    {"NUMPAD0", "Num 0", "numpad", "Numpad0", 96, "", 98, 0, false},
    {"NUMPAD1", "Num 1", "numpad", "Numpad1", 97, "", 89, 0, false},
    {"NUMPAD2", "Num 2", "numpad", "Numpad2", 98, "", 90, 0, false},
    {"NUMPAD3", "Num 3", "numpad", "Numpad3", 99, "", 91, 0, false},
    {"NUMPAD4", "Num 4", "numpad", "Numpad4", 100, "", 92, 0, false},
    {"NUMPAD5", "Num 5", "numpad", "Numpad5", 101, "", 93, 0, false},
    {"NUMPAD6", "Num 6", "numpad", "Numpad6", 102, "", 94, 0, false},
    {"NUMPAD7", "Num 7", "numpad", "Numpad7", 103, "", 95, 0, false},
    {"NUMPAD8", "Num 8", "numpad", "Numpad8", 104, "", 96, 0, false},
    {"NUMPAD9", "Num 9", "numpad", "Numpad9", 105, "", 97, 0, false},
    {"NUMPADDIVIDE", "Num /", "numpad", "NumpadDivide", 111, "", 84, 0, true},
    {"NUMPADMULTIPLY", "Num *", "numpad", "NumpadMultiply", 106, "", 85, 0, false},
    {"NUMPADSUBTRACT", "Num -", "numpad", "NumpadSubtract", 109, "", 86, 0, false},
    {"NUMPADADD", "Num +", "numpad", "NumpadAdd", 107, "", 87, 0, false},
    {"NUMPADENTER", "Num Enter", "numpad", "NumpadEnter", 13, "", 88, 0, true},
    {"NUMPADDECIMAL", "Num .", "numpad", "NumpadDecimal", 110, "", 99, 0, false},
};
// Stops the build when a row is added or dropped without a deliberate change here; the tests check
// the same total and the size of each group.
static_assert(std::size(kKeys) == 115);

// One spelling of a key and the HID usage it stands for.
struct NamedUsage {
  std::string_view name;
  std::uint8_t usage;
};

// Spellings must be lower case and at most 16 characters, because the search text has been folded
// and length-checked before it gets here. Several spellings may share a usage: "enter" and
// "return" both give 0x28, "equals" and "plus" both give 0x2E.
constexpr NamedUsage kNamedUsages[] = {
    {"enter", 0x28},     {"return", 0x28},      {"escape", 0x29},       {"backspace", 0x2A},
    {"tab", 0x2B},       {"space", 0x2C},       {"minus", 0x2D},        {"equals", 0x2E},
    {"plus", 0x2E},      {"openbracket", 0x2F}, {"closebracket", 0x30}, {"backslash", 0x31},
    {"semicolon", 0x33}, {"quote", 0x34},       {"backtick", 0x35},     {"comma", 0x36},
    {"period", 0x37},    {"slash", 0x38},       {"capslock", 0x39},     {"printscreen", 0x46},
    {"pause", 0x48},     {"insert", 0x49},      {"home", 0x4A},         {"pageup", 0x4B},
    {"delete", 0x4C},    {"end", 0x4D},         {"pagedown", 0x4E},     {"arrowright", 0x4F},
    {"arrowleft", 0x50}, {"arrowdown", 0x51},   {"arrowup", 0x52},
};

// Expects a letter already folded to lower case; an upper-case one gives nothing. Letters run from
// 0x04, so 'c' is 0x04 + 2 = 0x06.
std::optional<std::uint8_t> single_char_usage(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(0x04 + (c - 'a'));
  // The digit usages start at '1' and end with '0': '1' is 0x1E, '9' is 0x26 and '0' follows at
  // 0x27, which is why zero needs its own line.
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x1E + (c - '1'));
  if (c == '0') return 0x27;
  return nullopt;
}

}  // namespace

// The span views static storage, so it and pointers to its rows stay valid for the whole run.
std::span<const KeyboardKey> keyboard_catalogue() {
  return kKeys;
}

// A linear scan that returns a pointer into the table itself, or null when no row has exactly
// these bytes. Callers must check for null before using the result.
const KeyboardKey* key_by_name(std::string_view name) {
  for (const KeyboardKey& key : kKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

const KeyboardKey* key_for_output_name(std::string_view output) {
  // Checking the prefix first also guarantees that substr(4) is in range. A bare "key:" leaves an
  // empty name, which matches no row.
  if (!output.starts_with("key:")) return nullptr;
  return key_by_name(output.substr(4));
}

namespace {
// Names without a row, such as "mouse:left", are not modifiers and so sort with the ordinary
// names.
bool is_modifier_output(std::string_view name) {
  const KeyboardKey* key = key_for_output_name(name);
  return key != nullptr && key->modifier != 0;
}
}  // namespace

// The views written to `out` point at the same characters as those in `names`, so the text must
// outlive `out`. `names` must not be a span over `out` itself, because `out` is cleared before
// `names` is read.
void sort_key_changes(std::span<const std::string_view> names, KeyOrder order,
                      std::vector<std::string_view>& out) {
  out.clear();
  // Press order takes the modifiers in the first pass, release order in the second.
  for (const bool modifiers_pass : {order == KeyOrder::press, order != KeyOrder::press}) {
    // The whole list is walked once per pass. A name matches exactly one of the two pass values,
    // so nothing is lost, duplicates are kept, and the given order survives inside both groups.
    for (const std::string_view name : names) {
      if (is_modifier_output(name) == modifiers_pass) out.push_back(name);
    }
  }
}

// Sorts views of the strings and copies the text only for the result, which therefore does not
// depend on `names` after the return.
std::vector<std::string> sort_key_changes(std::span<const std::string> names, KeyOrder order) {
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<std::string_view> sorted;
  sort_key_changes(views, order, sorted);
  return {sorted.begin(), sorted.end()};
}

// Tries the forms from the most specific to the general: one character, "num" plus a digit, "f"
// plus a number, then the table of spellings. The order matters, since a lone "f" is the letter
// key and must be settled before the function-key branch.
std::optional<std::uint8_t> hid_usage_for_key_name(std::string_view name) {
  // The prefix is removed before case folding, so it has to be lower case: "key_A" works, while
  // "KEY_a" keeps its prefix and ends up matching nothing.
  if (name.size() >= 4 && name.starts_with("key_")) {
    name.remove_prefix(4);
    if (name.empty()) return nullopt;
  }
  if (name.empty()) return nullopt;
  // Key names are short; a longer one matches nothing below.
  char folded_buf[16];
  // Keeps the copy below inside the buffer. The length is taken after the prefix is gone, so
  // "key_" plus 16 characters still passes.
  if (name.size() > sizeof folded_buf) return nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Folds ASCII letters only and leaves other bytes as they are, whatever the locale.
    folded_buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(folded_buf, name.size());
  if (folded.size() == 1) return single_char_usage(folded[0]);
  // Gives the usage of the digit in the main row: "num7" yields 0x24, the same as "7". The numpad
  // rows of the key table do not come through here; NUMPAD7 has its own `hid` of 95.
  if (folded.size() == 4 && folded.starts_with("num")) {
    const char d = folded[3];
    if (d >= '0' && d <= '9') return single_char_usage(d);
    return nullopt;
  }
  if (folded.front() == 'f') {
    if (folded.size() == 2 && (folded[1] == '+' || folded[1] == '-')) return nullopt;
    std::string_view digits = folded.substr(1);
    // std::from_chars accepts no leading plus, so one is dropped by hand; "f+5" then reads as 5.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // The 8-bit type makes from_chars report a range error for "f256", which then falls through to
    // the spellings and finds nothing.
    std::uint8_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Requires the number to use up all the remaining text, so "f5x" is not taken for f5. Leading
    // zeros are accepted: "f05" is 5.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      // The function keys occupy two separate runs of usages. f5 gives 0x3A + 5 - 1 = 0x3E and f12
      // gives 0x45; f13 starts the second run at 0x68 and f20 ends it at 0x6F.
      if (number >= 1 && number <= 12) return static_cast<std::uint8_t>(0x3A + number - 1);
      if (number >= 13 && number <= 20) return static_cast<std::uint8_t>(0x68 + number - 13);
      // Reached by f0 and by f21 to f255.
      return nullopt;
    }
  }
  for (const NamedUsage& named : kNamedUsages) {
    if (named.name == folded) return named.usage;
  }
  return nullopt;
}

std::optional<std::uint8_t> hid_usage_of(const KeyboardKey& key) {
  // The modifier field holds a single set bit, and its position is the offset: WIN has 8, which is
  // bit 3, so its usage is 0xE3.
  if (key.modifier != 0) return static_cast<std::uint8_t>(0xE0 + std::countr_zero(key.modifier));
  // Must come before the name lookup, because F21 to F24 have names for which that lookup returns
  // nothing.
  if (key.hid) return key.hid;
  return hid_usage_for_key_name(key.tavix);
}

// The table is built by the first call, and initialization of a function-local static is
// thread-safe. Later calls return the same object.
const std::array<std::string_view, 256>& hid_usage_to_output_name() {
  static const auto table = [] {
    // The names live as long as the program: "key:" + row name, kept in one static block.
    static std::array<std::string, std::size(kKeys)> names;
    // Entries start as empty views, and those that no row claims stay that way, such as 0x45, the
    // usage of the absent F12.
    std::array<std::string_view, 256> out{};
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      const auto usage = hid_usage_of(kKeys[i]);
      if (!usage) continue;
      names[i] = "key:" + std::string(kKeys[i].name);
      // The view is taken after the string has its final value, and the string is not moved or
      // changed afterwards, so the view stays valid. SCROLLLOCK, with `hid` 71, lands at index
      // 0x47. If two rows shared a usage, the later one would win; the tests require usages to be
      // distinct.
      out[*usage] = names[i];
    }
    return out;
  }();
  return table;
}

}  // namespace pivora::engine
