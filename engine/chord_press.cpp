#include "engine/chord_press.h"

#include <algorithm>
#include <limits>

#include "tavix/graph/activation.h"

namespace pivora::engine {

namespace {

using tavix::graph::PressKind;

// Nanoseconds from `from` to `to`; a time before the reference counts as none elapsed.
std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) {
  return to > from ? to - from : 0;
}

std::uint64_t ms_to_ns(std::uint32_t ms) {
  return static_cast<std::uint64_t>(ms) * 1'000'000u;
}

void clear_double(ChordPress& p) {
  p.first_press.reset();
  p.double_gap = 0;
  p.double_detector = {};
}

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// The shortest pulse, and the shortest replay of a press held back.
constexpr std::uint64_t kMinPulseNs = 10'000'000;

std::uint64_t after(std::uint64_t from, std::uint64_t length) {
  return from > kNever - length ? kNever : from + length;
}

std::uint64_t turbo_period_ns(std::uint32_t turbo_ms) {
  return ms_to_ns(std::max<std::uint32_t>(turbo_ms, 20));
}

// How far into its period turbo is (a division only past the first period, as it is slow).
std::uint64_t turbo_into(const ChordPress& p, std::uint32_t turbo_ms, std::uint64_t now_ns) {
  const std::uint64_t period = turbo_period_ns(turbo_ms);
  const std::uint64_t into = elapsed(p.turbo_since, now_ns);
  return into < period ? into : into % period;
}

// The end of every step: a new activation, turbo, and the results kept for the next step.
bool finish_step(ChordPress& p, bool active, bool retrigger, bool turbo, std::uint32_t turbo_ms,
                 std::uint64_t now_ns) {
  const bool was_active = p.active;
  if (active && (!was_active || retrigger)) ++p.activations;

  bool out = active;
  if (turbo && active) {
    // On for the first half of every period since it became active.
    if (!was_active) p.turbo_since = now_ns;
    out = turbo_into(p, turbo_ms, now_ns) < turbo_period_ns(turbo_ms) / 2;
  } else if (!active) {
    p.turbo_since = 0;
  }
  p.active = active;
  p.last_output = out;
  return out;
}

// What one step learns of the press before it turns into an activation.
struct StepFacts {
  bool down_edge = false;
  bool claimed_long = false;
  bool past_tap = false;
  std::uint8_t kind = 3;            // 0 tap, 1 long, 2 double, 3 plain
  std::optional<std::uint8_t> tap;  // a tap released on this step, valid or not
  std::uint64_t held = 0;           // how long the press has been held
  std::uint64_t tap_held = 0;       // how long the released tap was held
};

// A tap that waited out the double-press gap is released now; then the double-press detector
// steps. True when this step completes a double press.
bool step_double_press(ChordPress& p, bool pressed, const ChordTiming& timing, StepFacts& f,
                       std::uint64_t now_ns) {
  if (!timing.max_double_ms) return false;
  const std::uint64_t gap_ns = ms_to_ns(*timing.max_double_ms);
  const auto gap_passed = [&] { return p.first_press && elapsed(*p.first_press, now_ns) > gap_ns; };
  if (gap_passed()) {
    if (p.pending_tap != ChordPress::kNoTap) {
      f.tap = p.pending_tap;
      f.tap_held = p.pending_tap_held;
    }
    p.pending_tap = ChordPress::kNoTap;
  }
  if (p.phase == ChordPress::kPhaseLong) return false;
  const std::uint8_t s = p.detector_state();
  const bool expired = s != 3 && gap_passed();
  const bool press_edge = pressed && p.double_detector[0] <= 0.5f;
  const bool release_edge = !pressed && p.double_detector[0] > 0.5f;
  std::uint8_t next = s;
  const bool restart = s == 0 || expired;
  if (restart) {
    next = press_edge ? 1 : 0;
  } else if (s == 2 && press_edge) {
    next = 3;
  } else if (release_edge && s == 3) {
    next = 0;
  } else if (release_edge && s == 1) {
    next = 2;
  }
  p.double_detector[0] = pressed ? 1.0f : 0.0f;
  p.double_detector[1] = expired ? 1.0f : 0.0f;
  if (next == 0) p.first_press.reset();
  if (next == 1 && restart) p.first_press = now_ns;
  p.double_detector[3] = static_cast<float>(next);
  if (next == 3 && s != 3) {
    p.double_gap = p.first_press ? elapsed(*p.first_press, now_ns) : 0;
    return true;
  }
  return false;
}

// The category of this step before taps: 1 long, 2 double, 3 undecided.
std::uint8_t step_phase(ChordPress& p, bool reached_double, const ChordTiming& timing,
                        StepFacts& f) {
  // A limit that is not set is told by its flag (the value is then never read).
  const bool has_long = timing.min_long_ms.has_value();
  const std::uint64_t long_ns = has_long ? ms_to_ns(*timing.min_long_ms) : 0;
  if (p.phase == ChordPress::kPhaseUndecided && reached_double) {
    p.phase = ChordPress::kPhaseDouble;
    p.pending_tap = ChordPress::kNoTap;
    return 2;
  }
  if (p.phase == ChordPress::kPhaseUndecided && p.press_start && has_long && f.held >= long_ns) {
    p.phase = ChordPress::kPhaseLong;
    p.pending_tap = ChordPress::kNoTap;
    clear_double(p);
    f.claimed_long = true;
    return 1;
  }
  if (p.phase == ChordPress::kPhaseLong) {
    p.pending_tap = ChordPress::kNoTap;
    clear_double(p);
    return 1;
  }
  if (p.phase == ChordPress::kPhaseDouble) {
    p.pending_tap = ChordPress::kNoTap;
    return 2;
  }
  return 3;
}

// Taps: whether the press ran past the tap limit, the tap a release gives (or leaves pending
// for the double-press gap), and the step's kind.
void step_taps(ChordPress& p, bool pressed, std::uint8_t c, const ChordTiming& timing,
               StepFacts& f) {
  const bool has_tap = timing.max_short_ms.has_value();
  const std::uint64_t tap_ns = has_tap ? ms_to_ns(*timing.max_short_ms) : 0;
  const std::uint8_t detector = p.detector_state();
  // The press can no longer be a tap: it ran past the tap limit, or nothing asks for taps.
  f.past_tap = pressed && c == 3 && detector != 1 && detector != 2 && !timing.min_long_ms &&
               (!has_tap || f.held > tap_ns);
  if (f.past_tap) p.tap_disqualified = true;

  if (p.previous_pressed && !pressed) {
    if (c == 3) {
      const std::uint8_t value =
          p.tap_disqualified ? ChordPress::kTapInvalid : ChordPress::kTapValid;
      if (detector == 1 || detector == 2) {
        p.pending_tap = value;
        p.pending_tap_held = f.held;
      } else {
        f.tap = value;
        f.tap_held = f.held;
      }
    }
    p.press_start.reset();
    p.tap_disqualified = false;
    p.phase = ChordPress::kPhaseUndecided;
    if (c != 3) clear_double(p);
  }

  f.kind = c;
  if (c == 3) f.kind = (has_tap && f.tap && f.tap_held <= tap_ns) ? 0 : 3;
}

// A long press fires once its window is held: held on while sustained, else a pulse.
bool long_press_active(ChordPress& p, bool pressed, bool sustain, std::uint64_t window_ns,
                       const StepFacts& f, std::uint64_t now_ns) {
  if (f.kind == 1 && f.held >= window_ns && p.long_fired <= 0.5f) {
    p.long_fired = 1.0f;
    if (!sustain) p.pulse_until = after(now_ns, kMinPulseNs);
    if (!pressed) {
      p.long_fired = 0.0f;
      p.pulse_until = after(now_ns, kMinPulseNs);
    }
  }
  const bool active = (sustain && pressed && p.long_fired > 0.5f) || now_ns < p.pulse_until;
  if (!pressed) p.long_fired = 0.0f;
  return active;
}

// The modes that pulse: what each asks for, as a pulse's request and length. Sets `retrigger`.
bool pulse_active(ChordPress& p, std::uint8_t mode, std::uint64_t window_ns, const StepFacts& f,
                  bool& retrigger, std::uint64_t now_ns) {
  const bool valid_plain_tap = f.tap && *f.tap == ChordPress::kTapValid && f.kind == 3;
  bool request = false;
  std::uint64_t length_ns = 0;
  switch (mode) {
    case PressKind::kShort:
      if (f.tap && f.kind == 0) {
        request = f.tap_held <= window_ns;
        length_ns = f.tap_held;
      }
      retrigger = f.tap && f.kind == 0;
      break;
    case PressKind::kOnPress:
      request = p.tap_disqualified || valid_plain_tap;
      length_ns = window_ns;
      retrigger = (f.down_edge && p.tap_disqualified) || valid_plain_tap;
      break;
    case PressKind::kOnRelease:
      request = f.tap && f.kind == 3;
      length_ns = window_ns;
      retrigger = request;
      break;
    default:  // down, sequence and anything else
      if (f.tap && f.kind == 3) {
        request = *f.tap == ChordPress::kTapValid;
        length_ns = f.tap_held;
      }
      retrigger = (f.down_edge && p.tap_disqualified) || valid_plain_tap;
      break;
  }
  // An armed press asks for no new pulse.
  if (p.pulse_armed <= 0.5f && request) {
    p.pulse_until = after(now_ns, std::max(length_ns, kMinPulseNs));
  }
  p.pulse_armed = request ? 1.0f : 0.0f;
  bool active = now_ns < p.pulse_until;
  if (mode == PressKind::kDown || mode == PressKind::kSequence || mode > PressKind::kSequence) {
    active = active || f.past_tap;
  }
  return active;
}

}  // namespace

