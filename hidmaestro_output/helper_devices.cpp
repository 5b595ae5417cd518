#include "hidmaestro_output/helper_devices.h"

#include <fmt/format.h>

#include "hidmaestro_output/helper_models.h"
#include "pivora/platform/errors.h"

namespace pivora::hidmaestro_output {

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOwnerPipePrefix = "HIDMaestroOwner";
constexpr std::string_view kOwnerPipeSecurity = "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;LS)";

codec::Error fault(std::string message) {
  return codec::Error(std::move(message));
}

// The model's neutral input report as the driver is handed it (without a report id), with the
// companion's block for models that need the companion; and the snapshot form (with the id).
struct Neutral {
  std::vector<std::uint8_t> report;
  std::optional<hm::GipData> companion;
  std::vector<std::uint8_t> snapshot;
};

Neutral neutral_of(const hm::DeviceModel& model, records::GamepadTarget target) {
  Neutral out;
  if (target == records::GamepadTarget::none) {
    out.report.assign(model.input_report_size, 0);
    out.snapshot = out.report;
    return out;
  }
  const hm::NormalizedState state = hm::normalize_gamepad_state(hm::PinState{});
  if (model.requires_xusb_companion) {
    out.report.assign((model.layout.total_bits + 7) / 8, 0);
    out.companion = hm::gip_from_state(state);
    out.snapshot = out.report;
    return out;
  }
  out.snapshot = hm::encode_report(model, state);
  out.report = out.snapshot;
  if (model.layout.report_id != 0 && !out.report.empty()) out.report.erase(out.report.begin());
  return out;
}

}  // namespace

HelperDevice::~HelperDevice() {
  feedback::SharedObjectReleaseChannels channels(services_.objects);
  feedback::MachineReleaseDeviceNodes nodes(services_.machine);
  feedback::OwnersReleaseRegistry registry(services_.machine.registry, services_.owners);
  feedback::HidMaestroDevice::Parts parts;
  parts.index = index_;
  parts.neutral_report = neutral_report_;
  parts.neutral_companion = neutral_companion_;
  // A software node goes with its handle; a root node is removed by its id. The companion is
  // closed first, so the pad's node never outlives it with nobody answering XInput.
  if (companion_handle_) {
    parts.first_handle = std::move(companion_handle_);
  } else {
    parts.first_handle = std::move(node_handle_);
  }
  parts.second_handle = std::move(node_handle_);
  if (!instance_id_.empty()) parts.instance_id = instance_id_;
  if (!identity_.empty()) parts.identity = identity_;
  // Channels are opened by index only while this device still holds them.
  feedback::HidMaestroDevice release(
      feedback::ReleasePorts{channels_ ? &channels : nullptr, &nodes,
                             identity_.empty() ? nullptr : &registry},
      std::move(parts));
}

std::expected<std::unique_ptr<HelperDevice>, codec::Error> create_virtual_device(
    DeviceServices& services, hm::DeviceModel model, std::string_view device_id,
    records::GamepadTarget target) {
  hm::Machine& m = services.machine;
  if (target == records::GamepadTarget::none) {
    const std::string name =
        model.id == "hm-mouse" ? "Pivora Virtual Mouse" : "Pivora Virtual Keyboard";
    model.name = name;
    model.product_string = name;
    model.device_description = name;
  }
  // Everything below lands in the device, so a failure at any step releases what came before.
  auto device = std::make_unique<HelperDevice>(services);

  auto claimed = hm::claim_free_controller_index(m, services.pipes);
  if (!claimed) return std::unexpected(fault("没有可用的 HIDMaestro 控制器索引"));
  device->index_ = claimed->index;
  device->claim_ = std::move(claimed->claim);
  const std::uint32_t index = device->index_;

  device->identity_ = services.owners.new_identity_name();
  const std::string& identity = device->identity_;

  auto owner_pipe = services.pipes.create_admin_pipe(fmt::format("{}{}", kOwnerPipePrefix, index),
                                                     kOwnerPipeSecurity);
  if (!owner_pipe) return std::unexpected(fault(platform::windows_error_text(owner_pipe.error())));
  device->owner_pipe_ = std::move(*owner_pipe);

  auto channels = hm::create_device_channels(services.objects, index, hm::identity_hash(identity));
  if (!channels) return std::unexpected(fault(channels.error().display()));
  device->channels_.emplace(std::move(*channels));

  Neutral neutral = neutral_of(model, target);
  device->neutral_report_ = neutral.report;
  device->neutral_companion_ = neutral.companion;

  auto output = hm::create_output_ring(services.objects, index);
  if (!output) return std::unexpected(fault(output.error().display()));
  device->output_.emplace(std::move(*output));

  services.owners.write_owner_controller(identity, index, device_id);
  if (auto written = hm::claim_identity_index(m.registry, identity, index); !written) {
    return std::unexpected(fault(fmt::format("HIDMaestro identity: {}", written.error())));
  }

  hm::DeviceChannels& ch = *device->channels_;
  ch.input.publish_report(neutral.report, neutral.companion ? &*neutral.companion : nullptr);
  const std::span<const std::uint8_t> snapshot(neutral.snapshot);
  ch.ack.publish_snapshots(std::span(&snapshot, 1));

  if (model.own_container) {
    auto node = hm::create_software_node(m, model, index, device_id, identity);
    if (!node) return std::unexpected(fault(node.error().message()));
    device->instance_id_ = node->instance_id;
    device->node_handle_ = std::move(node->handle);
  } else {
    const auto inf = services.store.find_store_hidmaestro_package();
    if (!inf) return std::unexpected(fault("Missing HIDMaestro INF"));
    auto node = hm::orchestrator::create_device_node(m, model, *inf, index, device_id, identity);
    if (!node) return std::unexpected(fault(node.error().message()));
    device->instance_id_ = node->instance_id;
    if (model.requires_xusb_companion) {
      if (!services.store.find_store_xusb_package()) {
        return std::unexpected(fault("Missing XInput companion INF"));
      }
      auto companion = hm::create_xusb_companion(m, model, index, identity);
      if (!companion) return std::unexpected(fault(companion.error().message()));
      device->companion_id_ = companion->instance_id;
      device->companion_handle_ = std::move(companion->handle);
    }
  }
  services.owners.write_owner_instance_id(identity, device->instance_id_);
  device->model_ = std::move(model);

  // The driver takes the device once it has both its version handshake and the protection that
  // releases its reports, and the companion (if any) serves.
  const auto deadline = m.clock.now() + kDriverReadyWait;
  for (;;) {
    const hm::DriverStatus s = ch.ack.driver_status();
    if (s.hid_error != 0 || s.xinput_error != 0) {
      return std::unexpected(fault(
          fmt::format("HIDMaestro 配置失败：HID {} / XInput {}", s.hid_error, s.xinput_error)));
    }
    const bool serving = (s.state == 4 || s.state == 5) &&
                         (!device->companion_id_ || s.companion_state == 4) &&
                         s.version_handshake && s.release_protection;
    if (serving) break;
    if (m.clock.now() >= deadline) {
      return std::unexpected(fault("HIDMaestro 驱动未完成版本握手或输出释放保护未就绪"));
    }
    m.sleep(10ms);
  }
  if (device->companion_id_ && services.check_xinput_ready) {
    if (auto ready = services.check_xinput_ready(*device->companion_id_); !ready) {
      return std::unexpected(ready.error());
    }
  }
  return device;
}

