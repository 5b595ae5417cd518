#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using namespace graph::testing;

struct Filter {
  Node node;
  NodeState state;
  core::BusMap bus;
  std::vector<Signal> out;

  Filter(const char* type, const char* json) : node(Node::create(1, type, 1)) {
    node.params = params(json);
  }
  const std::vector<Signal>& tick(std::vector<Signal> in, float dt) {
    compute_node(node, in, state, bus, bus, dt, out);
    return out;
  }
  float feed(const std::vector<float>& values, float dt) {
    float last = 0;
    for (float v : values) last = tick({F(v)}, dt).at(0).as_f32();
    return last;
  }
};

TEST(MovingAverage, WindowFollowsTheTickLength) {
  struct Case {
    const char* params;
    float dt;
    std::vector<float> values;
    float mean;
  };
  const std::vector<Case> cases = {
      {"{}", 0.001f, {1, 2, 3, 4, 5, 6}, 4.0f},             // 5 ms at 1000 Hz: 5 samples
      {R"({"window_ms": 2})", 0.001f, {1, 2, 3, 4}, 3.5f},  // 2 samples
      {R"({"window_ms": "2", "buf_size": 6})", 0.001f, {1, 2, 3, 4}, 3.0f},  // 3 ms
      {R"({"window_ms": 0.1})", 0.001f, {1, 2, 3}, 3.0f},  // rounds to 0: one sample
      {R"({"window_ms": -5})", 0.001f, {1, 2, 3}, 3.0f},
      {R"({"spike_mad": 3})", 0.001f, {1, 1, 1, 1, 100}, 20.8f},  // no spread: plain mean
      {R"({"spike_mad": 2})", 0.001f, {1, 2, 3, 4, 100}, 2.5f},   // 100 is rejected
      {R"({"spike_mad": 2})", 0.001f, {1, 100}, 50.5f},           // fewer than 3 values
      {R"({"spike_mad": 0})", 0.001f, {1, 2, 3, 4, 100}, 22.0f},
  };
  for (const Case& c : cases) {
    Filter f("module.average", c.params);
    EXPECT_NEAR(f.feed(c.values, c.dt), c.mean, 1e-4f) << c.params;
  }
}

