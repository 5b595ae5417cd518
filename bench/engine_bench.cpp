// The mapping engine's event path: nanoseconds per axis, button and touch event through
// Engine::map_event and per Engine::advance tick, for the default gyro profile and for a profile
// with twenty actions, pad bindings and chords. Reports heap allocations per step in steady
// state; a step that allocates fails the benchmark. The gyro case sends an accelerometer and a
// gyro sample through Engine::map_event and then advances one tick, with the gyro driving the
// mouse, the pad's right stick, the stick by steering and the stick by stick rotation, and with
// gyro aiming off, mapped and observed. The trial case ticks a trial turn through the mouse and
// through the pad's right stick; the poll at rest is the engine's share of a runtime pass with the
// controller still, the millisecond in hand its share of one with the controller held (as
// engine_at_rest.py --moving plays it), warm and on cold caches; the navigation and preview cases
// time UiNavigator::update and the preview's recording calls.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/steady_ticks.h"
#include "engine/engine.h"
#include "engine/navigation.h"
#include "engine/output_preview.h"
#include "engine/testdata/fixture_profiles.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace {

using pivora::engine::Engine;
using pivora::records::Profile;
using tavix::devices::InputEvent;

Engine build(Profile p) {
  static const bool installed = [] {
    tavix::graph::install_publish_evaluators();
    tavix::graph::install_touch_zones_evaluator();
    tavix::graph::install_motion_evaluators();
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

// A poll that found no event, with the controller lying still: the engine advanced to the present
// (Engine::reevaluate) and one output tick, 1 ms apart, as the runtime does on every pass at rest.
void BM_PollAtRest(benchmark::State& state) {
  Engine e = make(static_cast<int>(state.range(0)));
  std::uint64_t n = 0;
  run(state, [&] {
    ++n;
    benchmark::DoNotOptimize(e.reevaluate(n * 1'000'000));
    benchmark::DoNotOptimize(&e.advance(0.001f, n * 1'000'000));
  });
}
BENCHMARK(BM_PollAtRest)->Arg(0)->Arg(1);

// One accelerometer and one gyro sample at 250 Hz, then the tick; the controller turns back and
// forth on every axis, lying flat.
void BM_GyroSample(benchmark::State& state) {
  static constexpr const char* kSetups[] = {"mouse",           "right stick",
                                            "steering",        "stick rotation",
                                            "gyro aiming off", "gyro aiming off, observed"};
  const int setup = static_cast<int>(state.range(0));
  state.SetLabel(kSetups[setup]);
  Profile off = pivora::engine::fixtures::default_gyro_profile();
  off.gyro.enabled = false;
  Engine e = build(setup < 4 ? pivora::engine::fixtures::gyro_output_profile(setup) : off);
  // An observing session asks for the pose and acceleration that nothing aims with.
  e.set_motion_readings(setup == 5);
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
BENCHMARK(BM_GyroSample)->DenseRange(0, 5);

// Engine::advance while a trial turn runs (4000 Hz ticks). A trial lasts one second; the next
// one starts outside the timing, and the allocations of ending and starting are not counted.
void BM_TrialTurnAdvance(benchmark::State& state) {
  const bool stick = state.range(0) == 1;
  state.SetLabel(stick ? "right stick" : "mouse");
  Engine e = build(pivora::engine::fixtures::gyro_output_profile(stick ? 1 : 0));
  const float scale = stick ? 360.0f : 10.0f;
  auto restart = [&] {
    e.end_measurement();
    if (!e.start_trial_turn(scale)) std::abort();
  };
  restart();
  std::uint64_t now = 1'000'000'000;
  for (int i = 0; i < 5000; ++i) {
    if (e.turn_queue().empty() && e.turn_stick_remaining() == 0.0f) restart();
    e.advance(0.00025f, now += 250'000);
  }
  const tavix::testing::AllocationCounter all;
  std::size_t outside = 0;
  for (auto _ : state) {
    if (e.turn_queue().empty() && e.turn_stick_remaining() == 0.0f) {
      state.PauseTiming();
      const tavix::testing::AllocationCounter restarting;
      restart();
      outside += restarting.count();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(&e.advance(0.00025f, now += 250'000));
  }
  const double per_tick =
      static_cast<double>(all.count() - outside) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  if (per_tick != 0.0) state.SkipWithError("the trial tick allocated in steady state");
}
BENCHMARK(BM_TrialTurnAdvance)->Arg(0)->Arg(1);

// Engine::reconfigure back and forth between the busy profile and one with a layer's change:
// its first ten actions only (range 0), or other outputs and triggers on the same chords (1).
void BM_LayerSwitch(benchmark::State& state) {
  const Profile base = pivora::engine::fixtures::busy_profile();
  Profile layer = base;
  if (state.range(0) == 0) {
    layer.actions.resize(10);
    state.SetLabel("fewer actions");
  } else {
    for (auto& a : layer.actions) {
      if (a.output.starts_with("key:")) a.output = "key:Z";
      a.trigger = pivora::records::Trigger::down;
    }
    state.SetLabel("other outputs");
  }
  Engine e = build(base);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    if (!e.reconfigure(on ? layer : base)) std::abort();
  }
}
BENCHMARK(BM_LayerSwitch)->Arg(0)->Arg(1);

void BM_NavigatorUpdate(benchmark::State& state) {
  pivora::engine::UiNavigator nav;
  std::array<std::uint8_t, 26> buttons{};
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    ++n;
    buttons[n % 15] = static_cast<std::uint8_t>((n / 15) % 2);
    const float t = static_cast<float>(n) * 0.01f;
    const std::array<float, 6> axes = {std::sin(t), std::cos(t), 0.0f, 0.0f, 0.0f, 0.0f};
    nav.update(buttons, axes, n % 100 == 0);
    benchmark::DoNotOptimize(nav.serial());
  });
}
BENCHMARK(BM_NavigatorUpdate);

// One output of each kind per tick, on the steady clock: a mouse motion, a pad sample and a key
// edge.
void BM_PreviewRecording(benchmark::State& state) {
  pivora::engine::MouseTrace mouse;
  pivora::engine::PadTrace pad;
  pivora::engine::KeyMouseHistory keys;
  pivora::records::PadState s;
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    ++n;
    const auto now = std::chrono::steady_clock::now();
    mouse.add_mouse_motion(static_cast<std::int32_t>(n % 7) - 3, 1, now);
    s.right_x = static_cast<std::int16_t>(n);
    pad.push_sample(s);
    keys.record_key(n % 4 < 2 ? "key:W" : "mouse:left", n % 2 == 0, now);
  });
}
BENCHMARK(BM_PreviewRecording);

// A millisecond of a controller in hand, as engine_at_rest.py --moving plays it on the profile it
// starts (one with nothing set): both sticks moved, an accelerometer and a gyro sample, then the
// poll's re-evaluation and the output tick.
struct InHandMs {
  Engine e = [] {
    Profile p;
    p.name = "rest";
    return build(std::move(p));
  }();
  std::uint64_t n = 0;

  void operator()() {
    ++n;
    const std::uint64_t t = 1'000'000'000 + n * 1'000'000;
    const float s = static_cast<float>(n) * 0.001f;
    const float wobble = std::sin(4.398f * s);
    const float sway = std::cos(8.168f * s);
    e.map_event(InputEvent::axis(0, static_cast<std::int16_t>(3000 * wobble), t));
    e.map_event(InputEvent::axis(1, static_cast<std::int16_t>(2500 * sway), t));
    e.map_event(InputEvent::axis(2, static_cast<std::int16_t>(12000 * sway), t));
    e.map_event(InputEvent::axis(3, static_cast<std::int16_t>(9000 * wobble), t));
    e.map_event(InputEvent::sensor(tavix::devices::InputKind::Accel, 0.3f * sway,
                                   9.80665f + 0.2f * wobble, 0.25f * wobble, t, t));
    e.map_event(InputEvent::sensor(tavix::devices::InputKind::Gyro, 0.05f * wobble, 0.08f * sway,
                                   0.02f * wobble * sway, t, t));
    benchmark::DoNotOptimize(e.reevaluate(t + 20'000));
    benchmark::DoNotOptimize(&e.advance(0.001f, t + 20'000));
  }
};

void BM_InHandMs(benchmark::State& state) {
  InHandMs ms;
  pivora::bench::measure_steady_ticks(state, ms);
}
BENCHMARK(BM_InHandMs);

// 4096 conditional branches, each a site of its own, on the bits of `r` (64 words): run on random
// bits they leave the branch predictors holding nothing of the engine's branches. Compiled at -O1:
// at -O3 the one function took the compiler twenty seconds more.
// clang-format off
#define PIVORA_BRANCH(i) \
  if ((r[(i) / 64] >> ((i) % 64)) & 1) asm volatile("" : "+r"(acc) : "r"(r[(i) / 64]));
#define PIVORA_BRANCH4(i) \
  PIVORA_BRANCH((i) * 4) PIVORA_BRANCH((i) * 4 + 1) PIVORA_BRANCH((i) * 4 + 2) \
  PIVORA_BRANCH((i) * 4 + 3)
#define PIVORA_BRANCH16(i) \
  PIVORA_BRANCH4((i) * 4) PIVORA_BRANCH4((i) * 4 + 1) PIVORA_BRANCH4((i) * 4 + 2) \
  PIVORA_BRANCH4((i) * 4 + 3)
#define PIVORA_BRANCH64(i) \
  PIVORA_BRANCH16((i) * 4) PIVORA_BRANCH16((i) * 4 + 1) PIVORA_BRANCH16((i) * 4 + 2) \
  PIVORA_BRANCH16((i) * 4 + 3)
#define PIVORA_BRANCH256(i) \
  PIVORA_BRANCH64((i) * 4) PIVORA_BRANCH64((i) * 4 + 1) PIVORA_BRANCH64((i) * 4 + 2) \
  PIVORA_BRANCH64((i) * 4 + 3)
[[gnu::noinline, gnu::optimize("O1")]] std::uint64_t scatter_branches(const std::uint64_t* r) {
  std::uint64_t acc = 0;
  PIVORA_BRANCH256(0) PIVORA_BRANCH256(1) PIVORA_BRANCH256(2) PIVORA_BRANCH256(3)
  PIVORA_BRANCH256(4) PIVORA_BRANCH256(5) PIVORA_BRANCH256(6) PIVORA_BRANCH256(7)
  PIVORA_BRANCH256(8) PIVORA_BRANCH256(9) PIVORA_BRANCH256(10) PIVORA_BRANCH256(11)
  PIVORA_BRANCH256(12) PIVORA_BRANCH256(13) PIVORA_BRANCH256(14) PIVORA_BRANCH256(15)
  return acc;
}
// clang-format on

// The same millisecond as the engine process meets it: it sleeps out the rest of each
// millisecond while other work runs on the core, and finds its cache lines and its branch
// history gone. Before each one, outside the timing, a buffer larger than the core's own caches
// (1 MiB) or than the shared last-level one (64 MiB) is read through, and, in the cases marked
// "branches", 4096 branch sites run on random bits. The warm figure counts the work; these add
// the lines fetched again and the branches guessed wrong. Mapping, or observed as the devices page
// observes the controller (the pose and acceleration followed too).
void BM_InHandMsCold(benchmark::State& state) {
  std::vector<std::uint64_t> evict((static_cast<std::size_t>(state.range(0)) << 20) / 8, 1);
  const bool observed = state.range(1) != 0;
  const bool branches = state.range(2) != 0;
  state.SetLabel(std::string(observed ? "observed" : "mapping") + (branches ? ", branches" : ""));
  InHandMs ms;
  ms.e.set_motion_readings(observed);
  for (int i = 0; i < 5000; ++i) ms();
  std::mt19937_64 random(1);
  std::array<std::uint64_t, 64> bits{};
  std::uint64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < evict.size(); i += 8) sum += evict[i]++;
    for (int round = 0; branches && round < 8; ++round) {
      for (std::uint64_t& b : bits) b = random();
      sum += scatter_branches(bits.data());
    }
    benchmark::DoNotOptimize(sum);
    state.ResumeTiming();
    ms();
  }
}
// A fixed count: each millisecond's eviction takes far longer than the millisecond.
BENCHMARK(BM_InHandMsCold)->ArgsProduct({{1, 64}, {0, 1}, {0, 1}})->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
