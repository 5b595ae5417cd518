#include "tavix/graph/modules/rws/rws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::Signal;
using testing::B;
using testing::E;
using testing::F;
using testing::SignalNear;
using testing::V;

constexpr float kRwsDt = 1.0f / 128.0f;

// One node's aim step, ticked with given inputs.
struct Aim {
  explicit Aim(std::string_view params_json)
      : params(RwsParams::read(testing::params(params_json))) {}

  const std::vector<Signal>& tick(Signal rotation, Signal flick = E(), float dt = kRwsDt) {
    const Signal in[2] = {rotation, flick};
    rws_step(in, params, state, dt, out);
    return out;
  }
  core::Vec2 mouse() const { return out[0].vec2_value(); }
  core::Vec2 stick() const { return out[1].vec2_value(); }
  float flick_value() const { return out[2].vec2_value().x; }
  float slot(std::size_t i) const { return state.numbers.at(i); }

  RwsParams params;
  NodeState state;
  std::vector<Signal> out;
};

core::Vec2 at_bearing(float degrees, float length) {
  const float rad = degrees / 57.29578f;
  return {length * std::sin(rad), length * std::cos(rad)};
}
Signal stick_at(float degrees, float length = 1.0f) {
  return Signal::make_vec2(at_bearing(degrees, length));
}

void expect_outputs(const std::vector<Signal>& got, const std::vector<Signal>& want,
                    const std::string& what, float tol = 1e-3f) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(SignalNear(got[i], want[i], tol)) << what << " output " << i;
  }
}

TEST(RwsStep, Table) {
  struct Step {
    const char* params;
    Signal rotation;
    Signal flick;
    std::vector<Signal> want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t declared = 5;
  };
  const Signal zero = V(0, 0);
  const std::vector<Case> cases = {
      // 0.045 is 90 °/s: 0.7 degrees this tick at 100 counts per degree; a quarter stick.
      {"vector rotation",
       {{"{}", V(0.045f, 0), E(), {V(70.3125f, 0), V(0.25f, 0), zero, F(0), F(0)}}}},
      // A plain number is a horizontal rate; the stick saturates.
      {"number rotation", {{"{}", F(0.5f), E(), {V(781.25f, 0), V(1, 0), zero, F(0), F(0)}}}},
      {"other kinds turn nothing", {{"{}", B(true), E(), {zero, zero, zero, F(0), F(0)}}}},
      {"vertical ratio",
       {{R"({"gyro_vh_ratio": 0.5})",
         V(0.01f, 0.02f),
         E(),
         {V(15.625f, 15.625f), V(0.055556f, 0.055556f), zero, F(0), F(0)}}}},
      {"negative vertical ratio acts as 0",
       {{R"({"gyro_vh_ratio": -1})",
         V(0.01f, 0.02f),
         E(),
         {V(15.625f, 0), V(0.055556f, 0), zero, F(0), F(0)}}}},
      {"rws factor",
       {{R"({"rws": 2, "scale": 10})",
         V(0.01f, 0),
         E(),
         {V(3.125f, 0), V(0.111111f, 0), zero, F(0), F(0)}}}},
      // Measuring pitch: factor 1, vertical only, integrated into output 3; the peak is the
      // stick before the default mouse-only output zeroes it. Switching to yaw starts again.
      {"pitch then yaw",
       {{R"({"cal_measure": "pitch", "rws": 2})",
         V(0.01f, 0.02f),
         E(),
         {V(0, 31.25f), zero, zero, F(0.3125f), F(0.111111f)}},
        {R"({"cal_measure": "pitch", "rws": 2})",
         V(0.01f, 0.02f),
         E(),
         {V(0, 31.25f), zero, zero, F(0.625f), F(0.111111f)}},
        {R"({"cal_measure": "yaw", "rws": 2})",
         V(0.01f, 0.02f),
         E(),
         {V(15.625f, 0), zero, zero, F(0.15625f), F(0.055556f)}},
        // Ending the measurement keeps its result on outputs 3 and 4.
        {R"({"rws": 2})",
         V(0.01f, 0.02f),
         E(),
         {V(31.25f, 62.5f), V(0.111111f, 0.222222f), zero, F(0.15625f), F(0.055556f)}}}},
      // The yaw measurement adds the turning of a stick: 10° pending, a tick pays dt/25 ms.
      {"yaw measures stick turns",
       {{R"({"cal_measure": "yaw"})", E(), stick_at(0, 0.8f), {zero, zero, zero, F(0), F(0)}},
        {R"({"cal_measure": "yaw"})",
         E(),
         stick_at(10, 0.8f),
         {V(312.5f, 0), zero, zero, F(3.125f), F(1.111111f)}}}},
      {"measuring on the stick output",
       {{R"({"cal_measure": "yaw", "cal_output": "stick"})",
         V(0.01f, 0),
         E(),
         {zero, V(0.055556f, 0), zero, F(0.15625f), F(0.055556f)}}}},
      // Declared with two outputs, the flick output is dropped.
      {"two declared outputs",
       {{"{}", V(0.045f, 0), E(), {V(70.3125f, 0), V(0.25f, 0), F(0), F(0)}}},
       2},
  };
  for (const Case& c : cases) {
    NodeState state;
    std::vector<Signal> out;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      const RwsParams p = RwsParams::read(testing::params(st.params));
      const Signal in[2] = {st.rotation, st.flick};
      rws_step(in, p, state, kRwsDt, out);
      compute::rws_trim_outputs(out, c.declared);
      expect_outputs(out, st.want, std::string(c.name) + " step " + std::to_string(i));
    }
  }
}

