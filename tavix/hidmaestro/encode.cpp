#include "tavix/hidmaestro/encode.h"

#include <algorithm>
#include <cmath>

namespace tavix::hidmaestro {
namespace {

struct NamedInput {
  std::string_view name;
  PinInput input;
};

constexpr std::array<NamedInput, 41> kInputNames = {{
    {"left_stick_x", PinInput::left_stick_x},
    {"left_stick_y", PinInput::left_stick_y},
    {"right_stick_x", PinInput::right_stick_x},
    {"right_stick_y", PinInput::right_stick_y},
    {"left_trigger", PinInput::left_trigger},
    {"right_trigger", PinInput::right_trigger},
    {"gyro_x", PinInput::gyro_x},
    {"gyro_y", PinInput::gyro_y},
    {"gyro_z", PinInput::gyro_z},
    {"accel_x", PinInput::accel_x},
    {"accel_y", PinInput::accel_y},
    {"accel_z", PinInput::accel_z},
    {"touch1_x", PinInput::touch1_x},
    {"touch1_y", PinInput::touch1_y},
    {"touch2_x", PinInput::touch2_x},
    {"touch2_y", PinInput::touch2_y},
    {"dpad_up", PinInput::dpad_up},
    {"dpad_down", PinInput::dpad_down},
    {"dpad_left", PinInput::dpad_left},
    {"dpad_right", PinInput::dpad_right},
    {"touch1_active", PinInput::touch1_active},
    {"touch2_active", PinInput::touch2_active},
    {"btn_south", PinInput::btn_south},
    {"btn_east", PinInput::btn_east},
    {"btn_west", PinInput::btn_west},
    {"btn_north", PinInput::btn_north},
    {"btn_lb", PinInput::btn_lb},
    {"btn_rb", PinInput::btn_rb},
    {"btn_back", PinInput::btn_back},
    {"btn_start", PinInput::btn_start},
    {"btn_ls", PinInput::btn_ls},
    {"btn_rs", PinInput::btn_rs},
    {"btn_guide", PinInput::btn_guide},
    {"btn_touchpad", PinInput::btn_touchpad},
    {"btn_lt_dig", PinInput::btn_lt_dig},
    {"btn_rt_dig", PinInput::btn_rt_dig},
    {"btn_mute", PinInput::btn_mute},
    {"btn_paddle_r1", PinInput::btn_paddle_r1},
    {"btn_paddle_l1", PinInput::btn_paddle_l1},
    {"btn_paddle_r2", PinInput::btn_paddle_r2},
    {"btn_paddle_l2", PinInput::btn_paddle_l2},
}};

// The hat of every combination of up, down, left and right (index U·8 + D·4 + L·2 + R):
// opposite presses cancel, and a third press decides between the two left.
constexpr std::array<std::uint8_t, 16> kHat = {0, 3, 7, 0, 5, 4, 6, 0, 1, 2, 8, 0, 1, 2, 6, 0};

// Rounds halves away from zero and saturates into lo..hi; NaN gives 0 before the clamp.
std::int32_t round_clamped(double v, std::int32_t lo, std::int32_t hi) {
  if (std::isnan(v)) return std::clamp(0, lo, hi);
  const double r = std::round(v);
  if (r <= lo) return lo;
  if (r >= hi) return hi;
  return static_cast<std::int32_t>(r);
}

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void write_touch(std::span<std::uint8_t> buffer, std::uint64_t offset, std::uint8_t number,
                 const TouchPoint* point) {
  const std::uint64_t len = buffer.size();
  if (point != nullptr && point->active) {
    if (offset > len || len - offset < 4) return;
    const auto x = static_cast<std::uint32_t>(
        round_clamped(static_cast<double>(point->x) * 960.0 + 960.0, 0, 1919));
    const auto y = static_cast<std::uint32_t>(
        round_clamped(540.0 - static_cast<double>(point->y) * 540.0, 0, 1079));
    std::uint8_t* p = buffer.data() + offset;
    p[0] = number;
    p[1] = static_cast<std::uint8_t>(x);
    p[2] = static_cast<std::uint8_t>(((x >> 8) & 0x0F) | ((y & 0x0F) << 4));
    p[3] = static_cast<std::uint8_t>(y >> 4);
    return;
  }
  if (offset < len) buffer[offset] |= 0x80;  // not touching
}

}  // namespace

std::optional<PinInput> pin_input_from_name(std::string_view name) {
  for (const NamedInput& n : kInputNames) {
    if (n.name == name) return n.input;
  }
  return std::nullopt;
}

void PinState::set(PinInput input, float value, bool pressed) {
  switch (input) {
    case PinInput::left_stick_x:
      left_stick_x = value;
      return;
    case PinInput::left_stick_y:
      left_stick_y = value;
      return;
    case PinInput::right_stick_x:
      right_stick_x = value;
      return;
    case PinInput::right_stick_y:
      right_stick_y = value;
      return;
    case PinInput::left_trigger:
      left_trigger = value;
      return;
    case PinInput::right_trigger:
      right_trigger = value;
      return;
    case PinInput::gyro_x:
      gyro_x = value;
      return;
    case PinInput::gyro_y:
      gyro_y = value;
      return;
    case PinInput::gyro_z:
      gyro_z = value;
      return;
    case PinInput::accel_x:
      accel_x = value;
      return;
    case PinInput::accel_y:
      accel_y = value;
      return;
    case PinInput::accel_z:
      accel_z = value;
      return;
    case PinInput::touch1_x:
      touch1_x = value;
      return;
    case PinInput::touch1_y:
      touch1_y = value;
      return;
    case PinInput::touch2_x:
      touch2_x = value;
      return;
    case PinInput::touch2_y:
      touch2_y = value;
      return;
    case PinInput::dpad_up:
      dpad_up = pressed;
      return;
    case PinInput::dpad_down:
      dpad_down = pressed;
      return;
    case PinInput::dpad_left:
      dpad_left = pressed;
      return;
    case PinInput::dpad_right:
      dpad_right = pressed;
      return;
    case PinInput::touch1_active:
      touch1_active = pressed;
      return;
    case PinInput::touch2_active:
      touch2_active = pressed;
      return;
    default:
      break;
  }
  const auto bit = static_cast<unsigned>(input) - static_cast<unsigned>(PinInput::btn_south);
  const std::uint32_t mask = 1u << bit;
  if (pressed) {
    buttons |= mask;
  } else {
    buttons &= ~mask;
  }
  // A digital trigger press reaches games that only read the analog trigger.
  if (pressed && input == PinInput::btn_lt_dig && left_trigger == 0.0f) left_trigger = 1.0f;
  if (pressed && input == PinInput::btn_rt_dig && right_trigger == 0.0f) right_trigger = 1.0f;
}

void PinState::set_named(std::string_view name, float value, bool pressed) {
  if (auto input = pin_input_from_name(name)) set(*input, value, pressed);
}

std::uint8_t hat_from_dpad(bool up, bool down, bool left, bool right) {
  return kHat[(up ? 8 : 0) | (down ? 4 : 0) | (left ? 2 : 0) | (right ? 1 : 0)];
}

NormalizedState normalize_gamepad_state(const PinState& s) {
  NormalizedState n;
  const std::array<float, 4> sticks = {s.left_stick_x, -s.left_stick_y, s.right_stick_x,
                                       -s.right_stick_y};
  for (std::size_t i = 0; i < 4; ++i) {
    n.sticks[i] = std::clamp((std::clamp(sticks[i], -1.0f, 1.0f) + 1.0f) * 0.5f, 0.0f, 1.0f);
  }
  n.triggers = {std::clamp(s.left_trigger, 0.0f, 1.0f), std::clamp(s.right_trigger, 0.0f, 1.0f)};
  n.buttons = s.buttons;
  n.hat = hat_from_dpad(s.dpad_up, s.dpad_down, s.dpad_left, s.dpad_right);
  n.motion = {s.gyro_y, -s.gyro_z, -s.gyro_x, -s.accel_y, s.accel_z, -s.accel_x};
  n.touch1 = {s.touch1_x, s.touch1_y, s.touch1_active};
  n.touch2 = {s.touch2_x, s.touch2_y, s.touch2_active};
  return n;
}

void encode_input_report(const DeviceModel& model, const NormalizedState& state,
                         std::span<std::uint8_t> buffer) {
  const ReportLayout& layout = model.layout;
  const EncodingPlan& plan = model.encoding;
  const std::uint64_t len = buffer.size();
  const std::uint64_t report_len =
      (static_cast<std::uint64_t>(layout.total_bits) + 7) / 8 + (layout.report_id != 0 ? 1 : 0);
  std::fill_n(buffer.begin(), std::min(len, report_len), std::uint8_t{0});
  if (layout.report_id != 0 && len > 0) buffer[0] = layout.report_id;
  const int base = layout.report_id != 0 ? 8 : 0;

  for (std::uint32_t i : plan.rest_fields) {
    const ReportField& f = layout.fields[i];
    write_field_value(buffer, base, f, f.logical_min < 0 ? 0.5f : 0.0f);
  }
  const std::array<float, 6> axes = {state.sticks[0], state.sticks[1],   state.sticks[2],
                                     state.sticks[3], state.triggers[0], state.triggers[1]};
  for (std::size_t a = 0; a < axes.size(); ++a) {
    if (plan.axis_fields[a] == EncodingPlan::kNone) continue;
    write_field_value(buffer, base, layout.fields[plan.axis_fields[a]],
                      std::clamp(axes[a], 0.0f, 1.0f));
  }

  if (plan.hat_field != EncodingPlan::kNone) {
    const ReportField& f = layout.fields[plan.hat_field];
    const std::int64_t lo = f.logical_min;
    const std::int64_t hi = static_cast<std::int64_t>(f.logical_max) + 1;
    std::int64_t value = 0;
    if (state.hat >= 1 && state.hat <= 8) {
      value = lo + (state.hat - 1) * (hi - lo) / 8;
    } else {
      value = lo == 0 ? hi : 0;
    }
    write_field_bits(buffer, base + static_cast<std::int64_t>(f.bit_offset), f.bit_size,
                     static_cast<std::uint32_t>(value), true);
  }

  const std::uint32_t pressed = state.buttons & ~kPaddleButtons;
  for (std::uint32_t i = 0; i < 32; ++i) {
    if ((pressed & (1u << i)) == 0) continue;
    std::int64_t target = i;
    if (model.button_map && i < model.button_map->size()) target = (*model.button_map)[i];
    if (target < 0 || static_cast<std::uint64_t>(target) >= plan.button_fields.size()) continue;
    const ReportField& f = layout.fields[plan.button_fields[static_cast<std::size_t>(target)]];
    write_field_bits(buffer, base + static_cast<std::int64_t>(f.bit_offset), f.bit_size, 1, false);
  }

  const ReportOffsets& o = model.offsets;
  const std::array<const std::optional<std::uint64_t>*, 6> motion = {
      &o.gyro_pitch, &o.gyro_yaw, &o.gyro_roll, &o.accel_x, &o.accel_y, &o.accel_z};
  for (std::size_t m = 0; m < motion.size(); ++m) {
    const auto& at = *motion[m];
    if (!at || *at >= len || *at + 1 >= len) continue;
    const std::int32_t v = round_clamped(
        static_cast<double>(std::clamp(state.motion[m], -1.0f, 1.0f)) * 32767.0, -32768, 32767);
    put_u16(buffer.data() + *at, static_cast<std::uint32_t>(v) & 0xFFFF);
  }

  for (const PaddleBit& p : o.paddles) {
    if (p.byte < len && (state.buttons & p.mask) != 0) {
      buffer[p.byte] |= static_cast<std::uint8_t>(1u << p.bit);
    }
  }

  if (o.battery_level && *o.battery_level < len) buffer[*o.battery_level] = 0x0A;

  for (std::size_t t = 0; t < o.touch_fingers.size(); ++t) {
    const TouchPoint* point = t == 0 ? &state.touch1 : t == 1 ? &state.touch2 : nullptr;
    write_touch(buffer, o.touch_fingers[t], static_cast<std::uint8_t>(t), point);
  }

  for (const InputDefault& d : model.input_defaults) {
    if (d.byte < len) buffer[d.byte] = d.value;
  }
}

std::vector<std::uint8_t> encode_report(const DeviceModel& model, const NormalizedState& state) {
  const std::uint64_t report_len = (static_cast<std::uint64_t>(model.layout.total_bits) + 7) / 8 +
                                   (model.layout.report_id != 0 ? 1 : 0);
  std::vector<std::uint8_t> out(report_len, 0);
  encode_input_report(model, state, out);
  return out;
}

GipData gip_from_state(const NormalizedState& s) {
  GipData g;
  for (std::size_t i = 0; i < 4; ++i) {
    const double v = std::isnan(s.sticks[i]) ? 0.0 : std::clamp(s.sticks[i], 0.0f, 1.0f);
    put_u16(g.bytes.data() + 2 * i,
            static_cast<std::uint32_t>(round_clamped(v * 65535.0, 0, 65535)));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const float t = s.triggers[i];
    const double v = std::isnan(t) ? 0.0 : std::clamp(t, 0.0f, 1.0f);
    put_u16(g.bytes.data() + 8 + 2 * i,
            static_cast<std::uint32_t>(round_clamped(v * 1020.0, 0, 1020)));
  }
  const std::uint32_t b = s.buttons;
  std::uint32_t word = b & 0x3F;  // south, east, west, north, lb, rb
  word |= ((b >> 8) & 0x3) << 6;  // ls, rs
  word |= ((b >> 6) & 0x3) << 8;  // back, start
  word |= (static_cast<std::uint32_t>(s.hat) & 0xF) << 10;
  put_u16(g.bytes.data() + 12, word & 0x3FFF);
  return g;
}

}  // namespace tavix::hidmaestro
