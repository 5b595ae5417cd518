// Channel-by-channel smoothing: a moving average over a time window with optional outlier
// rejection, and a filter that drains a slowly settling offset.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tavix/graph/compute/kinds.h"

namespace tavix::graph::compute::detail {
namespace {

using core::Signal;

constexpr std::size_t kMaxWindow = 40000;

// Ascending by the total order of floats: negative NaN first, positive NaN last. The key is a
// one-to-one map of the bit patterns, so every correct sort of the keys gives the same sequence.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

float from_total_order_key(std::int32_t key) {
  return std::bit_cast<float>(key < 0 ? static_cast<std::int32_t>(key ^ 0x7FFFFFFF) : key);
}

// Windows up to this long are sorted by insertion in place: short windows are the usual case,
// and the library sort would move their few elements through a call to memmove.
constexpr std::size_t kInsertionSortMax = 32;

void sort_keys(std::span<std::int32_t> v) {
  if (v.size() > kInsertionSortMax) {
    std::sort(v.begin(), v.end());
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    const std::int32_t key = v[i];
    std::size_t j = i;
    for (; j > 0 && v[j - 1] > key; --j) v[j] = v[j - 1];
    v[j] = key;
  }
}

float median_of_sorted(std::span<const std::int32_t> keys) {
  const std::size_t n = keys.size();
  if (n % 2 == 1) return from_total_order_key(keys[n / 2]);
  return (from_total_order_key(keys[n / 2 - 1]) + from_total_order_key(keys[n / 2])) * 0.5f;
}

// The median of |x - median| over the window, given the window's keys in ascending order.
// With every value finite, the deviations below the median grow walking down from it and
// those above grow walking up (rounding keeps the order of exact differences), so the middle
// of the deviations is found by merging the two runs from the median outwards, without a
// second sort. Equal deviations have equal bits (all are non-negative, zeros are +0), so the
// result is the one a sort would give. Otherwise (NaN or infinity in the window) the
// deviations are sorted. Reuses keys as scratch in that case.
float median_deviation(std::span<std::int32_t> keys, float median, std::span<const float> x) {
  const std::size_t n = keys.size();
  if (!std::isfinite(from_total_order_key(keys[0])) ||
      !std::isfinite(from_total_order_key(keys[n - 1]))) {
    for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_key(std::fabs(x[i] - median));
    sort_keys(keys);
    return median_of_sorted(keys);
  }
  auto deviation = [&](std::size_t i) { return std::fabs(from_total_order_key(keys[i]) - median); };
  std::size_t up = 0;  // first position at or above the median
  while (up < n && from_total_order_key(keys[up]) < median) ++up;
  std::size_t down = up;  // one past the next position below the median
  const std::size_t upper = n / 2;
  float previous = 0.0f;
  float current = 0.0f;
  for (std::size_t t = 0; t <= upper; ++t) {
    previous = current;
    if (down > 0 && (up == n || deviation(down - 1) < deviation(up))) {
      current = deviation(--down);
    } else {
      current = deviation(up++);
    }
  }
  if (n % 2 == 1) return current;
  return (previous + current) * 0.5f;
}

// Summed oldest first: the order of the additions is part of the result.
float plain_mean(std::span<const float> x) {
  float sum = 0.0f;
  for (const float v : x) sum += v;
  return sum / static_cast<float>(x.size());
}

// Mean of the values within k median absolute deviations of the median; the plain mean when
// the deviations are all but zero or nothing is kept. keys: scratch of the window's length.
float robust_mean(std::span<const float> x, float k, std::span<std::int32_t> keys) {
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_key(x[i]);
  sort_keys(keys);
  const float median = median_of_sorted(keys);
  const float mad = median_deviation(keys, median, x);
  if (mad < 1e-9f) return plain_mean(x);
  float sum = 0.0f;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(x[i] - median) <= k * mad) {
      sum += x[i];
      ++kept;
    }
  }
  if (kept == 0) return plain_mean(x);
  return sum / static_cast<float>(kept);
}

float channel_mean(std::span<const float> x, float k, std::span<std::int32_t> keys) {
  return k > 0.0f && x.size() >= 3 ? robust_mean(x, k, keys) : plain_mean(x);
}

// A window's values in order (one component of a vector window at a time) and the sort keys,
// on the stack for windows up to kStackWindow long, else in lists kept per thread so the tick
// reuses their storage.
constexpr std::size_t kStackWindow = 64;