TEST(RwsStep, FlickOnInput) {
  const RwsParams p = RwsParams::read(testing::params(R"({"flick_output": "both",
                                                          "stick_aim_enabled": true})"));
  struct Case {
    std::vector<Signal> inputs;
    bool routed;
  };
  const std::vector<Case> cases = {
      {{E(), E()}, true},  // no third input
      {{E(), E(), E()}, true},
      {{E(), E(), B(false)}, false},
      {{E(), E(), F(0.5f)}, false},
      {{E(), E(), F(0.6f)}, true},
      {{E(), E(), testing::I(0)}, false},
      {{E(), E(), testing::I(-3)}, true},
      {{E(), E(), V(0, 0)}, true},
  };
  for (const Case& c : cases) {
    const auto [routed, aim] = read_flick_routing(c.inputs, p);
    EXPECT_EQ(routed, c.routed) << c.inputs.size();
    EXPECT_EQ(aim, c.routed) << c.inputs.size();
  }
}

// The flick-speed gate with a routed flick: a push below the deadzone waits in state 1 with its
// stick aim held back; past 0.15 s it is slow aiming (state 2) and the held aim is paid over
// flick_smooth_ms; released early it returns to state 0 and pays the held aim the same way.
TEST(RwsStep, SpeedGate) {
  const char* params = R"({"flick_output": "both", "stick_aim_enabled": true,
                           "flick_speed_ms": 150})";
  // Stick aim at 0.5 of the 0.85 deadzone: 360 × 0.5/0.85 °/s upward.
  const float aim_dps = 360.0f * 0.5f / 0.85f;
  const float held_per_tick = aim_dps * kRwsDt;
  {
    Aim a(params);
    a.tick(E(), V(0, 0));
    EXPECT_EQ(a.slot(12), 0.0f);
    for (int t = 1; t <= 20; ++t) {
      a.tick(E(), V(0, 0.5f));
      ASSERT_EQ(a.slot(12), 1.0f) << t;
      EXPECT_EQ(a.mouse().y, 0.0f) << t;
      EXPECT_NEAR(a.slot(15), held_per_tick * static_cast<float>(t), 1e-3f) << t;
    }
    // Tick 21: 0.156 s in state 1; slow aiming, the held 20 ticks released over 0.1 s.
    a.tick(E(), V(0, 0.5f));
    EXPECT_EQ(a.slot(12), 2.0f);
    EXPECT_EQ(a.slot(15), 0.0f);
    const float held = 20.0f * held_per_tick;
    const float paid = held * kRwsDt / 0.1f;
    EXPECT_NEAR(a.mouse().y, 100.0f * (aim_dps * kRwsDt + paid), 1e-2f);
    EXPECT_NEAR(a.stick().y, 1.0f, 1e-6f);  // aim plus the paid rate, clamped
    float total = paid;
    for (int t = 22; t <= 40; ++t) {
      a.tick(E(), V(0, 0.5f));
      total += a.mouse().y / 100.0f - aim_dps * kRwsDt;
    }
    EXPECT_NEAR(total, held, 1e-2f);
    EXPECT_EQ(a.slot(17), 0.0f);
  }
  {
    Aim a(params);
    for (int t = 0; t < 5; ++t) a.tick(E(), V(0, 0.5f));
    EXPECT_EQ(a.slot(12), 1.0f);
    a.tick(E(), V(0, 0));
    EXPECT_EQ(a.slot(12), 0.0f);
    const float held = 5.0f * held_per_tick;
    EXPECT_NEAR(a.mouse().y, 100.0f * held * kRwsDt / 0.1f, 1e-2f);
    EXPECT_NEAR(a.stick().y, held * kRwsDt / 0.1f / kRwsDt / 360.0f, 1e-4f);
  }
}

