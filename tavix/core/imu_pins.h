// The 24 IMU direction pins (rotation speed, linear acceleration and tilt, each as a signed
// axis or one of its halves), the estimator that turns one motion sample into their eight axis
// readings, and the shaping of a reading into a binding's 0..1 strength.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "tavix/core/node_params.h"

namespace tavix::core {

enum class ImuClass : std::uint8_t { Gyro, Accel, Tilt };

struct ImuPinSpec {
  std::optional<float> half_sign;  // absent for a full signed axis
  std::string_view name;
  std::string_view display_name;
  std::string_view short_label;
  ImuClass imu_class;
  std::uint8_t axis;  // index into the eight readings
};

std::span<const ImuPinSpec> imu_pin_specs();
const ImuPinSpec* imu_pin_spec(std::string_view name);
inline bool is_imu_pin(std::string_view name) {
  return imu_pin_spec(name) != nullptr;
}

// Degrees per second, g and degrees per 1.0 of a stored pin value.
float imu_class_scale(ImuClass c);

struct ImuPinRanges {
  float gyro_range = 360.0f;
  float accel_range = 1.0f;
  float tilt_range = 45.0f;
  float curve = 0.0f;

  static ImuPinRanges from_params(const NodeParams& params);
  float range_of(ImuClass c) const;
};

// The gravity estimate a node keeps between evaluations.
struct ImuTiltState {
  std::array<float, 3> gravity{};
  bool initialized = false;
  // The estimate's blend for the interval it last ran with: samples come at one rate, so the
  // exponential is worked out again only when the interval changes.
  float blend_dt = std::numeric_limits<float>::quiet_NaN();
  float blend = 0.0f;
};

// Readings: 0 gyro pitch, 1 yaw, 2 roll (deg/s); 3 accel up/down, 4 left/right, 5
// forward/backward (g, gravity removed); 6 tilt pitch, 7 tilt roll (degrees).
std::array<float, 8> imu_readings(ImuTiltState& state, const std::array<float, 3>& gyro,
                                  const std::optional<std::array<float, 3>>& accel, float dt);

// The shaped strength, -1..1, with the sign of the stored value.
float imu_pin_strength(const ImuPinRanges& ranges, const ImuPinSpec& spec, float value);

}  // namespace tavix::core
