/*
 * Holds the table of IMU pins and turns raw motion samples into the values those pins refer to.
 * Each sample yields three rotation rates directly; the other five readings come from a gravity
 * estimate that the gyro turns and the accelerometer slowly corrects. That estimate lives in the
 * caller's state, so one state must follow one stream of samples in order. Strength shaping is
 * separate and works on a stored pin value, using ranges read from node parameters.
 */
#include "tavix/core/imu_pins.h"

#include <algorithm>
#include <cmath>

namespace tavix::core {
namespace {

using enum ImuClass;
constexpr std::optional<float> kFull{};
constexpr std::optional<float> kPos{1.0f};
constexpr std::optional<float> kNeg{-1.0f};

// Each axis has three rows, one full and two halves, sharing the index that selects its reading.
// Lookups hand out pointers into this static table, so they stay valid.
constexpr std::array<ImuPinSpec, 24> kSpecs{{
    {kFull, "imu_gyro_pitch", "Gyro Pitch ↕", "P↕", Gyro, 0},
    {kPos, "imu_gyro_pitch_up", "Gyro Pitch Up", "P↑", Gyro, 0},
    {kNeg, "imu_gyro_pitch_down", "Gyro Pitch Down", "P↓", Gyro, 0},
    {kFull, "imu_gyro_yaw", "Gyro Yaw ↔", "Y↔", Gyro, 1},
    {kNeg, "imu_gyro_yaw_left", "Gyro Yaw Left", "Y←", Gyro, 1},
    {kPos, "imu_gyro_yaw_right", "Gyro Yaw Right", "Y→", Gyro, 1},
    {kFull, "imu_gyro_roll", "Gyro Roll ↔", "R↔", Gyro, 2},
    {kNeg, "imu_gyro_roll_left", "Gyro Roll Left", "R←", Gyro, 2},
    {kPos, "imu_gyro_roll_right", "Gyro Roll Right", "R→", Gyro, 2},
    {kFull, "imu_accel_ud", "Accel Up/Down", "↕", Accel, 3},
    {kPos, "imu_accel_up", "Accel Up", "↑", Accel, 3},
    {kNeg, "imu_accel_down", "Accel Down", "↓", Accel, 3},
    {kFull, "imu_accel_lr", "Accel Left/Right", "↔", Accel, 4},
    {kNeg, "imu_accel_left", "Accel Left", "←", Accel, 4},
    {kPos, "imu_accel_right", "Accel Right", "→", Accel, 4},
    {kFull, "imu_accel_fb", "Accel Forward/Backward", "F/B", Accel, 5},
    {kPos, "imu_accel_forward", "Accel Forward", "Fwd", Accel, 5},
    {kNeg, "imu_accel_backward", "Accel Backward", "Back", Accel, 5},
    {kFull, "imu_tilt_pitch", "Tilt Nose ↕", "N↕", Tilt, 6},
    {kPos, "imu_tilt_up", "Tilt Nose Up", "N↑", Tilt, 6},
    {kNeg, "imu_tilt_down", "Tilt Nose Down", "N↓", Tilt, 6},
    {kFull, "imu_tilt_roll", "Tilt Left/Right", "T↔", Tilt, 7},
    {kNeg, "imu_tilt_left", "Tilt Left", "T←", Tilt, 7},
    {kPos, "imu_tilt_right", "Tilt Right", "T→", Tilt, 7},
}};

float length3(const std::array<float, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// On entry out holds the default, which survives a missing, non-numeric or NaN parameter. A number
// outside the limits is clamped instead: a gyro range of 5 becomes 10.
void read_clamped(const NodeParams& params, std::string_view key, float lo, float hi, float& out) {
  const Json* v = find_param(params, key);
  if (v == nullptr || !v->is_number()) return;
  out = std::clamp(param_f32_not_nan(v, out), lo, hi);
}

}  // namespace

std::span<const ImuPinSpec> imu_pin_specs() {
  return kSpecs;
}

const ImuPinSpec* imu_pin_spec(std::string_view name) {
  if (name.size() < 4 || !name.starts_with("imu_")) return nullptr;
  for (const ImuPinSpec& s : kSpecs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

float imu_class_scale(ImuClass c) {
  switch (c) {
    case Gyro:
      return 360.0f;
    case Accel:
      return 1.0f;
    case Tilt:
      return 45.0f;
  }
  return 1.0f;
}

ImuPinRanges ImuPinRanges::from_params(const NodeParams& params) {
  ImuPinRanges r;
  // The lower limits of the three ranges stay above zero because imu_pin_strength divides by them.
  read_clamped(params, "imu_range_gyro", 10.0f, 2000.0f, r.gyro_range);
  read_clamped(params, "imu_range_accel", 0.05f, 8.0f, r.accel_range);
  read_clamped(params, "imu_range_tilt", 1.0f, 90.0f, r.tilt_range);
  read_clamped(params, "imu_log", -1.0f, 1.0f, r.curve);
  return r;
}

float ImuPinRanges::range_of(ImuClass c) const {
  switch (c) {
    case Gyro:
      return gyro_range;
    case Accel:
      return accel_range;
    case Tilt:
      return tilt_range;
  }
  return 1.0f;
}

std::array<float, 8> imu_readings(ImuTiltState& state, const std::array<float, 3>& gyro,
                                  const std::optional<std::array<float, 3>>& accel, float dt) {
  std::array<float, 8> r{};
  // Inputs are fractions of 2000 deg/s, so 0.01 means 20. The sensor order is roll, pitch, yaw,
  // unlike the order of the readings.
  const float pitch = gyro[1] * 2000.0f;
  const float yaw = gyro[2] * 2000.0f;
  const float roll = gyro[0] * 2000.0f;
  r[0] = pitch;
  r[1] = yaw;
  r[2] = roll;
  // Without an accelerometer sample the gravity state is left as it was, and readings 3 to 7 are
  // zero.
  if (!accel) return r;
  const std::array<float, 3> m{8.0f * (*accel)[0], -8.0f * (*accel)[1], -8.0f * (*accel)[2]};
  if (!state.initialized) {
    // The first usable sample seeds the estimate; below 0.1 g it gives no reliable direction, so
    // seeding waits for a later one.
    if (length3(m) < 0.1f) return r;
    state.gravity = m;
    state.initialized = true;
  }
  constexpr float kDegToRad = 0.01745329f;
  const std::array<float, 3> w{roll * kDegToRad, pitch * kDegToRad, yaw * kDegToRad};
  const std::array<float, 3>& s = state.gravity;
  const std::array<float, 3> cross{w[1] * s[2] - w[2] * s[1], w[2] * s[0] - w[0] * s[2],
                                   w[0] * s[1] - w[1] * s[0]};
  // Gravity is fixed in the world, so in the device's frame it turns against the rotation: one
  // Euler step of -w × s.
  std::array<float, 3> p{s[0] - dt * cross[0], s[1] - dt * cross[1], s[2] - dt * cross[2]};
  // Written as a negated equality so that the initial NaN in blend_dt forces the first
  // computation.
  if (!(dt == state.blend_dt)) {
    state.blend = 1.0f - std::exp(-2.0f * dt);
    state.blend_dt = dt;
  }
  const float alpha = state.blend;
  // Pulls the estimate towards the measurement with a time constant of 0.5 s; at dt = 1/128 alpha
  // is about 0.0155.
  for (int i = 0; i < 3; ++i) p[i] = p[i] + alpha * (m[i] - p[i]);
  state.gravity = p;
  r[3] = p[2] - m[2];
  r[4] = m[1] - p[1];
  r[5] = m[0] - p[0];
  const float n = length3(p);
  const float inv = 1.0f / n;
  // A zero-length estimate makes inv infinite, and the tilt readings then stay zero.
  if (std::isfinite(inv) && inv > 0.0f) {
    r[6] = 57.29578f * std::asin(std::clamp(p[0] / n, -1.0f, 1.0f));
    r[7] = -57.29578f * std::asin(std::clamp(p[1] / n, -1.0f, 1.0f));
  }
  return r;
}

float imu_pin_strength(const ImuPinRanges& ranges, const ImuPinSpec& spec, float value) {
  if (std::isnan(value)) return value;
  const float v = value * imu_class_scale(spec.imu_class);
  float s = std::clamp(std::fabs(v) / ranges.range_of(spec.imu_class), 0.0f, 1.0f);
  if (std::fabs(ranges.curve) >= 0.0001f) {
    const float c = std::clamp(ranges.curve, -1.0f, 1.0f);
    // The exponent runs from 1/8 at curve -1 to 8 at curve 1, so 0.5 becomes about 0.917 or
    // 0.0039. Both ends, 0 and 1, stay fixed.
    s = std::pow(s, std::exp2(3.0f * c));
  }
  // signbit also keeps the sign of -0.0, which a comparison with zero would lose.
  return std::signbit(v) ? -s : s;
}

}  // namespace tavix::core
