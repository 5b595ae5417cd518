// The action pass: chord-wait groups arbitrate multi-part chords against their own parts, each
// action's press detector and output stage decide whether it is active, and active actions hold
// their outputs, send wheel notches and drive the virtual pad.
//
// Only what may change steps, on times kept as instants (see the folder's README). With
// shortcuts off (tests) every part steps on every pass, which must leave the same.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "codec/utf8.h"
#include "engine/engine.h"
#include "engine/gamepad_bindings.h"
#include "engine/internal_fault.h"
#include "tavix/graph/activation.h"

namespace pivora::engine {

namespace {

using tavix::core::PinId;
using tavix::core::PinKeyView;
using tavix::core::Signal;

constexpr std::string_view kActionsBank = "pivora.actions";
constexpr std::string_view kPadBank = "pivora.pad";
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

bool toggle_on(const tavix::graph::compute::StandaloneNode& node) {
  return !node.state.numbers.empty() && node.state.numbers[0] > 0.5f;
}

// A toggle never fed is as new: rebuilding its node state would only cost time.
void clear_toggle(tavix::graph::compute::StandaloneNode& node) {
  if (node.last_fed) node = {};
}

// The same state bit for bit, where it is laid out without padding (see ActionSteps), compared
// a word at a time without a branch.
template <typename T>
bool same_bytes(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
  std::uint64_t differ = 0;
  for (std::size_t k = 0; k < sizeof(T); k += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, reinterpret_cast<const unsigned char*>(&a) + k, 8);
    std::memcpy(&y, reinterpret_cast<const unsigned char*>(&b) + k, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Why an action is in the state its step left: the label the status reports.
ActionReason action_reason(const ActionRuntime& r, bool held_back, bool latched, bool out) {
  if (r.blocked) return ActionReason::blocked;
  if (held_back) return ActionReason::waiting_chord;
  if (latched) return ActionReason::latched;
  if (out) return ActionReason::active;
  if (r.press.phase != ChordPress::kPhaseUndecided) return ActionReason::claimed;
  if (r.press.pending_presses() == 1 || r.press.pending_presses() == 2) {
    return ActionReason::waiting_double;
  }
  if (r.press.last_input() && !r.press.last_output) {
    return r.timings.min_long_ms ? ActionReason::waiting_long : ActionReason::waiting_release;
  }
  return ActionReason::idle;
}

}  // namespace

std::string_view action_reason_name(ActionReason reason) {
  static constexpr std::string_view kNames[] = {
      "idle",   "consumed", "blocked",        "waiting_chord", "latched",
      "active", "claimed",  "waiting_double", "waiting_long",  "waiting_release"};
  return kNames[static_cast<std::size_t>(reason)];
}

void ActionRuntime::reset() {
  static_cast<ActionSteps&>(*this) = ActionSteps{};
  toggle_press = kFreshPress;
  clear_toggle(toggle_node);
  wheel_x = 0;
  wheel_y = 0;
  repeat_start = 0.0;
  repeat_notches = 0;
}

void Engine::prepare_actions() {
  // The action states and groups may have been replaced: the next pass steps every one.
  wake_actions();
  action_wheels_moved_ = true;
  repeat_due_ = 0.0;
  prepared_actions_.clear();
  prepared_actions_.reserve(actions_.size());
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const Action& a = actions_[i];
    PreparedAction p;
    p.index_pin = std::to_string(i);
    p.raw_pin = "raw:" + p.index_pin;
    p.mode = static_cast<std::uint8_t>(a.trigger);
    p.toggle = a.toggle;
    p.sustain = a.toggle || a.sustain;
    p.turbo = a.turbo_ms.has_value();
    p.repeat = a.repeat_ms.has_value();
    p.trigger_ms = a.trigger_ms;
    p.turbo_ms = a.turbo_ms.value_or(0);
    const SiblingTimings timings =
        i < action_graph_.timings.size() ? action_graph_.timings[i] : SiblingTimings{};
    p.timed = a.toggle || a.trigger != Trigger::down || timings.max_short_ms ||
              timings.min_long_ms || timings.max_double_ms;
    if (a.output.starts_with("pad:")) {
      p.to_pad = true;
      p.pad_pin = pad_pin_named(std::string_view(a.output).substr(4));
      if (p.pad_pin) {
        // A pin that sets button bits and nothing else is held by setting them.
        PadState pressed;
        pressed.set_pin(*p.pad_pin, Signal::make_bool(true));
        PadState buttons_only;
        buttons_only.buttons = pressed.buttons;
        if (pressed == buttons_only) p.pad_buttons = pressed.buttons;
      }
    } else {
      const auto parts = parse_output_chord(a.output);
      if (!parts) engine_internal_fault("validated output");
      for (std::string_view part : *parts) {
        if (part == "wheel:up") {
          p.wheel_y = 1;
        } else if (part == "wheel:down") {
          p.wheel_y = -1;
        } else if (part == "wheel:right") {
          p.wheel_x = 1;
        } else if (part == "wheel:left") {
          p.wheel_x = -1;
        } else {
          p.held.push_back(part);
        }
      }
    }
    prepared_actions_.push_back(std::move(p));
  }
  prepare_action_sets();
  prepare_held_outputs();

  // The pad sticks a stick rotation output replaces.
  for (auto& targets : rotation_targets_) targets.clear();
  if (profile_.gamepad_bindings) {
    for (const GamepadBinding& b : *profile_.gamepad_bindings) {
      if (b.output != "left_stick" && b.output != "right_stick") continue;
      if (b.input != "left_stick" && b.input != "right_stick") continue;
      const bool left_out = b.output == "left_stick";
      rotation_targets_[b.input == "left_stick" ? 0 : 1].emplace_back(
          left_out ? PadPin::left_stick_x : PadPin::right_stick_x,
          left_out ? PadPin::left_stick_y : PadPin::right_stick_y);
    }
  }

  prepare_groups_and_triggers();
}

void Engine::prepare_action_sets() {
  action_pin_names_.clear();
  for (const PreparedAction& p : prepared_actions_) {
    action_pin_names_.push_back(p.index_pin);
    action_pin_names_.push_back(p.raw_pin);
  }
  action_pin_ids_ = {};
  action_pins_.reserve(action_pin_names_.size());
  chord_pins_generation_ = 0;
  const std::size_t n = prepared_actions_.size();
  actions_due_.reset(n);
  actions_settling_.reset(n);
  pad_holders_.reset(n);
  action_wake_ns_.assign(n, 0);
}

void Engine::prepare_groups_and_triggers() {
  chord_groups_.prepare(chord_wait_, action_graph_.read_pins, prepared_actions_.size());

  prepared_triggers_.clear();
  if (profile_.gamepad_bindings) {
    const auto& bindings = *profile_.gamepad_bindings;
    for (std::size_t b = 0; b < bindings.size() && b < binding_states_.size(); ++b) {
      const GamepadBinding& binding = bindings[b];
      if (!is_analog_binding(binding) || binding.output == "left_stick" ||
          binding.output == "right_stick") {
        continue;
      }
      PreparedTrigger t;
      t.binding = b;
      t.input = codec::trim_white_space(binding.input);
      if (const auto pin = lookup_input_name(t.input)) t.input_pin = chord_source_index(*pin);
      const auto pad = digital_pad_output(binding.output);
      if (!pad) engine_internal_fault("validated analog trigger");
      const bool left = *pad == "left_trigger";
      t.pad_pin = left ? PadPin::left_trigger : PadPin::right_trigger;
      t.digital_pin = left ? PadPin::btn_lt_dig : PadPin::btn_rt_dig;
      t.groups.reset(chord_wait_.groups.size());
      for (std::size_t g = 0; g < chord_wait_.groups.size(); ++g) {
        const auto& parts = chord_wait_.groups[g].parts;
        if (std::find(parts.begin(), parts.end(), t.input) != parts.end()) t.groups.add(g);
      }
      prepared_triggers_.push_back(std::move(t));
    }
  }
}

float Engine::input_value(std::string_view name) const {
  const auto pin = lookup_input_name(name);
  if (!pin) return 0.0f;
  const std::optional<std::size_t> index = chord_source_index(*pin);
  return index ? input_value_at(*index) : 0.0f;
}

bool Engine::action_raw_on(std::size_t i) {
  if (i >= prepared_actions_.size()) return false;
  const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
  const std::optional<tavix::core::BankId> bank = action_bank_id_.find(bus, kActionsBank);
  if (!bank) return false;
  const std::optional<tavix::core::PinId> id =
      action_pin_ids_.resolve(bus, action_pin_names_)[2 * i + 1];
  const Signal* raw = id ? bus.bank_at(*bank).get(*id) : nullptr;
  return raw != nullptr && raw->as_bool();
}

float Engine::chord_part_value(HiddenStick taken, std::string_view name) const {
  const auto pin = lookup_input_name(name);
  return pin ? chord_pin_value(taken, *pin) : 0.0f;
}

float Engine::chord_pin_value(HiddenStick taken, std::string_view pin) const {
  if (taken != HiddenStick::none && stick_of_pin(pin) == taken) return 0.0f;
  const auto it = input_map_.find(PinKeyView{kSelectedBank, pin});
  return it == input_map_.end() ? 0.0f : it->second.as_f32();
}

// --- the chord graph and the pad ----------------------------------------------------------------

Engine::ChordTick Engine::tick_chord_graph(HiddenStick taken) {
  ChordTick tick;
  const std::uint64_t layout = input_layout_.of_growing(input_map_);
  const bool kept =
      chord_tick_inputs_.same_as_last(input_map_, layout, taken, action_graph_.read_pins,
                                      shortcuts_ ? &input_map_writes_ : nullptr);
  input_map_writes_.clear();
  if (!shortcuts_) {
    tick_graph_masking_stick(action_graph_.graph, input_map_, layout, taken, 0.0f);
    tick.ticked = true;
    return tick;
  }
  tick.changed = &chord_tick_inputs_.changed_places();
  if (kept) return tick;
  const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
  const std::uint64_t stamp = bus.stamp();
  // Told what changed since its last tick, the graph evaluates again only what that reaches.
  tick_graph_masking_stick(action_graph_.graph, input_map_, layout, chord_tick_inputs_.changed(),
                           taken, 0.0f);
  tick.ticked = true;
  // A tick on changed inputs that kept the bus rewrote only the slots its plan lists.
  const tavix::graph::IncrementalPlan& plan = action_graph_.graph.eval.incremental;
  tick.writes_known = plan.usable && bus.stamp() == stamp;
  if (tick.writes_known) take_chord_writes(plan);
  return tick;
}

void Engine::follow_chord_bus(const tavix::core::BusMap& bus) {
  if (chord_pins_generation_ == bus.generation() && bus.generation() != 0 && shortcuts_) {
    return;
  }
  chord_actions_bank_ = bus.find_bank(kActionsBank);
  chord_pad_bank_ = bus.find_bank(kPadBank);
  // Which action or pad pin each pin id is, by the ids as the bus's tables give them now.
  const auto fill = [](std::vector<std::int16_t>& of, std::span<const std::optional<PinId>> ids,
                       auto owner) {
    of.clear();
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!ids[k]) continue;
      if (*ids[k] >= of.size()) of.resize(*ids[k] + 1, -1);
      of[*ids[k]] = static_cast<std::int16_t>(owner(k));
    }
  };
  const auto ids = action_pin_ids_.resolve(bus, action_pin_names_);
  action_pins_.assign(ids.begin(), ids.end());
  fill(action_of_pin_, ids, [](std::size_t k) { return k / 2; });
  fill(pad_of_pin_, pad_pin_ids_.resolve(bus, pad_pin_names()), [](std::size_t k) { return k; });
  chord_pins_generation_ = bus.generation();
  chord_plan_made_ = 0;
}

