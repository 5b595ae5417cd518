#include "engine/chord_press.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

float ns_to_ms(std::uint64_t ns) {
  return static_cast<float>(static_cast<double>(ns) / 1e6);
}

void clear_double(ChordPress& p) {
  p.first_press.reset();
  p.double_gap = 0;
  p.double_detector = {};
}

// Seconds since the last step (none before the first).
float step_length(const ChordPress& p, std::uint64_t now_ns) {
  return p.last_step
             ? static_cast<float>(static_cast<double>(elapsed(*p.last_step, now_ns)) / 1e9)
             : 0.0f;
}

// The end of every step: a new activation, turbo, and the results kept for the next step.
[[gnu::always_inline]] inline bool finish_step(ChordPress& p, bool active, bool retrigger,
                                               bool turbo, std::uint32_t turbo_ms, float dt) {
  const bool was_active = p.active;
  if (active && (!was_active || retrigger)) ++p.activations;

  bool out = active;
  if (turbo && active) {
    if (was_active) p.turbo_phase += dt;
    const float period = static_cast<float>(std::max<std::uint32_t>(turbo_ms, 20)) / 1000.0f;
    if (p.turbo_phase >= period) {
      p.turbo_phase -= std::floor(p.turbo_phase / period) * period;
    }
    out = p.turbo_phase < period * 0.5f;
  } else if (!active) {
    p.turbo_phase = 0.0f;
  }
  p.active = active;
  p.last_output = out;
  return out;
}

}  // namespace

bool chord_press_step_in_full(ChordPress& p, bool pressed, std::uint8_t mode,
                              std::uint32_t window_ms, bool sustain, bool turbo,
                              std::uint32_t turbo_ms, const ChordTiming& timing,
                              std::uint64_t now_ns) {
  const float dt = step_length(p, now_ns);
  p.last_step = now_ns;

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
    p.pulse_left = 0.0f;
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
      p.pulse_left = std::max(p.pulse_left - dt, 0.0f);
      if (k == 1 && held >= window_ns && p.long_fired <= 0.5f) {
        p.long_fired = 1.0f;
        if (!sustain) p.pulse_left = 0.01f;
        if (!pressed) {
          p.long_fired = 0.0f;
          p.pulse_left = 0.01f;
        }
      }
      active = (sustain && pressed && p.long_fired > 0.5f) || p.pulse_left > 0.0f;
      if (!pressed) p.long_fired = 0.0f;
      retrigger = claimed_long;
      break;
    }
    default: {
      bool request = false;
      float length_ms = 0.0f;
      switch (mode) {
        case PressKind::kShort:
          if (tap && k == 0) {
            request = tap_held <= window_ns;
            length_ms = ns_to_ms(tap_held);
          }
          retrigger = tap && k == 0;
          break;
        case PressKind::kOnPress:
          request = p.tap_disqualified || valid_plain_tap;
          length_ms = static_cast<float>(window_ms);
          retrigger = (down_edge && p.tap_disqualified) || valid_plain_tap;
          break;
        case PressKind::kOnRelease:
          request = tap && k == 3;
          length_ms = static_cast<float>(window_ms);
          retrigger = request;
          break;
        default:  // down, sequence and anything else
          if (tap && k == 3) {
            request = *tap == ChordPress::kTapValid;
            length_ms = ns_to_ms(tap_held);
          }
          retrigger = (down_edge && p.tap_disqualified) || valid_plain_tap;
          break;
      }
      if (p.pulse_armed > 0.5f) {
        p.pulse_left = std::max(p.pulse_left - dt, 0.0f);
      } else if (request) {
        p.pulse_left = std::max(std::max(length_ms, 0.0f) / 1000.0f, 0.01f);
      } else {
        p.pulse_left = std::max(p.pulse_left - dt, 0.0f);
      }
      p.pulse_armed = request ? 1.0f : 0.0f;
      active = p.pulse_left > 0.0f;
      if (mode == PressKind::kDown || mode == PressKind::kSequence || mode > PressKind::kSequence) {
        active = active || past_tap;
      }
      break;
    }
  }

  return finish_step(p, active, retrigger, turbo, turbo_ms, dt);
}

bool chord_press_step_released(ChordPress& p, std::uint8_t mode, bool turbo,
                               std::uint32_t turbo_ms, std::uint64_t now_ns) {
  // Released with nothing pending, the full step finds no edge, tap, double press or claim and
  // writes the fields it reads as they are: only a pulse counts down (no double press has one),
  // a long press's fired mark and a pulse's arming drop, and turbo runs on.
  const float dt = step_length(p, now_ns);
  p.last_step = now_ns;
  bool active = false;
  if (mode != PressKind::kDouble) {
    p.pulse_left = std::max(p.pulse_left - dt, 0.0f);
    if (mode == PressKind::kLong) {
      p.long_fired = 0.0f;
    } else {
      p.pulse_armed = 0.0f;
    }
    active = p.pulse_left > 0.0f;
  }
  return finish_step(p, active, false, turbo, turbo_ms, dt);
}

