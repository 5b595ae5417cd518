#include "tavix/engine/eval/activation.h"

#include <algorithm>
#include <cmath>

#include "tavix/core/midi_pin.h"
#include "tavix/engine/eval/bus_kinds.h"
#include "tavix/engine/eval/curves/piecewise.h"

namespace tavix::engine::eval {

using core::Json;
using core::PinFrame;
using core::Signal;

namespace {

template <class Source>
ActivationConfig read_activation(const Source& src) {
  ActivationConfig c;
  if (const Json* m = core::find_param(src, "mode"); m != nullptr && m->is_string()) {
    c.mode = m->get_ref<const std::string&>();
  }
  c.window_ms = core::param_f32(src, "window_ms", 200.0f);
  c.sustain = core::param_bool(src, "sustain", false);
  c.turbo = core::param_bool(src, "turbo", false);
  return c;
}

template <class Source>
float midi_value(const Source& src, std::string_view key, float lo, float fallback) {
  const Json* v = core::find_param(src, key);
  const float raw = v != nullptr && v->is_number() ? core::param_f32(v, fallback) : fallback;
  return std::clamp(raw, lo, 127.0f) / 127.0f;
}

template <class Source>
MidiVelocity read_midi_velocity(const Source& src) {
  MidiVelocity m;
  m.vel = midi_value(src, "midi_vel", 1.0f, 100.0f);
  m.on = midi_value(src, "midi_on", 1.0f, 127.0f);
  m.off = midi_value(src, "midi_off", 0.0f, 0.0f);
  return m;
}

template <class Source>
void read_clamped(const Source& src, std::string_view key, float lo, float hi, float& out) {
  const Json* v = core::find_param(src, key);
  if (v != nullptr && v->is_number()) out = std::clamp(core::param_f32(v, out), lo, hi);
}

template <class Source>
InputShaping read_shaping(const Source& src) {
  InputShaping s;
  if (auto items = core::param_array(src, "curve")) {
    for (const Json& e : *items) {
      if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
      s.curve.push_back({core::param_f32(&e[0], 0.0f), core::param_f32(&e[1], 0.0f)});
    }
  }
  if (const Json* t = core::find_param(src, "threshold"); t != nullptr && t->is_number()) {
    s.threshold = std::clamp(core::param_f32(t, 0.0f), 0.0f, 1.0f);
  }
  if constexpr (std::is_same_v<Source, core::NodeParams>) {
    s.imu = core::ImuPinRanges::from_params(src);
  } else {
    read_clamped(src, "imu_range_gyro", 10.0f, 2000.0f, s.imu.gyro_range);
    read_clamped(src, "imu_range_accel", 0.05f, 8.0f, s.imu.accel_range);
    read_clamped(src, "imu_range_tilt", 1.0f, 90.0f, s.imu.tilt_range);
    read_clamped(src, "imu_log", -1.0f, 1.0f, s.imu.curve);
  }
  return s;
}

float frame_f32(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr ? s->as_f32() : 0.0f;
}

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// A NaN curve result stays NaN through std::clamp; compare-based tests then read it as inactive.
float shaped(std::span<const curves::CurvePoint> curve, float x) {
  return clamp01(curves::eval_piecewise_curve(curve, {}, x));
}

}  // namespace

bool is_continuous_midi(core::MidiPinTag t) {
  using T = core::MidiPinTag;
  return t == T::PolyAftertouch || t == T::Controller || t == T::Controller14 || t == T::Nrpn ||
         t == T::Rpn || t == T::PitchBend || t == T::ChannelPressure;
}

ActivationConfig ActivationConfig::from_params(const core::NodeParams& params) {
  return read_activation(params);
}
ActivationConfig ActivationConfig::from_params(const Json& binding) {
  return read_activation(binding);
}

std::uint8_t PressKind::parse(std::string_view mode) {
  if (mode == "short") return 1;
  if (mode == "long") return 2;
  if (mode == "double") return 3;
  if (mode == "on_press") return 4;
  if (mode == "on_release") return 5;
  if (mode == "sequence") return 6;
  return 0;
}

MidiVelocity MidiVelocity::from_params(const core::NodeParams& params) {
  return read_midi_velocity(params);
}
MidiVelocity MidiVelocity::from_params(const Json& binding) {
  return read_midi_velocity(binding);
}

std::optional<AxisSign> stick_direction_axis(std::string_view name) {
  std::string_view axis_x;
  std::string_view axis_y;
  std::string_view dir;
  if (name.starts_with("left_stick_")) {
    axis_x = "left_stick_x";
    axis_y = "left_stick_y";
    dir = name.substr(11);
  } else if (name.starts_with("right_stick_")) {
    axis_x = "right_stick_x";
    axis_y = "right_stick_y";
    dir = name.substr(12);
  } else {
    return std::nullopt;
  }
  if (dir == "up") return AxisSign{axis_y, 1.0f};
  if (dir == "down") return AxisSign{axis_y, -1.0f};
  if (dir == "right") return AxisSign{axis_x, 1.0f};
  if (dir == "left") return AxisSign{axis_x, -1.0f};
  return std::nullopt;
}

std::optional<AxisSign> direction_axis(std::string_view name) {
  if (name == "dpad_up") return AxisSign{"dpad_y", 1.0f};
  if (name == "dpad_down") return AxisSign{"dpad_y", -1.0f};
  if (name == "dpad_left") return AxisSign{"dpad_x", -1.0f};
  if (name == "dpad_right") return AxisSign{"dpad_x", 1.0f};
  return stick_direction_axis(name);
}

std::optional<std::string_view> parent_vec_pin(std::string_view axis) {
  if (axis == "dpad_x" || axis == "dpad_y") return "dpad";
  if (axis == "left_stick_x" || axis == "left_stick_y") return "left_stick";
  if (axis == "right_stick_x" || axis == "right_stick_y") return "right_stick";
  return std::nullopt;
}

std::optional<StickDirectionBit> stick_direction_mask(std::string_view name) {
  const auto a = stick_direction_axis(name);
  if (!a) return std::nullopt;
  StickDirectionBit b;
  b.stick = name.starts_with("right_") ? 1 : 0;
  const bool x = a->axis.ends_with("_x");
  if (x) {
    b.bit = a->sign > 0 ? 2 : 1;
  } else {
    b.bit = a->sign > 0 ? 4 : 8;
  }
  return b;
}

AxisClaims collect_direction_axes(std::span<const std::string_view> names) {
  AxisClaims out;
  for (std::string_view n : names) {
    const auto a = direction_axis(n);
    if (!a) continue;
    auto& flags = out.axes.try_emplace(a->axis, std::array<bool, 2>{false, false}).first->second;
    flags[a->sign > 0 ? 1 : 0] = true;
    out.directions.insert(n);
  }
  return out;
}

void split_vec_parent_pins(const core::BusMap& bus, std::string_view collector_key,
                           PinFrame& frame) {
  if (collector_key.empty()) return;
  static constexpr std::array<std::array<std::string_view, 3>, 3> kGroups = {{
      {"left_stick", "left_stick_x", "left_stick_y"},
      {"right_stick", "right_stick_x", "right_stick_y"},
      {"dpad", "dpad_x", "dpad_y"},
  }};
  for (const auto& g : kGroups) {
    const Signal* parent = bus.get(collector_key, g[0]);
    if (parent == nullptr || !parent->is_vec2()) continue;
    const core::Vec2 v = parent->vec2_value();
    const float comp[2] = {v.x, v.y};
    for (int i = 0; i < 2; ++i) {
      const Signal* own = bus.get(collector_key, g[1 + i]);
      if (own != nullptr) {
        const float diff = std::fabs(own->as_f32() - comp[i]);
        if (!(diff > 0.001f)) continue;  // close enough, or NaN: nothing written
      }
      frame.set_str(g[1 + i], Signal::make_float(comp[i]));
    }
  }
}

std::pair<bool, float> read_midi_note_pressure(const PinFrame& frame, std::string_view name) {
  if (!core::is_midi_pin(name)) return {false, 0.0f};
  const auto pin = core::MidiPin::parse(name);
  if (!pin || pin->tag != core::MidiPinTag::Note) return {false, 0.0f};
  const Signal* note = frame.lookup(name);
  if (note == nullptr || !note->as_bool()) return {true, 0.0f};
  constexpr core::MidiPinTag kRelated[] = {core::MidiPinTag::PolyAftertouch,
                                           core::MidiPinTag::ChannelPressure,
                                           core::MidiPinTag::Velocity};
  for (core::MidiPinTag tag : kRelated) {
    core::MidiPin rel = *pin;
    rel.tag = tag;
    const Signal* s = frame.lookup(rel.name());
    if (s == nullptr || s->is_empty()) continue;
    return {true, clamp01(s->magnitude())};
  }
  return {true, 0.0f};
}

std::pair<bool, float> read_midi_note_velocity(const PinFrame& frame, std::string_view name) {
  if (!core::is_midi_pin(name)) return {false, 0.0f};
  const auto pin = core::MidiPin::parse(name);
  if (!pin || pin->tag != core::MidiPinTag::Note) return {false, 0.0f};
  const Signal* note = frame.lookup(name);
  if (note == nullptr || !note->as_bool()) return {true, 0.0f};
  core::MidiPin vel = *pin;
  vel.tag = core::MidiPinTag::Velocity;
  const Signal* v = frame.lookup(vel.name());
  if (v == nullptr || v->is_empty()) return {true, 0.0f};
  return {true, v->magnitude()};
}

std::pair<bool, float> frame_has_input(const PinFrame& frame, std::string_view name) {
  if (const auto a = stick_direction_axis(name)) {
    return {true, clamp01(a->sign * frame_f32(frame, a->axis))};
  }
  if (name == "left_trigger" || name == "right_trigger" || name == "touch1_pressure" ||
      name == "touch2_pressure") {
    return {true, clamp01(frame_f32(frame, name))};
  }
  if (const auto p = touch_pressure_pin(name)) {
    const Signal* s = frame.get(*p);
    if (s == nullptr || s->is_empty()) return {false, 0.0f};
    return {true, clamp01(s->as_f32())};
  }
  if (name == "left_stick" || name == "right_stick") {
    const bool left = name == "left_stick";
    const float x = frame_f32(frame, left ? "left_stick_x" : "right_stick_x");
    const float y = frame_f32(frame, left ? "left_stick_y" : "right_stick_y");
    return {true, std::min(std::sqrt(x * x + y * y), 1.0f)};
  }
  if (core::is_midi_pin(name)) {
    const auto pin = core::MidiPin::parse(name);
    if (!pin) return {false, 0.0f};
    if (pin->tag == core::MidiPinTag::Note) return read_midi_note_pressure(frame, name);
    if (is_continuous_midi(pin->tag)) {
      const float v = frame_f32(frame, name);
      const float lo = pin->tag == core::MidiPinTag::PitchBend ? -1.0f : 0.0f;
      return {true, std::clamp(v, lo, 1.0f)};
    }
  }
  return {false, 0.0f};
}

InputShaping InputShaping::from_params(const core::NodeParams& params) {
  return read_shaping(params);
}
InputShaping InputShaping::from_params(const Json& binding) {
  return read_shaping(binding);
}

InputTest InputShaping::test(const PinFrame& frame, std::string_view name) const {
  const auto verdict = [](bool on) { return on ? InputTest::Active : InputTest::Inactive; };
  if (core::is_imu_pin(name) || name == "left_stick" || name == "right_stick") {
    float strength = 0.0f;
    if (const core::ImuPinSpec* spec = core::imu_pin_spec(name)) {
      strength = core::imu_pin_strength(imu, *spec, frame_f32(frame, name));
    } else {
      const auto [available, value] = frame_has_input(frame, name);
      if (!available) return InputTest::Undecided;
      strength = value;
    }
    float s = std::fabs(strength);
    if (!curve.empty()) s = shaped(curve, std::min(s, 1.0f));
    return verdict(s >= threshold.value_or(0.5f));
  }
  const auto [is_note, velocity] = read_midi_note_velocity(frame, name);
  if (is_note) {
    if (!threshold) return InputTest::Undecided;
    return verdict(velocity > 0.0f && velocity >= *threshold);
  }
  if (!threshold) return InputTest::Undecided;
  const auto [available, value] = frame_has_input(frame, name);
  if (!available) return InputTest::Undecided;
  float s = value;
  if (!curve.empty()) s = shaped(curve, clamp01(s));
  return verdict(s >= *threshold);
}

std::uint8_t InputShaping::pressed_state(const PinFrame& frame, std::string_view name) const {
  return static_cast<std::uint8_t>(test(frame, name));
}

bool InputShaping::active(const PinFrame& frame, std::string_view name) const {
  const InputTest t = test(frame, name);
  if (t != InputTest::Undecided) return t == InputTest::Active;
  const Signal* s = frame.get(name);
  return s != nullptr && s->as_bool();
}

}  // namespace tavix::engine::eval
