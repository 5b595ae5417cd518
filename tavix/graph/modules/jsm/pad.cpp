/*
 * Computes the deflection of both virtual sticks for one tick. jsm_virtual_sticks sums the gyro
 * and flick rates by side, lets physical sticks in the pad modes set their side's result, then
 * maps the rates of sides that no Stick-mode stick took up. Rates go through map_rate, the other
 * modes through Shaping::shape. A nullopt result means the side has no value, which differs from a
 * centred stick. WindState carries over between ticks, so the function should run once per tick
 * with that tick's dt.
 */
#include "tavix/graph/modules/jsm/pad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavix/graph/modules/jsm/numeric.h"

namespace tavix::graph::jsm {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The undeadzone and unpower of one side.
struct Shaping {
  float inner;
  float span;
  float up;  // the unpower exponent, 1 for none

  explicit Shaping(const JsmVirtualStickSide& side)
      : inner(side.undeadzone_inner),
        span(1.0f - side.undeadzone_outer - side.undeadzone_inner),
        up(side.unpower == 0.0f ? 1.0f : side.unpower) {}

  // A magnitude 0 to 1 as deflection; 0 stays at the centre rather than at the undeadzone.
  float shape(float a) const {
    if (a == 0.0f) return 0.0f;
    const float p = std::pow(a, 1.0f / up);
    // With inner 0.2, span 0.7 and no unpower, 0.5 gives 0.2 + 0.35 = 0.55. Full magnitude returns
    // 1 itself, not inner + span = 0.9.
    return p < 1.0f ? inner + p * span : p;
  }
};

JsmPair finite_pair(JsmPair p) {
  return {finite_or_zero(p.x), finite_or_zero(p.y)};
}

// A rate (degrees per second) as deflection; y is turned so that a positive rate points down.
std::optional<JsmPair> map_rate(JsmPair q, float calibration, const Shaping& shaping,
                                const StickCurveHook* hook) {
  const float r = length2(q.x, q.y);
  const float f = std::min(r / calibration, 1.0f);
  if (hook) {
    if (r == 0.0f) return JsmPair{};
    const float h = hook->forward(f);
    return finite_pair({q.x / r * h, -q.y / r * h});
  }
  if (shaping.span <= 0.0f) return std::nullopt;
  const float p = std::pow(f, 1.0f / shaping.up);
  // Fractions of 1% or less count as rest, which also keeps r = 0 out of the division below. The
  // negated test catches NaN too.
  if (!(p > 0.01f)) return JsmPair{};
  const float scale = (shaping.inner + p * shaping.span) / r;
  return finite_pair({q.x * scale, -q.y * scale});
}

}  // namespace

