/*
 * Turns a stick vector by an angle built up from the rotation rate, keeping its length. Each step
 * first updates the offset and the smoothed rate, then follows the stick's own angle without
 * jumps, filters it if asked, and lets takeover replace it with a held one. The offset is added
 * last, so it keeps steering while the direction is held. All memory lives in the caller's state,
 * which must be passed to successive steps of the same stick.
 */
#include "tavix/graph/modules/stick_rotation/stick_rotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavix::graph {
namespace {

constexpr float kStickRotationPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kStickRotationPi;
constexpr float kStickRotationDegPerRad = 57.29578f;
// The unwrapped angle is brought back by whole turns past 64 turns, before floats lose the
// precision a smooth direction needs.
constexpr float kUnwrapLimit = 402.12387f;

void reset_filter(StickRotationState& s) {
  s.filtered_angle = 0.0f;
  s.velocity = 0.0f;
  s.prev_raw = 0.0f;
  s.filter_primed = 0;
}

// An angle difference brought into -π..π.
float wrap_pi(float d) {
  float r = std::fmod(d + kStickRotationPi, kTwoPi);
  // fmod keeps the sign of its input, so negative results are lifted by a turn: -270° becomes
  // -90°, then 270°, and ends as 90°.
  if (r < 0.0f) r += kTwoPi;
  r -= kStickRotationPi;
  if (r <= -kStickRotationPi) r += kTwoPi;
  return r;
}

}  // namespace

StickRotationResult stick_rotation_step(StickRotationState& s, float x, float y, float rate,
                                        float dt, const StickRotationParams& p) {
  const float m = std::sqrt(x * x + y * y);
  if (p.deadzone > 0.0f && m <= p.deadzone) {
    // The stick at rest: everything starts afresh, except the held direction.
    const float locked_angle = s.locked_angle;
    const float gravity[3] = {s.gravity[0], s.gravity[1], s.gravity[2]};
    const bool gravity_known = s.gravity_known;
    s = StickRotationState{};
    s.locked_angle = locked_angle;
    s.gravity[0] = gravity[0];
    s.gravity[1] = gravity[1];
    s.gravity[2] = gravity[2];
    s.gravity_known = gravity_known;
    return {x, y, 0.0f, false, false};
  }

  const float omega = rate * 0.017453292f;
  if (p.relative) {
    if (p.return_s > 0.0f) {
      // The offset settles at rate x return_s, for example 40 °/s x 0.5 s = 20°. The exponential
      // form gives the same curve for any step length at a steady rate.
      const float k = std::exp(-dt / p.return_s);
      s.offset = (1.0f - k) * omega * p.return_s + s.offset * k;
    } else {
      s.offset = 0.0f;
    }
  } else {
    s.offset = wrap_pi(omega * dt + s.offset);
  }
  s.rate_abs += (std::fabs(rate) - s.rate_abs) * (1.0f - std::exp(-dt / 0.01f));
  const float offset_deg = s.offset * kStickRotationDegPerRad;

  if (m < 0.02f) {
    // Too small to have a direction of its own: turned by the offset, nothing tracked.
    s.locked = 0;
    s.takeover_timer = 0.0f;
    reset_filter(s);
    if (!(m > 0.0f)) return {0.0f, 0.0f, offset_deg, true, false};
    const float a = std::atan2(x, y) + s.offset;
    return {std::sin(a) * m, std::cos(a) * m, offset_deg, true, false};
  }

  // With x first, the angle is zero for a stick pushed up and grows to the right, which is why sin
  // gives x and cos gives y below.
  const float a = std::atan2(x, y);
  if (s.unwrap_primed != 0) {
    // Adding the wrapped difference makes a move from 179° to -179° count as 2°, not -358°.
    s.unwrapped_angle += wrap_pi(a - s.last_angle);
  } else {
    s.unwrap_primed = 1;
    s.unwrapped_angle = a;
  }
  s.last_angle = a;

  if (std::fabs(s.unwrapped_angle) > kUnwrapLimit) {
    const float w = std::trunc(s.unwrapped_angle / kTwoPi) * kTwoPi;
    s.unwrapped_angle -= w;
    // The filter's memory must shift by the same whole turns, or it would chase a jump of 64
    // turns.
    s.filtered_angle -= w;
    s.prev_raw -= w;
    if (s.locked != 0) s.locked_angle -= w;
  }

  float direction = s.unwrapped_angle;
  if (p.smooth_s > 0.0f) {
    const float u = s.unwrapped_angle;
    // Keeps the divisions below finite when dt is 0.
    const float e = std::max(dt, 0.000001f);
    if (s.filter_primed != 0) {
      s.velocity += ((u - s.prev_raw) / e - s.velocity) * (1.0f / (1.0f + 0.15915494f / e));
      s.prev_raw = u;
      // Faster turning raises the cut-off, so the filter smooths a steady stick but lags less
      // behind a quick one.
      const float fc =
          std::max(2.0f * std::fabs(s.velocity) + 1.0f / (kTwoPi * p.smooth_s), 0.000001f);
      s.filtered_angle += (u - s.filtered_angle) * (1.0f / (1.0f + 1.0f / (kTwoPi * fc * e)));
    } else {
      s.velocity = 0.0f;
      s.prev_raw = u;
      s.filter_primed = 1;
      s.filtered_angle = u;
    }
    direction = s.filtered_angle;
  } else {
    reset_filter(s);
  }

  if (p.takeover == 1) {
    if (m >= p.outer) {
      s.locked = 0;
      s.takeover_timer = 0.0f;
    } else if (s.locked == 0) {
      // One step at or below the threshold restarts the count. Once locked, a falling rate no
      // longer releases the direction.
      s.takeover_timer = p.takeover_dps < s.rate_abs ? s.takeover_timer + dt : 0.0f;
      if (s.takeover_timer >= 0.02f) {
        s.locked = 1;
        s.locked_angle = direction;
      }
    }
    if (s.locked != 0) direction = s.locked_angle;
  } else {
    s.locked = 0;
  }

  const float b = direction + s.offset;
  return {std::sin(b) * m, std::cos(b) * m, offset_deg, true, s.locked != 0};
}

}  // namespace tavix::graph
