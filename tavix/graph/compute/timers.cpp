// Counters, delays, sample-and-hold, the envelope and the oscillator: the compute kinds whose
// result depends on time or on the history of their inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tavix/graph/compute/kinds.h"
#include "tavix/graph/curves/response_curve.h"

namespace tavix::graph::compute::detail {
namespace {

using core::Signal;
using core::SignalKind;

// Lower limit for the counter step. It keeps the division that counts the steps away from zero.
constexpr float kStepFloor = 1.1920929e-7f;  // 2^-23

// Float to a 32-bit integer, saturating, NaN to 0.
std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  // 2147483647 is not representable as a float and rounds to 2^31, so >= catches every value the
  // cast could not hold. The next float below is 2147483520, which fits.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// An input beyond the end of the span reads as off.
bool input_flag(std::span<const Signal> in, std::size_t k) {
  return k < in.size() && in[k].as_bool();
}

// The % operator takes the sign of the dividend, so -1 % 4 is -1 and needs the added 4 to become
// 3. m must be positive; the counter passes n + 1 with n at least 0.
std::int64_t mod_nonneg(std::int64_t a, std::int64_t m) {
  std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// The state holds a position in whole steps, not the output value, which is worked out afresh as
// min + step * position. Changing the minimum or step thus moves the output without a press. Slots
// 2 to 4 hold the last input levels for edge detection.
void eval_counter(std::span<const Signal> in, const ComputeParams& c, NodeState& state,
                  std::vector<Signal>& out) {
  const CounterMode mode = c.counter;
  const bool normalized = c.normalized;
  // fmax ignores a NaN operand, so a NaN step becomes the floor, as do zero and negative steps.
  const float step = std::fmax(present(in, 3) ? in[3].as_f32() : c.step, kStepFloor);
  const float min = present(in, 4) ? in[4].as_f32() : c.counter_min;
  const float max = present(in, 5) ? in[5].as_f32() : c.counter_max;
  // The highest position: 1 to 2 in steps of 0.25 gives 4. A reversed range gives 0, which leaves
  // the limited modes a single position.
  const std::int64_t n = std::max<std::int32_t>(saturate_i32(std::round((max - min) / step)), 0);

  std::vector<float>& s = state.numbers;
  grow(s, 5);
  if (s[1] == 0.0f) s[1] = 1.0f;
  const bool level_inc = input_flag(in, 0);
  const bool level_dec = input_flag(in, 1);
  const bool level_reset = input_flag(in, 2);
  const bool inc = level_inc && s[2] < 0.5f;
  const bool dec = level_dec && s[3] < 0.5f;
  const bool reset = level_reset && s[4] < 0.5f;
  // The levels are stored even on a tick where reset wins, so an input held through a reset does
  // not count afterwards.
  s[2] = level_inc ? 1.0f : 0.0f;
  s[3] = level_dec ? 1.0f : 0.0f;
  s[4] = level_reset ? 1.0f : 0.0f;

  // 64-bit arithmetic keeps p + 1, n + 1 and 2 * n from overflowing when n has saturated at the
  // 32-bit maximum.
  const std::int64_t p = saturate_i32(s[0]);
  std::int64_t q = p;
  const bool unlimited = mode == CounterMode::Unlimited;
  // Reset takes precedence over an increment or decrement on the same tick.
  if (reset) {
    q = 0;
  } else if (mode == CounterMode::Loop) {
    // There are n + 1 positions, 0 to n. With n = 3 an increment goes from 3 to 0 and a decrement
    // from 0 to 3. The decrement starts from q, so both edges together cancel out.
    if (inc) q = mod_nonneg(p + 1, n + 1);
    if (dec) q = mod_nonneg(q - 1, n + 1);
  } else if (mode == CounterMode::Limit) {
    q = inc ? std::min(n, p + 1) : p;
    if (dec) q = q - 1 > 0 ? q - 1 : 0;
  } else if (mode == CounterMode::Bounce) {
    if (n > 0) {
      // Reflects at either end; no direction is remembered.
      std::int64_t x = p + (inc ? 1 : 0) - (dec ? 1 : 0);
      // With n = 3, an increment at 3 gives 4 and reflects to 2; the next one returns to 3.
      if (x > n) x = 2 * n - x;
      q = x < 0 ? -x : x;
    }
  } else {
    // Unlimited and unrecognized modes share this branch. A decrement stops at 0 in both; the
    // clamp below then caps all but Unlimited at n.
    q = p + (inc ? 1 : 0);
    if (dec) q = std::max<std::int64_t>(q - 1, 0);
  }
  // This also pulls in a stored position that lies above n because the range has shrunk since the
  // last tick.
  if (!unlimited) q = std::clamp<std::int64_t>(q, 0, n);
  q = std::clamp<std::int64_t>(q, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  s[0] = static_cast<float>(q);
  s[1] = 1.0f;

  float value = 0.0f;
  if (normalized) {
    value = n <= 0 ? 0.0f : static_cast<float>(q) / static_cast<float>(n);
  } else {
    value = min + step * static_cast<float>(q);
  }
  out.assign(1, Signal::make_float(value));
}

// With on_delay the output turns true once the input has stayed on for the limit; otherwise it
// stays true for the limit after the input falls. Slot 0 holds the elapsed amount and slot 1 the
// mode it belongs to.
void eval_logic_delay(std::span<const Signal> in, const ComputeParams& c, NodeState& state,
                      float dt, std::vector<Signal>& out) {
  const bool on_delay = c.on_delay;
  const float time = c.time;
  const bool millis = c.millis;
  // Any other unit counts ticks.
  const float limit = millis ? time / 1000.0f : time;
  const float step = millis ? dt : 1.0f;

  std::vector<float>& s = state.numbers;
  grow(s, 2);
  const float code = on_delay ? 0.0f : 1.0f;
  // A change of mode restarts the timer. The off-delay starts as already expired, so its output is
  // false until a first true input.
  if (!(s[1] == code)) {
    s[0] = on_delay ? 0.0f : limit;
    s[1] = code;
  }
  const bool x = input_flag(in, 0);
  bool result = false;
  if (on_delay) {
    if (x) {
      // The current tick counts before the test: at 1/128 s per tick, a 100 ms limit is met on
      // tick 13, since 12/128 is still below 0.1.
      s[0] += step;
      result = s[0] >= limit;
    } else {
      // One false tick discards the progress, so shorter pulses do not get through.
      s[0] = 0.0f;
    }
  } else {
    if (x) {
      s[0] = 0.0f;
      result = true;
    } else {
      s[0] += step;
      result = s[0] < limit;
    }
  }
  out.assign(1, Signal::make_bool(result));
}

// Delays each input on its own queue by clock stamps, not by summing dt. What is stored is the
// magnitude, so every non-empty output is a float: a vector (3, 4) comes out as 5.
void eval_module_delay(std::span<const Signal> in, const ComputeParams& c, NodeState& state,
                       double now, std::vector<Signal>& out) {
  const float delay = c.delay_seconds;
  // Samples are kept for one second beyond the delay, so a delay raised by less than that can
  // still find history.
  const float keep = 1.0f + delay;
  grow(state.delay_lines, in.size());
  out.resize(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    // An empty input stores nothing and leaves the queue's earlier samples in place.
    if (in[k].is_empty()) {
      out[k] = Signal::empty();
      continue;
    }
    RingQueue<DelaySample>& q = state.delay_lines[k];
    // Pushing before reading guarantees that front() exists, and lets a zero delay return the
    // current sample.
    q.push_back({now, in[k].magnitude()});
    // The subtraction is done in double before narrowing; a large clock reading cast to float
    // first would lose the small differences.
    auto age = [now](const DelaySample& e) { return static_cast<float>(now - e.stamp); };
    // The newest value that is at least the delay old; until one is, the oldest kept.
    float value = q.front().value;
    // The queue runs from oldest to newest, so the scan can stop at the first sample that is too
    // young.
    for (std::size_t i = 0; i < q.size() && age(q[i]) >= delay; ++i) value = q[i].value;
    out[k] = Signal::make_float(value);
    while (q.size() > 2 && age(q.front()) > keep) q.pop_front();
  }
}

namespace {

Signal zero_of(SignalKind kind) {
  switch (kind) {
    case SignalKind::Bool:
      return Signal::make_bool(false);
    case SignalKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case SignalKind::Quat:
      // The zero of a Quat is four zeros, not the identity rotation.
      return Signal::make_quat(0.0f, 0.0f, 0.0f, 0.0f);
    case SignalKind::Int:
      return Signal::make_int(0);
    default:
      return Signal::make_float(0.0f);
  }
}

// The held signal in the kind of the current input.
Signal convert_held(const Signal& held, SignalKind to) {
  // Pairs without a rule break out of the switch and give the zero of the wanted kind: a held Vec2
  // read as Float gives 0, and Bool and Int do not convert into each other.
  switch (held.kind()) {
    case SignalKind::Float:
      if (to == SignalKind::Float) return held;
      if (to == SignalKind::Bool) return Signal::make_bool(held.float_value() >= 0.5f);
      if (to == SignalKind::Int)
        return Signal::make_int(saturate_i32(std::trunc(held.float_value())));
      break;
    case SignalKind::Bool:
      if (to == SignalKind::Float) return Signal::make_float(held.bool_value() ? 1.0f : 0.0f);
      if (to == SignalKind::Bool) return held;
      break;
    case SignalKind::Vec2:
      if (to == SignalKind::Vec2) return held;
      break;
    case SignalKind::Quat:
      // A Quat read as a float gives its x component.
      if (to == SignalKind::Float) return Signal::make_float(held.quat_value().x);
      if (to == SignalKind::Quat) return held;
      break;
    case SignalKind::Int:
      if (to == SignalKind::Float) return Signal::make_float(static_cast<float>(held.int_value()));
      if (to == SignalKind::Int) return held;
      break;
    case SignalKind::Empty:
      break;
  }
  return zero_of(to);
}

}  // namespace

// The held signal keeps its original kind and is converted just for the output, so a passing
// change of input kind does not damage it. The state is updated before the output, so a sample
// shows on the tick that takes it.
void eval_sample_hold(std::span<const Signal> in, const ComputeParams& c, NodeState& state,
                      std::vector<Signal>& out) {
  const bool track = c.track;
  const Signal x = in.empty() ? Signal::empty() : in[0];
  const bool trigger = input_flag(in, 1);
  grow(state.numbers, 1);
  if (state.held.empty()) state.held.push_back(Signal::empty());
  Signal& held = state.held[0];
  if (trigger) {
    const float prev = state.numbers[0];
    state.numbers[0] = 1.0f;
    // Slot 0 holds the previous trigger, so a trigger that stays on samples once.
    if (prev < 0.5f) held = x;
  } else {
    state.numbers[0] = 0.0f;
    // Track-and-hold follows the input while the trigger is off and freezes while it is on.
    if (track) held = x;
  }
  // An empty input gives an empty output, though the held signal survives for later ticks unless
  // this tick replaced it.
  out.assign(1, x.is_empty() ? Signal::empty() : convert_held(held, x.kind()));
}

// Moves a position along 0 to 1 and reads the level from the curve at that position. Slot 0 is the
// position, 1 the last gate, 2 the stage, 3 the cycle count and 4 the bounce direction. Stage 1 is
// the attack or single run, 2 sustain, 3 release and 0 idle or finished.
void eval_envelope(std::span<const Signal> in, const ComputeParams& c, NodeState& state, float dt,
                   std::vector<Signal>& out) {
  const float time_mul = c.time_mul;
  const float sustain = c.sustain;
  const bool hold = c.hold, bounce = c.bounce, loop = c.loop;
  const curves::CurvePoints& points = c.curve.points;
  const curves::CurveBiases& biases = c.curve.biases;
  auto curve = [&](float x) { return curves::eval_piecewise_curve(points, biases, x); };

  const float e = present(in, 1) ? std::fmax(in[1].as_f32(), 0.0f) : time_mul;
  float duration = 0.0f;
  if (c.timebase == EnvelopeTimebase::Seconds) {
    duration = std::fmax(e, 1e-4f);
  } else if (c.timebase == EnvelopeTimebase::Hertz) {
    // A rate of 4 Hz gives 0.25 s, and a rate of 0 falls back to 1 s.
    duration = e > 0.0f ? 1.0f / e : 1.0f;
  } else {
    duration = std::fmax(e / 1000.0f, 1e-4f);
  }
  // The share of the full path covered per tick: 500 ms at 1/128 s gives 1/64. The cap limits a
  // long tick to one full pass.
  const float w = std::fmin(dt / duration, 1.0f);
  const float g = std::clamp(sustain, 0.0f, 1.0f);

  std::vector<float>& s = state.numbers;
  grow(s, 5);
  const float l = s[0];
  const float r = s[1];
  float stage = s[2];
  float count = s[3];
  // A zero in this slot means no direction has been stored yet, so movement starts upwards.
  float u = s[4] == 0.0f ? 1.0f : s[4];
  const bool gate = present(in, 0) && in[0].as_bool();
  const float running = gate ? 1.0f : 0.0f;
  float h = l;

  // Release from a position: run towards 1 and finish there.
  auto release_from = [&](float pos) {
    h = pos + w;
    if (h >= 1.0f) {
      h = 1.0f;
      stage = 0.0f;
    } else {
      stage = 3.0f;
    }
  };
  // The sustain stage from a position, with the gate on.
  auto sustain_from = [&](float pos) {
    stage = 2.0f;
    if (!loop) {
      h = pos;
      return;
    }
    const float j = pos + w;
    if (j < 1.0f) {
      h = j;
      return;
    }
    // The loop runs between g and 1 and carries the overshoot over: with g = 0.6, position 0.95
    // and step 0.1, j is 1.05 and the position becomes 0.65.
    count += 1.0f;
    // The floor keeps the fmod divisor above zero when g is 1.
    const float span = std::fmax(1.0f - g, 1e-4f);
    float rem = std::fmod(j - 1.0f, span);
    if (rem < 0.0f) rem += span;
    h = g + rem;
  };

  if (bounce) {
    if (gate) {
      // A looping bounce turns at 1 and at b. With b = 0.5 and a step of 0.25, the positions run
      // 0.5, 0.75, 1, 0.75, 0.5.
      const float b = hold ? g : 0.0f;
      if (!loop) {
        h = std::fmin(l + w, 1.0f);
        u = 1.0f;
      } else if (l < b) {
        h = std::fmin(b, l + w);
        u = 1.0f;
      } else {
        const float next = l + u * w;
        const float p = std::fmin(1.0f, next);
        if (p <= b) {
          h = b;
          u = 1.0f;
        } else {
          h = p;
          if (next >= 1.0f) u = -1.0f;
        }
      }
    } else {
      // With the gate off the position falls straight to 0, and the direction is reset so that the
      // next press climbs.
      h = std::fmax(l - w, 0.0f);
      u = 1.0f;
    }
  } else if (hold) {
    // A new press restarts the attack from 0 in any stage, a running release included.
    if (gate && r < 0.5f) {
      stage = 1.0f;
      count += 1.0f;
      if (w >= g) {
        h = g;
        sustain_from(g);
        if (!loop) h = g;
      } else {
        h = w;
      }
    } else if (stage == 1.0f) {
      // On reaching g the overshoot is dropped, so sustain or release starts exactly at g.
      const float j = l + w;
      if (j >= g) {
        if (gate) {
          sustain_from(g);
        } else {
          release_from(g);
        }
      } else if (gate) {
        h = j;
      } else {
        // Released during the attack: continue the release from the point of the release
        // section whose level matches the current one.
        const float target = curve(l);
        float best_p = g;
        float best_d = std::numeric_limits<float>::infinity();
        // Tries 201 evenly spaced points from g to 1; the strict comparison keeps the earliest of
        // equally good matches.
        for (int i = 0; i <= 200; ++i) {
          const float p = g + static_cast<float>(i) * (1.0f - g) / 200.0f;
          const float d = std::fabs(curve(p) - target);
          if (d < best_d) {
            best_d = d;
            best_p = p;
          }
        }
        // An early release counts as another cycle, so one short press adds 2 in all.
        count += 1.0f;
        release_from(best_p);
      }
    } else if (stage == 2.0f) {
      if (gate) {
        sustain_from(l);
      } else {
        release_from(l);
      }
    } else if (stage == 3.0f) {
      release_from(l);
    } else {
      h = l;
    }
  } else {
    // A single run climbs from a position and stops at 1; a loop wraps round, counting each lap.
    auto run_once_from = [&](float pos) {
      stage = 1.0f;
      h = pos + w;
      if (h >= 1.0f) {
        stage = 0.0f;
        h = 1.0f;
      }
    };
    auto loop_from = [&](float pos) {
      const float j = pos + w;
      if (j >= 1.0f) count += 1.0f;
      h = std::fmod(j, 1.0f);
    };
    if (gate) {
      if (!loop) {
        if (r < 0.5f) {
          count += 1.0f;
          run_once_from(0.0f);
        } else if (stage == 1.0f) {
          run_once_from(l);
        } else {
          h = l;
        }
      } else if (r < 0.5f) {
        count += 1.0f;
        loop_from(0.0f);
      } else {
        loop_from(l);
      }
    } else if (loop && !present(in, 0)) {
      loop_from(l);  // free running
    } else if (loop) {
      // A gate that is present but off parks the loop at 0. The lap it cuts short is counted once,
      // because l is 0 on later ticks.
      h = 0.0f;
      if (l != 0.0f) count += 1.0f;
    } else if (stage == 1.0f) {
      // A single run goes on to its end after the gate is released.
      run_once_from(l);
    } else {
      h = l;
    }
  }

  s[0] = h;
  s[1] = running;
  s[2] = stage;
  s[3] = count;
  s[4] = u;

  float x = h;
  // The cap affects just the curve lookup. The stored position still climbs to 1, so after a
  // release it must first fall back to g before the level can change.
  if (hold && bounce && !loop) x = std::isnan(h) ? g : std::fmin(g, h);
  const float level = std::clamp(curve(x), 0.0f, 1.0f);
  out.assign(1, Signal::make_float(level));
  state.last_outputs.resize(4);
  state.last_outputs[0] = Signal::make_float(level);
  state.last_outputs[1] = Signal::make_float(h);
  state.last_outputs[2] = Signal::make_float(count);
  // The time is reported in its own unit, so 500 ms reads as 500, not 0.5.
  state.last_outputs[3] = Signal::make_float(e);
}

// Slot 0 stores the running phase in periods and slot 1 the last reset level. The phase offset is
// added to a copy, so changing it shifts the wave without disturbing the stored phase.
void eval_oscillator(std::span<const Signal> in, const ComputeParams& c, NodeState& state, float dt,
                     std::vector<Signal>& out) {
  const OscillatorShape shape = c.shape;
  const bool hertz = c.hertz;
  const bool bipolar = c.bipolar;
  float f = c.freq;
  // The input scales f before its unit is applied: 2 doubles the frequency in hertz, but doubles
  // the period in milliseconds.
  if (present(in, 0)) f *= std::fmax(in[0].as_f32(), 0.0f);
  const float phase = present(in, 1) ? in[1].as_f32() : c.phase;
  const bool reset = input_flag(in, 2);

  float period = 1.0f;
  if (hertz) {
    // Zero frequency does not stop the wave; it runs with a period of 1 s.
    period = f > 0.0f ? std::fmax(1.0f / f, 1e-4f) : 1.0f;
  } else {
    period = std::fmax(f / 1000.0f, 1e-4f);  // f is a period in milliseconds
  }

  std::vector<float>& s = state.numbers;
  grow(s, 2);
  if (reset) {
    // The reset acts on the rising edge, and the phase still advances below on the same tick, so
    // the output is one step past the start.
    if (s[1] < 0.5f) s[0] = 0.0f;
    s[1] = 1.0f;
  } else {
    s[1] = 0.0f;
  }
  s[0] = std::fmod(dt / period + s[0], 1.0f);
  float m = std::fmod(phase + s[0], 1.0f);
  // fmod keeps the sign of its dividend: an offset of -0.25 with phase 0.125 gives -0.125, which
  // becomes 0.875.
  if (m < 0.0f) m += 1.0f;

  // A shape without a branch below stays at 0, which the unipolar output turns into 0.5.
  float o = 0.0f;
  if (shape == OscillatorShape::Sine) {
    o = std::sin(6.2831855f * m);
  } else if (shape == OscillatorShape::Saw) {
    o = 2.0f * m - 1.0f;
  } else if (shape == OscillatorShape::Square) {
    o = m < 0.5f ? 1.0f : -1.0f;
  } else if (shape == OscillatorShape::Triangle) {
    o = m < 0.5f ? 4.0f * m - 1.0f : 3.0f - 4.0f * m;
  }
  out.assign(1, Signal::make_float(bipolar ? o : (o + 1.0f) * 0.5f));
}

}  // namespace tavix::graph::compute::detail
