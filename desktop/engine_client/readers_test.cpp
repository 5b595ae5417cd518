#include "desktop/engine_client/readers.h"

#include <gtest/gtest.h>

#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/fake_clock.h"

namespace pivora::desktop::engine_client {
namespace {

using namespace std::chrono_literals;

std::string event_line(const protocol::Event& event) {
  std::string line;
  protocol::write_ipc_message(line, event);
  return line + "\n";
}

// A client with no engine: the readers are run on memory.
class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    EngineClient::Options options;
    options.host = host_;
    options.clock = &clock_;
    client_ = EngineClient::create(std::move(options));
  }
  std::vector<std::string> read_events(std::string bytes, std::size_t chunk = 8192) {
    protocol::MemoryStream stream(std::move(bytes), chunk);
    read_engine_events(*client_, stream, client_->generation());
    return client_->snapshot().logs;
  }
  std::vector<std::string> read_errors(std::string bytes, std::size_t chunk = 8192) {
    protocol::MemoryStream stream(std::move(bytes), chunk);
    read_engine_stderr(*client_, stream, client_->generation());
    return client_->snapshot().logs;
  }

  platform::testing::FakeClock clock_;
  std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
  std::shared_ptr<EngineClient> client_;
};

TEST_F(ReaderTest, Framing) {
  const std::string log = event_line(protocol::Log{"fits"});
  // A log line padded with spaces to exactly the limit, line feed included.
  std::string at_limit = log.substr(0, log.size() - 1);
  at_limit.append(protocol::kLineLimit - at_limit.size() - 1, ' ');
  at_limit += '\n';
  ASSERT_EQ(at_limit.size(), protocol::kLineLimit);
  std::string over = at_limit;
  over.insert(over.size() - 1, " ");
  const std::string broken = kLinkBrokenPrefix;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> logs;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"at the limit", at_limit + log, {"fits", "fits"}},
      {"one byte over", over + log, {broken + "IPC message exceeds size limit"}},
      {"trailing blanks", log.substr(0, log.size() - 1) + " \t \r\n", {"fits"}},
      {"text after the object",
       log.substr(0, log.size() - 1) + "x\n" + log,
       {broken + "Invalid IPC message: trailing characters at line 1 column 32"}},
      {"garbage",
       "\x01\xff garbage\n",
       {broken + "Invalid IPC message: expected value at line 1 column 1"}},
      {"half a line", log + log.substr(0, 10), {"fits", broken + "Incomplete IPC message"}},
  };
  for (const auto& c : cases) {
    client_->update_snapshot([](EngineSnapshot& s) { s.logs.clear(); });
    EXPECT_EQ(read_events(c.bytes, 7), c.logs) << c.what;
  }
}

TEST_F(ReaderTest, ErrorLines) {
  std::string long_line;
  for (int i = 0; i < 5000; ++i) long_line += "字";
  std::string kept;
  for (int i = 0; i < 2000; ++i) kept += "字";
  EXPECT_EQ(read_errors("first\r\nsecond\n\r\nthird\rx\n" + long_line + "\r\n", 5),
            (std::vector<std::string>{"first", "second", "", "third\rx", kept}));
  client_->update_snapshot([](EngineSnapshot& s) { s.logs.clear(); });
  // Bytes that are not UTF-8 end the reader; so does a line the stream ends inside.
  EXPECT_EQ(read_errors("good\nbad \xc3\x28\nafter\n"), std::vector<std::string>{"good"});
  client_->update_snapshot([](EngineSnapshot& s) { s.logs.clear(); });
  EXPECT_EQ(read_errors("whole\nunfinished"), std::vector<std::string>{"whole"});
}

// A decoded text with a line feed (an engine log message, a fault quoting a bad type) stays one
// entry: the line feed reads as the two characters \n.
TEST_F(ReaderTest, AnEntryStaysOneLine) {
  EXPECT_EQ(read_events(event_line(protocol::Log{"one\ntwo\n"})),
            std::vector<std::string>{"one\\ntwo\\n"});
  client_->update_snapshot([](EngineSnapshot& s) { s.logs.clear(); });
  const auto logs = read_events("{\"type\":\"bad\\nname\"}\n");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with(kLinkBrokenPrefix)) << logs[0];
  EXPECT_EQ(logs[0].find('\n'), std::string::npos) << logs[0];
  EXPECT_NE(logs[0].find("bad\\nname"), std::string::npos) << logs[0];
}

TEST_F(ReaderTest, TheLogKeepsTheLastSixtyLines) {
  for (int i = 1; i <= 61; ++i) client_->push_log(std::to_string(i));
  const auto logs = client_->snapshot().logs;
  ASSERT_EQ(logs.size(), 60u);
  EXPECT_EQ(logs.front(), "2");
  EXPECT_EQ(logs.back(), "61");
}

