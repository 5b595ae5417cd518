#include "tavix/usbip/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio.hpp>

#include "pivora/platform/timers.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip {

namespace {

using asio::ip::tcp;

Error io_error(const asio::error_code& ec) {
  return Error{ec.message(), {}};
}

// How long a new connection waits for the one closed to make room to end.
constexpr std::chrono::seconds kMakeRoomLimit{5};

}  // namespace

struct UsbIpServer::Connection final : ReplySink, ByteReader {
  std::expected<void, Error> read_exact(std::span<std::uint8_t> out) override {
    if (request_deadline) return read_before_deadline(out);
    asio::error_code ec;
    asio::read(socket, asio::buffer(out.data(), out.size()), ec);
    if (ec == asio::error::eof) return std::unexpected(Error{"end of stream", {}});
    if (ec) return std::unexpected(io_error(ec));
    return {};
  }

  // A read that ends at the request deadline: the wait runs on the connection's own context, so a
  // silent peer costs nothing once its time is up.
  std::expected<void, Error> read_before_deadline(std::span<std::uint8_t> out) {
    asio::error_code result;
    bool read = false;
    asio::async_read(socket, asio::buffer(out.data(), out.size()),
                     [&](const asio::error_code& ec, std::size_t) {
                       result = ec;
                       read = true;
                       timer.cancel();
                     });
    timer.expires_at(*request_deadline);
    timer.async_wait([&](const asio::error_code& ec) {
      if (!ec && !read) socket.cancel();
    });
    context.restart();
    context.run();
    if (result == asio::error::operation_aborted) {
      return std::unexpected(Error{"no whole request in time", {}});
    }
    if (result == asio::error::eof) return std::unexpected(Error{"end of stream", {}});
    if (result) return std::unexpected(io_error(result));
    return {};
  }

  // Sending goes through a bounded queue that a writer thread drains, so no thread of the device
  // (least of all the owner's, posting on every tick) waits on a peer that stops reading.
  std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes) override {
    if (queue(bytes, true) != Queued::yes) return std::unexpected(Error{"connection closed", {}});
    return {};
  }
  bool send_without_waiting(std::span<const std::uint8_t> bytes) override {
    return queue(bytes, false) != Queued::full;
  }

  void shutdown_both() override {
    std::lock_guard lock(queue_mutex);
    close_locked();
  }

  enum class Queued { yes, full, closed };
  Queued queue(std::span<const std::uint8_t> bytes, bool wait) {
    std::unique_lock lock(queue_mutex);
    while (true) {
      if (closing.load()) return Queued::closed;
      if (count == 0 ||
          (count < kSendQueueMessages && queued_bytes + bytes.size() <= kSendQueueBytes)) {
        break;
      }
      // Full: a peer that lets it stay full past the limit has stopped reading, and is closed.
      const auto now = std::chrono::steady_clock::now();
      if (!full_since) full_since = now;
      const auto give_up = *full_since + stall_limit;
      if (now >= give_up) {
        close_locked();
        return Queued::closed;
      }
      if (!wait) return Queued::full;
      room.wait_until(lock, give_up);
    }
    if (!writer.joinable()) {
      try {
        writer = std::thread([this] { write_loop(); });
      } catch (...) {
        close_locked();
        return Queued::closed;
      }
    }
    ring[(head + count) % kSendQueueMessages].assign(bytes.begin(), bytes.end());
    ++count;
    queued_bytes += bytes.size();
    work.notify_one();
    return Queued::yes;
  }

  void write_loop() {
    pivora::platform::set_thread_name("usbip-conn");
    std::vector<std::uint8_t> message;
    std::unique_lock lock(queue_mutex);
    while (true) {
      work.wait(lock, [&] { return closing.load() || count != 0; });
      if (closing.load()) return;
      message.swap(ring[head]);
      head = (head + 1) % kSendQueueMessages;
      --count;
      queued_bytes -= message.size();
      full_since.reset();
      writing = true;
      room.notify_all();
      lock.unlock();
      asio::error_code ec;
      asio::write(socket, asio::buffer(message.data(), message.size()), ec);
      lock.lock();
      writing = false;
      if (ec) {
        close_locked();
        return;
      }
      if (count == 0) room.notify_all();
    }
  }

  // Ends the connection: what is still queued (a device list, a refused import) goes out first
  // unless the peer keeps it from doing so past the limit; then the socket is shut down and the
  // writer ends.
  void finish() {
    {
      std::unique_lock lock(queue_mutex);
      room.wait_for(lock, stall_limit, [&] { return closing.load() || (count == 0 && !writing); });
      close_locked();
    }
    if (writer.joinable()) writer.join();
  }

  void close_locked() {
    closing.store(true);
    room.notify_all();
    work.notify_all();
    asio::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  explicit Connection(std::chrono::milliseconds limit) : stall_limit(limit) {}
  ~Connection() override {
    if (writer.joinable()) {
      {
        std::lock_guard lock(queue_mutex);
        close_locked();
      }
      writer.join();
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Each connection has a context of its own, run only by its thread for the timed request reads.
  asio::io_context context;
  // The reader (the connection thread) and the writer share no state of the socket object beyond
  // its descriptor; the descriptor closes when the last holder lets go.
  tcp::socket socket{context};
  asio::steady_timer timer{context};
  // Until the operation request has been read whole, reads end at this time.
  std::optional<std::chrono::steady_clock::time_point> request_deadline;
  // A device was imported on this connection: it is never closed to make room.
  std::atomic<bool> imported{false};
  std::atomic<bool> closing{false};

  const std::chrono::milliseconds stall_limit;
  std::mutex queue_mutex;
  std::condition_variable work;  // a message was queued, or the connection closes
  std::condition_variable room;  // a message was taken, the queue drained, or it closes
  std::array<std::vector<std::uint8_t>, kSendQueueMessages> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t queued_bytes = 0;
  bool writing = false;
  std::optional<std::chrono::steady_clock::time_point> full_since;
  std::thread writer;
};

struct UsbIpServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  std::mutex connections_mutex;
  std::condition_variable connections_done;
  std::vector<std::weak_ptr<Connection>> connections;
  std::size_t active = 0;
};

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<UsbIpServer> server;
};

