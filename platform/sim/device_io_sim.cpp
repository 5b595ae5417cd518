// Stand-ins of the outside drivers' control devices.
//
// usbip-win2's virtual host controller: present when the device table lists a present
// interface of its class, and opened through that interface's path. It accepts only the layout
// probe of the request layout its state names (platform-sim/usbip-win2.json,
// {"layout": "0.9.8.1"}; the newest when the file is missing, none when it names another). An
// attach connects to the named server from the caller's thread, imports the busid and acts as a
// small host (reads the device and configuration descriptors and the serial, sets the
// configuration and leaves an interrupt IN URB waiting), answering virtual ports 1, 2, ... or 0
// when the import fails. A device with a HID function then shows in the device table as Windows
// would enumerate it: its USB node (named by its serial), the HID game-controller node below it
// and that node's HID interface. A detach closes that connection and removes those nodes.
//
// HidHide's control device "\\.\HidHide": see hidhide_sim.h.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"
#include "platform/sim/device_nodes_sim.h"
#include "platform/sim/hidhide_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

// usbip-win2's control device interface class and codes.
constexpr Guid kVhciClass{
    0xB4030C06, 0xDC5F, 0x4FCC, {0x87, 0xEB, 0xE5, 0x51, 0x5A, 0x09, 0x35, 0xC0}};
constexpr std::uint32_t kIoctlDetach = 0x22E004;
constexpr std::uint32_t kIoctlProbe = 0x22E008;
constexpr std::uint32_t kIoctlAttach = 0x22E018;

struct Layout {
  const char* name;
  std::uint32_t probe_value;
  std::uint32_t probe_size;
  std::uint32_t attach_size;
  std::uint32_t busid_offset;
  std::uint32_t service_offset;
  std::uint32_t host_offset;
};

constexpr std::array<Layout, 3> kLayouts = {{
    {"0.9.8.1", 1136, 288664, 1124, 12, 44, 76},
    {"0.9.8.0", 1132, 287644, 1120, 8, 40, 72},
    {"0.9.7.x", 1112, 282544, 1100, 8, 40, 72},
}};

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
void store_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

std::string text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t max) {
  std::string out;
  for (std::size_t i = offset; i < bytes.size() && i < offset + max && bytes[i] != 0; ++i) {
    out += static_cast<char>(bytes[i]);
  }
  return out;
}

