// Instants on the engine's clock: seconds as the refresh keeps them, nanoseconds as events carry.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace pivora::engine {

// A longer gap between two refreshes restarts the swipe detection.
inline constexpr std::uint64_t kSwipeGapNs = 100'000'000;

inline std::uint64_t seconds_to_ns(double seconds) {
  const double ns = seconds * 1e9;
  if (!(ns > 0.0)) return 0;
  if (ns >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  // Rounded, not cut: an instant in nanoseconds comes back from seconds a hair short, and cut
  // it would read as a nanosecond earlier than the same instant taken directly.
  return static_cast<std::uint64_t>(std::round(ns));
}

}  // namespace pivora::engine
