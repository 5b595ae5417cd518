/*
 * Checks the correction of single pin values first, then the steps that rewrite a whole bus. The
 * pin tests call the correction functions with settings parsed from short JSON texts and compare
 * the result with a wanted value, or the quick path with the full one. The bus tests build a graph
 * with one source node for device "pad", put signals on a bus, run one step and read the same bus
 * back. The stick rebound also depends on earlier ticks, so its tests are ordered sequences of
 * readings over one kept state.
 */
#include "tavix/graph/preprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

// Each row runs one value through the whole correction, so a row that aims at another step passes
// a deadzone of 0 to keep the rescaling out of its numbers.
TEST(PinCorrection, ByPin) {
  struct Case {
    std::string params;
    std::string pin;
    Signal in;
    Signal want;
    // The deadzone cuts the centre and stretches the rest back to full range: with 0.1, an input
    // of 0.55 gives (0.55 - 0.1) / (1 - 0.1) = 0.5, and 0.05 gives 0. A deadzone_r in the settings
    // wins over this argument for the right stick only.
    float deadzone = 0.1f;
    float multiplier = 1.0f;
    // With skip set, the gyro_x row keeps 0.3 despite its offset of 0.1, while a multiplier of 2
    // still turns 0.3 into 0.6. Without it, the offset goes first and the sign second: -(0.3 -
    // 0.1) = -0.2.
    bool skip = false;
  };
  // A direction of 2.5 degrees is halfway between two sectors of the radial table. The list [0.5]
  // sets the first gain and leaves the others at 1, so the interpolated gain is 0.75. The row with
  // -s gets the same 0.75 from the other side, which needs the last sector to wrap round to the
  // first.
  const float c = std::cos(2.5f * 3.14159265f / 180.0f);
  const float s = std::sin(2.5f * 3.14159265f / 180.0f);
  // The orientation rows show that a baseline of length 0.5 leaves even an input of length 2 as it
  // is, whereas an identity baseline brings that input to unit length. A baseline equal to the
  // input gives the identity rotation.
  const std::vector<Case> cases = {
      {"{}", "right_stick", V(0.05f, 0), V(0, 0)},
      {"{}", "right_stick", V(0.55f, 0), V(0.5f, 0)},
      {"{}", "left_stick_y", F(-0.55f), F(-0.5f)},
      {"{}", "left_stick_y", F(0.05f), F(0.0f)},
      // A stick pin of the wrong kind still gets the deadzone (a Vec2 on an axis pin).
      {"{}", "left_stick_x", V(0.55f, 0), V(0.5f, 0)},
      {R"({"lstick_radial": [0.5]})", "left_stick", V(1, 0), V(0.5f, 0), 0.0f},
      {R"({"lstick_radial": [0.5]})", "left_stick", V(c, s), V(0.75f * c, 0.75f * s), 0.0f},
      {R"({"lstick_radial": [0.5]})", "left_stick", V(c, -s), V(0.75f * c, -0.75f * s), 0.0f},
      {R"({"lstick_radial": [0.5]})", "left_stick", V(0, 1), V(0, 1), 0.0f},
      {R"({"lstick_radial": [0.5]})", "left_stick_x", F(1), F(1), 0.0f},
      {R"({"deadzone_r": 0})", "right_stick_x", F(0.05f), F(0.05f)},
      {R"({"deadzone_r": 0})", "left_stick_x", F(0.05f), F(0.0f)},
      {R"({"rstick_center": [0.1, -0.1]})", "right_stick", V(0.1f, 0.5f), V(0, 0.6f), 0.0f},
      {R"({"ltrig_min": 0.2, "ltrig_max": 0.20005})", "left_trigger", F(0.5f), F(0.5f)},
      {R"({"ltrig_min": 0.2, "ltrig_max": 0.8})", "left_trigger", F(0.5f), F(0.5f)},
      {R"({"ltrig_min": 0.2, "ltrig_max": 0.8})", "left_trigger", F(0.1f), F(0.0f)},
      {R"({"rtrig_min": 0.2, "rtrig_max": 0.8})", "right_trigger", F(0.95f), F(1.0f)},
      {R"({"gyro_offset": [0.1, 0, 0], "gyro_invert": [true]})", "gyro_x", F(0.3f), F(-0.2f)},
      {R"({"gyro_offset": [0.1, 0, 0]})", "gyro_x", F(0.3f), F(0.3f), 0.1f, 1.0f, true},
      {"{}", "gyro_y", F(0.3f), F(0.6f), 0.1f, 2.0f, true},
      {R"({"accel_offset": [0, 0, 1], "accel_invert": [false, false, true]})", "accel_z", F(0.5f),
       F(0.5f)},
      {R"({"accel_offset": [0, 0, 1]})", "accel_z", F(0.5f), F(0.5f), 0.1f, 1.0f, true},
      {R"({"orientation_baseline": [0, 0, 0, 0.5]})", "orientation", Q(0, 0, 0, 2), Q(0, 0, 0, 2)},
      {R"({"orientation_baseline": [0, 0, 0, 1]})", "orientation", Q(0, 0, 0, 2), Q(0, 0, 0, 1)},
      {R"({"orientation_baseline": [0, 0, 0.7071068, 0.7071068]})", "orientation",
       Q(0, 0, 0.7071068f, 0.7071068f), Q(0, 0, 0, 1)},
      {"{}", "btn_south", B(true), B(true)},
      // A signal of another kind than its class corrects passes as it is.
      {R"({"gyro_offset": [0.1, 0, 0]})", "gyro_x", V(0.3f, 0), V(0.3f, 0), 0.1f, 2.0f},
      {R"({"accel_offset": [1, 0, 0]})", "accel_x", B(true), B(true)},
      {R"({"ltrig_min": 0.2, "ltrig_max": 0.8})", "left_trigger", V(0.5f, 0), V(0.5f, 0)},
      {R"({"rtrig_min": 0.2, "rtrig_max": 0.8})", "right_trigger", B(true), B(true)},
      {R"({"orientation_baseline": [0, 0, 0, 1]})", "orientation", F(2), F(2)},
      {"{}", "left_stick", B(true), B(true)},
  };
  for (const Case& k : cases) {
    const DeviceCalibration cal = DeviceCalibration::from_params(params(k.params));
    const Signal got = calibrate_device_pin(k.pin, k.in, k.deadzone, k.multiplier, cal, k.skip);
    EXPECT_TRUE(SignalNear(got, k.want)) << k.pin << " " << k.params;
  }
}

