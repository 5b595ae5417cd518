// Validation of the gyro section's large sub-records (motion, acceleration curve, legacy aim
// response), of per-device sensor calibrations, and the questions the engine asks of a
// profile's motion settings.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// Custom filters first (their error unchanged), then input names, exclusive options, ranges,
// mode rules, and each motion binding and turn.
Check validate_motion_config(const MotionConfig& motion);
Check validate_gyro_acceleration(const GyroAcceleration& acceleration);
Check validate_jsm_response(const JsmResponse& response);

// Offsets, scales, six-face readings, axis signs, a proper rotation as mounting, noise floors.
Check validate_sensor_calibration(const SensorCalibration& calibration);

// The profile needs accelerometer samples (sensor passthrough, a gravity-based space, tilt or
// acceleration bindings, filters that ask for it, or drift correction outside pointer mode).
bool profile_needs_accelerometer(const Gyro& gyro);

// Raw motion is forwarded to a virtual controller, by the base profile or by any layer.
bool profile_uses_sensor_passthrough(const Profile& profile);

nlohmann::json serialize_edge_mode(EdgeMode mode);

}  // namespace pivora::engine