// A push from rest flicks toward it over flick_smooth_ms; "both" sends it to the mouse and to
// the stick, whose deflection limit carries the rest to later ticks.
TEST(RwsFlick, PushPaidOverTheSmoothingTime) {
  Aim a(R"({"flick_output": "both"})");
  float mouse = 0.0f;
  int full_stick_ticks = 0;
  for (int t = 1; t <= 40; ++t) {
    a.tick(E(), V(1, 0));
    mouse += a.mouse().x;
    if (t <= 12) {
      EXPECT_NEAR(a.mouse().x, 100.0f * 90.0f * kRwsDt / 0.1f, 1e-2f) << t;
    }
    if (a.stick().x > 0.999f) ++full_stick_ticks;
    if (t > 32) {
      EXPECT_NEAR(a.stick().x, 0.0f, 1e-4f) << t;
    }
  }
  EXPECT_NEAR(mouse, 9000.0f, 0.05f);
  // 90° at 360 °/s full deflection: 0.25 s, 32 ticks.
  EXPECT_EQ(full_stick_ticks, 32);
  EXPECT_EQ(a.flick_value(), 0.0f);  // "both" keeps output 2 clear
}

TEST(RwsFlick, Table) {
  struct Case {
    const char* name;
    const char* params;
    std::vector<Signal> sticks;  // one per tick
    float mouse_deg;             // degrees turned on the last tick
  };
  const std::vector<Case> cases = {
      {"no smoothing", R"({"flick_output": "both", "flick_smooth_ms": 0})", {V(1, 0)}, 90},
      {"smoothing below half a millisecond",
       R"({"flick_output": "both", "flick_smooth_ms": 0.4})",
       {V(1, 0)},
       90},
      {"backwards", R"({"flick_output": "both", "flick_smooth_ms": 0})", {V(0, -1)}, 180},
      {"snap four",
       R"({"flick_output": "both", "flick_smooth_ms": 0, "flick_snap_mode": "four"})",
       {stick_at(30)},
       0},
      {"snap four at 60",
       R"({"flick_output": "both", "flick_smooth_ms": 0,
                              "flick_snap_mode": "four"})",
       {stick_at(60)},
       90},
      {"snap eight",
       R"({"flick_output": "both", "flick_smooth_ms": 0, "flick_snap_mode": "eight"})",
       {stick_at(30)},
       45},
      {"snap half strength",
       R"({"flick_output": "both", "flick_smooth_ms": 0,
                                 "flick_snap_mode": "four", "flick_snap_strength": 0.5})",
       {stick_at(30)},
       15},
      {"forward deadzone",
       R"({"flick_output": "both", "flick_smooth_ms": 0,
                               "flick_fwd_dz_deg": 10})",
       {stick_at(8)},
       0},
      {"outside the forward deadzone",
       R"({"flick_output": "both", "flick_smooth_ms": 0,
                                           "flick_fwd_dz_deg": 10})",
       {stick_at(12)},
       12},
      {"below the deadzone",
       R"({"flick_output": "both", "flick_smooth_ms": 0})",
       {stick_at(90, 0.8f)},
       0},
      // Engaged at 0°, the stick turned a quarter within one tick: 90° pending, paid at
      // dt/25 ms of what is left each tick.
      {"engaged turning",
       R"({"flick_output": "both", "flick_smooth_ms": 0})",
       {stick_at(0), stick_at(90)},
       90.0f * kRwsDt / 0.025f},
      {"engaged turning, next tick",
       R"({"flick_output": "both", "flick_smooth_ms": 0})",
       {stick_at(0), stick_at(90), stick_at(90)},
       (90.0f - 90.0f * kRwsDt / 0.025f) * kRwsDt / 0.025f},
      // Back inside the release threshold for one tick, then across: a jump, not a turn...
      {"jump across ignored",
       R"({"flick_output": "both", "flick_smooth_ms": 0})",
       {stick_at(0), stick_at(0, 0.1f), stick_at(180)},
       0},
      // ... while a turn of less than a quarter after the same dip still turns.
      {"quarter turn after a dip",
       R"({"flick_output": "both", "flick_smooth_ms": 0})",
       {stick_at(0), stick_at(0, 0.1f), stick_at(80)},
       80.0f * kRwsDt / 0.025f},
      {"flick only",
       R"({"flick_output": "both", "flick_smooth_ms": 0, "flick_only": true})",
       {stick_at(0), stick_at(90)},
       0},
      // Ease 0.5: eased progress 2p − p² of the flick's time.
      {"release ease",
       R"({"flick_output": "both", "flick_release_ease": 0.5})",
       {V(1, 0)},
       13.51318f},
      {"release ease, second tick",
       R"({"flick_output": "both", "flick_release_ease": 0.5})",
       {V(1, 0), V(1, 0)},
       12.41455f},
      // The time exponent shortens small flicks: 90° of 180° at exponent 1 takes 0.05 s.
      {"time exponent",
       R"({"flick_output": "both", "flick_time_exponent": 1})",
       {V(1, 0)},
       90.0f * kRwsDt / 0.05f},
      // The turning filter (50 ms) passes about half of a sudden quarter turn at once; the
      // turning output pays dt/25 ms of it.
      {"turning filter",
       R"({"flick_output": "both", "flick_smooth_ms": 0,
                             "flick_stabilise_ms": 50})",
       {stick_at(0), stick_at(90)},
       14.60245f},
  };
  for (const Case& c : cases) {
    Aim a(c.params);
    for (const Signal& s : c.sticks) a.tick(E(), s);
    EXPECT_NEAR(a.mouse().x / 100.0f, c.mouse_deg, 1e-3f) << c.name;
  }
}

