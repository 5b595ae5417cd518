// Channel-by-channel smoothing: a moving average over a time window with optional outlier
// rejection, and a filter that drains a slowly settling offset.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tavix/engine/eval/compute/kinds.h"

namespace tavix::engine::eval::compute::detail {
namespace {

using core::Signal;

constexpr std::size_t kMaxWindow = 40000;

// Ascending by the total order of floats: negative NaN first, positive NaN last.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

void sort_total(std::vector<float>& v) {
  std::sort(v.begin(), v.end(),
            [](float a, float b) { return total_order_key(a) < total_order_key(b); });
}

float median_of_sorted(const std::vector<float>& v) {
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

template <class Get>
float plain_mean(std::size_t n, Get get) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += get(i);
  return sum / static_cast<float>(n);
}

// Mean of the values within k median absolute deviations of the median; the plain mean when
// the deviations are all but zero or nothing is kept.
template <class Get>
float robust_mean(std::size_t n, Get get, float k) {
  // Scratch lists kept per thread so the per-tick path reuses their storage.
  thread_local std::vector<float> sorted;
  thread_local std::vector<float> deviations;
  sorted.clear();
  for (std::size_t i = 0; i < n; ++i) sorted.push_back(get(i));
  sort_total(sorted);
  const float median = median_of_sorted(sorted);
  deviations.clear();
  for (std::size_t i = 0; i < n; ++i) deviations.push_back(std::fabs(get(i) - median));
  sort_total(deviations);
  const float mad = median_of_sorted(deviations);
  if (mad < 1e-9f) return plain_mean(n, get);
  float sum = 0.0f;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = get(i);
    if (std::fabs(x - median) <= k * mad) {
      sum += x;
      ++kept;
    }
  }
  if (kept == 0) return plain_mean(n, get);
  return sum / static_cast<float>(kept);
}

template <class Get>
float channel_mean(std::size_t n, Get get, float k) {
  return k > 0.0f && n >= 3 ? robust_mean(n, get, k) : plain_mean(n, get);
}

}  // namespace

void eval_average(std::span<const Signal> in, const ComputeParams& c, NodeState& state, float dt,
                  std::vector<Signal>& out) {
  const double window_ms = c.window_ms;
  const double samples = std::round(window_ms / 1000.0 / static_cast<double>(std::fmax(dt, 1e-6f)));
  std::size_t n = samples >= 1.0 ? static_cast<std::size_t>(std::fmin(samples, 1e9)) : 0;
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
      const float mx = channel_mean(
          m, [&](std::size_t i) { return ch.vectors[i].x; }, k);
      const float my = channel_mean(
          m, [&](std::size_t i) { return ch.vectors[i].y; }, k);
      out[c] = Signal::make_vec2(mx, my);
      continue;
    }
    ch.scalars.push_back(x.magnitude());
    while (ch.scalars.size() > n) ch.scalars.pop_front();
    out[c] = Signal::make_float(channel_mean(
        ch.scalars.size(), [&](std::size_t i) { return ch.scalars[i]; }, k));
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

}  // namespace tavix::engine::eval::compute::detail
