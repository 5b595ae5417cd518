// Root-enumerated gamepad nodes and the per-controller registry record the driver reads.
#include <fmt/format.h>

#include "codec/utf16.h"
#include "tavix/hidmaestro/answers.h"
#include "tavix/hidmaestro/orchestrator.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {

namespace platform = pivora::platform;
using platform::LocateMode;

std::string DeviceNodeError::message() const {
  switch (kind) {
    case Kind::Win32:
      return fmt::format("{} failed (err {})", text, code);
    case Kind::NodeNotFound:
      return "created node not found in registry";
    case Kind::Unsupported:
      return "unsupported profile path: " + text;
    case Kind::SwdBadGuid:
      return "invalid container GUID for SwDeviceCreate";
    case Kind::SwdCreate:
      return fmt::format("SwDeviceCreate failed (hr 0x{:08X})", code);
    case Kind::SwdTimeout:
      return "SwDeviceCreate timed out";
    case Kind::Reorder:
      return "xinput reorder: " + text;
    case Kind::Restart:
      return fmt::format("CM_Query_And_Remove_SubTree failed (err {}, veto type {})", code, veto);
  }
  return {};
}

std::string DeviceNodeError::debug() const {
  switch (kind) {
    case Kind::Win32:
      return fmt::format("Win32(\"{}\", {})", text, code);
    case Kind::NodeNotFound:
      return "NodeNotFound";
    case Kind::Unsupported:
      return fmt::format("Unsupported(\"{}\")", text);
    case Kind::SwdBadGuid:
      return "SwdBadGuid";
    case Kind::SwdCreate:
      return fmt::format("SwdCreate({})", static_cast<std::int32_t>(code));
    case Kind::SwdTimeout:
      return "SwdTimeout";
    case Kind::Reorder:
      return fmt::format("Reorder(\"{}\")", text);
    case Kind::Restart:
      return fmt::format("Restart({}, {})", code, veto);
  }
  return {};
}

std::string controller_key_name(std::uint32_t index) {
  return fmt::format("SOFTWARE\\HIDMaestro\\Controller{}", index);
}

std::string display_name(const DeviceModel& model) {
  if (model.device_description) return *model.device_description;
  if (model.product_string) return *model.product_string;
  return model.name;
}

std::string container_id_text(std::uint32_t index) {
  return fmt::format("{{48494430-4D41-4553-5452-4F000000{:02X}{:02X}}}", (index >> 8) & 0xFF,
                     index & 0xFF);
}

namespace {

std::string registry_display_name(const DeviceModel& model) {
  if (model.device_description) return *model.device_description;
  if (model.product_string) return *model.product_string;
  return "HIDMaestro Controller";
}

platform::DevPropValue text_value(std::string_view text) {
  platform::DevPropValue v;
  v.type = platform::DevPropValue::Type::String;
  v.strings = {std::string(text)};
  return v;
}

}  // namespace

void write_controller_key(Machine& m, const DeviceModel& model, std::uint32_t index,
                          std::string_view device_id, std::uint32_t function_mode) {
  const std::string key = controller_key_name(index);
  // Nothing of an earlier device on this index may survive.
  m.registry.delete_tree(key);
  const auto index8 = static_cast<std::uint8_t>(index);
  write_dword(m.registry, key, "VendorId", model.vid);
  write_dword(m.registry, key, "ProductId", model.pid);
  write_string(m.registry, key, "PivoraDeviceId", device_id);
  write_dword(m.registry, key, "FunctionMode", function_mode);
  if (model.requires_xusb_companion) {
    write_binary(m.registry, key, "XusbAnswers", build_xusb_answers(model.vid, model.pid, index8));
    write_dword(m.registry, key, "XusbCompanion", 1);
  }
  write_binary(m.registry, key, "ReportDescriptor", model.descriptor);
  write_dword(m.registry, key, "VersionNumber", model.version_number);
  write_binary(m.registry, key, "FeatureAnswers",
               build_feature_stubs(model.vid, model.pid, index8));
  write_binary(m.registry, key, "CachedInputReportIds", std::span<const std::uint8_t>());
  if (model.product_string) write_string(m.registry, key, "ProductString", *model.product_string);
  if (model.input_report_size != 0) {
    write_dword(m.registry, key, "InputReportByteLength",
                static_cast<std::uint32_t>(model.input_report_size));
  }
  write_string(m.registry, key, "DeviceDescription", registry_display_name(model));
  write_string(m.registry,
               fmt::format("SYSTEM\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties"
                           "\\Joystick\\OEM\\VID_{:04X}&PID_{:04X}",
                           model.vid, model.pid),
               "OEMName", registry_display_name(model));
}