// A flick with a release ease turns, tick by tick, the eased share of its angle that the shared
// ease function gives for the time passed, so the editor's chart of the ease shows what the node
// does.
TEST(RwsFlick, ReleaseEaseFollowsTheEaseFunction) {
  for (const float strength : {0.2f, 0.5f, 0.75f, 1.0f}) {
    Aim a(R"({"flick_output": "both", "flick_release_ease": )" + std::to_string(strength) + "}");
    float turned = 0.0f;
    for (int k = 1; k * kRwsDt < 0.1f; ++k) {
      turned += a.tick(E(), V(1, 0)).at(0).vec2_value().x / 100.0f;
      EXPECT_NEAR(turned, 90.0f * flick_release_ease(k * kRwsDt / 0.1f, strength), 2e-3f)
          << strength << " tick " << k;
    }
  }
}

// The ease at its ends and its two closed forms; out-of-range arguments are clamped.
TEST(RwsFlick, ReleaseEaseShape) {
  for (const float p : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
    EXPECT_FLOAT_EQ(flick_release_ease(p, 0.0f), p);
    EXPECT_NEAR(flick_release_ease(p, 0.5f), 1.0f - (1.0f - p) * (1.0f - p), 1e-6f);
    EXPECT_NEAR(flick_release_ease(p, 1.0f), 1.0f - (1.0f - p) * (1.0f - p) * (1.0f - p), 1e-6f);
  }
  EXPECT_EQ(flick_release_ease(-1.0f, 0.5f), 0.0f);
  EXPECT_EQ(flick_release_ease(2.0f, 0.5f), 1.0f);
  EXPECT_EQ(flick_release_ease(0.5f, 3.0f), flick_release_ease(0.5f, 1.0f));
  EXPECT_EQ(flick_release_ease(0.5f, -1.0f), 0.5f);
}