bool chord_press_step_held(ChordPress& p, std::uint8_t mode, bool turbo, std::uint32_t turbo_ms,
                           std::uint64_t now_ns) {
  // Held past any tap with nothing timed, the full step finds no edge, tap, double press or
  // claim and writes the fields it reads as they are: a pulse counts down (an armed press pulse
  // asks for no new one, no other mode asks for one without a tap), only a press pulse stays
  // armed, the plain modes are active past the tap, and turbo runs on.
  const float dt = step_length(p, now_ns);
  p.last_step = now_ns;
  p.pulse_left = std::max(p.pulse_left - dt, 0.0f);
  p.pulse_armed = mode == PressKind::kOnPress ? 1.0f : 0.0f;
  const bool active = p.pulse_left > 0.0f || mode == PressKind::kDown ||
                      mode == PressKind::kSequence || mode > PressKind::kSequence;
  return finish_step(p, active, false, turbo, turbo_ms, dt);
}

bool same_but_step_time(const ChordPress& a, const ChordPress& b) {
  const auto same = [](float x, float y) {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
  };
  return a.press_start == b.press_start && a.first_press == b.first_press &&
         a.pending_tap_held == b.pending_tap_held && a.pending_tap == b.pending_tap &&
         a.double_gap == b.double_gap && same(a.double_detector[0], b.double_detector[0]) &&
         same(a.double_detector[1], b.double_detector[1]) &&
         same(a.double_detector[2], b.double_detector[2]) &&
         same(a.double_detector[3], b.double_detector[3]) &&
         a.previous_pressed == b.previous_pressed && a.tap_disqualified == b.tap_disqualified &&
         a.phase == b.phase && a.activations == b.activations &&
         same(a.pulse_armed, b.pulse_armed) && same(a.pulse_left, b.pulse_left) &&
         same(a.long_fired, b.long_fired) && same(a.turbo_phase, b.turbo_phase) &&
         a.active == b.active && a.last_output == b.last_output;
}

std::uint64_t quiet_press_until(const ChordPress& p, std::uint8_t mode, std::uint32_t window_ms,
                                bool turbo, const ChordTiming& timing) {
  if (moves_with_every_step(p, turbo)) return 0;
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t stepped = p.last_step.value_or(0);
  std::uint64_t until = kNever;
  // "At least `after` since `from`" turns true at from + after and stays true; a limit that
  // turned already, or one that is always true (0), changes nothing later.
  const auto limit = [&](const std::optional<std::uint64_t>& from, std::uint64_t after) {
    if (!from || after == 0) return;
    const std::uint64_t at = *from > kNever - after ? kNever : *from + after;
    if (at > stepped) until = std::min(until, at);
  };
  if (timing.min_long_ms) limit(p.press_start, ms_to_ns(*timing.min_long_ms));
  if (timing.max_short_ms) limit(p.press_start, ms_to_ns(*timing.max_short_ms) + 1);
  if (mode == PressKind::kLong) limit(p.press_start, ms_to_ns(window_ms));
  if (timing.max_double_ms) limit(p.first_press, ms_to_ns(*timing.max_double_ms) + 1);
  return until;
}

bool HoldBackGate::feed_held(bool value, bool force, std::uint64_t now_ns) {
  if (last_ns_) {
    const float dt = static_cast<float>(static_cast<double>(elapsed(*last_ns_, now_ns)) / 1e9);
    if (dt > 0.0f && (holding() || last_force_)) step(last_value_, last_force_, dt);
  }
  last_value_ = value;
  last_force_ = force;
  last_ns_ = now_ns;
  return step(value, force, 0.0f);
}

void HoldBackGate::reset() {
  held_.reset();
  last_ns_.reset();
  last_value_ = false;
  last_force_ = false;
}

bool HoldBackGate::step(bool value, bool force, float dt) {
  using tavix::graph::HeldInput;
  using Kind = HeldInput::Kind;
  if (!force && !held_) return value;
  // A press while forced starts the hold again, blocking the input completely.
  const auto start_hold = [&] {
    HeldInput r;
    r.kind = Kind::Holding;
    r.held_time = dt;
    held_ = r;
  };
  bool limited = false;
  bool replay = false;
  if (!held_) {
    if (value) {
      start_hold();
      limited = true;
    }
  } else {
    HeldInput& r = *held_;
    switch (r.kind) {
      case Kind::Holding:
        if (!force) {
          if (value) {
            held_.reset();  // the input passes from now on
          } else {
            // Released while held back: the press is delivered late, as long as it was held.
            HeldInput late;
            late.kind = Kind::Replaying;
            late.time_left = std::max(r.held_time, 0.01f);
            r = late;
            replay = true;
          }
        } else if (value && r.released) {
          start_hold();
          limited = true;
        } else {
          r.level = 0.0f;
          if (value) {
            r.held_time += dt;
          } else {
            r.released = true;
          }
          limited = true;
        }
        break;
      case Kind::Consumed:
        // Never made by this gate; a consumed record ends with its transient press.
        if (value && !r.transient) {
          limited = true;
        } else {
          held_.reset();
        }
        break;
      case Kind::Replaying:
        if (value) {
          if (force) {
            start_hold();
            limited = true;
          } else {
            held_.reset();  // the new press passes
          }
        } else if (r.time_left > dt) {
          r.time_left -= dt;
          replay = true;
        } else {
          held_.reset();
        }
        break;
    }
  }
  if (limited) return false;
  return value || replay;
}

}  // namespace pivora::engine
