#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavix/engine/eval/compute/compute_node.h"
#include "tavix/engine/eval/testing/signals.h"

namespace tavix::engine::eval::compute {
namespace {

using core::Signal;
using namespace eval::testing;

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
}  // namespace tavix::engine::eval::compute
