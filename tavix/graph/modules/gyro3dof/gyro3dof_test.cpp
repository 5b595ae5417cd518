#include "tavix/graph/modules/gyro3dof/gyro3dof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::Quat;
using core::Signal;
using core::Vec3;
using testing::B;
using testing::E;
using testing::F;
using testing::SignalNear;
using testing::V;

constexpr float kGyro3dofDt = 1.0f / 128.0f;
constexpr float kRad = 3.14159265f / 180.0f;

// One node's step, ticked with sensors as its device banks would supply them.
struct Node3dof {
  explicit Node3dof(std::string_view params_json)
      : params(Gyro3dofParams::read(testing::params(params_json))) {}

  const std::vector<Signal>& tick(bool reset = false) {
    const Signal in[2] = {E(), B(reset)};
    gyro_3dof_step(in, params, sensors, state, kGyro3dofDt, out);
    return out;
  }
  const std::vector<Signal>& ticks(int n, bool reset = false) {
    for (int i = 0; i < n; ++i) tick(reset);
    return out;
  }
  float horizontal() const { return out[1].float_value(); }
  float vertical() const { return out[2].float_value(); }
  Quat orientation() const { return out[5].quat_value(); }
  float slot(std::size_t i) const { return state.numbers.at(i); }
  // The computed orientation, set as an output-basis orientation.
  void set_orientation(Quat output_basis) {
    state.numbers.resize(30, 0.0f);
    const Quat q = core::quat_z_up_to_y_up(output_basis);
    state.numbers[7] = q.x;
    state.numbers[8] = q.y;
    state.numbers[9] = q.z;
    state.numbers[10] = q.w;
  }

  Gyro3dofParams params;
  Gyro3dofSensors sensors;
  NodeState state;
  std::vector<Signal> out;
};

// Yaw and pitch of an output-basis orientation, in degrees.
float yaw_of(Quat q) {
  const Vec3 x = core::quat_rotate(q, {1, 0, 0});
  return std::atan2(-x.y, x.x) / kRad;
}
float pitch_of(Quat q) {
  const Vec3 x = core::quat_rotate(q, {1, 0, 0});
  return std::atan2(x.z, std::sqrt(x.x * x.x + x.y * x.y)) / kRad;
}
// The output-basis orientation of a yaw then a pitch, in degrees.
Quat yaw_pitch(float yaw, float pitch) {
  return core::quat_mul(core::quat_from_axis_angle({0, 0, -1}, yaw * kRad),
                        core::quat_from_axis_angle({0, -1, 0}, pitch * kRad));
}

// Rates by space: one tick, the gravity estimate settled where a row says.
TEST(Gyro3dof, Spaces) {
  struct Case {
    const char* name;
    const char* params;
    Vec3 gyro;
    Vec3 accel;
    Vec3 gravity;  // the settled estimate; zero leaves it fresh
    float horizontal, vertical;
  };
  const Vec3 flat{0, 0, 1};
  const std::vector<Case> cases = {
      {"defaults", "{}", {0, 0, 0.01f}, flat, {}, 0.01f, 0},
      {"inverted yaw", R"({"inv_yaw": true})", {0, 0, 0.01f}, flat, {}, -0.01f, 0},
      {"inverted pitch", R"({"inv_pitch": true})", {0, 0.02f, 0}, flat, {}, 0, -0.02f},
      {"roll mixed into yaw", R"({"roll_contribution": 50})", {0.02f, 0, 0.01f}, flat, {}, 0, 0},
      {"roll contribution clamped",
       R"({"roll_contribution": 300})",
       {0.02f, 0, 0.01f},
       flat,
       {},
       -0.01f,
       0},
      {"world ignores roll contribution",
       R"({"family": "pointer", "axis": "world",
                                              "roll_contribution": 50})",
       {0.02f, 0, 0.01f},
       flat,
       {},
       0.01f,
       0},
      {"pitch and roll",
       R"({"family": "pointer", "axis": "pitch_roll"})",
       {0.03f, 0.02f, 0.01f},
       flat,
       {},
       0.03f,
       0.02f},
      {"inverted roll",
       R"({"family": "pointer", "axis": "pitch_roll", "inv_roll": true})",
       {0.03f, 0.02f, 0.01f},
       flat,
       {},
       -0.03f,
       0.02f},
      {"world flat",
       R"({"mode": "world"})",
       {0.003f, 0.004f, 0.01f},
       flat,
       {0, 0, 1},
       0.01f,
       0.004f},
      {"world on its side",
       R"({"mode": "world"})",
       {0.003f, 0.004f, 0.01f},
       {0, 1, 0},
       {0, 1, 0},
       0.004f,
       0},
      {"player flat",
       R"({"mode": "player"})",
       {0.003f, 0.004f, 0.01f},
       flat,
       {0, 0, 1},
       0.01f,
       0.004f},
      // Held pitched 90°: (gx, gy, gz) becomes (gz, gy, -gx).
      {"hold pitch", R"({"hold_pitch": 90})", {0.001f, 0.002f, 0.003f}, flat, {}, -0.001f, 0.002f},
      {"hold pitch in world space",
       R"({"mode": "world", "hold_pitch": 90})",
       {0.001f, 0.002f, 0.003f},
       flat,
       {0, 0, 1},
       0.003f,
       0.002f},
  };
  for (const Case& c : cases) {
    Node3dof n(c.params);
    n.sensors.gyro = c.gyro;
    n.sensors.accel = c.accel;
    if (c.gravity.x != 0 || c.gravity.y != 0 || c.gravity.z != 0) {
      n.state.numbers.assign(17, 0.0f);
      n.state.numbers[2] = c.gravity.x;
      n.state.numbers[3] = c.gravity.y;
      n.state.numbers[4] = c.gravity.z;
    }
    const std::vector<Signal>& out = n.tick();
    EXPECT_TRUE(SignalNear(out[0], V(c.horizontal, c.vertical), 1e-5f)) << c.name;
    EXPECT_TRUE(SignalNear(out[1], F(c.horizontal), 1e-5f)) << c.name;
    EXPECT_TRUE(SignalNear(out[2], F(c.vertical), 1e-5f)) << c.name;
  }
}