TEST(MovingAverage, ZeroTickLengthIsFlooredAndChannelsAreSeparate) {
  Filter f("module.average", "{}");
  for (int i = 0; i < 6000; ++i) f.tick({F(1)}, 0.0f);
  EXPECT_EQ(f.state.average[0].scalars.size(), 5000u);  // 5 ms over 1e-6 s

  Filter g("module.average", "{}");
  g.tick({V(1, 2), E(), B(true)}, 0.001f);
  const auto& out = g.tick({V(3, 4), F(1), Q(0, 3, 4, 0)}, 0.001f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(SignalNear(out[0], V(2, 3)));
  EXPECT_TRUE(SignalNear(out[1], F(1)));  // nothing was queued for the empty tick
  EXPECT_TRUE(SignalNear(out[2], F(3)));  // Bool 1 and the quaternion's norm 5
  EXPECT_TRUE(SignalNear(g.tick({E(), F(1), F(1)}, 0.001f)[0], E()));
  EXPECT_TRUE(SignalNear(g.state.last_outputs.at(0), E()));
  // A shorter window drops the oldest samples on the next tick.
  g.node.params = params(R"({"window_ms": 1})");
  EXPECT_TRUE(SignalNear(g.tick({V(5, 6), F(1), F(1)}, 0.001f)[0], V(5, 6)));
}

// The outlier-rejecting mean as stated: sort by the total order of floats, take the median and
// the median absolute deviation, and sum the kept values oldest first.
float reference_robust_mean(const std::deque<float>& window, float k) {
  auto key = [](float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
  };
  auto median = [&](std::vector<float> v) {
    std::sort(v.begin(), v.end(), [&](float a, float b) { return key(a) < key(b); });
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5f;
  };
  auto plain = [&] {
    float sum = 0.0f;
    for (const float v : window) sum += v;
    return sum / static_cast<float>(window.size());
  };
  if (!(k > 0.0f) || window.size() < 3) return plain();
  const float med = median({window.begin(), window.end()});
  std::vector<float> deviations;
  for (const float v : window) deviations.push_back(std::fabs(v - med));
  const float mad = median(deviations);
  if (mad < 1e-9f) return plain();
  float sum = 0.0f;
  std::size_t kept = 0;
  for (const float v : window) {
    if (std::fabs(v - med) <= k * mad) {
      sum += v;
      ++kept;
    }
  }
  return kept == 0 ? plain() : sum / static_cast<float>(kept);
}

// Bit for bit, over short and long windows, steady stretches (no spread), spikes, NaN of both
// signs, infinities and signed zeros, for a scalar and both components of a vector channel.
TEST(MovingAverage, RobustMeanMatchesItsDefinitionBitForBit) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 4.0f - 2.0f;
  };
  std::vector<float> values;
  for (int i = 0; i < 700; ++i) {
    float v = next();
    if (i >= 200 && i < 300) v = 0.5f;                // steady: no spread
    if (i >= 300 && i < 400 && i % 7 == 0) v *= 500;  // spikes
    if (i >= 450 && i < 520) {
      const float specials[] = {kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f};
      if (i % 5 == 0) v = specials[(i / 5) % 6];
    }
    values.push_back(v);
  }
  struct Case {
    const char* params;
    std::size_t window;  // samples at one per ms
    float k;
  };
  const Case cases[] = {
      {R"({"window_ms": 8, "spike_mad": 3})", 8, 3.0f},
      {R"({"window_ms": 40, "spike_mad": 3})", 40, 3.0f},
      {R"({"window_ms": 100, "spike_mad": 3})", 100, 3.0f},
      {R"({"window_ms": 8, "spike_mad": 0.0078125})", 8, 0.0078125f},
      {R"({"window_ms": 40, "spike_mad": 0.0078125})", 40, 0.0078125f},
      {R"({"window_ms": 100, "spike_mad": 0.5})", 100, 0.5f},
  };
  for (const Case& c : cases) {
    Filter f("module.average", c.params);
    std::deque<float> scalar, xs, ys;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float a = values[i], b = values[(i * 7 + 3) % values.size()];
      const auto& out = f.tick({F(a), V(b, a)}, 0.001f);
      scalar.push_back(a);
      xs.push_back(b);
      ys.push_back(a);
      for (auto* w : {&scalar, &xs, &ys}) {
        if (w->size() > c.window) w->pop_front();
      }
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(0).float_value()),
                std::bit_cast<std::uint32_t>(reference_robust_mean(scalar, c.k)))
          << c.params << " tick " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(1).vec2_value().x),
                std::bit_cast<std::uint32_t>(reference_robust_mean(xs, c.k)))
          << c.params << " tick " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(1).vec2_value().y),
                std::bit_cast<std::uint32_t>(reference_robust_mean(ys, c.k)))
          << c.params << " tick " << i;
    }
  }
}

TEST(DcFilter, DrainsARestingOffset) {
  Filter f("module.dc_filter", "{}");
  const float dt = 1.0f / 128.0f;
  float first = f.tick({F(0.5f)}, dt)[0].as_f32();
  // The step is faded in over the decay time rather than passed through at once.
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 0.1f);
  float y = 0;
  for (int i = 1; i < 38; ++i) y = f.tick({F(0.5f)}, dt)[0].as_f32();  // ~0.3 s
  EXPECT_NEAR(y, 0.5f, 1e-3f);  // moving: the raw value once the fade is done
  for (int i = 0; i < 128 * 10; ++i) y = f.tick({F(0.5f)}, dt)[0].as_f32();
  EXPECT_LT(std::fabs(y), 0.01f);  // resting: drained towards 0
  EXPECT_GE(f.state.dc_filter[0].settled, 0.5f);
  EXPECT_LE(f.state.dc_filter[0].settled, 1.5f);  // capped at window + 1 s
  // A quick movement away from the rest passes through.
  const float moved = f.tick({F(1.5f)}, dt)[0].as_f32();
  EXPECT_GT(moved, 0.0f);
}

TEST(DcFilter, NearZeroOffsetsDecayAndEmptyInputsPass) {
  Filter f("module.dc_filter", R"({"window_ms": 1, "decay_ms": 100000})");  // clamped
  const float dt = 1.0f / 128.0f;
  float y = 0;
  for (int i = 0; i < 512; ++i) y = f.tick({F(0.003f)}, dt)[0].as_f32();
  // Never steady (too close to 0): the settling target is 0, so the value passes.
  EXPECT_NEAR(y, 0.003f, 1e-4f);
  const auto& out = f.tick({E(), F(0.003f)}, dt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].is_empty());
  EXPECT_FALSE(out[1].is_empty());
}

}  // namespace
}  // namespace tavix::graph::compute
