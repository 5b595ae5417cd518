// The legacy mapper's gyro acceleration as a chart samples it: a speed multiplier rising from a
// low end at the start speed to a high end by the curve model of its settings.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "tavix/graph/modules/jsm/aim.h"

namespace pivora::engine {

struct LegacyAcceleration {
  float low = 1.0f;        // the multiplier at and below the start speed
  float high = 1.0f;       // the multiplier the curve reaches
  float start_dps = 0.0f;  // °/s
  float full_dps = 0.0f;   // °/s; counted above the start speed it is the curve's cap
  tavix::graph::jsm::JsmAccelSettings settings;
  float speed_gate = 1.0f;  // the share of the multiplier the speed gate lets through, 0 to 1
};

// `n` (at least 2) pairs (speed °/s, multiplier) for the speeds i × R / (n − 1), R the largest of
// 500 and the curve's own scales (full speed, power reference, sigmoid middle plus width,
// natural half speed), so every model shows its shape.
std::vector<std::array<float, 2>> sample_legacy_acceleration(const LegacyAcceleration& state,
                                                             std::size_t n);

}  // namespace pivora::engine