void HelperDevices::release() {
  keyboard.reset();
  mouse.reset();
  pad.reset();
  pad_target = records::GamepadTarget::none;
}

std::expected<void, codec::Error> create_keyboard_and_mouse(DeviceServices& services,
                                                            HelperDevices& devices) {
  auto parse = [](std::string_view text) -> std::expected<hm::DeviceModel, codec::Error> {
    auto model = hm::parse_model_profile(text);
    if (!model) return std::unexpected(codec::Error(model.error().display()));
    return std::move(*model);
  };
  auto keyboard_model = parse(keyboard_model_text());
  if (!keyboard_model) return std::unexpected(keyboard_model.error());
  auto keyboard = create_virtual_device(services, std::move(*keyboard_model), "pivora.keyboard",
                                        records::GamepadTarget::none);
  if (!keyboard) return std::unexpected(keyboard.error());
  devices.keyboard = std::move(*keyboard);
  auto mouse_model = parse(mouse_model_text());
  auto mouse = mouse_model ? create_virtual_device(services, std::move(*mouse_model),
                                                   "pivora.mouse", records::GamepadTarget::none)
                           : std::unexpected(mouse_model.error());
  if (!mouse) {
    devices.keyboard.reset();
    return std::unexpected(mouse.error());
  }
  devices.mouse = std::move(*mouse);
  return {};
}

std::expected<void, codec::Error> configure_pad(DeviceServices& services, HelperDevices& devices,
                                                records::GamepadTarget target) {
  devices.pad.reset();
  devices.pad_target = records::GamepadTarget::none;
  if (target == records::GamepadTarget::none || target == records::GamepadTarget::dualsense)
    return {};
  auto text = pad_model_text(target);
  if (!text) return std::unexpected(codec::Error(text.error()));
  auto model = hm::parse_model_profile(*text);
  if (!model) return std::unexpected(codec::Error(model.error().display()));
  auto pad = create_virtual_device(services, std::move(*model), "pivora.gamepad", target);
  if (!pad) return std::unexpected(pad.error());
  devices.pad = std::move(*pad);
  devices.pad_target = target;
  return {};
}

records::output_helper::Devices describe_devices(const HelperDevices& devices) {
  records::output_helper::Devices out;
  if (devices.keyboard) {
    out.keyboard = devices.keyboard->index();
    out.protected_devices.push_back(devices.keyboard->instance_id());
  }
  if (devices.mouse) {
    out.mouse = devices.mouse->index();
    out.protected_devices.push_back(devices.mouse->instance_id());
  }
  if (devices.pad) {
    out.pad = devices.pad->index();
    out.protected_devices.push_back(devices.pad->instance_id());
    if (devices.pad->companion_instance_id()) {
      out.protected_devices.push_back(*devices.pad->companion_instance_id());
    }
  }
  return out;
}

}  // namespace pivora::hidmaestro_output
