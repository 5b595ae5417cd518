// The press-timing automaton of one binding: classifies each press of its input against the
// timings that the bindings sharing the chord ask for (a tap limit, a long-press time, a
// double-press gap) and turns the classification into the binding's activation by its trigger
// mode, pulse window, sustain and turbo. And the single-output hold gate that keeps a binding's
// activation back while its chord may still grow.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavix/graph/modules/remapper/held_inputs.h"

namespace pivora::engine {

// The timed triggers among the bindings that share a chord, in milliseconds.
struct ChordTiming {
  std::optional<std::uint32_t> max_short_ms;   // tap limit: the longest short window
  std::optional<std::uint32_t> min_long_ms;    // long-press time: the shortest long window
  std::optional<std::uint32_t> max_double_ms;  // double-press gap: the longest double window
  bool operator==(const ChordTiming&) const = default;
};
using SiblingTimings = ChordTiming;

struct ChordPress {
  static constexpr std::uint8_t kPhaseLong = 1;
  static constexpr std::uint8_t kPhaseDouble = 2;
  static constexpr std::uint8_t kPhaseUndecided = 3;
  static constexpr std::uint8_t kTapInvalid = 0;
  static constexpr std::uint8_t kTapValid = 1;
  static constexpr std::uint8_t kNoTap = 2;

  std::optional<std::uint64_t> press_start;
  std::optional<std::uint64_t> first_press;
  std::uint64_t pending_tap_held = 0;
  std::uint8_t pending_tap = kNoTap;
  std::uint64_t double_gap = 0;
  // Previous pressed (0 or 1), expiry marker, spare, state (0 idle, 1 first press held, 2 first
  // press released, 3 second press).
  std::array<float, 4> double_detector{};
  bool previous_pressed = false;
  bool tap_disqualified = false;
  std::uint8_t phase = kPhaseUndecided;
  std::optional<std::uint64_t> last_step;
  std::uint64_t activations = 0;
  float pulse_armed = 0.0f;
  float pulse_left = 0.0f;  // seconds
  float long_fired = 0.0f;
  float turbo_phase = 0.0f;  // seconds
  bool active = false;       // the previous result before turbo
  bool last_output = false;  // the previous result