// The polled text follows every way the client's snapshot changes: events of the engine, log
// lines, changes by the client's users, a status message of its own.
TEST_F(ReaderTest, ThePolledTextFollowsEveryChange) {
  const auto same = [&](const char* what) {
    EXPECT_EQ(client_->snapshot_json(), client_->snapshot().serialize_json()) << what;
  };
  same("the initial snapshot");
  auto status = std::make_unique<protocol::Status>(initial_status());
  status->state = "observing";
  read_events(event_line(protocol::Hello{33, "1.0"}) +
              event_line(protocol::StatusEvent{std::move(status)}));
  same("a status");
  read_events(event_line(protocol::DevicesEvent{std::vector<protocol::Device>(2)}));
  same("devices");
  read_events(event_line(protocol::Log{"engine says"}));
  same("a log line");
  for (int i = 0; i < 61; ++i) client_->push_log(std::to_string(i));
  same("the log full");
  client_->update_snapshot([](EngineSnapshot& s) {
    s.policy_error = "policy";
    s.restart_count = 4;
  });
  same("a change by a user");
  client_->update_snapshot([](EngineSnapshot& s) { s.policy_error.reset(); },
                           SnapshotText::policy_error);
  same("a change that names its member");
  client_->set_status_message("消息");
  same("a message");
}

TEST_F(ReaderTest, ReadersOfAnOlderGenerationStop) {
  // No engine was started: generation 0. Readers of generation 7 handle nothing, but a failure
  // of their stream is still logged.
  protocol::MemoryStream events(event_line(protocol::Log{"old"}) + "garbage\n");
  read_engine_events(*client_, events, 7);
  EXPECT_TRUE(client_->snapshot().logs.empty());
  protocol::MemoryStream broken("garbage\n");
  read_engine_events(*client_, broken, 7);
  EXPECT_EQ(client_->snapshot().logs.size(), 1u);
  protocol::MemoryStream errors("old line\n");
  read_engine_stderr(*client_, errors, 7);
  EXPECT_EQ(client_->snapshot().logs.size(), 1u);
}

TEST_F(ReaderTest, EachEventKind) {
  auto status = std::make_unique<protocol::Status>(initial_status());
  status->state = "running";
  codec::Uuid session{};
  session.bytes[0] = 7;
  protocol::CalibrationEvent calibration;
  calibration.device_path = "pad";
  calibration.bias = {0.5f, -1.0f, 0.1f};
  std::string bytes =
      event_line(protocol::Hello{33, "1.0"}) +
      event_line(protocol::StatusEvent{std::move(status)}) +
      event_line(protocol::DevicesEvent{std::vector<protocol::Device>(2)}) +
      event_line(protocol::CalibrationButton{session, protocol::CalibrationControl::mode}) +
      event_line(calibration) + event_line(protocol::Log{"engine says"});
  const auto before = client_->last_activity();
  clock_.t += 5s;
  host_->save_error = "disk full: no space";
  read_events(bytes);

  const auto snapshot = client_->snapshot();
  EXPECT_TRUE(snapshot.engine_ready);
  EXPECT_EQ(snapshot.status.state, "running");
  EXPECT_EQ(client_->status_received_at(), clock_.t);
  EXPECT_EQ(snapshot.devices.size(), 2u);
  EXPECT_EQ(client_->last_activity(), before + 5s);
  EXPECT_EQ(host_->buttons(), (std::vector<std::pair<codec::Uuid, std::uint8_t>>{{session, 4}}));
  EXPECT_EQ(host_->stored(), std::vector<std::string>{"pad"});
  EXPECT_EQ(snapshot.logs,
            (std::vector<std::string>{"校准保存失败：disk full: no space", "engine says"}));
  EXPECT_EQ(host_->refreshes(), 1);
  const auto events = host_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "engine-status");
  EXPECT_TRUE(events[0].second.starts_with(R"({"state":"running")")) << events[0].second;
  EXPECT_EQ(events[1].first, "engine-devices");
  EXPECT_TRUE(events[1].second.starts_with("[{")) << events[1].second;
  EXPECT_EQ(events[2].first, "device-calibration");
  EXPECT_TRUE(events[2].second.starts_with(
      R"({"bias":[0.5,-1.0,0.1],"device_path":"pad","sensor":{"accel_offset":)"))
      << events[2].second;

  // A second greeting keeps the engine ready; a reply nobody waits for is ignored.
  read_events(event_line(protocol::Hello{33, "1.0"}) +
              event_line(protocol::Reply{99, true, std::nullopt, std::nullopt}));
  EXPECT_TRUE(client_->snapshot().engine_ready);
}

}  // namespace
}  // namespace pivora::desktop::engine_client