void Engine::take_chord_writes(const tavix::graph::IncrementalPlan& plan) {
  follow_chord_bus(action_graph_.graph.eval.output_bus);
  if (chord_plan_made_ != plan.made || chord_plan_made_ == 0) {
    // Whose pin each target is, worked out once per plan.
    const auto owner = [](const std::vector<std::int16_t>& of, PinId pin) {
      return pin < of.size() ? of[pin] : std::int16_t{-1};
    };
    owner_of_target_.assign(plan.targets.size(), -1);
    for (std::size_t t = 0; t < plan.targets.size(); ++t) {
      const tavix::graph::IncrementalPlan::Slot& slot = plan.targets[t];
      if (slot.bank == chord_actions_bank_) {
        owner_of_target_[t] = std::max<std::int16_t>(owner(action_of_pin_, slot.pin), -1);
      } else if (slot.bank == chord_pad_bank_) {
        const std::int16_t k = owner(pad_of_pin_, slot.pin);
        if (k >= 0) owner_of_target_[t] = static_cast<std::int16_t>(-2 - k);
      }
    }
    chord_plan_made_ = plan.made;
  }
  const std::size_t actions = prepared_actions_.size();
  for (const std::uint32_t t : plan.written_targets()) {
    const std::int16_t o = owner_of_target_[t];
    if (o >= 0) {
      if (static_cast<std::size_t>(o) < actions) actions_due_.add(static_cast<std::size_t>(o));
    } else if (o < -1 && pad_state_) {
      // What the tick wrote into the slot: the output it copies.
      pad_from_graph_.set_pin(static_cast<PadPin>(-2 - o), plan.outs[plan.sources[t]]);
    }
  }
}

