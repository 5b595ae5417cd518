#include "desktop/overlay/obs_server.h"

#include <atomic>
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
  bool accepting = false;
  bool stopping = false;
  std::atomic<bool> finished{false};
  platform::StartedThread thread;

  void accept();
  void ended(const std::shared_ptr<Connection>& connection);
  void shutdown();
};

class RecordingServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RecordingServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io) {}

  void start() {
    arm_head_timer();
    read();
  }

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

  void answer(const ObsRequest& request) {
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
                        self->arm_head_timer();
                        self->read();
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
  bool close_after_ = false;
  bool done_ = false;
};

void RecordingServer::Impl::accept() {
  if (stopping || accepting || connections.size() >= options.max_connections) return;
  accepting = true;
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    accepting = false;
    if (stopping) return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](const asio::error_code& wait) {
        if (!wait) accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.insert(connection);
    connection->start();
    accept();
  });
}

void RecordingServer::Impl::ended(const std::shared_ptr<Connection>& connection) {
  connections.erase(connection);
  accept();
}

void RecordingServer::Impl::shutdown() {
  stopping = true;
  asio::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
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
  // No address reuse: a port another program holds must fail here.
  impl->acceptor.open(tcp::v4(), ec);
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
