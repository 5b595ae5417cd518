#include "engine/gamepad_bindings.h"

#include <algorithm>
#include <array>

#include "codec/utf8.h"
#include "engine/bindings.h"
#include "engine/internal_fault.h"

namespace pivora::engine {

namespace {

constexpr std::array<std::string_view, 16> kDigitalPadSignals = {
    "btn_south", "btn_east",  "btn_west",   "btn_north",   "btn_back", "btn_guide",
    "btn_start", "btn_ls",    "btn_rs",     "btn_lb",      "btn_rb",   "dpad_up",
    "dpad_down", "dpad_left", "dpad_right", "btn_touchpad"};

bool is_trigger(std::string_view name) {
  return name == "left_trigger" || name == "right_trigger";
}

}  // namespace

std::optional<std::string_view> digital_pad_output(std::string_view output) {
  const auto signal = lookup_input_name(output);
  if (!signal) return std::nullopt;
  if (is_trigger(*signal)) return is_trigger(output) ? signal : std::nullopt;
  if (std::find(kDigitalPadSignals.begin(), kDigitalPadSignals.end(), *signal) ==
      kDigitalPadSignals.end()) {
    return std::nullopt;
  }
  return signal;
}

bool is_analog_binding(const GamepadBinding& binding) {
  if (binding.output == "left_stick" || binding.output == "right_stick") return true;
  return is_trigger(binding.output) && is_trigger(codec::trim_white_space(binding.input));
}

std::vector<Action> build_action_list(const Profile& profile) {
  std::vector<Action> actions = profile.actions;
  if (profile.virtual_gamepad == GamepadTarget::none || !profile.gamepad_bindings) return actions;
  for (const GamepadBinding& binding : *profile.gamepad_bindings) {
    if (is_analog_binding(binding)) continue;
    if (binding.output == "touchpad" && profile.virtual_gamepad == GamepadTarget::xbox_360) {
      continue;
    }
    const auto pad = digital_pad_output(binding.output);
    if (!pad) engine_internal_fault("digital pad output");
    Action action;
    action.name = "pad:" + binding.output;
    action.input = binding.input;
    action.output = "pad:" + std::string(*pad);
    action.toggle = binding.toggle;
    action.threshold = binding.threshold;
    action.repeat_ms = std::nullopt;
    action.trigger = binding.trigger;
    action.trigger_ms = binding.trigger_ms;
    action.sustain = binding.sustain;
    action.turbo_ms = binding.turbo_ms;
    action.allow_simultaneous = binding.allow_simultaneous;
    action.chord_wait_ms = binding.chord_wait_ms;
    actions.push_back(std::move(action));
  }
  return actions;
}

}  // namespace pivora::engine