void Engine::read_pad(const ChordTick& tick) {
  if (!pad_state_) return;
  if ((tick.ticked && !tick.writes_known) || !shortcuts_) {
    const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
    pad_from_graph_ = PadState{};
    if (const tavix::core::SignalBank* pad = pad_bank_id_.bank(bus, kPadBank)) {
      const auto ids = pad_pin_ids_.resolve(bus, pad_pin_names());
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const Signal* v = ids[k] ? pad->get(*ids[k]) : nullptr;
        if (v != nullptr) pad_from_graph_.set_pin(static_cast<PadPin>(k), *v);
      }
    }
  }
  *pad_state_ = pad_from_graph_;
  pass_triggers_through();
}

void Engine::pass_triggers_through() {
  for (PreparedTrigger& t : prepared_triggers_) {
    BindingRuntime& state = binding_states_[t.binding];
    const float v = t.input_pin ? input_value_at(*t.input_pin) : 0.0f;
    const bool waiting = chord_groups_.any_waiting(t.groups);
    const bool fired = chord_groups_.any_fired(t.groups);
    float out = 0.0f;
    if (fired) {
      // The trigger is part of a chord that fired: the chord has it.
      state.hold_stage.reset();
      state.held_value = 0.0f;
    } else if (v > 0.0f) {
      state.held_value =
          waiting && !std::isnan(state.held_value) ? std::max(v, state.held_value) : v;
      if (state.hold_stage.feed(true, waiting, now_ns_)) {
        out = v;
      } else if (!waiting) {
        state.held_value = 0.0f;
      }
    } else if (state.hold_stage.feed(false, waiting, now_ns_)) {
      out = state.held_value;
    } else if (!waiting) {
      state.held_value = 0.0f;
    }
    const bool left = t.pad_pin == PadPin::left_trigger;
    std::uint8_t& level = left ? pad_state_->left_trigger : pad_state_->right_trigger;
    if (std::bit_cast<std::uint32_t>(out) == t.out_bits) {
      // The level this value gave the last time, without converting it again.
      level = t.level;
    } else {
      pad_state_->set_pin(t.pad_pin, Signal::make_float(out));
      t.out_bits = std::bit_cast<std::uint32_t>(out);
      t.level = level;
    }
    (left ? pad_state_->left_trigger_pressed : pad_state_->right_trigger_pressed) = out >= 0.5f;
  }
}