TEST(Gyro3dof, WiredInputsAndMissingSensors) {
  // Without a device and without wired inputs: zeros, no lean, the identity orientation.
  Node3dof n("{}");
  const std::vector<Signal>& out = n.tick();
  ASSERT_EQ(out.size(), 7u);
  EXPECT_TRUE(SignalNear(out[0], V(0, 0)));
  EXPECT_TRUE(SignalNear(out[3], F(0)));
  EXPECT_EQ(out[4], B(false));
  EXPECT_TRUE(SignalNear(out[5], testing::Q(0, 0, 0, 1)));
  EXPECT_EQ(out[6], E());
  // Wired inputs replace the bank's values.
  const Signal in[8] = {E(), E(), F(0), F(0), F(0.02f), E(), F(0.5f), F(0.866f)};
  gyro_3dof_step(in, Gyro3dofParams{}, Gyro3dofSensors{}, n.state, kGyro3dofDt, n.out);
  EXPECT_TRUE(SignalNear(n.out[1], F(0.02f)));
  EXPECT_TRUE(SignalNear(n.out[3], F(0.5f), 1e-3f));
}

TEST(Gyro3dof, Lean) {
  struct Case {
    const char* params;
    Vec3 accel;
    float lean;
    bool past;
  };
  const std::vector<Case> cases = {
      {R"({"mode": "world"})", {0, 0.5f, 0.866f}, 0.5f, true},
      {R"({"mode": "world", "lean_threshold": 0.6})", {0, 0.5f, 0.866f}, 0.5f, false},
      {R"({"mode": "world", "inv_accel_y": true})", {0, 0.5f, 0.866f}, -0.5f, true},
      // A threshold below 0.01 acts as 0.01.
      {R"({"mode": "world", "lean_threshold": -1})", {0, 0.005f, 1}, 0.005f, false},
      {"{}", {0, -1, 0}, -1, true},
  };
  for (const Case& c : cases) {
    Node3dof n(c.params);
    n.sensors.accel = c.accel;
    const std::vector<Signal>& out = n.tick();
    EXPECT_TRUE(SignalNear(out[3], F(c.lean), 1e-3f)) << c.params;
    EXPECT_EQ(out[4], B(c.past)) << c.params;
  }
}

