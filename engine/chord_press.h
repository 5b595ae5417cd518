// The press-timing automaton of one binding: classifies each press of its input against the
// timings that the bindings sharing the chord ask for (a tap limit, a long-press time, a
// double-press gap) and turns the classification into the binding's activation by its trigger
// mode, pulse window, sustain and turbo. And the single-output hold gate that keeps a binding's
// activation back while its chord may still grow. Both keep instants, not lengths, so that a
// step on the same input before their deadline changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace pivora::engine {

// The timed triggers among the bindings that share a chord, in milliseconds.
struct ChordTiming {
  std::optional<std::uint32_t> max_short_ms;   // tap limit: the longest short window
  std::optional<std::uint32_t> min_long_ms;    // long-press time: the shortest long window
  std::optional<std::uint32_t> max_double_ms;  // double-press gap: the longest double window
  bool operator==(const ChordTiming&) const = default;
};
using SiblingTimings = ChordTiming;

// An instant or none, in one word without padding (none is UINT64_MAX, never a step's instant),
// so that a press compares as its bytes.
class MaybeInstant {
 public:
  constexpr MaybeInstant() = default;
  constexpr MaybeInstant& operator=(std::uint64_t ns) {
    ns_ = ns;
    return *this;
  }
  constexpr explicit operator bool() const { return ns_ != kNone; }
  constexpr std::uint64_t operator*() const { return ns_; }
  constexpr void reset() { ns_ = kNone; }
  bool operator==(const MaybeInstant&) const = default;

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t ns_ = kNone;
};

// Laid out without padding: two states are the same when their bytes are (floats by their bits).
struct ChordPress {
  static constexpr std::uint8_t kPhaseLong = 1;
  static constexpr std::uint8_t kPhaseDouble = 2;
  static constexpr std::uint8_t kPhaseUndecided = 3;
  static constexpr std::uint8_t kTapInvalid = 0;
  static constexpr std::uint8_t kTapValid = 1;
  static constexpr std::uint8_t kNoTap = 2;

  MaybeInstant press_start;
  MaybeInstant first_press;
  std::uint64_t pending_tap_held = 0;
  std::uint64_t double_gap = 0;
  std::uint64_t activations = 0;
  // Times are kept as instants, never as lengths counted down step by step, so that a step
  // skipped on the same input before press_deadline() leaves exactly what taking it leaves.
  std::uint64_t pulse_until = 0;  // a pulse is on at the instants before this one
  std::uint64_t turbo_since = 0;  // the start of turbo's first period, while active with turbo
  // Previous pressed (0 or 1), expiry marker, spare, state (0 idle, 1 first press held, 2 first
  // press released, 3 second press).
  std::array<float, 4> double_detector{};
  float pulse_armed = 0.0f;
  float long_fired = 0.0f;
  std::uint8_t pending_tap = kNoTap;
  std::uint8_t phase = kPhaseUndecided;
  bool previous_pressed = false;
  bool tap_disqualified = false;
  bool active = false;       // the previous result before turbo
  bool last_output = false;  // the previous result
  std::uint8_t spare[2]{};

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
static_assert(std::is_trivially_copyable_v<ChordPress> && sizeof(ChordPress) == 7 * 8 + 6 * 4 + 8);

// One step at `now_ns`; true while the binding is active. `mode` is a press kind as parsed from
// the trigger name ("down" 0, "short" 1, "long" 2, "double" 3, "on_press" 4, "on_release" 5,
// "sequence" 6).
bool chord_press_step(ChordPress& press, bool pressed, std::uint8_t mode, std::uint32_t window_ms,
                      bool sustain, bool turbo, std::uint32_t turbo_ms, const ChordTiming& timing,
                      std::uint64_t now_ns);

// After a step at `now_ns`: the first later instant at which a step on the same input may give
// another result or state (a press time limit or the double-press gap runs out, a pulse ends,
// turbo turns), UINT64_MAX when none can. Every limit is a comparison of the time since an
// instant the press keeps that turns once.
std::uint64_t press_deadline(const ChordPress& p, std::uint8_t mode, std::uint32_t window_ms,
                             bool turbo, std::uint32_t turbo_ms, const ChordTiming& timing,
                             std::uint64_t now_ns);

// Holds a binding's activation back while `force` is set (its chord may still grow) and
// resolves what it held once force ends: a press released meanwhile is replayed for as long as
// it was held. Its one record steps as the held-input resolver's record of an input that is no
// stick direction, is never consumed and is pending (in order) exactly while forced, its lengths
// kept as instants; a step allocates nothing.
// Laid out without padding, as a press is.
class HoldBackGate {
 public:
  bool feed(bool value, bool force, std::uint64_t now_ns) {
    // Nothing held back and no press forced now: nothing starts to be held and the value passes
    // (forced, it is a release).
    if (kind_ == Kind::none && !(force && value)) {
      last_value_ = value;
      last_force_ = force;
      return value;
    }
    return feed_held(value, force, now_ns);
  }
  // Holding a press back, or replaying one.
  bool holding() const { return kind_ != Kind::none; }
  // Nothing held back, in the last step or now: a step without force passes its value.
  bool passing() const { return !last_force_ && kind_ == Kind::none; }
  // After a feed: the first later instant at which a feed of the same value and force may give
  // another result (a replay ends), UINT64_MAX when none can.
  std::uint64_t deadline() const {
    return kind_ == Kind::replaying ? replay_until_ : ~std::uint64_t{0};
  }
  // Back to the state of a new gate.
  void reset() { *this = HoldBackGate{}; }
  friend bool operator==(const HoldBackGate&, const HoldBackGate&) = default;

 private:
  enum class Kind : std::uint8_t { none, holding, replaying };
  Kind kind_ = Kind::none;
  bool released_ = false;  // holding: the press was let go while forced, at `released_ns_`
  bool last_value_ = false;
  bool last_force_ = false;
  std::uint8_t spare_[4]{};
  std::uint64_t since_ns_ = 0;     // holding: the start of the press held back
  std::uint64_t released_ns_ = 0;  // holding and released
  std::uint64_t replay_until_ = 0;

  bool feed_held(bool value, bool force, std::uint64_t now_ns);
};

}  // namespace pivora::engine
