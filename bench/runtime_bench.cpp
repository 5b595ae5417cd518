// The runtime's per-event path around the engine, on the default gyro profile: nanoseconds per
// button, axis and gyro event through handle_input_event (the status's picture of the
// controller, navigation, layers and pad shortcuts, the engine, and the output commit into the
// session's output stage), and per output commit and flush of the stage alone. Each event case
// also times the same events through Engine::map_event on an engine of its own and reports the
// difference in thread CPU time as "beyond_map_event_ns" (the goal is at most 1000 ns). A step that
// allocates in steady state fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "bench/steady_ticks.h"
#include "engine/testdata/fixture_profiles.h"
#include "host/evaluators_setup.h"
#include "host/output_ops.h"
#include "host/runtime_state.h"
#include "pivora/platform/timers.h"

namespace {

using namespace pivora;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;

engine::Engine build_engine() {
  host::install_engine_evaluators();
  auto e = engine::Engine::create(engine::fixtures::default_gyro_profile());
  if (!e) std::abort();
  return std::move(*e);
}

// A running session of the default gyro profile without a controller: its engine, its output
// stage and the runtime state the per-event path reads.
struct Session {
  Session() {
    auto [events, receiver] = host::make_channel<protocol::Event>(host::kEventQueueCapacity);
    event_receiver = std::move(receiver);
    // Nothing of the platform is opened on the measured path; its displays are looked for in a
    // folder of no stand-in state.
    host::RuntimeEnvironment env{
        .platform = platform::Context(std::filesystem::temp_directory_path() / "pivora-no-data")};
    env.clock = &platform::system_monotonic_clock();
    rt = std::make_unique<host::Runtime>(std::move(env), std::filesystem::path(), std::move(events),
                                         std::make_shared<host::ProfileWatchTarget>(), nullptr);
    protocol::RunConfig config;
    config.profile_id = "bench";
    config.profile = engine::fixtures::default_gyro_profile();
    config.emit = true;
    rt->config = std::move(config);
    rt->session.emplace(host::MappingSession{build_engine(), {}, {}, false});
    rt->output = host::null_output_stage();
    rt->status.state = "running";
    rt->status.emitting = true;
  }

  void handle(const InputEvent& event) {
    if (!host::handle_input_event(*rt, event, true)) std::abort();
  }

  host::EventReceiver event_receiver;
  std::unique_ptr<host::Runtime> rt;
};

// The k-th event of one kind: buttons pressed and released in turn, sticks and triggers swept,
// the controller turning back and forth at 250 Hz.
using EventMaker = InputEvent (*)(std::uint64_t k);

InputEvent button_event(std::uint64_t k) {
  const auto index = static_cast<std::uint8_t>((k / 2) % 12);
  return InputEvent::button(index, k % 2 == 0, 1'000'000'000 + k * 1'000'000);
}

InputEvent axis_event(std::uint64_t k) {
  const auto index = static_cast<std::uint8_t>(k % 6);
  const float t = static_cast<float>(k) * 0.01f;
  const auto value = static_cast<std::int16_t>(32000.0f * std::sin(t + index));
  return InputEvent::axis(index, value, 1'000'000'000 + k * 1'000'000);
}

InputEvent gyro_event(std::uint64_t k) {
  const float phase = static_cast<float>(k) * 0.05f;
  const std::uint64_t t = 1'000'000'000 + k * 4'000'000;
  if (k % 2 == 0) return InputEvent::sensor(InputKind::Accel, 0.0f, 9.81f, 0.0f, t, t);
  return InputEvent::sensor(InputKind::Gyro, 0.8f * std::sin(phase), 0.5f * std::cos(phase),
                            0.1f * std::sin(2.0f * phase), t, t);
}

// The calling thread's CPU time in ns: a loaded machine stretches wall time, not this.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU ns per event of `n` events through Engine::map_event alone, after the same settling.
double map_event_ns(EventMaker make, std::uint64_t n) {
  engine::Engine e = build_engine();
  for (std::uint64_t k = 0; k < 5000; ++k) e.map_event(make(k));
  const double start = thread_cpu_ns();
  for (std::uint64_t k = 5000; k < 5000 + n; ++k) benchmark::DoNotOptimize(&e.map_event(make(k)));
  return (thread_cpu_ns() - start) / static_cast<double>(n);
}

void run_events(benchmark::State& state, EventMaker make) {
  Session session;
  std::uint64_t k = 0;
  pivora::bench::measure_steady_ticks(state, [&] { session.handle(make(k++)); });
  // Both paths timed again back to back outside the framework, in CPU time, so that they see
  // the same moment of a shared machine.
  constexpr std::uint64_t n = 200'000;
  const double baseline = map_event_ns(make, n);
  const double start = thread_cpu_ns();
  for (std::uint64_t i = 0; i < n; ++i) session.handle(make(k++));
  const double runtime_ns = (thread_cpu_ns() - start) / static_cast<double>(n);
  state.counters["map_event_ns"] = baseline;
  state.counters["handle_input_event_ns"] = runtime_ns;
  state.counters["beyond_map_event_ns"] = runtime_ns - baseline;
}

void BM_ButtonEvent(benchmark::State& state) {
  run_events(state, button_event);
}
BENCHMARK(BM_ButtonEvent);

void BM_AxisEvent(benchmark::State& state) {
  run_events(state, axis_event);
}
BENCHMARK(BM_AxisEvent);

void BM_GyroEvent(benchmark::State& state) {
  run_events(state, gyro_event);
}
BENCHMARK(BM_GyroEvent);

// Two frames of a turning controller, moving the mouse and pressing nothing, committed to the
// stage in turn; with `flush`, each commit is followed by the paced flush to the sink.
void commit_frames(benchmark::State& state, bool flush) {
  Session session;
  engine::Engine& engine = session.rt->session->engine;
  // Each frame is one output tick's worth: an accelerometer and a gyro sample, then the tick.
  std::uint64_t k = 0;
  auto tick = [&] {
    engine.map_event(gyro_event(k++));
    engine.map_event(gyro_event(k++));
    return engine.advance(0.004f, 1'000'000'000 + k * 4'000'000);
  };
  for (int i = 0; i < 2500; ++i) tick();
  const engine::OutputFrame first = tick();
  const engine::OutputFrame second = tick();
  engine::OutputFrame frame;
  std::uint64_t n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    frame = ++n % 2 == 0 ? first : second;
    if (auto committed = host::commit_output_frame(*session.rt, frame); !committed) {
      state.SkipWithError(committed.error().message.c_str());
    }
    if (flush && !host::flush_output_stage(*session.rt)) state.SkipWithError("flush failed");
  });
}

void BM_CommitFrame(benchmark::State& state) {
  commit_frames(state, false);
}
BENCHMARK(BM_CommitFrame);

void BM_CommitAndFlush(benchmark::State& state) {
  commit_frames(state, true);
}
BENCHMARK(BM_CommitAndFlush);

}  // namespace