  std::uint8_t detector_state() const { return static_cast<std::uint8_t>(double_detector[3]); }
  // Presses counted toward a double press: 1 first held, 2 first released, 3 second held.
  std::uint8_t pending_presses() const { return detector_state(); }
  bool last_input() const { return previous_pressed; }
  bool operator==(const ChordPress&) const = default;
};

// A press as it starts, to assign from: a copy of a constant is a few vector moves, where
// `= ChordPress{}` first clears a temporary with a string store, slow to start for so few bytes,
// on the step that consumes an action or lets it go blocked.
inline constexpr ChordPress kFreshPress{};

// The same step without the shortcuts for a released input (at rest it changes nothing but the
// step's time; with nothing pending only pulse and turbo move); the tests hold them to the same
// results.
bool chord_press_step_in_full(ChordPress& press, bool pressed, std::uint8_t mode,
                              std::uint32_t window_ms, bool sustain, bool turbo,
                              std::uint32_t turbo_ms, const ChordTiming& timing,
                              std::uint64_t now_ns);

namespace detail {
inline bool positive_zero(float v) {
  return std::bit_cast<std::uint32_t>(v) == 0;
}

// What a press released at rest and one released idle both are: released, with no press, first
// press, claim or tap disqualification under way, and no double press.
[[gnu::always_inline]] inline bool released_unclaimed(const ChordPress& p) {
  return !p.previous_pressed && !p.press_start && !p.first_press &&
         p.phase == ChordPress::kPhaseUndecided && !p.tap_disqualified;
}
[[gnu::always_inline]] inline bool no_double_press(const ChordPress& p) {
  return positive_zero(p.double_detector[0]) && positive_zero(p.double_detector[1]) &&
         positive_zero(p.double_detector[3]);
}
}  // namespace detail

// With the input released and no press, pulse, long press, double press or turbo under way, a
// step rewrites every field with the value it has (+0 included), whatever the mode and
// timings: only the time of the step moves.
[[gnu::always_inline]] inline bool released_at_rest(const ChordPress& p) {
  using detail::positive_zero;
  return detail::released_unclaimed(p) && !p.active && !p.last_output &&
         positive_zero(p.pulse_armed) && positive_zero(p.pulse_left) &&
         positive_zero(p.long_fired) && positive_zero(p.turbo_phase) && detail::no_double_press(p);
}

// Released, with no press, double press, tap or claim under way: a step on the released input
// finds no edge, tap, double press or claim, whatever the timings.
[[gnu::always_inline]] inline bool released_idle(const ChordPress& p) {
  return detail::released_unclaimed(p) && p.pending_tap == ChordPress::kNoTap &&
         detail::no_double_press(p);
}

// The step on the released input of a press released idle: what the full step does then, which
// moves only a pulse, a long press's fired mark, a pulse's arming and turbo.
bool chord_press_step_released(ChordPress& press, std::uint8_t mode, bool turbo,
                               std::uint32_t turbo_ms, std::uint64_t now_ns);

// Held past any tap with nothing timed: pressed in the last step, with no tap limit, long press
// or double press to wait for, no claim or double press under way, and a mode that neither waits
// for a long press nor a double press ("long" 2, "double" 3), nor is a press pulse ("on_press" 4)
// still to arm. A step on the pressed input finds no edge, tap, double press or claim.
[[gnu::always_inline]] inline bool held_untimed(const ChordPress& p, std::uint8_t mode,
                                                const ChordTiming& timing) {
  const std::uint8_t detector = p.detector_state();
  return !timing.max_short_ms && !timing.min_long_ms && !timing.max_double_ms && mode != 2 &&
         mode != 3 && p.previous_pressed && p.tap_disqualified &&
         p.phase == ChordPress::kPhaseUndecided && detector != 1 && detector != 2 &&
         (mode != 4 || p.pulse_armed > 0.5f);
}

// The step on the pressed input of a press held untimed: what the full step does then, which
// moves only a pulse, a pulse's arming and turbo. Taken where a pulse is known to run, so that
// other pressed steps do not pay for the test.
bool chord_press_step_held(ChordPress& press, std::uint8_t mode, bool turbo,
                           std::uint32_t turbo_ms, std::uint64_t now_ns);

// What a step on the released input does to a press released at rest: it moves the step's time.
inline void step_at_rest(ChordPress& p, std::uint64_t now_ns) {
  p.last_step = now_ns;
}

// The same state bit for bit (a NaN is the same as itself, -0 is not 0), but for the time of the
// last step.
bool same_but_step_time(const ChordPress& a, const ChordPress& b);

// A pulse counts down by every step's length (from +0 it stays +0), and so does an active
// turbo's phase: while either is under way no step leaves the press as it found it.
inline bool moves_with_every_step(const ChordPress& p, bool turbo) {
  return !detail::positive_zero(p.pulse_left) || (turbo && p.active);
}

// Held with nothing timed: pressed, past any tap, active on no pulse, with no tap limit, long
// press, double press or turbo to wait for and a mode that is on while held (down, sequence and
// the unknown ones). A step on the pressed input rewrites every field with the value it has (+0
// included): only the time of the step moves.
inline bool held_steady(const ChordPress& p, std::uint8_t mode, bool turbo,
                        const ChordTiming& timing) {
  using detail::positive_zero;
  const std::uint8_t detector = p.detector_state();
  return !turbo && !timing.max_short_ms && !timing.min_long_ms && !timing.max_double_ms &&
         (mode == 0 || mode >= 6) && p.previous_pressed && p.tap_disqualified &&
         p.phase == ChordPress::kPhaseUndecided && detector != 1 && detector != 2 && p.active &&
         p.last_output && positive_zero(p.pulse_left) && positive_zero(p.pulse_armed);
}

// After a step that left `p` as it found it but for the step's time: the time from which a step
// on the same input may do more (a press time limit or the double-press gap runs out), or
// UINT64_MAX when none can; 0 when a pulse or turbo under way moves with every step's length.
// Every limit is a comparison of the time since the press (or the first press of a double) that
// turns once, so steps before that time find what this one found.
std::uint64_t quiet_press_until(const ChordPress& p, std::uint8_t mode, std::uint32_t window_ms,
                                bool turbo, const ChordTiming& timing);

// One step at `now_ns`; true while the binding is active. `mode` is a press kind as parsed from
// the trigger name ("down" 0, "short" 1, "long" 2, "double" 3, "on_press" 4, "on_release" 5,
// "sequence" 6).
inline bool chord_press_step(ChordPress& press, bool pressed, std::uint8_t mode,
                             std::uint32_t window_ms, bool sustain, bool turbo,
                             std::uint32_t turbo_ms, const ChordTiming& timing,
                             std::uint64_t now_ns) {
  if (!pressed && released_at_rest(press)) {
    step_at_rest(press, now_ns);
    return false;
  }
  if (!pressed && released_idle(press)) {
    return chord_press_step_released(press, mode, turbo, turbo_ms, now_ns);
  }
  return chord_press_step_in_full(press, pressed, mode, window_ms, sustain, turbo, turbo_ms, timing,
                                  now_ns);
}

// Holds a binding's activation back while `force` is set (its chord may still grow) and
// resolves what it held once force ends: a press released meanwhile is replayed for as long as
// it was held. Its one record steps as the held-input resolver's record of an input that is no
// stick direction, is never consumed and is pending (in order) exactly while forced; a steady
// step allocates nothing.
class HoldBackGate {
 public:
  bool feed(bool value, bool force, std::uint64_t now_ns) {
    // Nothing held back, no press forced in the last step (whose catch-up would start a hold)
    // and none now: nothing starts to be held and the value passes (forced, it is a release).
    if (!held_ && !(last_force_ && last_value_) && !(force && value)) {
      last_value_ = value;
      last_force_ = force;
      last_ns_ = now_ns;
      return value;
    }
    return feed_held(value, force, now_ns);
  }
  // What feed does when given the value and force of the last step, which passed at once (its
  // value, and not a forced press) with nothing held: it moves the time of the step.
  void feed_again(bool value, bool force, std::uint64_t now_ns) {
    assert(!held_ && value == last_value_ && force == last_force_ && !(force && value));
    (void)value;
    (void)force;
    last_ns_ = now_ns;
  }
  bool step(bool value, bool force, float dt);
  bool holding() const { return held_.has_value(); }
  // Nothing held back, in the last step or now: a step without force passes its value.
  bool passing() const { return !last_force_ && !held_; }
  // The value of the last step.
  bool last_value() const { return last_value_; }
  // Back to the state of a new gate.
  void reset();
  friend bool operator==(const HoldBackGate&, const HoldBackGate&) = default;

 private:
  std::optional<tavix::graph::HeldInput> held_;
  std::optional<std::uint64_t> last_ns_;
  bool last_value_ = false;
  bool last_force_ = false;

  bool feed_held(bool value, bool force, std::uint64_t now_ns);
};

}  // namespace pivora::engine