// --- the actions --------------------------------------------------------------------------------

void Engine::run_action(std::size_t i, bool emit, bool chord_on, bool raw, bool settling) {
  const PreparedAction& p = prepared_actions_[i];
  ActionRuntime& r = action_states_[i];
  const auto [super_waiting, super_fired] = chord_groups_.superset_states(i);
  bool gate = chord_on;
  if (const auto& own = chord_wait_.action_group[i]) {
    gate = gate && chord_groups_.fired_unbroken(*own);
  }
  // What it was, for a settling step. Copied unconditionally: that is cheaper than a branch.
  const ActionSteps before = r;
  const ChordPress toggle_before = r.toggle_press;

  if (super_fired) {
    // A longer chord containing this one fired: this action starts over, silent. Nothing but
    // this branch changes the state it clears, so an action that stays consumed is clean.
    if (!r.consumed_clean) {
      r.consumed_clean = true;
      r.press = kFreshPress;
      r.toggle_press = kFreshPress;
      r.hold_stage.reset();
      clear_toggle(r.toggle_node);
      r.toggle_seen = 0;
      r.reason = ActionReason::consumed;
      r.active = false;
      r.repeat_armed = false;
    }
    r.raw = raw;
    r.blocked = raw;
    r.chord_on = chord_on;
  } else {
    r.consumed_clean = false;
    bool input = false;
    if (p.timed && raw && !(gate && emit)) {
      // Held while it could not fire: it waits for a release.
      r.blocked = true;
    } else if (!r.blocked) {
      input = chord_press_step(r.press, gate, p.mode, p.trigger_ms, p.sustain, !p.toggle && p.turbo,
                               p.turbo_ms, r.timings, now_ns_);
    } else if (!raw) {
      r.blocked = false;
      r.press = kFreshPress;
      r.toggle_seen = 0;
    }

    bool out = r.hold_stage.feed(input, super_waiting, now_ns_);

    bool toggled = false;
    if (p.toggle) {
      if (emit && out && r.press.activations != r.toggle_seen) {
        r.toggle_node.feed_bool(false);
        r.toggle_node.feed_bool(true);
        r.toggle_seen = r.press.activations;
      }
      toggled = toggle_on(r.toggle_node);
      out = chord_press_step(r.toggle_press, toggled, tavix::graph::PressKind::kDown, p.trigger_ms,
                             true, p.turbo, p.turbo_ms, SiblingTimings{}, now_ns_);
    }

    r.reason = action_reason(r, super_waiting, p.toggle && toggled, out);

    if (out && !r.active && emit) {
      frame_.scroll_x += p.wheel_x;
      frame_.scroll_y += p.wheel_y;
      r.wheel_x += p.wheel_x;
      r.wheel_y += p.wheel_y;
      action_wheels_moved_ = true;
      r.repeat_armed = p.repeat;
      r.repeat_start = repeat_clock_;
      r.repeat_notches = 0;
      if (p.repeat) repeat_due_ = 0.0;
    } else if (!out) {
      r.repeat_armed = false;
    }
    r.active = out;
    r.raw = raw;
    r.chord_on = chord_on;
  }

  if (r.active != before.active) hold_action_outputs(i, r.active);
  // Changed, it steps again in the next pass, which may change it further; left as it was, it
  // stays so on the same pins and groups until its deadline.
  if (!settling || !same_bytes(static_cast<const ActionSteps&>(r), before) ||
      (p.toggle && !same_bytes(r.toggle_press, toggle_before))) {
    actions_settling_.add(i);
    action_wake_ns_[i] = kNoDeadline;
    return;
  }
  set_action_deadline(i);
}

