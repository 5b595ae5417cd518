#include "records/pad_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "records/status_tables.h"

namespace pivora::records {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 15> kButtonBits = {{
    {"dpad_up", 0x0001},
    {"dpad_down", 0x0002},
    {"dpad_left", 0x0004},
    {"dpad_right", 0x0008},
    {"btn_start", 0x0010},
    {"btn_back", 0x0020},
    {"btn_ls", 0x0040},
    {"btn_rs", 0x0080},
    {"btn_lb", 0x0100},
    {"btn_rb", 0x0200},
    {"btn_guide", 0x0400},
    {"btn_south", 0x1000},
    {"btn_east", 0x2000},
    {"btn_west", 0x4000},
    {"btn_north", 0x8000},
}};

std::uint8_t trigger_to_u8(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::int16_t axis_to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float c = std::clamp(x, -1.0f, 1.0f);
  const double scaled = static_cast<double>(c) * (c >= 0.0f ? 32767.0 : 32768.0);
  const double rounded = std::round(scaled);  // half away from zero
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

void PadState::set_pin(std::string_view pin, tavix::core::Signal value) {
  for (const auto& [name, bit] : kButtonBits) {
    if (name != pin) continue;
    if (value.as_bool()) {
      buttons = static_cast<std::uint16_t>(buttons | bit);
    } else {
      buttons = static_cast<std::uint16_t>(buttons & ~bit);
    }
    return;
  }
  if (pin == "btn_touchpad") {
    touchpad_click = value.as_bool();
  } else if (pin == "btn_lt_dig") {
    left_trigger_pressed = value.as_bool();
  } else if (pin == "btn_rt_dig") {
    right_trigger_pressed = value.as_bool();
  } else if (pin == "left_stick_x") {
    left_x = axis_to_i16(value.as_f32());
  } else if (pin == "left_stick_y") {
    left_y = axis_to_i16(value.as_f32());
  } else if (pin == "right_stick_x") {
    right_x = axis_to_i16(value.as_f32());
  } else if (pin == "right_stick_y") {
    right_y = axis_to_i16(value.as_f32());
  } else if (pin == "left_trigger") {
    left_trigger = trigger_to_u8(value.as_f32());
  } else if (pin == "right_trigger") {
    right_trigger = trigger_to_u8(value.as_f32());
  }
}

void PadState::serialize_json(std::string& out) const {
  codec::write_record_json(out, *this);
}

}  // namespace pivora::records