// One imported device: the socket the small host keeps open.
class HostConnection {
 public:
  explicit HostConnection(int fd) : fd_(fd) {}
  ~HostConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  static std::unique_ptr<HostConnection> connect_to(const std::string& host,
                                                    const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
    std::unique_ptr<HostConnection> connection;
    for (addrinfo* a = found; a != nullptr && !connection; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        connection = std::make_unique<HostConnection>(fd);
      } else {
        ::close(fd);
      }
    }
    ::freeaddrinfo(found);
    if (connection) {
      // A server that stops answering fails the attach instead of hanging the caller.
      timeval timeout{5, 0};
      ::setsockopt(connection->fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      int one = 1;
      ::setsockopt(connection->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return connection;
  }

  bool send_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out = out.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  // OP_REQ_IMPORT; true when the server hands the device over.
  bool import(const std::string& busid) {
    std::array<std::uint8_t, 40> request{0x01, 0x11, 0x80, 0x03};
    std::memcpy(request.data() + 8, busid.data(), std::min<std::size_t>(busid.size(), 32));
    std::array<std::uint8_t, 8> header{};
    if (!send_all(request) || !read_exact(header)) return false;
    if (load_be32(header.data() + 4) != 0) return false;
    std::array<std::uint8_t, 312> record{};
    return read_exact(record);
  }

  // One CMD_SUBMIT; for `wait`, its RET_SUBMIT with the returned data.
  std::optional<std::vector<std::uint8_t>> submit(std::uint32_t direction, std::uint32_t ep,
                                                  std::uint32_t length,
                                                  std::array<std::uint8_t, 8> setup, bool wait) {
    std::array<std::uint8_t, 48> cmd{};
    store_be32(cmd.data(), 1);
    store_be32(cmd.data() + 4, ++seqnum_);
    store_be32(cmd.data() + 12, direction);
    store_be32(cmd.data() + 16, ep);
    store_be32(cmd.data() + 24, length);
    store_be32(cmd.data() + 32, 0xFFFFFFFF);
    std::copy(setup.begin(), setup.end(), cmd.begin() + 40);
    if (!send_all(cmd)) return std::nullopt;
    if (!wait) return std::vector<std::uint8_t>{};
    std::array<std::uint8_t, 48> ret{};
    if (!read_exact(ret) || load_be32(ret.data()) != 3 || load_be32(ret.data() + 20) != 0) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> data(direction == 1 ? load_be32(ret.data() + 24) : 0);
    if (data.size() > 65535 || !read_exact(data)) return std::nullopt;
    return data;
  }

  // What a host does first with a new device: descriptors, configuration, an interrupt IN URB.
  bool enumerate() {
    auto device = submit(1, 0, 18, {0x80, 6, 0, 1, 0, 0, 18, 0}, true);
    if (!device || device->size() != 18) return false;
    vendor_id_ = static_cast<std::uint16_t>((*device)[8] | ((*device)[9] << 8));
    product_id_ = static_cast<std::uint16_t>((*device)[10] | ((*device)[11] << 8));
    if (const std::uint8_t index = (*device)[16]; index != 0) {
      auto text = submit(1, 0, 255, {0x80, 6, index, 3, 0x09, 0x04, 255, 0}, true);
      if (!text) return false;
      serial_.clear();
      for (std::size_t at = 2; at + 1 < text->size(); at += 2) {
        serial_ += static_cast<char>((*text)[at]);  // the serials of served devices are ASCII
      }
    }
    auto header = submit(1, 0, 9, {0x80, 6, 0, 2, 0, 0, 9, 0}, true);
    if (!header || header->size() < 9) return false;
    std::uint16_t total = static_cast<std::uint16_t>((*header)[2] | ((*header)[3] << 8));
    auto config = submit(1, 0, total,
                         {0x80, 6, 0, 2, 0, 0, static_cast<std::uint8_t>(total & 0xFF),
                          static_cast<std::uint8_t>(total >> 8)},
                         true);
    if (!config) return false;
    if (!submit(0, 0, 0, {0x00, 9, (*header)[5], 0, 0, 0, 0, 0}, true)) return false;
    // The first interrupt IN endpoint gets a URB that waits for the device's first report.
    const auto& c = *config;
    for (std::size_t at = 0; at + 9 <= c.size() && c[at] >= 2; at += c[at]) {
      if (c[at + 1] == 4 && c[at + 5] == 3) hid_interface_ = c[at + 2];
    }
    for (std::size_t at = 0; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
      if (c[at + 1] == 5 && at + 7 <= c.size() && (c[at + 2] & 0x80) && (c[at + 3] & 3) == 3) {
        std::uint32_t size = static_cast<std::uint32_t>(c[at + 4] | (c[at + 5] << 8));
        return submit(1, c[at + 2] & 0x0F, size, {}, false).has_value();
      }
    }
    return true;
  }

  // The nodes Windows would add for the imported device when it has a HID function.
  std::optional<sim::PadNodes> pad_nodes(std::uint32_t port) const {
    if (!hid_interface_ || serial_.empty()) return std::nullopt;
    const std::string ids = fmt::format("VID_{:04X}&PID_{:04X}", vendor_id_, product_id_);
    return sim::PadNodes{
        fmt::format("USB\\{}\\{}", ids, serial_),
        "ROOT\\USB\\0000",
        "USB Composite Device",
        fmt::format("HID\\{}&MI_{:02X}\\9&{}&0&0000", ids, *hid_interface_, port),
        {fmt::format("HID\\{}&MI_{:02X}", ids, *hid_interface_), "HID_DEVICE_SYSTEM_GAME"}};
  }

 private:
  int fd_;
  std::uint32_t seqnum_ = 0;
  std::uint16_t vendor_id_ = 0, product_id_ = 0;
  std::string serial_;
  std::optional<std::uint8_t> hid_interface_;
};

constexpr sim::StateKey kVhciFile[] = {{"layout"}};

class SimVhci {
 public:
  explicit SimVhci(std::filesystem::path state_path) : state_path_(std::move(state_path)) {}

  // The layout the state names; none when it names one this stand-in does not know (then no
  // probe is accepted).
  const Layout* layout() const {
    std::string name = "0.9.8.1";
    std::ifstream in(state_path_);
    if (in) {
      auto state = nlohmann::json::parse(in, nullptr, false);
      if (auto unknown = sim::unknown_state_key(state, kVhciFile, state_path_)) {
        fmt::print(stderr, "[platform-sim] ignoring state: {}\n", *unknown);
        return nullptr;
      }
      if (state.is_object() && state.contains("layout") && state["layout"].is_string()) {
        name = state["layout"].get<std::string>();
      }
    }
    for (const Layout& l : kLayouts) {
      if (name == l.name) return &l;
    }
    return nullptr;
  }

  std::expected<std::uint32_t, WindowsError> control(std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) {
    const Layout* known = layout();
    if (known == nullptr && code != kIoctlDetach) return std::unexpected(kErrorInvalidParameter);
    switch (code) {
      case kIoctlProbe: {
        const Layout& l = *known;
        if (input.size() != l.probe_size || output.size() != l.probe_size ||
            load_le32(input.data()) != l.probe_value) {
          return std::unexpected(kErrorInvalidParameter);
        }
        std::fill(output.begin(), output.end(), std::uint8_t{0});
        store_le32(output.data(), l.probe_value);
        return l.probe_size;
      }
      case kIoctlAttach: {
        const Layout& l = *known;
        if (input.size() != l.attach_size || output.size() != l.attach_size ||
            load_le32(input.data()) != l.attach_size) {
          return std::unexpected(kErrorInvalidParameter);
        }
        std::string busid = text_at(input, l.busid_offset, 32);
        std::string service = text_at(input, l.service_offset, 32);
        std::string host = text_at(input, l.host_offset, input.size() - l.host_offset);
        std::copy(input.begin(), input.end(), output.begin());
        std::uint32_t port = 0;
        auto connection = HostConnection::connect_to(host, service);
        if (connection && connection->import(busid) && connection->enumerate()) {
          std::lock_guard lock(mutex_);
          port = next_port_++;
          if (auto nodes = connection->pad_nodes(port)) sim::add_pad_nodes(data_dir(), *nodes);
          attached_[port] = std::move(connection);
        }
        store_le32(output.data() + 4, port);
        return l.attach_size;
      }
      case kIoctlDetach: {
        if (input.size() != 8 || load_le32(input.data()) != 8) {
          return std::unexpected(kErrorInvalidParameter);
        }
        std::uint32_t port = load_le32(input.data() + 4);
        std::unique_ptr<HostConnection> gone;
        std::lock_guard lock(mutex_);
        auto it = attached_.find(port);
        if (it == attached_.end()) return std::unexpected(kErrorNotFound);
        gone = std::move(it->second);
        attached_.erase(it);
        if (auto nodes = gone->pad_nodes(port)) {
          sim::remove_pad_nodes(data_dir(), nodes->usb_id, nodes->hid_id);
        }
        return 0u;
      }
      default:
        return std::unexpected(kErrorInvalidFunction);
    }
  }

 private:
  std::filesystem::path data_dir() const { return state_path_.parent_path().parent_path(); }

  std::filesystem::path state_path_;
  std::mutex mutex_;
  std::uint32_t next_port_ = 1;
  std::map<std::uint32_t, std::unique_ptr<HostConnection>> attached_;
};

class SimVhciHandle final : public DeviceHandle {
 public:
  explicit SimVhciHandle(std::shared_ptr<SimVhci> vhci) : vhci_(std::move(vhci)) {}
  std::expected<std::uint32_t, WindowsError> control(std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) override {
    return vhci_->control(code, input, output);
  }

 private:
  std::shared_ptr<SimVhci> vhci_;
};

class SimDeviceIo final : public DeviceIo {
 public:
  explicit SimDeviceIo(const std::filesystem::path& data_dir)
      : data_dir_(data_dir),
        nodes_(open_device_nodes(Context(data_dir))),
        vhci_(std::make_shared<SimVhci>(data_dir / "platform-sim" / "usbip-win2.json")) {}

  std::expected<std::unique_ptr<DeviceHandle>, WindowsError> open(std::string_view path,
                                                                  std::uint32_t access,
                                                                  std::uint32_t) override {
    if (same_text(path, "\\\\.\\HidHide")) return sim::open_hidhide_device(data_dir_, access);
    for (const std::string& vhci_path : nodes_->interface_list(kVhciClass)) {
      if (same_text(vhci_path, path)) return std::make_unique<SimVhciHandle>(vhci_);
    }
    return std::unexpected(kErrorFileNotFound);
  }

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<DeviceNodes> nodes_;
  std::shared_ptr<SimVhci> vhci_;
};

}  // namespace

std::unique_ptr<DeviceIo> open_device_io(const Context& platform) {
  return std::make_unique<SimDeviceIo>(platform.data_dir());
}

}  // namespace pivora::platform
