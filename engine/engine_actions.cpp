// The action pass: chord-wait groups arbitrate multi-part chords against their own parts, each
// action's press detector and output stage decide whether it is active, and active actions hold
// their outputs, send wheel notches and drive the virtual pad.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The step of an action at rest: it moves the times of its presses and of its hold-back stage.
void step_action_at_rest(ActionRuntime& r, bool toggle, std::uint64_t now_ns) {
  step_at_rest(r.press, now_ns);
  (void)r.hold_stage.feed(false, false, now_ns);
  if (toggle) step_at_rest(r.toggle_press, now_ns);
}

// The step of an action that its last step consumed, clean, now let go: released, not blocked,
// with none of its longer chords' groups waiting or fired. Consumed, its presses started over
// and its hold-back stage is new, so the full step finds them at rest: it moves their times and
// leaves the action idle and at rest, as the consumed step left it otherwise.
void step_let_go(ActionRuntime& r, bool toggle, std::uint64_t now_ns) {
  step_action_at_rest(r, toggle, now_ns);
  r.consumed_clean = false;
  r.reason = ActionReason::idle;
  r.raw = false;
  r.active = false;
  r.repeat_armed = false;
  r.repeat_timer = 0.0f;
  r.quiet = false;
  r.quiet_held = false;
  r.pulsing = false;
  r.at_rest = true;
}

// The times a step of an action at rest, quiet or quiet while held back moves, moved to
// `now_ns`. Inlined: the pass calls it for every lagging action it steps, and the call cost more
// than the stores.
[[gnu::always_inline]] inline void move_lagging_times(ActionRuntime& r, bool toggle,
                                                      std::uint64_t now_ns) {
  if (r.at_rest) {
    step_action_at_rest(r, toggle, now_ns);
    return;
  }
  if (r.quiet_press_steps) step_at_rest(r.press, now_ns);
  // Held back, its stage is fed forced.
  (void)r.hold_stage.feed(r.quiet_input, r.quiet_held, now_ns);
  if (toggle) step_at_rest(r.toggle_press, now_ns);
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
// every one is above the group's threshold.
[[gnu::always_inline]] inline GroupRun step_group(GroupRun g, bool touched, bool complete,
                                                  bool emit, std::uint64_t now_ns,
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

// Room for a copy of a press, made only where it is read.
union PressCopy {
  PressCopy() {}
  ChordPress press;
};
static_assert(std::is_trivially_copyable_v<ChordPress> &&
              std::is_trivially_destructible_v<ChordPress>);

// The first group from `from` on in a set of at most 64, or 64 when there is none.
std::size_t next_group(std::uint64_t set, std::size_t from) {
  const std::uint64_t rest = from < 64 ? set >> from << from : 0;
  return rest == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(rest));
}
// Why an action is due for its full step in this pass: the last tick rewrote its pins, a group
// of a longer chord waits and holds it back, or one fired and consumes it.
constexpr std::uint8_t kDueRewritten = 1;
constexpr std::uint8_t kDueHeldBack = 2;
constexpr std::uint8_t kDueConsumed = 4;
// Not lagging: it takes its step in the next pass whatever changed.
constexpr std::uint8_t kDueAwake = 8;
constexpr std::uint8_t due_of_group(std::uint8_t seen) {
  return seen_state(seen) == State::Waiting ? kDueHeldBack
         : seen_state(seen) == State::Fired ? kDueConsumed
                                            : 0;
}
// The same for every byte, looked up: the pass asks it of every group.
constexpr std::array<std::uint8_t, 256> kDueOfGroup = [] {
  std::array<std::uint8_t, 256> dues{};
  for (std::size_t seen = 0; seen < dues.size(); ++seen) {
    dues[seen] = due_of_group(static_cast<std::uint8_t>(seen));
  }
  return dues;
}();

// The actions due among the first `count` (at most 64), as a set of their indexes, from their
// flags, read 16 at a time up to 15 bytes past the last (the flags' slack). Only with SSE2: false
// without it, and the pass reads the flags a word at a time.
[[gnu::always_inline]] inline bool due_set_of(const std::uint8_t* dues, std::size_t count,
                                              std::uint64_t& set) {
#if defined(__SSE2__)
  set = 0;
  const __m128i none = _mm_setzero_si128();
  for (std::size_t k = 0; k < count; k += 16) {
    const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dues + k));
    const auto clear = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, none)));
    set |= static_cast<std::uint64_t>(~clear & 0xffffu) << k;
  }
  if (count < 64) set &= (std::uint64_t{1} << count) - 1;
  return true;
#else
  (void)dues;
  (void)count;
  (void)set;
  return false;
#endif
}

}  // namespace

std::string_view action_reason_name(ActionReason reason) {
  static constexpr std::string_view kNames[] = {
      "idle",   "consumed", "blocked",        "waiting_chord", "latched",
      "active", "claimed",  "waiting_double", "waiting_long",  "waiting_release"};
  return kNames[static_cast<std::size_t>(reason)];
}

void ActionRuntime::reset() {
  press = kFreshPress;
  toggle_press = kFreshPress;
  hold_stage.reset();
  clear_toggle(toggle_node);
  toggle_seen = 0;
  reason = ActionReason::idle;
  wheel_x = 0;
  wheel_y = 0;
  repeat_timer = 0.0f;
  raw = false;
  active = false;
  repeat_armed = false;
  blocked = false;
  consumed_clean = false;
  at_rest = false;
  quiet = false;
  quiet_held = false;
  pulsing = false;
  lagging = false;
}

