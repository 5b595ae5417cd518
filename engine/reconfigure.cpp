// A changed profile applied in place: what the change touches is rebuilt, the runtime state of
// everything else (held buttons, running chords, the motion state) carries over. Also the reset
// that returns the engine to the state of a freshly built one.
#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "codec/utf8.h"
#include "engine/engine.h"
#include "engine/gamepad_bindings.h"
#include "engine/profile_validation.h"
#include "engine/record_names.h"
#include "records/profile_io.h"

namespace pivora::engine {

namespace {

using tavix::core::Json;
using tavix::core::Signal;

constexpr std::string_view kOtherPadText = "配置层不能改变虚拟输出设备";

// A setup whose aim does not go through the pointer path.
bool non_aim_setup(const Profile& p) {
  return p.gyro.motion.mode != MotionMode::pointer || is_passthrough(p.gyro.output);
}

bool directions_changed(StickDirections n, StickDirections o, const std::optional<float>& n_overlap,
                        const std::optional<float>& o_overlap) {
  if (n != o) return true;
  return n == StickDirections::eight_way && n_overlap != o_overlap;
}

// Another number of entries, or an entry of `n` missing from `o` or different there.
bool params_differ(const Json& n, const Json& o) {
  if (n.size() != o.size()) return true;
  for (auto it = n.begin(); it != n.end(); ++it) {
    auto found = o.find(it.key());
    if (found == o.end() || *found != it.value()) return true;
  }
  return false;
}

bool any_timing(const SiblingTimings& t) {
  return t.max_short_ms || t.min_long_ms || t.max_double_ms;
}

bool names_stick_direction(std::string_view input, std::string_view stick) {
  std::string_view rest = input;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view part = codec::trim_white_space(rest.substr(0, plus));
    for (std::string_view dir : {"_up", "_right", "_down", "_left"}) {
      if (part.size() == stick.size() + dir.size() && part.starts_with(stick) &&
          part.ends_with(dir)) {
        return true;
      }
    }
    if (plus == std::string_view::npos) return false;
    rest = rest.substr(plus + 1);
  }
}

// The actions of `list` that arbitrate with `a` by timing: other than those taking presses at
// the same time, short, long or double actions on the same chord (at the same threshold when
// the chord has an analog part).
std::vector<const Action*> siblings(const Action& a, const ChordParts& parts,
                                    std::span<const Action> list,
                                    std::span<const ChordParts> chords) {
  const bool analog = chord_has_analog_part(parts.view());
  std::vector<const Action*> out;
  for (std::size_t i = 0; i < list.size() && i < chords.size(); ++i) {
    const Action& b = list[i];
    if (b.allow_simultaneous) continue;
    if (b.trigger != Trigger::short_ && b.trigger != Trigger::long_ &&
        b.trigger != Trigger::double_) {
      continue;
    }
    const ChordParts& other = chords[i];
    if (!std::equal(parts.begin(), parts.end(), other.begin(), other.end())) continue;
    if (analog && !(b.threshold == a.threshold)) continue;
    out.push_back(&b);
  }
  return out;
}

bool sibling_pair_equal(const Action& x, const Action& y) {
  return x.toggle == y.toggle && x.threshold == y.threshold && x.trigger_ms == y.trigger_ms &&
         x.sustain == y.sustain && x.allow_simultaneous == y.allow_simultaneous &&
         x.chord_wait_ms == y.chord_wait_ms && x.name == y.name && x.input == y.input &&
         x.trigger == y.trigger && x.turbo_ms == y.turbo_ms;
}

bool siblings_match(const Action& a, const ChordParts& parts, std::span<const Action> old_list,
                    std::span<const ChordParts> old_chords, std::span<const Action> new_list,
                    std::span<const ChordParts> new_chords) {
  const auto o = siblings(a, parts, old_list, old_chords);
  const auto n = siblings(a, parts, new_list, new_chords);
  if (o.size() != n.size()) return false;
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (!sibling_pair_equal(*o[i], *n[i])) return false;
  }
  return true;
}

}  // namespace

// The carry-over of action states: an unchanged action keeps its press state when nothing it
// arbitrates with changed; any other action starts fresh, as if already held, so that an
// action held across the change fires no new press.
struct ActionCarryOver {
  std::span<const Action> old_actions;
  std::vector<ActionRuntime>& old_states;
  std::span<const Action> new_actions;
  // The sorted chord parts of the new actions, one per action.
  std::span<const ChordParts> new_chords;
  std::span<const SiblingTimings> new_timings;
  bool left_directions;
  bool right_directions;

