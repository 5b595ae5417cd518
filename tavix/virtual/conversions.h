// Clamped, truncating conversions of input values into report fields. NaN, which no clamp
// orders, counts as the value's rest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavix::virtual_devices {

// clamp(v, -1, 1) × 32767, truncated.
inline std::int16_t stick_i16(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

// clamp(v, 0, 1) × 255, truncated.
inline std::uint8_t trigger_u8(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

// (clamp(v, -1, 1) + 1) × 0.5 × 255, truncated; `invert` for axes whose up is low.
inline std::uint8_t axis_u8(float v, bool invert) {
  if (std::isnan(v)) return 0x7F;
  const float c = std::clamp(v, -1.0f, 1.0f);
  return static_cast<std::uint8_t>(((invert ? -c : c) + 1.0f) * 0.5f * 255.0f);
}

// Rounds half away from zero and clamps to the signed 16-bit range (NaN gives 0).
inline std::int16_t round_i16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

// floor(t × num / den) without overflow for any 64-bit t.
inline std::uint64_t scaled_floor(std::uint64_t t, std::uint64_t num, std::uint64_t den) {
  return (t / den) * num + (t % den) * num / den;
}

}  // namespace tavix::virtual_devices