// The flick disengages after 60 ms inside the release threshold, which follows the deadzone
// (0.425 by default) or flick_release_ratio.
TEST(RwsFlick, ReleaseThresholds) {
  struct Case {
    const char* params;
    float inside;  // a magnitude that lets go
    float outside;
  };
  const std::vector<Case> cases = {
      {R"({"flick_output": "both"})", 0.42f, 0.43f},
      {R"({"flick_output": "both", "flick_release_ratio": 0.1})", 0.14f, 0.16f},
      {R"({"flick_output": "both", "flick_release_ratio": 1})", 0.84f, 0.86f},
      {R"({"flick_output": "both", "flick_deadzone": 0.2})", 0.14f, 0.16f},
  };
  for (const Case& c : cases) {
    for (const bool let_go : {true, false}) {
      Aim a(c.params);
      a.tick(E(), V(0, 1));
      ASSERT_EQ(a.slot(0), 1.0f) << c.params;
      for (int t = 0; t < 7; ++t) a.tick(E(), V(0, let_go ? c.inside : c.outside));
      EXPECT_EQ(a.slot(0), 1.0f) << c.params;  // 55 ms: still engaged
      a.tick(E(), V(0, let_go ? c.inside : c.outside));
      EXPECT_EQ(a.slot(0), let_go ? 0.0f : 1.0f) << c.params << " " << let_go;
    }
  }
}

// "stick" sends the flick to output 2 at full deflection and carries the rest; unwired, the main
// stick carries none of it.
TEST(RwsFlick, StickOutput) {
  Aim a(R"({"flick_output": "stick", "_rws_flick_out_wired": true})");
  int full = 0;
  for (int t = 0; t < 40; ++t) {
    a.tick(E(), V(1, 0));
    EXPECT_EQ(a.stick().x, 0.0f);
    EXPECT_EQ(a.mouse().x, 0.0f);
    if (a.flick_value() > 0.999f) ++full;
  }
  EXPECT_EQ(full, 32);
  // Mouse flicks go to output 2 in counts.
  Aim m(R"({"_rws_flick_out_wired": true, "flick_smooth_ms": 0})");
  m.tick(E(), V(1, 0));
  EXPECT_FLOAT_EQ(m.flick_value(), 9000.0f);
  EXPECT_EQ(m.mouse().x, 0.0f);
}

