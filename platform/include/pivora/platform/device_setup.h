// Changing the device tree, as Windows' setup API, configuration manager and software-device
// API do: registering root-enumerated nodes with their hardware ids, binding a driver package
// to them, node status and children, properties, removal and restart, device interfaces, and
// software devices that live as long as their handle. Failures are the codes those APIs give:
// setup-API errors (0xE000....), configuration-manager results (CR_...) and HRESULTs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pivora/platform/context.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::platform {

inline constexpr std::uint32_t kCrSuccess = 0;
inline constexpr std::uint32_t kCrNoSuchDevnode = 13;
inline constexpr std::uint32_t kCrNoSuchValue = 37;
inline constexpr std::uint32_t kCrBufferSmall = 26;
inline constexpr std::uint32_t kErrorDevinstAlreadyExists = 0xE0000207;
inline constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020B;
inline constexpr std::uint32_t kErrorNoCompatDrivers = 0xE0000228;
inline constexpr std::uint32_t kDnStarted = 0x8;
inline constexpr std::uint32_t kDnHasProblem = 0x400;

inline constexpr Guid kDevClassHidClass{
    0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
inline constexpr DevPropKey kDeviceBusTypeGuid{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 21};
inline constexpr DevPropKey kDeviceDriverInfPath{
    {0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}}, 5};
inline constexpr Guid kBusTypeUsb{
    0x9D7DEBBC, 0xC85D, 0x11D1, {0x9E, 0xB4, 0x00, 0x60, 0x08, 0xC3, 0xA1, 0x9A}};

enum class LocateMode : std::uint8_t { Normal, Phantom };

struct NodeStatus {
  std::uint32_t status = 0;  // DN_ bits
  std::uint32_t problem = 0;
};

// A device information list (SetupDi...): nodes are created in it and then registered, or
// opened in it and then removed.
class DeviceInfoList {
 public:
  virtual ~DeviceInfoList() = default;
  // A new, not yet registered node; fails when the instance id exists.
  virtual std::uint32_t create_device_info(std::string_view instance_id, const Guid& class_guid,
                                           std::string_view description) = 0;
  // The hardware ids of the node just created, as a REG_MULTI_SZ block.
  virtual std::uint32_t set_hardware_ids(const std::vector<std::uint8_t>& multi_sz) = 0;
  // DIF_REGISTERDEVICE of the node just created: it exists from now on, without a driver.
  virtual std::uint32_t register_device() = 0;
  // Opens an existing node (present or not) for removal.
  virtual std::uint32_t open_device_info(std::string_view instance_id) = 0;
  // DIF_REMOVE of the opened node.
  virtual std::uint32_t remove_device() = 0;
};

// A software device; dropping it (SwDeviceClose) removes the device.
class SoftwareDeviceHandle {
 public:
  virtual ~SoftwareDeviceHandle() = default;
};

struct SoftwareDeviceInfo {
  std::string enumerator;
  std::string parent;  // "HTREE\ROOT\0"
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  Guid container_id;
  std::uint32_t capability_flags = 0;
  std::string description;
};

// Called once on another thread when creation completes: the result (an HRESULT) and the
// instance id Windows reports (none when it reports none).
using SoftwareDeviceCallback =
    std::function<void(std::int32_t result, std::optional<std::u16string> instance_id)>;

class DeviceSetup {
 public:
  virtual ~DeviceSetup() = default;
  // SetupDiCreateDeviceInfoList (with a class) or SetupDiGetClassDevs (all classes).
  virtual std::expected<std::unique_ptr<DeviceInfoList>, std::uint32_t> create_info_list(
      std::optional<Guid> class_guid) = 0;
  // UpdateDriverForPlugAndPlayDevicesW: binds the package of a published INF to every node with
  // that hardware id. Returns 0 or the error.
  virtual std::uint32_t update_driver(std::string_view hardware_id,
                                      const std::filesystem::path& inf_path) = 0;

  virtual std::expected<DevNode, std::uint32_t> locate(std::string_view instance_id,
                                                       LocateMode mode) = 0;
  virtual std::expected<NodeStatus, std::uint32_t> status(DevNode node) = 0;
  virtual std::expected<DevNode, std::uint32_t> child(DevNode node) = 0;
  virtual std::expected<DevNode, std::uint32_t> sibling(DevNode node) = 0;
  virtual std::expected<std::string, std::uint32_t> device_id(DevNode node) = 0;
  virtual std::uint32_t set_property(DevNode node, const DevPropKey& key,
                                     const DevPropValue& value) = 0;
  virtual std::expected<DevPropValue, std::uint32_t> property(DevNode node,
                                                              const DevPropKey& key) = 0;
  // CM_Query_And_Remove_SubTreeW without restart: the result and the veto type.
  virtual std::pair<std::uint32_t, std::int32_t> query_and_remove_subtree(DevNode node) = 0;
  // CM_Setup_DevNode: brings a removed node up again.
  virtual std::uint32_t setup_devnode(DevNode node) = 0;
  // Present interfaces of a class, of one device instance or of the whole system.
  virtual std::expected<std::vector<std::string>, std::uint32_t> interfaces(
      const Guid& interface_class, std::optional<std::string_view> instance_id) = 0;

  // SwDeviceCreate: a negative HRESULT, or the handle; `done` follows on another thread.
  virtual std::expected<std::unique_ptr<SoftwareDeviceHandle>, std::int32_t> create_software_device(
      const SoftwareDeviceInfo& info, SoftwareDeviceCallback done) = 0;
};

// The device tree of this machine; on Linux the stand-in that keeps it in
// platform-sim/device-nodes.json, with the nodes' "Enum" keys in the registry stand-in.
std::unique_ptr<DeviceSetup> open_device_setup(const Context& platform);

}  // namespace pivora::platform
