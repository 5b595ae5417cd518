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

}  // namespace

bool chord_press_step(ChordPress& p, bool pressed, std::uint8_t mode, std::uint32_t window_ms,
                      bool sustain, bool turbo, std::uint32_t turbo_ms, const ChordTiming& timing,
                      std::uint64_t now_ns) {
  const bool down_edge = pressed && !p.previous_pressed;
  std::uint64_t held = 0;
  if (down_edge) {
    p.press_start = now_ns;
    p.tap_disqualified = false;
  } else if (p.press_start) {
    held = elapsed(*p.press_start, now_ns);
  }

  // A tap that waited out the double-press gap is released now.
  std::optional<std::uint8_t> tap;  // X
  std::uint64_t tap_held = 0;       // T
  const auto gap_ns =
      timing.max_double_ms ? std::optional(ms_to_ns(*timing.max_double_ms)) : std::nullopt;
  const auto gap_passed = [&] {
    return p.first_press && elapsed(*p.first_press, now_ns) > *gap_ns;
  };
  if (gap_ns && gap_passed()) {
    if (p.pending_tap != ChordPress::kNoTap) {
      tap = p.pending_tap;
      tap_held = p.pending_tap_held;
    }
    p.pending_tap = ChordPress::kNoTap;
  }

  bool reached_double = false;
  if (gap_ns && p.phase != ChordPress::kPhaseLong) {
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
    if (next == 3 && s != 3) {
      p.double_gap = p.first_press ? elapsed(*p.first_press, now_ns) : 0;
      reached_double = true;
    }
    p.double_detector[3] = static_cast<float>(next);
  }

  // The category of this step before taps: 1 long, 2 double, 3 undecided.
  std::uint8_t c = 3;
  bool claimed_long = false;
  // A limit that is not set is told by its flag (the value is then never read).
  const bool has_long = timing.min_long_ms.has_value();
  const std::uint64_t long_ns = has_long ? ms_to_ns(*timing.min_long_ms) : 0;
  if (p.phase == ChordPress::kPhaseUndecided && reached_double) {
    p.phase = ChordPress::kPhaseDouble;
    p.pending_tap = ChordPress::kNoTap;
    c = 2;
  } else if (p.phase == ChordPress::kPhaseUndecided && p.press_start && has_long &&
             held >= long_ns) {
    p.phase = ChordPress::kPhaseLong;
    p.pending_tap = ChordPress::kNoTap;
    clear_double(p);
    c = 1;
    claimed_long = true;
  } else if (p.phase == ChordPress::kPhaseLong) {
    p.pending_tap = ChordPress::kNoTap;
    clear_double(p);
    c = 1;
  } else if (p.phase == ChordPress::kPhaseDouble) {
    p.pending_tap = ChordPress::kNoTap;
    c = 2;
  }

  const bool has_tap = timing.max_short_ms.has_value();
  const std::uint64_t tap_ns = has_tap ? ms_to_ns(*timing.max_short_ms) : 0;
  const std::uint8_t detector = p.detector_state();
  // The press can no longer be a tap: it ran past the tap limit, or nothing asks for taps.
  const bool past_tap = pressed && c == 3 && detector != 1 && detector != 2 && !has_long &&
                        (!has_tap || held > tap_ns);
  if (past_tap) p.tap_disqualified = true;

  const bool release_edge = p.previous_pressed && !pressed;
  if (release_edge) {
    if (c == 3) {
      const std::uint8_t value =
          p.tap_disqualified ? ChordPress::kTapInvalid : ChordPress::kTapValid;
      if (detector == 1 || detector == 2) {
        p.pending_tap = value;
        p.pending_tap_held = held;
      } else {
        tap = value;
        tap_held = held;
      }
    }
    p.press_start.reset();
    p.tap_disqualified = false;
    p.phase = ChordPress::kPhaseUndecided;
    if (c != 3) clear_double(p);
  }

  // 0 tap, 1 long, 2 double, 3 plain.
  std::uint8_t k = c;
  if (c == 3) k = (has_tap && tap && tap_held <= tap_ns) ? 0 : 3;

  p.previous_pressed = pressed;
  const bool any_timing = timing.max_short_ms || timing.min_long_ms || timing.max_double_ms;
  if (down_edge && !tap && mode != PressKind::kLong && mode != PressKind::kDouble &&
      (mode == PressKind::kShort || any_timing)) {
    p.pulse_until = 0;
  }

  const std::uint64_t window_ns = ms_to_ns(window_ms);
  const bool valid_plain_tap = tap && *tap == ChordPress::kTapValid && k == 3;
  bool active = false;
  bool retrigger = false;
  switch (mode) {
    case PressKind::kDouble:
      active = pressed && k == 2 && p.double_gap <= window_ns;
      retrigger = down_edge;
      break;
    case PressKind::kLong: {
      if (k == 1 && held >= window_ns && p.long_fired <= 0.5f) {
        p.long_fired = 1.0f;
        if (!sustain) p.pulse_until = after(now_ns, kMinPulseNs);
        if (!pressed) {
          p.long_fired = 0.0f;
          p.pulse_until = after(now_ns, kMinPulseNs);
        }
      }
      active = (sustain && pressed && p.long_fired > 0.5f) || now_ns < p.pulse_until;
      if (!pressed) p.long_fired = 0.0f;
      retrigger = claimed_long;
      break;
    }
    default: {
      bool request = false;
      std::uint64_t length_ns = 0;
      switch (mode) {
        case PressKind::kShort:
          if (tap && k == 0) {
            request = tap_held <= window_ns;
            length_ns = tap_held;
          }
          retrigger = tap && k == 0;
          break;
        case PressKind::kOnPress:
          request = p.tap_disqualified || valid_plain_tap;
          length_ns = window_ns;
          retrigger = (down_edge && p.tap_disqualified) || valid_plain_tap;
          break;
        case PressKind::kOnRelease:
          request = tap && k == 3;
          length_ns = window_ns;
          retrigger = request;
          break;
        default:  // down, sequence and anything else
          if (tap && k == 3) {
            request = *tap == ChordPress::kTapValid;
            length_ns = tap_held;
          }
          retrigger = (down_edge && p.tap_disqualified) || valid_plain_tap;
          break;
      }
      // An armed press asks for no new pulse.
      if (p.pulse_armed <= 0.5f && request) {
        p.pulse_until = after(now_ns, std::max(length_ns, kMinPulseNs));
      }
      p.pulse_armed = request ? 1.0f : 0.0f;
      active = now_ns < p.pulse_until;
      if (mode == PressKind::kDown || mode == PressKind::kSequence || mode > PressKind::kSequence) {
        active = active || past_tap;
      }
      break;
    }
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
