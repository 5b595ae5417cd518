// The engine's motion steps: sensor events with their checks and timing, gyro activation at the
// end of a pass, aim routing per output and mode, and the motion parts of a tick. Times step by
// 1/256 s (3,906,250 ns) unless a case says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::engine {

struct EngineMotionTestAccess {
  static void gyro(Engine& e, std::array<float, 3> rates, std::uint64_t h, std::uint64_t s = 0) {
    e.process_gyro_event(tavix::devices::InputEvent::sensor(tavix::devices::InputKind::Gyro,
                                                            rates[0], rates[1], rates[2], h, s));
  }
  static void accel(Engine& e, std::array<float, 3> values, std::uint64_t h) {
    e.process_accel_event(tavix::devices::InputEvent::sensor(
        tavix::devices::InputKind::Accel, values[0], values[1], values[2], h, 0));
  }
  static void pass(Engine& e, bool emit, std::uint64_t now) { e.gyro_activation_step(emit, now); }
  // As before the first pass: aiming off, so the next pass switches it on.
  static void aiming_off(Engine& e) { e.gyro_active_ = false; }
  static void set(Engine& e, std::string_view pin, tavix::core::Signal value) {
    put_selected_pin(e.input_map_, pin, value);
    e.input_map_writes_.add_all();
  }
  static void stick(Engine& e, std::string_view pin, float x, float y) {
    put_selected_pin(e.active_input_.processed(), pin, tavix::core::Signal::make_vec2(x, y));
  }
  static void clear_frame(Engine& e) {
    e.frame_.mouse_dx = e.frame_.mouse_dy = 0.0;
    e.frame_.scroll_x = e.frame_.scroll_y = 0;
  }
  static void measuring(Engine& e, std::optional<std::string> axis) { e.measurement_axis_ = axis; }
  static const MotionInput& motion(const Engine& e) { return *e.motion_input_; }
  static void tick(Engine& e, float dt, std::uint64_t now) {
    clear_frame(e);
    e.check_stale_motion(now);
    if (!(dt > 0.0f && dt <= 0.05f)) {
      e.reset_motion_after_bad_tick();
      return;
    }
    e.stick_aim_step(dt);
    e.stick_mouse_step(dt);
  }
  static void flick_sample(Engine& e) { e.flick_sample_step(); }
  static const MotionAim& aim(const Engine& e) { return *e.motion_aim_; }
};

namespace {

using MotionAccess = EngineMotionTestAccess;
using tavix::core::Signal;

constexpr std::uint64_t kStep = 3'906'250;  // 1/256 s
constexpr std::uint64_t kStart = 1'000'000'000;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
// Gravity straight down the controller's z axis (m/s²): a controller lying flat.
constexpr std::array<float, 3> kFlat = {0.0f, 9.80665f, 0.0f};

class EngineMotion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tavix::graph::install_publish_evaluators(); }
  tavix::graph::ScopedRegistry motion_evaluators_{tavix::graph::install_motion_evaluators};

  static Profile gyro_profile() {
    Profile p;
    p.name = "gyro";
    p.gyro.enabled = true;
    return p;
  }

  static Engine make(Profile p) {
    auto e = Engine::create(std::move(p));
    if (!e) {
      ADD_FAILURE() << e.error().render();
      std::abort();
    }
    return std::move(*e);
  }

  struct Turned {
    double mouse_dx = 0.0;
    double mouse_dy = 0.0;
    std::optional<PadState> pad;  // of the last sample
  };
  // `n` samples of `rates` (rad/s) through the event path, each after an accelerometer sample
  // and followed by a tick; the mouse motion summed and the last sample's pad report.
  static Turned turn_ticking(Engine& e, std::array<float, 3> rates, int n) {
    Turned out;
    std::uint64_t t = kStart;
    for (int i = 0; i < n; ++i) {
      t += kStep;
      e.map_event(tavix::devices::InputEvent::sensor(tavix::devices::InputKind::Accel, kFlat[0],
                                                     kFlat[1], kFlat[2], t, t));
      const OutputFrame& f = e.map_event(tavix::devices::InputEvent::sensor(
          tavix::devices::InputKind::Gyro, rates[0], rates[1], rates[2], t, t));
      out.mouse_dx += f.mouse_dx;
      out.mouse_dy += f.mouse_dy;
      out.pad = f.pad;
      e.advance(static_cast<float>(kStep) * 1e-9f, t);
    }
    return out;
  }

  // `n` yaw samples at `dps` with an accelerometer sample before each; returns the mouse x sum.
  static double yaw(Engine& e, float dps, int n, std::uint64_t& t) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      t += kStep;
      MotionAccess::accel(e, kFlat, t);
      MotionAccess::clear_frame(e);
      MotionAccess::gyro(e, {0.0f, dps * kDegToRad, 0.0f}, t);
      sum += e.frame().mouse_dx;
    }
    return sum;
  }
};

