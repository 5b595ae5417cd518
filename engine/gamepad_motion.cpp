#include "engine/gamepad_motion.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "tavix/core/quat.h"

namespace pivora::engine {
namespace {

using tavix::core::Quat;

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegToRad = kPi / 180.0f;

float len(const MotionVec& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// v / |v|, or v itself when it has no length.
MotionVec unit(const MotionVec& v) {
  const float l = len(v);
  if (l == 0.0f) return v;
  return {v[0] / l, v[1] / l, v[2] / l};
}

MotionVec sub(const MotionVec& a, const MotionVec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

MotionVec scale(const MotionVec& a, float k) {
  return {a[0] * k, a[1] * k, a[2] * k};
}

// The vector part of d* ⊗ (0, v) ⊗ d: v seen from a frame that turned by d.
MotionVec turn_back(const Quat& d, const MotionVec& v) {
  const Quat p{v[0], v[1], v[2], 0.0f};
  const Quat r = tavix::core::quat_mul(tavix::core::quat_mul(tavix::core::quat_conj(d), p), d);
  return {r.x, r.y, r.z};
}

void climb_tolerance(StillnessState& s, const MotionSettings& c, float dt) {
  s.tolerance = std::min(s.tolerance + c.tolerance_climb * dt, c.tolerance_max);
}

void empty_window(StillnessState& s) {
  s.window_samples = 0;
  s.window_time = 0.0f;
}

void add_still_sample(StillnessState& s, const MotionVec& gyro, const MotionVec& accel, float dt) {
  if (s.window_samples == 0 && s.window_time == 0.0f) {
    s.gyro_min = s.gyro_max = s.gyro_mean = gyro;
    s.accel_min = s.accel_max = s.accel_mean = accel;
    s.window_start_accel = accel;
    s.window_samples = 1;
    s.window_time = dt;
    return;
  }
  s.window_samples += 1;
  s.window_time += dt;
  const auto n = static_cast<float>(s.window_samples);
  for (int i = 0; i < 3; ++i) {
    s.gyro_min[i] = std::min(s.gyro_min[i], gyro[i]);
    s.gyro_max[i] = std::max(s.gyro_max[i], gyro[i]);
    s.gyro_mean[i] += (gyro[i] - s.gyro_mean[i]) / n;
    s.accel_min[i] = std::min(s.accel_min[i], accel[i]);
    s.accel_max[i] = std::max(s.accel_max[i], accel[i]);
    s.accel_mean[i] += (accel[i] - s.accel_mean[i]) / n;
  }
}

void update_still_calibration(GamepadMotion& m, const MotionVec& gyro, const MotionVec& accel,
                              float dt) {
  const MotionSettings& c = m.settings;
  StillnessState& s = m.stillness;
  add_still_sample(s, gyro, accel, dt);
  if (s.window_samples < c.still_min_samples || s.window_time < c.still_min_window) {
    climb_tolerance(s, c, dt);
    return;
  }
  bool still = true;
  for (int i = 0; i < 3; ++i) {
    // Written so that a NaN spread counts as unsteady.
    if (!(s.gyro_max[i] - s.gyro_min[i] <= c.still_gyro_spread * s.tolerance)) still = false;
    if (!(s.accel_max[i] - s.accel_min[i] <= c.still_accel_spread * s.tolerance)) still = false;
  }
  if (!still) {
    if (s.still_time > 0.0f) {
      s.tolerance = std::max(s.tolerance - c.tolerance_drop, 1.0f);
      s.still_time = 0.0f;
    } else {
      climb_tolerance(s, c, dt);
    }
    empty_window(s);
    return;
  }
  if (s.window_time < c.still_apply_window) {
    climb_tolerance(s, c, dt);
    return;
  }

  s.still_time = std::min(s.still_time + dt, c.still_ease_in);
  const float ease = s.still_time / c.still_ease_in;
  const float h = c.still_half_time * s.confidence;
  const float decay = h > 0.0f ? std::exp2(-ease * dt / h) : 0.0f;
  GyroCalibration& cal = m.calibration;
  const auto count = static_cast<float>(std::max(cal.sample_count, 1));
  const MotionVec o = scale(cal.offset_sum, 1.0f / count);
  const MotionVec& mean = s.gyro_mean;
  MotionVec next{};
  for (int i = 0; i < 3; ++i) next[i] = mean[i] + (o[i] - mean[i]) * decay;
  s.confidence = std::min(s.confidence + c.confidence_rate * dt, 1.0f);

  // The turn the accelerometer saw across the window: a slow turn of a resting controller is
  // not offset. About gravity the accelerometer sees no turn, so axes close to it keep the mean.
  const MotionVec a0 = unit(s.window_start_accel);
  const MotionVec a1 = unit(accel);
  const tavix::core::Vec3 cv = tavix::core::cross({a1[0], a1[1], a1[2]}, {a0[0], a0[1], a0[2]});
  MotionVec r{cv.x, cv.y, cv.z};
  const float cl = len(r);
  if (cl > 0.0f) {
    const float cosine = std::clamp(a1[0] * a0[0] + a1[1] * a0[1] + a1[2] * a0[2], -1.0f, 1.0f);
    r = scale(r, std::acos(cosine) * 180.0f / kPi / s.window_time / cl);
  }
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(a1[i]) <= 0.7f) {
      const float target = mean[i] - r[i];
      next[i] = target + (o[i] - target) * decay;
    }
  }
  cal.offset_sum = next;
  cal.accel_magnitude_sum = len(s.accel_mean);
  cal.sample_count = 1;
}

void update_gravity(GamepadMotion& m, const MotionVec& g, const MotionVec& a, float G, float dt) {
  const MotionSettings& c = m.settings;
  GravityState& st = m.gravity;
  // Each length is taken once and reused where the steps below would take it again.
  const float gl = len(g);
  const float omega = gl * kDegToRad;
  Quat d = tavix::core::kQuatIdentity;
  if (gl != 0.0f) {
    const MotionVec n{g[0] / gl, g[1] / gl, g[2] / gl};
    const float half = omega * dt * 0.5f;
    const float sn = std::sin(half);
    d = {n[0] * sn, n[1] * sn, n[2] * sn, std::cos(half)};
  }
  const float al = len(a);
  if (al == 0.0f) {
    st.gravity = turn_back(d, st.gravity);
    return;
  }
  st.smoothed_accel = turn_back(d, st.smoothed_accel);
  const float k = st.shake_half_time > 0.0f ? std::exp2(-dt / st.shake_half_time) : 0.0f;
  st.shakiness = std::max(len(sub(a, st.smoothed_accel)), st.shakiness * k);
  for (int i = 0; i < 3; ++i) st.smoothed_accel[i] = a[i] + (st.smoothed_accel[i] - a[i]) * k;
  st.gravity = turn_back(d, st.gravity);

  const MotionVec target = scale({a[0] / al, a[1] / al, a[2] / al}, -G);
  const MotionVec delta = sub(target, st.gravity);
  const float e = len(delta);
  const MotionVec u = e == 0.0f ? delta : MotionVec{delta[0] / e, delta[1] / e, delta[2] / e};
  const float t =
      std::clamp((st.shakiness - c.shake_low) / (c.shake_high - c.shake_low), 0.0f, 1.0f);
  float speed =
      c.still_correction_speed + (c.shaky_correction_speed - c.still_correction_speed) * t;
  const float lower = std::max(c.min_correction_speed, c.gyro_speed_factor * omega);
  if (speed > lower) {
    const float t2 = std::clamp((e - c.error_low) / (c.error_high - c.error_low), 0.0f, 1.0f);
    speed = lower + (speed - lower) * t2;
  }
  const MotionVec s = scale(u, speed * dt);
  if (len(s) < e) {
    for (int i = 0; i < 3; ++i) st.gravity[i] += s[i];
  } else {
    st.gravity = target;
  }
}

void process_motion(GamepadMotion& m, const MotionVec& gyro, const MotionVec& accel, float dt,
                    bool auto_calibrate) {
  if (gyro[0] == 0.0f && gyro[1] == 0.0f && gyro[2] == 0.0f && accel[0] == 0.0f &&
      accel[1] == 0.0f && accel[2] == 0.0f) {
    return;
  }
  if (auto_calibrate) {
    update_still_calibration(m, gyro, accel, dt);
  } else {
    empty_window(m.stillness);
  }
  const MotionVec calibrated = sub(gyro, m.offset());
  update_gravity(m, calibrated, accel, m.gravity_length(), dt);
  m.calibrated_gyro = calibrated;
}

}  // namespace

MotionVec GamepadMotion::offset() const {
  if (calibration.sample_count <= 0) return {};
  return scale(calibration.offset_sum, 1.0f / static_cast<float>(calibration.sample_count));
}

float GamepadMotion::gravity_length() const {
  if (calibration.sample_count <= 0) return 1.0f;
  return calibration.accel_magnitude_sum / static_cast<float>(calibration.sample_count);
}

GamepadMotion* gamepad_motion_create() {
  return new (std::nothrow) GamepadMotion();
}

void gamepad_motion_destroy(GamepadMotion* motion) {
  delete motion;
}

void gamepad_motion_reset(GamepadMotion* motion) {
  motion->settings = MotionSettings{};
  motion->calibration = GyroCalibration{};
  motion->calibrated_gyro = {};
  motion->gravity.gravity = {};
  motion->gravity.smoothed_accel = {};
  motion->gravity.shakiness = 0.0f;
}

void gamepad_motion_step(GamepadMotion* motion, const MotionVec& gyro, const MotionVec& accel,
                         float dt, bool auto_calibrate, MotionVec& out_gyro,
                         MotionVec& out_gravity) {
  process_motion(*motion, gyro, accel, dt, auto_calibrate);
  out_gyro = motion->calibrated_gyro;
  out_gravity = motion->gravity.gravity;
}

}  // namespace pivora::engine