  // The sorted chord parts of the old actions, parsed once for all the comparisons.
  std::vector<ChordParts> old_chords;

  std::vector<ActionRuntime> run(OutputFrame& frame) {
    old_chords = sorted_chord_parts_of(old_actions);
    std::vector<bool> taken(old_actions.size(), false);
    std::vector<ActionRuntime> out;
    out.reserve(new_actions.size());
    for (std::size_t i = 0; i < new_actions.size(); ++i) {
      const Action& a = new_actions[i];
      const SiblingTimings t = i < new_timings.size() ? new_timings[i] : SiblingTimings{};
      // The same action among the old ones, not taken yet.
      std::optional<std::size_t> found;
      for (std::size_t j = 0; j < old_actions.size(); ++j) {
        if (!taken[j] && old_actions[j] == a && j < old_states.size()) {
          found = j;
          break;
        }
      }
      if (found && carries(a, i, *found, t)) {
        taken[*found] = true;
        ActionRuntime& state = old_states[*found];
        // Its wheel notches of this pass stay in the frame.
        frame.scroll_x += state.wheel_x;
        frame.scroll_y += state.wheel_y;
        out.push_back(std::move(state));
        continue;
      }
      // Any other action starts fresh, as if already held.
      ActionRuntime fresh(t);
      fresh.raw = true;
      fresh.active = true;
      fresh.repeat_armed = false;
      fresh.blocked = a.toggle || a.trigger != Trigger::down || a.turbo_ms.has_value() ||
                      any_timing(t) || (found && any_timing(old_states[*found].timings));
      out.push_back(std::move(fresh));
    }
    return out;
  }

  bool carries(const Action& a, std::size_t i, std::size_t j, const SiblingTimings& t) const {
    // Its stick's directions were not redefined.
    if (left_directions && names_stick_direction(a.input, "left_stick")) return false;
    if (right_directions && names_stick_direction(a.input, "right_stick")) return false;
    // Its sibling timings are the same.
    const SiblingTimings& o = old_states[j].timings;
    if (o.max_short_ms != t.max_short_ms || o.min_long_ms != t.min_long_ms ||
        o.max_double_ms != t.max_double_ms) {
      return false;
    }
    // The chords containing it are the same.
    const ChordParts& parts = new_chords[i];
    if (superset_chords(parts.view(), old_actions, old_chords) !=
        superset_chords(parts.view(), new_actions, new_chords)) {
      return false;
    }
    // It fires beside its siblings, or they did not change.
    return a.allow_simultaneous ||
           siblings_match(a, parts, old_actions, old_chords, new_actions, new_chords);
  }
};