Slot& process_slot() {
  // Never destroyed: the server lasts until the process ends, and a static destructor must not
  // wait for connections at exit.
  static Slot* slot = new Slot;
  return *slot;
}

}  // namespace

UsbIpServer::UsbIpServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

UsbIpServer::~UsbIpServer() {
  stop();
}

std::expected<std::shared_ptr<UsbIpServer>, Error> UsbIpServer::start() {
  Slot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.server) return slot.server;
  auto server = create(Options{});
  if (!server) return server;
  slot.server = *server;
  return slot.server;
}

std::expected<std::shared_ptr<UsbIpServer>, Error> UsbIpServer::create(Options options) {
  std::shared_ptr<UsbIpServer> server(new UsbIpServer(options));
  Impl& impl = *server->impl_;
  asio::error_code last;
  bool bound = false;
  for (std::uint32_t port = options.first_port; port <= options.last_port; ++port) {
    asio::error_code ec;
    tcp::acceptor acceptor(impl.context);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      impl.acceptor = std::move(acceptor);
      server->port_ = static_cast<std::uint16_t>(port);
      bound = true;
      break;
    }
    last = ec;
  }
  if (!bound) return std::unexpected(io_error(last));
  try {
    impl.accept_thread = std::thread([raw = server.get()] { raw->accept_loop(); });
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), {}});
  }
  return server;
}

void UsbIpServer::stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  {
    // A new connection waiting for room gives up.
    std::lock_guard lock(impl.connections_mutex);
    impl.connections_done.notify_all();
  }
  if (impl.accept_thread.joinable()) {
    // A blocking accept ends only with a connection: make one.
    asio::error_code ec;
    tcp::socket poke(impl.context);
    poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
    impl.accept_thread.join();
  }
  asio::error_code ec;
  impl.acceptor.close(ec);
  std::unique_lock lock(impl.connections_mutex);
  for (auto& weak : impl.connections) {
    if (auto c = weak.lock()) c->shutdown();
  }
  impl.connections_done.wait(lock, [&] { return impl.active == 0; });
  impl.connections.clear();
}