TEST_F(EngineMotion, GyroRateBoundsAndSampleTiming) {
  Engine e = make(gyro_profile());
  std::uint64_t t = kStart;
  // 100 rad/s is refused, 99.9 taken; not-a-number and infinity are refused.
  struct Bound {
    float rate;
    bool valid;
  };
  for (const Bound& b : {Bound{100.0f, false}, Bound{-100.0f, false}, Bound{kNan, false},
                         Bound{kInf, false}, Bound{99.9f, true}, Bound{-99.9f, true}}) {
    const auto invalid = e.invalid_gyro_samples();
    t += kStep;
    MotionAccess::gyro(e, {0.0f, b.rate, 0.0f}, t);
    EXPECT_EQ(e.invalid_gyro_samples() - invalid, b.valid ? 0u : 1u) << b.rate;
  }
  EXPECT_EQ(e.gyro_events(), 6u);

  // Intervals: equal, zero, exactly 50 ms, just above it.
  struct Timing {
    std::uint64_t gap;  // to the previous sample; 0 repeats it, ~0 sends time 0
    std::uint64_t errors, gaps, intervals;
  };
  Engine f = make(gyro_profile());
  t = kStart;
  MotionAccess::gyro(f, {0.0f, 0.0f, 0.0f}, t);  // the first sample counts nothing
  const std::vector<Timing> steps = {
      {kStep, 0, 0, 1}, {0, 1, 0, 1},          {kStep, 1, 0, 1},  // the third is a first again
      {kStep, 1, 0, 2}, {50'000'000, 1, 0, 3}, {50'000'001, 1, 1, 3},
      {~0ull, 2, 1, 3}, {kStep, 2, 1, 3},      {kStep, 2, 1, 4},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Timing& s = steps[i];
    std::uint64_t at = 0;
    if (s.gap != ~0ull) {
      t += s.gap;
      at = t;
    }
    MotionAccess::gyro(f, {0.0f, 0.0f, 0.0f}, at);
    EXPECT_EQ(f.sample_stats().timestamp_errors, s.errors) << i;
    EXPECT_EQ(f.sample_stats().gaps, s.gaps) << i;
    EXPECT_EQ(f.sample_stats().intervals, s.intervals) << i;
  }
}

TEST_F(EngineMotion, BrokenSamplesRecordTheirTextWhileMeasuring) {
  Profile p = gyro_profile();
  p.gyro.motion.space = Space::world;  // needs the accelerometer
  Engine e = make(p);
  MotionAccess::measuring(e, "yaw");
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {kNan, 0.0f, 0.0f}, t);
  EXPECT_EQ(MotionAccess::motion(e).measurement_error, "收到无效采样，请重新测量");
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  EXPECT_EQ(MotionAccess::motion(e).measurement_error, "采样时间中断，请重新测量");
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t += kStep);
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t += kStep);  // accepted, but no accelerometer sample
  EXPECT_EQ(MotionAccess::motion(e).measurement_error, "加速度采样中断，请重新测量");
  // A broken accelerometer sample that is needed is recorded as well.
  MotionAccess::accel(e, kFlat, t += kStep);
  MotionAccess::accel(e, {kNan, 0.0f, 0.0f}, t += 1);
  EXPECT_EQ(MotionAccess::motion(e).measurement_error, "加速度采样中断，请重新测量");

  // Without a measurement nothing is recorded.
  Engine quiet = make(gyro_profile());
  MotionAccess::gyro(quiet, {kNan, 0.0f, 0.0f}, kStart);
  EXPECT_FALSE(MotionAccess::motion(quiet).measurement_error);
}

