#include "desktop/overlay/obs_server.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::overlay {

namespace {

using asio::ip::tcp;

constexpr std::size_t kThreadStackBytes = 2u << 20;
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

struct RecordingServer::Impl {
  class Connection;

  Impl(ObsApp a, ObsServerOptions o) : app(std::move(a)), options(std::move(o)) {}
  ObsApp app;
  ObsServerOptions options;
  std::string host;
  std::uint16_t port = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::set<std::shared_ptr<Connection>> connections;
  // Accepted while every connection was busy answering a request: served as soon as one ends or
  // waits for its next head (until then it is no more than a client in the listen backlog).
  std::optional<tcp::socket> parked;
  bool accepting = false;
  bool stopping = false;
  std::atomic<bool> finished{false};
  platform::StartedThread thread;

  void accept();
  void admit(tcp::socket socket);
  // Closes the connection that has waited longest for a complete request head, if any does.
  bool displace_idlest();
  // A connection ended, or has answered and waits for its next head.
  void room_changed();
  void ended(const std::shared_ptr<Connection>& connection);
  void shutdown();
};

class RecordingServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RecordingServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io) {}

  void start() {
    waiting_for_head();
    read();
  }

  // Between its acceptance (or its last answer) and a complete request head: such a connection
  // may be closed to make room for a new one, the one waiting longest first.
  bool awaiting_head() const { return awaiting_head_ && !done_; }
  std::chrono::steady_clock::time_point waiting_since() const { return waiting_since_; }

  // Closed to make room: no answer is owed, as none was asked for yet.
  void displace() { finish(); }

  // Cut, not drained.
  void cut() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

 private:
  void arm_head_timer() {
    timer_.expires_after(server_.options.head_timeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->finish();
    });
  }

  void read() {
    ObsRequest request;
    switch (reader_.next(request)) {
      case ObsHeadReader::Step::request:
        answer(request);
        return;
      case ObsHeadReader::Step::failed:
        finish();
        return;
      case ObsHeadReader::Step::need_more:
        break;
    }
    const auto space = reader_.space();
    if (space.empty()) {
      finish();
      return;
    }
    socket_.async_read_some(asio::buffer(space.data(), space.size()),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              if (ec) {
                                self->finish();
                                return;
                              }
                              self->reader_.commit(n);
                              self->read();
                            });
  }

  void waiting_for_head() {
    awaiting_head_ = true;
    waiting_since_ = std::chrono::steady_clock::now();
    arm_head_timer();
  }

  void answer(const ObsRequest& request) {
    awaiting_head_ = false;
    timer_.cancel();
    const ObsResponse response = handle_obs_request(request, server_.host, server_.app);
    close_after_ = !request.keep_alive;
    out_.clear();
    append_obs_response_bytes(out_, response, close_after_);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                        if (ec || self->close_after_ || self->server_.stopping) {
                          self->finish();
                          return;
                        }
                        self->waiting_for_head();
                        // A client parked meanwhile may take this connection's place.
                        self->server_.room_changed();
                        if (!self->done_) self->read();
                      });
  }

  void finish() {
    if (done_) return;
    done_ = true;
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.ended(shared_from_this());
  }

  RecordingServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  ObsHeadReader reader_;
  std::string out_;
  std::chrono::steady_clock::time_point waiting_since_;
  bool awaiting_head_ = false;
  bool close_after_ = false;
  bool done_ = false;
};

// The bound holds, but idle sockets cannot keep the page out: a connection beyond it closes the
// one that has waited longest without sending a complete request head. Only while every
// connection is busy answering does a new client wait (in the listen backlog, or parked).
void RecordingServer::Impl::accept() {
  if (stopping || accepting || parked) return;
  accepting = true;
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      accepting = false;
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](const asio::error_code& wait) {
        if (!wait) accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Still accepting while the new one is placed, so a displaced connection's end does not
    // start a second accept meanwhile.
    if (connections.size() < options.max_connections || displace_idlest()) {
      admit(std::move(socket));
    } else {
      parked.emplace(std::move(socket));
    }
    accepting = false;
    accept();
  });
}

