#include "tavix/graph/activation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/curves/piecewise.h"

namespace tavix::graph {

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
  const float raw = core::param_f32_not_nan(v, fallback);
  return std::clamp(raw, lo, 127.0f) / 127.0f;
}

template <class Source>
MidiVelocity read_midi_velocity(const Source& src) {
  MidiVelocity m;
  m.vel = midi_value(src, "midi_vel", 1.0f, 100.0f);
  m.on = midi_value(src, "midi_on", 0.0f, 127.0f);
  m.off = midi_value(src, "midi_off", 0.0f, 0.0f);
  return m;
}

template <class Source>
void read_clamped(const Source& src, std::string_view key, float lo, float hi, float& out) {
  const Json* v = core::find_param(src, key);
  if (v != nullptr && v->is_number()) out = std::clamp(core::param_f32_not_nan(v, out), lo, hi);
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

// A pin read as a number: Float signed, Bool 1 or 0, Vec2 and Quat their length, Int converted,
// missing 0.
float frame_number(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr ? s->magnitude() : 0.0f;
}

// Float state read as an integer: saturating, NaN as 0.
int state_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Timing windows in seconds; a NaN window counts as 0.
float window_seconds(float window_ms) {
  return std::isnan(window_ms) ? 0.0f : window_ms / 1000.0f;
}

// Advances a phase by dt and wraps it fully into [0, period), however short the period.
float advance_phase(float phase, float dt, float period) {
  phase += dt;
  if (phase >= period) phase -= period * std::floor(phase / period);
  return phase;
}

struct StickAxes {
  std::string_view x;
  std::string_view y;
};
constexpr StickAxes kStickAxes[2] = {{"left_stick_x", "left_stick_y"},
                                     {"right_stick_x", "right_stick_y"}};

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

void split_vec_parent_pins(const core::SignalBank* collector, PinFrame& frame) {
  if (collector == nullptr) return;
  struct Group {
    std::string_view names[3];
    core::PinId ids[3];
  };
  static const std::array<Group, 3> kGroups = [] {
    std::array<Group, 3> groups = {{
        {{"left_stick", "left_stick_x", "left_stick_y"}, {}},
        {{"right_stick", "right_stick_x", "right_stick_y"}, {}},
        {{"dpad", "dpad_x", "dpad_y"}, {}},
    }};
    for (Group& g : groups) {
      for (int i = 0; i < 3; ++i) g.ids[i] = *core::pin_catalog().index_of(g.names[i]);
    }
    return groups;
  }();
  for (const Group& g : kGroups) {
    const Signal* parent = collector->get(g.ids[0]);
    if (parent == nullptr || !parent->is_vec2()) continue;
    const core::Vec2 v = parent->vec2_value();
    const float comp[2] = {v.x, v.y};
    for (int i = 0; i < 2; ++i) {
      const Signal* own = collector->get(g.ids[1 + i]);
      if (own != nullptr) {
        const float diff = std::fabs(own->as_f32() - comp[i]);
        if (!(diff > 0.001f)) continue;  // close enough, or NaN: nothing written
      }
      frame.set_str(g.names[1 + i], Signal::make_float(comp[i]));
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
    const float s = shape(std::fabs(strength));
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
  return verdict(shape(value) >= *threshold);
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

}  // namespace tavix::graph

namespace tavix::graph {

float InputShaping::shape(float s) const {
  if (!has_curve()) return s;
  // A NaN curve result stays NaN through std::clamp; compare-based tests then read it inactive.
  return clamp01(curves::eval_piecewise_curve(curve, {}, clamp01(s)));
}

std::span<float> press_slot(std::vector<float>& slots, std::size_t index) {
  const std::size_t need = (index + 1) * kPressSlotSize;
  if (slots.size() < need) slots.resize(need, 0.0f);
  return std::span<float>(slots).subspan(index * kPressSlotSize, kPressSlotSize);
}

bool press_kind_step(bool active, std::uint8_t kind, float window_ms, bool sustain,
                     std::span<float> slot, float dt) {
  const float window = std::max(window_seconds(window_ms), 0.0f);
  const bool prev = slot[0] > 0.5f;
  const bool press = active && !prev;
  const bool release = prev && !active;
  float pulse = std::max(slot[2] - dt, 0.0f);
  bool out = false;
  switch (kind) {
    case PressKind::kOnPress:
    case PressKind::kOnRelease:
      if (kind == PressKind::kOnPress ? press : release) pulse = std::max(window, 0.01f);
      out = pulse > 0.0f;
      break;
    case PressKind::kShort:
      if (slot[3] > 0.0f) {
        // A replay runs: presses during it are not seen, so they time from its end.
        slot[3] = std::max(slot[3] - dt, 0.0f);
        slot[1] = 0.0f;
        out = slot[3] > 0.0f;
        break;
      }
      if (press) slot[1] = 0.0f;
      if (active) {
        slot[1] += dt;
        if (window > 0.0f && slot[1] > window) slot[1] = std::numeric_limits<float>::infinity();
      } else if (release) {
        const float held = slot[1];
        slot[1] = 0.0f;
        if (std::isfinite(held) && held > 0.0f && (held <= window || window <= 0.0f)) {
          slot[3] = held;
          out = true;
        }
      }
      break;
    case PressKind::kLong:
      if (press) {
        slot[1] = 0.0f;
        slot[3] = 0.0f;
      }
      if (active) {
        slot[1] += dt;
      } else {
        slot[1] = 0.0f;
      }
      if (window > 0.0f && slot[1] >= window) {
        if (slot[3] < 0.5f) {
          slot[3] = 1.0f;
          if (!sustain) pulse = 0.01f;
          out = true;
        } else {
          out = sustain || pulse > 0.0f;
        }
      } else {
        if (!active) slot[3] = 0.0f;
        // A firing pulse may finish after the release.
        out = !sustain && pulse > 0.0f;
      }
      break;
    case PressKind::kDouble: {
      int phase = state_int(slot[3]);
      if (phase != 0) {
        slot[1] += dt;
        if (window > 0.0f && phase != 3 && slot[1] > window) {
          slot[1] = 0.0f;
          phase = 0;
        }
      }
      if (phase == 0) {
        if (press) {
          slot[1] = 0.0f;
          phase = 1;
        }
      } else if (press && phase == 2) {
        phase = 3;
      } else if (release && phase == 1) {
        phase = 2;
      } else if (release && phase == 3) {
        phase = 0;
        slot[1] = 0.0f;
      }
      slot[3] = static_cast<float>(phase);
      out = phase == 3;
      break;
    }
    default:  // down, sequence and unknown kinds
      out = active;
      break;
  }
  slot[2] = pulse;
  slot[0] = active ? 1.0f : 0.0f;
  return out;
}

bool turbo_gate(bool fired, float window_ms, std::span<float> slot, float dt) {
  if (!fired) {
    slot[4] = 0.0f;
    return false;
  }
  const float period = std::max(window_seconds(window_ms), 0.02f);
  slot[4] = advance_phase(slot[4], dt, period);
  return slot[4] < 0.5f * period;
}

bool analog_pulse_step(float value, float window_ms, bool sustain, bool turbo,
                       std::span<float> slot, float dt) {
  const float v = std::isnan(value) ? 0.0f : clamp01(value);
  if (v < 0.01f) {
    slot[0] = 0.0f;
    return false;
  }
  const float window = window_seconds(window_ms);
  if (sustain) {
    float period = std::max(window, 0.001f);
    if (turbo) period = std::min(period, std::max(0.001f, 1.0f / (40.0f * v)));
    slot[0] = advance_phase(slot[0], dt, period);
    const float width = v * period;
    return width >= period || slot[0] < width;
  }
  const float rate = turbo ? 40.0f : 20.0f;
  const float period = std::max({1.0f / (rate * v), 1.0f / rate, window});
  slot[0] = advance_phase(slot[0], dt, period);
  return slot[0] < 0.5f * period;
}

bool stick_direction_latch(std::uint8_t left_mask, std::uint8_t right_mask, StickLatch& latch,
                           const PinFrame& frame) {
  const std::uint8_t masks[2] = {left_mask, right_mask};
  for (int stick = 0; stick < 2; ++stick) {
    if (masks[stick] == 0) continue;
    const float x = frame_number(frame, kStickAxes[stick].x);
    const float y = frame_number(frame, kStickAxes[stick].y);
    const float m = std::sqrt(x * x + y * y);
    if (m < 0.3f) {
      latch[stick] = 0;
    } else if (m >= 0.5f) {
      const float ax = std::fabs(x);
      const float ay = std::fabs(y);
      std::uint8_t bits = 0;
      if (x > 0.0f && ax > 0.5f * ay) bits |= 2;
      if (x < 0.0f && ax > 0.5f * ay) bits |= 1;
      if (y > 0.0f && ay > 0.5f * ax) bits |= 4;
      if (y < 0.0f && ay > 0.5f * ax) bits |= 8;
      latch[stick] |= bits;
    }
  }
  return (latch[0] & left_mask) == left_mask && (latch[1] & right_mask) == right_mask;
}

std::array<bool, 4> stick_directions(float x, float y) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const bool diagonal = ax > 0.4f && ay > 0.4f;
  const bool right = (x > 0.4f && diagonal) || (x > 0.5f && (ay < 0.5f || x > 1.5f * ay));
  const bool left = (x < -0.4f && diagonal) || (x < -0.5f && (ay < 0.5f || -x > 1.5f * ay));
  const bool up = (y > 0.4f && diagonal) || (y > 0.5f && (ax < 0.5f || y > 1.5f * ax));
  const bool down = (y < -0.4f && diagonal) || (y < -0.5f && (ax < 0.5f || -y > 1.5f * ax));
  return {up, down, left, right};
}

void write_stick_direction_pins(PinFrame& frame) {
  static constexpr std::string_view kNames[2][4] = {
      {"left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right"},
      {"right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"}};
  for (int stick = 0; stick < 2; ++stick) {
    const float x = frame_number(frame, kStickAxes[stick].x);
    const float y = frame_number(frame, kStickAxes[stick].y);
    const std::array<bool, 4> on = stick_directions(x, y);
    for (int d = 0; d < 4; ++d) frame.set_str(kNames[stick][d], Signal::make_bool(on[d]));
  }
}

ChordMasks chord_masks(std::span<const std::string_view> names) {
  ChordMasks m;
  for (std::string_view n : names) {
    if (const auto b = stick_direction_mask(n)) (b->stick == 0 ? m.left : m.right) |= b->bit;
  }
  return m;
}

bool chord_active(const InputShaping& shaping, ChordMasks masks, std::size_t index,
                  std::span<const std::string_view> names, const PinFrame& frame,
                  std::vector<StickLatch>& latches) {
  if (!masks.any() || shaping.threshold.has_value()) {
    for (std::string_view n : names) {
      if (!shaping.active(frame, n)) return false;
    }
    return true;
  }
  for (std::string_view n : names) {
    if (stick_direction_axis(n).has_value()) continue;
    if (!shaping.active(frame, n)) return false;
  }
  if (latches.size() < index + 1) latches.resize(index + 1, StickLatch{0, 0});
  return stick_direction_latch(masks.left, masks.right, latches[index], frame);
}

bool chord_active(const InputShaping& shaping, std::size_t index,
                  std::span<const std::string_view> names, const PinFrame& frame,
                  std::vector<StickLatch>& latches) {
  return chord_active(shaping, chord_masks(names), index, names, frame, latches);
}

}  // namespace tavix::graph