void Engine::set_action_deadline(std::size_t i) {
  const PreparedAction& p = prepared_actions_[i];
  const ActionRuntime& r = action_states_[i];
  std::uint64_t wake = std::min(press_deadline(r.press, p.mode, p.trigger_ms, !p.toggle && p.turbo,
                                               p.turbo_ms, r.timings, now_ns_),
                                r.hold_stage.deadline());
  if (p.toggle) {
    wake =
        std::min(wake, press_deadline(r.toggle_press, tavix::graph::PressKind::kDown, p.trigger_ms,
                                      p.turbo, p.turbo_ms, SiblingTimings{}, now_ns_));
  }
  action_wake_ns_[i] = wake;
  actions_wake_ns_ = std::min(actions_wake_ns_, wake);
}

void Engine::mark_due_actions(const ChordTick& tick, bool emit) {
  const std::size_t n = std::min(prepared_actions_.size(), action_states_.size());
  const bool all =
      !shortcuts_ || actions_stale_ || emit != actions_emit_ || (tick.ticked && !tick.writes_known);
  actions_emit_ = emit;
  if (actions_stale_) hold_outputs_anew();
  actions_stale_ = false;
  if (all) {
    actions_settling_.fill(n);
    actions_due_.reset(n);
    actions_wake_ns_ = kNoDeadline;
    return;
  }
  if (now_ns_ < actions_wake_ns_) return;
  // Some deadline came: those actions step, and the earliest of the others is kept.
  std::uint64_t next = kNoDeadline;
  for (std::size_t i = 0; i < n; ++i) {
    if (action_wake_ns_[i] <= now_ns_) {
      actions_settling_.add(i);
    } else {
      next = std::min(next, action_wake_ns_[i]);
    }
  }
  actions_wake_ns_ = next;
}