// A table of ones is skipped by the stick correction: scaling by it must give every value back
// bit for bit, whatever the angle.
TEST(PinCorrection, RadialTableOfOnesIsExactlyTheIdentity) {
  std::array<float, 72> ones{};
  ones.fill(1.0f);
  // The angle runs through about seven full turns (20000 * 0.000314159 * 7 is roughly 44 radians),
  // so every sector and the gaps between them are met at many lengths.
  for (int i = 0; i < 20000; ++i) {
    const float a = static_cast<float>(i) * 0.000314159f * 7.0f;
    // The smallest length, 0.00002, stays above the 1e-5 under which radial_scale returns its
    // input, so each vector really goes through the table. The largest is 0.00002 + 96 / 50, about
    // 1.92.
    const float m = 0.00002f + static_cast<float>(i % 97) / 50.0f;
    const core::Vec2 v{m * std::cos(a), m * std::sin(a)};
    const core::Vec2 got = radial_scale(v, ones);
    ASSERT_EQ(got.x, v.x) << i;
    ASSERT_EQ(got.y, v.y) << i;
  }
  // A list shorter than the table can still count as all ones, because the entries it does not
  // give are 1. One entry of 0.9 is enough to clear the flag.
  EXPECT_TRUE(
      DeviceCalibration::from_params(params(R"({"lstick_radial": [1, 1]})")).lstick_radial_unit);
  EXPECT_FALSE(
      DeviceCalibration::from_params(params(R"({"rstick_radial": [1, 0.9]})")).rstick_radial_unit);
}

TEST(PinCorrection, TriggerNormalize) {
  // The range is 0.00005 wide, below the limit of 0.0001, so the value comes back raw instead of
  // being divided by almost nothing.
  EXPECT_FLOAT_EQ(trigger_normalize(0.5f, 0.2f, 0.20005f), 0.5f);
  EXPECT_FLOAT_EQ(trigger_normalize(0.5f, 0.2f, 0.8f), 0.5f);
  // (0.1 - 0.2) / 0.6 is negative and is clamped to 0.
  EXPECT_FLOAT_EQ(trigger_normalize(0.1f, 0.2f, 0.8f), 0.0f);
  // A reversed range still maps onto 0..1.
  EXPECT_FLOAT_EQ(trigger_normalize(0.2f, 1.0f, 0.0f), 0.8f);
}