class WindowScratch {
 public:
  explicit WindowScratch(std::size_t n) : n_(n) {
    if (n > kStackWindow) {
      thread_local std::vector<float> heap_values;
      thread_local std::vector<std::int32_t> heap_keys;
      if (heap_values.size() < n) heap_values.resize(n);
      if (heap_keys.size() < n) heap_keys.resize(n);
      values_ = heap_values.data();
      keys_ = heap_keys.data();
    }
  }
  std::span<float> values() { return {values_, n_}; }
  std::span<std::int32_t> keys() { return {keys_, n_}; }

 private:
  std::size_t n_;
  std::array<float, kStackWindow> stack_values_;
  std::array<std::int32_t, kStackWindow> stack_keys_;
  float* values_ = stack_values_.data();
  std::int32_t* keys_ = stack_keys_.data();
};

}  // namespace

void eval_average(std::span<const Signal> in, const ComputeParams& c, NodeState& state, float dt,
                  std::vector<Signal>& out) {
  const double window_ms = c.window_ms;
  // The tick length floored at 1 us (a NaN one too), as fmax would, without its library call.
  const double samples =
      std::round(window_ms / 1000.0 / static_cast<double>(dt > 1e-6f ? dt : 1e-6f));
  std::size_t n = samples >= 1.0 ? static_cast<std::size_t>(samples < 1e9 ? samples : 1e9) : 0;
  n = std::min(n, kMaxWindow);
  if (n == 0) n = 1;
  const float k = c.spike_mad;

  grow(state.average, in.size());
  out.resize(in.size());
  for (std::size_t c = 0; c < in.size(); ++c) {
    const Signal& x = in[c];
    AverageChannel& ch = state.average[c];
    if (x.is_empty()) {
      out[c] = Signal::empty();
      continue;
    }
    if (x.is_vec2()) {
      ch.vectors.push_back(x.vec2_value());
      while (ch.vectors.size() > n) ch.vectors.pop_front();
      const std::size_t m = ch.vectors.size();
      WindowScratch scratch(m);
      const std::span<float> values = scratch.values();
      for (std::size_t i = 0; i < m; ++i) values[i] = ch.vectors[i].x;
      const float mx = channel_mean(values, k, scratch.keys());
      for (std::size_t i = 0; i < m; ++i) values[i] = ch.vectors[i].y;
      const float my = channel_mean(values, k, scratch.keys());
      out[c] = Signal::make_vec2(mx, my);
      continue;
    }
    ch.scalars.push_back(x.magnitude());
    while (ch.scalars.size() > n) ch.scalars.pop_front();
    const std::size_t m = ch.scalars.size();
    WindowScratch scratch(m);
    const std::span<float> values = scratch.values();
    for (std::size_t i = 0; i < m; ++i) values[i] = ch.scalars[i];
    out[c] = Signal::make_float(channel_mean(values, k, scratch.keys()));
  }
}

void eval_dc_filter(std::span<const Signal> in, const ComputeParams& c, NodeState& state, float dt,
                    std::vector<Signal>& out) {
  const double w = c.dc_window;
  const double tau = c.dc_decay;
  const double step = dt;
  const double a_fast = 1.0 - std::exp(-step / 0.05);
  const double a_window = 1.0 - std::exp(-step / w);
  const double a_decay = 1.0 - std::exp(-step / tau);
  const double blend_step = step / tau;

  grow(state.dc_filter, in.size());
  out.resize(in.size());
  for (std::size_t c = 0; c < in.size(); ++c) {
    if (in[c].is_empty()) {
      out[c] = Signal::empty();
      continue;
    }
    DcFilterChannel& ch = state.dc_filter[c];
    const double x = in[c].magnitude();
    ch.fast += (x - ch.fast) * a_fast;
    ch.slow += a_window * (x - ch.slow);
    const double gap = std::fabs(ch.fast - ch.slow);
    const bool steady = std::fabs(ch.slow) > 0.005 && gap < 0.02;
    if (steady) {
      const float sum = ch.settled + dt;
      const float cap = static_cast<float>(w + 1.0);
      ch.settled = std::isnan(sum) ? cap : std::min(sum, cap);
    } else {
      ch.settled = 0.0f;
      if (gap >= 0.02) {
        // Moving: cross-fade from the last settled output to the raw input.
        ch.blend = std::min(ch.blend + blend_step, 1.0);
        const double y = (1.0 - ch.blend) * ch.last + x * ch.blend;
        ch.baseline = x - y;
        out[c] = Signal::make_float(static_cast<float>(y));
        continue;
      }
    }
    // Settling: drain the resting offset once it has rested for the window, else towards 0.
    const double target = ch.settled >= w ? ch.slow : 0.0;
    ch.baseline += a_decay * (target - ch.baseline);
    const double y = x - ch.baseline;
    ch.last = y;
    ch.blend = 0.0;
    out[c] = Signal::make_float(static_cast<float>(y));
  }
}

}  // namespace tavix::graph::compute::detail
