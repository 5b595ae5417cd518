// Gyro to stick rotation: the direction of a held stick turns with the controller's yaw, by the
// integrated angle (absolute) or by an angle that follows the rate and springs back (relative).
// Takeover freezes the stick's own direction while the controller turns fast, so the gyro alone
// steers. The step is shared by the graph module "module.stick_rotation", the mapping engine's
// motion handling and the compatibility node, each with settings from its own configuration.
#pragma once

#include <cstdint>

namespace tavix::graph {

struct StickRotationParams {
  bool relative = false;      // the offset follows the rate instead of integrating it
  float return_s = 0.0f;      // relative mode's time constant, seconds
  std::int32_t takeover = 0;  // 1 enables takeover
  float takeover_dps = 0.0f;  // rotation speed above which takeover arms
  float outer = 0.0f;         // stick magnitude at or beyond which takeover releases
  float deadzone = 0.0f;      // stick magnitude at or below which everything resets
  float smooth_s = 0.0f;      // time constant of the stick-angle filter (0 = off)
};

struct StickRotationState {
  std::int32_t locked = 0;      // 1 while takeover holds the stick direction
  float locked_angle = 0.0f;    // the held direction, radians (unwrapped)
  float filtered_angle = 0.0f;  // output of the stick-angle filter
  float velocity = 0.0f;        // the filter's angular velocity estimate
  float prev_raw = 0.0f;        // the filter's previous input
  std::uint8_t filter_primed = 0;
  float offset = 0.0f;           // rotation applied to the stick, radians
  float unwrapped_angle = 0.0f;  // continuous stick angle, radians
  float last_angle = 0.0f;       // previous raw stick angle
  float rate_abs = 0.0f;         // smoothed magnitude of the rotation rate, °/s
  float takeover_timer = 0.0f;   // seconds the rate has been above takeover_dps
  std::uint8_t unwrap_primed = 0;

  // The graph module's gravity estimate (accelerometer direction), once one was seen.
  float gravity[3] = {0.0f, 0.0f, 0.0f};
  bool gravity_known = false;
};

struct StickRotationResult {
  float x = 0.0f;  // the rotated stick
  float y = 0.0f;
  float offset_deg = 0.0f;
  bool active = false;
  bool locked = false;
};

// One step: the stick (x, y) turned by the rotation rate (°/s) integrated over dt seconds.
StickRotationResult stick_rotation_step(StickRotationState& state, float x, float y, float rate,
                                        float dt, const StickRotationParams& params);

}  // namespace tavix::graph
