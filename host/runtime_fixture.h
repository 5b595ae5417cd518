// The runtime driven pass by pass on a clock the test moves, with the SDL stand-in as the
// controller: the fixture of the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include "host/commands.h"
#include "host/output_ops.h"
#include "host/runtime.h"
#include "host/runtime_loop.h"
#include "host/session.h"
#include "host/status_report.h"
#include "platform/testing/eventually.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/devices/testing.h"

namespace pivora::host::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;
using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::stub_control;

constexpr char kPadPath[] = "hid#vid_054c&pid_0ce6#pad-one";

// `base` with the keys of `extra` (nothing for a null `extra`).
inline json merged(json base, const json& extra) {
  if (extra.is_object()) base.update(extra);
  return base;
}

class FakeMonotonic final : public platform::MonotonicClock {
 public:
  // Each reading moves the clock on by the step (none unless set), as a real clock moves
  // while the work between two readings runs.
  MonoInstant now() override { return std::exchange(now_, now_ + step_); }
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  void until(MonoInstant t) {
    if (t > now_) now_ = t;
  }
  void step_each_reading(std::chrono::nanoseconds step) { step_ = step; }

 private:
  MonoInstant now_{std::chrono::seconds(100)};
  std::chrono::nanoseconds step_{0};
};

// Sleeps by moving the fake clock to the deadline.
class FakeTimer final : public platform::HighResolutionTimer {
 public:
  explicit FakeTimer(FakeMonotonic& clock) : clock_(clock) {}
  bool sleep_until(MonoInstant deadline) override {
    clock_.until(deadline);
    return true;
  }

 private:
  FakeMonotonic& clock_;
};

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PIVORA_SKIP_WITHOUT_STUB_CONTROL();
    tavix::devices::testing::reset_stub();
    auto [events, events_out] = make_channel<protocol::Event>(kEventQueueCapacity);
    auto [inbound_in, inbound] = make_channel<Inbound>(kInboundQueueCapacity);
    events_out_ = std::move(events_out);
    inbound_in_ = std::move(inbound_in);
    inbound_ = std::move(inbound);
    RuntimeEnvironment env{.platform = desktop_.context()};
    env.clock = &clock_;
    env.sdl_options.clock = &sdl_clock_;
    env.f12_pressed = [this] { return f12_; };
    env.keyboard_mouse = platform::open_keyboard_mouse(desktop_.context());
    env.timer = std::make_unique<FakeTimer>(clock_);
    env.guardian_program = PIVORA_TESSEL_PATH;
    env.guardian_ready_timeout = platform::testing::kEventLimit;
    watch_ = std::make_shared<ProfileWatchTarget>();
    rt_ = std::make_unique<Runtime>(std::move(env), tavix::devices::testing::sdl_library_path(),
                                    std::move(events), watch_, nullptr);
  }
  void TearDown() override {
    if (rt_) end_runtime(*rt_);
    rt_.reset();
    tavix::devices::testing::reset_stub();
  }

  void request(const std::string& line) {
    auto decoded = protocol::decode_request(line + "\n");
    ASSERT_TRUE(decoded.has_value()) << line << ": " << decoded.error().message;
    ASSERT_TRUE(inbound_in_.send(Inbound{std::move(*decoded)}));
  }

  static std::string start_line(const json& overrides = json::object(),
                                const json& profile = json::object(), std::uint64_t id = 1) {
    const json p = merged({{"schema_version", 1}, {"name", "测试"}}, profile);
    const json config = {{"profile_id", "p1"},
                         {"profile", p},
                         {"profile_file", "/nowhere/p1.toml"},
                         {"device_path", kPadPath},
                         {"emit", false}};
    return json{{"id", id}, {"type", "start"}, {"config", merged(config, overrides)}}.dump();
  }

  // The platform's data directory, with the stand-in desktop that legacy output synthesizes
  // input on.
  platform::testing::ScratchDir desktop_{"runtime-desktop"};

  std::expected<PassEnd, Error> pass() { return run_pass(*rt_, inbound_, stop_); }
  void passes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(pass().has_value());
  }
  // Passes until the fake clock has moved on by `d`.
  void run_for(std::chrono::nanoseconds d) {
    const MonoInstant end = clock_.now() + d;
    while (clock_.now() < end) {
      ASSERT_TRUE(pass().has_value());
      clock_.advance(100us);
    }
  }

  std::vector<protocol::Event> drain() {
    std::vector<protocol::Event> out;
    while (auto e = events_out_.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  // The events as their "type" and, for replies, "id" and error: "status", "reply 3 ok",
  // "reply 3 <error>", "devices".
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : drain()) {
      if (const auto* r = std::get_if<protocol::Reply>(&e)) {
        out.push_back("reply " + std::to_string(r->id) + " " + r->error.value_or("ok"));
      } else if (std::holds_alternative<protocol::StatusEvent>(e)) {
        out.push_back("status");
      } else if (std::holds_alternative<protocol::DevicesEvent>(e)) {
        out.push_back("devices");
      } else {
        out.push_back("other");
      }
    }
    return out;
  }
  std::optional<protocol::Reply> reply_of(std::uint64_t id) {
    for (auto& e : drain()) {
      if (auto* r = std::get_if<protocol::Reply>(&e); r && r->id == id) return *r;
    }
    return std::nullopt;
  }

  // A started observing session on the stand-in's pad.
  void observe(const json& pad = json::object(), const json& profile = json::object()) {
    pad_id_ = add_stub_pad(merged({{"path", kPadPath}}, pad));
    start_runtime(*rt_);
    request(start_line({}, profile));
    passes(3);
    drain();
  }

  // The output guardian's mutex of these tests stays apart from any other run's.
  platform::testing::ScratchDir runtime_scratch_{"runtime"};
  platform::testing::RuntimeDir runtime_dir_{runtime_scratch_.path()};
  FakeMonotonic clock_;
  tavix::devices::testing::FakeClock sdl_clock_;
  EventReceiver events_out_;
  InboundSender inbound_in_;
  InboundReceiver inbound_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<ProfileWatchTarget> watch_;
  std::unique_ptr<Runtime> rt_;
  bool f12_ = false;
  std::uint32_t pad_id_ = 0;
};

}  // namespace pivora::host::testing
