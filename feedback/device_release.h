// The release of a virtual-HID device that this process created: the driver is handed the
// device's neutral report (so a node whose removal fails silently holds nothing pressed), the
// software devices are closed or the root node removed, and the device's registry entries are
// deleted. Every step goes through a small port, so the order and the skipped steps can be seen
// with fakes; the ports over the real channels, device nodes and registry come with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_setup.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/hidmaestro/orchestrator.h"
#include "tavix/hidmaestro/owners.h"

namespace pivora::feedback {

// The device's report channels to the driver, opened by controller index.
class ReleaseChannels {
 public:
  virtual ~ReleaseChannels() = default;
  // Opens the input channel; false when it cannot be opened.
  virtual bool open_input(std::uint32_t index) = 0;
  virtual void publish_report(std::span<const std::uint8_t> report,
                              const tavix::hidmaestro::GipData* companion) = 0;
  // Opens the acknowledgement channel; false when it cannot be opened.
  virtual bool open_ack(std::uint32_t index) = 0;
  // True once the driver took the last published report.
  virtual bool wait_for_ack(std::chrono::milliseconds timeout) = 0;
  virtual void close_ack() = 0;
  virtual void close_input() = 0;
};

class ReleaseDeviceNodes {
 public:
  virtual ~ReleaseDeviceNodes() = default;
  virtual void remove_device_node(std::string_view instance_id) = 0;
};

class ReleaseRegistry {
 public:
  virtual ~ReleaseRegistry() = default;
  // The identity's key under the driver's identity tree.
  virtual void delete_identity_key(std::optional<std::string_view> identity) = 0;
  // The device's controller entry under this process's key of the owners tree.
  virtual void delete_owner_entry(std::optional<std::string_view> identity) = 0;
};

struct ReleasePorts {
  ReleaseChannels* channels = nullptr;
  ReleaseDeviceNodes* nodes = nullptr;
  ReleaseRegistry* registry = nullptr;
};

// A virtual device created by this process. Dropping it releases it once; failures on the way
// are ignored, so a device whose channels or nodes are already gone still lets go of the rest.
class HidMaestroDevice {
 public:
  struct Parts {
    std::uint32_t index = 0;
    // The model's neutral input report, and its XInput companion block when it has one.
    std::vector<std::uint8_t> neutral_report;
    std::optional<tavix::hidmaestro::GipData> neutral_companion;
    std::unique_ptr<platform::SoftwareDeviceHandle> first_handle;
    std::unique_ptr<platform::SoftwareDeviceHandle> second_handle;
    std::optional<std::string> instance_id;
    std::optional<std::string> identity;
  };

  HidMaestroDevice(ReleasePorts ports, Parts parts);
  HidMaestroDevice(const HidMaestroDevice&) = delete;
  HidMaestroDevice& operator=(const HidMaestroDevice&) = delete;
  ~HidMaestroDevice() { release(); }

 private:
  void release();

  ReleasePorts ports_;
  Parts parts_;
};

// The ports over the shared-memory channels, the device tree and the registry.
class SharedObjectReleaseChannels final : public ReleaseChannels {
 public:
  explicit SharedObjectReleaseChannels(platform::SharedObjects& objects) : objects_(objects) {}
  bool open_input(std::uint32_t index) override;
  void publish_report(std::span<const std::uint8_t> report,
                      const tavix::hidmaestro::GipData* companion) override;
  bool open_ack(std::uint32_t index) override;
  bool wait_for_ack(std::chrono::milliseconds timeout) override;
  void close_ack() override { ack_.reset(); }
  void close_input() override { input_.reset(); }

 private:
  platform::SharedObjects& objects_;
  std::optional<tavix::hidmaestro::InputChannel> input_;
  std::optional<tavix::hidmaestro::InputAckChannel> ack_;
};

class MachineReleaseDeviceNodes final : public ReleaseDeviceNodes {
 public:
  explicit MachineReleaseDeviceNodes(tavix::hidmaestro::Machine& machine) : machine_(machine) {}
  void remove_device_node(std::string_view instance_id) override;

 private:
  tavix::hidmaestro::Machine& machine_;
};

class OwnersReleaseRegistry final : public ReleaseRegistry {
 public:
  OwnersReleaseRegistry(platform::Registry& registry, tavix::hidmaestro::Owners& owners)
      : registry_(registry), owners_(owners) {}
  void delete_identity_key(std::optional<std::string_view> identity) override;
  void delete_owner_entry(std::optional<std::string_view> identity) override;

 private:
  platform::Registry& registry_;
  tavix::hidmaestro::Owners& owners_;
};

}  // namespace pivora::feedback
