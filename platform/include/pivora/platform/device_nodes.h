// Device nodes: the tree of devices the system knows (instance ids, parents, properties) and the
// device interfaces that lead to them, as Windows' configuration manager presents them. Every
// query is read-only and answers "nothing" instead of failing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/context.h"

namespace pivora::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, either letter case).
std::optional<Guid> parse_guid(std::string_view text);
// Writes the braced, upper-case form.
std::string format_guid(const Guid& guid);

// A device property key: a property set and an id within it.
struct DevPropKey {
  Guid fmtid;
  std::uint32_t pid = 0;
  friend constexpr bool operator==(const DevPropKey&, const DevPropKey&) = default;
};

inline constexpr DevPropKey kDeviceInstanceId{
    {0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}}, 256};
inline constexpr DevPropKey kDeviceContainerId{
    {0x8C7ED206, 0x3F8A, 0x4827, {0xB3, 0xAB, 0xAE, 0x9E, 0x1F, 0xAE, 0xFC, 0x6C}}, 2};
inline constexpr DevPropKey kDeviceHardwareIds{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 3};
inline constexpr DevPropKey kDeviceCompatibleIds{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 4};
inline constexpr DevPropKey kDeviceFriendlyName{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr DevPropKey kDeviceDeviceDesc{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};
inline constexpr DevPropKey kDeviceBusReportedDeviceDesc{
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

// The HID device interface class.
inline constexpr Guid kInterfaceClassHid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The XInput device interface class.
inline constexpr Guid kInterfaceClassXusb{
    0xEC87F1E3, 0xC13B, 0x4100, {0xB5, 0xF7, 0x8B, 0x84, 0xD5, 0x42, 0x60, 0xCB}};

// A property value of the kinds these queries read; any other kind reads as Other.
struct DevPropValue {
  enum class Type : std::uint8_t { String, StringList, Guid, Other };
  Type type = Type::Other;
  std::vector<std::string> strings;  // String: one entry; StringList: the non-empty entries
  Guid guid;
};

// A located device node; valid for the life of the DeviceNodes object that returned it.
using DevNode = std::uint32_t;

// Why the members of a setup class could not be listed: the set could not be had
// (SetupDiGetClassDevsW), or walking it failed (SetupDiEnumDeviceInfo, other than its end);
// with the Windows error code.
struct ClassMembersError {
  enum class Step : std::uint8_t { open, enumerate };
  Step step = Step::open;
  std::uint32_t code = 0;
  friend bool operator==(const ClassMembersError&, const ClassMembersError&) = default;
};

class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;
  // Interface paths of present devices of an interface class; empty when there are none or the
  // list cannot be read.
  virtual std::vector<std::string> interface_list(const Guid& interface_class) = 0;
  virtual std::optional<DevPropValue> interface_property(std::string_view interface_path,
                                                         const DevPropKey& key) = 0;
  virtual std::optional<DevNode> locate(std::string_view instance_id) = 0;
  virtual std::optional<DevNode> parent(DevNode node) = 0;
  // The instance id of a node.
  virtual std::optional<std::string> device_id(DevNode node) = 0;
  virtual std::optional<DevPropValue> node_property(DevNode node, const DevPropKey& key) = 0;
  // The present members of a device setup class (DIGCF_PRESENT), in enumeration order. A tree
  // that cannot list them answers ERROR_CALL_NOT_IMPLEMENTED (120).
  virtual std::expected<std::vector<DevNode>, ClassMembersError> class_members(
      const Guid& /*setup_class*/) {
    return std::unexpected(ClassMembersError{ClassMembersError::Step::open, 120});
  }
};

// The device tree of this machine. On systems without Windows' configuration manager it is the
// stand-in that answers from the device table under the data directory
// (platform-sim/device-nodes.json).
std::unique_ptr<DeviceNodes> open_device_nodes(const Context& platform);

}  // namespace pivora::platform
