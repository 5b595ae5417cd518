#include "desktop/engine_client/engine_client.h"
#include "desktop/engine_client/error_texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <future>
#include <thread>

#include "desktop/engine_client/testing/engine_fixture.h"

namespace pivora::desktop::engine_client {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

class EngineClientTest : public testing::EngineFixture {
 protected:
  std::expected<void, std::string> start() {
    std::lock_guard lock(client_->lifecycle());
    return start_engine(client_);
  }
};

TEST_F(EngineClientTest, StartFailuresAndTheGeneration) {
  make_client();
  // Missing SDL library, then an altered program: refused before a generation is spent.
  std::filesystem::remove(resources() / std::string(kSdlLibraryName));
  EXPECT_EQ(start().error(), kEngineFilesMissing);
  std::ofstream(resources() / std::string(kSdlLibraryName)) << "sdl\n";
  std::ofstream(program(), std::ios::app) << "tampered";
  EXPECT_EQ(start().error(), components::kShippedFileChecksumMismatch);
  EXPECT_EQ(client_->generation(), 0u);

  // A program that passes its check but cannot run still spends one.
  std::filesystem::remove(program());
  std::ofstream(program()) << "not a program\n";
  ::chmod(program().c_str(), 0644);
  make_client();
  EXPECT_EQ(start().error(), std::string(kSpawnFailedPrefix) + std::strerror(EACCES));
  EXPECT_EQ(client_->generation(), 1u);
  EXPECT_FALSE(client_->holds_process());

  client_->exit();
  EXPECT_EQ(start().error(), kAppExiting);
  EXPECT_EQ(client_->restart().error(), kAppExiting);
  EXPECT_EQ(client_->generation(), 1u);
}

TEST_F(EngineClientTest, AnUnresolvableDataDirectoryFailsAfterTheChecks) {
  make_client();
  EngineClient::Options options;
  options.paths.resource_dir = [this] {
    return std::expected<std::filesystem::path, std::string>(resources());
  };
  options.paths.data_dir = [] {
    return std::expected<std::filesystem::path, std::string>(std::unexpected("no home"));
  };
  options.paths.manifest = manifest();
  client_ = EngineClient::create(std::move(options));
  EXPECT_EQ(start().error(), "no home");
  EXPECT_EQ(client_->generation(), 1u);
}

TEST_F(EngineClientTest, TheEngineGetsItsLibraryDataDirectoryAndFolder) {
  script("hello\nlisten\n");
  make_client();
  ASSERT_TRUE(start());
  EXPECT_EQ(client_->generation(), 1u);
  ASSERT_TRUE(eventually([&] { return client_->snapshot().engine_ready; }));
  const auto starts = recorded("starts.log");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], "--sdl " + (resources() / "libSDL3.so.0").string() + " | " +
                           std::filesystem::canonical(resources()).string() + " | " +
                           data().string());
  client_->terminate();
  EXPECT_FALSE(client_->snapshot().engine_ready);
  EXPECT_GE(host_->refreshes(), 1);
}

TEST_F(EngineClientTest, StopEndsAnEngineThatQuitsOnItsOwnAndKillsOneThatDoesNot) {
  script("listen\n");
  Timing patient;
  patient.stop_wait = 60s;
  make_client(patient);
  ASSERT_TRUE(start());
  const auto before = std::chrono::steady_clock::now();
  client_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_FALSE(client_->holds_process());

  script("hang\n");
  Timing short_wait;
  short_wait.stop_wait = 200ms;
  make_client(short_wait);
  ASSERT_TRUE(start());
  client_->stop();
  EXPECT_FALSE(client_->holds_process());
  // No engine at all: stop only terminates.
  client_->stop();
}

