// The left and right sticks of a virtual pad, built from what a JoyShockMapper configuration
// routes to them: the gyro, the flick stick, physical sticks in the pad-stick, angle-to-axis and
// wind modes, and the motion stick's steering. Rates become deflection through the virtual
// stick calibration, and each output is shaped by its side's undeadzone and unpower so that the
// game's own stick deadzone and curve are countered.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/fn_ref.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {

// The wound-up angle of each side in degrees, kept between ticks by the caller.
struct WindState {
  float left = 0.0f;
  float right = 0.0f;
};

struct SteerInput {
  bool present = false;
  float sign = 1.0f;       // −1 or +1
  float magnitude = 0.0f;  // 0 to 1
};

// The engine's own stick curve for one side.
struct StickCurveHook {
  FnRef<float(float)> forward;  // fraction of full speed -> deflection
  FnRef<float(float)> inverse;  // physical travel -> fraction of full speed
};

struct JsmVirtualSticks {
  std::optional<JsmPair> left;
  std::optional<JsmPair> right;
};

// Builds both virtual sticks. `sticks` are the five stick records of the analog step (the left
// and right ones are read); `gyro_rate` and `flick_turn` are in degrees per second. A zero input
// gives a centred stick in every mode, and a non-finite deflection is written as 0.
void jsm_virtual_sticks(JsmVirtualSticks& out, WindState& wind,
                        const JsmVirtualStickSettings& settings, float dt,
                        std::span<const AimStickInput> sticks, float travel_power,
                        JsmPair gyro_rate, JsmPair flick_turn, SteerInput steer,
                        std::array<const StickCurveHook*, 2> hooks = {nullptr, nullptr});

}  // namespace tavix::graph::jsm