bool chord_press_step(ChordPress& p, bool pressed, std::uint8_t mode, std::uint32_t window_ms,
                      bool sustain, bool turbo, std::uint32_t turbo_ms, const ChordTiming& timing,
                      std::uint64_t now_ns) {
  StepFacts f;
  f.down_edge = pressed && !p.previous_pressed;
  if (f.down_edge) {
    p.press_start = now_ns;
    p.tap_disqualified = false;
  } else if (p.press_start) {
    f.held = elapsed(*p.press_start, now_ns);
  }

  const bool reached_double = step_double_press(p, pressed, timing, f, now_ns);
  step_taps(p, pressed, step_phase(p, reached_double, timing, f), timing, f);

  p.previous_pressed = pressed;
  const bool any_timing = timing.max_short_ms || timing.min_long_ms || timing.max_double_ms;
  if (f.down_edge && !f.tap && mode != PressKind::kLong && mode != PressKind::kDouble &&
      (mode == PressKind::kShort || any_timing)) {
    p.pulse_until = 0;
  }

  const std::uint64_t window_ns = ms_to_ns(window_ms);
  bool active = false;
  bool retrigger = false;
  switch (mode) {
    case PressKind::kDouble:
      active = pressed && f.kind == 2 && p.double_gap <= window_ns;
      retrigger = f.down_edge;
      break;
    case PressKind::kLong:
      active = long_press_active(p, pressed, sustain, window_ns, f, now_ns);
      retrigger = f.claimed_long;
      break;
    default:
      active = pulse_active(p, mode, window_ns, f, retrigger, now_ns);
      break;
  }
  return finish_step(p, active, retrigger, turbo, turbo_ms, now_ns);
}

