// The motion-aim unit: gyro aiming and flick stick the way the legacy aim math computes them.
// It holds the legacy settings filled from the profile's gyro section, the aim state, the
// legacy analog state that reads the flick stick, and its own sensor-fusion object. One unit
// per engine, owned through a single allocation.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/gamepad_motion.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/pad.h"
#include "tavix/graph/modules/stick_rotation/stick_rotation.h"

namespace pivora::engine {

namespace jsm = tavix::graph::jsm;

// The legacy settings record and the values that have no field in it.
struct LegacyAimSettings {
  jsm::JsmSettings jsm;
  // The stick that flicks and aims: its mode and flick margin live in jsm.sticks.
  Stick flick_stick = Stick::right;
  float flick_margin = 0.0f;
  std::optional<RightStickCurve> right_stick_curve;
  std::optional<std::vector<FloatPair>> accel_bezier_points;
  // The custom acceleration curve, when the profile draws one (gain by speed).
  Curve accel_curve = Curve::linear;
  std::vector<tavix::graph::curves::CurvePoint> accel_points;
  float flick_speed_ratio = 0.0f;
  float fast_multiplier = 1.0f;
  bool auto_calibrate = false;

  const jsm::JsmStickConfig& flick_config() const {
    return flick_stick == Stick::left ? jsm.sticks.left_stick : jsm.sticks.right_stick;
  }
};

// min(0.9999999, max(0, (1 - flick deadzone) / (1 - d))): how far inside the rim a conditioned
// flick stick counts as pushed out.
float flick_margin(const Flick& flick, float stick_deadzone);

// The legacy settings of a gyro section; `flick_deadzone` is the effective deadzone of the
// flick stick.
LegacyAimSettings legacy_aim_settings(const Gyro& gyro, float flick_deadzone);

struct GamepadMotionDeleter {
  void operator()(GamepadMotion* m) const { gamepad_motion_destroy(m); }
};

struct MotionAim {
  LegacyAimSettings settings;
  jsm::GyroAimState aim;
  std::uint64_t samples = 0;
  std::uint64_t ticks = 0;
  jsm::JsmAnalogState analog;
  std::unique_ptr<GamepadMotion, GamepadMotionDeleter> fusion;
  // The legacy buttons held in the last aim step (the trackball flags).
  jsm::GyroActionSet held;
  // Whether gyro aiming was on in the last aim step.
  bool gyro_active = false;
  // A flick stored by the event path, consumed by the next tick.
  std::optional<jsm::JsmPair> flick_sample;
  bool had_stick_sample = false;
  jsm::AimTickOutput last;
  // The pad's right stick as the last flick and stick-aim tick drives it (gyro rate, flick turns
  // and stick aim routed to that stick); absent when the tick did not run or routes nothing
  // there. The output assembly takes it in place of the pad's own right stick.
  std::optional<jsm::JsmPair> stick_output;
  jsm::WindState wind;
  tavix::graph::StickRotationState rotation;
};

// A new unit: settings, aim state, fusion object (whose failed creation is an internal fault),
// analog state and zeroed counters.
std::unique_ptr<MotionAim> build_motion_aim(const Gyro& gyro, float flick_deadzone);

// The gain of the profile's own acceleration curve at a speed (°/s): the custom points, or the
// Bezier curve looked up on x. Only for the custom and bezier curves.
float custom_accel_gain(const LegacyAimSettings& settings, float speed);

}  // namespace pivora::engine