void jsm_virtual_sticks(JsmVirtualSticks& out, WindState& wind,
                        const JsmVirtualStickSettings& settings, float dt,
                        std::span<const AimStickInput> sticks, float travel_power,
                        JsmPair gyro_rate, JsmPair flick_turn, SteerInput steer,
                        std::array<const StickCurveHook*, 2> hooks) {
  const float calibration = settings.virtual_stick_calibration;
  const std::array<Shaping, 2> shaping{Shaping(settings.left), Shaping(settings.right)};
  const std::array<float, 2> scale{settings.left.virtual_scale, settings.right.virtual_scale};

  // 1. Rate sources.
  std::array<JsmPair, 2> q{};
  std::array<bool, 2> has_rate{};
  const auto add_rate = [&](JsmGyroOutput output, JsmPair rate) {
    if (output != JsmGyroOutput::LeftStick && output != JsmGyroOutput::RightStick) return;
    const std::size_t s = output == JsmGyroOutput::LeftStick ? 0 : 1;
    q[s].x += finite_or_zero(rate.x);
    q[s].y += finite_or_zero(rate.y);
    // Set even for a zero rate, so a routed but motionless gyro can still give a centred stick in
    // step 3.
    has_rate[s] = true;
  };
  add_rate(settings.gyro_output, gyro_rate);
  add_rate(settings.flick_stick_output, flick_turn);
  std::array<std::optional<JsmPair>, 2> result{};
  std::array<bool, 2> passed{};
  float* wound[2] = {&wind.left, &wind.right};

  // 2. The left and right physical sticks.
  for (std::size_t i = 0; i < 2 && i < sticks.size(); ++i) {
    const AimStickInput& stick = sticks[i];
    const JsmStickModeCode code = stick.mode.code;
    if (code != JsmStickModeCode::Stick && code != JsmStickModeCode::AngleToAxis &&
        code != JsmStickModeCode::Wind && code != JsmStickModeCode::Steer) {
      continue;
    }
    // The mode's side picks the output, so the left stick may drive the right one. If both pick
    // the same side, the later result replaces the earlier.
    const std::size_t s = stick.mode.side == 0 ? 0 : 1;
    const Shaping& sh = shaping[s];
    const StickCurveHook* hook = hooks[s];
    const float t = finite_or_zero(stick.travel);
    switch (code) {
      case JsmStickModeCode::Stick: {
        // This stick's rate starts from q[s], so step 3 must not map the side again from q alone.
        passed[s] = true;
        if (!(calibration > 0.0f) || (!hook && sh.span <= 0.0f)) {
          result[s] = std::nullopt;
          break;
        }
        JsmPair rate = q[s];
        if (t > 0.0f) {
          // Undoes the shaping: with inner 0.2, span 0.7 and unpower 2, travel 0.55 gives 0.5
          // squared = 0.25, which map_rate turns back into 0.55 when the scale is 1 and no other
          // rate is added.
          const float r = hook ? hook->inverse(t)
                               : std::pow(std::clamp((t - sh.inner) / sh.span, 0.0f, 1.0f), sh.up);
          const float speed = r * calibration * scale[s];
          if (speed > 0.0f) {
            // The current position over its travel is the stick's direction.
            rate.x += stick.position.x / t * speed;
            rate.y += -stick.position.y / t * speed;
          }
        }
        result[s] = map_rate(rate, calibration, sh, hook);
        break;
      }
      case JsmStickModeCode::AngleToAxis: {
        if (sh.span <= 0.0f) {
          result[s] = std::nullopt;
          break;
        }
        const bool x_axis = stick.mode.axis == 1;
        const float px = stick.position.x;
        const float py = stick.position.y;
        const float angle = x_axis ? std::atan2(px, std::fabs(py)) : std::atan2(py, std::fabs(px));
        const float d = std::fabs(angle) * (180.0f / kPi);
        const float dz_inner = settings.angle_to_axis_deadzone_inner;
        const float range = 90.0f - settings.angle_to_axis_deadzone_outer - dz_inner;
        // With both deadzones at 5, range is 80 and a tilt of 45 degrees gives 40 / 80 = 0.5. If
        // the deadzones leave no range, this becomes a switch at the inner one.
        const float v = range > 0.0f ? std::clamp((d - dz_inner) / range, 0.0f, 1.0f)
                                     : (d > dz_inner ? 1.0f : 0.0f);
        const float a = std::pow(t, travel_power) * v;
        const float value = std::copysign(sh.shape(a), angle);
        result[s] = finite_pair(x_axis ? JsmPair{value, 0.0f} : JsmPair{0.0f, value});
        break;
      }
      case JsmStickModeCode::Wind: {
        // Refers into the caller's WindState and is updated before the span check below, so
        // winding goes on even when the side yields no value.
        float& angle = *wound[s];
        const JsmPair& prev = stick.previous_position;
        if ((prev.x != 0.0f || prev.y != 0.0f) && t > 0.0f) {
          float delta =
              std::atan2(-stick.position.x, stick.position.y) - std::atan2(-prev.x, prev.y);
          // Takes the short way round when the stick crosses straight down: a jump of -340 degrees
          // becomes +20.
          if (delta > kPi) delta -= 2.0f * kPi;
          if (delta < -kPi) delta += 2.0f * kPi;
          angle += delta * t * (-180.0f / kPi);  // turning clockwise winds up
        }
        if (t < 1.0f) {
          // Unwinding is fastest at the centre: travel 0.5, rate 1800 and dt 0.01 take off 9
          // degrees. It stops at 0 instead of crossing to the other side.
          const float u = (1.0f - t) * settings.unwind_rate * dt;
          angle = u >= std::fabs(angle) ? 0.0f : angle - std::copysign(u, angle);
        }
        // The angle is kept for later ticks, where a NaN would persist.
        angle = finite_or_zero(angle);
        float a;
        if (settings.wind_stick_range > 0.0f) {
          const float power = settings.wind_stick_power == 0.0f ? 1.0f : settings.wind_stick_power;
          // The range covers both directions, hence the 2: with range 900 and power 1, 225 degrees
          // gives 0.5.
          a = std::min(std::pow(2.0f * std::fabs(angle) / settings.wind_stick_range, power), 1.0f);
        } else {
          a = angle != 0.0f ? 1.0f : 0.0f;
        }
        if (sh.span <= 0.0f) {
          result[s] = std::nullopt;
          break;
        }
        result[s] = finite_pair({std::copysign(sh.shape(a), angle), 0.0f});
        break;
      }
      default: {  // Steer
        if (!steer.present || sh.span <= 0.0f) {
          result[s] = std::nullopt;
          break;
        }
        result[s] = finite_pair({steer.sign * sh.shape(finite_or_zero(steer.magnitude)), 0.0f});
        break;
      }
    }
  }

  // 3. Gyro and flick outputs of sides that no stick passed through.
  for (std::size_t s = 0; s < 2; ++s) {
    // A rate mapped here replaces what a wind, steer or angle-to-axis stick set for the side;
    // Stick mode has already combined the two.
    if (!has_rate[s] || passed[s]) continue;
    result[s] =
        calibration > 0.0f ? map_rate(q[s], calibration, shaping[s], hooks[s]) : std::nullopt;
  }
  out.left = result[0];
  out.right = result[1];
}

}  // namespace tavix::graph::jsm