// The correction a fix made once comes to, for every pin class under settings that take each
// of its shortcuts and settings that take none, whatever the value: the whole correction, bit
// for bit (signalling NaNs, -0 and centres of -0 among them).
TEST(PinCorrection, FixedSampleIsTheWholeCorrection) {
  // A centre of -0.0 is not the same as no centre: -0 - (+0) stays -0, but -0 - (-0) gives +0. A
  // shortcut that returns the value untouched is therefore exact for a centre of +0 only.
  const std::string_view settings[] = {
      "{}",
      R"({"deadzone": 0})",
      R"({"deadzone": 0, "lstick_center": [0.125, -0.0], "rstick_center": [-0.0, 0.25]})",
      R"({"deadzone": 0, "lstick_center": [0.1, 0.2], "lstick_radial": [0.5]})",
      R"({"deadzone": -1, "deadzone_r": 0.2, "rstick_center": [0.1, 0.2]})",
      R"({"deadzone": 0.2, "deadzone_r": 0, "rstick_center": [0.3, -0.1]})",
      R"({"deadzone": 0, "ltrig_min": 0.2, "ltrig_max": 0.8, "rtrig_min": 0.9,
          "rtrig_max": 0.1})",
      R"({"ltrig_min": 0.2, "ltrig_max": 0.20005, "rtrig_min": 0, "rtrig_max": 0})",
      R"({"gyro_offset": [0.1, 0, 0], "gyro_multiplier": 2, "accel_offset": [0, 0, 1],
          "orientation_baseline": [0, 0, 0.7071068, 0.7071068]})",
  };
  const std::string_view pins[] = {
      "btn_south",   "left_stick_up", "left_trigger", "right_trigger", "left_stick",
      "right_stick", "left_stick_x",  "left_stick_y", "right_stick_x", "right_stick_y",
      "orientation", "gyro_x",        "accel_z",      "touchpad_0_x",
  };
  const float kQuietNan = std::numeric_limits<float>::quiet_NaN();
  // Arithmetic turns a signalling NaN into a quiet one, even when it only subtracts zero, so this
  // value reveals a path that calculates where the other one passes the bits through.
  const float kSignallingNan = std::numeric_limits<float>::signaling_NaN();
  const float numbers[] = {0.0f,
                           -0.0f,
                           0.5f,
                           -0.75f,
                           1e-40f,
                           3.0f,
                           -2.0f,
                           0.2f,
                           kQuietNan,
                           kSignallingNan,
                           std::numeric_limits<float>::infinity()};
  std::vector<Signal> values = {E(),  B(true),       B(false),
                                I(3), Q(0, 0, 0, 2), Q(0.1f, 0.2f, 0.3f, 0.9f)};
  // With 11 numbers this adds 11 floats and 121 vectors to the 6 values above. Kinds that do not
  // suit a pin are kept on purpose, since both paths must treat them alike too.
  for (const float x : numbers) {
    values.push_back(F(x));
    for (const float y : numbers) values.push_back(V(x, y));
  }
  for (const std::string_view json : settings) {
    const DeviceCal cal = DeviceCal::from_params(params(json));
    for (const std::string_view pin : pins) {
      const SampleShape shape = sample_shape(pin);
      // The fix is made before any value is seen, so it may depend on the pin and the settings
      // alone.
      const SampleFix fix = sample_fix(shape, cal);
      for (const Signal& v : values) {
        const Signal want = correct_sample(shape, v, cal);
        const Signal got = fixed_sample(fix, shape, v, cal);
        // Compared by bits because == would reject equal NaNs and accept -0 for +0.
        ASSERT_TRUE(got.same_bits(want))
            << json << " " << pin << " " << testing::describe(v) << ": " << testing::describe(got)
            << ", want " << testing::describe(want);
      }
    }
  }
}

