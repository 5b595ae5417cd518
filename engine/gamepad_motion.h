// Gyro auto-calibration and gravity tracking for one controller's motion samples. The object
// learns the gyro's resting offset while the controller lies still (only in steps that ask for
// it) and tracks gravity in the sensor frame by fusing the gyro with the accelerometer. It is
// fixed-size: nothing is allocated after creation, and a step does only float math.
//
// Units: gyro in degrees per second, acceleration in g, time in seconds.
#pragma once

#include <array>
#include <cstdint>

namespace pivora::engine {

using MotionVec = std::array<float, 3>;

// Set at creation and on reset; nothing else changes them.
struct MotionSettings {
  std::int32_t still_min_samples = 10;
  float still_min_window = 0.5f;    // s
  float still_apply_window = 2.0f;  // s
  float tolerance_max = 2.0f;
  float tolerance_climb = 0.1f;  // per s
  float tolerance_drop = 0.1f;
  float still_ease_in = 3.0f;           // s
  float still_half_time = 0.1f;         // s
  float confidence_rate = 1.0f;         // per s
  float still_gyro_spread = 1.2f;       // deg/s
  float still_accel_spread = 0.015f;    // g
  float shake_high = 0.4f;              // g
  float shake_low = 0.01f;              // g
  float still_correction_speed = 1.0f;  // g/s
  float shaky_correction_speed = 0.1f;  // g/s
  float gyro_speed_factor = 0.1f;       // per rad/s
  float error_low = 0.05f;              // g
  float error_high = 0.25f;             // g
  float min_correction_speed = 0.01f;   // g/s
};

struct GravityState {
  MotionVec gravity{};         // g, opposite to what a resting sensor measures
  MotionVec smoothed_accel{};  // g
  float shakiness = 0.0f;      // g, peak-held
  float shake_half_time = 0.25f;
};

struct GyroCalibration {
  MotionVec offset_sum{};
  float accel_magnitude_sum = 0.0f;
  std::int32_t sample_count = 0;
};

struct StillnessState {
  MotionVec gyro_min{};
  MotionVec gyro_max{};
  MotionVec gyro_mean{};
  MotionVec accel_min{};
  MotionVec accel_max{};
  MotionVec accel_mean{};
  MotionVec window_start_accel{};
  std::int32_t window_samples = 0;
  float window_time = 0.0f;
  float confidence = 0.0f;
  float tolerance = 1.0f;
  float still_time = 0.0f;
};

struct GamepadMotion {
  MotionSettings settings;
  MotionVec calibrated_gyro{};
  GravityState gravity;
  GyroCalibration calibration;
  StillnessState stillness;

  // The offset in force: the calibration's mean, or zero before any update.
  MotionVec offset() const;
  // The learned length of gravity, 1 g before any update.
  float gravity_length() const;
};

// A new object, or nullptr when memory runs out.
GamepadMotion* gamepad_motion_create();
void gamepad_motion_destroy(GamepadMotion* motion);
// Restores the settings and forgets the offset and the gravity estimate; the stillness window,
// its tolerance and the confidence carry over.
void gamepad_motion_reset(GamepadMotion* motion);
// One sample. A sample without an accelerometer reading passes accel (0, 0, 0) and
// auto_calibrate false.
void gamepad_motion_step(GamepadMotion* motion, const MotionVec& gyro, const MotionVec& accel,
                         float dt, bool auto_calibrate, MotionVec& out_gyro,
                         MotionVec& out_gravity);

}  // namespace pivora::engine
