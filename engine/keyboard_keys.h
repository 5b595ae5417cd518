// The keyboard key table: the vocabulary of "key:" outputs, with what the keyboard sinks send
// for each key (a Windows virtual-key code with its extended flag, or a USB HID usage or
// modifier bit), and the lookups over it. The table is constant data, shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::engine {

struct KeyboardKey {
  std::string_view name;            // the output name after "key:"; upper-case letters and digits
  std::string_view label;           // shown to the user
  std::string_view group;           // typing, navigation, function, modifier, numpad
  std::string_view code;            // the key's KeyboardEvent code value
  std::uint16_t vk = 0;             // Windows virtual-key code
  std::string_view tavix;           // the mapping library's key name; empty where it has none
  std::optional<std::uint8_t> hid;  // HID usage where `tavix` gives none
  std::uint8_t modifier = 0;        // HID modifier bit of the eight modifier keys
  bool extended = false;            // sent with the extended-key flag
};

// The 115 rows, in table order. There is no F12: it is the emergency stop.
std::span<const KeyboardKey> keyboard_catalogue();

// The row named by an output name "key:" + name (exact bytes, no folding or trimming).
const KeyboardKey* key_for_output_name(std::string_view output);
// The row of a key name (without "key:").
const KeyboardKey* key_by_name(std::string_view name);

// The HID keyboard usage of a key name of the mapping library's vocabulary ("a", "key_a",
// "f5", "num7", "arrowup", ...), or nothing.
std::optional<std::uint8_t> hid_usage_for_key_name(std::string_view name);

// The HID usage a row is sent as: modifiers 0xE0 plus their bit index, else `hid`, else the
// usage of its `tavix` name.
std::optional<std::uint8_t> hid_usage_of(const KeyboardKey& key);

// Output names ("key:" + name) by HID usage; empty where no row has that usage.
const std::array<std::string_view, 256>& hid_usage_to_output_name();

// The order in which a set of key and button changes is sent: modifier keys (rows with a
// modifier bit) go down before every other name and come up after them, so that a chord such as
// Ctrl+A is never seen as a bare A.
enum class KeyOrder : std::uint8_t { release = 0, press = 1 };

// `names` in the set's byte order; `out` is overwritten with the same names in sending order
// (within the modifiers and within the others the given order is kept). Reuses `out`'s storage.
void sort_key_changes(std::span<const std::string_view> names, KeyOrder order,
                      std::vector<std::string_view>& out);
std::vector<std::string> sort_key_changes(std::span<const std::string> names, KeyOrder order);

}  // namespace pivora::engine
