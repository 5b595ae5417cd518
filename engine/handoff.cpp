// The handoff to a freshly built engine: the replaced engine is kept as a retired engine while
// the user holds inputs that it mapped, goes on producing those held outputs, and the fresh
// engine ignores those inputs until they are released, so nothing sticks and nothing fires
// twice.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace pivora::engine {

namespace {

using tavix::core::Signal;

constexpr std::string_view kPadPrefix = "pad:";

bool is_wheel(std::string_view part) {
  return part == "wheel:up" || part == "wheel:down" || part == "wheel:left" ||
         part == "wheel:right";
}

// An output that a held action keeps pressed: a pad control, or a key or button.
bool holds_something(std::string_view output) {
  if (output.starts_with(kPadPrefix)) return true;
  const auto parts = parse_output_chord(output);
  if (!parts) return false;
  return std::any_of(parts->begin(), parts->end(), [](std::string_view p) { return !is_wheel(p); });
}

constexpr std::array<std::string_view, 2> kSides = {"left", "right"};

bool starts_with_side(std::string_view name, std::string_view side, std::string_view rest) {
  return name.size() >= side.size() + rest.size() && name.starts_with(side) &&
         name.substr(side.size()).starts_with(rest);
}

bool is_stick_input(std::string_view name, std::string_view side) {
  return starts_with_side(name, side, "_stick_") && !name.ends_with("_click");
}

}  // namespace

bool input_still_held(const Engine& engine, std::string_view name, float threshold) {
  // An outer zone direction by its own level.
  if (name.find("_stick_outer_") != std::string_view::npos) {
    return engine.input_value(name) > threshold;
  }
  // A trigger until it is back at rest, a stick until it is back inside the threshold.
  for (std::string_view side : kSides) {
    if (starts_with_side(name, side, "_trigger")) {
      return engine.input_value(side == "left" ? "left_trigger" : "right_trigger") > 0.02f;
    }
    if (is_stick_input(name, side)) {
      const auto v =
          engine.active_input().processed_vec2(side == "left" ? "left_stick" : "right_stick");
      return std::hypot(v[0], v[1]) > threshold;
    }
  }
  // Any other input by its own level.
  return engine.input_value(name) > threshold;
}

RetiredEngine retire_engine(Engine engine) {
  RetiredEngine retired{std::move(engine), {}};
  const Engine& e = retired.engine;
  const std::size_t n = std::min(e.actions().size(), e.action_states().size());
  for (std::size_t i = 0; i < n; ++i) {
    const Action& a = e.actions()[i];
    const ActionRuntime& r = e.action_states()[i];
    if (!r.active || !r.raw) continue;
    if (a.toggle || a.turbo_ms) continue;
    if (!(a.trigger == Trigger::down || a.trigger == Trigger::double_ ||
          (a.trigger == Trigger::long_ && a.sustain))) {
      continue;
    }
    const ChordParts parts = sorted_chord_parts(a.input);
    if (std::any_of(parts.begin(), parts.end(),
                    [](std::string_view p) { return p.starts_with("touch_swipe_"); })) {
      continue;
    }
    if (!holds_something(a.output)) continue;
    HeldAction held;
    held.inputs.assign(parts.begin(), parts.end());
    held.output = a.output;
    held.action_index = i;
    held.threshold = a.threshold;
    retired.held.push_back(std::move(held));
  }
  return retired;
}

InputNameSet handoff_held_inputs(const RetiredEngine& retired) {
  InputNameSet out;
  for (const HeldAction& held : retired.held) {
    for (const std::string& input : held.inputs) {
      if (!input_still_held(retired.engine, input, held.threshold)) continue;
      out.insert(input);
      for (std::string_view side : kSides) {
        const std::string s(side);
        if (starts_with_side(input, side, "_trigger")) {
          for (std::string_view suffix : {"_trigger", "_trigger_soft", "_trigger_full"}) {
            out.insert(s + std::string(suffix));
          }
        }
        if (is_stick_input(input, side)) {
          // The whole stick: its vector, axes, directions and zones.
          for (std::string_view suffix :
               {"_stick", "_stick_x", "_stick_y", "_stick_up", "_stick_down", "_stick_left",
                "_stick_right", "_stick_inner", "_stick_outer", "_stick_outer_up",
                "_stick_outer_right", "_stick_outer_down", "_stick_outer_left"}) {
            out.insert(s + std::string(suffix));
          }
        }
      }
    }
  }
  return out;
}