Check Engine::reconfigure(Profile n) {
  // The waiting readings go through by the settings they came under.
  take_waiting_readings();
  // Defaults and validation as when building.
  if (n.virtual_gamepad != GamepadTarget::none && !n.gamepad_bindings) {
    n.gamepad_bindings = default_gamepad_bindings(n.virtual_gamepad);
  }
  // The profile the engine holds already (validated when it was taken): nothing is rebuilt, and
  // the steps that follow every change run as they would.
  if (n == profile_) {
    set_measure_params(profile_.gyro);
    reread_after_reconfigure();
    run_action_pass(true, now_ns_);
    return {};
  }
  // The held profile passed validation: only what differs from it is checked again.
  std::size_t n_size = 0;
  if (auto checked = validate_profile_change(profile_, profile_size_, n, n_size); !checked) {
    return std::unexpected(checked.error());
  }
  const Profile& o = profile_;

  // What the change touches.
  const bool touchpad_changed = !(n.touchpad == o.touchpad);
  // Equal settings write equal parameters; only settings that differ (or do not compare equal,
  // as a NaN does not) are compared as the parameters they write.
  const bool input_settings_equal =
      n.input == o.input && n.stick_rebound_ms == o.stick_rebound_ms &&
      effective_stick_deadzone(n, true) == effective_stick_deadzone(o, true) &&
      effective_stick_deadzone(n, false) == effective_stick_deadzone(o, false);
  const bool input_params_changed =
      !input_settings_equal &&
      params_differ(processed_input_params(n.input, n), processed_input_params(o.input, o));
  const bool left_directions =
      directions_changed(n.input.lstick_directions, o.input.lstick_directions,
                         n.input.lstick_overlap_degrees, o.input.lstick_overlap_degrees);
  const bool right_directions =
      directions_changed(n.input.rstick_directions, o.input.rstick_directions,
                         n.input.rstick_overlap_degrees, o.input.rstick_overlap_degrees);
  const bool actions_changed = n.actions != o.actions || !(n.stick_deadzone == o.stick_deadzone) ||
                               n.gamepad_bindings != o.gamepad_bindings || left_directions ||
                               right_directions;
  const bool gyro_off = o.gyro.enabled && !n.gyro.enabled;
  const bool aim_class_changed = non_aim_setup(o) != non_aim_setup(n);

  // Switching the virtual device needs a fresh engine.
  if (n.virtual_gamepad != o.virtual_gamepad) return refuse(std::string(kOtherPadText));

  const bool mouse_same = n.stick_mouse == o.stick_mouse;
  const MotionConfig& n_motion = n.gyro.motion;
  const MotionConfig& o_motion = o.gyro.motion;

  // Scripted filters; a bank that refuses the new list keeps the old one.
  if (auto loaded = filter_bank().configure(n.gyro.motion.custom_filters); !loaded) {
    return std::unexpected(loaded.error());
  }

  // Touchpad.
  if (touchpad_changed) {
    // A graph of the same nodes is started over where it stands, as building it again gives it.
    if (same_touchpad_graph(n.touchpad, touchpad_.config)) {
      restart_engine_graph(touchpad_.pointer_graph);
    } else {
      touchpad_.pointer_graph = build_touchpad_graph(n.touchpad);
    }
    touchpad_.config = n.touchpad;
    touchpad_.reset();
  }

  // Active conditioning; the base view stays the profile's the engine was built with.
  if (input_params_changed) active_input_.reconfigure(n);

  // Stick mouse.
  if (!mouse_same) stick_mouse_graph_ = build_stick_mouse_graph(n);

  // Actions.
  if (actions_changed) {
    std::vector<Action> new_actions = build_action_list(n);
    // The chord graph compiled again, unless the engine's own graph or the one it replaced last
    // was compiled from the same key (a layer switched on and off swaps between two lists):
    // that one is taken with its states and buses emptied, as compiling gives it. The graph
    // replaced is kept for the way back.
    ChordGraphKey key = chord_graph_key(n, new_actions);
    ActionGraph new_graph;
    const bool same_graph = key == action_graph_.key;
    const bool retired_graph = !same_graph && retired_action_graph_.key == key &&
                               !retired_action_graph_.graph.graph.nodes().empty();
    // The new actions' chords, parsed once for the timings, the carry-over and the chord waits.
    const std::vector<ChordParts> new_chords = sorted_chord_parts_of(new_actions);
    if (same_graph || retired_graph) {
      new_graph.timings = sibling_timings(new_actions, new_chords);
    } else {
      new_graph = compile_action_graph(n, new_actions, new_chords, std::move(key));
    }
    frame_.scroll_x = 0;
    frame_.scroll_y = 0;
    ActionCarryOver carry{actions_,          action_states_,  new_actions,      new_chords,
                          new_graph.timings, left_directions, right_directions, {}};
    std::vector<ActionRuntime> states = carry.run(frame_);
    ChordWaitTable wait = build_chord_wait_table(new_actions, new_chords);
    for (ChordGroup& g : wait.groups) {
      for (const ChordGroup& old : chord_wait_.groups) {
        if (old.parts == g.parts && old.threshold == g.threshold && old.wait_ns == g.wait_ns) {
          g.state = old.state;
          g.broken = old.broken;
          g.since_ns = old.since_ns;
          g.reset_pending = old.reset_pending;
          break;
        }
      }
    }
    binding_states_.clear();
    binding_states_.resize(n.gamepad_bindings ? n.gamepad_bindings->size() : 0);
    // The held ids name the old actions' outputs.
    action_held_bits_.reset(0);
    chord_wait_ = std::move(wait);
    action_states_ = std::move(states);
    if (same_graph || retired_graph) {
      if (retired_graph) std::swap(action_graph_, retired_action_graph_);
      restart_engine_graph(action_graph_.graph);
      action_graph_.timings = std::move(new_graph.timings);
    } else {
      retired_action_graph_ = std::move(action_graph_);
      action_graph_ = std::move(new_graph);
    }
    chord_tick_inputs_.forget();
    actions_ = std::move(new_actions);
  }

  // Aim class.
  bool motion_reset = false;
  if (aim_class_changed) {
    reset_motion_pipeline();
    sample_stats_.has_previous = false;
    motion_reset = true;
  }

  // Motion-aim settings.
  const Gyro& ng = n.gyro;
  const Gyro& og = o.gyro;
  {
    MotionAim& unit = *motion_aim_;
    LegacyAimSettings settings =
        legacy_aim_settings(ng, effective_stick_deadzone(n, ng.motion.flick.stick == Stick::left));
    const jsm::JsmSettings& a = settings.jsm;
    const jsm::JsmSettings& b = unit.settings.jsm;
    if (a.virtual_sticks.gyro_output != b.virtual_sticks.gyro_output ||
        a.gyro.mouse_x_from_gyro != b.gyro.mouse_x_from_gyro ||
        a.gyro.mouse_y_from_gyro != b.gyro.mouse_y_from_gyro ||
        a.motion.gyro_space != b.motion.gyro_space) {
      unit.aim.reset();
      unit.last = {};
      unit.stick_output.reset();
      unit.gyro_active = false;
    }
    if (settings.right_stick_curve != unit.settings.right_stick_curve) {
      unit.last = {};
      unit.stick_output.reset();
    }
    unit.settings = std::move(settings);
  }

  // Timestamp source.
  if (ng.timestamp_source != og.timestamp_source) {
    reset_motion_aim(*motion_aim_);
    sample_stats_ = SampleStats{};
    sample_stats_.timestamp_source = ng.timestamp_source;
  }

  // Motion configuration.
  if (motion_graph_changed(o_motion, n_motion)) {
    MotionInput& in = motion();
    in.processor.rebuild(ng);
    in.measurement_axis.reset();
    in.measurement_error.reset();
    in.measured_degrees = 0.0f;
    in.measurement_peak = 0.0f;
    // An open measurement goes on measuring without edge handling.
    if (measurement_axis_) in.processor.disable_edge();
  }
  if (n_motion.bindings != o_motion.bindings || gyro_off) {
    motion_bindings_ = MotionBindings::prepare(ng.motion.bindings);
    motion_bindings_.reserve(motion_outputs_);
    motion_held_outputs_.clear();
    motion_pad_offsets_.clear();
    motion_held_outputs_.reserve(motion_outputs_.held.capacity());
    motion_pad_offsets_.reserve(motion_outputs_.pad_offsets.capacity());
    motion_binding_slots_.assign(ng.motion.bindings.size(), MotionBindingSlot{});
  }
  if (n_motion.turns != o_motion.turns || gyro_off) {
    turn_queue_.clear();
    turn_stick_deflection_ = 0.0f;
    turn_stick_remaining_ = 0.0f;
  }
  const bool flick_equal = n_motion.flick == o_motion.flick;
  if (ng.motion.mode != og.motion.mode || gyro_off) {
    gyro_graph_.states.clear();
    gyro_stick_deflection_ = {0.0f, 0.0f};
    rotation_output_.reset();
  }
  if (ng.activation != og.activation || ng.activation_mode != og.activation_mode) {
    gyro_input_held_ = false;
    gyro_toggled_ = false;
  }

  // Output and the gyro graph.
  if (ng.output != og.output) {
    frame_.imu_kind = 0;
    if (is_passthrough(og.output) || is_passthrough(ng.output)) {
      reset_motion_pipeline();
      sample_stats_.has_previous = false;
      motion_reset = true;
    }
    gyro_graph_ = build_gyro_aim_graph(n);
    gyro_stick_deflection_ = {0.0f, 0.0f};
  } else {
    if (gyro_off) {
      frame_.imu_kind = 0;
    } else if (is_passthrough(ng.output)) {
      const bool same_filters = !ng.ds4_imu_filter.use_custom_filters ||
                                n_motion.custom_filters == o_motion.custom_filters;
      if (!(ng.timestamp_source == og.timestamp_source && ng.ds4_imu_filter == og.ds4_imu_filter &&
            same_filters)) {
        motion().processor.reset_passthrough();
        frame_.imu_kind = 1;
      }
    }
    set_measure_params(ng);
  }

  const bool output_same = ng.output == og.output;
  const bool enabled_same = ng.enabled == og.enabled;

  // The new profile, and what was prepared from the old one.
  profile_ = std::move(n);
  profile_size_ = n_size;
  prepare_actions();
  motion_names_ = MotionInputNames::resolve(profile_.gyro);
  if (motion_reset) {
    // The pipeline reset above rebuilt the motion graph from the old gyro section.
    MotionProcessor& processor = motion().processor;
    processor.rebuild_after_reset(profile_.gyro);
    if (measurement_axis_) processor.disable_edge();
  }
  const Gyro& g = profile_.gyro;

  reread_after_reconfigure();

  // Motion-aim runtime.
  if (!(flick_equal && !aim_class_changed && !input_params_changed && output_same &&
        (enabled_same || g.motion.flick.standalone))) {
    pending_stick_sample_.reset();
    reset_motion_aim_runtime(*motion_aim_);
    const std::array<float, 2> v = stick_vector(g.motion.flick.stick);
    flick_at_rim_ = g.motion.flick.enabled &&
                    std::hypot(v[0], v[1]) >= 1.0f - motion_aim_->settings.flick_margin;
  }

  // The action pass, and the pointer path again after a touchpad change.
  run_action_pass(true, now_ns_);
  if (touchpad_changed) touchpad_pointer_path(0, true);
  return {};
}

