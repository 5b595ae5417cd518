#pragma once

// The output helper's virtual devices: the creation of one HIDMaestro device (controller index,
// liveness pipe, shared-memory channels, identity, device node, the wait for the driver), the
// pad that follows the engine's gamepad target, the record of indices and instance ids that the
// engine is told, and the release of every device in a fixed order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "feedback/device_release.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/shared_objects.h"
#include "records/helper_messages.h"
#include "records/profile.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/hidmaestro/driver_store.h"
#include "tavix/hidmaestro/hid_model.h"
#include "tavix/hidmaestro/orchestrator.h"
#include "tavix/hidmaestro/owners.h"

namespace pivora::hidmaestro_output {

// What the devices are made on; it outlives them. The machine's clock and sleep pace the wait
// for the driver.
struct DeviceServices {
  tavix::hidmaestro::Machine& machine;
  platform::NamedPipes& pipes;
  platform::SharedObjects& objects;
  tavix::hidmaestro::Owners& owners;
  const tavix::hidmaestro::DriverStore& store;
  // Whether the XInput interface of a pad's companion node works.
  std::function<std::expected<void, codec::Error>(std::string_view companion_instance_id)>
      check_xinput_ready;
};

// The driver has this long to take a new device.
inline constexpr std::chrono::seconds kDriverReadyWait{6};

// One created device. Destroying it releases it: the neutral report is published (and its
// acknowledgement awaited up to 50 ms), the node removed, the identity and owner entries
// deleted, then the liveness pipe, the index claim and the channels closed.
class HelperDevice {
 public:
  explicit HelperDevice(DeviceServices& services) : services_(services) {}
  ~HelperDevice();
  HelperDevice(const HelperDevice&) = delete;
  HelperDevice& operator=(const HelperDevice&) = delete;

  std::uint32_t index() const { return index_; }
  const std::string& identity() const { return identity_; }
  const tavix::hidmaestro::DeviceModel& model() const { return model_; }
  // The device node, and the XInput companion's node when the model has one.
  const std::string& instance_id() const { return instance_id_; }
  const std::optional<std::string>& companion_instance_id() const { return companion_id_; }
  const std::vector<std::uint8_t>& neutral_report() const { return neutral_report_; }

 private:
  friend std::expected<std::unique_ptr<HelperDevice>, codec::Error> create_virtual_device(
      DeviceServices&, tavix::hidmaestro::DeviceModel, std::string_view, records::GamepadTarget);

  DeviceServices& services_;
  // Closed last: the claim, the liveness pipe and the channels outlive the release steps.
  std::unique_ptr<platform::PipeHandle> claim_;
  std::unique_ptr<platform::PipeHandle> owner_pipe_;
  std::optional<tavix::hidmaestro::DeviceChannels> channels_;
  std::optional<tavix::hidmaestro::OutputRing> output_;
  std::uint32_t index_ = 0;
  std::string identity_;
  tavix::hidmaestro::DeviceModel model_;
  std::vector<std::uint8_t> neutral_report_;
  std::optional<tavix::hidmaestro::GipData> neutral_companion_;
  std::unique_ptr<platform::SoftwareDeviceHandle> node_handle_;
  std::unique_ptr<platform::SoftwareDeviceHandle> companion_handle_;
  std::string instance_id_;
  std::optional<std::string> companion_id_;
};

// Creates one device of the model (keyboard and mouse with target none, pads with their
// target). A failure leaves nothing behind.
std::expected<std::unique_ptr<HelperDevice>, codec::Error> create_virtual_device(
    DeviceServices& services, tavix::hidmaestro::DeviceModel model, std::string_view device_id,
    records::GamepadTarget target);

// The helper's devices. Released keyboard first, then mouse, then pad.
struct HelperDevices {
  std::unique_ptr<HelperDevice> keyboard;
  std::unique_ptr<HelperDevice> mouse;
  std::unique_ptr<HelperDevice> pad;
  records::GamepadTarget pad_target = records::GamepadTarget::none;

  HelperDevices() = default;
  HelperDevices(const HelperDevices&) = delete;
  HelperDevices& operator=(const HelperDevices&) = delete;
  ~HelperDevices() { release(); }
  void release();
};

// The keyboard and the mouse, the mouse after the keyboard (the keyboard is released when the
// mouse fails).
std::expected<void, codec::Error> create_keyboard_and_mouse(DeviceServices& services,
                                                            HelperDevices& devices);
// Replaces the pad: the old one is released first; none and dualsense leave no pad.
std::expected<void, codec::Error> configure_pad(DeviceServices& services, HelperDevices& devices,
                                                records::GamepadTarget target);
// Keyboard, mouse and pad indices, and the instance ids of their nodes (a pad's companion
// after it).
records::output_helper::Devices describe_devices(const HelperDevices& devices);

}  // namespace pivora::hidmaestro_output
