#include "engine/engine.h"

#include <array>
#include <utility>

#include "engine/gamepad_bindings.h"
#include "engine/profile_validation.h"
#include "engine/record_names.h"
#include "records/profile_toml.h"

namespace pivora::engine {

namespace {

using tavix::core::Signal;

// The chord graph's button, axis, direction and zone pins, then the two stick vectors.
constexpr std::size_t kRestFromChordPins = 52;

const std::vector<std::string_view>& rest_pins() {
  static const std::vector<std::string_view> pins = [] {
    std::vector<std::string_view> out(chord_source_pins().begin(),
                                      chord_source_pins().begin() + kRestFromChordPins);
    out.push_back("left_stick");
    out.push_back("right_stick");
    return out;
  }();
  return pins;
}

constexpr std::size_t kRestButtons = 26;

}  // namespace

std::span<const std::string_view> controller_rest_pins() {
  return rest_pins();
}

graph::InputSamples controller_rest_map() {
  graph::InputSamples map;
  const auto& pins = rest_pins();
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const std::string_view pin = pins[i];
    Signal value = Signal::make_float(0.0f);
    if (i < kRestButtons) value = Signal::make_bool(false);
    if (pin == "left_stick" || pin == "right_stick") value = Signal::make_vec2(0.0f, 0.0f);
    map.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin), value);
  }
  return map;
}

std::expected<Engine, Error> Engine::create(Profile profile) {
  // A virtual gamepad without bindings drives every control of the pad.
  if (profile.virtual_gamepad != GamepadTarget::none && !profile.gamepad_bindings) {
    profile.gamepad_bindings = default_gamepad_bindings(profile.virtual_gamepad);
  }
  // Nothing is built for a profile that does not validate.
  const std::size_t size = profile_size_bound(profile);
  if (auto checked = validate_profile(profile, size); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  Engine e;
  // The controller at rest.
  e.input_map_ = controller_rest_map();
  e.raw_input_map_ = e.input_map_;
  e.raw_pin_slots_.clear();
  e.raw_input_layout_.renew();
  // Actions and their chord graph.
  e.actions_ = build_action_list(profile);
  e.action_graph_ = compile_action_graph(profile, e.actions_);
  // Conditioning: the active processor follows layers, the base one keeps the profile's.
  e.active_input_ = ControllerInput::create(profile);
  e.base_input_ = ControllerInput::create(profile);
  e.shared_conditioning_ = e.active_input_.conditioning();
  // A base that steps in time keeps node states that a processor parting from the active one
  // could not take over: it goes its own way from the start.
  e.base_shared_ = !e.active_input_.steps_in_time();
  // Stick mouse.
  e.stick_mouse_graph_ = build_stick_mouse_graph(profile);
  // Touchpad: the swipe and pointer graphs; all touch points up.
  e.touchpad_ = TouchpadRuntime::create(profile.touchpad);
  // Chord waits.
  e.chord_wait_ = build_chord_wait_table(e.actions_);
  // Runtime records.
  if (profile.gamepad_bindings) e.binding_states_.resize(profile.gamepad_bindings->size());
  e.action_states_.reserve(e.action_graph_.timings.size());
  for (const SiblingTimings& timings : e.action_graph_.timings) {
    e.action_states_.emplace_back(timings);
  }
  // Gyro aiming and the motion units; the profile's own filters may fail to load.
  e.gyro_graph_ = build_gyro_aim_graph(profile);
  const bool flick_left = profile.gyro.motion.flick.stick == Stick::left;
  e.motion_aim_ = build_motion_aim(profile.gyro, effective_stick_deadzone(profile, flick_left));
  auto motion = build_motion_input(profile.gyro);
  if (!motion) return std::unexpected(std::move(motion.error()));
  e.motion_input_ = std::move(*motion);
  // Motion binding slots and turn flags.
  e.motion_names_ = MotionInputNames::resolve(profile.gyro);
  e.motion_bindings_ = MotionBindings::prepare(profile.gyro.motion.bindings);
  e.motion_bindings_.reserve(e.motion_outputs_);
  e.motion_held_outputs_.reserve(e.motion_outputs_.held.capacity());
  e.motion_pad_offsets_.reserve(e.motion_outputs_.pad_offsets.capacity());
  e.motion_binding_slots_.assign(profile.gyro.motion.bindings.size(), MotionBindingSlot{});
  e.turn_inputs_held_.assign(profile.gyro.motion.turns.size(), 0);
  // The rest of the session state.
  e.zone_area_ = tavix::core::AreaLayout::radial_preset(4);
  if (profile.virtual_gamepad != GamepadTarget::none) e.pad_state_ = PadState{};
  e.stick_zones_ = profile.stick_zones;
  e.sample_stats_.timestamp_source = profile.gyro.timestamp_source;
  // The profile itself, and what the action pass prepares from it.
  e.profile_ = std::move(profile);
  e.profile_size_ = size;
  e.prepare_actions();
  // The pins the mapping reads, from the controller at rest, and one pass without output:
  // chords already held when the engine starts wait for their release.
  e.refresh_inputs(0.0, false);
  e.run_action_pass(false, 0);
  return e;
}

std::expected<Profile, Error> parse_and_check_profile(std::string_view text) {
  auto profile = parse_profile_toml(text);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto engine = Engine::create(*profile);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return std::move(*profile);
}

}  // namespace pivora::engine