void Engine::step_due_actions(bool emit) {
  const std::size_t n = std::min(prepared_actions_.size(), action_states_.size());
  const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
  std::span<const Signal> slots;
  bool pins_read = false;
  for (std::size_t w = 0; w < actions_due_.words(); ++w) {
    const std::uint64_t due = std::exchange(actions_due_.word_at(w), 0);
    const std::uint64_t settling = std::exchange(actions_settling_.word_at(w), 0) & ~due;
    for (std::uint64_t bits = due | settling; bits != 0; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (i >= n) continue;
      if (!pins_read) {
        follow_chord_bus(bus);
        if (chord_actions_bank_) slots = bus.bank_at(*chord_actions_bank_).slots();
        pins_read = true;
      }
      // A pin the bus lacks, or that the last tick left unwritten (empty reads false), is off.
      const auto pin_on = [&](std::size_t k) {
        const std::optional<PinId>& id = action_pins_[k];
        return id && *id < slots.size() && slots[*id].as_bool();
      };
      const bool chord_on = pin_on(2 * i);
      const bool raw = pin_on(2 * i + 1);
      const bool settles = (settling >> (i & 63) & 1) != 0;
      // Pins rewritten to what its settled last step read: it stays as it is.
      if (!settles && chord_on == action_states_[i].chord_on && raw == action_states_[i].raw)
        continue;
      run_action(i, emit, chord_on, raw, settles);
    }
  }
}

std::uint64_t Engine::next_action_deadline() const {
  if (actions_stale_ || !actions_settling_.empty() || chord_groups_.settling()) return 0;
  std::uint64_t next =
      std::min(actions_wake_ns_, ChordGroupSteps::next_wait_end(chord_wait_.groups));
  if (pad_state_) {
    for (const PreparedTrigger& t : prepared_triggers_) {
      next = std::min(next, binding_states_[t.binding].hold_stage.deadline());
    }
  }
  return next;
}

void Engine::run_action_pass(bool emit, std::uint64_t now_ns) {
  // The gate asks the parts again; after a pass that did not emit, the next one re-runs.
  wake_ns_ = 0;
  rerun_due_ = !emit;
  mute_suppressed_inputs();
  now_ns_ = std::max(now_ns_, now_ns);
  if (trial_active_) {
    assemble_output();
    return;
  }
  // Without actions and a virtual pad the chord graph publishes nothing, and no group, action or
  // pad pin has anything to step.
  if (!actions_.empty() || pad_state_ || actions_stale_) {
    const HiddenStick taken = stick_mouse_mask();
    const ChordTick tick = tick_chord_graph(taken);
    chord_groups_.step(
        chord_wait_.groups, {emit, taken, tick.changed, !shortcuts_ || actions_stale_, now_ns_},
        [this](std::size_t pin) { return input_value_at(pin); }, actions_settling_);
    read_pad(tick);
    mark_due_actions(tick, emit);
    step_due_actions(emit);
    hold_pad_outputs();
  }
  // Gyro activation, which ends with the output assembly.
  gyro_activation_step(emit, now_ns);
}

std::vector<MappingStatus> Engine::mapping_status() const {
  std::vector<MappingStatus> out;
  const std::size_t n = std::min(actions_.size(), action_states_.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Action& a = actions_[i];
    const ActionRuntime& r = action_states_[i];
    out.push_back(MappingStatus{a.name, a.input, a.output, a.trigger, r.active,
                                toggle_on(r.toggle_node),
                                std::string(action_reason_name(r.reason))});
  }
  return out;
}

}  // namespace pivora::engine
