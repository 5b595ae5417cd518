#include "desktop/overlay/obs_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "desktop/overlay/overlay_test_support.h"
#include "pivora/platform/processes.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::overlay {
namespace {

using asio::ip::tcp;
using platform::testing::eventually;

protocol::Status serving_status() {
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

  // One whole answer if it comes within `limit`.
  std::optional<std::string> answer_within(tcp::socket& socket, std::chrono::milliseconds limit) {
    std::string out;
    bool done = false;
    asio::async_read_until(
        socket, asio::dynamic_buffer(out), "\r\n\r\n",
        [&](const asio::error_code& ec, std::size_t) {
          if (ec) return;
          const auto at = out.find("Content-Length: ");
          const std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
          const std::size_t whole = out.find("\r\n\r\n") + 4 + length;
          asio::async_read(socket, asio::dynamic_buffer(out),
                           asio::transfer_exactly(whole > out.size() ? whole - out.size() : 0),
                           [&](const asio::error_code& body, std::size_t) { done = !body; });
        });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      socket.cancel();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    return out;
  }

  // The process's open file descriptors.
  static std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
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
  state_.status_arrives(serving_status());
  start();
  EXPECT_EQ(run_clients("rows"), 0);
  state_.change_overlay([](auto& o) { o.obs_enabled = false; });
  EXPECT_EQ(run_clients("off"), 0);
}

// Beyond sixteen, a new client closes the connection that has waited longest for a complete
// request head, whether it never sent a byte, sent half a head, or was answered and kept open.
TEST_F(ObsServerTest, ANewClientBeyondSixteenClosesTheOneIdleLongest) {
  options_.head_timeout = std::chrono::minutes(5);
  start();
  std::vector<tcp::socket> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(connect());
    send(held.back(), get_frame());
    // Each is served in turn, so they have waited for their next head in this order.
    EXPECT_TRUE(one_answer(held.back()).starts_with("HTTP/1.1 200 OK")) << i;
  }
  send(held[0], get_frame());
  EXPECT_TRUE(one_answer(held[0]).starts_with("HTTP/1.1 200 OK"));
  send(held[2], "GET /overlay HTTP/1.1\r\nHost: ");
  tcp::socket extra = connect();
  send(extra, get_frame());
  EXPECT_TRUE(one_answer(extra).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(until_closed(held[1]), "");
  // Then the half-sent head, which has waited since its connection's last answer.
  tcp::socket another = connect();
  send(another, get_frame());
  EXPECT_TRUE(one_answer(another).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(until_closed(held[2]), "");
  for (const int kept : {0, 3, 15}) {
    send(held[kept], get_frame());
    EXPECT_TRUE(one_answer(held[kept]).starts_with("HTTP/1.1 200 OK")) << kept;
  }
}

// Only while every connection is busy answering does a new client wait, and it is served as soon
// as one of them ends.
TEST_F(ObsServerTest, WhileEveryConnectionIsAnsweringANewClientWaits) {
  options_.head_timeout = std::chrono::minutes(5);
  options_.max_connections = 2;
  // Larger than what the kernel buffers for a client that reads nothing.
  state_.files["assets/big.glb"] = std::string(16u << 20, 'g');
  start();
  std::vector<tcp::socket> busy;
  for (int i = 0; i < 2; ++i) {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()));
    send(socket, "GET /assets/big.glb HTTP/1.1\r\nHost: " + server_->address() + "\r\n\r\n");
    char first[16];
    asio::read(socket, asio::buffer(first));  // the answer has begun
    EXPECT_EQ(std::string(first, sizeof(first)), "HTTP/1.1 200 OK\r");
    busy.push_back(std::move(socket));
  }
  tcp::socket waiting = connect();
  send(waiting, get_frame());
  EXPECT_FALSE(eventually([&] { return waiting.available() > 0; }, std::chrono::milliseconds(300)));
  busy[0].close();
  EXPECT_TRUE(one_answer(waiting).starts_with("HTTP/1.1 200 OK"));
}

// Idle sockets and half-sent heads, many times the bound, keep neither the page's frame out nor
// more descriptors open than the bound.
TEST_F(ObsServerTest, IdleAndHalfSentSocketsCannotKeepTheFrameOut) {
  options_.head_timeout = std::chrono::minutes(5);  // no slot frees itself meanwhile
  start();
  tcp::socket unopened(io_);  // the client side's own reactor descriptors, before the count
  const std::size_t before = open_descriptors();
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(connect());
    if (i % 2 == 1) send(idle.back(), "GET /overlay/frame HTTP/1.1\r\nHost: 127.0.0.1");
  }
  tcp::socket page = connect();
  send(page, get_frame());
  const auto answer = answer_within(page, platform::testing::kEventLimit);
  ASSERT_TRUE(answer) << "the frame was not answered";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(until_closed(idle[0]), "");
  EXPECT_EQ(until_closed(idle[1]), "");
  // The server holds its sixteen connections; the test holds the 201 client ends.
  EXPECT_TRUE(eventually([&] { return open_descriptors() - before - idle.size() - 1 <= 16; }))
      << open_descriptors() - before - idle.size() - 1;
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
      // Only HTTP/1.1 is served.
      {"HTTP/1.0", "GET /overlay/frame HTTP/1.0\r\nHost: " + server_->address() +
                       "\r\nX-Pivora-Overlay: 1\r\n\r\n"},
      {"HTTP/9.9", "GET /overlay/frame HTTP/9.9\r\nHost: " + server_->address() +
                       "\r\nX-Pivora-Overlay: 1\r\n\r\n"},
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

// The stop cuts the page's connection from the server's side, which leaves it in TIME_WAIT on
// the port for a minute: a server started again at once still takes the port and serves.
TEST_F(ObsServerTest, AServerStartedAgainAtOnceServesOnThePortItsConnectionsLeft) {
  start();
  tcp::socket page = connect();
  send(page, get_frame());
  EXPECT_TRUE(one_answer(page).starts_with("HTTP/1.1 200 OK"));
  server_->stop();
  EXPECT_EQ(until_closed(page), "");
  options_.port = server_->port();
  server_.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(server_->port(), options_.port);
  tcp::socket again = connect();
  send(again, get_frame());
  EXPECT_TRUE(one_answer(again).starts_with("HTTP/1.1 200 OK"));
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