TEST(Gyro3dof, Steering) {
  {
    // 0.01 for 2 s integrates to 0.02; the reset eases it to zero over 0.25 s.
    Node3dof n(R"({"mode": "laser"})");
    n.sensors.gyro = {0, 0, 0.01f};
    n.ticks(256);
    EXPECT_NEAR(n.horizontal(), 0.02f, 1e-5f);
    n.sensors.gyro = {};
    n.tick(true);
    EXPECT_NEAR(n.horizontal(), 0.02f * (1.0f - 1.0f / 32.0f), 1e-5f);
    n.ticks(15, true);
    EXPECT_NEAR(n.horizontal(), 0.01f, 1e-5f);  // half-way
    n.ticks(16, true);
    EXPECT_NEAR(n.horizontal(), 0.0f, 1e-7f);
  }
  {
    Node3dof n(R"({"family": "steering", "reset_ease_in": 0})");
    n.sensors.gyro = {0, 0.01f, 0.01f};
    n.ticks(128);
    EXPECT_NEAR(n.vertical(), 0.01f, 1e-5f);
    n.tick(true);
    EXPECT_EQ(n.horizontal(), 0.0f);
    EXPECT_EQ(n.vertical(), 0.0f);
  }
  {
    Node3dof n(R"({"family": "steering", "steering_exclude_y": true})");
    n.sensors.gyro = {0, 0.01f, 0};
    n.ticks(10);
    EXPECT_EQ(n.vertical(), 0.0f);
  }
  {
    // Recentring pulls the wheel toward the tilt, atan2(-ax, -ay) = 90°, by k·dt a tick.
    Node3dof n(R"({"family": "steering", "recenter_strength": 1})");
    n.sensors.accel = {-1, 0, 0};
    n.tick();
    EXPECT_NEAR(n.horizontal(), 1.5707964f * kGyro3dofDt, 1e-6f);
  }
}

TEST(Gyro3dof, OrientationFollowsTheGyro) {
  struct Case {
    const char* params;
    float yaw;       // of the output orientation after 1 s at 45 °/s
    float edge_deg;  // the edge's horizontal angle
  };
  const std::vector<Case> cases = {
      {R"({"edge_mode": "ramp", "edge_zone_deg": 170})", 45, 45},
      {R"({"edge_mode": "ramp", "edge_zone_deg": 170, "inv_yaw": true})", -45, -45},
      {R"({"edge_mode": "ramp", "edge_zone_deg": 170, "orient_scale": 2})", 90, 45},
  };
  for (const Case& c : cases) {
    Node3dof n(c.params);
    n.sensors.gyro = {0, 0, 0.0225f};
    n.ticks(128);
    EXPECT_NEAR(yaw_of(n.orientation()), c.yaw, 0.01f) << c.params;
    EXPECT_NEAR(n.slot(22), c.edge_deg, 0.01f) << c.params;
  }
  // A gain already applied to the gyro pins is taken out again.
  Node3dof n("{}");
  n.sensors.gyro = {0, 0, 0.045f};
  n.sensors.gyro_mult = 2.0f;
  n.ticks(128);
  EXPECT_NEAR(yaw_of(n.orientation()), 45.0f, 0.01f);
}

TEST(Gyro3dof, EasedOrientationReset) {
  for (const float ease : {0.25f, 0.0f}) {
    Node3dof n(ease > 0 ? "{}" : R"({"reset_ease_in": 0})");
    n.sensors.gyro = {0, 0, 0.0225f};
    n.ticks(128);
    n.sensors.gyro = {};
    n.tick(true);
    if (ease > 0) {
      EXPECT_NEAR(yaw_of(n.orientation()), 45.0f * 31.0f / 32.0f, 0.01f);
      n.ticks(15, true);
      EXPECT_NEAR(yaw_of(n.orientation()), 22.5f, 0.01f);
      n.ticks(16, true);
    }
    EXPECT_NEAR(yaw_of(n.orientation()), 0.0f, 1e-3f) << ease;
  }
}

// Tilt error of the computed orientation against the drift reference, in degrees.
float tilt_error(const Node3dof& n) {
  const Quat q{n.slot(7), n.slot(8), n.slot(9), n.slot(10)};
  const Vec3 g = core::quat_rotate(q, {0, 1, 0});  // a flat controller's gravity
  const Vec3 ref{n.slot(13), n.slot(14), n.slot(15)};
  return std::acos(std::clamp(core::dot(g, ref), -1.0f, 1.0f)) / kRad;
}

