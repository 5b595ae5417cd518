// An XInput-style pad state walked as the named pins of the virtual devices, so that any device
// takes the engine's pad state through its named inputs.
#pragma once

#include <cstdint>
#include <string_view>

#include "tavix/core/signal.h"

namespace tavix::virtual_devices {

struct XInputPadState {
  std::uint16_t buttons = 0;  // XInput bit order
  bool touchpad_click = false;
  bool left_trigger_pressed = false;
  bool right_trigger_pressed = false;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

// -32768 gives -1, 32767 gives 1.
constexpr float xinput_axis(std::int16_t v) {
  return v < 0 ? static_cast<float>(v) / 32768.0f : static_cast<float>(v) / 32767.0f;
}

// Calls `visit(name, value)` once per pin: the d-pad and the button bits (bit 11 is not
// reported), the touchpad click, both sticks as vectors, both triggers as numbers 0..1 and the
// two digital triggers.
template <class Visit>
void visit_xinput_report(const XInputPadState& s, Visit&& visit) {
  struct Bit {
    std::string_view name;
    int bit;
  };
  static constexpr Bit kBits[] = {
      {"dpad_up", 0},   {"dpad_down", 1}, {"dpad_left", 2},  {"dpad_right", 3},
      {"btn_start", 4}, {"btn_back", 5},  {"btn_ls", 6},     {"btn_rs", 7},
      {"btn_lb", 8},    {"btn_rb", 9},    {"btn_guide", 10}, {"btn_south", 12},
      {"btn_east", 13}, {"btn_west", 14}, {"btn_north", 15},
  };
  for (const Bit& b : kBits) visit(b.name, core::Signal::make_bool(((s.buttons >> b.bit) & 1) != 0));
  visit(std::string_view("btn_touchpad"), core::Signal::make_bool(s.touchpad_click));
  visit(std::string_view("left_stick"),
        core::Signal::make_vec2(xinput_axis(s.left_x), xinput_axis(s.left_y)));
  visit(std::string_view("right_stick"),
        core::Signal::make_vec2(xinput_axis(s.right_x), xinput_axis(s.right_y)));
  visit(std::string_view("left_trigger"), core::Signal::make_float(s.left_trigger / 255.0f));
  visit(std::string_view("right_trigger"), core::Signal::make_float(s.right_trigger / 255.0f));
  visit(std::string_view("btn_lt_dig"), core::Signal::make_bool(s.left_trigger_pressed));
  visit(std::string_view("btn_rt_dig"), core::Signal::make_bool(s.right_trigger_pressed));
}

}  // namespace tavix::virtual_devices
