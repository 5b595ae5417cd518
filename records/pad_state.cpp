#include "records/pad_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "records/status_tables.h"

namespace pivora::records {

namespace {

constexpr std::array<std::string_view, kPadPinCount> kPadPinNames = {
    "btn_south",     "btn_east",     "btn_west",      "btn_north",     "btn_back",
    "btn_guide",     "btn_start",    "btn_ls",        "btn_rs",        "btn_lb",
    "btn_rb",        "dpad_up",      "dpad_down",     "dpad_left",     "dpad_right",
    "left_stick_x",  "left_stick_y", "right_stick_x", "right_stick_y", "left_trigger",
    "right_trigger", "btn_touchpad", "btn_lt_dig",    "btn_rt_dig"};

// The report's bit of each button pin, by PadPin (the pins from left_stick_x on have none).
constexpr std::array<std::uint16_t, 15> kButtonBits = {
    0x1000,  // btn_south
    0x2000,  // btn_east
    0x4000,  // btn_west
    0x8000,  // btn_north
    0x0020,  // btn_back
    0x0400,  // btn_guide
    0x0010,  // btn_start
    0x0040,  // btn_ls
    0x0080,  // btn_rs
    0x0100,  // btn_lb
    0x0200,  // btn_rb
    0x0001,  // dpad_up
    0x0002,  // dpad_down
    0x0004,  // dpad_left
    0x0008,  // dpad_right
};

// Halves away from zero for a value of 0 or more, as std::lround gives them, without its library
// call (which a trigger pin written on every event paid for): what a value holds above its whole
// part, truncated toward zero, is exact in a float. The axes keep the library's round: on their
// doubles the conversions to and from the whole part take longer in a row than its call, and a
// turn that writes both stick axes on every tick ran 18 % slower inline.
std::int32_t round_half_up(float v) {
  const auto whole = static_cast<std::int32_t>(v);
  return whole + static_cast<std::int32_t>(v - static_cast<float>(whole) >= 0.5f);
}

std::uint8_t trigger_to_u8(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(round_half_up(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Inline in set_pin, which a virtual pad's sticks call on every event.
[[gnu::always_inline]] inline std::int16_t to_axis(float x) {
  if (std::isnan(x)) return 0;
  const float c = std::clamp(x, -1.0f, 1.0f);
  // Halves round away from zero, as std::round would, without its call on every stick write of a
  // virtual pad. A float times 32767 or 32768 has at most 39 significant bits, so the product and
  // the product plus or minus a half are exact in a double, and dropping the fraction of that
  // sum rounds the product. It stays within the 16 bits, as c is within the ends.
  // The scale and the half follow the sign without branches: a stick's sign changes as it crosses
  // its centre, which a branch would guess wrong. Below 0 the product by 32767 plus c itself is
  // the product by 32768, exact as both parts and the sum are; min(c, 0) is one instruction where
  // turning the sign bit into a scale is a conversion on the way to the product.
  const double scaled = static_cast<double>(c) * 32767.0 + static_cast<double>(std::min(c, 0.0f));
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled + std::copysign(0.5, scaled)));
}

// A pin's value as a number, the float a stick or trigger pin carries read first.
float number_of(const tavix::core::Signal& value) {
  return value.is_float() ? value.float_value() : value.as_f32();
}

}  // namespace

std::int16_t axis_to_i16(float x) {
  return to_axis(x);
}

std::span<const std::string_view, kPadPinCount> pad_pin_names() {
  return kPadPinNames;
}

std::string_view pad_pin_name(PadPin pin) {
  return kPadPinNames[static_cast<std::size_t>(pin)];
}

std::optional<PadPin> pad_pin_named(std::string_view name) {
  const auto it = std::find(kPadPinNames.begin(), kPadPinNames.end(), name);
  if (it == kPadPinNames.end()) return std::nullopt;
  return static_cast<PadPin>(it - kPadPinNames.begin());
}

void PadState::set_pin(std::string_view pin, tavix::core::Signal value) {
  if (const std::optional<PadPin> known = pad_pin_named(pin)) set_pin(*known, value);
}

void PadState::set_pin(PadPin pin, const tavix::core::Signal& value) {
  // The pins come in runs of one kind (buttons, axes, triggers, flags), each run's fields read
  // from a table: a virtual pad's sticks write their axes in turn on every event, which a
  // switch's jump would guess wrong from one axis to the next.
  static constexpr std::int16_t PadState::*kAxes[] = {&PadState::left_x, &PadState::left_y,
                                                      &PadState::right_x, &PadState::right_y};
  static constexpr std::uint8_t PadState::*kTriggers[] = {&PadState::left_trigger,
                                                          &PadState::right_trigger};
  static constexpr bool PadState::*kFlags[] = {
      &PadState::touchpad_click, &PadState::left_trigger_pressed, &PadState::right_trigger_pressed};
  static_assert(static_cast<std::size_t>(PadPin::left_stick_x) == std::size(kButtonBits) &&
                static_cast<std::size_t>(PadPin::left_trigger) ==
                    std::size(kButtonBits) + std::size(kAxes) &&
                static_cast<std::size_t>(PadPin::btn_touchpad) ==
                    std::size(kButtonBits) + std::size(kAxes) + std::size(kTriggers) &&
                static_cast<std::size_t>(PadPin::btn_lt_dig) ==
                    static_cast<std::size_t>(PadPin::btn_touchpad) + 1 &&
                static_cast<std::size_t>(PadPin::btn_rt_dig) ==
                    static_cast<std::size_t>(PadPin::btn_touchpad) + 2 &&
                kPadPinCount == static_cast<std::size_t>(PadPin::btn_touchpad) + std::size(kFlags));
  std::size_t index = static_cast<std::size_t>(pin);
  if (index < std::size(kButtonBits)) {
    const std::uint16_t bit = kButtonBits[index];
    buttons = static_cast<std::uint16_t>(value.as_bool() ? buttons | bit : buttons & ~bit);
    return;
  }
  index -= std::size(kButtonBits);
  if (index < std::size(kAxes)) {
    this->*kAxes[index] = to_axis(number_of(value));
    return;
  }
  index -= std::size(kAxes);
  if (index < std::size(kTriggers)) {
    this->*kTriggers[index] = trigger_to_u8(number_of(value));
    return;
  }
  index -= std::size(kTriggers);
  if (index < std::size(kFlags)) this->*kFlags[index] = value.as_bool();
}

void PadState::serialize_json(std::string& out) const {
  codec::write_record_json(out, *this);
}

}  // namespace pivora::records