// Feeds the left stick of device "pad" tick by tick (dt 1/128 s) and returns what the pass
// leaves on the bus.
class Rebound : public ::testing::Test {
 protected:
  // Replaces the graph but not the state, so a test that calls this twice must reset the state
  // itself if the earlier readings should not count.
  void make(std::string_view json) {
    std::vector<Node> nodes;
    Node n = Node::create(1, "device.source", 0);
    n.key = "pad";
    n.params = params(json);
    nodes.push_back(std::move(n));
    graph = Graph::from_nodes(std::move(nodes));
  }
  // The vector and both axis pins describe one stick and must leave the pass in agreement; zeroing
  // only some of them would give nodes two different readings. Clearing the bus first keeps the
  // last tick's output from becoming input.
  core::Vec2 feed(float x, float y) {
    bus.clear();
    bus.set("pad", "left_stick", V(x, y));
    bus.set("pad", "left_stick_x", F(x));
    bus.set("pad", "left_stick_y", F(y));
    // The devices as the graph keeps them prepared, as the tick passes them.
    stick_rebound_pass(graph.device_settings().rebound, bus, state, dt);
    const core::Vec2 v = bus.get("pad", "left_stick")->vec2_value();
    EXPECT_EQ(bus.get("pad", "left_stick_x")->float_value(), v.x);
    EXPECT_EQ(bus.get("pad", "left_stick_y")->float_value(), v.y);
    return v;
  }
  // A power of two, so the clock in the state adds up without rounding and the window limits fall
  // on the same tick in every run.
  const float dt = 1.0f / 128.0f;  // 7.8 ms
  Graph graph;
  core::BusMap bus;
  ReboundState state;
};

TEST_F(Rebound, FastReleaseIsHeldAtZero) {
  make(R"({"stick_rebound_enabled": true, "stick_rebound_ms": 40})");
  EXPECT_EQ(feed(0.9f, 0), (core::Vec2{0.9f, 0}));
  // Released: the next reading overshoots to the other side.
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{0, 0}));
  // Within the 40 ms suppression window: near the centre or on the other side gives zero.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(feed(-0.1f, 0), (core::Vec2{0, 0})) << i;
  // After the window, within 160 ms: near the centre is still held, a real push passes.
  for (int i = 0; i < 4; ++i) feed(0.05f, 0);
  // This is the ninth tick after the release, about 70 ms on, so the 40 ms window is over and only
  // the longer hold near the centre still applies. The next reading, -0.5, would have been zeroed
  // inside the window because it lies on the far side.
  EXPECT_EQ(feed(0.1f, 0.05f), (core::Vec2{0, 0}));
  EXPECT_EQ(feed(-0.5f, 0), (core::Vec2{-0.5f, 0}));
}

TEST_F(Rebound, PushingBackTheWayItCameEndsSuppression) {
  make(R"({"stick_rebound_enabled": true})");
  feed(0.9f, 0);
  EXPECT_EQ(feed(0.1f, 0), (core::Vec2{0, 0}));
  // 0.3 points the same way as the first push, which a spring overshoot does not, so it passes at
  // once although the release was one tick ago.
  EXPECT_EQ(feed(0.3f, 0), (core::Vec2{0.3f, 0}));
  EXPECT_EQ(feed(0.1f, 0), (core::Vec2{0, 0}));  // released again within 35 ms
}

TEST_F(Rebound, SlowReleaseAndDisabledFilterPassEverything) {
  make(R"({"stick_rebound_enabled": true})");
  feed(0.9f, 0);
  for (int i = 0; i < 5; ++i) feed(0.2f, 0);  // 39 ms between out and near
  EXPECT_EQ(feed(0.1f, 0), (core::Vec2{0.1f, 0}));
  // The number 1 is not the boolean true, so it does not switch the filter on and the fast release
  // below passes unchanged.
  make(R"({"stick_rebound_enabled": 1})");
  state = ReboundState{};
  feed(0.9f, 0);
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{-0.2f, 0}));
}

TEST_F(Rebound, AnEditOfTheSourceTakesEffectOnTheNextTick) {
  make(R"({"stick_rebound_enabled": true})");
  feed(0.9f, 0);
  // The edit goes straight into the existing graph. The next feed asks for the device settings
  // again and must find the device gone from the rebound list without the graph being rebuilt.
  graph.edit_node(0).params["stick_rebound_enabled"] = false;
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{-0.2f, 0}));
  graph.edit_node(0).params["stick_rebound_enabled"] = true;
  graph.edit_node(0).params["stick_rebound_ms"] = 0;
  feed(0.9f, 0);
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{0, 0}));
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{-0.2f, 0}));  // the new window: the detecting tick only
  // A second source of the same device does not add the device twice; the first one's window
  // holds.
  Node second = Node::create(2, "device.source", 0);
  second.key = "pad";
  second.params = params(R"({"stick_rebound_enabled": true, "stick_rebound_ms": 500})");
  graph.edit_nodes().push_back(std::move(second));
  // Must hold before the next line, which indexes the first entry.
  ASSERT_EQ(graph.device_settings().rebound.size(), 1u);
  EXPECT_EQ(graph.device_settings().rebound[0].window, 0.0);
}

