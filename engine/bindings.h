// The names a profile uses for controller inputs and for outputs, and the chord grammar that
// joins up to four of them with "+". Every reader of profiles resolves names here, so a name
// accepted in one place is accepted everywhere. Names compare exactly (no case folding); chord
// parts are trimmed of Unicode white space, a single name given to lookup_input_name is not.
//
// Parsed chords and pressed-input lists are fixed-capacity lists of views, so the per-sample
// callers (shortcut detection, layer activation) allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// Up to N names held inline.
template <std::size_t N>
class NameList {
 public:
  static constexpr std::size_t capacity = N;

  void push_back(std::string_view name) { items_[count_++] = name; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const { return items_[i]; }
  const std::string_view* begin() const { return items_.data(); }
  const std::string_view* end() const { return items_.data() + count_; }
  std::span<const std::string_view> view() const { return {items_.data(), count_}; }
  bool contains(std::string_view name) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (items_[i] == name) return true;
    }
    return false;
  }

 private:
  std::array<std::string_view, N> items_{};
  std::size_t count_ = 0;
};

inline constexpr std::size_t kMaxChordParts = 4;
using ChordParts = NameList<kMaxChordParts>;

// The 26 pad buttons in the order of the controller's button flags, then six axis names at most.
inline constexpr std::size_t kPadButtonCount = 26;
using PressedInputs = NameList<kPadButtonCount + 6>;

// The bus signal an input name stands for ("south" -> "btn_south", "touch1" ->
// "touch1_active", "left_stick_up" -> itself), or nothing for an unknown name.
std::optional<std::string_view> lookup_input_name(std::string_view name);

// The trimmed, non-empty, distinct parts of a chord of one to four parts (views into `text`).
std::optional<ChordParts> split_chord(std::string_view text);

// A chord of known input names without contradicting parts (opposite directions of one stick
// or the d-pad, two outer directions of one stick, inner with outer). The parts are the
// program's own copies of the names, so they outlive `text`.
std::optional<ChordParts> parse_input_chord(std::string_view text);

// A chord of key, mouse and wheel outputs with at most one wheel part (views into `text`).
std::optional<ChordParts> parse_output_chord(std::string_view text);

// "key:" + a key of the keyboard key table, or one of the five mouse buttons.
bool is_output_key(std::string_view name);
bool is_wheel_output(std::string_view name);
bool has_wheel_output(std::span<const std::string_view> outputs);

// The virtual-controller outputs a motion binding may drive: "pad:" + one of 21 signals.
bool is_pad_output(std::string_view name);
// Some motion binding's output begins with "pad:".
bool has_pad_output(std::span<const MotionBinding> bindings);

// Parts trimmed (empty ones kept), sorted by bytes and joined with "+": chords that differ only
// in part order or white space get the same key.
std::string canonical_chord_key(std::string_view chord);

// The input names pressed in a controller state: button flags in pad-button order (at most 26
// read; a flag counts when it is 1), then the stick directions and triggers whose axis passes
// `threshold` strictly (axes: left x, left y, right x, right y, left trigger, right trigger; y
// grows downwards; non-finite values are skipped).
PressedInputs collect_pressed_inputs(std::span<const std::uint8_t> buttons,
                                     const std::array<float, 6>& axes, float threshold);

}  // namespace pivora::engine