std::uint64_t press_deadline(const ChordPress& p, std::uint8_t mode, std::uint32_t window_ms,
                             bool turbo, std::uint32_t turbo_ms, const ChordTiming& timing,
                             std::uint64_t now_ns) {
  std::uint64_t until = kNever;
  // "At least `length` since `from`" turns true at from + length and stays true; a limit that
  // turned already, or one that is always true (0), changes nothing later.
  const auto limit = [&](const MaybeInstant& from, std::uint64_t length) {
    if (!from || length == 0) return;
    const std::uint64_t at = after(*from, length);
    if (at > now_ns) until = std::min(until, at);
  };
  if (timing.min_long_ms) limit(p.press_start, ms_to_ns(*timing.min_long_ms));
  if (timing.max_short_ms) limit(p.press_start, ms_to_ns(*timing.max_short_ms) + 1);
  if (mode == PressKind::kLong) limit(p.press_start, ms_to_ns(window_ms));
  if (timing.max_double_ms) limit(p.first_press, ms_to_ns(*timing.max_double_ms) + 1);
  if (p.pulse_until > now_ns) until = std::min(until, p.pulse_until);
  if (turbo && p.active) {
    // The next turn between the halves of a period.
    const std::uint64_t period = turbo_period_ns(turbo_ms);
    const std::uint64_t into = turbo_into(p, turbo_ms, now_ns);
    const std::uint64_t half = period / 2;
    until = std::min(until, after(now_ns, into < half ? half - into : period - into));
  }
  return until;
}

bool HoldBackGate::feed_held(bool value, bool force, std::uint64_t now_ns) {
  last_value_ = value;
  last_force_ = force;
  // A press while forced starts the hold again, blocking the input completely.
  const auto start_hold = [&] {
    *this = HoldBackGate{};
    kind_ = Kind::holding;
    since_ns_ = now_ns;
    last_value_ = value;
    last_force_ = force;
    return false;
  };
  switch (kind_) {
    case Kind::none:
      return value && force ? start_hold() : value;
    case Kind::holding:
      if (!force) {
        if (value) {
          kind_ = Kind::none;  // the input passes from now on
          return true;
        }
        // Released while held back: the press is delivered late, as long as it was held.
        const std::uint64_t held = elapsed(since_ns_, released_ ? released_ns_ : now_ns);
        kind_ = Kind::replaying;
        released_ = false;
        replay_until_ = after(now_ns, std::max(held, kMinPulseNs));
        return true;
      }
      if (value && released_) return start_hold();
      if (!value && !released_) {
        released_ = true;
        released_ns_ = now_ns;
      }
      return false;
    case Kind::replaying:
      if (value) {
        if (force) return start_hold();
        kind_ = Kind::none;  // the new press passes
        return true;
      }
      if (now_ns < replay_until_) return true;
      kind_ = Kind::none;
      return false;
  }
  return false;
}

}  // namespace pivora::engine
