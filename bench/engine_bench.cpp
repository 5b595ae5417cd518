// The mapping engine's event path: nanoseconds per axis, button and touch event through
// Engine::map_event and per Engine::advance tick, for the default gyro profile and for a profile
// with twenty actions, pad bindings and chords. Reports heap allocations per step in steady
// state; a step that allocates fails the benchmark. The gyro case sends an accelerometer and a
// gyro sample through Engine::map_event and then advances one tick, with the gyro driving the
// mouse, the pad's right stick, the stick by steering and the stick by stick rotation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/testdata/fixture_profiles.h"
#include "bench/steady_ticks.h"
#include "tavix/engine/eval/modules/motion_evaluators.h"
#include "tavix/engine/eval/modules/touch/touch_zones.h"
#include "tavix/engine/eval/publish/automap.h"

namespace {

using pivora::engine::Engine;
using pivora::engine::Profile;
using tavix::devices::InputEvent;

Engine build(Profile p) {
  static const bool installed = [] {
    tavix::engine::eval::install_publish_evaluators();
    tavix::engine::eval::install_touch_zones_evaluator();
    tavix::engine::eval::install_motion_evaluators();
    return true;
  }();
  (void)installed;
  auto e = Engine::create(std::move(p));
  if (!e) std::abort();
  return std::move(*e);
}

Engine make(int which) {
  return build(which == 0 ? pivora::engine::fixtures::default_gyro_profile()
                          : pivora::engine::fixtures::busy_profile());
}

// One kind of step in steady state, labelled with its profile.
template <typename Step>
void run(benchmark::State& state, Step step) {
  state.SetLabel(state.range(0) == 0 ? "default gyro profile" : "20 actions, pad, chords");
  pivora::bench::measure_steady_ticks(state, step);
}

void BM_AxisEvent(benchmark::State& state) {
  Engine e = make(static_cast<int>(state.range(0)));
  std::uint64_t n = 0;
  run(state, [&] {
    ++n;
    const float t = static_cast<float>(n) * 0.01f;
    const auto index = static_cast<std::uint8_t>(n % 6);
    const auto value = static_cast<std::int16_t>(32000.0f * std::sin(t + index));
    benchmark::DoNotOptimize(&e.map_event(InputEvent::axis(index, value, n * 1'000'000)));
  });
}
BENCHMARK(BM_AxisEvent)->Arg(0)->Arg(1);

void BM_ButtonEvent(benchmark::State& state) {
  Engine e = make(static_cast<int>(state.range(0)));
  std::uint64_t n = 0;
  run(state, [&] {
    ++n;
    const auto index = static_cast<std::uint8_t>((n / 2) % 12);
    benchmark::DoNotOptimize(
        &e.map_event(InputEvent::button(index, (n / 5) % 2 == 0, n * 1'000'000)));
  });
}
BENCHMARK(BM_ButtonEvent)->Arg(0)->Arg(1);

void BM_TouchEvent(benchmark::State& state) {
  Engine e = make(static_cast<int>(state.range(0)));
  std::uint64_t n = 0;
  run(state, [&] {
    ++n;
    const float t = static_cast<float>(n) * 0.02f;
    const bool down = (n / 50) % 4 != 0;
    benchmark::DoNotOptimize(&e.map_event(InputEvent::touch(
        0, 0, down, 0.5f + 0.4f * std::sin(t), 0.5f + 0.4f * std::cos(t), n * 1'000'000)));
  });
}
BENCHMARK(BM_TouchEvent)->Arg(0)->Arg(1);

void BM_AdvanceTick(benchmark::State& state) {
  Engine e = make(static_cast<int>(state.range(0)));
  // A wheel action held, so the repeat runs.
  e.map_event(InputEvent::button(9, true, 1));
  std::uint64_t n = 0;
  run(state, [&] {
    ++n;
    benchmark::DoNotOptimize(&e.advance(0.001f, n * 1'000'000));
  });
}
BENCHMARK(BM_AdvanceTick)->Arg(0)->Arg(1);

// One accelerometer and one gyro sample at 250 Hz, then the tick; the controller turns back and
// forth on every axis, lying flat.
void BM_GyroSample(benchmark::State& state) {
  static constexpr const char* kSetups[] = {"mouse", "right stick", "steering", "stick rotation"};
  const int setup = static_cast<int>(state.range(0));
  state.SetLabel(kSetups[setup]);
  Engine e = build(pivora::engine::fixtures::gyro_output_profile(setup));
  constexpr std::uint64_t kStep = 4'000'000;
  std::uint64_t t = 1'000'000'000;
  // The stick that stick rotation turns.
  e.map_event(InputEvent::axis(2, 26000, t));
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    ++n;
    t += kStep;
    const float phase = static_cast<float>(n) * 0.05f;
    e.map_event(InputEvent::sensor(tavix::devices::InputKind::Accel, 0.0f, 9.80665f, 0.0f, t, t));
    benchmark::DoNotOptimize(&e.map_event(
        InputEvent::sensor(tavix::devices::InputKind::Gyro, 0.3f * std::sin(phase),
                           1.5f * std::sin(phase * 0.7f), 0.2f * std::cos(phase), t, t)));
    benchmark::DoNotOptimize(&e.advance(0.004f, t + 1));
  });
}
BENCHMARK(BM_GyroSample)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