TEST_F(Rebound, ZeroWindowZeroesOnlyTheDetectingTick) {
  make(R"({"stick_rebound_enabled": true, "stick_rebound_ms": 0})");
  feed(0.9f, 0);
  // The window ends at the moment of detection, so this tick is zeroed and the same reading passes
  // one tick later.
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{0, 0}));
  EXPECT_EQ(feed(-0.2f, 0), (core::Vec2{-0.2f, 0}));
}

// Going from 0.9 to -0.2 in one tick would be a fast release on a complete stick. Here the other
// axis and the vector are absent, so the value stays and no state entry is created. The bus is
// filled by hand because feed writes all three pins.
TEST_F(Rebound, AStickWithOneAxisPinIsSkipped) {
  make(R"({"stick_rebound_enabled": true})");
  bus.set("pad", "left_stick_x", F(0.9f));
  stick_rebound_pass(graph.device_settings().rebound, bus, state, dt);
  bus.set("pad", "left_stick_x", F(-0.2f));
  stick_rebound_pass(graph.device_settings().rebound, bus, state, dt);
  EXPECT_EQ(bus.get("pad", "left_stick_x")->float_value(), -0.2f);
  EXPECT_TRUE(state.sticks.empty());
}

TEST(TouchpadCalibration, ReshapesActivePoints) {
  struct Case {
    std::string params;
    float x, y;
    float want_x, want_y;
  };
  // tpad_l_deadzone trims the outer end: 0.8 / (1 - 0.2) = 1 and 0.4 / 0.8 = 0.5. tpad_l_offset
  // trims the centre: 0.05 falls below 0.1 and gives 0, while (1 - 0.1) / 0.9 keeps the edge at 1.
  // The radial gain of 0.5 along +x halves 0.8 to 0.4.
  const std::vector<Case> cases = {
      {R"({"tpad_l_deadzone": 0.2})", 0.0f, 0.8f, 0.0f, 1.0f},
      {R"({"tpad_l_deadzone": 0.2})", 0.0f, 0.4f, 0.0f, 0.5f},
      {R"({"tpad_l_offset": 0.1})", 0.05f, 0.0f, 0.0f, 0.0f},
      {R"({"tpad_l_offset": 0.1})", 1.0f, 0.0f, 1.0f, 0.0f},
      {R"({"tpad_l_radial": [0.5]})", 0.8f, 0.0f, 0.4f, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes;
    Node n = Node::create(1, "device.source", 0);
    n.key = "pad";
    n.params = params(c.params);
    nodes.push_back(std::move(n));
    const Graph g = Graph::from_nodes(std::move(nodes));
    core::BusMap bus;
    bus.set("pad", "touch1_active", B(true));
    bus.set("pad", "touch1_x", F(c.x));
    bus.set("pad", "touch1_y", F(c.y));
    // The second point gets the same x but is not active, so it must come back exactly as it was
    // set.
    bus.set("pad", "touch2_active", B(false));
    bus.set("pad", "touch2_x", F(c.x));
    apply_touchpad_calibration(g, bus);
    EXPECT_NEAR(bus.get("pad", "touch1_x")->float_value(), c.want_x, 1e-6) << c.params;
    EXPECT_NEAR(bus.get("pad", "touch1_y")->float_value(), c.want_y, 1e-6) << c.params;
    EXPECT_EQ(bus.get("pad", "touch2_x")->float_value(), c.x) << "inactive point untouched";
  }
}

TEST(HeldPins, AreRememberedAndZeroedWithTheirKind) {
  NodeState g;
  g.held_pins.emplace("pad", "btn_south");
  g.held_pins.emplace("pad", "left_stick");
  // A name that implies no kind and has no value on the bus is zeroed as a float, whereas
  // left_stick becomes a zero vector.
  g.held_pins.emplace("pad", "custom");
  core::BusMap bus;
  bus.set("pad", "btn_south", B(true));
  apply_held_pins(g, bus);
  EXPECT_EQ(*bus.get("pad", "btn_south"), B(false));
  EXPECT_EQ(*bus.get("pad", "left_stick"), V(0, 0));  // created although no device wrote it
  EXPECT_EQ(*bus.get("pad", "custom"), F(0));
  // Only btn_south had a value to remember; the two pins created by the step leave no entry. The
  // stored value is true, so it has to be taken before the pin is zeroed.
  ASSERT_EQ(g.held_values.size(), 1u);
  EXPECT_EQ(g.held_values.find(core::PinKeyView{"pad", "btn_south"})->second, B(true));
}

}  // namespace
}  // namespace tavix::graph
