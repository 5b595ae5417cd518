// The output helper as the real program, `tessel` with a helper switch, over the Windows
// stand-ins of a scratch data directory; this test plays the engine on the pipe and the driver
// on a thread.
#include <gtest/gtest.h>

#include <thread>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/helper_devices.h"
#include "hidmaestro_output/messages.h"
#include "hidmaestro_output/testing/driver_packages.h"
#include "hidmaestro_output/testing/sim_driver.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "platform/testing/elevated.h"
#include "platform/testing/processes_testing.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/orchestrator.h"

namespace pivora::host {
namespace {

namespace tavix_hm = tavix::hidmaestro;
namespace out = hidmaestro_output;
using namespace std::chrono_literals;
using platform::ChildProcess;

class OutputHelperProcess : public ::testing::Test {
 protected:
  void SetUp() override { out::testing::publish_driver_packages(dir_.path()); }

  std::unique_ptr<ChildProcess> spawn(std::string_view mode, std::string_view token) {
    platform::SpawnOptions options;
    options.environment = {{"PIVORA_DATA_DIR", dir_.path().string()}, {"PIVORA_SIM_ELEVATED", "1"}};
    auto child = platform::spawn_piped(
        PIVORA_TESSEL_PATH,
        {std::string(mode), std::to_string(platform::current_process_id()), std::string(token)},
        options);
    EXPECT_TRUE(child.has_value());
    return child ? std::move(*child) : nullptr;
  }

