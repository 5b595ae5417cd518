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

}  // namespace

std::int16_t axis_to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float c = std::clamp(x, -1.0f, 1.0f);
  // Halves round away from zero, as std::round would, without its call on every stick write of a
  // virtual pad. A float times 32767 or 32768 has at most 39 significant bits, so the product and
  // the product plus or minus a half are exact in a double, and dropping the fraction of that
  // sum rounds the product. It stays within the 16 bits, as c is within the ends.
  const double scaled = static_cast<double>(c) * (c >= 0.0f ? 32767.0 : 32768.0);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled + (scaled >= 0.0 ? 0.5 : -0.5)));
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

void PadState::set_pin(PadPin pin, tavix::core::Signal value) {
  const auto index = static_cast<std::size_t>(pin);
  if (index < kButtonBits.size()) {
    const std::uint16_t bit = kButtonBits[index];
    buttons = static_cast<std::uint16_t>(value.as_bool() ? buttons | bit : buttons & ~bit);
    return;
  }
  switch (pin) {
    case PadPin::btn_touchpad:
      touchpad_click = value.as_bool();
      break;
    case PadPin::btn_lt_dig:
      left_trigger_pressed = value.as_bool();
      break;
    case PadPin::btn_rt_dig:
      right_trigger_pressed = value.as_bool();
      break;
    case PadPin::left_stick_x:
      left_x = axis_to_i16(value.as_f32());
      break;
    case PadPin::left_stick_y:
      left_y = axis_to_i16(value.as_f32());
      break;
    case PadPin::right_stick_x:
      right_x = axis_to_i16(value.as_f32());
      break;
    case PadPin::right_stick_y:
      right_y = axis_to_i16(value.as_f32());
      break;
    case PadPin::left_trigger:
      left_trigger = trigger_to_u8(value.as_f32());
      break;
    case PadPin::right_trigger:
      right_trigger = trigger_to_u8(value.as_f32());
      break;
    default:
      break;
  }
}

void PadState::serialize_json(std::string& out) const {
  codec::write_record_json(out, *this);
}

}  // namespace pivora::records