void Engine::set_measure_params(const Gyro& g) {
  set_measure_param("scale", json_number(g.counts_per_degree));
  set_measure_param("rws", json_number(g.sensitivity));
  set_measure_param("gyro_vh_ratio", json_number(g.vertical_ratio));
  set_measure_param("stick_out_dps", json_number(g.stick_full_scale_dps));
}

void Engine::reread_after_reconfigure() {
  // The inputs read again, and the held states of the gyro and turn inputs.
  const Gyro& g = profile_.gyro;
  refresh_inputs(last_refresh_time_, true);
  gyro_input_held_ = gyro_activation_held().first;
  turn_inputs_held_.assign(g.motion.turns.size(), 0);
  for (std::size_t i = 0; i < turn_inputs_held_.size(); ++i) {
    turn_inputs_held_[i] = level(motion_names_.turns[i]) > g.activation_threshold ? 1 : 0;
  }
}

void Engine::reset_runtime_state() {
  // No activation edge, no finger down.
  activation_edge_ns_.reset();
  touchpad_.touch_points = {};
  touchpad_.reset();
  // The clock, both conditioning processors and the stick mouse from scratch.
  last_refresh_time_ = 0.0;
  now_ns_ = 0;
  active_input_.reset();
  base_input_.reset();
  stick_mouse_graph_.states.clear();
  raw_axes_ = {};
  // Every raw pin keeps its key at the zero of its kind.
  zero_raw_pins();
  // Sample timing, the chord graph, the chord groups, pad bindings and actions as built. The
  // chord graph's nodes compare and combine their inputs and nothing of them steps in time (its
  // tick is spared on unchanged inputs for that reason): its node states hold only what the
  // nodes found on its buses, which stay, so they are kept, and so are the inputs of its last
  // tick: it ticks again only where the inputs at rest differ from them.
  sample_stats_.has_previous = false;
  for (ChordGroup& g : chord_wait_.groups) {
    g.state = ChordGroupState::Idle;
    g.broken = false;
    g.since_ns = 0;
    g.reset_pending = false;
  }
  for (BindingRuntime& b : binding_states_) {
    b.hold_stage.reset();
    b.held_value = 0.0f;
  }
  for (ActionRuntime& r : action_states_) r.reset();
  wake_actions();
  // No measurement open, before the motion path restarts: a restart during a measurement would
  // leave its graph without edge handling, unlike a fresh one.
  measurement_axis_.reset();
  trial_active_ = false;
  scale_override_.reset();
  // The motion path, the flick stick and the turns at rest.
  reset_motion_pipeline();
  last_accel_ns_.reset();
  pending_stick_sample_.reset();
  reset_motion_aim_runtime(*motion_aim_);
  flick_at_rim_ = false;
  turn_queue_.clear();
  turn_stick_deflection_ = 0.0f;
  turn_stick_remaining_ = 0.0f;
  std::fill(turn_inputs_held_.begin(), turn_inputs_held_.end(), 0);
  MotionInput& in = motion();
  in.measurement_axis.reset();
  in.measurement_error.reset();
  in.measured_degrees = 0.0f;
  in.measurement_peak = 0.0f;
  restore_measure_params();
  for (const std::string_view key : {"cal_measure", "cal_output"}) {
    if (gyro_graph_.graph.nodes()[1].params.contains(key)) {
      gyro_graph_.graph.edit_node(1).params.erase(std::string(key));
    }
  }
  // Gyro toggles, the frame's motion and one pass without output.
  gyro_toggled_ = false;
  gyro_paused_ = false;
  frame_.mouse_dx = 0.0;
  frame_.mouse_dy = 0.0;
  frame_.scroll_x = 0;
  frame_.scroll_y = 0;
  refresh_inputs(0.0, false);
  run_action_pass(false, 0);
}

}  // namespace pivora::engine
