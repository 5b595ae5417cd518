// The output assembly that ends every action pass: the virtual gamepad report combined from the
// pass's pad state, the motion path's stick outputs, the turn deflection, the motion bindings'
// pad offsets and a passed-through touchpad, and the one sorted set of held outputs: the actions'
// outputs counted per name as they turn on and off, with the motion bindings' and the touchpad's.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/action_graph.h"
#include "engine/engine.h"
#include "engine/internal_fault.h"
#include "engine/stick_response.h"

namespace pivora::engine {

namespace {

using tavix::core::PinKeyView;
using tavix::core::Signal;

// A report axis back as a number: 32767 reads 1.0 and -32768 reads -1.0.
float axis_from_i16(std::int16_t v) {
  return v >= 0 ? static_cast<float>(v) / 32767.0f : static_cast<float>(v) / 32768.0f;
}

std::uint8_t trigger_byte(float v) {
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

std::optional<std::array<std::int16_t, 2>> contact(const TouchPoint& p) {
  if (!p.active) return std::nullopt;
  return std::array<std::int16_t, 2>{axis_to_i16(2.0f * p.x - 1.0f),
                                     axis_to_i16(1.0f - 2.0f * p.y)};
}

}  // namespace

void IndexSet::reset_high(std::size_t size) {
  const std::size_t words = size > 64 ? (size - 1) / 64 : 0;
  if (high.size() != words) high.resize(words);
  for (std::uint64_t& w : high) w = 0;
}

void IndexSet::fill(std::size_t size) {
  for (std::size_t w = 0; w < words(); ++w) {
    const std::size_t from = w * 64;
    word_at(w) = size >= from + 64 ? ~std::uint64_t{0}
                 : size > from     ? (std::uint64_t{1} << (size - from)) - 1
                                   : 0;
  }
}

bool IndexSet::empty() const {
  if (low != 0) return false;
  for (const std::uint64_t w : high) {
    if (w != 0) return false;
  }
  return true;
}

std::int16_t moved_axis(std::int16_t axis, float by) {
  // Read back and written again, an axis is itself: moved by zero it needs no arithmetic.
  return by == 0.0f ? axis : axis_to_i16(axis_from_i16(axis) + by);
}

bool is_pad_pin(std::string_view name) {
  const auto pins = pad_sink_pins(GamepadTarget::dualsense);
  return std::find(pins.begin(), pins.end(), name) != pins.end();
}

// Inline: every pass asks.
[[gnu::always_inline]] inline void Engine::put_pad_output(std::optional<PadState>& p) const {
  // Assigned in place: a pad state returned and then assigned is copied twice on every pass.
  p = pad_state_;
  if (!p || !rotation_output_) return;
  // The stick rotation output replaces the pass-through of the physical stick it rotates.
  const RotationOutput& r = *rotation_output_;
  for (const auto& [x, y] : rotation_targets_[r.stick == Stick::left ? 0 : 1]) {
    p->set_pin(x, Signal::make_float(r.x));
    p->set_pin(y, Signal::make_float(r.y));
  }
}

// --- held outputs -------------------------------------------------------------------------------

void Engine::prepare_held_outputs() {
  // Every output name the engine may hold, sorted and unique; the prepared records hold ids.
  // What motion bindings hold now is named again in the new table.
  std::vector<std::string> motion_held(motion_held_outputs_.begin(), motion_held_outputs_.end());
  held_names_.clear();
  for (const PreparedAction& p : prepared_actions_) {
    held_names_.insert(held_names_.end(), p.held.begin(), p.held.end());
  }
  motion_bindings_.add_held_names(held_names_);
  held_names_.insert(held_names_.end(), kTouchButtons.begin(), kTouchButtons.end());
  std::sort(held_names_.begin(), held_names_.end());
  held_names_.erase(std::unique(held_names_.begin(), held_names_.end()), held_names_.end());
  for (PreparedAction& p : prepared_actions_) {
    p.held_ids.clear();
    for (std::string_view part : p.held) p.held_ids.push_back(held_id(part));
  }
  motion_bindings_.assign_held_ids([this](std::string_view name) { return held_id(name); });
  for (std::size_t b = 0; b < kTouchButtons.size(); ++b) {
    touch_button_ids_[b] = held_id(kTouchButtons[b]);
  }
  motion_held_ids_.clear();
  motion_held_outputs_.clear();
  for (const std::string& name : motion_held) {
    const std::uint16_t id = held_id(name);
    motion_held_ids_.push_back(id);
    motion_held_outputs_.push_back(held_names_[id]);
  }
  held_ids_.clear();
  held_bits_known_ = false;
  frame_.held_outputs.clear();
  // Room for every held output, so that a pass allocates nothing.
  const std::size_t motion_held_most =
      std::max(motion_outputs_.held_ids.capacity(), motion_held.size());
  action_held_bits_.reset(held_names_.size());
  held_counts_.assign(held_names_.size(), 0);
  held_scratch_.reset(held_names_.size());
  held_bits_.reset(held_names_.size());
  motion_held_ids_.reserve(motion_held_most);
  held_ids_.reserve(held_names_.size());
  held_before_.reserve(held_names_.size());
}

std::uint16_t Engine::held_id(std::string_view name) const {
  const auto it = std::lower_bound(held_names_.begin(), held_names_.end(), name);
  if (it == held_names_.end() || *it != name) engine_internal_fault("prepared held output");
  return static_cast<std::uint16_t>(it - held_names_.begin());
}

void Engine::hold_action_outputs(std::size_t i, bool on) {
  const PreparedAction& p = prepared_actions_[i];
  if (p.to_pad) {
    pad_holders_.set(i, on);
    return;
  }
  for (const std::uint16_t id : p.held_ids) {
    if (on ? held_counts_[id]++ == 0 : --held_counts_[id] == 0) {
      on ? action_held_bits_.add(id) : action_held_bits_.remove(id);
    }
  }
}

void Engine::hold_outputs_anew() {
  action_held_bits_.reset(held_names_.size());
  std::fill(held_counts_.begin(), held_counts_.end(), std::uint16_t{0});
  pad_holders_.reset(prepared_actions_.size());
  const std::size_t n = std::min(prepared_actions_.size(), action_states_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (action_states_[i].active) hold_action_outputs(i, true);
  }
}

void Engine::hold_pad_outputs() {
  if (!pad_state_) return;
  pad_holders_.for_each([&](std::size_t i) {
    const PreparedAction& p = prepared_actions_[i];
    if (p.pad_buttons != 0) {
      pad_state_->buttons |= p.pad_buttons;
    } else if (p.pad_pin) {
      pad_state_->set_pin(*p.pad_pin, Signal::make_bool(true));
      // An action pulls a trigger fully and presses it digitally.
      if (*p.pad_pin == PadPin::left_trigger) pad_state_->left_trigger_pressed = true;
      if (*p.pad_pin == PadPin::right_trigger) pad_state_->right_trigger_pressed = true;
    }
  });
}

void Engine::add_motion_pad_offsets(PadState& p, float& x, bool& own_x) const {
  for (std::size_t i = 0; i < motion_pad_offsets_.size(); ++i) {
    const float o = motion_pad_offsets_[i].second;
    const std::optional<PadPin> pin =
        i < motion_pad_pins_.size() ? motion_pad_pins_[i] : std::nullopt;
    if (!pin) continue;
    switch (*pin) {
      case PadPin::right_stick_x:
        x += o;
        own_x = own_x && o == 0.0f;
        break;
      case PadPin::right_stick_y:
        p.right_y = moved_axis(p.right_y, o);
        break;
      case PadPin::left_stick_x:
        p.left_x = moved_axis(p.left_x, o);
        break;
      case PadPin::left_stick_y:
        p.left_y = moved_axis(p.left_y, o);
        break;
      case PadPin::left_trigger:
        p.left_trigger = std::max(p.left_trigger, trigger_byte(o));
        break;
      case PadPin::right_trigger:
        p.right_trigger = std::max(p.right_trigger, trigger_byte(o));
        break;
      default:
        if (o > 0.0f) p.set_pin(*pin, Signal::make_bool(true));
        break;
    }
  }
}

void Engine::assemble_output() {
  // Passthrough outputs report a kind even without a new sample.
  const GyroOutput output = profile_.gyro.output;
  if (output == GyroOutput::ds4_imu || output == GyroOutput::dualsense_imu) {
    if (frame_.imu_kind == 0) frame_.imu_kind = 1;
  } else {
    frame_.imu_kind = 0;
  }

  // A trial turn owns the output: only its stick deflection.
  if (trial_active_) {
    frame_.pad.reset();
    if (pad_state_) {
      frame_.pad = PadState{};
      frame_.pad->right_x = axis_to_i16(turn_stick_deflection_);
    }
    frame_.held_outputs.clear();
    held_ids_.clear();
    held_bits_known_ = false;
    frame_.scroll_x = 0;
    frame_.scroll_y = 0;
    return;
  }

  put_pad_output(frame_.pad);
  if (std::optional<PadState>& p = frame_.pad) {
    // The physical touchpad passed through to a virtual DualSense.
    if (profile_.virtual_gamepad == GamepadTarget::dualsense && profile_.touchpad.passthrough) {
      const auto it = raw_input_map_.find(PinKeyView{kSelectedBank, "btn_touchpad"});
      p->touchpad_click = p->touchpad_click || (it != raw_input_map_.end() && it->second.as_bool());
      const auto touch = select_touch_points(touchpad_.touch_points, touchpad_.two_touchpads);
      p->touches = {contact(touch[0]), contact(touch[1])};
    }
    // The right stick's source: at rest while measuring, else the motion path's stick output,
    // else the pad's own right stick through the right-stick curve.
    float x = 0.0f;
    float y = 0.0f;
    // Whether x and y are still the report's own right stick read back: written again they would
    // give the same axes, so the report keeps them.
    bool own_x = false;
    bool own_y = false;
    if (measurement_axis_) {
      // The measurement holds the stick at rest.
    } else if (const auto& out = motion_aim_->stick_output) {
      x = out->x;
      y = out->y;
    } else {
      x = axis_from_i16(p->right_x);
      y = axis_from_i16(p->right_y);
      own_x = true;
      own_y = true;
      if (const auto& curve = motion_aim_->settings.right_stick_curve) {
        const float length = std::hypot(x, y);
        if (length > 0.0f) {
          const float scale = stick_response_forward(*curve, std::min(length, 1.0f)) / length;
          x *= scale;
          y *= scale;
          own_x = false;
          own_y = false;
        }
      }
    }
    // The gyro's stick deflection on top (a read-back axis is never -0, so adding zero keeps it).
    x += gyro_stick_deflection_[0];
    y += gyro_stick_deflection_[1];
    own_x = own_x && gyro_stick_deflection_[0] == 0.0f;
    own_y = own_y && gyro_stick_deflection_[1] == 0.0f;
    if (!own_y) p->right_y = axis_to_i16(y);
    // Pad offsets of motion bindings.
    add_motion_pad_offsets(*p, x, own_x);
    // The turn deflection on the right stick's x.
    p->right_x = moved_axis(own_x ? p->right_x : axis_to_i16(x), turn_stick_deflection_);
  }

  assemble_held_outputs();
}

void Engine::assemble_held_outputs() {
  // One set of held outputs, by id (ids sort as their names, so the set walks in order); the
  // frame's strings are written only when the set changed, and keep their storage.
  held_scratch_.reset(held_names_.size());
  held_scratch_.low = action_held_bits_.low;
  // The actions' set is as long, unless the names changed since the pass.
  for (std::size_t w = 0; w < held_scratch_.high.size() && w < action_held_bits_.high.size(); ++w) {
    held_scratch_.high[w] = action_held_bits_.high[w];
  }
  for (const std::uint16_t id : motion_held_ids_) held_scratch_.add(id);
  if (touchpad_.held_buttons != 0) {
    for (std::size_t b = 0; b < kTouchButtons.size(); ++b) {
      if (touchpad_.held_buttons & (1u << b)) held_scratch_.add(touch_button_ids_[b]);
    }
  }
  if (!held_bits_known_ || held_scratch_ != held_bits_) {
    held_bits_.low = held_scratch_.low;
    held_bits_.high.assign(held_scratch_.high.begin(), held_scratch_.high.end());
    held_bits_known_ = true;
    held_ids_.clear();
    held_bits_.for_each([&](std::uint16_t id) { held_ids_.push_back(id); });
    auto& held = frame_.held_outputs;
    held.resize(held_ids_.size());
    for (std::size_t i = 0; i < held.size(); ++i) held[i].assign(held_names_[held_ids_[i]]);
  }
}

}  // namespace pivora::engine
