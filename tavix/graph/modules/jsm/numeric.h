// Small numeric helpers shared by the legacy-mapper math.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace tavix::graph::jsm {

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

// The mean of `n` slots of a ring from `start` on, wrapping at its end, each slot divided by n
// before it is added. Eight partial sums keep the additions independent, so a full ring of a
// 4000 Hz window costs a fraction of a microsecond.
template <class T, std::size_t N, class Field>
float ring_mean(const std::array<T, N>& ring, std::size_t start, std::size_t n, Field field) {
  const float fn = static_cast<float>(n);
  std::array<float, 8> lane{};
  std::size_t pos = start % N;
  for (std::size_t done = 0; done < n;) {
    const std::size_t run = std::min(n - done, N - pos);  // slots before the wrap
    std::size_t j = 0;
    for (; j + 8 <= run; j += 8) {
      for (std::size_t k = 0; k < 8; ++k) lane[k] += field(ring[pos + j + k]) / fn;
    }
    for (; j < run; ++j) lane[j % 8] += field(ring[pos + j]) / fn;
    done += run;
    pos = 0;
  }
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace tavix::graph::jsm
