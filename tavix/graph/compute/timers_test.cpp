#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph::compute {
namespace {

using core::Signal;
using namespace graph::testing;

// Binary-exact tick length, so accumulated times hit their limits on known ticks.
constexpr float kTimersDt = 1.0f / 128.0f;

class FakeClock final : public MonotonicClock {
 public:
  double now_seconds() const override { return now; }
  double now = 100.0;
};

struct Runner {
  Node node;
  NodeState state;
  core::BusMap bus;
  std::vector<Signal> out;
  FakeClock clock;

  Runner(const char* type, const char* json, std::uint64_t outputs = 1)
      : node(Node::create(1, type, outputs)) {
    node.params = params(json);
  }
  const std::vector<Signal>& tick(std::vector<Signal> in, float dt = kTimersDt) {
    compute_node(node, in, state, bus, bus, dt, out, clock);
    return out;
  }
  float value(std::vector<Signal> in, float dt = kTimersDt) {
    return tick(std::move(in), dt).at(0).as_f32();
  }
};

// A press and release of one counter input (inputs 0 increment, 1 decrement, 2 reset).
float press(Runner& r, int input) {
  std::vector<Signal> in(3, B(false));
  in[input] = B(true);
  const float v = r.value(in);
  r.value({B(false), B(false), B(false)});
  return v;
}

TEST(Counter, ModesStepAndWrap) {
  struct Case {
    const char* params;
    std::vector<int> presses;  // 0 increment, 1 decrement, 2 reset
    std::vector<float> values;
  };
  const std::vector<Case> cases = {
      {R"({"mode": "loop", "max_param": 3})", {0, 0, 0, 0, 1}, {1, 2, 3, 0, 3}},
      {R"({"mode": "bounce", "max_param": 3})", {0, 0, 0, 0, 0}, {1, 2, 3, 2, 3}},
      {R"({"mode": "bounce", "max_param": 3})", {0, 1, 1, 1}, {1, 0, 1, 0}},
      {R"({"mode": "limit", "max_param": 3})", {0, 0, 0, 0, 1, 1, 1, 1}, {1, 2, 3, 3, 2, 1, 0, 0}},
      {R"({"mode": "unlimited", "max_param": 3})", {0, 0, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 4}},
      {R"({"mode": "unlimited", "max_param": 3})", {1, 1}, {0, 0}},
      {R"({"mode": "other", "max_param": 3})", {0, 0, 0, 0}, {1, 2, 3, 3}},
      {R"({"normalized": true, "max_param": 4})", {0, 0}, {0.25f, 0.5f}},
      {R"({"normalized": true, "max_param": 0})", {0}, {0}},
      {R"({"min_param": 1, "max_param": 2, "step_param": 0.25})", {0, 0, 2}, {1.25f, 1.5f, 1}},
      {R"({"mode": 7})", {1}, {10}},  // a non-string mode loops
      // A range too wide for 32 bits saturates the step count; wrapping past it stays sound.
      {R"({"mode": "loop", "max_param": 1e30})", {0, 1, 1}, {1, 0, 2147483647.0f}},
  };
  for (const Case& c : cases) {
    Runner r("logic.counter", c.params);
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      EXPECT_FLOAT_EQ(press(r, c.presses[i]), c.values[i]) << c.params << " press " << i;
    }
  }
}

TEST(Counter, HeldInputsCountOnceAndInputsOverrideParameters) {
  Runner r("logic.counter", R"({"max_param": 3})");
  EXPECT_FLOAT_EQ(r.value({B(true)}), 1);
  EXPECT_FLOAT_EQ(r.value({B(true)}), 1);  // still held: no new edge
  // Step, minimum and maximum from inputs 3 to 5: n = round((2 - 1) / 0.5) = 2.
  Runner s("logic.counter", R"({"mode": "limit"})");
  const std::vector<Signal> up = {B(true), B(false), B(false), F(0.5f), F(1), F(2)};
  const std::vector<Signal> rest = {B(false), B(false), B(false), F(0.5f), F(1), F(2)};
  float v = 0;
  for (int i = 0; i < 4; ++i) {
    v = s.value(up);
    s.value(rest);
  }
  EXPECT_FLOAT_EQ(v, 2.0f);
  // A zero step is raised to 2^-23 rather than dividing by zero.
  Runner z("logic.counter", R"({"step_param": 0, "max_param": 1, "mode": "limit"})");
  EXPECT_FLOAT_EQ(z.value({B(true)}), 1.1920929e-7f);
  EXPECT_EQ(z.state.numbers.size(), 5u);
  EXPECT_EQ(z.state.last_outputs.size(), 1u);
}