void Engine::prepare_actions() {
  // The action states and groups may have been replaced: the next tick looks at every one once,
  // and carried states take a full step before they are quiet again.
  for (std::size_t i = 0; i < action_states_.size(); ++i) {
    ActionRuntime& r = action_states_[i];
    if (r.lagging)
      move_lagging_times(r, i < actions_.size() && actions_[i].toggle, actions_loop_ns_);
    r.lagging = false;
    r.quiet = false;
    r.quiet_held = false;
    r.pulsing = false;
  }
  wake_actions();
  groups_settled_.assign(chord_wait_.groups.size(), SettledGroup{});
  action_wheels_moved_ = true;
  repeats_maybe_armed_ = true;
  wheels_clear_all_ = true;
  wheel_actions_.clear();
  repeat_actions_.clear();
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
    const auto index = static_cast<std::uint16_t>(i);
    if (p.wheel_x != 0 || p.wheel_y != 0) wheel_actions_.push_back(index);
    if (p.repeat) repeat_actions_.push_back(index);
    prepared_actions_.push_back(std::move(p));
  }
  action_pin_names_.clear();
  for (const PreparedAction& p : prepared_actions_) {
    action_pin_names_.push_back(p.index_pin);
    action_pin_names_.push_back(p.raw_pin);
  }
  action_pin_ids_ = {};
  action_pins_.reserve(action_pin_names_.size());
  action_pins_generation_ = 0;
  chord_pins_generation_ = 0;
  actions_due_.assign(prepared_actions_.size() + kDueSlack, 0);
  shorter_actions_.assign(chord_wait_.groups.size(), {});
  own_actions_.assign(chord_wait_.groups.size(), {});
  for (std::size_t i = 0; i < chord_wait_.action_group.size() && i < prepared_actions_.size();
       ++i) {
    const auto& own = chord_wait_.action_group[i];
    if (own && *own < own_actions_.size()) {
      own_actions_[*own].push_back(static_cast<std::uint16_t>(i));
    }
  }
  clear_lag_held();
  lag_held_.reserve(prepared_actions_.size());
  superset_groups_.assign(prepared_actions_.size(), 0);
  for (std::size_t i = 0; i < chord_wait_.supersets.size() && i < prepared_actions_.size(); ++i) {
    for (const std::size_t g : chord_wait_.supersets[i]) {
      if (g < 64) superset_groups_[i] |= std::uint64_t{1} << g;
    }
  }
  for (std::size_t i = 0; i < chord_wait_.supersets.size() && i < prepared_actions_.size(); ++i) {
    for (const std::size_t g : chord_wait_.supersets[i]) {
      if (g < shorter_actions_.size()) shorter_actions_[g].push_back(static_cast<std::uint16_t>(i));
    }
  }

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
    p.held_low = 0;
    p.held_low_only =
        std::all_of(p.held_ids.begin(), p.held_ids.end(), [](std::uint16_t id) { return id < 64; });
    if (p.held_low_only) {
      for (const std::uint16_t id : p.held_ids) p.held_low |= std::uint64_t{1} << id;
    }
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
  held_scratch_.reset(held_names_.size());
  held_bits_.reset(held_names_.size());
  motion_held_ids_.reserve(motion_held_most);
  held_ids_.reserve(held_names_.size());
  held_before_.reserve(held_names_.size());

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

  group_pins_.clear();
  group_places_.clear();
  const std::vector<std::string_view>& read = action_graph_.read_pins;
  for (const ChordGroup& g : chord_wait_.groups) {
    std::vector<GroupPin>& pins = group_pins_.emplace_back();
    std::uint64_t& places = group_places_.emplace_back(0);
    for (std::string_view part : g.parts) {
      const auto pin = lookup_input_name(part);
      if (!pin) engine_internal_fault("validated input");
      // A group is left as it is while none of its parts changed: it must be told of every
      // change, so each part is one that the chord graph reads and whose changes are looked for.
      const auto place = std::find(read.begin(), read.end(), *pin);
      if (place == read.end()) engine_internal_fault("chord part the chord graph reads");
      places |= TickInputs::place_bit(static_cast<std::size_t>(place - read.begin()));
      const HiddenStick stick = is_stick_pin(*pin, "left_stick")    ? HiddenStick::left
                                : is_stick_pin(*pin, "right_stick") ? HiddenStick::right
                                                                    : HiddenStick::none;
      pins.push_back({*pin, stick, nullptr});
    }
  }
  group_pins_layout_ = 0;
  // Every group is looked at until it settles.
  place_groups_.fill(0);
  unsettled_groups_ = ~std::uint64_t{0};
  groups_waiting_on_ = 0;
  waits_end_ns_ = 0;
  for (std::size_t gi = 0; gi < group_places_.size() && gi < 64; ++gi) {
    for (std::uint64_t bits = group_places_[gi]; bits != 0; bits &= bits - 1) {
      place_groups_[static_cast<std::size_t>(std::countr_zero(bits))] |= std::uint64_t{1} << gi;
    }
  }

  prepared_triggers_.clear();
  triggers_steady_ = false;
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
      const auto pin = lookup_input_name(t.input);
      if (pin) t.input_pin = chord_source_index(*pin);
      const auto pad = digital_pad_output(binding.output);
      if (!pad) engine_internal_fault("validated analog trigger");
      const bool left = *pad == "left_trigger";
      t.pad_pin = left ? PadPin::left_trigger : PadPin::right_trigger;
      t.digital_pin = left ? PadPin::btn_lt_dig : PadPin::btn_rt_dig;
      // The pass is told of its input's changes where the chord graph reads it.
      const auto place = t.input_pin ? std::find(read.begin(), read.end(), *pin) : read.end();
      t.watched = !t.input_pin || place != read.end();
      if (place != read.end()) {
        t.place = TickInputs::place_bit(static_cast<std::size_t>(place - read.begin()));
      }
      for (std::size_t g = 0; g < chord_wait_.groups.size(); ++g) {
        const auto& parts = chord_wait_.groups[g].parts;
        if (std::find(parts.begin(), parts.end(), t.input) == parts.end()) continue;
        t.groups.push_back(g);
        if (g < 64) t.group_set |= std::uint64_t{1} << g;
      }
      prepared_triggers_.push_back(std::move(t));
    }
  }
  std::array<std::uint8_t, 4> written{};
  for (const PreparedTrigger& t : prepared_triggers_) {
    const bool left = t.pad_pin == PadPin::left_trigger;
    written[left ? 0 : 1] = 0xff;
    written[left ? 2 : 3] = 0xff;
  }
  std::memcpy(&trigger_byte_mask_, written.data(), sizeof trigger_byte_mask_);
}

float Engine::input_value(std::string_view name) const {
  const auto pin = lookup_input_name(name);
  if (!pin) return 0.0f;
  const std::optional<std::size_t> index = chord_source_index(*pin);
  return index ? input_value_at(*index) : 0.0f;
}

void Engine::find_input_entries() const {
  InputEntries& e = input_entries_;
  const auto pins = chord_source_pins();
  for (std::size_t i = 0; i < pins.size() && i < e.found.size(); ++i) {
    const auto it = input_map_.find(PinKeyView{kSelectedBank, pins[i]});
    e.found[i] = it == input_map_.end() ? nullptr : &it->second;
  }
  e.map = &input_map_;
  e.layout = input_layout_.value();
  e.size = input_map_.size();
}

