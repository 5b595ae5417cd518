/*
 * Resolves the input and output names of a profile and takes apart the chords built from them. A
 * chord is first split and trimmed without regard to meaning; the input and output parsers then
 * check each part against their own tables and refuse contradictory combinations. A controller
 * state goes the other way, from button flags and axes to names in the same vocabulary, so pressed
 * inputs can be compared with parsed chords. The tables are constant and nothing is stored between
 * calls.
 */
#include "engine/bindings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "codec/utf8.h"
#include "engine/keyboard_keys.h"

namespace pivora::engine {

namespace {

// name is what a profile writes and signal is what the bus carries. They differ for most buttons
// and for the touch contacts, and are equal for the d-pad, stick and trigger entries.
struct InputName {
  std::string_view name;
  std::string_view signal;
};

// Pad buttons first, in the order of the controller's button flags, then the touch contacts and
// the signals named directly.
constexpr InputName kInputNames[] = {
    {"south", "btn_south"},
    {"east", "btn_east"},
    {"west", "btn_west"},
    {"north", "btn_north"},
    {"back", "btn_back"},
    {"guide", "btn_guide"},
    {"start", "btn_start"},
    {"left_stick_click", "btn_ls"},
    {"right_stick_click", "btn_rs"},
    {"left_shoulder", "btn_lb"},
    {"right_shoulder", "btn_rb"},
    {"dpad_up", "dpad_up"},
    {"dpad_down", "dpad_down"},
    {"dpad_left", "dpad_left"},
    {"dpad_right", "dpad_right"},
    {"misc1", "btn_misc1"},
    {"right_paddle1", "btn_rp1"},
    {"left_paddle1", "btn_lp1"},
    {"right_paddle2", "btn_rp2"},
    {"left_paddle2", "btn_lp2"},
    {"touchpad", "btn_touchpad"},
    {"misc2", "btn_misc2"},
    {"misc3", "btn_misc3"},
    {"misc4", "btn_misc4"},
    {"misc5", "btn_misc5"},
    {"misc6", "btn_misc6"},
    {"touch1", "touch1_active"},
    {"touch2", "touch2_active"},
    {"left_stick_x", "left_stick_x"},
    {"left_stick_y", "left_stick_y"},
    {"right_stick_x", "right_stick_x"},
    {"right_stick_y", "right_stick_y"},
    {"left_trigger", "left_trigger"},
    {"right_trigger", "right_trigger"},
    {"left_trigger_soft", "left_trigger_soft"},
    {"left_trigger_full", "left_trigger_full"},
    {"right_trigger_soft", "right_trigger_soft"},
    {"right_trigger_full", "right_trigger_full"},
    {"left_stick_up", "left_stick_up"},
    {"left_stick_down", "left_stick_down"},
    {"left_stick_left", "left_stick_left"},
    {"left_stick_right", "left_stick_right"},
    {"right_stick_up", "right_stick_up"},
    {"right_stick_down", "right_stick_down"},
    {"right_stick_left", "right_stick_left"},
    {"right_stick_right", "right_stick_right"},
    {"left_stick_inner", "left_stick_inner"},
    {"left_stick_outer", "left_stick_outer"},
    {"left_stick_outer_up", "left_stick_outer_up"},
    {"left_stick_outer_right", "left_stick_outer_right"},
    {"left_stick_outer_down", "left_stick_outer_down"},
    {"left_stick_outer_left", "left_stick_outer_left"},
    {"right_stick_inner", "right_stick_inner"},
    {"right_stick_outer", "right_stick_outer"},
    {"right_stick_outer_up", "right_stick_outer_up"},
    {"right_stick_outer_right", "right_stick_outer_right"},
    {"right_stick_outer_down", "right_stick_outer_down"},
    {"right_stick_outer_left", "right_stick_outer_left"},
    {"touch_swipe_up", "touch_swipe_up"},
    {"touch_swipe_down", "touch_swipe_down"},
    {"touch_swipe_left", "touch_swipe_left"},
    {"touch_swipe_right", "touch_swipe_right"},
};
// Catches a row added or dropped by accident, but not a changed order. The first 26 rows must keep
// their places, because collect_pressed_inputs uses the flag's index as the row number.
static_assert(std::size(kInputNames) == 62);

// Only the name column is searched, so "south" is found and "btn_south" is not. The result points
// into the constant table and stays valid for the whole run.
const InputName* find_input(std::string_view name) {
  for (const InputName& entry : kInputNames) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

constexpr std::string_view kMouseOutputs[] = {"mouse:x1", "mouse:x2", "mouse:left", "mouse:right",
                                              "mouse:middle"};
constexpr std::string_view kWheelOutputs[] = {"wheel:up", "wheel:down", "wheel:left",
                                              "wheel:right"};
// These are bus signal names, not input names: "pad:btn_south" is accepted and "pad:south" is not.
constexpr std::string_view kPadOutputSignals[] = {
    "btn_south",    "btn_east",     "btn_west",     "btn_north",     "btn_back",
    "btn_guide",    "btn_start",    "btn_ls",       "btn_rs",        "btn_lb",
    "btn_rb",       "dpad_up",      "dpad_down",    "dpad_left",     "dpad_right",
    "left_stick_x", "left_stick_y", "left_trigger", "right_stick_x", "right_stick_y",
    "right_trigger"};

// N is deduced from the array argument, so a table can grow without a size being changed at its
// callers.
template <std::size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The contradictions of one stick: opposite directions, two outer directions, inner with any
// outer zone.
bool stick_conflicts(const ChordParts& parts, std::string_view up, std::string_view down,
                     std::string_view left, std::string_view right,
                     const std::string_view (&outer_dirs)[4], std::string_view inner,
                     std::string_view outer) {
  // Only opposite directions clash. Up with left is a diagonal that a stick can really take, so it
  // passes.
  if (parts.contains(up) && parts.contains(down)) return true;
  if (parts.contains(left) && parts.contains(right)) return true;
  int dirs = 0;
  for (std::string_view d : outer_dirs) dirs += parts.contains(d) ? 1 : 0;
  if (dirs > 1) return true;
  // The whole outer zone together with one outer direction is allowed, as the second lies within
  // the first. Inner excludes both.
  return parts.contains(inner) && (dirs > 0 || parts.contains(outer));
}

constexpr std::string_view kLeftOuterDirs[4] = {"left_stick_outer_up", "left_stick_outer_right",
                                                "left_stick_outer_down", "left_stick_outer_left"};
constexpr std::string_view kRightOuterDirs[4] = {"right_stick_outer_up", "right_stick_outer_right",
                                                 "right_stick_outer_down",
                                                 "right_stick_outer_left"};

}  // namespace

std::optional<std::string_view> lookup_input_name(std::string_view name) {
  const InputName* entry = find_input(name);
  if (entry == nullptr) return std::nullopt;
  return entry->signal;
}

std::optional<ChordParts> split_chord(std::string_view text) {
  ChordParts parts;
  std::size_t start = 0;
  while (true) {
    // A trailing "+" leaves start equal to the text's length, for which substr gives an empty
    // view; the next round then refuses the empty part. "south+" fails this way, and so does an
    // empty text.
    const std::size_t plus = text.find('+', start);
    const std::string_view part = codec::trim_white_space(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // The size is checked before the push because NameList::push_back does not check its capacity:
    // a fifth part would be written past the array. Duplicates are compared after trimming, so
    // "south+ south" is refused.
    if (part.empty() || parts.size() == kMaxChordParts || parts.contains(part)) return std::nullopt;
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

std::optional<ChordParts> parse_input_chord(std::string_view text) {
  // Splitting has already limited the parts to four distinct ones, so the pushes below cannot
  // overflow the second list.
  const auto split = split_chord(text);
  if (!split) return std::nullopt;
  ChordParts parts;
  for (std::string_view part : *split) {
    const InputName* entry = find_input(part);
    if (entry == nullptr) return std::nullopt;
    // Stores the table's name instead of the part, which is a view into the caller's text and
    // would dangle once that text is gone.
    parts.push_back(entry->name);
  }
  if (parts.contains("dpad_up") && parts.contains("dpad_down")) return std::nullopt;
  if (parts.contains("dpad_left") && parts.contains("dpad_right")) return std::nullopt;
  // Each stick is checked on its own, so left_stick_inner may be combined with
  // right_stick_outer_up.
  if (stick_conflicts(parts, "left_stick_up", "left_stick_down", "left_stick_left",
                      "left_stick_right", kLeftOuterDirs, "left_stick_inner", "left_stick_outer") ||
      stick_conflicts(parts, "right_stick_up", "right_stick_down", "right_stick_left",
                      "right_stick_right", kRightOuterDirs, "right_stick_inner",
                      "right_stick_outer")) {
    return std::nullopt;
  }
  return parts;
}

std::optional<ChordParts> parse_output_chord(std::string_view text) {
  const auto parts = split_chord(text);
  if (!parts) return std::nullopt;
  int wheels = 0;
  for (std::string_view part : *parts) {
    // Wheels are tested first because is_output_key does not accept them. They are counted so that
    // "wheel:up+wheel:down" can be refused after the loop.
    if (is_wheel_output(part)) {
      ++wheels;
    } else if (!is_output_key(part)) {
      return std::nullopt;
    }
  }
  if (wheels > 1) return std::nullopt;
  return parts;
}

bool is_output_key(std::string_view name) {
  // The length test turns away a bare "key:" before the table is asked. The lookup receives the
  // full name, prefix included.
  if (name.size() > 4 && name.starts_with("key:")) return key_for_output_name(name) != nullptr;
  return one_of(name, kMouseOutputs);
}

bool is_wheel_output(std::string_view name) {
  return one_of(name, kWheelOutputs);
}

bool has_wheel_output(std::span<const std::string_view> outputs) {
  return std::any_of(outputs.begin(), outputs.end(), is_wheel_output);
}

bool is_pad_output(std::string_view name) {
  // The prefix test must come first: it guarantees at least four characters, without which
  // substr(4) could throw.
  return name.starts_with("pad:") && one_of(name.substr(4), kPadOutputSignals);
}

bool has_pad_output(std::span<const MotionBinding> bindings) {
  // Looks at the prefix only, so an output of just "pad:" or one with an unknown signal also
  // counts. Use is_pad_output to check the signal itself.
  return std::any_of(bindings.begin(), bindings.end(), [](const MotionBinding& b) {
    return b.output.size() >= 4 && b.output.starts_with("pad:");
  });
}

std::string canonical_chord_key(std::string_view chord) {
  // A vector instead of ChordParts, because this function refuses nothing: chords with more than
  // four parts, repeated parts or empty parts still get a key.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = chord.find('+', start);
    parts.push_back(codec::trim_white_space(chord.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Sorting by bytes puts empty parts first and capitals before small letters: "a++" becomes
  // "++a", and "B+a" stays as it is.
  std::sort(parts.begin(), parts.end());
  std::string key;
  // Trimming only shortens the parts and the number of "+" signs is unchanged, so the key never
  // outgrows the chord's length.
  key.reserve(chord.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) key += '+';
    key += parts[i];
  }
  return key;
}

PressedInputs collect_pressed_inputs(std::span<const std::uint8_t> buttons,
                                     const std::array<float, 6>& axes, float threshold) {
  PressedInputs out;
  // Clamped to the button count, since longer flag arrays would otherwise run into the touch and
  // axis rows of the table.
  const std::size_t n = std::min(buttons.size(), kPadButtonCount);
  for (std::size_t i = 0; i < n; ++i) {
    if (buttons[i] == 1) out.push_back(kInputNames[i].name);
  }
  struct Axis {
    std::string_view negative;
    std::string_view positive;
  };
  // The rows follow the order of the axes argument. Up is the negative side because y grows
  // downwards. Triggers have no negative side, shown by an empty name.
  static constexpr Axis kAxes[6] = {{"left_stick_left", "left_stick_right"},
                                    {"left_stick_up", "left_stick_down"},
                                    {"right_stick_left", "right_stick_right"},
                                    {"right_stick_up", "right_stick_down"},
                                    {"", "left_trigger"},
                                    {"", "right_trigger"}};
  for (std::size_t i = 0; i < 6; ++i) {
    const float v = axes[i];
    // NaN would fail both comparisons below anyway, but an infinite value would pass one and count
    // as pressed.
    if (!std::isfinite(v)) continue;
    // Each axis adds at most one name, so 26 buttons and 6 axes exactly fill the capacity of
    // PressedInputs. With a threshold of 0.6f, a value of -0.6f adds nothing.
    if (!kAxes[i].negative.empty() && v < -threshold) {
      out.push_back(kAxes[i].negative);
    } else if (v > threshold) {
      out.push_back(kAxes[i].positive);
    }
  }
  return out;
}

}  // namespace pivora::engine