TEST_F(EngineMotion, AccelerometerBoundsAndFreshness) {
  // The world space needs the accelerometer: a gyro sample without a fresh reading is dropped
  // and starts the motion path over.
  struct Case {
    const char* name;
    std::array<float, 3> value;
    std::int64_t before;  // accelerometer time before the gyro sample, ns
    bool aims;
  };
  const std::vector<Case> cases = {
      {"fresh", kFlat, 10'000'000, true},
      {"same instant", kFlat, 0, true},
      {"200 m/s² refused", {200.0f, 0.0f, 0.0f}, 10'000'000, false},
      {"199 accepted", {199.0f, 0.0f, 0.0f}, 10'000'000, true},
      {"infinite", {0.0f, kInf, 0.0f}, 10'000'000, false},
      {"50 ms old", kFlat, 50'000'000, false},
      {"just under 50 ms", kFlat, 49'999'999, true},
      {"after the gyro sample", kFlat, -1, false},
  };
  for (const Case& c : cases) {
    Profile p = gyro_profile();
    p.gyro.motion.space = Space::world;
    Engine e = make(p);
    const std::uint64_t g1 = kStart;
    MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f},
                       g1 - kStep);  // the first sample only starts the timing
    MotionAccess::accel(e, c.value,
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(g1) - c.before));
    MotionAccess::gyro(e, {0.0f, 0.1f, 0.0f}, g1);
    EXPECT_EQ(MotionAccess::aim(e).samples, c.aims ? 1u : 0u) << c.name;
  }
  // Pitch and yaw need no accelerometer: the sample aims without one.
  Engine plain = make(gyro_profile());
  MotionAccess::gyro(plain, {0.0f, 0.0f, 0.0f}, kStart);
  MotionAccess::gyro(plain, {0.0f, 0.1f, 0.0f}, kStart + kStep);
  EXPECT_EQ(MotionAccess::aim(plain).samples, 1u);
  // A sample older than the accepted one is dropped; a zero time clears the reading.
  Profile p = gyro_profile();
  p.gyro.motion.space = Space::world;
  Engine f = make(p);
  MotionAccess::accel(f, kFlat, kStart);
  MotionAccess::accel(f, kFlat, kStart - 1);
  MotionAccess::gyro(f, {0.0f, 0.0f, 0.0f}, kStart + 49'000'000 - kStep);
  MotionAccess::gyro(f, {0.0f, 0.1f, 0.0f}, kStart + 49'000'000);
  EXPECT_EQ(MotionAccess::aim(f).samples, 1u);
  MotionAccess::accel(f, kFlat, 0);
  MotionAccess::gyro(f, {0.0f, 0.1f, 0.0f}, kStart + 49'000'000 + kStep);
  EXPECT_EQ(MotionAccess::aim(f).samples, 1u);
}

TEST_F(EngineMotion, SteadyYawSumsToCountsPerDegree) {
  Engine e = make(gyro_profile());
  MotionAccess::pass(e, true, 0);  // on without an edge time
  ASSERT_TRUE(e.gyro_active());
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  // One second at 90 °/s: a quarter turn of 40 counts per degree.
  const double sum = yaw(e, 90.0f, 256, t);
  EXPECT_NEAR(std::fabs(sum), 40.0 * 90.0, 40.0 * 90.0 * 0.02);
  EXPECT_NEAR(std::fabs(e.aim_total()[0]), std::fabs(sum), 1e-6);

  // The gyro path allocates nothing in steady state.
  tavix::testing::AllocationCounter counter;
  yaw(e, 90.0f, 16, t);
  MotionAccess::pass(e, true, t);
  EXPECT_EQ(counter.count(), 0u);
}

TEST_F(EngineMotion, RuntimeCalibrationShiftsAndFlipsTheGyro) {
  Engine e = make(gyro_profile());
  MotionAccess::pass(e, true, 0);
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  const double plain = yaw(e, 90.0f, 64, t);
  ASSERT_GT(std::fabs(plain), 100.0);

  SensorCalibration flipped;
  flipped.gyro_sign = {1.0f, -1.0f, 1.0f};
  e.set_sensor_calibration({0.0f, 0.0f, 0.0f}, flipped);
  EXPECT_NEAR(yaw(e, 90.0f, 64, t), -plain, std::fabs(plain) * 0.05);

  // A bias equal to the turn rate leaves a controller that reports nothing but its drift.
  e.set_sensor_calibration({0.0f, 90.0f * kDegToRad, 0.0f}, SensorCalibration{});
  yaw(e, 90.0f, 8, t);
  EXPECT_NEAR(yaw(e, 90.0f, 64, t), 0.0, std::fabs(plain) * 0.02);
}