TEST_F(EngineClientTest, TerminateWakesEveryWaitingRequest) {
  script("listen\n");
  Timing slow;
  slow.reply = 600s;
  make_client(slow);
  ASSERT_TRUE(start());
  auto first = std::async(std::launch::async, [&] { return client_->request(protocol::Scan{}); });
  auto second = std::async(std::launch::async, [&] { return client_->request(protocol::Stop{}); });
  // Both written and waiting for their answers: a request not yet written would rightly be told
  // that the engine is not running instead.
  ASSERT_TRUE(eventually([&] { return recorded("requests.log").size() == 2; }));
  ASSERT_EQ(client_->pending_requests(), 2u);
  client_->terminate();
  EXPECT_EQ(first.get().error(), kNoAnswer);
  EXPECT_EQ(second.get().error(), kNoAnswer);
  EXPECT_EQ(client_->pending_requests(), 0u);
}

TEST_F(EngineClientTest, RestartKeepsDevicesAndLogsAndStartsInStandby) {
  script("devices 2\nstatus running\nlog from the engine\nlisten\n");
  make_client();
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return log_has("from the engine"); }));
  ASSERT_TRUE(client_->status_received_at());
  script("listen\n");
  ASSERT_TRUE(client_->restart());
  const auto snapshot = client_->snapshot();
  EXPECT_EQ(snapshot.restart_count, 1u);
  EXPECT_EQ(snapshot.status.state, "idle");
  EXPECT_EQ(snapshot.status.message, kEngineRecovered);
  EXPECT_EQ(snapshot.devices.size(), 2u);
  EXPECT_TRUE(log_has("from the engine"));
  EXPECT_FALSE(client_->status_received_at());
  EXPECT_EQ(client_->generation(), 2u);

  // A restart whose start fails still counts.
  std::filesystem::remove(program());
  EXPECT_EQ(client_->restart().error(), kEngineFilesMissing);
  EXPECT_EQ(client_->snapshot().restart_count, 2u);
  EXPECT_EQ(client_->snapshot().status.message, kEngineRecovered);
}

TEST_F(EngineClientTest, IdsCountFromOneAcrossFailures) {
  script("listen\n");
  Timing quick;
  quick.reply = 50ms;
  make_client(quick);
  EXPECT_EQ(client_->request(protocol::Scan{}).error(), kEngineNotStarted);
  EXPECT_EQ(client_->pending_requests(), 0u);
  ASSERT_TRUE(start());
  EXPECT_EQ(client_->request(protocol::Stop{}).error(), kNoAnswer);
  ASSERT_TRUE(eventually([&] { return recorded("requests.log").size() == 1; }));
  EXPECT_EQ(recorded("requests.log")[0], R"({"id":2,"type":"stop"})");
}

TEST_F(EngineClientTest, ReplyTimeOutsByKind) {
  const Timing timing;
  EXPECT_EQ(reply_timeout(timing, protocol::Start{}), 120s);
  EXPECT_EQ(reply_timeout(timing, protocol::Apply{}), 120s);
  EXPECT_EQ(reply_timeout(timing, protocol::ApplyCursor{}), 120s);
  EXPECT_EQ(reply_timeout(timing, protocol::RecoverVisibility{}), 30s);
  EXPECT_EQ(reply_timeout(timing, protocol::Scan{}), 8s);
  EXPECT_EQ(reply_timeout(timing, protocol::Navigate{}), 8s);
  EXPECT_EQ(reply_timeout(timing, protocol::Stop{}), 8s);
}

TEST_F(EngineClientTest, ALateReplyIsIgnored) {
  script("read\nsleep 300\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":true}\nserve\n");
  Timing quick;
  quick.reply = 50ms;
  quick.long_reply = 60s;
  make_client(quick);
  ASSERT_TRUE(start());
  EXPECT_EQ(client_->request(protocol::Scan{}).error(), kNoAnswer);
  // The late reply for id 1 comes before the answer to the next request, which still waits for
  // its own.
  auto next = client_->request(protocol::RecoverVisibility{});
  EXPECT_TRUE(next) << next.error();
  EXPECT_EQ(client_->pending_requests(), 0u);
}

