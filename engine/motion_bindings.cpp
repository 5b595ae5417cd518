/*
 * Turns motion readings into key, mouse, wheel and virtual pad outputs in two stages. prepare
 * resolves names and parses outputs once; evaluate then works from the prepared bindings and keeps
 * what must survive between calls in the caller's slots, matched to bindings by index. A reading
 * is normalised by range, shaped by a curve, compared with a hysteresis threshold and passed
 * through the mode before anything is emitted. held_ids stays empty unless assign_held_ids has run
 * in between.
 */
#include "engine/motion_bindings.h"

#include <algorithm>
#include <cmath>

#include "engine/bezier.h"
#include "engine/bindings.h"
#include "engine/internal_fault.h"

namespace pivora::engine {

namespace {

constexpr std::string_view kMotionBindingsPadPrefix = "pad:";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

MotionBindings MotionBindings::prepare(std::span<const MotionBinding> bindings) {
  MotionBindings out;
  for (const MotionBinding& b : bindings) {
    Prepared p;
    p.spec = tavix::core::imu_pin_spec(b.input);
    if (p.spec == nullptr) engine_internal_fault("validated motion input");
    p.range = b.range;
    p.threshold = b.threshold;
    p.turbo_s = b.turbo_ms / 1000.0f;
    p.mode = b.mode;
    p.bezier = b.curve_model == CurveModel::bezier;
    for (const FloatPair& pt : b.curve) p.points.push_back({pt[0], pt[1]});
    p.bezier_points = b.curve_bezier;
    const std::string_view output = b.output;
    if (output.starts_with(kMotionBindingsPadPrefix)) {
      p.pad = true;
      p.pad_pin = std::string(output.substr(kMotionBindingsPadPrefix.size()));
      p.pad_target = pad_pin_named(p.pad_pin);
      // Only these pins get a signed value: right_stick_x passes both tests, while left_trigger
      // fails and receives the magnitude.
      p.stick_axis = p.pad_pin.find("stick_") != std::string::npos &&
                     (ends_with(p.pad_pin, "_x") || ends_with(p.pad_pin, "_y"));
    } else if (const auto parts = parse_output_chord(output)) {
      for (std::string_view part : *parts) {
        if (part == "wheel:up") {
          p.wheel[1] += 1;
        } else if (part == "wheel:down") {
          p.wheel[1] -= 1;
        } else if (part == "wheel:left") {
          p.wheel[0] -= 1;
        } else if (part == "wheel:right") {
          p.wheel[0] += 1;
        } else {
          p.held_parts.emplace_back(part);
        }
      }
    }
    out.held_capacity_ += p.held_parts.size();
    out.bindings_.push_back(std::move(p));
  }
  return out;
}

void MotionBindings::reserve(MotionBindingOutputs& out) const {
  out.held.reserve(held_capacity_);
  out.held_ids.reserve(held_capacity_);
  out.pad_offsets.reserve(bindings_.size());
  out.pad_pins.reserve(bindings_.size());
}

void MotionBindings::add_held_names(std::vector<std::string>& names) const {
  for (const Prepared& p : bindings_)
    names.insert(names.end(), p.held_parts.begin(), p.held_parts.end());
}

void MotionBindings::evaluate(const std::array<float, 8>& readings, float dt,
                              std::span<MotionBindingSlot> slots, MotionBindingOutputs& out) const {
  out.held.clear();
  out.held_ids.clear();
  out.pad_offsets.clear();
  out.pad_pins.clear();
  const std::size_t n = std::min(bindings_.size(), slots.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Prepared& b = bindings_[i];
    MotionBindingSlot& slot = slots[i];
    float m = readings[b.spec->axis];
    // With a half_sign of -1, a reading of -4.1 becomes 4.1 and +4.5 becomes 0. The reading must
    // stay the first argument: std::max returns that one when a NaN comparison fails.
    if (b.spec->half_sign) m = std::max(m * *b.spec->half_sign, 0.0f);
    const float o = std::clamp(std::fabs(m) / b.range, 0.0f, 1.0f);
    const float t = b.bezier ? bezier_lookup(b.bezier_points, o, 0)
                             : tavix::graph::curves::eval_piecewise_curve(b.points, {}, o);
    // The curve sees only the magnitude, so the sign is put back here. A NaN reading is kept,
    // which makes w > thr false and releases the binding.
    const float v = std::isnan(m) ? m : std::copysign(t, m);
    const float w = std::fabs(v);
    // With threshold 0.4, range 10 and a straight curve, a binding turns on above 4 and stays on
    // until the reading falls to about 3.5.
    const float thr = std::max(b.threshold - (slot.was_active ? 0.05f : 0.0f), 0.0f);
    const bool active = w > thr;

    bool emits = false;
    float value = 1.0f;
    if (active) {
      if (!slot.was_active) {
        slot.toggled = !slot.toggled;
        slot.timer = 0.0f;
      }
      // dt is added before the phase test: with a 0.125 s period and 1/64 s steps, three steps
      // emit and the fourth, at 0.0625, does not. The period must not be zero.
      slot.timer = std::fmod(slot.timer + dt, b.turbo_s);
      slot.was_active = true;
      switch (b.mode) {
        case BindingMode::hold:
          emits = true;
          value = b.stick_axis ? v : w;
          break;
        case BindingMode::turbo:
          emits = slot.timer < b.turbo_s / 2.0f;
          break;
        case BindingMode::toggle:
          emits = slot.toggled;
          break;
      }
    } else {
      slot.timer = 0.0f;
      slot.was_active = false;
      emits = b.mode == BindingMode::toggle && slot.toggled;
    }

    if (emits) {
      if (b.pad) {
        out.pad_offsets.emplace_back(b.pad_pin, value);
        out.pad_pins.push_back(b.pad_target);
      } else {
        // One notch per press: only when the binding did not emit the evaluation before.
        if (!slot.emitted) {
          out.scroll_x += b.wheel[0];
          out.scroll_y += b.wheel[1];
        }
        for (const std::string& part : b.held_parts) out.held.push_back(part);
        out.held_ids.insert(out.held_ids.end(), b.held_ids.begin(), b.held_ids.end());
      }
    }
    // Stored for inactive bindings too, or the next press would look like a continuation and lose
    // its wheel notch.
    slot.emitted = emits;
  }
}

}  // namespace pivora::engine
