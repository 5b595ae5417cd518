/*
 * Pins down the accepted names, the chord grammar and the reading of a controller state with
 * tables of inputs and expected results. Parsed chords are turned into lists of strings, with a
 * marker list for a refusal, so that one comparison covers success and failure alike. The last
 * test covers the gamepad binding helpers, which have narrower rules about which names may be
 * driven.
 */
#include "engine/bindings.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/gamepad_bindings.h"

namespace pivora::engine {
namespace {

// Copies the views into strings so that a failure prints readable text. The marker cannot be
// mistaken for a real result, since a successful parse holds at least one part.
std::vector<std::string> as_strings(const std::optional<ChordParts>& parts) {
  if (!parts) return {"<refused>"};
  return {parts->begin(), parts->end()};
}

using Strings = std::vector<std::string>;
const Strings kRefused = {"<refused>"};

// The refused rows cover the near misses: wrong case, a bus signal given instead of an input name,
// a leading space and an empty name. The space matters because chord parts are trimmed while a
// single name is not.
TEST(InputNames, Lookup) {
  const struct {
    std::string_view name;
    std::string_view signal;  // empty: unknown
  } cases[] = {
      {"south", "btn_south"},
      {"left_stick_click", "btn_ls"},
      {"right_paddle1", "btn_rp1"},
      {"left_paddle2", "btn_lp2"},
      {"touchpad", "btn_touchpad"},
      {"misc6", "btn_misc6"},
      {"touch1", "touch1_active"},
      {"touch2", "touch2_active"},
      {"left_trigger_full", "left_trigger_full"},
      {"touch_swipe_right", "touch_swipe_right"},
      {"right_stick_outer_left", "right_stick_outer_left"},
      {"South", ""},
      {"btn_south", ""},
      {"touch1_active", ""},
      {" south", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto signal = lookup_input_name(c.name);
    if (c.signal.empty()) {
      EXPECT_FALSE(signal) << c.name;
    } else {
      EXPECT_EQ(signal, c.signal) << c.name;
    }
  }
}

// Each row goes through both functions, which shows where a refusal comes from. "South" splits but
// is no known input, whereas "south+" already fails in the split.
TEST(Chords, Grammar) {
  const struct {
    std::string_view text;
    Strings split;
    Strings input;
  } cases[] = {
      {"south", {"south"}, {"south"}},
      {"  south\t", {"south"}, {"south"}},
      {"left_shoulder + dpad_up", {"left_shoulder", "dpad_up"}, {"left_shoulder", "dpad_up"}},
      {"south+", kRefused, kRefused},
      {"", kRefused, kRefused},
      {"+", kRefused, kRefused},
      {"south+south", kRefused, kRefused},
      {"south+ south", kRefused, kRefused},
      {"a+b+c+d+e", kRefused, kRefused},
      {"south+east+west+north",
       {"south", "east", "west", "north"},
       {"south", "east", "west", "north"}},
      {"South", {"South"}, kRefused},
      {"touch1", {"touch1"}, {"touch1"}},
      {"touch1_active", {"touch1_active"}, kRefused},
      {"left_stick_up+right_stick_down",
       {"left_stick_up", "right_stick_down"},
       {"left_stick_up", "right_stick_down"}},
      {"left_stick_up+left_stick_down", {"left_stick_up", "left_stick_down"}, kRefused},
      {"right_stick_left+right_stick_right", {"right_stick_left", "right_stick_right"}, kRefused},
      {"dpad_left+dpad_right", {"dpad_left", "dpad_right"}, kRefused},
      {"dpad_up+dpad_down", {"dpad_up", "dpad_down"}, kRefused},
      {"left_stick_outer_up+left_stick_outer_right",
       {"left_stick_outer_up", "left_stick_outer_right"},
       kRefused},
      {"left_stick_outer+left_stick_outer_up",
       {"left_stick_outer", "left_stick_outer_up"},
       {"left_stick_outer", "left_stick_outer_up"}},
      {"left_stick_inner+left_stick_outer", {"left_stick_inner", "left_stick_outer"}, kRefused},
      {"left_stick_inner+left_stick_outer_down",
       {"left_stick_inner", "left_stick_outer_down"},
       kRefused},
      {"left_stick_inner+right_stick_outer_up",
       {"left_stick_inner", "right_stick_outer_up"},
       {"left_stick_inner", "right_stick_outer_up"}},
      {"right_stick_inner+right_stick_outer", {"right_stick_inner", "right_stick_outer"}, kRefused},
      {"right_stick_outer_down+right_stick_outer_left",
       {"right_stick_outer_down", "right_stick_outer_left"},
       kRefused},
      {"\u3000south\u00A0+east", {"south", "east"}, {"south", "east"}},
  };
  // When split is refused, input must be refused as well, since parse_input_chord starts by
  // splitting. The last row checks that trimming covers the ideographic and no-break spaces, not
  // just ASCII blanks.
  for (const auto& c : cases) {
    EXPECT_EQ(as_strings(split_chord(c.text)), c.split) << c.text;
    EXPECT_EQ(as_strings(parse_input_chord(c.text)), c.input) << c.text;
  }
}

TEST(Chords, ParsedInputPartsOutliveTheText) {
  std::optional<ChordParts> parts;
  {
    std::string text = " south + east ";
    parts = parse_input_chord(text);
    // Overwrites the characters before the string goes out of scope. Parts that still pointed into
    // the text would then read as x's or dangle instead of giving the two names.
    text.assign(text.size(), 'x');
  }
  EXPECT_EQ(as_strings(parts), (Strings{"south", "east"}));
}

// Outputs are matched by exact case, so "key:space" and "mouse:Left" are refused beside their
// accepted forms. Controller outputs are refused too, because they belong to motion bindings and
// not to output chords.
TEST(Chords, Outputs) {
  const struct {
    std::string_view text;
    Strings parts;
  } cases[] = {
      {"key:SPACE+mouse:left", {"key:SPACE", "mouse:left"}},
      {"wheel:up+key:CTRL", {"wheel:up", "key:CTRL"}},
      {"wheel:up+wheel:down", kRefused},
      {"key:F12", kRefused},
      {"key:", kRefused},
      {"key:space", kRefused},
      {"mouse:Left", kRefused},
      {"mouse:x2", {"mouse:x2"}},
      {"pad:btn_south", kRefused},
      {" key:A ", {"key:A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(as_strings(parse_output_chord(c.text)), c.parts) << c.text;
  const std::string_view wheel[] = {"key:A", "wheel:left"};
  // The wrong case makes this an unknown name, so it must not count as a wheel.
  const std::string_view no_wheel[] = {"key:A", "wheel:Left"};
  EXPECT_TRUE(has_wheel_output(wheel));
  EXPECT_FALSE(has_wheel_output(no_wheel));
  EXPECT_TRUE(is_pad_output("pad:btn_south"));
  EXPECT_TRUE(is_pad_output("pad:right_trigger"));
  EXPECT_FALSE(is_pad_output("pad:south"));
  // btn_touchpad is the signal of a valid input, yet it is missing from the list of outputs that
  // can be driven.
  EXPECT_FALSE(is_pad_output("pad:btn_touchpad"));
  MotionBinding pad;
  // The bare prefix is enough for has_pad_output, which does not look at the signal. Without the
  // colon it no longer matches.
  pad.output = "pad:";
  EXPECT_TRUE(has_pad_output(std::span(&pad, 1)));
  pad.output = "pad";
  EXPECT_FALSE(has_pad_output(std::span(&pad, 1)));
}

TEST(Chords, CanonicalKey) {
  EXPECT_EQ(canonical_chord_key("b + a"), "a+b");
  EXPECT_EQ(canonical_chord_key("a+b"), "a+b");
  EXPECT_EQ(canonical_chord_key("a +b"), "a+b");
  // A capital B sorts before a small a by byte value, so the order stays and the case is kept.
  EXPECT_EQ(canonical_chord_key("B+a"), "B+a");
  // The two empty parts are kept and sort to the front, so they are joined as "++a" and not
  // dropped.
  EXPECT_EQ(canonical_chord_key("a++"), "++a");
  EXPECT_EQ(canonical_chord_key(""), "");
}

TEST(PressedInputs, CollectsButtonsAndAxes) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Four flags more than there are pad buttons, all set, for the check after the table that the
  // surplus is ignored.
  std::vector<std::uint8_t> all(30, 1);
  const struct {
    std::vector<std::uint8_t> buttons;
    std::array<float, 6> axes;
    Strings names;
  } cases[] = {
      {{}, {0, -0.7f, 0, 0, 0, 0}, {"left_stick_up"}},
      {{}, {0, -0.6f, 0, 0, 0, 0}, {}},
      {{}, {kNaN, kNaN, 0, 0, kNaN, 0}, {}},
      {{},
       {0.61f, 0.61f, -0.9f, 0.9f, 0.7f, -1.0f},
       {"left_stick_right", "left_stick_down", "right_stick_left", "right_stick_down",
        "left_trigger"}},
      {{1, 0, 2, 1}, {0, 0, 0, 0, 0, 0.61f}, {"south", "north", "right_trigger"}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1},
       {},
       {"misc1", "right_paddle1", "left_paddle1", "right_paddle2", "left_paddle2", "touchpad",
        "misc2", "misc6"}},
  };
  for (const auto& c : cases) {
    // The threshold of 0.6f is exactly the size of the second row's axis value, which must not
    // count. In the row {1, 0, 2, 1} the flag of 2 is skipped as well, leaving south and north
    // from the buttons.
    const PressedInputs pressed = collect_pressed_inputs(c.buttons, c.axes, 0.6f);
    EXPECT_EQ(Strings(pressed.begin(), pressed.end()), c.names);
  }
  // Flags beyond the 26 pad buttons are not read.
  EXPECT_EQ(collect_pressed_inputs(all, {1, 1, 1, 1, 1, 1}, 0.5f).size(), 26u + 6u);
}

// The first table holds names for digital_pad_output, where an empty signal stands for a refusal.
// Names that are valid as inputs, such as "misc1", a paddle or a stick direction, are refused here
// as outputs.
TEST(GamepadOutputs, DigitalAndAnalog) {
  const struct {
    std::string_view output;
    std::string_view signal;
  } outputs[] = {
      {"south", "btn_south"},
      {"left_stick_click", "btn_ls"},
      {"touchpad", "btn_touchpad"},
      {"dpad_right", "dpad_right"},
      {"left_trigger", "left_trigger"},
      {"right_trigger", "right_trigger"},
      {"misc1", ""},
      {"left_paddle1", ""},
      {"left_stick_x", ""},
      {"left_stick_up", ""},
      {"touch1", ""},
      {"btn_south", ""},
      {"touch_swipe_up", ""},
      {"left_stick", ""},
      {"right_stick_outer", ""},
  };
  for (const auto& c : outputs) {
    const auto signal = digital_pad_output(c.output);
    if (c.signal.empty()) {
      EXPECT_FALSE(signal) << c.output;
    } else {
      EXPECT_EQ(signal, c.signal) << c.output;
    }
  }
  // A stick output is analog even when a button drives it, but a trigger output only when the
  // input is a trigger too. The spaced rows show that the input is trimmed and the output is not:
  // " right_trigger " still matches, " left_trigger" does not.
  const struct {
    std::string_view input, output;
    bool analog;
  } bindings[] = {
      {"south", "left_stick", true},
      {"left_trigger", "left_trigger", true},
      {" right_trigger ", "left_trigger", true},
      {"south", "left_trigger", false},
      {"left_trigger", "south", false},
      {"left_trigger", " left_trigger", false},
  };
  for (const auto& c : bindings) {
    // A fresh binding for each row, so no field carries over from the row before.
    GamepadBinding b;
    b.input = c.input;
    b.output = c.output;
    EXPECT_EQ(is_analog_binding(b), c.analog) << c.input << " -> " << c.output;
  }
}

}  // namespace
}  // namespace pivora::engine
