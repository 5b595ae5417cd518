#include "host/runtime.h"

#include <thread>

#include <cstdlib>

#include "host/commands.h"
#include "host/display_clock_adapter.h"
#include "host/output_ops.h"
#include "host/runtime_loop.h"
#include "host/status_report.h"
#include "pivora/platform/display.h"
#include "pivora/platform/pipes.h"
#include "pivora/platform/timers.h"
#include "tavix/devices/clock.h"

namespace pivora::host {

protocol::Status initial_status() {
  protocol::Status status;
  status.state = "idle";
  status.message = "引擎已就绪";
  status.buttons.assign(26, false);
  // Room for the navigator's whole history, so that copying it in never allocates.
  status.navigation_events.reserve(engine::UiNavigator::kMaxEvents);
  status.navigation_held.reserve(16);
  return status;
}

void LatencyHistogram::clear() {
  counters_.fill(0);
  count_ = 0;
  max_ns_ = 0;
}

std::uint64_t LatencyHistogram::percentile(std::uint64_t percent) const {
  if (count_ == 0) return 0;
  const std::uint64_t wanted = std::max<std::uint64_t>(1, (count_ * percent + 99) / 100);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    sum += counters_[i];
    if (sum >= wanted) return i;
  }
  return counters_.size() - 1;
}

namespace {

std::unique_ptr<DisplayClock> default_display_clock(const platform::Context& platform,
                                                    platform::MonotonicClock& clock) {
  return open_display_clock(platform::open_displays(platform), clock);
}

class NullVisibility final : public VisibilityController {
 public:
  std::expected<std::optional<records::VisibilityStatus>, Error> acquire(
      const std::string&, const std::optional<std::string>&) override {
    records::VisibilityStatus status;
    status.requested = true;
    return status;
  }
  std::expected<void, Error> preparing() override { return {}; }
  std::expected<void, Error> verify(const std::vector<std::string>&, bool) override { return {}; }
  std::expected<std::optional<records::VisibilityStatus>, Error> poll() override {
    return std::optional<records::VisibilityStatus>();
  }
  std::expected<records::VisibilityStatus, Error> release() override {
    return records::VisibilityStatus{};
  }
  std::expected<records::VisibilityStatus, Error> recover() override {
    return records::VisibilityStatus{};
  }
};

}  // namespace

std::unique_ptr<VisibilityController> null_visibility_controller() {
  return std::make_unique<NullVisibility>();
}

Runtime::Runtime(RuntimeEnvironment environment, std::filesystem::path sdl_path_in,
                 EventSender events_in, std::shared_ptr<ProfileWatchTarget> watch_target,
                 std::unique_ptr<VisibilityController> visibility_in)
    : env(std::move(environment)),
      on_system_clock(env.clock == &platform::system_monotonic_clock()),
      display_clock(env.display ? std::move(env.display)
                                : default_display_clock(env.platform, *env.clock)),
      status(initial_status()),
      events(std::move(events_in)),
      sdl_path(std::move(sdl_path_in)),
      clock(*env.clock, std::move(env.timer), display_clock.get()),
      profile_watch_target(std::move(watch_target)),
      visibility(visibility_in ? std::move(visibility_in) : null_visibility_controller()) {
  const MonoInstant t = now();
  next_scan = last_publish = last_output = stats_since = last_feedback = t;
  clock.reset_deadlines();
}

Runtime::~Runtime() = default;

std::expected<void, codec::Error> run_runtime(const platform::Context& platform,
                                              const std::filesystem::path& sdl_path,
                                              RuntimeServices services) {
  platform::ignore_broken_pipe_signal();
  std::shared_ptr<protocol::ByteStream> input = services.input;
  std::shared_ptr<protocol::ByteSink> output = services.output;
  if (!input) input = std::make_shared<PipeByteStream>(platform::standard_input());
  if (!output) output = std::make_shared<PipeByteSink>(platform::standard_output());

  auto [events, event_receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto status_boxes = std::make_shared<StatusBoxes>();
  std::thread writer(ipc_writer_thread, output, std::move(event_receiver), stop_flag, status_boxes);

  if (!events.send(protocol::Hello{protocol::kProtocolVersion, kEngineVersion})) {
    events.reset();
    writer.join();
    return std::unexpected(codec::Error(kEventQueueUnavailable));
  }

  auto [inbound_sender, inbound] = make_channel<Inbound>(kInboundQueueCapacity);
  // The reader waits in its read until the desktop closes its end, so it is not joined.
  std::thread(ipc_reader_thread, input, inbound_sender).detach();
  auto watch_target = std::make_shared<ProfileWatchTarget>();
  std::thread watcher(profile_watcher_thread, std::move(inbound_sender), stop_flag, watch_target,
                      services.watch_period);

  RuntimeEnvironment env{.platform = platform};
  env.clock = services.clock != nullptr ? services.clock : &platform::system_monotonic_clock();
  env.sdl_options.clock = services.sdl_clock;
  env.sdl_options.device_nodes =
      services.device_nodes ? services.device_nodes : platform::open_device_nodes(platform);
  env.f12_pressed = std::move(services.f12_pressed);
  env.guardian_program = std::move(services.guardian_program);
  env.keyboard_mouse = std::move(services.keyboard_mouse);
  env.timer = platform::create_high_resolution_timer();

  std::expected<void, codec::Error> result;
  {
    Runtime rt(std::move(env), sdl_path, std::move(events), watch_target,
               std::move(services.visibility));
    rt.status_boxes = std::move(status_boxes);
    start_runtime(rt);
    boost_engine_thread();
    for (;;) {
      auto pass = run_pass(rt, inbound, *stop_flag);
      if (!pass) {
        result = std::unexpected(std::move(pass.error()));
        break;
      }
      if (*pass == PassEnd::stop) break;
    }
    stop_flag->store(true);
    end_runtime(rt);
  }
  inbound.reset();
  // Joined rather than left running: a thread still alive at exit keeps the scratch buffers
  // that checking a profile left in its thread-locals, which a leak check then reports.
  watch_target->close();
  watcher.join();
  if (result) {
    writer.join();
  } else {
    writer.detach();
  }
  return result;
}

}  // namespace pivora::host