// Queued turns: mouse turns reach the main mouse output, stick turns the main stick within its
// deflection, or output 2 when the stick flick output is wired.
TEST(RwsFlick, TurnQueue) {
  {
    Aim a("{}");
    a.state.turn_queue.turns.push_back({45.0f, 0.1f, 0});
    float total = 0.0f;
    for (int t = 0; t < 16; ++t) total += a.tick(E()).at(0).vec2_value().x;
    EXPECT_NEAR(total, 4500.0f, 1e-2f);
  }
  {
    Aim a("{}");
    a.state.turn_queue.turns.push_back({90.0f, 0.0f, 1});
    int full = 0;
    for (int t = 0; t < 40; ++t) {
      a.tick(E());
      if (a.stick().x > 0.999f) ++full;
    }
    EXPECT_EQ(full, 32);
  }
  {
    Aim a(R"({"flick_output": "stick", "_rws_flick_out_wired": true})");
    a.state.turn_queue.turns.push_back({-90.0f, 0.0f, 1});
    a.tick(E());
    EXPECT_FLOAT_EQ(a.flick_value(), -1.0f);
    EXPECT_EQ(a.stick().x, 0.0f);
  }
  {
    // Measuring empties the queue.
    Aim a(R"({"cal_measure": "yaw"})");
    a.state.turn_queue.turns.push_back({45.0f, 0.1f, 0});
    a.tick(E());
    EXPECT_TRUE(a.state.turn_queue.turns.empty());
  }
}

TEST(RwsFlick, FlickPinsQueueOncePerActivation) {
  RwsParams p = RwsParams::read(testing::params(R"({"flick_target": true})"));
  NodeState st;
  core::PinKeyMap<Signal> macro;
  macro.insert_or_assign(core::PinKey("macro", "flick:mouse:45"), F(1));
  macro.insert_or_assign(core::PinKey("macro", "flick:stick:90:250"), B(true));
  macro.insert_or_assign(core::PinKey("macro", "flick:mouse:400"), V(0.3f, 0.4f));
  macro.insert_or_assign(core::PinKey("macro", "flick:mouse:30"), F(0.4f));  // not active
  macro.insert_or_assign(core::PinKey("macro", "flick:bad"), F(1));
  macro.insert_or_assign(core::PinKey("macro#v2", "flick:mouse:10"), F(1));
  queue_flick_pins(macro, p, st);
  ASSERT_EQ(st.turn_queue.turns.size(), 3u);
  float deg_mouse = 0.0f;
  for (const PendingTurn& t : st.turn_queue.turns) {
    if (t.target == 1) {
      EXPECT_EQ(t.degrees, 90.0f);
      EXPECT_FLOAT_EQ(t.seconds_left, 0.25f);
    } else {
      deg_mouse += t.degrees;
      EXPECT_FLOAT_EQ(t.seconds_left, 0.1f);
    }
  }
  EXPECT_EQ(deg_mouse, 45.0f + 360.0f);
  EXPECT_EQ(st.flick_pins.size(), 4u);  // the unparsable name is remembered too
  // Still active: nothing new.
  queue_flick_pins(macro, p, st);
  EXPECT_EQ(st.turn_queue.turns.size(), 3u);
  // Released and pressed again: one more turn.
  macro.insert_or_assign(core::PinKey("macro", "flick:mouse:45"), F(0));
  queue_flick_pins(macro, p, st);
  EXPECT_EQ(st.flick_pins.size(), 3u);
  macro.insert_or_assign(core::PinKey("macro", "flick:mouse:45"), F(1));
  queue_flick_pins(macro, p, st);
  EXPECT_EQ(st.turn_queue.turns.size(), 4u);
  // Not a target: the remembered set is emptied.
  queue_flick_pins(macro, RwsParams{}, st);
  EXPECT_TRUE(st.flick_pins.empty());
}

TEST(RwsStep, ParametersOfTheWrongKindTakeTheirDefaults) {
  Aim a(R"({"scale": "100", "rws": true, "stick_out_dps": -5, "flick_output": 3,
            "flick_input_dt": "x"})");
  EXPECT_EQ(a.params.scale, 100.0f);
  EXPECT_EQ(a.params.rws, 1.0f);
  EXPECT_EQ(a.params.flick_output, FlickOutput::Mouse);
  EXPECT_TRUE(a.params.has_flick_input_dt);
  EXPECT_FALSE(a.params.flick_input_dt.has_value());
  // stick_out_dps below 1 acts as 1.
  a.tick(V(0.0005f, 0));
  EXPECT_NEAR(a.stick().x, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace tavix::graph