TEST_F(EngineMotion, SwitchOnEdgeScalesTheFirstSample) {
  // Two engines get the same samples; one switches on half a sample before the first one ends.
  Engine plain = make(gyro_profile());
  Engine edged = make(gyro_profile());
  std::uint64_t t = kStart;
  for (Engine* e : {&plain, &edged}) {
    MotionAccess::gyro(*e, {0.0f, 0.0f, 0.0f}, t);
    MotionAccess::aiming_off(*e);
  }
  MotionAccess::pass(plain, true, 0);
  MotionAccess::pass(edged, true, t + kStep / 2);
  std::uint64_t tp = t;
  std::uint64_t te = t;
  const double full = yaw(plain, 90.0f, 1, tp);
  const double half = yaw(edged, 90.0f, 1, te);
  ASSERT_NE(full, 0.0);
  EXPECT_NEAR(half / full, 0.5, 1e-6);
  // Only the first sample: the next ones match again.
  EXPECT_NEAR(yaw(edged, 90.0f, 1, te), yaw(plain, 90.0f, 1, tp), 1e-9);

  // An edge at or after the sample's end drops the sample entirely.
  Engine late = make(gyro_profile());
  MotionAccess::gyro(late, {0.0f, 0.0f, 0.0f}, t);
  MotionAccess::aiming_off(late);
  MotionAccess::pass(late, true, t + 2 * kStep);
  std::uint64_t tl = t;
  EXPECT_EQ(yaw(late, 90.0f, 1, tl), 0.0);
}

TEST_F(EngineMotion, OutputsAndModesMoveTheirStick) {
  std::uint64_t t = kStart;
  // Right-stick output: the aim rate over the full-scale rate, no mouse motion.
  Profile rs = gyro_profile();
  rs.gyro.output = GyroOutput::right_stick;
  rs.virtual_gamepad = GamepadTarget::xbox_360;
  // The tick turns the aim rate into the stick output, which the next sample's pad report
  // carries.
  Engine r = make(rs);
  const auto yaw_pad = turn_ticking(r, {0.0f, 90.0f * kDegToRad, 0.0f}, 32);
  EXPECT_EQ(yaw_pad.mouse_dy, 0.0);
  ASSERT_TRUE(yaw_pad.pad);
  EXPECT_NEAR(std::abs(yaw_pad.pad->right_x), 0.25 * 32767, 0.02 * 32767);
  EXPECT_NEAR(yaw_pad.pad->right_y, 0, 0.01 * 32767);
  // Pitching pushes the stick the way it moves the mouse: up on screen is up on the stick.
  Engine mp = make(gyro_profile());
  const auto pitch_mouse = turn_ticking(mp, {90.0f * kDegToRad, 0.0f, 0.0f}, 32);
  Engine sp = make(rs);
  const auto pitch_pad = turn_ticking(sp, {90.0f * kDegToRad, 0.0f, 0.0f}, 32);
  ASSERT_GT(std::fabs(pitch_mouse.mouse_dy), 1.0);
  ASSERT_TRUE(pitch_pad.pad);
  EXPECT_GT(std::abs(pitch_pad.pad->right_y), 0.2 * 32767);
  EXPECT_EQ(pitch_pad.pad->right_y > 0, pitch_mouse.mouse_dy < 0);

  // Steering: the turned angle over the steering range.
  Profile st = rs;
  st.gyro.motion.mode = MotionMode::steering;
  Engine s = make(st);
  MotionAccess::pass(s, true, 0);
  MotionAccess::gyro(s, {0.0f, 0.0f, 0.0f}, t);
  std::uint64_t ts = t;
  yaw(s, 90.0f, 32, ts);  // 11.25 degrees of a 30 degree range
  EXPECT_GT(std::hypot(s.gyro_stick_deflection()[0], s.gyro_stick_deflection()[1]), 0.1f);
  EXPECT_EQ(s.frame().mouse_dx, 0.0);

  // Stick rotation: the physical stick turned by the rate.
  Profile ro = rs;
  ro.gyro.motion.mode = MotionMode::stick_rotation;
  Engine o = make(ro);
  MotionAccess::pass(o, true, 0);
  MotionAccess::set(o, "right_stick_x", Signal::make_float(0.8f));
  MotionAccess::gyro(o, {0.0f, 0.0f, 0.0f}, t);
  std::uint64_t to = t;
  yaw(o, 90.0f, 32, to);
  ASSERT_TRUE(o.rotation_output());
  EXPECT_EQ(o.rotation_output()->stick, Stick::right);
  EXPECT_NE(o.rotation_output()->y, 0.0f);
  // Back inside the release radius, the rotation lets go at the next pass.
  MotionAccess::set(o, "right_stick_x", Signal::make_float(0.1f));
  MotionAccess::pass(o, true, to);
  EXPECT_FALSE(o.rotation_output());

  // Gyro aiming off: nothing moves in any mode.
  Profile off = ro;
  off.gyro.activation = "west";
  Engine n = make(off);
  MotionAccess::pass(n, true, 0);
  MotionAccess::set(n, "right_stick_x", Signal::make_float(0.8f));
  MotionAccess::gyro(n, {0.0f, 0.0f, 0.0f}, t);
  std::uint64_t tn = t;
  yaw(n, 90.0f, 8, tn);
  EXPECT_FALSE(n.rotation_output());
}