namespace orchestrator {

std::expected<CreatedRootNode, DeviceNodeError> create_device_node(
    Machine& m, const DeviceModel& model, const std::filesystem::path& inf_path,
    std::uint32_t index, std::string_view device_id, std::string_view identity) {
  const std::string ids = fmt::format("VID_{:04X}&PID_{:04X}", model.vid, model.pid);
  const std::string part = model.requires_xusb_companion ? ids + "&IG_01" : "HIDClass";
  const std::string first_hwid = model.requires_xusb_companion ? "root\\" + part : "root\\" + ids;
  const std::vector<std::string> hwids = {first_hwid, "root\\HIDMaestro"};

  write_controller_key(m, model, index, device_id, model.function_mode);

  auto list = m.devices.create_info_list(platform::kDevClassHidClass);
  if (!list)
    return std::unexpected(DeviceNodeError::win32("SetupDiCreateDeviceInfoList", list.error()));
  const std::string instance_id = fmt::format("ROOT\\{}\\{}", part, identity);
  if (auto r = (*list)->create_device_info(instance_id, platform::kDevClassHidClass, model.name)) {
    return std::unexpected(DeviceNodeError::win32("SetupDiCreateDeviceInfoW", r));
  }
  if (auto r = (*list)->set_hardware_ids(pivora::codec::encode_multi_string(hwids))) {
    return std::unexpected(DeviceNodeError::win32("SetupDiSetDeviceRegistryPropertyW", r));
  }
  if (auto r = (*list)->register_device()) {
    return std::unexpected(
        DeviceNodeError::win32("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)", r));
  }
  // Before the driver is bound, so that it finds its index on its first start.
  if (auto r = write_dword(m.registry, device_enum_key(instance_id) + "\\Device Parameters",
                           "ControllerIndex", index);
      !r) {
    return std::unexpected(DeviceNodeError::win32("write ControllerIndex", r.error()));
  }
  if (const std::uint32_t r = m.devices.update_driver(first_hwid, inf_path); r != 0) {
    // A failed update is forgiven when the node exists all the same.
    if (!m.devices.locate(instance_id, LocateMode::Normal)) {
      return std::unexpected(DeviceNodeError::win32("UpdateDriverForPlugAndPlayDevicesW", r));
    }
  }
  const std::string name = display_name(model);
  wait_for_child(m, instance_id, std::chrono::milliseconds(3000));
  set_bus_type_usb(m, instance_id);
  set_device_names(m, instance_id, name);
  wait_for_child_started(m, instance_id, std::chrono::milliseconds(5000));
  return CreatedRootNode{instance_id, index};
}

}  // namespace orchestrator

void wait_for_child(Machine& m, std::string_view instance_id, std::chrono::milliseconds limit) {
  const auto deadline = m.clock.now() + limit;
  while (true) {
    if (auto node = m.devices.locate(instance_id, LocateMode::Normal);
        node && m.devices.child(*node)) {
      return;
    }
    if (m.clock.now() >= deadline) return;
    m.sleep(std::chrono::milliseconds(100));
  }
}

void set_bus_type_usb(Machine& m, std::string_view instance_id) {
  const auto node = m.devices.locate(instance_id, LocateMode::Normal);
  if (!node) return;
  platform::DevPropValue usb;
  usb.type = platform::DevPropValue::Type::Guid;
  usb.guid = platform::kBusTypeUsb;
  m.devices.set_property(*node, platform::kDeviceBusTypeGuid, usb);
  if (const auto child = m.devices.child(*node)) {
    m.devices.set_property(*child, platform::kDeviceBusTypeGuid, usb);
  }
}

void set_device_names(Machine& m, std::string_view instance_id, std::string_view name) {
  const auto node = m.devices.locate(instance_id, LocateMode::Normal);
  if (!node) return;
  const auto value = text_value(name);
  auto set_all = [&](platform::DevNode n) {
    for (const auto& key : {platform::kDeviceFriendlyName, platform::kDeviceDeviceDesc,
                            platform::kDeviceBusReportedDeviceDesc}) {
      m.devices.set_property(n, key, value);
    }
  };
  set_all(*node);
  if (const auto child = m.devices.child(*node)) set_all(*child);
}

bool wait_for_child_started(Machine& m, std::string_view instance_id,
                            std::chrono::milliseconds limit) {
  const auto deadline = m.clock.now() + limit;
  while (true) {
    if (const auto node = m.devices.locate(instance_id, LocateMode::Normal)) {
      if (const auto child = m.devices.child(*node)) {
        const auto s = m.devices.status(*child);
        if (s && (s->status & platform::kDnStarted) != 0 && s->problem == 0) return true;
      }
    }
    if (m.clock.now() >= deadline) return false;
    m.sleep(std::chrono::milliseconds(50));
  }
}

std::uint64_t count_xusb_interfaces(Machine& m, std::optional<std::string_view> instance_id) {
  const auto list = m.devices.interfaces(platform::kInterfaceClassXusb, instance_id);
  if (!list) return 0;
  std::uint64_t n = 0;
  for (const auto& path : *list) n += path.empty() ? 0 : 1;
  return n;
}

}  // namespace tavix::hidmaestro
