// The in-process USB/IP server: listens on the loopback interface, keeps the exported devices by
// busid, answers device-list and import requests, and after an import feeds the connection's
// URBs to the imported device. One thread accepts ("usbip-accept"), one serves each connection
// ("usbip-conn").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/device.h"
#include "tavix/usbip/error.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip {

inline constexpr std::uint16_t kFirstServerPort = 18128;
inline constexpr std::uint16_t kLastServerPort = 18143;
// Connections served at once. A new one beyond them closes the oldest connection that has not
// imported a device; only when every one holds a device is the new one closed.
inline constexpr std::size_t kMaxConnections = 32;
// What a connection keeps waiting to be sent: at most this many messages and (beyond the first)
// this many bytes. A peer that keeps the queue full past `Options::send_stall_limit` is closed.
inline constexpr std::size_t kSendQueueMessages = 256;
inline constexpr std::size_t kSendQueueBytes = 1 << 20;

class UsbIpServer : public std::enable_shared_from_this<UsbIpServer> {
 public:
  struct Options {
    std::uint16_t first_port = kFirstServerPort;
    std::uint16_t last_port = kLastServerPort;
    UsbIpDevice::Options device;
    // A connection must send its operation request whole within this time of being accepted.
    std::chrono::milliseconds request_timeout{5000};
    // A connection whose send queue stays full this long is closed.
    std::chrono::milliseconds send_stall_limit{2000};
    // The kernel send buffer of each connection, in bytes; 0 leaves the system's own sizing.
    int socket_send_buffer = 0;
  };

  // The process's server: created on the first port of 18128..18143 that binds by the first
  // successful call, returned again by every later one, running until the process ends.
  static std::expected<std::shared_ptr<UsbIpServer>, Error> start();
  // A server of its own (tests); stop() or dropping the last handle ends it.
  static std::expected<std::shared_ptr<UsbIpServer>, Error> create(Options options);

  ~UsbIpServer();
  UsbIpServer(const UsbIpServer&) = delete;
  UsbIpServer& operator=(const UsbIpServer&) = delete;

  // Registers a device under the smallest free busid "1-n" (devid 0x10000 + n).
  std::shared_ptr<UsbIpDevice> register_device(DescriptorSet descriptors, std::uint8_t unit);
  void unregister_device(std::string_view busid);
  std::uint16_t port() const { return port_; }

  // Serves one connection from its first byte to its end: the operation request and, after an
  // import, the URB loop. The connection threads run it on their sockets.
  void serve(ByteReader& reader, const std::shared_ptr<ReplySink>& sink);

  // Stops accepting, shuts every connection down and waits for their threads.
  void stop();
  std::size_t connection_count();

  struct Impl;
  struct Connection;

 private:
  explicit UsbIpServer(Options options);

  void accept_loop();
  // Counts a newly accepted connection in, making room if the server is full; false when it
  // must be closed.
  bool admit(const std::shared_ptr<Connection>& connection);
  // `serve` with the state of a real connection, when there is one.
  void serve_connection(ByteReader& reader, const std::shared_ptr<ReplySink>& sink,
                        Connection* state);
  std::vector<std::shared_ptr<UsbIpDevice>> devices();
  std::shared_ptr<UsbIpDevice> find(const std::string& busid);

  Options options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;

  std::mutex registry_mutex_;
  std::unordered_map<std::string, std::shared_ptr<UsbIpDevice>> registry_;
};

// What the creator of a served device holds. Dropping it unregisters the device, clears its audio
// sink and ends the connection that has it imported.
class DeviceRegistration {
 public:
  DeviceRegistration(std::shared_ptr<UsbIpDevice> device, std::shared_ptr<UsbIpServer> server)
      : device_(std::move(device)), server_(std::move(server)) {}
  ~DeviceRegistration();
  DeviceRegistration(DeviceRegistration&&) noexcept = default;
  DeviceRegistration& operator=(DeviceRegistration&& other) noexcept;
  DeviceRegistration(const DeviceRegistration&) = delete;
  DeviceRegistration& operator=(const DeviceRegistration&) = delete;

  UsbIpDevice& device() const { return *device_; }
  UsbIpServer& server() const { return *server_; }

 private:
  void release();
  std::shared_ptr<UsbIpDevice> device_;
  std::shared_ptr<UsbIpServer> server_;
};

struct DeviceSetupError {
  enum class Kind { server, descriptors };
  Kind kind = Kind::server;
  std::string text;
  std::string render() const {
    return (kind == Kind::server ? "USB/IP server: " : "composite profile: ") + text;
  }
};

// Builds the descriptor set, starts the process's server and registers the device with unit 0.
std::expected<DeviceRegistration, DeviceSetupError> serve_device(std::string_view profile_text,
                                                                 std::string_view serial);

// The whole OP_REP_DEVLIST of these devices.
std::vector<std::uint8_t> build_devlist_reply(
    const std::vector<std::shared_ptr<UsbIpDevice>>& devices);

}  // namespace tavix::usbip
