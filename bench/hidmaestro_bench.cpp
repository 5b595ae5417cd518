// The HIDMaestro keyboard and mouse's per-tick operations over fake keyboard and mouse channels
// that acknowledge at once, with the output session's heartbeat answered by a fake helper whose
// clock stands still (so no heartbeat falls due): pressing and releasing a key, motion written
// directly and motion queued for the worker, the idle tick, and the heartbeat itself. Each
// reports ns per call and the calling thread's heap allocations; one that allocates fails.
#include <benchmark/benchmark.h>

#include <thread>

#include "hidmaestro_output/output_session.h"
#include "hidmaestro_output/testing/fake_helper.h"
#include "hidmaestro_output/testing/fake_keymouse.h"
#include "host/hidmaestro_sink.h"
#include "tavix/core/testing/alloc_counter.h"

namespace {

namespace hm = pivora::hidmaestro_output;
using namespace hm::testing;

struct Rig {
  Rig() : sessions(environment()) {
    devices.keep_reports = false;
    auto output = sessions.open(pivora::records::GamepadTarget::none);
    if (!output) return;
    token = output->token;
    pivora::host::HidMaestroParts parts;
    parts.session_token = output->token;
    parts.protected_ids = output->protected_ids;
    parts.worker = std::move(output->worker);
    pivora::host::HidMaestroSession::Calls session;
    session.heartbeat = [this](std::string_view t) -> pivora::host::SinkResult {
      return sessions.heartbeat(t);
    };
    sink = pivora::host::hidmaestro_halves(std::move(parts), std::move(session)).keys;
  }

  hm::SessionEnvironment environment() {
    hm::SessionEnvironment env;
    env.clock = &clock;
    env.sleep = [this](std::chrono::milliseconds d) {
      clock.advance(d);
      helper.step();
    };
    env.create_pipe = [this](std::string_view)
        -> std::expected<std::unique_ptr<pivora::platform::SessionPipeServer>, std::uint32_t> {
      auto pair = pivora::platform::session_pipe_pair();
      if (!pair) return std::unexpected(pair.error());
      helper.pipe = std::make_unique<pivora::helper_pipe::HelperPipe>(std::move(pair->second));
      return std::make_unique<PairServer>(std::move(pair->first), kHelperPid);
    };
    env.start_helper = [this](std::string_view)
        -> std::expected<std::unique_ptr<pivora::platform::ProcessHandle>, std::uint32_t> {
      return std::make_unique<FakeProcess>(state);
    };
    env.open_keymouse = [this](const hm::Devices&, std::shared_ptr<pivora::platform::ProcessHandle>)
        -> std::expected<std::shared_ptr<hm::KeyMouseReportWriter>, pivora::codec::Error> {
      return fake_writer(devices);
    };
    return env;
  }

  // Lets the worker drain its queue (outside the timed region while timing).
  void drain() {
    while (sink->output_stats().queued != 0) std::this_thread::yield();
  }
  void drain(benchmark::State& state) {
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }

  StepClock clock;
  FakeDevices devices{clock};
  FakeHelper helper;
  std::shared_ptr<HelperState> state = std::make_shared<HelperState>();
  hm::OutputSessions sessions;
  std::string token;
  std::unique_ptr<pivora::host::HidMaestroKeyMouse> sink;
};

template <class Call>
void run(benchmark::State& state, Rig& rig, Call&& call, int drain_every = 0) {
  if (!rig.sink) {
    state.SkipWithError("the output session did not open");
    return;
  }
  for (int i = 0; i < 2000; ++i) {
    if (!call(i)) {
      state.SkipWithError("the operation failed while settling");
      return;
    }
    if (drain_every != 0 && i % drain_every == 0) rig.drain();
  }
  const tavix::testing::AllocationCounter allocations;
  int i = 0;
  bool failed = false;
  for (auto _ : state) {
    failed |= !call(i);
    if (drain_every != 0 && ++i % drain_every == 0) rig.drain(state);
  }
  const double per_call =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = per_call;
  if (failed) state.SkipWithError("an operation failed");
  if (per_call != 0.0) state.SkipWithError("the call allocated in steady state");
}

void BM_SetKey(benchmark::State& state) {
  Rig rig;
  run(
      state, rig, [&](int i) { return rig.sink->set_key("key:A", (i & 1) == 0).has_value(); }, 64);
}
BENCHMARK(BM_SetKey);

void BM_MoveMouseDirect(benchmark::State& state) {
  Rig rig;
  run(state, rig, [&](int i) { return rig.sink->move_mouse((i & 1) ? 3 : -3, 1).has_value(); });
  state.counters["direct"] = static_cast<double>(rig.sink->output_stats().direct_motion_reports);
}
BENCHMARK(BM_MoveMouseDirect);

void BM_MoveMouseQueued(benchmark::State& state) {
  Rig rig;
  // Too large for one report: queued, and merged into the queued motion while it waits.
  run(
      state, rig,
      [&](int i) { return rig.sink->move_mouse((i & 1) ? 40000 : -40000, 0).has_value(); }, 64);
}
BENCHMARK(BM_MoveMouseQueued);

void BM_IdleTick(benchmark::State& state) {
  Rig rig;
  run(state, rig, [&](int) { return rig.sink->idle_tick().has_value(); });
}
BENCHMARK(BM_IdleTick);

void BM_HeartbeatNotDue(benchmark::State& state) {
  Rig rig;
  run(state, rig, [&](int) { return rig.sessions.heartbeat(rig.token).has_value(); });
}
BENCHMARK(BM_HeartbeatNotDue);

}  // namespace
