/*
 * Turns one tick of gyro and stick input into mouse counts, stick turn and gyro outputs.
 * jsm_aim_tick advances the clock, updates the gyro result, handles both sticks, plays back queued
 * flicks and then sums everything into AimTickOutput. Flick progress, smoothing rings, stick
 * acceleration and the last gyro result live in GyroAimState, so the same state has to be carried
 * from tick to tick. Flicks have two playback forms: an eased angle converted to counts, or a
 * constant turn rate when the output is a virtual stick.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/numeric.h"

namespace tavix::graph::jsm {

namespace {

constexpr float kAimTickPi = std::numbers::pi_v<float>;
constexpr float kDegreesPerRadian = 57.2957764f;
constexpr float kFlickEngage = 1.0f;  // travel that starts a flick
constexpr float kFlickStay = 0.9f;    // travel that keeps the stick engaged

// The rotation outputs and PsMotion are not stick outputs here, so a flick sent to PsMotion takes
// the same eased, count-based path as the mouse.
bool is_stick_output(JsmGyroOutput o) {
  return o == JsmGyroOutput::LeftStick || o == JsmGyroOutput::RightStick;
}

bool gyro_is_off(const JsmGyroSettings& gyro, std::span<const AimStickInput, 2> sticks,
                 GyroActionSet actions, JsmPressedQuery is_pressed) {
  bool off = false;
  if (gyro.gyro_button) {
    const JsmGyroButton& button = gyro.gyro_button->button;
    bool pressed = false;
    switch (button.kind) {
      case JsmGyroButton::Kind::LeftStick:
        pressed = sticks[0].engaged;
        break;
      case JsmGyroButton::Kind::RightStick:
        pressed = sticks[1].engaged;
        break;
      case JsmGyroButton::Kind::Target:
        pressed = is_pressed(button.target);
        break;
      case JsmGyroButton::Kind::None:
        break;
    }
    // GYRO_OFF turns the gyro off while held; GYRO_ON keeps it off unless held.
    off = pressed != (gyro.gyro_button->mode == JsmGyroButtonMode::GyroOn);
  }
  // Actions override the button, and GyroOff is tested last, so it wins when both actions are
  // present. With no button and no actions the gyro stays on.
  if (actions.contains(GyroAction::GyroOn)) off = false;
  if (actions.contains(GyroAction::GyroOff)) off = true;
  return off;
}

// The playback fraction of a flick: elapsed over its duration, 1 (done) once the duration is
// reached or when it is not a finite positive time, so no flick plays for ever.
float flick_fraction(double elapsed, float duration) {
  if (!std::isfinite(duration) || !(duration > 0.0f)) return 1.0f;
  const double t = elapsed / static_cast<double>(duration);
  return t >= 1.0 ? 1.0f : static_cast<float>(t);
}

struct FlickConstants {
  float counts_per_degree;
  float per_radian;  // counts per radian, or 1 for a stick output
  float lower;       // rotation smoothing thresholds
  float upper;
  std::size_t window;  // rotation samples averaged
};

// Rotation of an engaged stick with soft-tier smoothing of small turns.
float flick_rotation(FlickStickState& f, const AimStickInput& stick, float angle,
                     const FlickConstants& k) {
  const float prev = std::atan2(-stick.previous_position.x, stick.previous_position.y);
  // Wraps the change into -pi to pi so that crossing the back of the stick stays a small turn.
  // From 170 to -170 degrees the raw difference is -340; adding 180 gives -160, fmod leaves it,
  // adding 360 gives 200, and subtracting 180 gives 20.
  float delta = std::fmod(angle - prev + kAimTickPi, 2.0f * kAimTickPi);
  if (delta < 0.0f) delta += 2.0f * kAimTickPi;
  delta -= kAimTickPi;
  const float v = -delta * k.per_radian;
  // The ring fills backwards, so the newest sample sits at ring_index and older ones follow it.
  // Adding the size minus one avoids stepping below zero.
  f.ring_index = (f.ring_index + kFlickRingSize - 1) % kFlickRingSize;
  // Splits the turn between direct output and the ring. With thresholds of 0.02 and 0.04, a turn
  // of 0.03 gives w = 0.5: half goes out now and half is averaged. Equal thresholds, as from an
  // override of 0, skip the division and send everything directly.
  const float w = k.lower < k.upper
                      ? std::clamp((std::fabs(v) - k.lower) / (k.upper - k.lower), 0.0f, 1.0f)
                      : 1.0f;
  f.rotation_ring[f.ring_index] = finite_or_zero((1.0f - w) * v);
  return v * w + ring_mean(f.rotation_ring, static_cast<std::size_t>(f.ring_index), k.window,
                           [](float r) { return r; });
}

// The unit of stick_turn depends on the output: degrees per second for a stick output, an amount
// for this tick for PsMotion.
struct FlickResult {
  float mouse_x = 0.0f;
  float stick_turn = 0.0f;
};

FlickResult flick_stick(FlickStickState& f, const AimStickInput& stick, double time, float dt,
                        const JsmGyroSettings& gyro, const JsmVirtualStickSettings& out_settings,
                        const FlickConstants& k) {
  const JsmGyroOutput output = out_settings.flick_stick_output;
  const bool stick_output = is_stick_output(output);
  const JsmStickModeCode mode = stick.mode.code;
  float rotation = 0.0f;
  const float threshold = f.engaged ? kFlickStay : kFlickEngage;
  // The two thresholds give hysteresis: travel of 0.95 keeps an engaged stick engaged but cannot
  // start a flick, so jitter near the rim does not retrigger it.
  const bool past = f.engaged ? stick.travel > threshold : stick.travel >= threshold;
  if (past) {
    // Zero is straight forward and pushing left is positive. Rightward mouse movement is positive,
    // hence the sign flips in the rotation and playback code.
    float angle = std::atan2(-stick.position.x, stick.position.y);
    if (!f.engaged) {
      f.engaged = true;
      if (mode != JsmStickModeCode::RotateOnly) {
        float step = 0.0f;
        if (gyro.flick_snap_mode == JsmFlickSnapMode::Four) step = kAimTickPi / 2.0f;
        if (gyro.flick_snap_mode == JsmFlickSnapMode::Eight) step = kAimTickPi / 4.0f;
        if (step > 0.0f) {
          const float strength = gyro.flick_snap_strength;
          // Strength blends the snapped and real angles. With four directions, 80 degrees becomes
          // 90 at strength 1 and 85 at strength 0.5. The deadzone is tested on this blended angle,
          // not on the raw one.
          angle = std::round(angle / step) * step * strength + angle * (1.0f - strength);
        }
        if (std::fabs(angle) * kDegreesPerRadian < gyro.flick_deadzone_angle) angle = 0.0f;
        f.flick_start = time;
        f.flick_target = finite_or_zero(angle);
        f.flick_progress = 0.0f;
        f.flicking = true;
        // Drops smoothed rotation left from the previous engagement, which would otherwise leak
        // into the turn after this flick.
        f.rotation_ring.fill(0.0f);
        f.ring_index = 0;
      }
    } else if (mode != JsmStickModeCode::FlickOnly) {
      rotation = flick_rotation(f, stick, angle, k);
      // per_radian is 1 for stick outputs, so rotation is in radians per tick here and becomes
      // degrees per second.
      if (stick_output) rotation = rotation * 180.0f / (std::max(dt, kMinStep) * kAimTickPi);
    }
  } else {
    f.engaged = false;
  }

  FlickResult result;
  // Playback runs whether or not the stick is still engaged, so a flick finishes after release. On
  // the tick that starts it, elapsed is 0 and nothing moves yet.
  const double elapsed = time - f.flick_start;
  if (!stick_output) {
    float duration = std::max(gyro.flick_time, kMinStep);
    if (f.flick_target != 0.0f) {
      // Smaller flicks take less time when the exponent is positive: a quarter turn with exponent
      // 1 and a flick_time of 0.1 s lasts 0.05 s.
      duration *= std::pow(std::fabs(f.flick_target) / kAimTickPi, gyro.flick_time_exponent);
    }
    const float t = flick_fraction(elapsed, duration);
    if (t >= 1.0f) f.flicking = false;
    const float before = 1.0f - f.flick_progress;
    const float after = 1.0f - t;
    // Emits only the part of the ease-out curve passed since the last tick. Going from progress 0
    // to 0.5 yields 1 - 0.25 = 75% of the angle, and 0.5 to 1 yields the other 25%, so the steps
    // add up to the full target.
    const float step = f.flick_target * (before * before - after * after) * k.counts_per_degree *
                       -kDegreesPerRadian;
    f.flick_progress = t;
    const float total = rotation + step;
    if (output == JsmGyroOutput::PsMotion) {
      result.stick_turn = total;
    } else {
      result.mouse_x = total;
    }
  } else {
    // The calibration is the turn rate at full deflection in degrees per second. At 360, a quarter
    // turn needs 0.25 s of constant turning.
    const float speed = out_settings.virtual_stick_calibration * kAimTickPi / 180.0f;
    const float needed = speed > 0.0f ? std::fabs(f.flick_target) / speed : 0.0f;
    float turn = 0.0f;
    if (std::isfinite(needed) && static_cast<double>(needed) >= elapsed) {
      f.flicking = needed > 0.0f;
      if (needed > 0.0f) {
        if (f.flick_target > 0.0f) turn -= out_settings.virtual_stick_calibration;
        if (f.flick_target < 0.0f) turn += out_settings.virtual_stick_calibration;
      }
    } else {
      f.flicking = false;
    }
    result.stick_turn = rotation + turn;
  }
  return result;
}

}  // namespace

// Sticks and flicks always advance by dt; gyro_dt is read only in NewSampleOwnDt mode.
void jsm_aim_tick(AimTickOutput& out, GyroAimState& state, const JsmGyroSettings& gyro,
                  const JsmMotionSettings& motion, const JsmVirtualStickSettings& sticks_out,
                  const JsmAccelSettings& accel, const GravityEstimate& gravity, float dt,
                  JsmVec3 sample, std::span<const AimStickInput, 2> sticks, GyroActionSet actions,
                  JsmPressedQuery is_pressed, JsmGyroTickMode mode, float gyro_dt) {
  // 1-2. Time and whether the gyro is off.
  state.time += static_cast<double>(dt);
  const bool gyro_off = gyro_is_off(gyro, sticks, actions, is_pressed);

  // Gyro.
  float gyro_step = 0.0f;
  switch (mode) {
    case JsmGyroTickMode::NewSample:
    case JsmGyroTickMode::NewSampleOwnDt: {
      gyro_step = mode == JsmGyroTickMode::NewSample ? dt : gyro_dt;
      const JsmPair v = jsm_gyro_to_mouse_axes(gyro, motion, accel, gravity, sample);
      gyro_aim_step(state.last, state, gyro, sticks_out, accel, v.x, v.y, gyro_step, sample,
                    actions, gyro_off);
      break;
    }
    case JsmGyroTickMode::Reset:
      state.reset();
      break;
    default:
      if (gyro_off) reset_gyro_filters(state);
      break;
  }

  // Per-tick constants.
  const float c = gyro.real_world_calibration / std::max(gyro.in_game_sens, kMinStep);
  FlickConstants k;
  k.counts_per_degree = c;
  // A stick output keeps rotation in radians, which puts the smoothing thresholds below in radians
  // too.
  k.per_radian = is_stick_output(sticks_out.flick_stick_output) ? 1.0f : kDegreesPerRadian * c;
  if (gyro.rotate_smooth_override < 0.0f) {
    k.lower = 0.02f * k.per_radian;
    k.upper = 0.04f * k.per_radian;
  } else {
    k.lower = k.per_radian * gyro.rotate_smooth_override;
    k.upper = 2.0f * k.per_radian * gyro.rotate_smooth_override;
  }
  k.window = sample_window(0.064f, dt, kFlickRingSize, true);

  // Sticks.
  float mouse_x = 0.0f;
  float mouse_y = 0.0f;
  float stick_turn = 0.0f;
  for (std::size_t i = 0; i < 2; ++i) {
    const AimStickInput& stick = sticks[i];
    FlickStickState& f = state.flick_sticks[i];
    switch (stick.mode.code) {
      case JsmStickModeCode::Aim: {
        if (!stick.at_edge) f.stick_accel = 1.0f;
        const float px = stick.position.x;
        const float py = stick.position.y;
        // Leaves the switch before the division by r, which would be 0 / 0 for a centred stick.
        if (px == 0.0f && py == 0.0f) break;
        // A stored 0 counts as no acceleration yet, so zeroed state does not freeze the stick.
        const float accel_now = f.stick_accel == 0.0f ? 1.0f : f.stick_accel;
        const float r = length2(px, py);
        // The power shapes the length while px / r and py / r keep the direction: r = 0.5 with
        // power 2 gives 0.25.
        const float p = std::pow(r, gyro.stick_power);
        mouse_x += px / r * p * gyro.stick_sens.x * c * accel_now * dt * gyro.stick_axis_x;
        mouse_y += py / r * p * gyro.stick_sens.y * c * accel_now * dt * gyro.stick_axis_y;
        if (stick.at_edge) {
          const float next = accel_now + gyro.stick_acceleration_rate * dt;
          // std::min would return a NaN first argument, and the stored value would then spoil
          // later ticks.
          f.stick_accel = std::isnan(next) ? gyro.stick_acceleration_cap
                                           : std::min(next, gyro.stick_acceleration_cap);
        } else {
          f.stick_accel = accel_now;
        }
        break;
      }
      case JsmStickModeCode::MouseArea:
        // Follows the change in raw position, so a stick held still adds nothing and recentring
        // undoes the movement.
        mouse_x += (stick.raw.x - stick.previous_raw.x) * gyro.mouse_ring_radius;
        mouse_y += (stick.raw.y - stick.previous_raw.y) * gyro.mouse_ring_radius;
        break;
      case JsmStickModeCode::Flick:
      case JsmStickModeCode::FlickOnly:
      case JsmStickModeCode::RotateOnly: {
        const FlickResult r = flick_stick(f, stick, state.time, dt, gyro, sticks_out, k);
        mouse_x += r.mouse_x;
        stick_turn += r.stick_turn;
        break;
      }
      default:
        break;
    }
  }

  // Queued flicks.
  float queued_mouse = 0.0f;
  float queued_turn = 0.0f;
  const bool stick_flicks = is_stick_output(sticks_out.flick_stick_output);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.queued_flicks.size(); ++i) {
    QueuedFlick& q = state.queued_flicks[i];
    bool finished;
    if (!stick_flicks) {
      // An own_time is used as given; only the shared flick_time is scaled by angle. Queued angles
      // are in degrees, with positive turning the mouse right.
      const float duration = q.own_time
                                 ? std::max(*q.own_time, kMinStep)
                                 : std::max(gyro.flick_time, kMinStep) *
                                       std::pow(std::fabs(q.angle * 0.017453292f) / kAimTickPi,
                                                gyro.flick_time_exponent);
      const float e = flick_fraction(state.time - q.start, duration);
      const float before = 1.0f - q.progress;
      const float after = 1.0f - e;
      queued_mouse += (before * before - after * after) * q.angle * c;
      q.progress = e;
      finished = e >= 1.0f;
    } else {
      float rate = std::max(sticks_out.virtual_stick_calibration, 0.0f);
      if (q.own_time && *q.own_time > 0.0f) {
        // own_time can only slow the turn: 90 degrees in 0.5 s asks for 180 per second, but a
        // calibration of 100 still limits it to 100.
        rate = std::min(rate, std::fabs(q.angle) / *q.own_time);
      }
      const float remaining = std::max(std::fabs(q.angle) - q.turned, 0.0f);
      const float step = std::min(rate * dt, remaining);
      q.turned += step;
      // Converts the clipped step back to a rate, so the final tick turns slower instead of
      // overshooting.
      if (dt > 0.0f) queued_turn += std::copysign(step, q.angle) / dt;
      // A zero rate also ends the flick, as it could never complete and would stay queued.
      finished = !(rate > 0.0f && remaining - step > 0.0001f);
    }
    // Compacts in place, preserving order. kept never exceeds i, so no unread entry is
    // overwritten.
    if (!finished) state.queued_flicks[kept++] = q;
  }
  state.queued_flicks.resize(kept);

  // Output.
  const bool gyro_ran =
      mode == JsmGyroTickMode::NewSample || mode == JsmGyroTickMode::NewSampleOwnDt;
  const GyroStepOutput& last = state.last;
  const JsmGyroOutput gyro_output = sticks_out.gyro_output;
  if (gyro_output == JsmGyroOutput::Mouse) {
    // Zero without a new sample, so that the stored aim rate is not applied to the mouse again.
    const float t = gyro_ran ? gyro_step : 0.0f;
    mouse_x += last.aim_x * c * t;
    mouse_y -= last.aim_y * c * t;
  } else {
    // Clears the stick contributions as well; queued_mouse is added afterwards and still goes out.
    mouse_x = 0.0f;
    mouse_y = 0.0f;
  }
  out.mouse_x = finite_or_zero(mouse_x + queued_mouse);
  out.mouse_y = finite_or_zero(mouse_y);
  out.stick_turn = finite_or_zero(stick_turn + queued_turn);
  // Uses the stored result even on ticks without a sample, unlike gyro_rotation below, which falls
  // to 0 then.
  out.gyro_stick = is_stick_output(gyro_output) ? JsmPair{last.aim_x, last.aim_y} : JsmPair{};
  out.reserved = 0.0f;
  out.gyro_rotation = (gyro_ran && (gyro_output == JsmGyroOutput::LeftStickRotation ||
                                    gyro_output == JsmGyroOutput::RightStickRotation))
                          ? last.aim_x
                          : 0.0f;
  out.midi_x = last.midi_x;
  out.midi_y = last.midi_y;
  out.raw = last.raw;
  out.gyro_speed = last.speed;
}

}  // namespace tavix::graph::jsm
