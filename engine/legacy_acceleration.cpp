#include "engine/legacy_acceleration.h"

#include <algorithm>

namespace pivora::engine {

std::vector<std::array<float, 2>> sample_legacy_acceleration(const LegacyAcceleration& state,
                                                             std::size_t n) {
  n = std::max<std::size_t>(n, 2);
  const tavix::graph::jsm::JsmAccelSettings& s = state.settings;
  const float range = std::max(
      {500.0f, state.full_dps, s.power_vref, s.sigmoid_mid + s.sigmoid_width, s.natural_vhalf});
  // The ramp's slider runs from the start speed to the full speed, but the aim step hands the
  // curves their threshold (quadratic, jump) as the full speed itself, over a speed already
  // counted above the start: the sampler does the same, so the chart bends where aiming does.
  const float ramp = state.full_dps - state.start_dps;
  const float cap = state.full_dps;
  const float gate = std::clamp(state.speed_gate, 0.0f, 1.0f);
  std::vector<std::array<float, 2>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float speed = static_cast<float>(i) * range / static_cast<float>(n - 1);
    const float over = std::max(speed - state.start_dps, 0.0f);
    const float slider = ramp > 0.0f ? std::min(over / ramp, 1.0f) : (over > 0.0f ? 1.0f : 0.0f);
    const float m =
        tavix::graph::jsm::AccelCurve::evaluate(s, over, slider, cap, state.low, state.high);
    out.push_back({speed, m * gate});
  }
  return out;
}

}  // namespace pivora::engine
