// One JoyShockMapper aim tick as the node and the engine run it: the stick and trigger step,
// gravity tracking, the aim tick with its gyro step, and the virtual sticks. Two loads: the
// default settings at 128 Hz, and 4000 Hz with every ring in use (a 0.125 s smoothing window,
// the trackball held, the deceleration brake and One Euro filter on, both sticks turning in
// FLICK mode). Reports ns per tick and the heap allocations per tick after the first tick; a
// tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/pad.h"

namespace {

using namespace tavix::graph::jsm;

struct JsmTickRig {
  JsmSettings s;
  GyroAimState aim;
  JsmAnalogState analog;
  WindState wind;
  GravityTracker gravity;
  AimTickOutput out;
  JsmVirtualSticks pad;
  GyroActionSet actions;
  float stick_radius = 0.3f;
  std::uint64_t n = 0;

  void tick(float dt) {
    const float t = static_cast<float>(++n) * dt;
    JsmAnalogInput in;
    // Both sticks turn once a second; the gyro sways and the pad tilts slowly.
    in.sticks[0] = {stick_radius * std::cos(6.2831853f * t),
                    stick_radius * std::sin(6.2831853f * t)};
    in.sticks[1] = {-in.sticks[0].y, in.sticks[0].x};
    in.triggers = {JsmAnalogTrigger{true, 0.5f + 0.5f * std::sin(t)}, JsmAnalogTrigger{true, 0.0f}};
    jsm_analog_step(analog, s.sticks, dt, in);
    const auto gravity_now =
        track_gravity(gravity, JsmVec3{0.1f * std::sin(t), 1.0f, 0.1f * std::cos(t)}, dt);
    const JsmVec3 sample{20.0f * std::sin(3.0f * t), 40.0f * std::cos(2.0f * t), 5.0f};
    const auto pressed = [](const JsmTarget&) { return false; };
    jsm_aim_tick(out, aim, s.gyro, s.motion, s.virtual_sticks, s.accel,
                 gravity_now.value_or(GravityEstimate{}), dt, sample,
                 std::span<const AimStickInput, 2>(analog.sticks.data(), 2), actions, pressed,
                 JsmGyroTickMode::NewSample, dt);
    jsm_virtual_sticks(pad, wind, s.virtual_sticks, dt, analog.sticks, s.gyro.stick_power,
                       out.gyro_stick, {out.stick_turn, out.reserved}, SteerInput{});
  }
};

void run(benchmark::State& state, JsmTickRig& rig, float dt) {
  rig.tick(dt);  // the first tick
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    rig.tick(dt);
    benchmark::DoNotOptimize(rig.out.mouse_x);
    benchmark::DoNotOptimize(rig.pad.right);
  }
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (per_tick != 0.0) state.SkipWithError("the tick allocated after the first tick");
}

void BM_JsmTickDefaults128Hz(benchmark::State& state) {
  JsmTickRig rig;
  run(state, rig, 1.0f / 128.0f);
}
BENCHMARK(BM_JsmTickDefaults128Hz);

void BM_JsmTickFullRings4000Hz(benchmark::State& state) {
  JsmTickRig rig;
  rig.s.gyro.min_gyro_sens = rig.s.gyro.max_gyro_sens = {1.0f, 1.0f};
  rig.s.gyro.gyro_smooth_time = 0.125f;  // 500 samples at 4000 Hz: the whole 256-sample ring
  rig.s.gyro.gyro_smooth_threshold = 20.0f;
  rig.s.accel.one_euro_filter = 1;
  rig.s.accel.decel_brake_strength = 0.5f;
  rig.s.sticks.left_stick.mode = JsmStickMode::of(JsmStickModeCode::Flick);
  rig.s.sticks.right_stick.mode = JsmStickMode::of(JsmStickModeCode::Flick);
  rig.s.virtual_sticks.gyro_output = JsmGyroOutput::RightStick;
  rig.actions = GyroActionSet::of({GyroAction::GyroTrackball});
  rig.stick_radius = 1.0f;
  run(state, rig, 1.0f / 4000.0f);
}
BENCHMARK(BM_JsmTickFullRings4000Hz);

}  // namespace

BENCHMARK_MAIN();
