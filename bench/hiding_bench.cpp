// The hiding session's per-tick poll with nothing due (no reply awaited, no heartbeat yet), the
// cost every tick of a mapping with automatic hiding pays. Goal: at most 1 µs and no heap
// allocation.

#include <benchmark/benchmark.h>

#include "hiding/hiding_session.h"
#include "platform/testing/fake_clock.h"
#include "tavix/core/testing/alloc_counter.h"

namespace {

namespace vis = pivora::hiding;
namespace platform = pivora::platform;

class LiveProcess final : public platform::ProcessHandle {
 public:
  std::uint32_t id() const override { return 1; }
  bool has_exited() override { return false; }
};

void BM_PollHidingNothingDue(benchmark::State& state) {
  platform::testing::FakeClock clock;
  auto pair = platform::session_pipe_pair();
  if (!pair) {
    state.SkipWithError("no pipe pair");
    return;
  }
  pivora::helper_pipe::HelperPipe helper_end(std::move(pair->second));
  std::unique_ptr<platform::SessionPipe> engine_end = std::move(pair->first);
  vis::HidingServices services;
  services.clock = &clock;
  services.sleep = [&](std::chrono::milliseconds d) { clock.t += d; };
  services.start_helper = [&]() -> std::expected<vis::HelperConnection, pivora::codec::Error> {
    // The helper's first message and its answer to the acquire, queued before they are read.
    const pivora::records::VisibilityStatus hidden{true, true, {"HID\\VID_1\\1"}, std::nullopt};
    (void)helper_end.send(vis::Reply(vis::State{{}}));
    (void)helper_end.send(vis::Reply(vis::State{hidden}));
    return vis::HelperConnection{
        std::make_unique<pivora::helper_pipe::HelperPipe>(std::move(engine_end)),
        std::make_unique<LiveProcess>()};
  };
  services.resolve = [](const std::string&,
                        const std::optional<std::string>&) -> vis::TargetsResult {
    return std::vector<std::string>{"HID\\VID_1\\1"};
  };
  // No recovery record is left over, and the data directory is set, so the lease may start.
  services.record_exists = []() -> std::expected<bool, pivora::codec::Error> { return false; };
  services.data_dir_set = [] { return true; };
  vis::HidingBackend backend(std::move(services));
  if (!backend.ensure_hidden("\\\\?\\HID#VID_1#1", std::nullopt)) {
    state.SkipWithError("no hiding");
    return;
  }
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    auto polled = backend.poll_hiding();
    benchmark::DoNotOptimize(polled);
  }
  const double per_poll =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_poll"] = per_poll;
  if (per_poll != 0.0) state.SkipWithError("a poll allocated");
}
BENCHMARK(BM_PollHidingNothingDue);

}  // namespace