TEST_F(EngineMotion, PassthroughKindFollowsTheAccelerometer) {
  Profile p = gyro_profile();
  p.gyro.output = GyroOutput::dualsense_imu;
  p.virtual_gamepad = GamepadTarget::dualsense;
  p.gyro.timestamp_source = TimestampSource::sensor;
  Engine e = make(p);
  MotionAccess::pass(e, true, 0);
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t, t + 7);
  t += kStep;
  MotionAccess::gyro(e, {0.0f, 1.0f, 0.0f}, t, t + 7);
  EXPECT_EQ(e.frame().imu_kind, 1u);  // no accelerometer sample yet: no complete sample
  EXPECT_EQ(e.frame().mouse_dx, 0.0);
  MotionAccess::accel(e, kFlat, t + 1);
  t += kStep;
  MotionAccess::gyro(e, {0.0f, 1.0f, 0.0f}, t, t + 7);
  EXPECT_EQ(e.frame().imu_kind, 2u);
  EXPECT_EQ(e.frame().imu_timestamp_ns, t + 7);
  EXPECT_NEAR(e.frame().imu_accel[1], 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(e.frame().imu_accel[0] + e.frame().imu_accel[2]), 1.0f, 1e-5f);
  EXPECT_NE(e.frame().imu_gyro, (std::array<float, 3>{}));
}

