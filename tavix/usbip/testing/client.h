// A USB/IP host for tests and benchmarks: connects to a server on the loopback interface and
// speaks the protocol byte by byte, so the server is checked against the protocol rather than
// against its own encoder. Every read gives up after a timeout instead of hanging a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip::testing {

class Client {
 public:
  // A receive buffer of `receive_buffer` bytes (a small one makes a host that stops reading
  // fill the server's side quickly); the system's default when none.
  static std::unique_ptr<Client> connect(std::uint16_t port,
                                         std::optional<int> receive_buffer = std::nullopt);
  ~Client();

  bool send(std::span<const std::uint8_t> bytes);
  // Exactly n bytes, or none when the peer closed, failed or stayed silent past the timeout.
  std::optional<std::vector<std::uint8_t>> read(
      std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closed the connection (end of stream) within the timeout and sent
  // nothing before it.
  bool closed_without_reply(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();
  // Ends both directions but keeps the socket open, so that a send blocked on another thread
  // returns (closing under it could hand its descriptor to another file first).
  void shutdown();

  // Operation phase.
  struct DeviceEntry {
    std::string path;
    std::string busid;
    std::uint32_t busnum = 0, devnum = 0, speed = 0;
    std::uint16_t vendor = 0, product = 0, bcd_device = 0;
    std::uint8_t device_class = 0, sub_class = 0, protocol = 0, configuration_value = 0,
                 num_configurations = 0, num_interfaces = 0;
    std::vector<std::array<std::uint8_t, 4>> interfaces;
  };
  // Sends OP_REQ_DEVLIST and reads the whole reply; none when the reply is malformed.
  std::optional<std::vector<DeviceEntry>> list();
  // Sends OP_REQ_IMPORT; the reply's status and, on success, the device record.
  struct ImportReply {
    std::uint32_t status = 0xFFFFFFFF;
    std::optional<DeviceEntry> device;
    std::vector<std::uint8_t> raw;
  };
  ImportReply import(std::string_view busid);

  // URB phase: sends a CMD_SUBMIT, and reads the next RET message: the header, the data of an
  // answer to an IN URB (`in`) and any isochronous descriptors.
  bool submit(const Submit& submit);
  std::optional<RetMessage> next_ret(bool in,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<RetMessage> control(std::uint32_t seqnum, std::uint8_t type, std::uint8_t request,
                                    std::uint16_t value, std::uint16_t index, std::uint16_t length,
                                    std::vector<std::uint8_t> data = {});

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

Client::DeviceEntry decode_device_record(std::span<const std::uint8_t> record);

}  // namespace tavix::usbip::testing
