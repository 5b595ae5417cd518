/*
 * Steps the gestures of the entries that take part against the current frame and then rewrites
 * that frame in place. eval_hold_back builds a Tick for one entry after another; its methods
 * advance the entry's timers, return a decision and add input names to shared findings. Only after
 * the last entry does resolve_held_inputs turn the findings into limits and replays, which
 * filter_frame applies, so the gestures are judged on unfiltered inputs. Timers and trackers
 * persist in the node's state by entry index, while findings and flags are scratch reused within a
 * thread.
 */
#include "tavix/graph/modules/remapper/hold_back.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tavix/core/pin_catalog.h"

namespace tavix::graph {

using core::PinFrame;
using core::Signal;

namespace {

using Order = HoldBackOrder;
using Participation = HoldBackParticipation;

// A timing window in seconds; negative and NaN windows count as 0.
float window_of(float window_ms) {
  // NaN needs its own test because std::max(NaN, 0.0f) returns NaN. A window of 250 ms gives 0.25
  // s.
  return std::isnan(window_ms) ? 0.0f : std::max(window_ms, 0.0f) / 1000.0f;
}

// Float state read as an integer: saturating, NaN as 0.
int state_int(float v) {
  if (std::isnan(v)) return 0;
  // 2147483520 is the largest float below 2^31; converting a float outside the int range is
  // undefined, so both ends are cut off before the cast.
  if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// What one tick of the stage works with besides the entries; reused from tick to tick.
struct Scratch {
  HeldFindings findings;
  HeldResolution resolution;
  std::vector<std::uint8_t> flags;
};

// Nodes that run on the same thread share this object, so its contents mean nothing between calls
// and must be cleared before use.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// One entry's view of one tick. It holds references into the state, so the vectors behind them
// must not be resized while it lives.
struct Tick {
  const RemapEntry& entry;
  std::size_t index;
  PinFrame& frame;
  NodeState& state;
  HoldBackState& hb;
  HeldFindings& f;
  float dt;
  float window;

  bool ordered() const { return entry.hold_back.order != Order::Plain; }
  bool timed() const { return entry.hold_back.participation == Participation::Timed; }
  // Fired gestures consume their inputs when they are order-sensitive or timed.
  bool consumes() const { return (ordered() && entry.hold_back.in_order) || timed(); }

  std::span<float> slot() { return press_slot(state.press_slots, index); }

  // Advances the entry's press slot, so it may run only once per tick, and press_kind_pending has
  // to read the slot after it.
  bool detector(bool on, std::span<float> s) {
    const ActivationConfig& c = entry.config;
    bool out = press_kind_step(on, entry.kind, c.window_ms, c.sustain, s, dt);
    if (c.turbo) out = turbo_gate(out, c.window_ms, s, dt);
    return out;
  }

  // The shaped flag of every input; the ones that are on count as pressed.
  std::vector<std::uint8_t>& shaped_flags(std::vector<std::uint8_t>& flags) {
    flags.clear();
    for (const RemapInput& in : entry.inputs) {
      const bool on = input_active(entry, in, frame);
      flags.push_back(on ? 1 : 0);
      if (on) HeldFindings::add(f.pressed, in.name);
    }
    return flags;
  }

  // Every input counts as a key of the fired gesture here, unlike in in_order_chord, where only
  // the last one does.
  void fire(bool consume_all) {
    for (std::string_view name : entry.input_names) {
      HeldFindings::add(f.fired, name);
      HeldFindings::add(f.fired_keys, name);
      if (consume_all) HeldFindings::add(f.consumed, name);
    }
  }

  // Shared end of plain() and sequence(). fired is read from the slot rather than from the
  // turbo-gated output. A short press fires after its release, when on is already false, so it is
  // activated without being held.
  HoldBackDecision timed_tail(bool on) {
    const std::span<float> s = slot();
    const bool out = detector(on, s);
    const auto [pending, fired] = press_kind_pending(entry.kind, on, s, window);
    if (pending) {
      for (std::string_view name : entry.input_names) f.mark_pending(name, ordered());
    }
    if (fired) fire(consumes());
    return {0, out, fired && on, ordered(), false};
  }

  HoldBackDecision plain() {
    const bool on = entry.plain_chord ? plain_chord_on(entry, frame)
                                      : chord_active(entry.shaping, entry.masks, index,
                                                     entry.input_names, frame, state.stick_latches);
    if (on) {
      for (std::string_view name : entry.input_names) HeldFindings::add(f.pressed, name);
    }
    return timed_tail(on);
  }

  // While an in-order sequence is partly matched, the inputs matched so far are held back: with A,
  // B, C and progress 2, A and B are pending and C is not.
  HoldBackDecision sequence(std::vector<std::uint8_t>& flags) {
    shaped_flags(flags);
    SequenceTracker& t = hb.sequence_trackers[index];
    const bool on = t.step(SequenceTracker::Mode::Sequence, entry.input_names, flags, window, dt);
    const std::size_t n = entry.inputs.size();
    if (!on && entry.hold_back.in_order && t.progress > 0 && t.progress < n) {
      for (std::size_t k = 0; k < t.progress; ++k) f.mark_pending(entry.input_names[k], true);
    }
    return timed_tail(on);
  }

  // The last input acts as the key and the earlier ones as its modifiers. There must be at least
  // one input, or n - 1 would wrap; eval_hold_back handles empty entries itself.
  HoldBackDecision in_order_chord(std::vector<std::uint8_t>& flags) {
    shaped_flags(flags);
    const std::size_t n = entry.inputs.size();
    const std::string_view last = entry.input_names[n - 1];
    const bool last_on = flags[n - 1] != 0;
    SequenceTracker& t = hb.sequence_trackers[index];
    const bool complete =
        t.step(SequenceTracker::Mode::Chord, entry.input_names, flags, window, dt);
    const std::uint32_t progress = t.progress;
    const ActivationConfig& c = entry.config;
    const bool short_or_double =
        entry.kind == PressKind::kShort || entry.kind == PressKind::kDouble;
    const bool sustained =
        c.sustain && (entry.kind == PressKind::kLong || entry.kind == PressKind::kDown);
    // These chords use a HoldTimer instead of the press slot, so their window runs from the first
    // matched input and not from the completed chord.
    const bool chord_timer = short_or_double && c.turbo;

    bool activated = false;
    bool held = false;
    bool pending = false;
    bool fired = false;
    bool an = false;
    if (chord_timer) {
      HoldTimer& h = hb.hold_timers[index];
      const bool busy = progress > 0 || complete;
      // Reduced before a new pulse can be set, so the tick that sets a pulse reports it in full.
      h.pulse = std::max(h.pulse - dt, 0.0f);
      bool late = false;
      if (h.phase != 0) {
        h.elapsed += dt;
        late = h.elapsed > window;
      }
      if (h.phase == 0 && busy) {
        h.active_time = 0.0f;
        h.count = 0;
        // The starting tick already counts as dt of elapsed time, and the switch below runs in the
        // same tick, so a chord pressed all at once goes straight from idle to phase 2.
        h.elapsed = dt;
        h.phase = 1;
        late = dt > window;
      }
      switch (h.phase) {
        case 1:
          if (late) {
            h.phase = 3;
          } else if (complete) {
            h.count = static_cast<std::uint8_t>(std::min(h.count + 1, 255));
            h.active_time = 0.0f;
            h.phase = 2;
          }
          break;
        case 2:
          if (entry.kind == PressKind::kShort) {
            if (complete) {
              h.active_time += dt;
              if (late) h.phase = 3;
            } else {
              h.phase = 3;
              // The pulse repeats the length of the press. The completing tick counts as 0, so a
              // chord complete on four ticks of 1/128 s gives a pulse of 3/128 s.
              if (!late) h.pulse = std::max(h.active_time, 0.01f);
            }
          } else if (complete) {
            h.active_time += dt;
            if (late && h.count < 2) h.phase = 3;
          } else {
            // After its first completion a double goes back to arming and waits for the last input
            // again; a later or late release spends it.
            h.phase = h.count <= 1 && !late ? 1 : 3;
          }
          break;
        default:
          break;
      }
      // Spent lasts until the first input is released. A double therefore needs its first input
      // kept on between the two completions. The pulse is not cleared, so a short press still
      // finishes it.
      if (!busy) h.phase = 0;
      const bool waiting = h.phase == 1 || h.phase == 2;
      if (entry.kind == PressKind::kShort) {
        fired = h.pulse > 0.0f;
        an = complete;
      } else {
        fired = h.phase == 2 && complete && h.count >= 2;
        an = complete || h.count > 0;
      }
      activated = fired;
      held = fired && (entry.kind == PressKind::kDouble || complete);
      pending = !fired && waiting;
    } else {
      // With sustain, a long chord that has fired stays on through its last input alone, even
      // after an earlier input is released. The latch read here was set in the previous tick.
      const bool on = complete || (sustained && last_on && t.latch);
      const std::span<float> s = slot();
      activated = detector(on, s);
      const auto pf = press_kind_pending(entry.kind, on, s, window);
      pending = pf.first;
      fired = pf.second;
      held = fired && on;
      an = on || (entry.kind == PressKind::kDouble && state_int(s[3]) == 2);
    }
    t.latch = sustained && fired && last_on;
    if (pending) {
      if (an) f.mark_pending(last, true);
      if (chord_timer && !c.sustain) {
        // Stops before the last input, which the line above marks only if it takes part now: with
        // three inputs and progress 3, this loop marks the first two.
        const std::size_t m = std::min<std::size_t>(progress, n - 1);
        for (std::size_t k = 0; k < m; ++k) f.mark_pending(entry.input_names[k], true);
      }
    }
    const bool last_only = short_or_double && c.sustain;
    if (fired) {
      for (std::string_view name : entry.input_names) HeldFindings::add(f.fired, name);
      // Only the last input is a key. resolve_held_inputs gives a consumed input that is no key a
      // transient record, so the earlier inputs return once the gesture stops firing, while the
      // last stays consumed until its release.
      HeldFindings::add(f.fired_keys, last);
      if (last_only) {
        HeldFindings::add(f.consumed, last);
      } else {
        for (std::string_view name : entry.input_names) HeldFindings::add(f.consumed, name);
      }
    }
    std::uint32_t mask = 0;
    // The mask has 32 bits and leaves out the last input. Three inputs with flags 1, 0, 1 give
    // mask 2.
    const std::size_t bits = std::min<std::size_t>(n - 1, 32);
    for (std::size_t k = 0; k < bits; ++k) {
      if (flags[k] == 0) mask |= std::uint32_t{1} << k;
    }
    return {mask, activated, held, true, last_only};
  }

  // Tracks one analog input through two levels: deflected means any shaped movement, past means
  // over the threshold. Reaching the threshold within the window leads to phase 2, arriving too
  // late to phase 3.
  HoldBackDecision special() {
    const RemapInput& in = entry.inputs[0];
    const InputShaping& shaping = entry.shaping;
    float v = 0.0f;
    if (in.imu != nullptr) {
      const Signal* s = frame.lookup(in.name);
      v = std::fabs(
          core::imu_pin_strength(shaping.imu, *in.imu, s != nullptr ? s->magnitude() : 0.0f));
    } else {
      v = frame_has_input(frame, in.name).second;
    }
    const bool deflected =
        v > 0.0f && (!shaping.has_curve() || shaping.shape(std::min(v, 1.0f)) > 0.0f);
    const bool past = shaping.active(frame, in.name);
    if (deflected || past) HeldFindings::add(f.pressed, in.name);

    HoldTimer& h = hb.hold_timers[index];
    h.pulse = std::max(h.pulse - dt, 0.0f);
    bool in_time = false;
    if (h.phase != 0) {
      h.elapsed += dt;
      in_time = h.elapsed <= window;
    }
    bool release_in_time = false;
    if (h.phase == 0 && (deflected || past)) {
      h.count = 0;
      h.elapsed = dt;
      h.active_time = 0.0f;
      in_time = dt <= window;
      h.phase = 1;
    }
    switch (h.phase) {
      case 1:
        if (past) {
          if (in_time) {
            h.phase = 2;
            h.active_time += dt;
          } else {
            h.phase = 3;
          }
        } else {
          h.phase = in_time ? 1 : 3;
          // Back at rest wins over the line above, so a small movement that never reached the
          // threshold ends idle and not spent.
          if (!deflected) h.phase = 0;
        }
        break;
      case 2:
        if (past) {
          h.active_time += dt;
        } else {
          // Falling below the threshold while still deflected spends the gesture; the input has to
          // return to rest before a new one can start.
          h.phase = deflected ? 3 : 0;
          release_in_time = in_time;
        }
        break;
      case 3:
        if (!deflected && !past) h.phase = 0;
        break;
      default:
        break;
    }

    bool activated = false;
    bool held = false;
    bool fired = false;
    if (entry.kind == PressKind::kShort) {
      // A short press fires only when it left phase 2 within the window, and then for as long as
      // it was past the threshold, but at least 0.01 s.
      if (release_in_time) h.pulse = std::max(h.active_time, 0.01f);
      activated = h.pulse > 0.0f;
      fired = activated;
      if (h.phase == 2 && past && in_time) f.mark_pending(in.name, ordered());
    } else {
      const bool on = h.phase == 2 && past;
      activated = detector(on, slot());
      held = on;
      fired = on;
      if (h.phase == 1 && consumes()) f.mark_pending(in.name, ordered());
    }
    if (fired) {
      HeldFindings::add(f.fired, in.name);
      HeldFindings::add(f.fired_keys, in.name);
      if (consumes()) HeldFindings::add(f.consumed, in.name);
    }
    return {0, activated, held, ordered(), false};
  }
};

// The limit of one stick or d-pad axis, per half.
struct AxisLimit {
  bool negative_set = false;
  float negative = 0.0f;
  bool positive_set = false;
  float positive = 0.0f;

  // Levels are magnitudes, and the smallest one wins when several names limit the same half. A
  // stored NaN is replaced instead of compared.
  void set(float sign, float level) {
    bool& is_set = sign > 0.0f ? positive_set : negative_set;
    float& value = sign > 0.0f ? positive : negative;
    value = is_set && !std::isnan(value) ? std::min(level, value) : level;
    is_set = true;
  }
  // With positive at 0.25, 0.8 becomes 0.25 and -0.8 passes unless the negative half is set too.
  // NaN falls into the negative branch, where std::max would hand it back unchanged.
  float apply(float v) const {
    if (v > 0.0f) return positive_set ? std::min(v, positive) : v;
    if (!negative_set) return v;
    return std::isnan(v) ? -negative : std::max(v, -negative);
  }
  bool any() const { return negative_set || positive_set; }
};

// The order matters: filter_frame finds the x and y axes of kParents[p] at 2 * p and 2 * p + 1.
constexpr std::array<std::string_view, 6> kAxes = {
    "dpad_x", "dpad_y", "left_stick_x", "left_stick_y", "right_stick_x", "right_stick_y"};
constexpr std::array<std::string_view, 3> kParents = {"dpad", "left_stick", "right_stick"};

// An unlisted axis yields 6, one past the last slot, so kAxes has to contain every axis that
// direction_axis can return.
std::size_t axis_slot(std::string_view axis) {
  return static_cast<std::size_t>(std::find(kAxes.begin(), kAxes.end(), axis) - kAxes.begin());
}

Signal zero_of(const Signal& s) {
  switch (s.kind()) {
    case core::SignalKind::Float:
      return Signal::make_float(0.0f);
    case core::SignalKind::Bool:
      return Signal::make_bool(false);
    case core::SignalKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case core::SignalKind::Quat:
      return Signal::make_quat(0.0f, 0.0f, 0.0f, 0.0f);
    case core::SignalKind::Int:
      return Signal::make_int(0);
    case core::SignalKind::Empty:
      break;
  }
  return s;
}

// A direction pin is zeroed whatever its level; the level survives as a clamp on its axis and
// parent stick. With left_stick_up limited to 0.25, a left_stick_y of 0.6 becomes 0.25. Axes and
// parents limited by their own name are already zero and are skipped.
void filter_frame(const HeldResolution& r, PinFrame& frame) {
  if (r.limits.empty() && r.replay.empty()) return;
  std::array<AxisLimit, kAxes.size()> axes{};
  for (const auto& [name, level] : r.limits) {
    if (const auto a = direction_axis(name)) axes[axis_slot(a->axis)].set(a->sign, level);
    // A held-back pin reads as its kind's zero.
    const Signal* s = frame.get(name);
    if (s != nullptr && s->has_value()) frame.set_str(name, zero_of(*s));
  }
  for (std::size_t a = 0; a < kAxes.size(); ++a) {
    if (!axes[a].any() || r.limit(kAxes[a]) != nullptr) continue;
    const Signal* s = frame.get(kAxes[a]);
    if (s != nullptr && s->is_float()) {
      frame.set_str(kAxes[a], Signal::make_float(axes[a].apply(s->float_value())));
    }
  }
  for (std::size_t p = 0; p < kParents.size(); ++p) {
    const AxisLimit& x = axes[2 * p];
    const AxisLimit& y = axes[2 * p + 1];
    if ((!x.any() && !y.any()) || r.limit(kParents[p]) != nullptr) continue;
    const Signal* s = frame.get(kParents[p]);
    if (s == nullptr || !s->is_vec2()) continue;
    const core::Vec2 v = s->vec2_value();
    frame.set_str(kParents[p], Signal::make_vec2(x.apply(v.x), y.apply(v.y)));
  }
  for (std::string_view name : r.replay) frame.set_str(name, Signal::make_bool(true));
}

}  // namespace

bool SequenceTracker::step(Mode mode, std::span<const std::string_view> inputs,
                           std::span<const std::uint8_t> flags, float window, float dt) {
  const std::size_t n = inputs.size();
  if (n == 0) return false;
  if (previous.size() != n) {
    // The first tick, or a changed number of inputs, only records a baseline, so an input that is
    // already on does not count as a press.
    previous.assign(flags.begin(), flags.end());
    progress = 0;
    timer = 0.0f;
    latch = false;
    return false;
  }
  // Edges are read against the previous flags before they are replaced; both lists are short.
  const auto edge = [&](std::size_t k, const std::uint8_t* before) {
    return flags[k] != 0 && before[k] == 0;
  };
  std::array<std::uint8_t, 64> small{};
  std::vector<std::uint8_t> large;
  const std::uint8_t* before = small.data();
  if (n <= small.size()) {
    std::copy(previous.begin(), previous.end(), small.begin());
  } else {
    large = previous;
    before = large.data();
  }
  std::copy(flags.begin(), flags.end(), previous.begin());
  timer += dt;

  if (mode == Mode::Chord) {
    for (std::size_t k = 0; k < progress; ++k) {
      if (flags[k] == 0) {
        progress = static_cast<std::uint32_t>(k);
        break;
      }
    }
    // Each step needs a fresh press in its turn. For A, B with B pressed first, A brings progress
    // to 1 and B must be pressed again; both pressed in one tick complete the chord.
    while (progress < n && edge(progress, before)) {
      ++progress;
      timer = 0.0f;
    }
    return progress == n;
  }

  if (progress == n) {
    // A complete sequence stays on as long as its last input does, whatever the window says.
    if (flags[n - 1] != 0) return true;
    progress = 0;
  } else if (progress > 0 && timer > window) {
    progress = 0;
  }
  // Names that advanced the sequence or were handled as a wrong press in this tick.
  const auto seen_before = [&](std::size_t upto, std::string_view name, const std::uint8_t* marks) {
    for (std::size_t j = 0; j < upto; ++j) {
      if (marks[j] != 0 && inputs[j] == name) return true;
    }
    return false;
  };
  std::array<std::uint8_t, 64> advanced_small{};
  std::vector<std::uint8_t> advanced_large;
  std::uint8_t* advanced = advanced_small.data();
  if (n > advanced_small.size()) {
    advanced_large.assign(n, 0);
    advanced = advanced_large.data();
  }
  // A name may occur more than once, and one press then shows an edge at each of its positions.
  // The marks let it advance one step only: for A, A, B the first press of A gives progress 1, not
  // 2.
  while (progress < n && edge(progress, before) && !seen_before(n, inputs[progress], advanced)) {
    advanced[progress] = 1;
    ++progress;
    timer = 0.0f;
  }
  if (progress == n) return flags[n - 1] != 0;

  std::array<std::uint8_t, 64> handled_small{};
  std::vector<std::uint8_t> handled_large;
  std::uint8_t* handled = handled_small.data();
  if (n > handled_small.size()) {
    handled_large.assign(n, 0);
    handled = handled_large.data();
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!edge(k, before)) continue;
    const std::string_view name = inputs[k];
    if (seen_before(n, name, advanced) || seen_before(n, name, handled)) continue;
    handled[k] = 1;
    // Keep the longest matched prefix that ends with this press.
    const std::size_t p = progress;
    std::size_t next = 0;
    // Looks for the longest prefix that matches the end of what was pressed. For A, B, A, C with
    // progress 3, a press of B leaves B, A, B's tail A, B matched, so progress falls to 2 and not
    // to 0.
    for (std::size_t len = p; len >= 1; --len) {
      if (inputs[len - 1] != name) continue;
      bool same = true;
      for (std::size_t j = 0; j + 1 < len; ++j) {
        if (inputs[j] != inputs[p - len + 1 + j]) {
          same = false;
          break;
        }
      }
      if (same) {
        next = len;
        break;
      }
    }
    progress = static_cast<std::uint32_t>(next);
    timer = 0.0f;
  }
  return false;
}

// Reads what the detector left in the slot: for a double slot[3] is its phase, for a long press
// slot[1] is compared with the window, for a short press a positive slot[3] after release means
// fired. Other kinds are never pending or fired here.
std::pair<bool, bool> press_kind_pending(std::uint8_t kind, bool on, std::span<const float> slot,
                                         float window) {
  switch (kind) {
    case PressKind::kDouble: {
      const int phase = state_int(slot[3]);
      return {phase == 1 || phase == 2, phase == 3};
    }
    case PressKind::kLong:
      if (!on) return {false, false};
      if (!(window > 0.0f)) return {true, false};
      return slot[1] >= window ? std::pair{false, true} : std::pair{true, false};
    case PressKind::kShort:
      if (!on) return {false, slot[3] > 0.0f};
      if (slot[3] > 0.0f) return {false, false};
      return {std::isfinite(slot[1]), false};
    default:
      return {false, false};
  }
}

void eval_hold_back(std::span<const RemapEntry> entries, PinFrame& frame, NodeState& state,
                    float dt, HoldBackResult& result) {
  result.decisions.assign(entries.size(), std::nullopt);
  result.held_names.clear();
  const bool any = std::any_of(entries.begin(), entries.end(), [](const RemapEntry& e) {
    return e.hold_back.participation != Participation::Excluded;
  });
  // With no entry taking part, old records are dropped without a replay and the frame is left as
  // it is.
  if (!any) {
    if (state.hold_back) {
      state.hold_back->held_inputs.clear();
      state.hold_back->sequence_trackers.clear();
      state.hold_back->hold_timers.clear();
    }
    return;
  }
  if (!state.hold_back) state.hold_back = make_box<HoldBackState>();
  HoldBackState& hb = *state.hold_back;
  // Sized before any Tick refers to an element. The vectors only grow here, and state belongs to a
  // position: a different entry at the same index takes over the timer found there.
  if (hb.sequence_trackers.size() < entries.size()) hb.sequence_trackers.resize(entries.size());
  if (hb.hold_timers.size() < entries.size()) hb.hold_timers.resize(entries.size());
  Scratch& sc = scratch();
  sc.findings.clear();

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RemapEntry& e = entries[i];
    if (e.hold_back.participation == Participation::Excluded) continue;
    Tick t{e, i, frame, state, hb, sc.findings, dt, window_of(e.config.window_ms)};
    if (e.inputs.empty()) {
      HoldBackDecision d;
      d.ordered = t.ordered();
      result.decisions[i] = d;
      continue;
    }
    // Tested before the order, so such an input goes to special() even in an ordered entry.
    if (e.inputs.size() == 1 && e.inputs[0].special &&
        (e.kind == PressKind::kShort || e.kind == PressKind::kSequence)) {
      result.decisions[i] = t.special();
    } else if (e.hold_back.order == Order::Plain) {
      result.decisions[i] = t.plain();
    } else if (e.hold_back.order == Order::Sequence) {
      result.decisions[i] = t.sequence(sc.flags);
    } else {
      result.decisions[i] = t.in_order_chord(sc.flags);
    }
  }

  // Runs after all entries because one input can be pending in one entry and fired in another.
  resolve_held_inputs(hb.held_inputs, sc.findings, frame, dt, sc.resolution);
  for (const auto& [name, level] : sc.resolution.limits) result.held_names.push_back(name);
  filter_frame(sc.resolution, frame);
}

}  // namespace tavix::graph