TEST_F(EngineMotion, ActivationToggleHysteresisAlwaysAndPause) {
  Profile p = gyro_profile();
  p.gyro.activation = "left_trigger";
  p.gyro.activation_mode = GyroActivationMode::toggle;
  p.gyro.activation_threshold = 0.5f;
  Engine e = make(p);
  struct Step {
    float trigger;
    bool emit;
    bool active;
  };
  // 0.45 after a press still counts as held (above 0.4); only 0.4 lets go.
  const std::vector<Step> steps = {
      {0.6f, true, true},   {0.45f, true, true}, {0.6f, true, true},   {0.4f, true, true},
      {0.6f, true, false},  {0.0f, true, false}, {0.6f, false, false},  // observing never flips
      {0.0f, false, false}, {0.51f, true, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    MotionAccess::set(e, "left_trigger", Signal::make_float(steps[i].trigger));
    MotionAccess::pass(e, steps[i].emit, kStart + i);
    EXPECT_EQ(e.gyro_active(), steps[i].active) << i;
  }

  Profile q = gyro_profile();
  q.gyro.activation_threshold = 0.9f;
  q.gyro.pause_input = "west";
  Engine a = make(q);
  MotionAccess::pass(a, true, kStart);
  EXPECT_TRUE(a.gyro_active());  // "always", whatever the threshold
  MotionAccess::set(a, "btn_west", Signal::make_bool(true));
  MotionAccess::pass(a, true, kStart + 1);
  EXPECT_FALSE(a.gyro_active());
  EXPECT_TRUE(a.gyro_pause_held());
  MotionAccess::set(a, "btn_west", Signal::make_bool(false));
  MotionAccess::pass(a, true, kStart + 2);
  EXPECT_TRUE(a.gyro_active());

  // Gyro aiming disabled: never on.
  Profile d = gyro_profile();
  d.gyro.enabled = false;
  Engine n = make(d);
  MotionAccess::pass(n, true, kStart);
  EXPECT_FALSE(n.gyro_active());
}

TEST_F(EngineMotion, PauseEdgeLetsGoOfMotionBindings) {
  Profile p = gyro_profile();
  p.gyro.pause_input = "west";
  MotionBinding hold;
  hold.input = "imu_gyro_yaw";
  hold.output = "key:Q+mouse:left";
  MotionBinding toggle = hold;
  toggle.output = "key:E";
  toggle.mode = BindingMode::toggle;
  p.gyro.motion.bindings = {hold, toggle};
  Engine e = make(p);
  MotionAccess::pass(e, true, 0);
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  t += kStep;
  const float fast = 90.0f * kDegToRad;
  MotionAccess::gyro(e, {fast, fast, fast}, t);
  ASSERT_EQ(e.motion_held_outputs(),
            (std::vector<std::string_view>{"key:E", "key:Q", "mouse:left"}));
  EXPECT_TRUE(e.motion_binding_slots()[1].toggled);

  MotionAccess::set(e, "btn_west", Signal::make_bool(true));
  MotionAccess::pass(e, true, t);
  EXPECT_TRUE(e.motion_held_outputs().empty());
  EXPECT_FALSE(e.motion_binding_slots()[1].toggled);
  // While paused, samples keep them empty.
  t += kStep;
  MotionAccess::gyro(e, {fast, fast, fast}, t);
  EXPECT_TRUE(e.motion_held_outputs().empty());
  MotionAccess::set(e, "btn_west", Signal::make_bool(false));
  MotionAccess::pass(e, true, t);
  t += kStep;
  MotionAccess::gyro(e, {fast, fast, fast}, t);
  EXPECT_EQ(e.motion_held_outputs().size(), 3u);
}

TEST_F(EngineMotion, TurnBindingQueuesOneTurnPerPress) {
  Profile p = gyro_profile();
  TurnBinding turn;
  turn.input = "south";
  turn.degrees = 90.0f;
  turn.duration_ms = 200.0f;
  p.gyro.motion.turns = {turn};
  p.gyro.pause_input = "west";
  Engine e = make(p);
  struct Step {
    bool south;
    bool west;
    bool emit;
    std::size_t queued;
  };
  const std::vector<Step> steps = {
      {true, false, true, 1},  {true, false, true, 1}, {false, false, true, 1},
      {true, false, false, 1},  // observed presses queue nothing
      {false, false, true, 1}, {true, false, true, 2}, {false, true, true, 0},  // paused: emptied
      {true, true, true, 0},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    MotionAccess::set(e, "btn_south", Signal::make_bool(steps[i].south));
    MotionAccess::set(e, "btn_west", Signal::make_bool(steps[i].west));
    MotionAccess::pass(e, steps[i].emit, kStart + i);
    EXPECT_EQ(e.turn_queue().size(), steps[i].queued) << i;
  }
  EXPECT_EQ(e.turn_queue().empty() ? 0.0f : e.turn_queue()[0].degrees, 0.0f);
  Engine f = make(p);
  MotionAccess::set(f, "btn_south", Signal::make_bool(true));
  MotionAccess::pass(f, true, kStart);
  ASSERT_EQ(f.turn_queue().size(), 1u);
  EXPECT_EQ(f.turn_queue()[0].degrees, 90.0f);
  EXPECT_FLOAT_EQ(f.turn_queue()[0].seconds, 0.2f);
  EXPECT_EQ(f.turn_queue()[0].stick, AimOutput::mouse);
}

TEST_F(EngineMotion, FlickGateRimAndTicks) {
  Profile p = gyro_profile();
  p.gyro.motion.flick.enabled = true;
  p.gyro.motion.flick.pause_input = "west";
  Engine e = make(p);
  MotionAccess::pass(e, true, 0);
  // The stick pushed to its rim flicks a quarter turn over the flick time on the ticks.
  MotionAccess::stick(e, "right_stick", 1.0f, 0.0f);
  MotionAccess::flick_sample(e);
  double turned = 0.0;
  std::uint64_t t = kStart;
  for (int i = 0; i < 64; ++i) {
    MotionAccess::tick(e, 1.0f / 128.0f, t += kStep);
    turned += e.frame().mouse_dx;
  }
  EXPECT_NEAR(std::fabs(turned), 90.0 * 40.0, 90.0 * 40.0 * 0.05);

  // Pausing at the rim: the gate closes and the stick must come back inside before it flicks.
  MotionAccess::set(e, "btn_west", Signal::make_bool(true));
  MotionAccess::pass(e, true, t);
  EXPECT_TRUE(e.flick_at_rim());
  MotionAccess::set(e, "btn_west", Signal::make_bool(false));
  MotionAccess::pass(e, true, t);
  MotionAccess::tick(e, 1.0f / 128.0f, t += kStep);
  EXPECT_EQ(e.frame().mouse_dx, 0.0);
  MotionAccess::stick(e, "right_stick", 0.0f, 0.0f);
  MotionAccess::flick_sample(e);
  EXPECT_FALSE(e.flick_at_rim());

  // A tick that is too long (or not a number) resets the flick state; 0.05 s is still fine.
  for (const float dt : {0.0f, kNan, 0.0500001f, -1.0f}) {
    MotionAccess::stick(e, "right_stick", 1.0f, 0.0f);
    MotionAccess::tick(e, dt, t += kStep);
    EXPECT_TRUE(e.flick_at_rim()) << dt;
    MotionAccess::stick(e, "right_stick", 0.0f, 0.0f);
    MotionAccess::flick_sample(e);
  }
  MotionAccess::stick(e, "right_stick", 1.0f, 0.0f);
  MotionAccess::tick(e, 0.05f, t += kStep);
  EXPECT_FALSE(e.flick_at_rim());
}

// The devices page shows the pose and acceleration of whatever profile an observing session
// runs: with gyro aiming off too, the samples leave their readings when they are asked for, and
// cost nothing more when they are not.
TEST_F(EngineMotion, ReadingsAskedForFollowTheControllerWithGyroAimingOff) {
  struct Case {
    const char* name;
    GyroOutput output;
    MotionMode mode;
    GamepadTarget pad;
  };
  const Case cases[] = {
      {"pointer on the mouse", GyroOutput::mouse, MotionMode::pointer, GamepadTarget::none},
      {"steering", GyroOutput::right_stick, MotionMode::steering, GamepadTarget::xbox_360},
      {"passthrough", GyroOutput::dualsense_imu, MotionMode::pointer, GamepadTarget::dualsense},
  };
  for (const Case& c : cases) {
    for (const bool asked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (asked ? ", readings asked for" : ", not asked for"));
      Profile p;
      p.name = "cursor";
      p.gyro.output = c.output;
      p.gyro.motion.mode = c.mode;
      p.virtual_gamepad = c.pad;
      Engine e = make(p);
      e.set_motion_readings(asked);
      std::uint64_t t = kStart;
      for (int i = 0; i < 32; ++i) {
        t += kStep;
        // Tipped forward and shaken sideways while it turns.
        const auto accel = tavix::devices::InputEvent::sensor(
            tavix::devices::InputKind::Accel, i % 2 == 0 ? 3.0f : -3.0f, 9.0f, 3.5f, t, t);
        const auto gyro = tavix::devices::InputEvent::sensor(tavix::devices::InputKind::Gyro, 0.2f,
                                                             1.0f, 0.1f, t, t);
        e.map_event(accel);
        e.map_event(gyro);
      }
      const MotionStatus& status = e.motion_input().processor.status();
      if (!asked) {
        EXPECT_FALSE(status.orientation.has_value());
        EXPECT_FALSE(status.accel_present);
        continue;
      }
      if (!status.orientation) {
        ADD_FAILURE() << "no orientation";
        continue;
      }
      const tavix::core::Quat q = *status.orientation;
      EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-3f);
      EXPECT_GT(std::abs(status.yaw) + std::abs(status.pitch) + std::abs(status.roll), 1.0f);
      EXPECT_TRUE(status.accel_present);
      const auto& g = status.raw_accel_g;
      EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]),
                  std::sqrt(3.0f * 3.0f + 9.0f * 9.0f + 3.5f * 3.5f) / 9.80665f, 1e-3f);
      // The dynamic acceleration and the two tilt angles are figures, and they move.
      float dynamic = 0.0f;
      for (int i = 3; i < 8; ++i) EXPECT_TRUE(std::isfinite(status.tilt[i])) << i;
      for (int i = 3; i < 6; ++i) dynamic += std::abs(status.tilt[i]);
      EXPECT_GT(dynamic, 0.01f);
      EXPECT_GT(std::abs(status.tilt[6]) + std::abs(status.tilt[7]), 1.0f);
    }
  }
}

