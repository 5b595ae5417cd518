#include "tavix/usbip/testing/client.h"

#include <cstring>

#include <asio.hpp>

namespace tavix::usbip::testing {

using asio::ip::tcp;

struct Client::Impl {
  asio::io_context context;
  tcp::socket socket{context};
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::unique_ptr<Client> Client::connect(std::uint16_t port, std::optional<int> receive_buffer) {
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  if (receive_buffer) {
    impl->socket.open(tcp::v4(), ec);
    if (!ec) impl->socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer), ec);
    if (ec) return nullptr;
  }
  impl->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return nullptr;
  impl->socket.set_option(tcp::no_delay(true), ec);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

bool Client::send(std::span<const std::uint8_t> bytes) {
  asio::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

namespace {

// Runs one asynchronous read on the client's context for at most `timeout`; a read still open
// then is cancelled. Returns its error (timed_out when cancelled) and byte count.
template <class Start>
std::pair<asio::error_code, std::size_t> run_read(asio::io_context& context, tcp::socket& socket,
                                                  std::chrono::milliseconds timeout, Start start) {
  asio::error_code result = asio::error::timed_out;
  std::size_t got = 0;
  start([&](const asio::error_code& ec, std::size_t bytes) {
    result = ec;
    got = bytes;
  });
  context.restart();
  context.run_for(timeout);
  if (!context.stopped()) {
    socket.cancel();
    context.restart();
    context.run();
    return {asio::error::timed_out, got};
  }
  return {result, got};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Client::read(std::size_t n,
                                                      std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out(n);
  auto [result, got] = run_read(impl_->context, impl_->socket, timeout, [&](auto handler) {
    asio::async_read(impl_->socket, asio::buffer(out), handler);
  });
  if (result || got != n) return std::nullopt;
  return out;
}

bool Client::closed_without_reply(std::chrono::milliseconds timeout) {
  std::array<std::uint8_t, 1> byte{};
  auto [result, got] = run_read(impl_->context, impl_->socket, timeout, [&](auto handler) {
    impl_->socket.async_read_some(asio::buffer(byte), handler);
  });
  return got == 0 && (result == asio::error::eof || result == asio::error::connection_reset);
}

void Client::close() {
  shutdown();
  asio::error_code ec;
  impl_->socket.close(ec);
}

void Client::shutdown() {
  asio::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
}

Client::DeviceEntry decode_device_record(std::span<const std::uint8_t> r) {
  Client::DeviceEntry e;
  auto text = [&](std::size_t at, std::size_t size) {
    std::size_t n = 0;
    while (n < size && r[at + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(r.data() + at), n);
  };
  e.path = text(0, 256);
  e.busid = text(256, 32);
  e.busnum = load_be32(r.data() + 288);
  e.devnum = load_be32(r.data() + 292);
  e.speed = load_be32(r.data() + 296);
  e.vendor = load_be16(r.data() + 300);
  e.product = load_be16(r.data() + 302);
  e.bcd_device = load_be16(r.data() + 304);
  e.device_class = r[306];
  e.sub_class = r[307];
  e.protocol = r[308];
  e.configuration_value = r[309];
  e.num_configurations = r[310];
  e.num_interfaces = r[311];
  return e;
}

std::optional<std::vector<Client::DeviceEntry>> Client::list() {
  const std::uint8_t request[8] = {0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0};
  if (!send(request)) return std::nullopt;
  auto head = read(12);
  if (!head || load_be16(head->data() + 2) != 0x0005) return std::nullopt;
  std::uint32_t count = load_be32(head->data() + 8);
  std::vector<DeviceEntry> devices;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto record = read(312);
    if (!record) return std::nullopt;
    DeviceEntry e = decode_device_record(*record);
    for (std::uint8_t k = 0; k < e.num_interfaces; ++k) {
      auto entry = read(4);
      if (!entry) return std::nullopt;
      e.interfaces.push_back({(*entry)[0], (*entry)[1], (*entry)[2], (*entry)[3]});
    }
    devices.push_back(std::move(e));
  }
  return devices;
}

Client::ImportReply Client::import(std::string_view busid) {
  std::vector<std::uint8_t> request = {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
  request.resize(8 + 32, 0);
  std::memcpy(request.data() + 8, busid.data(), std::min<std::size_t>(busid.size(), 32));
  ImportReply reply;
  if (!send(request)) return reply;
  auto head = read(8);
  if (!head) return reply;
  reply.raw = *head;
  reply.status = load_be32(head->data() + 4);
  if (reply.status == 0) {
    auto record = read(312);
    if (!record) return reply;
    reply.raw.insert(reply.raw.end(), record->begin(), record->end());
    reply.device = decode_device_record(*record);
  }
  return reply;
}

bool Client::submit(const Submit& s) {
  return send(encode_submit(s));
}

std::optional<RetMessage> Client::next_ret(bool in, std::chrono::milliseconds timeout) {
  auto header = read(kUrbHeaderSize, timeout);
  if (!header) return std::nullopt;
  std::size_t more = 0;
  if (load_be32(header->data()) == kRetSubmit) {
    // Data follows only an IN answer, as the host knows from its own URB.
    if (in) more = load_be32(header->data() + 24);
    auto packets = static_cast<std::int32_t>(load_be32(header->data() + 32));
    if (packets > 0) more += static_cast<std::size_t>(packets) * kIsoDescriptorSize;
  }
  std::vector<std::uint8_t> whole = *header;
  if (more != 0) {
    auto rest = read(more, timeout);
    if (!rest) return std::nullopt;
    whole.insert(whole.end(), rest->begin(), rest->end());
  }
  return decode_ret(whole);
}

std::optional<RetMessage> Client::control(std::uint32_t seqnum, std::uint8_t type,
                                          std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, std::uint16_t length,
                                          std::vector<std::uint8_t> data) {
  if (!submit(control_submit(seqnum, type, request, value, index, length, std::move(data)))) {
    return std::nullopt;
  }
  return next_ret((type & 0x80) != 0);
}

}  // namespace tavix::usbip::testing