TEST(LogicDelay, OnAndOffDelays) {
  {
    // Off-delay of 100 ms: false before any true input, then true for 100 ms after a fall.
    Runner r("logic.delay", R"({"time": 100})");
    EXPECT_FALSE(r.tick({B(false)})[0].as_bool());
    EXPECT_TRUE(r.tick({B(true)})[0].as_bool());
    int still_on = 0;
    while (r.tick({B(false)})[0].as_bool()) ++still_on;
    EXPECT_EQ(still_on, 12);  // 12/128 s < 0.1 s <= 13/128 s
  }
  {
    Runner r("logic.delay", R"({"mode": "delay_true"})");
    int ticks = 1;
    while (!r.tick({B(true)})[0].as_bool()) ++ticks;
    EXPECT_EQ(ticks, 13);
    EXPECT_FALSE(r.tick({B(false)})[0].as_bool());
    EXPECT_FALSE(r.tick({B(true)})[0].as_bool());  // the time starts again
  }
  {
    // Any unit other than "ms" counts ticks.
    Runner r("logic.delay", R"({"mode": "delay_true", "unit": "ticks", "time": 3})");
    EXPECT_FALSE(r.tick({B(true)}, 0.0f)[0].as_bool());
    EXPECT_FALSE(r.tick({B(true)}, 0.0f)[0].as_bool());
    EXPECT_TRUE(r.tick({B(true)}, 0.0f)[0].as_bool());
  }
  {
    // Changing the mode prepares the state afresh.
    Runner r("logic.delay", R"({"mode": "delay_true", "unit": "ticks", "time": 2})");
    r.tick({B(true)});
    r.node.params = params(R"({"mode": "delay_false", "unit": "ticks", "time": 2})");
    EXPECT_FALSE(r.tick({B(false)})[0].as_bool());
  }
}

TEST(ModuleDelay, ShiftsEachInputByTheClock) {
  Runner r("module.delay", R"({"delay_ms": 62.5})", 3);
  std::vector<float> outputs;
  for (int i = 0; i < 12; ++i) {
    r.clock.now = 100.0 + i / 128.0;
    const auto& out = r.tick({F(static_cast<float>(i)), E(), V(3, 4)});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].is_empty());
    EXPECT_TRUE(SignalNear(out[2], F(5)));  // a vector is delayed as its length
    outputs.push_back(out[0].as_f32());
  }
  // Until a sample is 62.5 ms (8 ticks) old the first one is repeated; then the newest that old.
  EXPECT_EQ(outputs, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
  EXPECT_TRUE(r.state.delay_lines[1].empty());

  Runner zero("module.delay", R"({"delay_ms": 0})", 2);
  const auto& out = zero.tick({F(-0.5f), B(true)});
  EXPECT_TRUE(SignalNear(out[0], F(-0.5f)));
  EXPECT_TRUE(SignalNear(out[1], F(1)));
}

TEST(ModuleDelay, KeepsOnlyWhatTheDelayNeeds) {
  Runner r("module.delay", R"({"delay_ms": 0})");
  for (int i = 0; i < 2000; ++i) {
    r.clock.now = 100.0 + i / 128.0;
    r.tick({F(1)});
  }
  // Samples older than delay + 1 s are dropped.
  EXPECT_LE(r.state.delay_lines[0].size(), 130u);
  Runner clamped("module.delay", R"({"delay_ms": 1e9})");
  clamped.tick({F(1)});
  clamped.clock.now += 59.0;
  EXPECT_TRUE(SignalNear(clamped.tick({F(2)})[0], F(1)));

  // A NaN delay reads as 0: the output follows the input and the queue stays short.
  Runner nan("module.delay", "{}");
  nan.node.params["delay_ms"] = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 2000; ++i) {
    nan.clock.now = 100.0 + i / 128.0;
    EXPECT_TRUE(SignalNear(nan.tick({F(static_cast<float>(i))})[0], F(static_cast<float>(i))));
  }
  EXPECT_LE(nan.state.delay_lines[0].size(), 130u);
}

