/*
 * Checks the pad snapshot from both ends: signals go in through set_pin by name or by PadPin
 * number, and the result is read back as fields, as a whole-record comparison or as JSON text.
 * Expected values come from literal tables, except in the rounding test, which computes them with
 * the standard library and sweeps a large set of floats. Several tests keep one PadState across
 * many writes, so the order of those writes matters to what is expected.
 */
#include "records/pad_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace pivora::records {
namespace {

// Starts from a non-empty string, so a serializer that cleared or overwrote its output would lose
// the prefix and fail the comparison.
std::string json_of(const PadState& pad) {
  std::string out = "prefix:";
  pad.serialize_json(out);
  return out;
}

TEST(PadStateJson, EveryKeyInOrder) {
  PadState second_contact;
  // Only index 1 is filled, which shows that an absent first contact keeps its place as null:
  // [null,[120,-7]].
  second_contact.touches[1] = std::array<std::int16_t, 2>{120, -7};

  PadState extremes;
  extremes.buttons = 65535;
  extremes.touchpad_click = true;
  extremes.mic_mute = true;
  // The two contacts hold opposite corners, and the sticks below do the same, so swapping x with y
  // or one side with the other changes the text.
  extremes.touches = {std::array<std::int16_t, 2>{-32768, 32767},
                      std::array<std::int16_t, 2>{32767, -32768}};
  extremes.left_trigger_pressed = true;
  extremes.right_trigger_pressed = true;
  extremes.left_trigger = 255;
  extremes.right_trigger = 255;
  extremes.left_x = -32768;
  extremes.left_y = 32767;
  extremes.right_x = 32767;
  extremes.right_y = -32768;

  const struct {
    PadState pad;
    const char* json;
  } cases[] = {
      {PadState{}, R"({"buttons":0,"touchpad_click":false,"mic_mute":false,"touches":[null,null],)"
                   R"("left_trigger_pressed":false,"right_trigger_pressed":false,"left_trigger":0,)"
                   R"("right_trigger":0,"left_x":0,"left_y":0,"right_x":0,"right_y":0})"},
      {second_contact,
       R"({"buttons":0,"touchpad_click":false,"mic_mute":false,"touches":[null,[120,-7]],)"
       R"("left_trigger_pressed":false,"right_trigger_pressed":false,"left_trigger":0,)"
       R"("right_trigger":0,"left_x":0,"left_y":0,"right_x":0,"right_y":0})"},
      {extremes, R"({"buttons":65535,"touchpad_click":true,"mic_mute":true,)"
                 R"("touches":[[-32768,32767],[32767,-32768]],"left_trigger_pressed":true,)"
                 R"("right_trigger_pressed":true,"left_trigger":255,"right_trigger":255,)"
                 R"("left_x":-32768,"left_y":32767,"right_x":32767,"right_y":-32768})"},
  };
  for (const auto& c : cases) {
    // Appended after what the message stream already holds.
    EXPECT_EQ(json_of(c.pad), std::string("prefix:") + c.json);
  }
}

TEST(PadState, SetPinWritesEachKindOfPin) {
  using tavix::core::Signal;
  PadState pad;
  pad.set_pin("btn_south", Signal::make_bool(true));
  // The press threshold is inclusive: 0.5 sets the bit, while 0.49 on the next line does not. That
  // leaves 0x1000 from btn_south and 0x0004 from dpad_left.
  pad.set_pin("dpad_left", Signal::make_float(0.5f));
  pad.set_pin("btn_north", Signal::make_float(0.49f));
  EXPECT_EQ(pad.buttons, 0x1000 | 0x0004);
  pad.set_pin("btn_south", Signal::make_bool(false));  // a falling edge clears the bit
  EXPECT_EQ(pad.buttons, 0x0004);

  pad.set_pin("btn_rt_dig", Signal::make_float(0.5f));
  pad.set_pin("btn_lt_dig", Signal::make_float(0.49f));
  pad.set_pin("btn_touchpad", Signal::make_bool(true));
  EXPECT_TRUE(pad.right_trigger_pressed);
  EXPECT_FALSE(pad.left_trigger_pressed);
  EXPECT_TRUE(pad.touchpad_click);

  const struct {
    float v;
    std::int16_t want;
  } axes[] = {{-1.0f, -32768}, {1.0f, 32767}, {0.5f, 16384}, {-2.0f, -32768}, {0.0f, 0}};
  // The same pad is reused, so the closing 0.0 must really be written over the earlier -32768. For
  // 0.5 the scaled value is 16383.5, which rounds to 16384.
  for (const auto& a : axes) {
    pad.set_pin("left_stick_x", Signal::make_float(a.v));
    EXPECT_EQ(pad.left_x, a.want) << a.v;
  }
  // A bool signal on an axis counts as full deflection, 1.0.
  pad.set_pin("right_stick_y", Signal::make_bool(true));
  EXPECT_EQ(pad.right_y, 32767);

  const struct {
    float v;
    std::uint8_t want;
  } triggers[] = {{0.5f, 128}, {1.5f, 255}, {-0.2f, 0}, {0.3f, 77}};
  // Out-of-range input clamps instead of wrapping: 1.5 gives 255 and -0.2 gives 0. In range, 0.5 *
  // 255 = 127.5 gives 128.
  for (const auto& t : triggers) {
    pad.set_pin("right_trigger", Signal::make_float(t.v));
    EXPECT_EQ(pad.right_trigger, t.want) << t.v;
  }

  // The copy is taken after the writes above, so an unknown name that reset a field would show up
  // as well as one that set something.
  const PadState before = pad;
  pad.set_pin("btn_misc1", Signal::make_bool(true));  // no pad pin: ignored
  pad.set_pin("mouse_left", Signal::make_bool(true));
  EXPECT_EQ(pad, before);
}

// The report's axis and trigger bytes against the library's rounding of the same scaled values
// (halves away from zero): for the floats next to every value that scales to a half, where a
// rounding of its own would go wrong first, and for floats spread over the whole range with
// NaNs, infinities and values past the ends among them.
TEST(PadState, AxesAndTriggersRoundAsTheLibraryDoes) {
  using tavix::core::Signal;
  const auto axis_by_library = [](float x) -> std::int16_t {
    // NaN has to leave first: clamp passes it through, and converting it to an integer is
    // undefined.
    if (std::isnan(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f);
    // The product is taken in double, where a 24-bit float significand times a scale of at most 16
    // bits is exact, so std::round is the only rounding step.
    const double scaled = static_cast<double>(c) * (c >= 0.0f ? 32767.0 : 32768.0);
    return static_cast<std::int16_t>(std::clamp(std::round(scaled), -32768.0, 32767.0));
  };
  const auto trigger_by_library = [](float v) -> std::uint8_t {
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  PadState pad;
  // ASSERT_EQ returns from this lambda only, so a failure skips the trigger check for that value
  // but the sweep goes on. Hexfloat output identifies the exact float that failed.
  const auto check = [&](float x) {
    ASSERT_EQ(axis_to_i16(x), axis_by_library(x)) << std::hexfloat << x;
    pad.set_pin(PadPin::left_trigger, Signal::make_float(x));
    ASSERT_EQ(pad.left_trigger, trigger_by_library(x)) << std::hexfloat << x;
  };
  // Casting the half point to float can land on either side of it, so four neighbours each way are
  // checked along with the value itself.
  const auto around = [&](float x) {
    float below = x;
    float above = x;
    for (int k = 0; k < 4; ++k) {
      below = std::nextafter(below, -INFINITY);
      above = std::nextafter(above, INFINITY);
      check(below);
      check(above);
    }
    check(x);
  };
  // Both scales are tried for both signs. The last step, 32767.5 / 32767, lies just past 1 and so
  // exercises the clamp too.
  for (int n = -32768; n <= 32767; ++n) {
    const double half = n + 0.5;
    around(static_cast<float>(half / 32767.0));
    around(static_cast<float>(half / 32768.0));
  }
  for (int n = 0; n <= 255; ++n) around((n + 0.5f) / 255.0f);
  // The counter is 64 bits wide because a 32-bit one would wrap and never pass 0xFFFFFFFF. The odd
  // stride varies the low significand bits, which a power of two would leave at zero.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
    check(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  for (const float x : {0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, NAN, 0.5f, -0.5f}) check(x);
}

// Every pad pin is named once, and a pin given by its name and by its number sets the same
// report field: the button bits of the report's own table, one field for each other pin.
TEST(PadState, PinsByNameAndByNumberAgree) {
  using tavix::core::Signal;
  const struct {
    const char* name;
    std::uint16_t bit;
  } buttons[] = {{"dpad_up", 0x0001},    {"dpad_down", 0x0002}, {"dpad_left", 0x0004},
                 {"dpad_right", 0x0008}, {"btn_start", 0x0010}, {"btn_back", 0x0020},
                 {"btn_ls", 0x0040},     {"btn_rs", 0x0080},    {"btn_lb", 0x0100},
                 {"btn_rb", 0x0200},     {"btn_guide", 0x0400}, {"btn_south", 0x1000},
                 {"btn_east", 0x2000},   {"btn_west", 0x4000},  {"btn_north", 0x8000}};
  for (const auto& b : buttons) {
    const std::optional<PadPin> pin = pad_pin_named(b.name);
    // Must be an ASSERT, since the pin is dereferenced right after.
    ASSERT_TRUE(pin) << b.name;
    EXPECT_EQ(pad_pin_name(*pin), b.name);
    PadState by_number;
    by_number.set_pin(*pin, Signal::make_bool(true));
    EXPECT_EQ(by_number.buttons, b.bit) << b.name;
  }
  ASSERT_EQ(pad_pin_names().size(), kPadPinCount);
  // Looking up the name at index i must give i again, so two pins sharing a name would fail here.
  for (std::size_t i = 0; i < kPadPinCount; ++i) {
    const std::string_view name = pad_pin_names()[i];
    ASSERT_EQ(pad_pin_named(name), static_cast<PadPin>(i)) << name;
    // Both values are past the press threshold and away from zero, so they must change any kind of
    // pin.
    for (const Signal value : {Signal::make_bool(true), Signal::make_float(0.75f)}) {
      PadState by_name;
      PadState by_number;
      by_name.set_pin(name, value);
      by_number.set_pin(static_cast<PadPin>(i), value);
      EXPECT_EQ(by_name, by_number) << name;
      // Without this, a pin ignored on both paths would pass the equality above.
      EXPECT_NE(by_number, PadState{}) << name << " sets nothing";
    }
  }
  // Each pin that is no button writes its own field and nothing else.
  const struct {
    PadPin pin;
    PadState want;
  } fields[] = {
      {PadPin::left_stick_x, {.left_x = 24575}},
      {PadPin::left_stick_y, {.left_y = 24575}},
      {PadPin::right_stick_x, {.right_x = 24575}},
      {PadPin::right_stick_y, {.right_y = 24575}},
      {PadPin::left_trigger, {.left_trigger = 191}},
      {PadPin::right_trigger, {.right_trigger = 191}},
      {PadPin::btn_touchpad, {.touchpad_click = true}},
      {PadPin::btn_lt_dig, {.left_trigger_pressed = true}},
      {PadPin::btn_rt_dig, {.right_trigger_pressed = true}},
  };
  for (const auto& f : fields) {
    PadState pad;
    // One value serves the three kinds of field: 0.75 * 32767 = 24575.25 gives 24575, 0.75 * 255 =
    // 191.25 gives 191, and the digital pins read it as pressed.
    pad.set_pin(f.pin, Signal::make_float(0.75f));
    EXPECT_EQ(pad, f.want) << pad_pin_name(f.pin);
  }
  // Names match whole and case-sensitively: a mere prefix such as left_stick, the empty string and
  // upper case find no pin and leave the state at its defaults.
  for (const char* other : {"btn_misc1", "btn_lp1", "left_stick", "", "BTN_SOUTH"}) {
    EXPECT_FALSE(pad_pin_named(other)) << other;
    PadState pad;
    pad.set_pin(other, Signal::make_bool(true));
    EXPECT_EQ(pad, PadState{}) << other;
  }
}

}  // namespace
}  // namespace pivora::records