std::size_t UsbIpServer::connection_count() {
  std::lock_guard lock(impl_->connections_mutex);
  return impl_->active;
}

void UsbIpServer::accept_loop() {
  pivora::platform::set_thread_name("usbip-accept");
  Impl& impl = *impl_;
  while (!impl.stopping.load()) {
    asio::error_code ec;
    auto connection = std::make_shared<Connection>(options_.send_stall_limit);
    impl.acceptor.accept(connection->socket, ec);
    if (ec) {
      if (impl.stopping.load()) break;
      continue;
    }
    if (impl.stopping.load()) break;
    connection->socket.set_option(tcp::no_delay(true), ec);
    if (options_.socket_send_buffer > 0) {
      connection->socket.set_option(asio::socket_base::send_buffer_size(options_.socket_send_buffer),
                                    ec);
    }
    connection->request_deadline = std::chrono::steady_clock::now() + options_.request_timeout;
    if (!admit(connection)) continue;  // closed as it goes out of scope
    try {
      std::thread([server = shared_from_this(), connection] {
        pivora::platform::set_thread_name("usbip-conn");
        try {
          server->serve_connection(*connection, connection, connection.get());
        } catch (...) {
          // Any failure ends this connection only.
        }
        connection->finish();
        std::lock_guard lock(server->impl_->connections_mutex);
        --server->impl_->active;
        server->impl_->connections_done.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard lock(impl.connections_mutex);
      --impl.active;
    }
  }
}

bool UsbIpServer::admit(const std::shared_ptr<Connection>& connection) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.connections_mutex);
  std::erase_if(impl.connections, [](const auto& w) { return w.expired(); });
  if (impl.active >= kMaxConnections) {
    // Idle or slow peers must not keep the host out: the oldest connection that holds no device
    // makes room, and the new one waits until its thread has ended.
    bool room_coming = false;
    for (const auto& weak : impl.connections) {
      auto old = weak.lock();
      if (!old || old->imported.load()) continue;
      room_coming = true;
      if (!old->closing.load()) {
        old->shutdown();
        break;
      }
    }
    if (!room_coming) return false;
    impl.connections_done.wait_for(lock, kMakeRoomLimit, [&] {
      return impl.active < kMaxConnections || impl.stopping.load();
    });
    if (impl.active >= kMaxConnections || impl.stopping.load()) return false;
  }
  impl.connections.push_back(connection);
  ++impl.active;
  return true;
}

std::vector<std::shared_ptr<UsbIpDevice>> UsbIpServer::devices() {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::shared_ptr<UsbIpDevice>> out;
  out.reserve(registry_.size());
  for (const auto& [busid, device] : registry_) out.push_back(device);
  return out;
}

std::shared_ptr<UsbIpDevice> UsbIpServer::find(const std::string& busid) {
  std::lock_guard lock(registry_mutex_);
  auto it = registry_.find(busid);
  return it == registry_.end() ? nullptr : it->second;
}

std::vector<std::uint8_t> build_devlist_reply(
    const std::vector<std::shared_ptr<UsbIpDevice>>& devices) {
  std::vector<std::uint8_t> reply(kOpHeaderSize + 4);
  write_op_header(reply, kOpRepDevlist, kStatusOk);
  store_be32(reply.data() + kOpHeaderSize, static_cast<std::uint32_t>(devices.size()));
  for (const auto& device : devices) {
    std::size_t at = reply.size();
    reply.resize(at + kDeviceRecordSize);
    write_device_record(*device, std::span<std::uint8_t>(reply).subspan(at));
    append_interface_entries(reply, device->descriptors().configuration_descriptor());
  }
  return reply;
}

void UsbIpServer::serve(ByteReader& reader, const std::shared_ptr<ReplySink>& sink) {
  serve_connection(reader, sink, nullptr);
}