TEST_F(EngineClientTest, ReplyOutcomes) {
  script(
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":null}\n"
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"busy\"}\n"
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":true,\"error\":\"ignored\","
      "\"measurement\":{\"axis\":\"yaw\",\"degrees\":360.0,\"peak\":1.5,\"error\":null,"
      "\"output\":\"mouse\",\"scale\":1.0}}\n"
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":true,\"measurement\":{\"axis\":\"yaw\","
      "\"degrees\":360.0,\"peak\":1.5,\"error\":null,\"output\":\"mouse\",\"scale\":1.0}}\n"
      "listen\n");
  make_client();
  ASSERT_TRUE(start());
  EXPECT_EQ(client_->request(protocol::Scan{}).error(), kOperationFailed);
  EXPECT_EQ(client_->request(protocol::Scan{}).error(), "busy");
  auto measured = client_->request(protocol::EndMeasure{});
  ASSERT_TRUE(measured) << measured.error();
  ASSERT_TRUE(measured->has_value());
  EXPECT_EQ((*measured)->degrees, 360.0f);
  EXPECT_TRUE(client_->send(protocol::EndMeasure{}));
}

TEST_F(EngineClientTest, ConcurrentRequestsWriteWholeLines) {
  script("serve\n");
  make_client();
  ASSERT_TRUE(start());
  const std::string path(100'000, 'p');  // each line is larger than the pipe's buffer
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (client_->request(protocol::Navigate{path})) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 20);
  const auto lines = recorded("requests.log");
  ASSERT_EQ(lines.size(), 20u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.ends_with(R"(,"type":"navigate","device_path":")" + path + "\"}"))
        << line.substr(0, 40);
  }
}

TEST_F(EngineClientTest, WritingToADeadEngineFailsTheRequestAndClosesTheStream) {
  script("exit 0\n");
  make_client();
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return client_->process_ended().value_or(false); }));
  // A line larger than the pipe's buffer cannot all fit before the write sees the closed pipe.
  auto failed = client_->request(protocol::Navigate{std::string(200'000, 'x')});
  EXPECT_EQ(failed.error(), std::strerror(EPIPE));
  // Half of that line may be in the pipe: nothing may be joined to it.
  EXPECT_EQ(client_->request(protocol::Scan{}).error(), kEngineNotStarted);
}

TEST_F(EngineClientTest, AnEngineOfAnotherProtocolIsTerminated) {
  script("hello 32\nhang\n");
  make_client();
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return !client_->holds_process(); }));
  EXPECT_TRUE(log_has(kProtocolMismatch));
  EXPECT_FALSE(client_->snapshot().engine_ready);
}

TEST_F(EngineClientTest, EngineActiveFollowsTheStatus) {
  script("status running\nlisten\n");
  make_client();
  EXPECT_FALSE(client_->engine_active());
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return client_->engine_active(); }));
  ASSERT_TRUE(eventually([&] { return !host_->events().empty(); }));
  EXPECT_EQ(host_->events()[0].first, "engine-status");
  protocol::Status status = initial_status();
  for (const char* state : {"running", "observing", "waiting", "calibrating", "preparing_output",
                            "capturing", "capture_release"}) {
    status.state = state;
    EXPECT_TRUE(engine_active(status)) << state;
    status.ui_navigation = true;
    EXPECT_FALSE(engine_active(status)) << state;
    status.ui_navigation = false;
  }
  for (const char* state : {"idle", "faulted", "stopped"}) {
    status.state = state;
    EXPECT_FALSE(engine_active(status)) << state;
  }
}

TEST_F(EngineClientTest, InitialSnapshot) {
  make_client();
  const auto snapshot = client_->snapshot();
  EXPECT_EQ(snapshot.status.state, "idle");
  EXPECT_EQ(snapshot.status.message, kEngineIdleMessage);
  EXPECT_EQ(snapshot.status.buttons, std::vector<bool>(26, false));
  const std::string json = snapshot.serialize_json();
  EXPECT_NE(json.find(R"("devices":[],"restart_count":0,"engine_ready":false,)"
                      R"("policy_error":null,"logs":[]})"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace pivora::desktop::engine_client
