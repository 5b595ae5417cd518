#include "desktop/overlay/obs_server.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "desktop/overlay/overlay_test_support.h"
#include "pivora/platform/processes.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::overlay {
namespace {

using asio::ip::tcp;
using platform::testing::eventually;

protocol::Status live_status() {
  protocol::Status status;
  status.state = "running";
  status.emitting = true;
  status.device = records::InputDevice{};
  status.device->name = "Pad";
  return status;
}

class ObsServerTest : public ::testing::Test {
 protected:
  ObsServerTest() {
    state_.change_overlay([](auto& o) { o.content = OverlayContent::both; });
    options_.port = 0;
  }

  void start() {
    auto started = RecordingServer::start(state_.app(), options_);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()));
    return socket;
  }

  static void send(tcp::socket& socket, std::string_view bytes) {
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
  }

  std::string get_frame() const {
    return "GET /overlay/frame HTTP/1.1\r\nHost: " + server_->address() +
           "\r\nX-Pivora-Overlay: 1\r\n\r\n";
  }

  // Everything the server sends until it closes the connection.
  static std::string until_closed(tcp::socket& socket) {
    std::string out;
    char buffer[4096];
    for (;;) {
      asio::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      out.append(buffer, n);
      if (ec) return out;
    }
  }

  // One whole answer: its head, then as many bytes as its length says.
  static std::string one_answer(tcp::socket& socket) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      asio::read(socket, asio::buffer(&c, 1));
      out += c;
    }
    const auto at = out.find("Content-Length: ");
    if (at != std::string::npos) {
      std::string body(std::stoul(out.substr(at + 16)), '\0');
      asio::read(socket, asio::buffer(body));
      out += body;
    }
    return out;
  }

  // The client script's exit status, its output lines added to the failure message.
  int run_clients(const std::string& mode) {
    auto child = platform::spawn_piped("/usr/bin/python3", {std::string(PIVORA_OBS_CLIENTS),
                                                            std::to_string(server_->port()), mode});
    if (!child) {
      ADD_FAILURE() << child.error();
      return -1;
    }
    for (;;) {
      auto line = (*child)->read_line(platform::ChildProcess::Stream::output,
                                      platform::testing::kEventLimit);
      if (line.kind != platform::ChildProcess::Line::Kind::line) break;
      if (line.text.starts_with("FAIL")) ADD_FAILURE() << mode << ": " << line.text;
    }
    return (*child)->wait(platform::testing::kEventLimit).value_or(-1);
  }

  testing::OverlayState state_;
  ObsServerOptions options_;
  std::unique_ptr<RecordingServer> server_;
  asio::io_context io_;
};

TEST_F(ObsServerTest, RealClientsGetEveryRowWithItsHeadersOverOneConnection) {
  state_.status_arrives(live_status());
  start();
  EXPECT_EQ(run_clients("rows"), 0);
  state_.change_overlay([](auto& o) { o.obs_enabled = false; });
  EXPECT_EQ(run_clients("off"), 0);
}

TEST_F(ObsServerTest, TheSeventeenthClientWaitsUntilOneOfSixteenEnds) {
  options_.head_timeout = std::chrono::minutes(5);
  start();
  std::vector<tcp::socket> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(connect());
    send(held.back(), get_frame());
    // Each is served in turn, so all sixteen are accepted before the next comes.
    EXPECT_TRUE(one_answer(held.back()).starts_with("HTTP/1.1 200 OK")) << i;
  }
  tcp::socket waiting = connect();  // taken by the listen backlog
  send(waiting, get_frame());
  // The server is still serving its sixteen, and has not taken the seventeenth.
  send(held[3], get_frame());
  EXPECT_TRUE(one_answer(held[3]).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(waiting.available(), 0u);
  held[0].close();
  EXPECT_TRUE(one_answer(waiting).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(ObsServerTest, ConnectionsThatBreakTheRulesAreClosedWithoutAnAnswer) {
  options_.head_timeout = std::chrono::milliseconds(300);
  start();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
      {"head never finished", "GET /overlay HTTP/1.1\r\nHost: 127.0.0.1"},
      {"silent client", ""},
      {"oversize head", "GET / HTTP/1.1\r\nX: " + std::string(17000, 'a')},
      {"not http", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"},
  };
  for (const auto& c : cases) {
    tcp::socket socket = connect();
    asio::error_code ignored;
    asio::write(socket, asio::buffer(c.bytes), ignored);
    EXPECT_EQ(until_closed(socket), "") << c.name;
  }
}

TEST_F(ObsServerTest, AnIdleKeptConnectionEndsAfterTheHeadTimeout) {
  options_.head_timeout = std::chrono::milliseconds(300);
  start();
  tcp::socket socket = connect();
  send(socket, get_frame());
  EXPECT_TRUE(one_answer(socket).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(until_closed(socket), "");
}

TEST_F(ObsServerTest, StopCutsAHeldConnectionBeforeItReturns) {
  options_.head_timeout = std::chrono::minutes(5);
  start();
  tcp::socket socket = connect();
  send(socket, get_frame());
  EXPECT_TRUE(one_answer(socket).starts_with("HTTP/1.1 "));
  tcp::socket half = connect();
  send(half, "GET /overlay HTTP/1.1\r\n");
  EXPECT_TRUE(eventually([&] { return !server_->finished(); }));
  server_->stop();
  EXPECT_TRUE(server_->finished());
  EXPECT_EQ(until_closed(socket), "");
  EXPECT_EQ(until_closed(half), "");
  asio::error_code refused;
  tcp::socket late(io_);
  late.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()), refused);
  EXPECT_TRUE(refused);
}

TEST_F(ObsServerTest, APortTakenByAnotherProgramIsReportedWithTheSystemsText) {
  tcp::acceptor other(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  options_.port = other.local_endpoint().port();
  auto started = RecordingServer::start(state_.app(), options_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "无法启动 OBS 录制源，请检查本机端口 " +
                                 std::to_string(options_.port) + "。Address already in use");
}

TEST_F(ObsServerTest, AMissingPageOpensNoPort) {
  std::uint16_t free_port = 0;
  {
    tcp::acceptor probe(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    free_port = probe.local_endpoint().port();
  }
  options_.port = free_port;
  state_.files.erase("obs.html");
  auto started = RecordingServer::start(state_.app(), options_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kObsPageMissing);
  asio::error_code refused;
  tcp::socket socket(io_);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), free_port), refused);
  EXPECT_TRUE(refused);
}

TEST_F(ObsServerTest, ASourceStopsItsServer) {
  start();
  RecordingSource source;
  source.server = std::move(server_);
  stop_recording_source(source);
  EXPECT_FALSE(source.server);
}

}  // namespace
}  // namespace pivora::desktop::overlay