  // Serves the pipe of a token, starts the helper on it and waits for it to connect.
  struct Helper {
    std::unique_ptr<ChildProcess> process;
    std::optional<helper_pipe::HelperPipe> pipe;
  };
  Helper start(std::string_view token, std::string_view mode = "--hidmaestro-output") {
    Helper h;
    auto server = platform::create_session_pipe(*helper_pipe::output_pipe_name(token));
    EXPECT_TRUE(server.has_value());
    if (!server) return h;
    h.process = spawn(mode, token);
    for (int i = 0; i < 10000 && !(*server)->connect().value_or(false); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE((*server)->connect().value_or(false));
    h.pipe.emplace(std::move(*server));
    return h;
  }

  static std::expected<out::Reply, std::string> reply(Helper& h) {
    for (int i = 0; i < 30000; ++i) {
      auto got = h.pipe->try_receive<out::Reply>();
      if (!got) return std::unexpected(got.error());
      if (*got) return **got;
      std::this_thread::sleep_for(1ms);
    }
    return std::unexpected("no reply");
  }
  static std::string error_of(const std::expected<out::Reply, std::string>& r) {
    if (!r) return "transport: " + r.error();
    if (const auto* e = std::get_if<out::Error>(&*r)) return e->message;
    return "not an error";
  }
  static std::string errors(ChildProcess& child) {
    std::string text;
    for (;;) {
      auto line = child.read_line(ChildProcess::Stream::errors, 2s);
      if (line.kind != ChildProcess::Line::Kind::line) return text + line.text;
      text += line.text + "\n";
    }
  }

  std::vector<tavix_hm::HidMaestroNode> nodes() {
    return tavix_hm::scan_hidmaestro_nodes(machine_);
  }

  platform::testing::ScratchDir dir_{"helper_process"};
  platform::testing::RuntimeDir runtime_{dir_.path()};
  platform::testing::Elevated elevated_;
  std::unique_ptr<platform::SharedObjects> objects_ = platform::open_shared_objects(dir_.context());
  out::testing::SimDriver driver_{*objects_};
  std::unique_ptr<platform::Registry> registry_ = platform::open_registry(dir_.context());
  std::unique_ptr<platform::DeviceSetup> devices_ = platform::open_device_setup(dir_.context());
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(dir_.context());
  tavix_hm::Machine machine_{*registry_, *devices_, *processes_, platform::system_monotonic_clock(),
                             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
};

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherToken = "fedcba9876543210fedcba9876543210";

TEST_F(OutputHelperProcess, DuplicateBeginRemovesEveryDevice) {
  Helper h = start(kToken);
  ASSERT_TRUE(h.process);
  ASSERT_TRUE(h.pipe->send(out::Control{out::Begin{}}));
  auto ready = reply(h);
  ASSERT_TRUE(ready && std::holds_alternative<out::Ready>(*ready)) << error_of(ready);
  EXPECT_EQ(nodes().size(), 2u);
  ASSERT_TRUE(h.pipe->send(out::Control{out::Configure{records::GamepadTarget::dualshock_4}}));
  ASSERT_TRUE(reply(h));
  EXPECT_EQ(nodes().size(), 3u);
  ASSERT_TRUE(h.pipe->send(out::Control{out::Begin{}}));
  EXPECT_EQ(error_of(reply(h)), "Duplicate output handshake");
  EXPECT_EQ(h.process->wait(10s), 1);
  EXPECT_TRUE(nodes().empty());
  // Every device's last report was its neutral one.
  EXPECT_EQ(driver_.last_report(0), std::vector<std::uint8_t>(18, 0));
  EXPECT_EQ(driver_.last_report(1), std::vector<std::uint8_t>(7, 0));
}

TEST_F(OutputHelperProcess, SilenceEndsTheHelper) {
  Helper h = start(kToken);
  ASSERT_TRUE(h.pipe->send(out::Control{out::Begin{}}));
  ASSERT_TRUE(reply(h));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(h.pipe->send(out::Control{out::Heartbeat{}}));
    auto ok = reply(h);
    ASSERT_TRUE(ok && std::holds_alternative<out::Ok>(*ok)) << error_of(ok);
  }
  const auto silent_from = std::chrono::steady_clock::now();
  EXPECT_EQ(h.process->wait(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - silent_from, 2s);
  EXPECT_TRUE(nodes().empty());
}

TEST_F(OutputHelperProcess, HandshakeAndTokenRules) {
  // A 31-digit token: refused before any pipe is touched.
  auto bad = spawn("--hidmaestro-output", kToken.substr(1));
  EXPECT_EQ(bad->wait(10s), 1);
  EXPECT_NE(errors(*bad).find("Invalid output session token"), std::string::npos);
  // Nothing within 5 s: no device, no reply.
  const auto start_time = std::chrono::steady_clock::now();
  Helper h = start(kToken);
  EXPECT_EQ(h.process->wait(15s), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, 5s);
  EXPECT_NE(errors(*h.process).find("HIDMaestro 输出辅助进程响应超时"), std::string::npos);
  EXPECT_TRUE(nodes().empty());
  EXPECT_FALSE(h.pipe->try_receive<out::Reply>().value_or(std::nullopt).has_value());
}

TEST_F(OutputHelperProcess, OneHelperAtATimeAndStaleNodes) {
  Helper first = start(kToken);
  ASSERT_TRUE(first.pipe->send(out::Control{out::Begin{}}));
  ASSERT_TRUE(reply(first));
  // The first is kept alive meanwhile, however long the second takes to start.
  std::atomic<bool> beating{true};
  std::thread beat([&] {
    while (beating.load()) {
      if (!first.pipe->send(out::Control{out::Heartbeat{}}) || !reply(first)) return;
      std::this_thread::sleep_for(300ms);
    }
  });
  // A second helper finds the output taken.
  Helper second = start(kOtherToken);
  ASSERT_TRUE(second.pipe->send(out::Control{out::Begin{}}));
  EXPECT_EQ(error_of(reply(second)), "另一个引擎或前一输出会话仍在清理，请稍后重新开始映射");
  EXPECT_EQ(second.process->wait(10s), 1);
  beating.store(false);
  beat.join();
  EXPECT_EQ(nodes().size(), 2u);
  second.pipe.reset();

  // The first is killed: its nodes stay behind until the next helper sweeps them away.
  const std::vector<tavix_hm::HidMaestroNode> left = nodes();
  first.process->terminate(true);
  first.process->wait(10s);
  EXPECT_EQ(nodes(), left);
  Helper third = start(kOtherToken);
  ASSERT_TRUE(third.pipe->send(out::Control{out::Begin{}}));
  auto ready = reply(third);
  ASSERT_TRUE(ready && std::holds_alternative<out::Ready>(*ready)) << error_of(ready);
  const auto now = nodes();
  EXPECT_EQ(now.size(), 2u);
  for (const auto& node : now) {
    for (const auto& old : left) EXPECT_NE(node.instance_id, old.instance_id);
  }
  ASSERT_TRUE(third.pipe->send(out::Control{out::Shutdown{}}));
  EXPECT_EQ(third.process->wait(10s), 0);
  EXPECT_TRUE(nodes().empty());
}

}  // namespace
}  // namespace pivora::host