void UsbIpServer::serve_connection(ByteReader& reader, const std::shared_ptr<ReplySink>& connection,
                                   Connection* state) {
  std::array<std::uint8_t, kOpHeaderSize> raw{};
  if (!reader.read_exact(raw)) return;
  OpHeader header = decode_op_header(raw);
  if (header.version != kUsbIpVersion) return;
  if (header.code == kOpReqDevlist) {
    if (state) state->request_deadline.reset();
    auto reply = build_devlist_reply(devices());
    (void)connection->send_all(reply);
    return;
  }
  if (header.code != kOpReqImport) return;

  std::array<std::uint8_t, kBusidSize> busid_bytes{};
  if (!reader.read_exact(busid_bytes)) return;
  if (state) state->request_deadline.reset();
  std::shared_ptr<UsbIpDevice> device = find(busid_from_bytes(busid_bytes));
  std::array<std::uint8_t, kOpHeaderSize + kDeviceRecordSize> reply{};
  if (!device) {
    write_op_header(reply, kOpRepImport, kStatusNoDevice);
    (void)connection->send_all(std::span(reply).first(kOpHeaderSize));
    return;
  }
  if (!device->attach(connection)) {
    write_op_header(reply, kOpRepImport, kStatusBusy);
    (void)connection->send_all(std::span(reply).first(kOpHeaderSize));
    return;
  }
  if (state) state->imported.store(true);
  write_op_header(reply, kOpRepImport, kStatusOk);
  write_device_record(*device, std::span(reply).subspan(kOpHeaderSize));
  if (connection->send_all(reply)) {
    while (true) {
      auto message = read_urb(reader);
      if (!message) break;
      if (auto* submit = std::get_if<SubmitMessage>(&*message)) {
        if (!device->submit(*submit)) break;
      } else {
        const auto& unlink = std::get<UnlinkMessage>(*message);
        device->unlink(unlink.seqnum, unlink.unlink_seqnum);
      }
    }
  }
  device->detach(connection.get());
}

std::shared_ptr<UsbIpDevice> UsbIpServer::register_device(DescriptorSet descriptors,
                                                          std::uint8_t unit) {
  std::lock_guard lock(registry_mutex_);
  for (std::uint32_t n = 1;; ++n) {
    std::string busid = fmt::format("1-{}", n);
    if (registry_.contains(busid)) continue;
    auto device = std::make_shared<UsbIpDevice>(std::move(descriptors), busid, 0x10000 + n, unit,
                                                options_.device);
    registry_.emplace(std::move(busid), device);
    return device;
  }
}

void UsbIpServer::unregister_device(std::string_view busid) {
  std::shared_ptr<UsbIpDevice> removed;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(std::string(busid));
    if (it == registry_.end()) return;
    removed = std::move(it->second);
    registry_.erase(it);
  }
  // The registry's handle is released outside the lock: the device may end here.
}

DeviceRegistration::~DeviceRegistration() {
  release();
}

DeviceRegistration& DeviceRegistration::operator=(DeviceRegistration&& other) noexcept {
  if (this != &other) {
    release();
    device_ = std::move(other.device_);
    server_ = std::move(other.server_);
  }
  return *this;
}

void DeviceRegistration::release() {
  if (!device_) return;
  if (server_) server_->unregister_device(device_->busid());
  device_->set_audio_sink(nullptr);
  device_->disconnect();
  device_.reset();
  server_.reset();
}

std::expected<DeviceRegistration, DeviceSetupError> serve_device(std::string_view profile_text,
                                                                 std::string_view serial) {
  auto descriptors = DescriptorSet::from_profile(profile_text, serial);
  if (!descriptors) {
    return std::unexpected(
        DeviceSetupError{DeviceSetupError::Kind::descriptors, std::move(descriptors.error())});
  }
  auto server = UsbIpServer::start();
  if (!server) {
    return std::unexpected(
        DeviceSetupError{DeviceSetupError::Kind::server, server.error().render()});
  }
  auto device = (*server)->register_device(std::move(*descriptors), 0);
  return DeviceRegistration(std::move(device), std::move(*server));
}

}  // namespace tavix::usbip