std::uint16_t Engine::held_id(std::string_view name) const {
  const auto it = std::lower_bound(held_names_.begin(), held_names_.end(), name);
  if (it == held_names_.end() || *it != name) engine_internal_fault("prepared held output");
  return static_cast<std::uint16_t>(it - held_names_.begin());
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

namespace {
// A group left waiting on: in the set of such groups, with its wait's end.
void note_waiting_on(std::uint64_t& waiting_on, std::uint64_t& waits_end_ns, std::size_t gi,
                     const ChordGroup& g) {
  waiting_on |= std::uint64_t{1} << gi;
  const std::uint64_t end = g.since_ns > std::numeric_limits<std::uint64_t>::max() - g.wait_ns
                                ? std::numeric_limits<std::uint64_t>::max()
                                : g.since_ns + g.wait_ns;
  waits_end_ns = std::min(waits_end_ns, end);
}
}  // namespace

void Engine::refit_chord_groups(std::uint64_t layout) {
  if (layout != group_pins_layout_) {
    for (std::vector<GroupPin>& pins : group_pins_) {
      for (GroupPin& pin : pins) {
        const auto it = input_map_.find(PinKeyView{kSelectedBank, pin.pin});
        pin.entry = it == input_map_.end() ? nullptr : &it->second;
      }
    }
    group_pins_layout_ = layout;
  }
  groups_seen_.resize(chord_wait_.groups.size());
  groups_settled_.resize(chord_wait_.groups.size());
  // The groups gone, or new (and idle as their seen byte), are in neither set. Only the step
  // sets bits, each below the number of groups then, so the sets stay so until that changes.
  if (groups_seen_.size() < 64) {
    const std::uint64_t kept = (std::uint64_t{1} << groups_seen_.size()) - 1;
    groups_waiting_ &= kept;
    groups_fired_ &= kept;
    groups_waiting_on_ &= kept;
  }
  group_part_places_ = 0;
  for (std::size_t gi = 0; gi < group_places_.size() && gi < 64; ++gi) {
    group_part_places_ |= group_places_[gi];
  }
}

// Inlined into the pass, its one caller, as the full action step is.
[[gnu::always_inline]] inline void Engine::step_chord_groups(bool emit, HiddenStick taken,
                                                             bool inputs_kept, bool changes_known,
                                                             std::uint64_t changed) {
  // Without groups there is nothing to step, nor any state of groups gone to drop.
  if (chord_wait_.groups.empty() && groups_seen_.empty()) return;
  // Out of line: on nearly every pass the groups, their records and their entries are those of
  // the last pass.
  if (const std::uint64_t layout = input_layout_.of_growing(input_map_);
      layout != group_pins_layout_ || groups_seen_.size() != chord_wait_.groups.size() ||
      groups_settled_.size() != chord_wait_.groups.size()) {
    refit_chord_groups(layout);
  }
  // Through spans held here: the steps write bytes, which may be any byte to the compiler, so it
  // would read the vectors' bounds again for every group, settled ones as well.
  const std::span<ChordGroup> groups(chord_wait_.groups);
  const std::span<SettledGroup> settled_groups(groups_settled_);
  const std::span<const std::uint64_t> places(group_places_);
  if (groups.empty()) return;
  const bool shortcuts = pass_shortcuts_;
  // The groups to look at: all of them, or, when the last pass looked at every group that might
  // change with the same emit flag, those that did not settle and those with a part among the
  // changed inputs. A group left out would have been found settled on kept parts.
  const bool masked = groups.size() <= 64;
  const std::uint64_t all = masked ? ~std::uint64_t{0} >> (64 - groups.size()) : 0;
  std::uint64_t visit = all;
  if (masked && shortcuts && groups_known_ && emit == groups_emit_) {
    visit = unsettled_groups_ & all;
    if (!inputs_kept && !changes_known) {
      visit = all;
    } else {
      // Before the first of their waits ends, the groups waiting on are as the step would find
      // them on kept parts.
      if (now_ns_ < waits_end_ns_) visit &= ~groups_waiting_on_;
      if (!inputs_kept) {
        // A changed place without a part of any group adds none: a stick moving on its own
        // takes no turn here.
        for (std::uint64_t bits = changed & group_part_places_; bits != 0; bits &= bits - 1) {
          visit |= place_groups_[static_cast<std::size_t>(std::countr_zero(bits))];
        }
      }
    }
  }
  groups_known_ = masked;
  groups_emit_ = emit;
  // Every group waiting on is looked at below and tells the end of its wait again.
  if ((groups_waiting_on_ & ~visit) == 0) {
    waits_end_ns_ = std::numeric_limits<std::uint64_t>::max();
  }
  for (std::size_t gi = masked ? next_group(visit, 0) : 0; gi < groups.size();
       gi = masked ? next_group(visit, gi + 1) : gi + 1) {
    ChordGroup& g = groups[gi];
    SettledGroup& settled = settled_groups[gi];
    // A group that waits, as its last step left it, goes on waiting on the same parts until its
    // wait runs out: that step found them touched and not complete.
    const bool waits_on = g.state == State::Waiting && !g.reset_pending &&
                          (now_ns_ >= g.since_ns ? now_ns_ - g.since_ns : 0) < g.wait_ns;
    if ((settled.settled || waits_on) && shortcuts && settled.emit == emit &&
        g.state == settled.state && g.broken == settled.broken &&
        g.reset_pending == settled.reset_pending && g.since_ns == settled.since_ns) {
      const bool kept =
          inputs_kept || (changes_known && gi < places.size() && (places[gi] & changed) == 0);
      // The same step on the same parts: it leaves the group as it is.
      if (kept) {
        if (waits_on && masked) note_waiting_on(groups_waiting_on_, waits_end_ns_, gi, g);
        continue;
      }
    }
    step_group_in_full(gi, emit, taken, masked);
  }
}

void Engine::step_group_in_full(std::size_t gi, bool emit, HiddenStick taken, bool masked) {
  ChordGroup& g = chord_wait_.groups[gi];
  SettledGroup& settled = groups_settled_[gi];
  const GroupRun before{g.state, g.broken, g.reset_pending, g.since_ns};
  bool touched = false;
  bool complete = true;
  for (const GroupPin& pin : group_pins_[gi]) {
    const float v = (pin.stick != HiddenStick::none && pin.stick == taken) || pin.entry == nullptr
                        ? 0.0f
                        : pin.entry->as_f32();
    touched = touched || v > 0.0f;
    complete = complete && v > g.threshold;
  }
  const GroupRun after = step_group(before, touched, complete, emit, now_ns_, g.wait_ns);
  g.state = after.state;
  g.broken = after.broken;
  g.reset_pending = after.reset_pending;
  g.since_ns = after.since_ns;
  const std::uint8_t seen = group_seen(g.state, g.broken);
  if (seen != groups_seen_[gi]) {
    // The flags and their count read once: the flags' stores, bytes, may be any byte to the
    // compiler, which would read both again for every action.
    std::uint8_t* const due = actions_due_.data();
    const std::size_t due_actions = due_count();
    // What its own chords' gates read changed.
    if (gi < own_actions_.size()) {
      for (const std::uint16_t a : own_actions_[gi]) {
        if (a < due_actions) due[a] |= kDueRewritten;
      }
    }
    // Its shorter chords' actions step again, consumed ones among them.
    if (gi < shorter_actions_.size()) {
      for (const std::uint16_t a : shorter_actions_[gi]) {
        if (a < due_actions) due[a] |= kDueAwake;
      }
    }
    if (masked) consumed_parked_ &= ~(std::uint64_t{1} << gi);
  }
  groups_seen_[gi] = seen;
  if (masked) {
    const std::uint64_t bit = std::uint64_t{1} << gi;
    groups_waiting_ = g.state == State::Waiting ? groups_waiting_ | bit : groups_waiting_ & ~bit;
    groups_fired_ = g.state == State::Fired ? groups_fired_ | bit : groups_fired_ & ~bit;
  }
  // Settled when the same step again, on the same parts and emit flag, would leave it as it
  // is: a step that changed nothing, or one whose state the next such step leaves (which
  // spares that confirming step). Out of a wait, the time a step reads is only its own, for
  // entering one, which is a change; so a state settled now stays so at any later time.
  settled = {after.state != State::Waiting &&
                 (after == before ||
                  step_group(after, touched, complete, emit, now_ns_, g.wait_ns) == after),
             emit,
             g.state,
             g.broken,
             g.reset_pending,
             g.since_ns};
  if (masked) {
    const std::uint64_t bit = std::uint64_t{1} << gi;
    unsettled_groups_ = settled.settled ? unsettled_groups_ & ~bit : unsettled_groups_ | bit;
    if (g.state == State::Waiting && !g.reset_pending && g.wait_ns > 0) {
      note_waiting_on(groups_waiting_on_, waits_end_ns_, gi, g);
    } else {
      groups_waiting_on_ &= ~bit;
    }
  }
}

// The pad's four trigger bytes, from the left trigger's pressed flag on.
static_assert(offsetof(PadState, right_trigger_pressed) ==
                  offsetof(PadState, left_trigger_pressed) + 1 &&
              offsetof(PadState, left_trigger) == offsetof(PadState, left_trigger_pressed) + 2 &&
              offsetof(PadState, right_trigger) == offsetof(PadState, left_trigger_pressed) + 3);

// Every trigger steady on the same input, with none of their groups fired and those waiting as
// they were: each would take the steady step of the full pass (below), which feeds its stage as
// the last step did and writes the held value, the byte and the press it wrote then. Those
// steps left the stage, the held value and the trigger's pad bytes as such a step leaves them,
// but for the stage's time: only the full pass writes them, and whatever resets them wakes the
// actions, after which every trigger takes a step of the full pass first.
[[gnu::always_inline]] inline void Engine::pass_triggers_through(std::uint64_t changed) {
  if (!triggers_steady_ || (triggers_places_ & changed) != 0 ||
      (triggers_groups_ & groups_fired_) != 0 ||
      (triggers_groups_ & groups_waiting_) != triggers_waiting_ || !group_sets()) {
    pass_triggers_in_full(changed);
    return;
  }
  BindingRuntime* const states = binding_states_.data();
  const std::uint64_t now = now_ns_;
  for (const PreparedTrigger& t : prepared_triggers_) {
    states[t.binding].hold_stage.feed_again(t.on, t.forced, now);
  }
  // From the pad state itself: the four bytes span four of its members.
  auto* const bytes =
      reinterpret_cast<unsigned char*>(&*pad_state_) + offsetof(PadState, left_trigger_pressed);
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  word = (word & ~trigger_byte_mask_) | trigger_bytes_;
  std::memcpy(bytes, &word, sizeof word);
}

// Flattened: the hold-back stage's inline step, left as a call in the steady step, cost as much
// as the rest of that step.
[[gnu::flatten]] void Engine::pass_triggers_in_full(std::uint64_t changed) {
  const bool sets = group_sets();
  for (PreparedTrigger& t : prepared_triggers_) {
    BindingRuntime& state = binding_states_[t.binding];
    const bool left = t.pad_pin == PadPin::left_trigger;
    // Steady on the same input, with none of its groups fired and waiting as they were: the step
    // would feed its hold-back stage as the last one did and leave the held value, the byte and
    // the press as it did (the held value is the output then, the input or 0 at or below 0,
    // unless held back, where it stays). Its stage passes that feed at once: only this pass
    // feeds it, and a reset stage does too.
    if (t.steady && sets && (t.place & changed) == 0 && (t.group_set & groups_fired_) == 0 &&
        ((t.group_set & groups_waiting_) != 0) == t.forced) {
      (void)state.hold_stage.feed(t.on, t.forced, now_ns_);
      if (!t.forced) state.held_value = t.out;
      (left ? pad_state_->left_trigger : pad_state_->right_trigger) = t.level;
      (left ? pad_state_->left_trigger_pressed : pad_state_->right_trigger_pressed) = t.out >= 0.5f;
      continue;
    }
    const bool passing_before = state.hold_stage.passing();
    const float v = t.input_pin ? input_value_at(*t.input_pin) : 0.0f;
    bool waiting = false;
    bool fired = false;
    if (sets) {
      // The groups' step left their states in the two sets.
      waiting = (t.group_set & groups_waiting_) != 0;
      fired = (t.group_set & groups_fired_) != 0;
    } else {
      for (std::size_t g : t.groups) {
        waiting = waiting || chord_wait_.groups[g].state == State::Waiting;
        fired = fired || chord_wait_.groups[g].state == State::Fired;
      }
    }
    float out = 0.0f;
    bool on = false;
    if (fired) {
      // The trigger is part of a chord that fired: the chord has it.
      state.hold_stage.reset();
      state.held_value = 0.0f;
    } else if (v > 0.0f) {
      state.held_value =
          waiting && !std::isnan(state.held_value) ? std::max(v, state.held_value) : v;
      on = state.hold_stage.feed(true, waiting, now_ns_);
      if (on) {
        out = v;
      } else if (!waiting) {
        state.held_value = 0.0f;
      }
    } else {
      on = state.hold_stage.feed(false, waiting, now_ns_);
      if (on) {
        out = state.held_value;
      } else if (!waiting) {
        state.held_value = 0.0f;
      }
    }
    std::uint8_t& level = left ? pad_state_->left_trigger : pad_state_->right_trigger;
    if (pass_shortcuts_ && t.written &&
        std::bit_cast<std::uint32_t>(t.out) == std::bit_cast<std::uint32_t>(out)) {
      // The byte this value gave the last time.
      level = t.level;
    } else {
      pad_state_->set_pin(t.pad_pin, Signal::make_float(out));
      t.written = true;
      t.out = out;
      t.level = level;
    }
    (left ? pad_state_->left_trigger_pressed : pad_state_->right_trigger_pressed) = out >= 0.5f;
    // Nothing held back before it and none forced now: the stage took the value as it came.
    // Or held back on a released input, with nothing held there and nothing passed: the stage,
    // fed a forced release, holds nothing and passes nothing again (the held value stays).
    t.steady = sets && t.watched && !fired &&
               (waiting ? !(v > 0.0f) && !on && !state.hold_stage.holding() : passing_before);
    t.forced = waiting;
    t.on = v > 0.0f;
  }
  // All steady: the next passes may take their steps as one.
  bool steady = true;
  std::uint64_t places = 0;
  std::uint64_t groups = 0;
  std::array<std::uint8_t, 4> bytes{};
  for (const PreparedTrigger& t : prepared_triggers_) {
    const bool left = t.pad_pin == PadPin::left_trigger;
    steady = steady && t.steady;
    places |= t.place;
    groups |= t.group_set;
    bytes[left ? 0 : 1] = t.out >= 0.5f ? 1 : 0;
    bytes[left ? 2 : 3] = t.level;
  }
  triggers_steady_ = steady;
  triggers_places_ = places;
  triggers_groups_ = groups;
  triggers_waiting_ = groups & groups_waiting_;
  std::memcpy(&trigger_bytes_, bytes.data(), sizeof trigger_bytes_);
}

void Engine::take_chord_writes(const tavix::graph::IncrementalPlan& plan) {
  const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
  // A bus of generation 0 shares its tables with no other: its ids are not kept.
  if (chord_pins_generation_ != bus.generation() || bus.generation() == 0) {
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
    fill(action_of_pin_, action_pin_ids_.resolve(bus, action_pin_names_),
         [](std::size_t k) { return k / 2; });
    fill(pad_of_pin_, pad_pin_ids_.resolve(bus, pad_pin_names()), [](std::size_t k) { return k; });
    chord_pins_generation_ = bus.generation();
    chord_plan_made_ = 0;
  }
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
  const std::int16_t* const owners = owner_of_target_.data();
  for (const std::uint32_t t : plan.written_targets()) {
    const std::int16_t o = owners[t];
    if (o >= 0) {
      if (static_cast<std::size_t>(o) < due_count()) actions_due_[o] |= kDueRewritten;
    } else if (o < -1 && pad_state_) {
      // What the tick wrote into the slot: the output it copies.
      pad_from_graph_.set_pin(static_cast<PadPin>(-2 - o), plan.outs[plan.sources[t]]);
    }
  }
}

// Inlined: the pass calls it for every active action, and the call cost as much as the work.
[[gnu::always_inline]] inline void Engine::hold_action_outputs(const PreparedAction& p) {
  if (p.to_pad) {
    if (pad_state_ && p.pad_buttons != 0) {
      pad_state_->buttons |= p.pad_buttons;
    } else if (pad_state_ && p.pad_pin) {
      pad_state_->set_pin(*p.pad_pin, Signal::make_bool(true));
      // An action pulls a trigger fully and presses it digitally.
      if (*p.pad_pin == PadPin::left_trigger) pad_state_->left_trigger_pressed = true;
      if (*p.pad_pin == PadPin::right_trigger) pad_state_->right_trigger_pressed = true;
    }
  } else if (p.held_low_only) {
    action_held_bits_.low |= p.held_low;
  } else {
    for (const std::uint16_t id : p.held_ids) action_held_bits_.add(id);
  }
}

void Engine::note_lag_held(std::uint16_t i) {
  const PreparedAction& p = prepared_actions_[i];
  if (i >= 64 || (p.to_pad ? pad_state_ && p.pad_buttons == 0 && p.pad_pin : !p.held_low_only)) {
    lag_held_plain_ = false;
    return;
  }
  lag_held_set_ |= std::uint64_t{1} << i;
  if (p.to_pad) {
    if (pad_state_) lag_held_pad_ |= p.pad_buttons;
  } else {
    lag_held_low_ |= p.held_low;
  }
}

void Engine::step_quiet_action(std::size_t i) {
  const PreparedAction& p = prepared_actions_[i];
  ActionRuntime& r = action_states_[i];
  if (r.quiet_press_steps) step_at_rest(r.press, now_ns_);
  (void)r.hold_stage.feed(r.quiet_input, false, now_ns_);
  if (p.toggle) step_at_rest(r.toggle_press, now_ns_);
  if (r.active) hold_action_outputs(p);
}

const std::vector<ActionRuntime>& Engine::action_states() const {
  const std::size_t n = std::min(action_states_.size(), prepared_actions_.size());
  for (std::size_t i = 0; i < n; ++i) {
    ActionRuntime& r = action_states_[i];
    if (r.lagging) move_lagging_times(r, prepared_actions_[i].toggle, actions_loop_ns_);
  }
  return action_states_;
}

// Inlined into the pass, its one caller: the call saved and restored more registers than most steps
// take instructions.
[[gnu::always_inline]] inline void Engine::run_action(std::size_t i, bool emit, bool chord_on,
                                                      bool raw) {
  const PreparedAction& p = prepared_actions_[i];
  ActionRuntime& r = action_states_[i];

  // The groups as this pass's step left them.
  bool super_waiting = false;
  bool super_fired = false;
  if (group_sets()) {
    const std::uint64_t supersets = superset_groups_[i];
    super_waiting = (supersets & groups_waiting_) != 0;
    super_fired = (supersets & groups_fired_) != 0;
  } else {
    for (std::size_t g : chord_wait_.supersets[i]) {
      const State state = seen_state(groups_seen_[g]);
      super_waiting = super_waiting || state == State::Waiting;
      super_fired = super_fired || state == State::Fired;
    }
  }
  bool gate = chord_on;
  if (const auto& own = chord_wait_.action_group[i]) {
    gate = gate && groups_seen_[*own] == kSeenFired;
  }
  r.at_rest = false;
  r.quiet = false;
  r.quiet_held = false;
  r.pulsing = false;

  if (super_fired) {
    // A longer chord containing this one fired: this action starts over, silent. Nothing but
    // this branch changes the state it clears, so an action that stays consumed is clean.
    r.raw = raw;
    r.blocked = raw;
    if (r.consumed_clean) return;
    r.consumed_clean = true;
    r.press = kFreshPress;
    r.toggle_press = kFreshPress;
    r.hold_stage.reset();
    clear_toggle(r.toggle_node);
    r.toggle_seen = 0;
    r.reason = ActionReason::consumed;
    r.blocked = raw;
    r.active = false;
    r.repeat_armed = false;
    r.repeat_timer = 0.0f;
    r.raw = raw;
    return;
  }

  r.consumed_clean = false;
  // What the step may leave as it found it. The presses are copied only for the tests below
  // that read them: only a toggle compares its toggle press, and one held back is never quiet
  // when it is a toggle. Each copy is the larger part of a short step.
  PressCopy press_before;
  PressCopy toggle_before;
  if (!super_waiting || !p.toggle) std::construct_at(&press_before.press, r.press);
  if (!super_waiting && p.toggle) std::construct_at(&toggle_before.press, r.toggle_press);
  const bool passing_before = r.hold_stage.passing();
  const bool value_before = r.hold_stage.last_value();
  const std::uint64_t toggle_seen_before = r.toggle_seen;
  const ActionReason reason_before = r.reason;
  const bool blocked_before = r.blocked;
  const bool active_before = r.active;
  const bool raw_before = r.raw;
  const bool repeat_armed_before = r.repeat_armed;
  const float repeat_timer_before = r.repeat_timer;

  bool input = false;
  bool press_steps = false;
  if (p.timed && raw && !(gate && emit)) {
    // Held while it could not fire: it waits for a release.
    r.blocked = true;
  } else if (!r.blocked) {
    press_steps = true;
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

  if (r.blocked) {
    r.reason = ActionReason::blocked;
  } else if (super_waiting) {
    r.reason = ActionReason::waiting_chord;
  } else if (p.toggle && toggled) {
    r.reason = ActionReason::latched;
  } else if (out) {
    r.reason = ActionReason::active;
  } else if (r.press.phase != ChordPress::kPhaseUndecided) {
    r.reason = ActionReason::claimed;
  } else if (r.press.pending_presses() == 1 || r.press.pending_presses() == 2) {
    r.reason = ActionReason::waiting_double;
  } else if (r.press.last_input() && !r.press.last_output) {
    r.reason = r.timings.min_long_ms ? ActionReason::waiting_long : ActionReason::waiting_release;
  } else {
    r.reason = ActionReason::idle;
  }

  if (out) {
    hold_action_outputs(p);
    if (!r.active && emit) {
      frame_.scroll_x += p.wheel_x;
      frame_.scroll_y += p.wheel_y;
      r.wheel_x += p.wheel_x;
      r.wheel_y += p.wheel_y;
      action_wheels_moved_ = true;
      r.repeat_armed = p.repeat;
      repeats_maybe_armed_ = repeats_maybe_armed_ || p.repeat;
      r.repeat_timer = 0.0f;
    }
    r.active = true;
  } else {
    r.repeat_armed = false;
    r.repeat_timer = 0.0f;
    r.active = false;
  }
  r.raw = raw;
  // Left as it was found: further steps only move times, until a press limit runs out.
  const bool left_quiet = !super_waiting && passing_before && r.hold_stage.passing() &&
                          value_before == input && r.toggle_seen == toggle_seen_before &&
                          r.reason == reason_before && r.blocked == blocked_before &&
                          r.active == active_before && r.raw == raw_before &&
                          r.repeat_armed == repeat_armed_before &&
                          std::bit_cast<std::uint32_t>(r.repeat_timer) ==
                              std::bit_cast<std::uint32_t>(repeat_timer_before) &&
                          same_but_step_time(r.press, press_before.press) &&
                          (!p.toggle || same_but_step_time(r.toggle_press, toggle_before.press));
  // Or held steady, passing and active, where the next step on the same pins and groups leaves
  // it as this one did but for the times: quiet from now on, as that step would find it, and
  // that step is spared too.
  const bool quiet = left_quiet || (!super_waiting && !p.toggle && press_steps && gate && input &&
                                    out && !r.blocked && !(p.timed && raw && !emit) &&
                                    r.hold_stage.passing() && r.hold_stage.last_value() &&
                                    held_steady(r.press, p.mode, !p.toggle && p.turbo, r.timings));
  // Held back with its press left as it was found: further such steps move the press's time
  // and feed the hold-back stage, which, forced, holds a press or nothing and passes nothing.
  // Reason, flags and repeat are those of every held-back step that passes nothing.
  const bool quiet_held = !quiet && super_waiting && !p.toggle && press_steps && !r.blocked &&
                          !out && same_but_step_time(r.press, press_before.press);
  if (quiet || quiet_held) {
    std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
    if (press_steps) {
      until = quiet_press_until(r.press, p.mode, p.trigger_ms, !p.toggle && p.turbo, r.timings);
    }
    if (p.toggle) {
      until = std::min(until, quiet_press_until(r.toggle_press, tavix::graph::PressKind::kDown,
                                                p.trigger_ms, p.turbo, SiblingTimings{}));
    }
    (quiet ? r.quiet : r.quiet_held) = until > now_ns_;
    r.quiet_until = until;
    r.quiet_emit = emit;
    r.quiet_chord_on = chord_on;
    r.quiet_gate = gate;
    r.quiet_input = input;
    r.quiet_press_steps = press_steps;
  }
  // On a pulse or turbo under way, which is never quiet, active or in turbo's off half: a
  // further step whose press step keeps its output and the press's phase and double press, which
  // the reason reads, finds the hold-back stage passing and the action as it was, and the reason
  // stays.
  r.pulsing = !super_waiting && !p.toggle && press_steps && !r.blocked && input == out &&
              r.hold_stage.passing() && moves_with_every_step(r.press, p.turbo);
  // A toggle whose press runs a pulse, not held back, with its toggle press left as it was
  // found: a further step on the same pins whose press step feeds no toggle and leaves the
  // press's phase, double press and last input and output as they were only moves the
  // toggle press's time (until `quiet_until`), and the reason and outputs stay.
  if (p.toggle && !super_waiting && press_steps && !r.blocked && r.hold_stage.passing() &&
      moves_with_every_step(r.press, false) &&
      same_but_step_time(r.toggle_press, toggle_before.press)) {
    r.quiet_until = quiet_press_until(r.toggle_press, tavix::graph::PressKind::kDown,
                                      p.trigger_ms, p.turbo, SiblingTimings{});
    r.pulsing = r.quiet_until > now_ns_;
  }
  if (r.pulsing) {
    r.quiet_emit = emit;
    r.quiet_chord_on = chord_on;
    r.quiet_gate = gate;
  }
  r.at_rest =
      !raw && !chord_on && !out && r.reason == ActionReason::idle && released_at_rest(r.press) &&
      (!p.toggle || (!toggled && released_at_rest(r.toggle_press))) && r.hold_stage.passing();
}

void Engine::run_action_pass(bool emit, std::uint64_t now_ns) {
  if (pass_maps_nothing()) return pass_without_mapping(emit, now_ns);
  mute_suppressed_inputs();
  now_ns_ = std::max(now_ns_, now_ns);
  if (trial_active_) {
    assemble_output();
    return;
  }
  const HiddenStick taken = stick_mouse_mask();
  // Without actions and a virtual pad the chord graph is its source alone and publishes nothing.
  // Its nodes keep no state and it never steps in time, so on the inputs of its last tick it
  // would publish what that tick left on its bus.
  // Not ticked: the graph's bus holds what the last pass read from it.
  bool ticked = false;
  // What the groups read of the inputs: unchanged, or changed only in the entries listed.
  bool inputs_kept = false;
  bool changes_known = false;
  const tavix::core::BusMap& bus = action_graph_.graph.eval.output_bus;
  const std::uint64_t stamp = bus.stamp();
  if (!actions_.empty() || pad_state_) {
    const std::uint64_t layout = input_layout_.of_growing(input_map_);
    inputs_kept =
        chord_tick_inputs_.same_as_last(input_map_, layout, taken, action_graph_.read_pins,
                                        pass_shortcuts_ ? &input_map_writes_ : nullptr);
    input_map_writes_.clear();
    changes_known = !inputs_kept && chord_tick_inputs_.changes_known();
    if (!inputs_kept || !pass_shortcuts_) {
      // Told what changed since its last tick, the graph evaluates again only what that reaches.
      if (chord_tick_inputs_.changes_known() && pass_shortcuts_) {
        tick_graph_masking_stick(action_graph_.graph, input_map_, layout,
                                 chord_tick_inputs_.changed(), taken, 0.0f);
      } else {
        tick_graph_masking_stick(action_graph_.graph, input_map_, layout, taken, 0.0f);
      }
      ticked = true;
    }
  }

  step_chord_groups(emit, taken, inputs_kept, changes_known, chord_tick_inputs_.changed_places());
  action_held_bits_.reset(held_names_.size());

  // A tick on changed inputs that kept the bus rewrote only the slots its plan lists: the pad
  // pins among them are read again, and the actions among them take their steps in full.
  const tavix::graph::IncrementalPlan& plan = action_graph_.graph.eval.incremental;
  const bool writes_known = ticked && pass_shortcuts_ && plan.usable && bus.stamp() == stamp;
  if (writes_known) take_chord_writes(plan);

  // The pad and action pins by id: names are looked up again only when the bus's tables change.
  if (pad_state_) {
    if ((ticked && !writes_known) || !pass_shortcuts_) {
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
    pass_triggers_through(inputs_kept     ? 0
                          : changes_known ? chord_tick_inputs_.changed_places()
                                          : ~std::uint64_t{0});
  }

  const std::size_t n = std::min(actions_.size(), action_states_.size());
  // An action at rest, quiet or consumed again takes the full step only when its chord's pins or
  // the groups of its own or longer chords would have it do more than move its times. Its pins
  // are those of its last step, the last pass's, unless the chord graph was ticked again and
  // rewrote them. Whatever replaces action states between passes resets them (neither at rest
  // nor quiet) or has the graph ticked in full. A waiting group holds back its shorter chords
  // and a fired one consumes them.
  // Through spans held here: a byte written may be any byte to the compiler, which would read
  // the vectors' bounds again on every group.
  const std::span<std::uint8_t> dues(actions_due_.data(), due_count());
  // Read once: the steps below write through references the compiler cannot tell apart.
  const bool shortcuts = pass_shortcuts_;
  const std::uint64_t now = now_ns_;
  // A lagging action is left out of the pass unless something it reads may have changed: its
  // pins, its groups (both mark it due), the emit flag, or the time (when one of them stops
  // being quiet). Otherwise the pass would only move its times, which the common step holds.
  const bool wake_all = !shortcuts || !actions_lag_valid_ || emit != actions_loop_emit_ ||
                        now >= lag_wake_ns_ || (ticked && !writes_known);
  if (wake_all) {
    consumed_parked_ = 0;
    held_lagging_ = 0;
  }
  if (!shorter_actions_.empty()) {
    const std::span<const std::vector<std::uint16_t>> shorter(
        shorter_actions_.data(), std::min(groups_seen_.size(), shorter_actions_.size()));
    const std::uint8_t* const seen = groups_seen_.data();
    // The groups' step keeps the parked set with at most 64 groups.
    const bool parking = shortcuts && groups_seen_.size() <= 64;
    // A fired group's shorter actions, unless they stay as their consumed step left them.
    const auto mark_consumed = [&](std::size_t g) {
      const std::uint64_t bit = std::uint64_t{1} << g;
      // All of them take that step below.
      if (shorter[g].empty() || shorter[g].back() < n) consumed_parked_ |= bit;
      for (const std::uint16_t i : shorter[g]) dues[i] |= kDueConsumed;
    };
    const auto mark = [&](std::size_t g) {
      const std::uint8_t due = kDueOfGroup[seen[g]];
      if (due == 0) return;
      if (due == kDueConsumed && parking) {
        if ((consumed_parked_ & std::uint64_t{1} << g) == 0) mark_consumed(g);
        return;
      }
      for (const std::uint16_t i : shorter[g]) dues[i] |= due;
    };
    if (group_sets()) {
      // Only a waiting or fired group makes actions due: those are in the groups' two sets, and
      // the parked ones among the fired are left out (with the sets the groups are parked).
      // An action that a parked fired group consumes is not held back: its step would find it
      // consumed as before, whatever waits. Nor is one lagging quiet while held back: its step
      // would only move its times, until something it reads marks it.
      const std::uint64_t parked = groups_fired_ & consumed_parked_;
      const std::uint64_t lagging = held_lagging_;
      const std::span<const std::uint64_t> supersets(superset_groups_);
      for (std::uint64_t bits = groups_waiting_; bits != 0; bits &= bits - 1) {
        const auto g = static_cast<std::size_t>(std::countr_zero(bits));
        if (g >= shorter.size()) continue;
        if ((parked | lagging) == 0) {
          for (const std::uint16_t i : shorter[g]) dues[i] |= kDueHeldBack;
          continue;
        }
        for (const std::uint16_t i : shorter[g]) {
          const bool consumed = i < supersets.size() && (supersets[i] & parked) != 0;
          const bool left_out = i < 64 && (lagging >> i & 1) != 0;
          if (!consumed && !left_out) dues[i] |= kDueHeldBack;
        }
      }
      for (std::uint64_t bits = groups_fired_ & ~consumed_parked_; bits != 0; bits &= bits - 1) {
        const auto g = static_cast<std::size_t>(std::countr_zero(bits));
        if (g < shorter.size()) mark_consumed(g);
      }
    } else {
      for (std::size_t g = 0; g < shorter.size(); ++g) mark(g);
    }
  }
  bool pins_read = false;
  std::span<const Signal> slots;
  std::span<const std::optional<tavix::core::PinId>> ids;
  // A pin the bus lacks, or that the last tick left unwritten (empty reads false), is off.
  const auto pin_on = [&](std::size_t k) {
    const std::optional<tavix::core::PinId>& id = ids[k];
    return id && *id < slots.size() && slots[*id].as_bool();
  };
  // The actions due, as a set, with at most 64 flagged (and SSE2): the flags do not change
  // before the loop below steps them, which writes only the flag of the action it steps.
  const std::size_t flagged = std::min(n, dues.size());
  std::uint64_t due_set = 0;
  const bool due_set_known = flagged <= 64 && due_set_of(dues.data(), flagged, due_set);
  if (wake_all) {
    lag_wake_ns_ = std::numeric_limits<std::uint64_t>::max();
    clear_lag_held();
  } else if (due_set_known && lag_held_plain_ &&
             (lag_held_set_ & (due_set | (flagged < 64 ? ~std::uint64_t{0} << flagged : 0))) == 0) {
    // None of them stepped below: all hold their outputs again, as one.
    action_held_bits_.low |= lag_held_low_;
    if (pad_state_) pad_state_->buttons |= lag_held_pad_;
  } else {
    // Those that stay out of the pass hold their outputs again; the others are stepped below.
    // Through a pointer and count held here: the outputs held may be any memory to the compiler,
    // which would read the list's bounds again for every action.
    std::uint16_t* const held = lag_held_.data();
    const std::size_t count = lag_held_.size();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t i = held[k];
      if (i >= flagged || dues[i] != 0) continue;
      hold_action_outputs(prepared_actions_[i]);
      held[kept++] = i;
    }
    lag_held_.resize(kept);
    forget_lag_held();
    for (std::size_t k = 0; k < kept; ++k) note_lag_held(held[k]);
  }
  // After its step in this pass: out of the next passes, with its times those of this one, or in.
  const auto lag = [&](std::size_t i, ActionRuntime& r) {
    if (!shortcuts || i >= dues.size()) return;
    r.lagging = true;
    if (r.at_rest) return;
    lag_wake_ns_ = std::min(lag_wake_ns_, r.quiet_until);
    if (r.active) {
      lag_held_.push_back(static_cast<std::uint16_t>(i));
      note_lag_held(static_cast<std::uint16_t>(i));
    }
  };
  const bool sets = group_sets();
  const auto stay_in = [&](std::size_t i) {
    if (i < dues.size()) dues[i] |= kDueAwake;
  };
  // Quiet while held back, with nothing fed to its stage and nothing held there: its further
  // such steps only move times, so it lags, left out of the waiting groups' marking too. Its
  // pins and own group mark it when rewritten or changed, its longer chords' groups when they
  // change, and the time or emit flag wakes every action.
  const auto lag_or_stay_held = [&](std::size_t i, ActionRuntime& r) {
    if (!shortcuts || !sets || i >= 64 || i >= dues.size() || r.quiet_input ||
        r.hold_stage.holding()) {
      stay_in(i);
      return;
    }
    lag(i, r);
    held_lagging_ |= std::uint64_t{1} << i;
  };
  // The next action from i on that takes its step in this pass: every one when all wake, else
  // the next one due (most are not, so the flags are looked at as a set, or a word at a time,
  // the word of zeros after them included). Those past the flags always take it.
  // With the set: those in it not stepped yet, in order (every flagged one when all wake).
  std::uint64_t pending = !wake_all      ? due_set
                          : flagged < 64 ? (std::uint64_t{1} << flagged) - 1
                                         : ~std::uint64_t{0};
  const auto next_stepped = [&](std::size_t i) {
    if (i >= flagged) return i;
    if (due_set_known) {
      if (pending == 0) return flagged;
      const auto next = static_cast<std::size_t>(std::countr_zero(pending));
      pending &= pending - 1;
      return next;
    }
    if (wake_all) return i;
    if constexpr (std::endian::native == std::endian::little) {
      static_assert(kDueSlack >= sizeof(std::uint64_t));
      for (std::uint64_t word = 0; i < flagged; i += sizeof word) {
        std::memcpy(&word, dues.data() + i, sizeof word);
        // The lowest set byte is the first in memory.
        if (word != 0) {
          return std::min(flagged, i + static_cast<std::size_t>(std::countr_zero(word)) / 8);
        }
      }
      return flagged;
    }
    while (i < flagged && dues[i] == 0) ++i;
    return i;
  };
  for (std::size_t i = next_stepped(0); i < n; i = next_stepped(i + 1)) {
    const std::uint8_t due = i < dues.size() ? std::exchange(dues[i], 0) : kDueRewritten;
    ActionRuntime& r = action_states_[i];
    if (r.lagging) {
      // Its times as the passes it was left out of would have left them.
      move_lagging_times(r, prepared_actions_[i].toggle, actions_loop_ns_);
      r.lagging = false;
      if (i < 64) held_lagging_ &= ~(std::uint64_t{1} << i);
    }
    const bool free = shortcuts && (due & (kDueHeldBack | kDueConsumed)) == 0;
    const bool pins_kept = !ticked || (writes_known && (due & kDueRewritten) == 0);
    // The gate of its last quiet or pulsing step, on its own group as this pass left it.
    const auto same_gate = [&](bool chord_on) {
      const std::optional<std::size_t>& own = chord_wait_.action_group[i];
      return r.quiet_gate == (chord_on && (!own || groups_seen_[*own] == kSeenFired));
    };
    // Quiet on its own group as this pass left it (its pins aside).
    const auto quiet_on = [&](bool chord_on) {
      if (!r.quiet || r.quiet_emit != emit || now >= r.quiet_until) return false;
      return same_gate(chord_on);
    };
    // Quiet while held back, and held back again by a waiting longer chord with none fired
    // (its pins aside). Its hold-back stage replays nothing: only a step without force starts a
    // replay, and only a full step, which clears the flag, steps it so.
    const auto quiet_held_on = [&](bool chord_on) {
      if (!r.quiet_held || !shortcuts || !sets || r.quiet_emit != emit || now >= r.quiet_until) {
        return false;
      }
      const std::uint64_t supersets = superset_groups_[i];
      if ((supersets & groups_waiting_) == 0 || (supersets & groups_fired_) != 0) return false;
      return same_gate(chord_on);
    };
    // On a pulse or turbo under way: its press step as the full step takes it, and when that
    // keeps its output (a toggle's is its toggle press's, which stays as the last step left it)
    // and the press's phase, double press and last output that the reason reads (its last input
    // is the same gate's), with the pulse or turbo still under way, what the full step does
    // besides. Otherwise the press goes back to where it was, for the full step, which may find
    // it quiet (only the time of further steps matters to the press from then on).
    const auto pulse_passes_on = [&](bool chord_on) {
      if (!same_gate(chord_on)) return false;
      const PreparedAction& p = prepared_actions_[i];
      // A toggle's toggle press stays quiet until then, on the toggle it had.
      if (p.toggle && now >= r.quiet_until) return false;
      const bool turbo = !p.toggle && p.turbo;
      const ChordPress before = r.press;
      // The press step as chord_press_step takes it, but for its test of a press released at
      // rest, which a pulse or turbo under way never is.
      bool input = false;
      if (r.quiet_gate && held_untimed(r.press, p.mode, r.timings)) {
        input = chord_press_step_held(r.press, p.mode, turbo, p.turbo_ms, now);
      } else if (!r.quiet_gate && released_idle(r.press)) {
        input = chord_press_step_released(r.press, p.mode, turbo, p.turbo_ms, now);
      } else {
        input = chord_press_step_in_full(r.press, r.quiet_gate, p.mode, p.trigger_ms, p.sustain,
                                         turbo, p.turbo_ms, r.timings, now);
      }
      // The press's output is that of its last step (its step returns its last output). The
      // reason of one active reads nothing more, unless it is a toggle, whose toggle is not fed.
      if (!moves_with_every_step(r.press, turbo) || r.press.last_output != before.last_output ||
          ((p.toggle || !input) &&
           (r.press.phase != before.phase ||
            r.press.detector_state() != before.detector_state() ||
            (p.toggle && emit && input && r.press.activations != r.toggle_seen)))) {
        r.press = before;
        return false;
      }
      (void)r.hold_stage.feed(input, false, now);
      if (p.toggle) step_at_rest(r.toggle_press, now);
      if (r.active) {
        hold_action_outputs(p);
      } else {
        r.repeat_armed = false;
        r.repeat_timer = 0.0f;
      }
      stay_in(i);
      return true;
    };
    // What the full step does to it then.
    const auto step_quiet_held = [&] {
      step_at_rest(r.press, now);
      (void)r.hold_stage.feed(r.quiet_input, true, now);
      lag_or_stay_held(i, r);
    };
    // Consumed by its last step, and so again: a fired group of a longer chord marks it, or none
    // of those groups changed since, which would have marked it awake.
    const bool consumed_again =
        shortcuts && r.consumed_clean &&
        ((due & kDueConsumed) != 0 || (!wake_all && i < dues.size() && (due & kDueAwake) == 0));
    if (shortcuts && pins_kept) {
      // The pins of its last step.
      if (consumed_again) {
        // As clean as the full step would leave it. Like every consumed action it needs no step
        // while its pins and its longer chords' groups stay: either marks it.
        continue;
      }
      if (free && r.at_rest) {
        step_action_at_rest(r, prepared_actions_[i].toggle, now);
        lag(i, r);
        continue;
      }
      if (free && quiet_on(r.quiet_chord_on)) {
        step_quiet_action(i);
        lag(i, r);
        continue;
      }
      if (quiet_held_on(r.quiet_chord_on)) {
        step_quiet_held();
        continue;
      }
    }
    if (!pins_read) {
      // A bus of generation 0 shares its tables with no other: its ids are not kept.
      if (action_pins_generation_ != bus.generation() || bus.generation() == 0 || !shortcuts) {
        action_pins_bank_ = action_bank_id_.find(bus, kActionsBank);
        const auto found = action_pin_ids_.resolve(bus, action_pin_names_);
        action_pins_.assign(found.begin(), found.end());
        action_pins_generation_ = bus.generation();
      }
      if (action_pins_bank_) slots = bus.bank_at(*action_pins_bank_).slots();
      ids = action_pins_;
      pins_read = true;
    }
    const bool chord_on = pin_on(2 * i);
    const bool raw = pin_on(2 * i + 1);
    if (consumed_again) {
      // The consumed step on new pins takes the raw one and nothing else.
      r.raw = raw;
      r.blocked = raw;
      continue;
    }
    if (free && r.at_rest && !chord_on && !raw) {
      // Released and at rest: the full step would only move the times of its presses and of
      // its hold-back stage.
      step_action_at_rest(r, prepared_actions_[i].toggle, now);
      lag(i, r);
      continue;
    }
    if (free && raw == r.raw && chord_on == r.quiet_chord_on && quiet_on(chord_on)) {
      step_quiet_action(i);
      lag(i, r);
      continue;
    }
    if (raw == r.raw && chord_on == r.quiet_chord_on && quiet_held_on(chord_on)) {
      step_quiet_held();
      continue;
    }
    if (free && r.pulsing && raw == r.raw && chord_on == r.quiet_chord_on && r.quiet_emit == emit &&
        pulse_passes_on(chord_on)) {
      continue;
    }
    if (free && r.consumed_clean && !r.blocked && !raw && !chord_on && sets &&
        (superset_groups_[i] & (groups_waiting_ | groups_fired_)) == 0) {
      // Consumed, and let go by its longer chords: at rest, as its full step would leave it.
      step_let_go(r, prepared_actions_[i].toggle, now);
      lag(i, r);
      continue;
    }
    run_action(i, emit, chord_on, raw);
    // Left at rest with its presses stepped now (a release that unblocked it renews its press
    // instead), or quiet on this pass's pins and groups: the next pass may leave it out.
    const bool rested = r.at_rest && r.press.last_step == now &&
                        (!prepared_actions_[i].toggle || r.toggle_press.last_step == now);
    if (free && (r.at_rest ? rested : r.quiet && r.quiet_emit == emit && now < r.quiet_until)) {
      lag(i, r);
    } else if (r.quiet_held && r.quiet_emit == emit) {
      lag_or_stay_held(i, r);
    } else if (!r.consumed_clean) {
      stay_in(i);
    }
  }
  if (shortcuts) {
    actions_loop_ns_ = now;
    actions_loop_emit_ = emit;
    actions_lag_valid_ = true;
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