// The readings wait and go through the processor a few at a time; whoever reads them, whenever,
// finds what taking each sample in at once (the engine without shortcuts) leaves: across resets,
// dropped samples, gaps and reconfigurations that move the processor from one setting to another.
TEST_F(EngineMotion, WaitingReadingsReadAsTakenOneByOne) {
  // Three ways to watch with gyro aiming off: another mode rebuilds the motion graph, another
  // hold angle or noise gate keeps it and changes what its samples read.
  std::array<Profile, 3> watched;
  for (Profile& p : watched) {
    p.name = "watched";
    p.virtual_gamepad = GamepadTarget::xbox_360;
  }
  watched[1].gyro.motion.mode = MotionMode::steering;
  watched[1].gyro.motion.drift_correction = true;
  watched[2].gyro.motion.hold_angles = {30.0f, 10.0f, 0.0f};
  watched[2].gyro.motion.noise_gate = 0.5f;
  Engine e = make(watched[0]);
  Engine reference = make(watched[0]);
  EngineTestAccess::without_shortcuts(reference);
  e.set_motion_readings(true);
  reference.set_motion_readings(true);

  const auto readings = [](Engine& engine) {
    const MotionStatus& s = engine.motion_input().processor.status();
    std::vector<float> out = {s.yaw, s.pitch, s.roll, s.accel_present ? 1.0f : 0.0f};
    if (const auto& q = s.orientation) out.insert(out.end(), {q->x, q->y, q->z, q->w});
    out.insert(out.end(), s.tilt.begin(), s.tilt.end());
    out.insert(out.end(), s.raw_accel_g.begin(), s.raw_accel_g.end());
    return out;
  };
  std::mt19937 random(7);
  const auto chance = [&](int in) { return random() % in == 0; };
  const auto figure = [&](float range) {
    return std::uniform_real_distribution<float>(-range, range)(random);
  };
  std::uint64_t t = kStart;
  int compared = 0;
  int moved = 0;
  std::vector<float> last;
  for (int i = 0; i < 2100; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    // Every other stretch goes without a disturbance and is read so seldom that the waiting
    // readings fill up.
    const bool quiet = i / 300 % 2 == 1;
    t += !quiet && chance(150) ? 200'000'000 : kStep;  // now and then a gap the timing refuses
    std::array<float, 3> rates = {figure(3.0f), figure(3.0f), figure(3.0f)};
    if (!quiet && chance(200)) rates[1] = kNan;
    const std::uint64_t host = !quiet && chance(250) ? 0 : t;
    const bool accel = chance(2);
    const std::array<float, 3> gravity = {figure(4.0f), 9.0f + figure(1.0f), figure(4.0f)};
    for (Engine* engine : {&e, &reference}) {
      if (accel) MotionAccess::accel(*engine, gravity, t);
      MotionAccess::gyro(*engine, rates, host, t);
    }
    if (!quiet && chance(150)) {
      const Profile& next = watched[random() % watched.size()];
      for (Engine* engine : {&e, &reference}) ASSERT_TRUE(engine->reconfigure(next));
    }
    if (chance(quiet ? 400 : 45)) {
      const std::vector<float> now = readings(e);
      ASSERT_EQ(now, readings(reference));
      ++compared;
      if (now != last) ++moved;
      last = now;
    }
  }
  EXPECT_EQ(readings(e), readings(reference));
  // The stream reached readings worth comparing.
  EXPECT_GT(compared, 20);
  EXPECT_GT(moved, compared / 2);
}