TEST(SampleHold, SamplesOnEdgesOrTracks) {
  struct Case {
    const char* params;
    std::vector<std::vector<Signal>> inputs;
    std::vector<Signal> outputs;
  };
  const std::vector<Case> cases = {
      {"{}",
       {{F(1), B(false)}, {F(2), B(true)}, {F(3), B(true)}, {F(4), B(false)}, {F(5), F(0.9f)}},
       {F(0), F(2), F(2), F(2), F(5)}},
      {R"({"mode": "hold"})",
       {{F(1), B(false)}, {F(2), B(true)}, {F(3), B(true)}, {F(4), B(false)}},
       {F(1), F(2), F(2), F(4)}},
      // The held value is converted to the kind of the current input.
      {"{}", {{V(1, 1), B(true)}, {F(3), B(true)}}, {V(1, 1), F(0)}},
      {"{}", {{F(0.7f), B(true)}, {B(false), B(true)}}, {F(0.7f), B(true)}},
      {"{}", {{F(-2.7f), B(true)}, {I(9), B(true)}}, {F(-2.7f), I(-2)}},
      {"{}", {{Q(0.5f, 0, 0, 1), B(true)}, {F(9), B(true)}}, {Q(0.5f, 0, 0, 1), F(0.5f)}},
      {"{}", {{I(4), B(true)}, {F(0), B(true)}}, {I(4), F(4)}},
      {"{}", {{B(true), B(true)}, {Q(1, 1, 1, 1), B(true)}}, {B(true), Q(0, 0, 0, 0)}},
      {"{}", {{F(1), B(true)}, {E(), B(false)}}, {F(1), E()}},
      {"{}", {{F(1)}}, {F(0)}},  // no trigger input: nothing was ever sampled
  };
  for (const Case& c : cases) {
    Runner r("module.sample_hold", c.params);
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_TRUE(SignalNear(r.tick(c.inputs[i]).at(0), c.outputs[i])) << c.params << " " << i;
    }
  }
}

TEST(Envelope, HoldModeSustainsAndReleases) {
  Runner r("generator.envelope", R"({"mode": "hold", "sustain": 0.5})");
  // 500 ms at 1/128 s: each tick moves 1/64 of the way.
  float level = 0;
  for (int i = 0; i < 40; ++i) level = r.value({B(true)});
  EXPECT_FLOAT_EQ(level, 0.5f);
  EXPECT_EQ(r.state.numbers[2], 2.0f);  // sustaining
  EXPECT_EQ(r.state.numbers[3], 1.0f);  // one cycle started
  int release_ticks = 0;
  while (r.state.numbers[2] != 0.0f && release_ticks < 100) {
    level = r.value({B(false)});
    ++release_ticks;
  }
  EXPECT_EQ(release_ticks, 32);
  EXPECT_FLOAT_EQ(level, 1.0f);
  ASSERT_EQ(r.state.last_outputs.size(), 4u);
  EXPECT_TRUE(SignalNear(r.state.last_outputs[3], F(500)));  // the time in use
}

TEST(Envelope, ReleaseDuringTheAttackJumpsToTheMatchingLevel) {
  // A tent curve: the attack rises to 1 at 0.5 and the release falls back to 0.
  Runner r("generator.envelope",
           R"({"mode": "hold", "sustain": 0.5, "points": [[0, 0], [0.5, 1], [1, 0]]})");
  for (int i = 0; i < 16; ++i) r.value({B(true)});  // position 0.25, level 0.5
  const float level = r.value({B(false)});
  // The release restarts at 0.75 (level 0.5) and moves on one step.
  EXPECT_NEAR(r.state.numbers[0], 0.75f + 1.0f / 64.0f, 1e-6f);
  EXPECT_NEAR(level, 0.5f - 2.0f / 64.0f, 1e-5f);
  EXPECT_EQ(r.state.numbers[2], 3.0f);
  EXPECT_EQ(r.state.numbers[3], 2.0f);
}

