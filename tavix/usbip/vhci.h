// The client of usbip-win2's virtual host controller: finds its control device, works out which
// of the known request layouts the installed driver accepts, and asks it to import a device from
// a USB/IP server (attach) or to unplug it again (detach). Every call opens its own handle, so a
// driver installed or updated while the engine runs is picked up by the next call.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"

namespace tavix::usbip {

inline constexpr pivora::platform::Guid kVhciInterfaceClass{
    0xB4030C06, 0xDC5F, 0x4FCC, {0x87, 0xEB, 0xE5, 0x51, 0x5A, 0x09, 0x35, 0xC0}};

inline constexpr std::uint32_t kVhciIoctlDetach = 0x22E004;
inline constexpr std::uint32_t kVhciIoctlProbe = 0x22E008;
inline constexpr std::uint32_t kVhciIoctlAttach = 0x22E018;

struct VhciLayout {
  std::string_view name;
  std::uint32_t probe_value;
  std::uint32_t probe_size;  // 4 + 255 * (probe_value - 4)
  std::uint32_t attach_size;
  std::uint32_t busid_offset;
  std::uint32_t service_offset;
  std::uint32_t host_offset;
};

// The layouts this build knows, in the order they are tried.
inline constexpr VhciLayout kVhciLayouts[] = {
    {"0.9.8.1", 1136, 288664, 1124, 12, 44, 76},
    {"0.9.8.0", 1132, 287644, 1120, 8, 40, 72},
    {"0.9.7.x", 1112, 282544, 1100, 8, 40, 72},
};

struct VhciError {
  enum class Kind { not_installed, no_known_layout, failed_call };
  Kind kind = Kind::not_installed;
  std::string operation;  // of a failed call
  std::uint32_t code = 0;
  std::string render() const;
  friend bool operator==(const VhciError&, const VhciError&) = default;
};

// The path of the first present interface of the host controller's class.
std::optional<std::string> vhci_interface_path(pivora::platform::DeviceNodes& nodes);
// Whether the host controller is there; nothing is opened.
bool vhci_installed(pivora::platform::DeviceNodes& nodes);

std::expected<std::unique_ptr<pivora::platform::DeviceHandle>, VhciError> open_vhci(
    pivora::platform::DeviceNodes& nodes, pivora::platform::DeviceIo& io);
std::expected<VhciLayout, VhciError> probe_vhci_layout(pivora::platform::DeviceHandle& handle);

// The attach request of a layout: size, busid, the port as decimal text, the host.
std::vector<std::uint8_t> build_attach_request(const VhciLayout& layout, std::string_view host,
                                               std::uint16_t port, std::string_view busid);

// Asks the host controller to import `busid` from the server at host:port; the virtual port.
std::expected<std::uint32_t, VhciError> vhci_attach(pivora::platform::DeviceNodes& nodes,
                                                    pivora::platform::DeviceIo& io,
                                                    std::string_view host, std::uint16_t port,
                                                    std::string_view busid);
std::expected<void, VhciError> vhci_detach(pivora::platform::DeviceNodes& nodes,
                                           pivora::platform::DeviceIo& io,
                                           std::uint32_t virtual_port);

}  // namespace tavix::usbip
