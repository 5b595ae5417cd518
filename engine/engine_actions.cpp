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
using State = ChordGroupState;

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

// The pins of a stick that its own chords name: the vector, its axes and its four directions.
bool is_stick_pin(std::string_view pin, std::string_view stick) {
  if (!pin.starts_with(stick)) return false;
  const std::string_view rest = pin.substr(stick.size());
  return rest.empty() || rest == "_x" || rest == "_y" || rest == "_up" || rest == "_down" ||
         rest == "_left" || rest == "_right";
}

// What the actions read of a group, one byte per group: its state and whether it broke (which
// only a fired group's actions look at).
constexpr std::uint8_t group_seen(State state, bool broken) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(state) << 1 | (broken ? 1 : 0));
}
constexpr State seen_state(std::uint8_t seen) {
  return static_cast<State>(seen >> 1);
}
constexpr std::uint8_t kSeenFired = group_seen(State::Fired, false);

// What a chord group's step moves: its state, broken flag, pending reset and wait start.
struct GroupRun {
  State state = State::Idle;
  bool broken = false;
  bool reset_pending = false;
  std::uint64_t since_ns = 0;
  bool operator==(const GroupRun&) const = default;
};

// One step of a group on what its parts read: `touched` when any is above 0, `complete` when
// every one is above the group's threshold. Its one time is its wait's start, an instant.
GroupRun step_group_run(GroupRun g, bool touched, bool complete, bool emit, std::uint64_t now_ns,
                        std::uint64_t wait_ns) {
  if (g.reset_pending) {
    g.state = State::Idle;
    g.reset_pending = false;
  }
  const std::uint64_t elapsed = now_ns >= g.since_ns ? now_ns - g.since_ns : 0;
  if (!emit && touched && g.state == State::Idle) {
    // Touched while observing: it cannot fire until every part has been released.
    g.state = State::Expired;
  } else {
    switch (g.state) {
      case State::Idle:
        if (complete) {
          g.state = State::Fired;
          g.broken = false;
        } else if (touched && wait_ns > 0) {
          g.state = State::Waiting;
          g.since_ns = now_ns;
        }
        break;
      case State::Waiting:
        if (complete) {
          g.state = elapsed <= wait_ns ? State::Fired : State::Expired;
          g.broken = false;
        } else if (elapsed >= wait_ns) {
          g.state = State::Expired;
        }
        break;
      case State::Fired:
        g.broken = g.broken || !complete;
        break;
      case State::Expired:
        break;
    }
  }
  if (!touched) {
    if (g.state == State::Waiting) g.state = State::Idle;
    g.reset_pending = true;
  }
  return g;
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

// The end of a group's wait, which the step reads from its start on.
std::uint64_t wait_end(const ChordGroup& g) {
  return g.since_ns > kNoDeadline - g.wait_ns ? kNoDeadline : g.since_ns + g.wait_ns;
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
  shorter_actions_.assign(chord_wait_.groups.size(), {});
  own_actions_.assign(chord_wait_.groups.size(), {});
  superset_groups_.assign(n, {});
  for (std::size_t i = 0; i < chord_wait_.action_group.size() && i < prepared_actions_.size();
       ++i) {
    const auto& own = chord_wait_.action_group[i];
    if (own && *own < own_actions_.size()) {
      own_actions_[*own].push_back(static_cast<std::uint16_t>(i));
    }
  }
  for (std::size_t i = 0; i < chord_wait_.supersets.size() && i < n; ++i) {
    superset_groups_[i].reset(chord_wait_.groups.size());
    for (const std::size_t g : chord_wait_.supersets[i]) {
      superset_groups_[i].add(g);
      shorter_actions_[g].push_back(static_cast<std::uint16_t>(i));
    }
  }
}

void Engine::prepare_groups_and_triggers() {
  refit_chord_groups();
  group_pins_.clear();
  const std::vector<std::string_view>& read = action_graph_.read_pins;
  place_groups_.assign(read.size(), {});
  for (IndexSet& groups : place_groups_) groups.reset(chord_wait_.groups.size());
  for (const ChordGroup& g : chord_wait_.groups) {
    const std::size_t gi = group_pins_.size();
    std::vector<GroupPin>& pins = group_pins_.emplace_back();
    for (std::string_view part : g.parts) {
      const auto pin = lookup_input_name(part);
      if (!pin) engine_internal_fault("validated input");
      // A group is left as it is while none of its parts changed: it must be told of every
      // change, so each part is one that the chord graph reads and whose changes are looked for.
      const auto place = std::find(read.begin(), read.end(), *pin);
      if (place == read.end()) engine_internal_fault("chord part the chord graph reads");
      place_groups_[static_cast<std::size_t>(place - read.begin())].add(gi);
      const HiddenStick stick = is_stick_pin(*pin, "left_stick")    ? HiddenStick::left
                                : is_stick_pin(*pin, "right_stick") ? HiddenStick::right
                                                                    : HiddenStick::none;
      const std::optional<std::size_t> source = chord_source_index(*pin);
      if (!source) engine_internal_fault("chord part among the chord graph's sources");
      pins.push_back({*source, stick});
    }
  }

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
  if ((taken == HiddenStick::left && is_stick_pin(pin, "left_stick")) ||
      (taken == HiddenStick::right && is_stick_pin(pin, "right_stick"))) {
    return 0.0f;
  }
  const auto it = input_map_.find(PinKeyView{kSelectedBank, pin});
  return it == input_map_.end() ? 0.0f : it->second.as_f32();
}

// --- the chord groups ---------------------------------------------------------------------------

void Engine::refit_chord_groups() {
  // Every group steps next, and the groups gone are in no set.
  const std::size_t n = chord_wait_.groups.size();
  groups_seen_.resize(n);
  for (IndexSet* set : {&groups_waiting_, &groups_fired_, &groups_again_}) set->reset(n);
  groups_again_.fill(n);
  for (std::size_t gi = 0; gi < n; ++gi) {
    groups_waiting_.set(gi, seen_state(groups_seen_[gi]) == State::Waiting);
    groups_fired_.set(gi, seen_state(groups_seen_[gi]) == State::Fired);
  }
}

void Engine::step_chord_groups(bool emit, HiddenStick taken,
                               const graph::ChangeSet<std::uint16_t>* changed) {
  // Without groups there is nothing to step, nor any state of groups gone to drop.
  if (chord_wait_.groups.empty() && groups_seen_.empty()) return;
  if (groups_seen_.size() != chord_wait_.groups.size()) refit_chord_groups();
  const std::size_t n = chord_wait_.groups.size();
  const bool all = !pass_shortcuts_ || actions_stale_ || emit != groups_emit_ ||
                   taken != groups_taken_ || changed == nullptr || changed->all();
  groups_emit_ = emit;
  groups_taken_ = taken;
  IndexSet& visit = groups_due_;
  visit = groups_again_;  // of the same size: no storage taken
  if (all) {
    visit.fill(n);
  } else {
    for (const std::uint16_t place : changed->items()) visit.unite(place_groups_[place]);
    if (now_ns_ >= groups_wait_end_) visit.unite(groups_waiting_);
  }
  if (visit.empty()) return;
  groups_again_.reset(n);
  visit.for_each([&](std::size_t gi) { step_group(gi, emit, taken); });
  // The first end of the waits under way, from which the waiting groups step again.
  groups_wait_end_ = kNoDeadline;
  groups_waiting_.for_each([&](std::size_t gi) {
    groups_wait_end_ = std::min(groups_wait_end_, wait_end(chord_wait_.groups[gi]));
  });
}

void Engine::step_group(std::size_t gi, bool emit, HiddenStick taken) {
  ChordGroup& g = chord_wait_.groups[gi];
  const GroupRun before{g.state, g.broken, g.reset_pending, g.since_ns};
  bool touched = false;
  bool complete = true;
  for (const GroupPin& pin : group_pins_[gi]) {
    const float v =
        pin.stick != HiddenStick::none && pin.stick == taken ? 0.0f : input_value_at(pin.source);
    touched = touched || v > 0.0f;
    complete = complete && v > g.threshold;
  }
  const GroupRun after = step_group_run(before, touched, complete, emit, now_ns_, g.wait_ns);
  g.state = after.state;
  g.broken = after.broken;
  g.reset_pending = after.reset_pending;
  g.since_ns = after.since_ns;
  if (!(after == before)) groups_again_.add(gi);
  const std::uint8_t seen = group_seen(g.state, g.broken);
  const std::uint8_t was = groups_seen_[gi];
  // Its own chords' gates read whether it fired unbroken; its shorter chords' actions whether it
  // waits and whether it fired.
  if ((seen == kSeenFired) != (was == kSeenFired) && gi < own_actions_.size()) {
    for (const std::uint16_t a : own_actions_[gi]) actions_settling_.add(a);
  }
  if (((seen_state(seen) == State::Waiting) != (seen_state(was) == State::Waiting) ||
       (seen_state(seen) == State::Fired) != (seen_state(was) == State::Fired)) &&
      gi < shorter_actions_.size()) {
    for (const std::uint16_t a : shorter_actions_[gi]) actions_settling_.add(a);
  }
  groups_seen_[gi] = seen;
  groups_waiting_.set(gi, g.state == State::Waiting);
  groups_fired_.set(gi, g.state == State::Fired);
}

// --- the chord graph and the pad ----------------------------------------------------------------

Engine::ChordTick Engine::tick_chord_graph(HiddenStick taken) {
  ChordTick tick;
  const std::uint64_t layout = input_layout_.of_growing(input_map_);
  const bool kept =
      chord_tick_inputs_.same_as_last(input_map_, layout, taken, action_graph_.read_pins,
                                      pass_shortcuts_ ? &input_map_writes_ : nullptr);
  input_map_writes_.clear();
  if (!pass_shortcuts_) {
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
  if (chord_pins_generation_ == bus.generation() && bus.generation() != 0 && pass_shortcuts_) {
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
  if ((tick.ticked && !tick.writes_known) || !pass_shortcuts_) {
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
    const bool waiting = t.groups.meets(groups_waiting_);
    const bool fired = t.groups.meets(groups_fired_);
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

std::pair<bool, bool> Engine::superset_states(std::size_t i) const {
  const IndexSet& supersets = superset_groups_[i];
  return {supersets.meets(groups_waiting_), supersets.meets(groups_fired_)};
}

void Engine::run_action(std::size_t i, bool emit, bool chord_on, bool raw, bool settling) {
  const PreparedAction& p = prepared_actions_[i];
  ActionRuntime& r = action_states_[i];
  const auto [super_waiting, super_fired] = superset_states(i);
  bool gate = chord_on;
  if (const auto& own = chord_wait_.action_group[i]) {
    gate = gate && groups_seen_[*own] == kSeenFired;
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
      input = chord_press_step(r.press, gate, p.mode, p.trigger_ms, p.sustain,
                               !p.toggle && p.turbo, p.turbo_ms, r.timings, now_ns_);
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
      out = chord_press_step(r.toggle_press, toggled, tavix::graph::PressKind::kDown,
                             p.trigger_ms, true, p.turbo, p.turbo_ms, SiblingTimings{}, now_ns_);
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
  std::uint64_t wake = std::min(
      press_deadline(r.press, p.mode, p.trigger_ms, !p.toggle && p.turbo, p.turbo_ms, r.timings,
                     now_ns_),
      r.hold_stage.deadline());
  if (p.toggle) {
    wake = std::min(wake, press_deadline(r.toggle_press, tavix::graph::PressKind::kDown,
                                         p.trigger_ms, p.turbo, p.turbo_ms, SiblingTimings{},
                                         now_ns_));
  }
  action_wake_ns_[i] = wake;
  actions_wake_ns_ = std::min(actions_wake_ns_, wake);
}

void Engine::mark_due_actions(const ChordTick& tick, bool emit) {
  const std::size_t n = std::min(prepared_actions_.size(), action_states_.size());
  const bool all = !pass_shortcuts_ || actions_stale_ || emit != actions_emit_ ||
                   (tick.ticked && !tick.writes_known);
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
      if (!settles && chord_on == action_states_[i].chord_on && raw == action_states_[i].raw) continue;
      run_action(i, emit, chord_on, raw, settles);
    }
  }
}

std::uint64_t Engine::next_action_deadline() const {
  if (actions_stale_ || !actions_settling_.empty() || !groups_again_.empty()) return 0;
  std::uint64_t next = actions_wake_ns_;
  for (const ChordGroup& g : chord_wait_.groups) {
    if (g.state == State::Waiting) next = std::min(next, wait_end(g));
  }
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
    step_chord_groups(emit, taken, tick.changed);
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
