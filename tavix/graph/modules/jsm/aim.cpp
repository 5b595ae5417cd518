/*
 * Turns raw gyro and accelerometer samples into aim rates. `track_gravity` keeps a smoothed
 * gravity direction, and `jsm_gyro_to_mouse_axes` uses it, or the plain axis settings, to reduce
 * three gyro rates to an x/y pair of the form `gyro_aim_step` takes. That step runs the pair
 * through a fixed chain of stages, each working on what the one before left, with their memory
 * between ticks in `GyroAimState`. Values that feed back into that state pass through
 * `finite_or_zero` or a finiteness check, because a NaN in a recursive filter would otherwise stay
 * there.
 */
#include "tavix/graph/modules/jsm/aim.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavix/core/quat.h"
#include "tavix/graph/modules/jsm/numeric.h"

namespace tavix::graph::jsm {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float sign_of(float v) {
  return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

float dot(const JsmVec3& a, const JsmVec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

float norm(const JsmVec3& v) {
  return std::sqrt(dot(v, v));
}

JsmVec3 cross(const JsmVec3& a, const JsmVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The gravity-relative spaces; r is the sample as (g1, −g2, g0).
JsmPair space_transform(JsmGyroSpace space, const GravityEstimate& gravity, JsmVec3 r) {
  // Unusable gravity becomes the zero vector, which makes h, k and u zero further down. The player
  // spaces then still return the pitch −r.x with no turn, while the world spaces return 0 on both
  // axes.
  JsmVec3 d = gravity.valid ? gravity.direction : JsmVec3{};
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) d = {};
  // The lean and world-pitch terms fade out when gravity lies within about 7 degrees of axis 0.
  const float h =
      std::clamp((std::max(std::fabs(d.y), std::fabs(d.z)) - 0.125f) * 8.0f, 0.0f, 1.0f);
  // Axis 0 with its part along gravity removed, which relies on d being a unit vector. Its length
  // is 0 when gravity lies along axis 0, hence s_ok. For d = (−0.6, −0.8, 0) this gives (0.64,
  // −0.48, 0), normalized to (0.8, −0.6, 0).
  JsmVec3 s{1.0f - d.x * d.x, -d.x * d.y, -d.x * d.z};
  const float s_len = norm(s);
  const bool s_ok = s_len > 0.0f;
  if (s_ok) s = {s.x / s_len, s.y / s_len, s.z / s_len};
  // Perpendicular to both gravity and s: the axis that the two lean spaces measure rotation about.
  JsmVec3 u = cross(s, d);
  const float u_len = norm(u);
  const bool u_ok = s_ok && u_len > 0.0f;
  if (u_ok) u = {u.x / u_len, u.y / u_len, u.z / u_len};
  const float r12 = length2(r.y, r.z);
  const float world_pitch = s_ok ? -h * dot(s, r) : 0.0f;
  switch (space) {
    case JsmGyroSpace::PlayerTurn: {
      // k gives the direction of the turn and limits its size, but the size itself is the full
      // rate r12 as long as 2·|k| reaches it. With r = (2, −3, 1), gravity (0, −1, 0) gives k = 3
      // and the whole 3.16; gravity (0, 0, −1) gives k = −1 and a turn of −2.
      const float k = d.y * r.y + d.z * r.z;
      return {sign_of(k) * std::fmin(r12, 2.0f * std::fabs(k)), -r.x};
    }
    case JsmGyroSpace::PlayerLean: {
      if (!u_ok) return {0.0f, -r.x};
      // The same scheme as PlayerTurn about u instead of gravity, with the tighter factor 1.41:
      // the full rate needs |k| of at least about 0.71 of r12.
      const float k = u.y * r.y + u.z * r.z;
      return {h * sign_of(k) * std::fmin(r12, 1.41f * std::fabs(k)), -r.x};
    }
    case JsmGyroSpace::WorldTurn:
      return {dot(d, r), world_pitch};
    default:  // WorldLean
      return {u_ok ? h * dot(u, r) : 0.0f, world_pitch};
  }
}

float one_euro_step(OneEuroAxis& axis, float value, float dt, const JsmAccelSettings& accel) {
  // The step is a divisor below, so a dt of zero or nearly zero is raised to kMinStep.
  const float step = std::max(dt, kMinStep);
  const float derivative = axis.previous_raw_seeded ? (value - axis.previous_raw) / step : 0.0f;
  // The derivative is smoothed with a 1 Hz cutoff.
  const float alpha_d = 1.0f / (0.15915494f / step + 1.0f);
  axis.derivative = finite_or_zero(axis.derivative_seeded
                                       ? alpha_d * derivative + (1.0f - alpha_d) * axis.derivative
                                       : derivative);
  axis.derivative_seeded = true;
  // The faster the input changes, the higher the cutoff and the lighter the smoothing, which
  // trades jitter at rest against lag in motion. `fmax` also falls back to the floor when the sum
  // is NaN, and the floor keeps the division in the next line defined.
  const float cutoff =
      std::fmax(accel.one_euro_min_cutoff + accel.one_euro_speed_coeff * std::fabs(axis.derivative),
                kMinStep);
  // A low-pass weight from the time constant 1/(2π·cutoff). At a cutoff of 1 and a step of 1/128 s
  // it is 1/(20.37 + 1) = 0.0468, so an input falling from 10 to 0 gives 9.532 on the first step.
  const float alpha = 1.0f / (1.0f / (cutoff * 6.2831855f) / step + 1.0f);
  axis.filtered =
      finite_or_zero(axis.filtered_seeded ? alpha * value + (1.0f - alpha) * axis.filtered : value);
  axis.filtered_seeded = true;
  // The unfiltered value is kept, so the next derivative measures the input and not the filter's
  // own lag.
  axis.previous_raw = value;
  axis.previous_raw_seeded = true;
  return axis.filtered;
}

// A tracked axis glides at the decaying average of its ring, never faster than its cap; an
// untracked one records its value and passes it on.
float trackball_axis(std::array<float, kTrackballRingSize>& ring, std::uint64_t& index, float cap,
                     float value, bool tracked, std::size_t n, float decay) {
  if (tracked) {
    // The mean is taken before the decay, so the first tracked step glides at the undecayed
    // average. The gyro's current value is ignored while tracking.
    const float out = ring_mean(ring, 0, n, [](float v) { return v; });
    for (std::size_t i = 0; i < n; ++i) ring[i] = finite_or_zero(ring[i] * decay);
    return std::fabs(out) > cap ? std::copysign(cap, out) : out;
  }
  // The remainder only when the step passes the window's end (a division costs tens of cycles).
  const std::uint64_t next = index + 1;
  // Writes stay within the first n slots, the same ones the tracked branch averages. n must be at
  // least 1, since it divides here.
  index = next < n ? next : next % n;
  ring[index] = finite_or_zero(value);
  return value;
}

// 1 for a smoothing slot that adds anything but a zero to the ring's mean (a NaN counts).
int live_slot(const JsmPair& p) {
  return p.x == 0.0f && p.y == 0.0f ? 0 : 1;
}

float smoothstep(float m) {
  return (3.0f - 2.0f * m) * m * m;
}

}  // namespace

void GyroAimState::reset() {
  smooth_ring.fill({});
  trackball_x.fill(0.0f);
  trackball_y.fill(0.0f);
  smooth_index = trackball_x_index = trackball_y_index = 0;
  // Cleared together with the ring it counts. `gyro_aim_step` adjusts it slot by slot, so a
  // leftover count would never run down and the shortcut for an empty ring would stay off.
  smooth_ring_live = 0;
  trackball_cap_x = trackball_cap_y = 0.0f;
  decay = {};
  one_euro = {};
  decel_brake.clear();
  last = {};
}

void GyroAimState::restart() {
  // The vector is moved out before the assignment below replaces the whole state, and handed to
  // the constructor that takes a buffer; the default constructor would reserve a new one. `clear`
  // drops the flicks but keeps the capacity.
  std::vector<QueuedFlick> room = std::move(queued_flicks);
  room.clear();
  const bool skip = skip_empty_smooth_ring;
  *this = GyroAimState(std::move(room));
  skip_empty_smooth_ring = skip;
}

// The smoothing ring, the decaying smoother and the trackball rings with their caps keep their
// contents here, unlike in `GyroAimState::reset`.
void reset_gyro_filters(GyroAimState& state) {
  state.one_euro = {};
  state.decel_brake.clear();
  state.last = {};
}

void reset_flick_sticks(GyroAimState& state) {
  state.flick_sticks = {};
}

JsmPair jsm_gyro_to_mouse_axes(const JsmGyroSettings& gyro, const JsmMotionSettings& motion,
                               const JsmAccelSettings& accel, const GravityEstimate& gravity,
                               JsmVec3 sample) {
  const float g0 = finite_or_zero(sample.x);
  const float g1 = finite_or_zero(sample.y);
  const float g2 = finite_or_zero(sample.z);
  // A percentage turned into a negative factor: a contribution of 50 gives −0.5, so g0 = 1 and g2
  // = 3 yield x = 2.5 in the YawPlusRoll space.
  const float roll = accel.roll_contribution / -100.0f;
  switch (motion.gyro_space) {
    case JsmGyroSpace::YawPlusRoll:
      return {g2 + g0 * roll, -g1};
    case JsmGyroSpace::PlayerTurn:
    case JsmGyroSpace::PlayerLean:
    case JsmGyroSpace::WorldTurn:
    case JsmGyroSpace::WorldLean:
      // The roll contribution, the axis offset and the per-axis switches have no effect in these
      // four spaces.
      return space_transform(motion.gyro_space, gravity, {g1, -g2, g0});
    default:
      break;
  }
  // p and q are g0 and −g2, rotated by the offset when there is one. At 90 degrees a sample with
  // g0 = 1 and g2 = 3 becomes p = 3, q = 1. The roll term added to x further down uses the rotated
  // p.
  float p = g0;
  float q = -g2;
  if (motion.local_axis_offset != 0.0f) {
    const float a = motion.local_axis_offset * 0.017453292f;
    p = g0 * std::cos(a) + g2 * std::sin(a);
    q = g0 * std::sin(a) - g2 * std::cos(a);
  }
  const auto& fx = gyro.mouse_x_from_gyro;
  const auto& fy = gyro.mouse_y_from_gyro;
  float x = (fx[0] ? g1 : 0.0f) - (fx[1] ? q : 0.0f) - (fx[2] ? p : 0.0f);
  const float y = -(fy[0] ? g1 : 0.0f) + (fy[1] ? q : 0.0f) + (fy[2] ? p : 0.0f);
  x += p * roll;
  return {x, y};
}

JsmPair tiered_decay_smooth(DecaySmoother& smoother, float x, float y, float dt, float smooth_time,
                            float threshold) {
  // Switched off, the smoother drops its seed, so that it restarts from the current sample and not
  // from an old value.
  if (smooth_time <= 0.0f || threshold <= 0.0f) {
    smoother.seeded = false;
    return {x, y};
  }
  const float ratio = length2(x, y) / threshold;
  // w is the share that gets smoothed, falling from 1 at rest to 0 at the threshold. A speed of 2
  // against a threshold of 10 gives 0.8² = 0.64, so 1.28 goes to the smoother and 0.72 passes
  // directly.
  const float w = (1.0f - (ratio < 1.0f ? ratio : 1.0f)) * (1.0f - (ratio < 1.0f ? ratio : 1.0f));
  const JsmPair low{w * x, w * y};
  if (!smoother.seeded) {
    smoother.value = low;
    smoother.seeded = true;
  }
  // The time constant shrinks with w, so faster motion forgets the smoothed part sooner. At or
  // above the threshold tau is 0 and a is 1, which drops the stored value to 0 at once instead of
  // letting it trail behind a fast move.
  const float tau = smooth_time * w;
  const float a = tau <= 0.000001f ? 1.0f : 1.0f - std::exp(-dt / tau);
  smoother.value.x = finite_or_zero(smoother.value.x + a * (low.x - smoother.value.x));
  smoother.value.y = finite_or_zero(smoother.value.y + a * (low.y - smoother.value.y));
  return {x * (1.0f - w) + smoother.value.x, y * (1.0f - w) + smoother.value.y};
}

float gyro_cutoff_factor(float speed, float cutoff, float recovery) {
  // Speed 15 with a cutoff of 10 and a recovery of 20 gives 0.5, so the caller's 15 leaves as 7.5.
  if (recovery > cutoff) return std::clamp((speed - cutoff) / (recovery - cutoff), 0.0f, 1.0f);
  return (cutoff > 0.0f && speed < cutoff) ? 0.0f : 1.0f;
}

JsmPair angle_snap(const JsmAccelSettings& accel, float x, float y) {
  // A zero vector has no direction to snap, and the negated comparison also treats a NaN setting
  // as off.
  if (!(accel.angle_snap > 0.0f) || (x == 0.0f && y == 0.0f)) return {x, y};
  const float half_pi = kPi / 2.0f;
  // The absolute value folds all four quadrants into 0 to π/2, and `copysign` below restores the
  // side. x = 0 is set apart to avoid the division.
  const float theta = x == 0.0f ? half_pi : std::atan(std::fabs(y / x));
  const float r = length2(x, y);
  const float c = accel.angle_snap * (kPi / 180.0f);
  if (theta > half_pi - c) {
    const float l = accel.angle_snap_ease
                        ? smoothstep(std::clamp(1.0f - (half_pi - theta) / c, 0.0f, 1.0f))
                        : 1.0f;
    // A full snap puts the whole length on y, so (1, 10) becomes (0, 10.05) and loses no speed.
    // Easing blends linearly between the input and that point, which shortens the vector slightly.
    return {x * (1.0f - l), std::copysign(r, y) * l + y * (1.0f - l)};
  }
  if (theta < c) {
    const float l =
        accel.angle_snap_ease ? smoothstep(std::clamp(1.0f - theta / c, 0.0f, 1.0f)) : 1.0f;
    return {std::copysign(r, x) * l + x * (1.0f - l), y * (1.0f - l)};
  }
  return {x, y};
}

// speed is the excess over the low threshold. slider, the caller's 0 to 1 position between the
// thresholds, matters to the linear curve alone; the others work from speed and their own
// settings.
float AccelCurve::evaluate(const JsmAccelSettings& accel, float speed, float slider, float high,
                           float low, float high_sens) {
  switch (accel.accel_curve) {
    case JsmAccelCurveKind::Natural: {
      const float v = accel.natural_vhalf;
      if (v <= 0.0f) return high_sens;
      // The remaining gap to high_sens halves with every v of speed (0.693 is ln 2), so the curve
      // approaches high_sens without a threshold where it ends.
      return high_sens - (high_sens - low) * std::exp(speed * (-0.6931472f / v));
    }
    case JsmAccelCurveKind::Power: {
      if (accel.power_vref <= 0.0f) return high_sens;
      if (speed <= 0.0f || accel.power_exponent <= 0.0f) return low;
      const float t = std::clamp(
          1.0f - std::exp(-std::pow(speed / accel.power_vref, accel.power_exponent)), 0.0f, 1.0f);
      return low + (high_sens - low) * t;
    }
    case JsmAccelCurveKind::Quadratic: {
      if (high <= 0.0f || speed >= high) return high_sens;
      const float q = speed / high;
      return low + (high_sens - low) * q * q;
    }
    case JsmAccelCurveKind::Sigmoid: {
      const float w = accel.sigmoid_width > 0.0f ? accel.sigmoid_width : 0.000001f;
      const auto sigma = [&](float s) {
        return 1.0f / (1.0f + std::exp(-(s - accel.sigmoid_mid) / w));
      };
      // The raw sigmoid is already above 0 at rest. Subtracting that value and rescaling makes the
      // curve start exactly at low.
      const float t0 = sigma(0.0f);
      const float t =
          1.0f - t0 > 0.0f ? std::clamp((sigma(speed) - t0) / (1.0f - t0), 0.0f, 1.0f) : 0.0f;
      return low + (high_sens - low) * t;
    }
    case JsmAccelCurveKind::Jump: {
      const float tau = accel.jump_tau;
      if (tau <= 0.0f) return speed < high ? low : high_sens;
      // m is the exponential's value at speed 0, subtracted so that the curve starts at low and
      // reaches high_sens at high. When m is 1 there is no range left to divide by, and low is
      // returned.
      const float m = high > 0.0f ? std::exp(-high / tau) : 1.0f;
      if (1.0f - m <= 0.0f) return low;
      const float t =
          speed >= high ? 1.0f
                        : std::clamp((std::exp((speed - high) / tau) - m) / (1.0f - m), 0.0f, 1.0f);
      return low + (high_sens - low) * t;
    }
    default:  // Linear
      return high_sens * slider + (1.0f - slider) * low;
  }
}

DecelBrake::Result DecelBrake::update(const JsmAccelSettings& accel, float dt, float speed,
                                      float output_speed) {
  const float strength = std::clamp(accel.decel_brake_strength, 0.0f, 1.0f);
  if (!(strength > 0.0f)) {
    clear();
    return {1.0f, 0.0f};
  }
  for (std::size_t i = 0; i < count; ++i) ring[(head + i) % kCapacity].age += dt;
  // Entries are stored in order of age, so dropping from the head until one is at most 50 ms old
  // removes every expired one.
  while (count > 0 && ring[head].age > 0.05f) {
    head = static_cast<std::uint16_t>((head + 1) % kCapacity);
    --count;
  }
  if (count == kCapacity) {  // full: the oldest makes room
    head = static_cast<std::uint16_t>((head + 1) % kCapacity);
    --count;
  }
  ring[(head + count) % kCapacity] = {speed, 0.0f};
  ++count;
  // Searches from the newest entry back for the first that is at least 10 ms old. Without one,
  // past stays equal to speed, so the drop is 0 and the brake cannot engage on its first steps.
  float past = speed;
  for (std::size_t i = count; i-- > 0;) {
    const Entry& e = ring[(head + i) % kCapacity];
    if (e.age >= 0.01f) {
      past = e.speed;
      break;
    }
  }
  float k = 0.0f;
  if (output_speed >= 2.0f && output_speed <= 60.0f) {
    const float drop = std::max((past - speed) / 0.01f, 0.0f);
    // The threshold is a speed loss per 10 ms, turned into a rate like drop. With a threshold of
    // 20, t is 2000; a loss of 48 gives a drop of 4800 and k = 2800/5000 = 0.56. k reaches 1 at
    // 3.5 times the threshold.
    const float t = std::max(accel.decel_brake_threshold, 0.0f) / 0.01f;
    const float divisor = t == 0.0f ? 0.000001f : 2.5f * t;
    k = std::clamp((drop - t) / divisor, 0.0f, 1.0f);
  }
  // At k = 1 the level fills in 10 ms, and with k = 0 it empties in 6 ms. The level feeds into its
  // own next value, so the check below keeps a NaN from lasting.
  level = std::clamp(level + (k > 0.0f ? dt / 0.01f * k : -dt / 0.006f), 0.0f, 1.0f);
  if (!std::isfinite(level)) level = 0.0f;
  return {1.0f - strength * level, level};
}

void gyro_aim_step(GyroStepOutput& out, GyroAimState& state, const JsmGyroSettings& gyro,
                   const JsmVirtualStickSettings& sticks, const JsmAccelSettings& accel, float x,
                   float y, float dt, JsmVec3 raw, GyroActionSet actions, bool gyro_off,
                   std::optional<GyroCurveHook> curve_hook) {
  x = finite_or_zero(x);
  y = finite_or_zero(y);

  // 1-2. Smoothing below the threshold.
  const float smooth_time = gyro.gyro_smooth_time;
  const float threshold = gyro.gyro_smooth_threshold;
  if (accel.smoothing_decay) {
    const JsmPair v = tiered_decay_smooth(state.decay, x, y, dt, smooth_time, threshold);
    x = v.x;
    y = v.y;
  } else {
    // Unseeding lets the decaying smoother start afresh if the setting is switched back on.
    state.decay.seeded = false;
    const float magnitude = length2(x, y);
    const float half = threshold / 2.0f;
    float k;
    // k is the share that bypasses the ring: 0 up to half the threshold, 1 from the threshold on.
    // With a threshold of 10, a speed of 6 gives k = 0.2, so 1.2 passes directly and 4.8 goes into
    // the ring. A threshold of 0 takes the other branch, where k is 1.
    if (threshold > half) {
      k = std::clamp((magnitude - half) / (threshold - half), 0.0f, 1.0f);
    } else {
      k = magnitude < half ? 0.0f : 1.0f;
    }
    // The index runs backwards, so the newest sample is at smooth_index and older ones follow it.
    // Adding the size less one avoids going below zero in unsigned arithmetic.
    state.smooth_index = (state.smooth_index + kSmoothRingSize - 1) % kSmoothRingSize;
    JsmPair& slot = state.smooth_ring[state.smooth_index];
    const JsmPair low{(1.0f - k) * x, (1.0f - k) * y};
    // The count must change before the slot is overwritten, because it needs the old content to
    // subtract.
    state.smooth_ring_live =
        static_cast<std::uint16_t>(state.smooth_ring_live + live_slot(low) - live_slot(slot));
    slot = low;
    // Adding 0.0f is not idle: it turns a −0 from k * x into +0, as adding the ring's mean would,
    // so both branches agree bit for bit.
    if (state.smooth_ring_live == 0 && state.skip_empty_smooth_ring) {
      // Every slot is a zero of either sign: each lane of the mean stays +0.
      x = k * x + 0.0f;
      y = k * y + 0.0f;
    } else {
      const std::size_t n = sample_window(smooth_time, dt, kSmoothRingSize, false);
      const std::size_t start = static_cast<std::size_t>(state.smooth_index);
      x = k * x + ring_mean(state.smooth_ring, start, n, [](const JsmPair& p) { return p.x; });
      y = k * y + ring_mean(state.smooth_ring, start, n, [](const JsmPair& p) { return p.y; });
    }
  }

  // One Euro filter.
  if (accel.one_euro_filter) {
    x = one_euro_step(state.one_euro[0], x, dt, accel);
    y = one_euro_step(state.one_euro[1], y, dt, accel);
  } else {
    state.one_euro = {};
  }

  // Cutoff.
  const float speed = length2(x, y);
  // speed is taken after the filters but before the cutoff and the trackball. The brake and
  // out.speed both use this value, so out.speed can be above 0 while the cutoff holds the aim at
  // 0.
  const float c = gyro_cutoff_factor(speed, gyro.gyro_cutoff_speed, gyro.gyro_cutoff_recovery);
  if (c != 1.0f) {
    x *= c;
    y *= c;
  }

  // Trackball.
  const bool track_all = actions.contains(GyroAction::GyroTrackball);
  const bool track_x = track_all || actions.contains(GyroAction::GyroTrackX);
  const bool track_y = track_all || actions.contains(GyroAction::GyroTrackY);
  // The decay of a tracked ring; an untracked axis has no use for it.
  const float decay = track_x || track_y ? std::exp2(-dt * gyro.trackball_decay) : 0.0f;
  const std::size_t n_track = sample_window(0.125f, dt, kTrackballRingSize, false);
  // Both caps freeze as soon as either axis is tracked, and hold the rates of the last step on
  // which neither was. They must be set before the calls below, which limit the glide to them.
  if (!track_x && !track_y) {
    state.trackball_cap_x = std::fabs(x);
    state.trackball_cap_y = std::fabs(y);
  }
  x = trackball_axis(state.trackball_x, state.trackball_x_index, state.trackball_cap_x, x, track_x,
                     n_track, decay);
  y = trackball_axis(state.trackball_y, state.trackball_y_index, state.trackball_cap_y, y, track_y,
                     n_track, decay);

  // Gyro off: nothing moves, and the filters and the brake start afresh.
  if (gyro_off) {
    state.one_euro = {};
    state.decel_brake.clear();
    out = {};
    return;
  }

  // Inversion, once however many actions ask for it.
  const bool invert = actions.contains(GyroAction::GyroInvert);
  // A request to invert negates the axis setting once, so with a setting of −1 the two cancel out.
  x *= (invert || actions.contains(GyroAction::GyroInvX)) ? -gyro.gyro_axis_x : gyro.gyro_axis_x;
  y *= (invert || actions.contains(GyroAction::GyroInvY)) ? -gyro.gyro_axis_y : gyro.gyro_axis_y;

  // MIDI.
  if (sticks.gyro_output == JsmGyroOutput::Midi) {
    // MIDI takes the rates before brake, snap and sensitivity, with y flipped; raw is the caller's
    // unprocessed x rate.
    out.midi_x = finite_or_zero(x);
    out.midi_y = finite_or_zero(-y);
    out.raw = finite_or_zero(raw.x);
  } else {
    out.midi_x = out.midi_y = out.raw = 0.0f;
  }

  // 9-10. Brake and angle snap.
  const float factor = state.decel_brake.update(accel, dt, speed, length2(x, y)).factor;
  const JsmPair snapped = angle_snap(accel, x, y);
  x = snapped.x;
  y = snapped.y;
  const float m = length2(x, y);

  // Sensitivity.
  const float min_t = gyro.min_gyro_threshold;
  const float max_t = gyro.max_gyro_threshold;
  const float over = std::fmax(m - min_t, 0.0f);
  float slider;
  if (max_t > min_t) {
    slider = std::min(over / (max_t - min_t), 1.0f);
  } else {
    slider = over > 0.0f ? 1.0f : 0.0f;
  }
  float sens_x;
  float sens_y;
  if (curve_hook) {
    // The hook replaces the curve and scales the minimum sensitivities; the maximum ones are not
    // used then.
    const float s = (*curve_hook)(m, min_t);
    sens_x = s * gyro.min_gyro_sens.x;
    sens_y = s * gyro.min_gyro_sens.y;
  } else {
    sens_x = AccelCurve::evaluate(accel, over, slider, max_t, gyro.min_gyro_sens.x,
                                  gyro.max_gyro_sens.x);
    sens_y = AccelCurve::evaluate(accel, over, slider, max_t, gyro.min_gyro_sens.y,
                                  gyro.max_gyro_sens.y);
  }

  // Aim rate.
  float ax = x * sens_x;
  float ay = y * sens_y;
  if (factor < 1.0f) {
    ax *= factor;
    ay *= factor;
  }
  out.aim_x = finite_or_zero(ax);
  out.aim_y = finite_or_zero(ay);
  out.speed = finite_or_zero(speed);
}

std::optional<GravityEstimate> track_gravity(GravityTracker& tracker, std::optional<JsmVec3> accel,
                                             float dt) {
  if (accel) {
    const float len = norm(*accel);
    // A vector this short, or a non-finite one, gives no usable direction; the tracked value then
    // stays as it was.
    if (std::isfinite(len) && len > 0.01f) {
      // Normalizing first makes each sample count by direction alone, whatever the accelerometer's
      // unit or a jolt's strength.
      const JsmVec3 a{accel->x / len, accel->y / len, accel->z / len};
      if (!tracker.seeded) {
        tracker.value = a;
        tracker.seeded = true;
      } else {
        const float e = 1.0f - std::exp(-2.0f * dt);  // a 0.5 s time constant
        tracker.value.x += e * (a.x - tracker.value.x);
        tracker.value.y += e * (a.y - tracker.value.y);
        tracker.value.z += e * (a.z - tracker.value.z);
      }
    }
  }
  if (!tracker.seeded) return std::nullopt;
  const float len = norm(tracker.value);
  // Blending nearly opposite directions can shrink the tracked vector to almost nothing, which
  // leaves no direction to report. The negated comparison catches NaN as well.
  if (!(len >= 0.01f)) return std::nullopt;
  // An accelerometer at rest reads upwards, against gravity, hence the minus signs. The division
  // restores unit length, which blending does not preserve.
  JsmVec3 g{-tracker.value.x / len, -tracker.value.y / len, -tracker.value.z / len};
  if (tracker.calibration) {
    // The calibration turns the returned estimate and not the tracked value, so a changed
    // calibration takes effect on the next call without blending in.
    const auto r = core::rotate_vector(*tracker.calibration, {g.x, g.y, g.z});
    g = {r[0], r[1], r[2]};
  }
  return GravityEstimate{g, true};
}

}  // namespace tavix::graph::jsm
