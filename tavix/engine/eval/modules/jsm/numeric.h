// Small numeric helpers shared by the legacy-mapper math.
#pragma once

#include <cmath>
#include <cstddef>

namespace tavix::engine::eval::jsm {

// The least time step the filters divide by.
inline constexpr float kMinStep = 0.000001f;

inline float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

inline float length2(float x, float y) {
  return std::sqrt(x * x + y * y);
}

// The number of samples that cover `span` seconds at steps of `dt`: whole samples (rounded up
// when `round_up`), at most `cap`, and 1 when that is 0 or not a number.
inline std::size_t sample_window(float span, float dt, std::size_t cap, bool round_up) {
  const float q = span / (dt > kMinStep ? dt : kMinStep);
  const float whole = round_up ? std::ceil(q) : std::floor(q);
  if (!(whole >= 1.0f)) return 1;
  if (whole >= static_cast<float>(cap)) return cap;
  return static_cast<std::size_t>(whole);
}

}  // namespace tavix::engine::eval::jsm