void adopt_runtime_state(Engine& e, const RetiredEngine& retired, InputNameSet suppressed) {
  const Engine& r = retired.engine;
  // The controller as the retired engine last saw it.
  e.gyro_bias_ = r.gyro_bias_;
  e.sensor_calibration_ = r.sensor_calibration_;
  e.raw_input_map_ = r.raw_input_map_;
  e.raw_pin_slots_.clear();
  e.raw_input_layout_.renew();
  e.raw_axes_ = r.raw_axes_;
  e.last_refresh_time_ = r.last_refresh_time_;
  e.now_ns_ = r.now_ns_;
  e.touchpad_.touch_points = r.touchpad_.touch_points;
  e.touchpad_.two_touchpads = r.touchpad_.two_touchpads;
  e.touchpad_.reset();
  // The inputs still held are ignored, and the inputs are read again.
  e.suppressed_inputs_ = std::move(suppressed);
  e.resolve_suppressed_inputs();
  e.refresh_inputs(e.last_refresh_time_, false);
  // A stick held at the rim counts as at the rim by the same test as everywhere else.
  const Gyro& g = e.profile_.gyro;
  e.gyro_input_held_ = e.gyro_activation_held().first;
  e.turn_inputs_held_.assign(g.motion.turns.size(), 0);
  for (std::size_t i = 0; i < e.turn_inputs_held_.size(); ++i) {
    e.turn_inputs_held_[i] = e.level(e.motion_names_.turns[i]) > g.activation_threshold ? 1 : 0;
  }
  const std::array<float, 2> v = e.stick_vector(g.motion.flick.stick);
  e.flick_at_rim_ = g.motion.flick.enabled &&
                    std::hypot(v[0], v[1]) >= 1.0f - e.motion_aim_->settings.flick_margin;
  // One pass without output: chords held across the switch wait for their release.
  e.run_action_pass(false, e.now_ns_);
}

void retired_held_outputs(const RetiredEngine& retired, OutputFrame& frame) {
  for (const HeldAction& held : retired.held) {
    if (!held.still_held) continue;
    const std::string_view output = held.output;
    if (output.size() > kPadPrefix.size() && output.starts_with(kPadPrefix)) {
      if (!frame.pad) frame.pad = PadState{};
      const std::optional<PadPin> pin = pad_pin_named(output.substr(kPadPrefix.size()));
      if (!pin) continue;
      frame.pad->set_pin(*pin, Signal::make_bool(true));
      if (*pin == PadPin::left_trigger) frame.pad->left_trigger_pressed = true;
      if (*pin == PadPin::right_trigger) frame.pad->right_trigger_pressed = true;
      continue;
    }
    const auto parts = parse_output_chord(output);
    if (!parts) continue;
    for (std::string_view part : *parts) {
      if (is_wheel(part)) continue;
      auto& set = frame.held_outputs;
      const auto at = std::lower_bound(set.begin(), set.end(), part);
      if (at == set.end() || *at != part) set.insert(at, std::string(part));
    }
  }
}

void RetiredEngine::feed_event(const tavix::devices::InputEvent& event) {
  using tavix::devices::InputKind;
  const InputKind kind = event.kind();
  if (kind != InputKind::Button && kind != InputKind::Axis && kind != InputKind::Touch) return;
  // The retired engine observes the event.
  engine.process_event(event, false);
  // An action whose chord the retired engine no longer sees held lets go.
  for (HeldAction& h : held) h.still_held = h.still_held && engine.action_raw_on(h.action_index);
  // Entries none of whose inputs is held any more go.
  std::erase_if(held, [&](const HeldAction& h) {
    return std::none_of(h.inputs.begin(), h.inputs.end(), [&](const std::string& input) {
      return input_still_held(engine, input, h.threshold);
    });
  });
}

}  // namespace pivora::engine
