// The engine's motion records: where stick rotation moved a stick, the flick stick's pending
// axis events, and the inputs that gyro aiming reads by name, resolved once per profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/core/pin_key.h"
#include "tavix/graph/preprocess.h"

namespace pivora::engine {

// The stick that stick rotation has moved, and where to.
struct RotationOutput {
  Stick stick = Stick::right;
  float x = 0.0f;
  float y = 0.0f;
};

// The flick stick's axis events seen at one instant: bit 0 x, bit 1 y.
struct PendingStickSample {
  std::uint64_t time_ns = 0;
  std::uint8_t axes = 0;
};

// One input the profile names: the chord source pin its name stands for (nothing for an unknown
// name, which reads 0), and whether the profile names it at all.
struct NamedInput {
  bool set = false;
  std::optional<std::size_t> pin;  // its index among the chord source pins

  static NamedInput resolve(std::string_view name);
  static NamedInput resolve_optional(const std::optional<std::string>& name);
};

// The inputs the motion steps read, resolved when the engine is built.
struct MotionInputNames {
  NamedInput activation;
  NamedInput pause;
  NamedInput flick_enable;
  NamedInput flick_pause;
  NamedInput reset;
  NamedInput neutral;
  NamedInput trackball_x;
  NamedInput trackball_y;
  NamedInput rotation_x;  // the rotated stick's axes
  NamedInput rotation_y;
  std::vector<NamedInput> turns;
  // The gyro step reads no input (to switch on, pause or turn; no flick stick or stick aim), so
  // that it finds every level 0 and the flick gate shut; `always_on` its "always" activation.
  bool step_reads_nothing = false;
  bool always_on = false;

  static MotionInputNames resolve(const Gyro& gyro);
};

// An output that passes the sensor through to the virtual pad's own motion sensor.
inline bool is_passthrough(GyroOutput output) {
  return output == GyroOutput::ds4_imu || output == GyroOutput::dualsense_imu;
}

// A mouse or right-stick output (the outputs gyro aiming drives itself).
inline bool aims_itself(GyroOutput output) {
  return output == GyroOutput::mouse || output == GyroOutput::right_stick;
}

}  // namespace pivora::engine
