// Device nodes of the HIDMaestro driver: the per-controller registry record, root-enumerated
// gamepad nodes with the driver bound, software devices (keyboard, mouse, models with a
// container of their own, the XUSB companion), and the inventory: scan, status and removal.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_setup.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/timers.h"
#include "tavix/hidmaestro/hid_model.h"

namespace tavix::hidmaestro {

// The error of every device-node operation.
struct DeviceNodeError {
  enum class Kind : std::uint8_t {
    Win32,
    NodeNotFound,
    Unsupported,
    SwdBadGuid,
    SwdCreate,
    SwdTimeout,
    Reorder,
    Restart,
  };
  Kind kind = Kind::Win32;
  std::string text;        // Win32: the step; Unsupported, Reorder: the text
  std::uint32_t code = 0;  // Win32, Restart: the result; SwdCreate: the HRESULT's bits
  std::int32_t veto = 0;   // Restart

  static DeviceNodeError win32(std::string_view step, std::uint32_t code) {
    return {Kind::Win32, std::string(step), code, 0};
  }
  std::string message() const;
  // The kind's name and its fields in parentheses.
  std::string debug() const;
  friend bool operator==(const DeviceNodeError&, const DeviceNodeError&) = default;
};

// The services the device-node operations run on, and their clock: waits and deadlines read
// `clock` and pause through `sleep`, so tests run them without waiting.
struct Machine {
  pivora::platform::Registry& registry;
  pivora::platform::DeviceSetup& devices;
  pivora::platform::Processes& processes;
  pivora::platform::MonotonicClock& clock;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// "SOFTWARE\HIDMaestro\Controller" + index.
std::string controller_key_name(std::uint32_t index);
// The node's display name: deviceDescription, else productString, else name.
std::string display_name(const DeviceModel& model);
// "{48494430-4D41-4553-5452-4F000000" + high and low byte of the index's low 16 bits + "}".
std::string container_id_text(std::uint32_t index);

void write_controller_key(Machine& m, const DeviceModel& model, std::uint32_t index,
                          std::string_view device_id, std::uint32_t function_mode);

struct CreatedRootNode {
  std::string instance_id;
  std::uint32_t index = 0;
  friend bool operator==(const CreatedRootNode&, const CreatedRootNode&) = default;
};

namespace orchestrator {
std::expected<CreatedRootNode, DeviceNodeError> create_device_node(
    Machine& m, const DeviceModel& model, const std::filesystem::path& inf_path,
    std::uint32_t index, std::string_view device_id, std::string_view identity);
}  // namespace orchestrator

void wait_for_child(Machine& m, std::string_view instance_id, std::chrono::milliseconds limit);
void set_bus_type_usb(Machine& m, std::string_view instance_id);
void set_device_names(Machine& m, std::string_view instance_id, std::string_view name);
bool wait_for_child_started(Machine& m, std::string_view instance_id,
                            std::chrono::milliseconds limit);
std::uint64_t count_xusb_interfaces(Machine& m, std::optional<std::string_view> instance_id);

// A created software device; dropping it removes the device.
struct SoftwareDevice {
  std::string instance_id;
  std::unique_ptr<pivora::platform::SoftwareDeviceHandle> handle;
};

struct SoftwareNode {
  std::string instance_id;
  std::uint32_t index = 0;
  std::unique_ptr<pivora::platform::SoftwareDeviceHandle> handle;
  bool restarted = false;
};

struct SoftwareDeviceRequest {
  std::string enumerator;
  std::string instance_suffix;
  std::string container_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  std::string description;
  bool driver_required = false;
};

// A container id of creation requests: braces stripped, five hexadecimal parts.
std::optional<pivora::platform::Guid> parse_container_id(std::string_view text);

std::expected<SoftwareDevice, DeviceNodeError> create_software_device(
    Machine& m, const SoftwareDeviceRequest& request);
std::expected<SoftwareNode, DeviceNodeError> create_software_node(Machine& m,
                                                                  const DeviceModel& model,
                                                                  std::uint32_t index,
                                                                  std::string_view device_id,
                                                                  std::string_view identity);
std::expected<SoftwareDevice, DeviceNodeError> create_xusb_companion(Machine& m,
                                                                     const DeviceModel& model,
                                                                     std::uint32_t index,
                                                                     std::string_view identity);
// Writes the node's "ControllerIndex"; true when a driver is already bound.
std::expected<bool, DeviceNodeError> write_index_and_check_driver(Machine& m,
                                                                  std::string_view instance_id,
                                                                  std::uint32_t index);

struct HidMaestroNode {
  std::string instance_id;
  std::optional<std::string> device_id;
  std::int32_t controller_index = -1;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool companion = false;
  friend bool operator==(const HidMaestroNode&, const HidMaestroNode&) = default;
};

struct DeviceNodeStatus {
  std::optional<std::string> driver_inf_path;
  bool status_known = false;
  std::uint32_t status = 0;
  std::uint32_t problem = 0;
  bool started = false;
  std::uint64_t xinput_node = 0;
  std::uint64_t xinput_child = 0;
  std::uint64_t xinput_system = 0;
  friend bool operator==(const DeviceNodeStatus&, const DeviceNodeStatus&) = default;
};

// Root nodes, then "SWD\HIDMAESTRO" nodes, then "SWD\HIDMAESTRO_KBM" nodes.
std::vector<HidMaestroNode> scan_hidmaestro_nodes(Machine& m);
bool is_hidmaestro_node(Machine& m, std::string_view instance_id);
DeviceNodeStatus device_node_status(Machine& m, std::string_view instance_id);
// True when the node can no longer be located afterwards (or was not there).
std::expected<bool, DeviceNodeError> remove_device_node(Machine& m, std::string_view instance_id);
std::optional<std::string> device_id_of_node(Machine& m, pivora::platform::DevNode node);

// The output helper's use of the inventory and the claims: the first controller index that no
// scanned node carries, that no other HIDMaestro client holds and whose claim succeeds (with
// the claim); and the removal, after registering as an owner, of own nodes whose index nobody
// holds. Returns the instance ids removed.
struct ClaimedIndex {
  std::uint32_t index = 0;
  std::unique_ptr<pivora::platform::PipeHandle> claim;
};
std::optional<ClaimedIndex> claim_free_controller_index(Machine& m,
                                                        pivora::platform::NamedPipes& pipes);
std::vector<std::string> sweep_stale_devices(Machine& m, pivora::platform::NamedPipes& pipes);

}  // namespace tavix::hidmaestro