TEST(Gyro3dof, DriftCorrection) {
  struct Case {
    const char* name;
    Vec3 accel;
    Vec3 gyro;
    bool corrects;
  };
  const std::vector<Case> cases = {
      {"calm at 1 g", {0, 0, 0.125f}, {}, true},
      {"at 1.04 g", {0, 0, 0.13f}, {}, false},
      {"turning at 0.6 rad/s", {0, 0, 0.125f}, {0.6f / 34.906586f, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Node3dof n(R"({"orient_drift": 1})");
    n.sensors.accel = {0, 0, 0.125f};
    n.tick();  // captures the reference: gravity of the flat controller at rest
    ASSERT_NEAR(n.slot(14), 1.0f, 1e-5f) << c.name;
    n.sensors.accel = c.accel;
    // Tilted by 10° about the heading axis while the accelerometer still reads flat.
    n.set_orientation(yaw_pitch(0, 10));
    const float before = tilt_error(n);
    n.sensors.gyro = c.gyro;
    n.ticks(64);
    if (c.corrects) {
      EXPECT_LT(tilt_error(n), before * 0.5f) << c.name;
    } else {
      // Turning about the roll axis moves the tilt too; only the pitch error is checked.
      EXPECT_NEAR(pitch_of(core::quat_y_up_to_z_up({n.slot(7), n.slot(8), n.slot(9), n.slot(10)})),
                  10.0f, 0.01f)
          << c.name;
    }
  }
}

TEST(Gyro3dof, AutomaticRecentring) {
  Node3dof n(R"({"orient_auto_recenter": true})");
  n.set_orientation(yaw_pitch(40, 0));
  n.ticks(383);  // 2.99 s at rest
  EXPECT_NEAR(yaw_of(n.orientation()), 40.0f, 1e-3f);
  n.tick();  // 3 s: eases back with a 1 s time constant
  EXPECT_NEAR(yaw_of(n.orientation()), 40.0f * std::exp(-kGyro3dofDt), 0.01f);
  n.ticks(128);
  EXPECT_NEAR(yaw_of(n.orientation()), 40.0f * std::exp(-129.0f * kGyro3dofDt), 0.05f);
  // Any motion restarts the count.
  n.sensors.gyro = {0.01f, 0, 0};
  n.tick();
  EXPECT_EQ(n.slot(16), 0.0f);
}

TEST(Gyro3dof, HeadingResetKeepsPitch) {
  Node3dof n(R"({"_automap_device_id": "pad"})");
  n.set_orientation(yaw_pitch(45, 20));
  n.sensors.orient_neutral = true;
  n.tick();
  EXPECT_NEAR(yaw_of(n.orientation()), 0.0f, 1e-3f);
  EXPECT_NEAR(pitch_of(n.orientation()), 20.0f, 1e-3f);
  // Without a device the request is not heard.
  Node3dof m("{}");
  m.set_orientation(yaw_pitch(45, 20));
  m.sensors.orient_neutral = true;
  m.tick();
  EXPECT_NEAR(yaw_of(m.orientation()), 45.0f, 1e-3f);
}

TEST(Gyro3dof, DeviceOrientation) {
  const Quat d1 = yaw_pitch(30, 0);
  const Quat d2 = yaw_pitch(50, 0);
  {
    Node3dof n(R"({"edge_mode": "ramp"})");
    n.sensors.device_orientation = d1;
    n.tick();
    EXPECT_TRUE(SignalNear(n.out[5], Signal::make_quat(d1)));
    n.tick(true);  // the reset takes the device's orientation as its neutral
    EXPECT_TRUE(SignalNear(n.out[5], testing::Q(0, 0, 0, 1)));
    n.sensors.device_orientation = d2;
    n.tick();
    EXPECT_NEAR(yaw_of(n.orientation()), 20.0f, 1e-3f);
  }
  {
    // "device" without one: no orientation and no edges.
    Node3dof n(R"({"orient_source": "device", "edge_mode": "ramp"})");
    n.set_orientation(yaw_pitch(45, 0));
    n.state.numbers[21] = 5.0f;
    n.tick();
    EXPECT_EQ(n.out[5], E());
    EXPECT_EQ(n.slot(21), 0.0f);
    EXPECT_EQ(n.horizontal(), 0.0f);
  }
  {
    // "computed" ignores the device's orientation.
    Node3dof n(R"({"orient_source": "computed"})");
    n.sensors.device_orientation = d1;
    n.tick();
    EXPECT_TRUE(SignalNear(n.out[5], testing::Q(0, 0, 0, 1)));
  }
}

TEST(Gyro3dof, RampPush) {
  struct Case {
    float yaw;
    float horizontal;
  };
  // Zone 30°, ramp 30°, 180 °/s: at 45° the push is S(0.5)·180 = 90 °/s, as 90/2000.
  const std::vector<Case> cases = {{20, 0}, {30, 0}, {45, 0.045f}, {60, 0.09f}, {-45, -0.045f}};
  for (const Case& c : cases) {
    Node3dof n(R"({"edge_mode": "ramp"})");
    n.set_orientation(yaw_pitch(c.yaw, 0));
    n.tick();
    EXPECT_NEAR(n.horizontal(), c.horizontal, 1e-5f) << c.yaw;
    EXPECT_NEAR(n.vertical(), 0.0f, 1e-6f) << c.yaw;
  }
  // edge_x_only pushes only sideways even when pitched out.
  Node3dof n(R"({"edge_mode": "ramp", "edge_x_only": true})");
  n.set_orientation(yaw_pitch(0, 45));
  n.tick();
  EXPECT_NEAR(n.vertical(), 0.0f, 1e-6f);
}

TEST(Gyro3dof, Momentum) {
  // A flick outward across the zone: the speed beyond it is kept after the gyro stops.
  Node3dof n(R"({"edge_mode": "momentum"})");
  n.set_orientation(yaw_pitch(20, 0));
  n.sensors.gyro = {0, 0, 0.1f};  // 200 °/s
  n.ticks(12);                    // to about 38.75°
  ASSERT_GT(n.slot(21), 30.0f);
  const float kept = n.slot(26);
  EXPECT_GT(kept, 100.0f);
  n.sensors.gyro = {};
  n.ticks(32);
  EXPECT_NEAR(n.slot(26), kept, 1e-3f);  // no decay
  // The kept speed pushes on, weighted by the blend at this distance past the zone.
  const float t = std::min((n.slot(21) - 30.0f) / 15.0f, 1.0f);
  EXPECT_NEAR(n.horizontal(), (3.0f - 2.0f * t) * t * t * kept / 2000.0f, 1e-4f);
  // Back inside the zone: cleared.
  n.set_orientation(yaw_pitch(10, 0));
  n.tick();
  EXPECT_EQ(n.slot(26), 0.0f);
  EXPECT_EQ(n.horizontal(), 0.0f);

  // Decaying with 0.5 s: about half after 0.35 s.
  Node3dof d(R"({"edge_mode": "momentum", "edge_decay_s": 0.5})");
  d.set_orientation(yaw_pitch(45, 0));
  d.tick();
  d.state.numbers[26] = 100.0f;
  d.ticks(44);
  EXPECT_NEAR(d.slot(26), 100.0f * std::exp(-44.0f * kGyro3dofDt / 0.5f), 1e-2f);
}

// The sensor banks and the device's request pins are read by ids kept from tick to tick; they
// must read what the names hold while the buses' tables change between ticks.
TEST(Gyro3dofSensors, KeptIdsFollowTheBuses) {
  Gyro3dofParams p = Gyro3dofParams::read(
      testing::params(R"({"_automap_device_id": "pad", "_automap_collector_id": "up"})"));
  p.serial = 7;
  struct Tick {
    const char* what;
    void (*write)(core::BusMap& working, core::BusMap& node_bus);
    float gyro_x;
    float gyro_mult;
    bool neutral;
  };
  const Tick ticks[] = {
      {"no banks yet", [](core::BusMap&, core::BusMap&) {}, 0.0f, 1.0f, false},
      {"the device alone", [](core::BusMap& w, core::BusMap&) { w.set("pad", "gyro_x", F(2.0f)); },
       2.0f, 1.0f, false},
      {"its requests appear",
       [](core::BusMap& w, core::BusMap&) {
         w.set("pad", "gyro_x", F(2.0f));
         w.set("pad", "__gyro_mult", F(3.0f));
         w.set("pad", "__orient_neutral", B(true));
       },
       2.0f, 3.0f, true},
      {"new tables, requests gone",
       [](core::BusMap& w, core::BusMap& n) {
         w.pin_index("some_other_pin");
         n.bank_index("other");
         w.set("pad", "gyro_x", F(1.0f));
       },
       1.0f, 1.0f, false},
      {"the collector wins",
       [](core::BusMap& w, core::BusMap& n) {
         w.set("pad", "gyro_x", F(1.0f));
         w.set("pad", "__gyro_mult", F(0.5f));
         n.set("up", "gyro_x", F(4.0f));
       },
       4.0f, 0.5f, false},
      {"a fresh working bus",
       [](core::BusMap& w, core::BusMap&) {
         w = core::BusMap();
         w.bank_index("first");
         w.set("pad", "__orient_neutral", B(true));
       },
       0.0f, 1.0f, true},
  };
  core::BusMap working;
  core::BusMap node_bus;
  ModuleBusIds ids;
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.what);
    working.clear();
    node_bus.clear();
    t.write(working, node_bus);
    for (int again = 0; again < 2; ++again) {
      const Gyro3dofSensors s = read_gyro3dof_sensors(p, working, node_bus, ids.begin(p.serial));
      EXPECT_EQ(s.gyro.x, t.gyro_x);
      EXPECT_EQ(s.gyro_mult, t.gyro_mult);
      EXPECT_EQ(s.orient_neutral, t.neutral);
    }
  }
}

}  // namespace
}  // namespace tavix::graph