TEST_F(EngineMotion, StaleSamplesAndStickMouse) {
  Engine e = make(gyro_profile());
  MotionAccess::pass(e, true, 0);
  std::uint64_t t = kStart;
  MotionAccess::gyro(e, {0.0f, 0.0f, 0.0f}, t);
  yaw(e, 90.0f, 2, t);
  ASSERT_TRUE(e.sample_stats().has_previous);
  MotionAccess::tick(e, 0.01f, t + 49'999'999);
  EXPECT_TRUE(e.sample_stats().has_previous);
  MotionAccess::tick(e, 0.01f, t + 50'000'000);
  EXPECT_FALSE(e.sample_stats().has_previous);
  // A clock before the last sample is stale too.
  yaw(e, 90.0f, 2, t);
  MotionAccess::tick(e, 0.01f, t - 1);
  EXPECT_FALSE(e.sample_stats().has_previous);

  Profile p = gyro_profile();
  p.stick_mouse.enabled = true;
  Engine m = make(p);
  MotionAccess::set(m, "right_stick", Signal::make_vec2(1.0f, 0.0f));
  MotionAccess::tick(m, 0.01f, kStart);
  EXPECT_GT(m.frame().mouse_dx, 0.0);
  MotionAccess::measuring(m, "yaw");
  MotionAccess::tick(m, 0.01f, kStart);
  EXPECT_EQ(m.frame().mouse_dx, 0.0);
}

}  // namespace
}  // namespace pivora::engine