TEST(Envelope, PlainLoopAndBounceModes) {
  {
    Runner r("generator.envelope", R"({"time_mul": 250})");  // 32 ticks
    float level = 0;
    for (int i = 0; i < 31; ++i) level = r.value({B(true)});
    EXPECT_FLOAT_EQ(level, 31.0f / 32.0f);
    EXPECT_FLOAT_EQ(r.value({B(true)}), 1.0f);
    EXPECT_EQ(r.state.numbers[2], 0.0f);
    EXPECT_FLOAT_EQ(r.value({B(false)}), 1.0f);         // finished: stays
    EXPECT_FLOAT_EQ(r.value({B(true)}), 1.0f / 32.0f);  // a new press starts over
    EXPECT_EQ(r.state.numbers[3], 2.0f);
  }
  {
    // Free running without a gate input: wraps and counts cycles.
    Runner r("generator.envelope", R"({"loop": true, "timebase": "hz", "time_mul": 4})");
    for (int i = 0; i < 40; ++i) r.value({});
    EXPECT_NEAR(r.state.numbers[0], 40.0f / 32.0f - 1.0f, 1e-6f);
    EXPECT_EQ(r.state.numbers[3], 1.0f);
    r.value({B(false)});  // a gate input that is off parks the loop
    EXPECT_EQ(r.state.numbers[0], 0.0f);
  }
  {
    Runner r("generator.envelope", R"({"mode": "bounce", "timebase": "s"})");
    // The time comes from input 1 when it is present: 0.25 s.
    for (int i = 0; i < 40; ++i) r.value({B(true), F(0.25f)});
    EXPECT_FLOAT_EQ(r.state.numbers[0], 1.0f);
    for (int i = 0; i < 8; ++i) r.value({B(false), F(0.25f)});
    EXPECT_FLOAT_EQ(r.state.numbers[0], 0.75f);
  }
}

TEST(Oscillator, ShapesOverOnePeriod) {
  struct Case {
    const char* params;
    std::vector<float> values;  // after each tick of 1/8 s
  };
  const std::vector<Case> cases = {
      {R"({"shape": "square", "bipolar": false})", {1, 1, 1, 0, 0, 0, 0, 1}},
      {R"({"shape": "saw"})", {-0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, -1}},
      {R"({"shape": "triangle"})", {-0.5f, 0, 0.5f, 1, 0.5f, 0, -0.5f, -1}},
      {R"({"shape": "sine"})", {0.7071068f, 1, 0.7071068f, 0, -0.7071068f, -1, -0.7071068f, 0}},
      {R"({"shape": "noise"})", {0, 0, 0, 0, 0, 0, 0, 0}},
      {R"({"shape": "saw", "freq_param": 250, "freq_unit": "ms"})", {0, -1, 0, -1, 0, -1, 0, -1}},
      {R"({"shape": "saw", "phase_param": 0.25})",
       {-0.25f, 0, 0.25f, 0.5f, 0.75f, -1, -0.75f, -0.5f}},
  };
  for (const Case& c : cases) {
    Runner r("generator.oscillator", c.params);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_NEAR(r.value({}, 0.125f), c.values[i], 1e-5f) << c.params << " tick " << i;
    }
  }
}

TEST(Oscillator, InputsScaleShiftAndReset) {
  Runner r("generator.oscillator", R"({"shape": "saw"})");
  r.value({}, 0.25f);
  EXPECT_NEAR(r.value({F(2)}, 0.125f), 0.0f, 1e-6f);                 // doubled frequency: phase 0.5
  EXPECT_NEAR(r.value({F(0)}, 0.125f), 0.25f, 1e-6f);                // zero frequency: period 1 s
  EXPECT_NEAR(r.value({E(), F(0.5f)}, 0.0f), -0.75f, 1e-6f);         // phase offset from input 1
  EXPECT_NEAR(r.value({E(), E(), B(true)}, 0.125f), -0.75f, 1e-6f);  // reset, then one step
  EXPECT_NEAR(r.value({E(), E(), B(true)}, 0.125f), -0.5f, 1e-6f);   // held: no new reset
}

}  // namespace
}  // namespace tavix::graph::compute