void RecordingServer::Impl::admit(tcp::socket socket) {
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  connections.insert(connection);
  connection->start();
}

bool RecordingServer::Impl::displace_idlest() {
  std::shared_ptr<Connection> idlest;
  for (const auto& connection : connections) {
    if (connection->awaiting_head() &&
        (!idlest || connection->waiting_since() < idlest->waiting_since())) {
      idlest = connection;
    }
  }
  if (!idlest) return false;
  idlest->displace();
  return true;
}

void RecordingServer::Impl::room_changed() {
  if (stopping) return;
  if (parked) {
    const bool full = connections.size() >= options.max_connections;
    if (full && std::ranges::none_of(connections, [](const auto& c) { return c->awaiting_head(); }))
      return;
    // Taken out first: the displaced connection's end comes back here.
    tcp::socket socket = std::move(*parked);
    parked.reset();
    if (full) displace_idlest();
    admit(std::move(socket));
  }
  accept();
}

void RecordingServer::Impl::ended(const std::shared_ptr<Connection>& connection) {
  connections.erase(connection);
  room_changed();
}

void RecordingServer::Impl::shutdown() {
  stopping = true;
  asio::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  if (parked) {
    parked->close(ignored);
    parked.reset();
  }
  // Each cut connection's pending operations end with an error and remove it from the set.
  for (const auto& connection : connections) connection->cut();
}

RecordingServer::RecordingServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordingServer::~RecordingServer() {
  stop();
}

const std::string& RecordingServer::address() const {
  return impl_->host;
}
std::uint16_t RecordingServer::port() const {
  return impl_->port;
}
bool RecordingServer::finished() const {
  return impl_->finished.load();
}

void RecordingServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
  impl_->thread.join();
}

std::expected<std::unique_ptr<RecordingServer>, std::string> RecordingServer::start(
    ObsApp app, const ObsServerOptions& options) {
  if (route_obs_request(app, "/overlay").status != 200) {
    return std::unexpected(std::string(kObsPageMissing));
  }
  auto impl = std::make_unique<Impl>(std::move(app), options);
  const auto failed = [&](const std::string& reason) {
    return std::unexpected(
        fmt::format("无法启动 OBS 录制源，请检查本机端口 {}。{}", options.port, reason));
  };
  asio::error_code ec;
  const auto ip = asio::ip::make_address_v4(options.address, ec);
  if (ec) return failed(ec.message());
  // Address reuse lets a server started again at once take the port while the connections of
  // the one before linger in TIME_WAIT; on POSIX it never lets two listeners share the port, so a
  // port another program listens on still fails here. (Windows' SO_REUSEADDR would let another
  // program take the port over; there the safe choice is SO_EXCLUSIVEADDRUSE.)
  impl->acceptor.open(tcp::v4(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(tcp::endpoint(ip, options.port), ec);
  if (!ec) impl->acceptor.listen(128, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  tcp::endpoint bound;
  if (!ec) bound = impl->acceptor.local_endpoint(ec);
  if (ec) return failed(ec.message());
  impl->port = bound.port();
  impl->host = bound.address().to_string() + ":" + std::to_string(bound.port());

  Impl* running = impl.get();
  auto thread = platform::start_thread("obs-overlay", kThreadStackBytes, [running] {
    try {
      running->accept();
      running->io.run();
    } catch (...) {
      // The server ends; the next settings change starts a new one.
    }
    running->finished = true;
  });
  if (!thread) return failed(thread.error());
  impl->thread = std::move(*thread);
  return std::unique_ptr<RecordingServer>(new RecordingServer(std::move(impl)));
}

void stop_recording_source(RecordingSource& source) {
  std::lock_guard lock(source.lock);
  if (source.server) {
    source.server->stop();
    source.server.reset();
  }
}

}  // namespace pivora::desktop::overlay
