// Software devices (SwDeviceCreate): the keyboard, the mouse, models with a container of their
// own, and the XUSB companion. A software device lives as long as its handle.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tavix/hidmaestro/orchestrator.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {

namespace platform = pivora::platform;
using platform::LocateMode;

namespace {

// A hexadecimal number as the creation request's parser reads it: one optional leading "+",
// then at least one digit; no other sign; overflow of `bits` refused.
std::optional<std::uint64_t> parse_hex_part(std::string_view s, unsigned bits) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = bits == 64 ? ~0ull : (1ull << bits) - 1;
  for (char c : s) {
    std::uint64_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (v > (limit - d) / 16) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::int32_t result = 0;
  std::string instance_id;
};

}  // namespace

std::optional<platform::Guid> parse_container_id(std::string_view text) {
  while (!text.empty() && text.front() == '{') text.remove_prefix(1);
  while (!text.empty() && text.back() == '}') text.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const auto dash = text.find('-', at);
    parts.push_back(text.substr(at, dash == std::string_view::npos ? text.npos : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (parts.size() != 5) return std::nullopt;
  const auto p1 = parse_hex_part(parts[0], 32);
  const auto p2 = parse_hex_part(parts[1], 16);
  const auto p3 = parse_hex_part(parts[2], 16);
  const auto p4 = parse_hex_part(parts[3], 16);
  const auto p5 = parse_hex_part(parts[4], 64);
  if (!p1 || !p2 || !p3 || !p4 || !p5) return std::nullopt;
  platform::Guid g;
  g.data1 = static_cast<std::uint32_t>(*p1);
  g.data2 = static_cast<std::uint16_t>(*p2);
  g.data3 = static_cast<std::uint16_t>(*p3);
  g.data4[0] = static_cast<std::uint8_t>(*p4 >> 8);
  g.data4[1] = static_cast<std::uint8_t>(*p4);
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<std::uint8_t>(*p5 >> (8 * (5 - i)));
  return g;
}

std::expected<SoftwareDevice, DeviceNodeError> create_software_device(
    Machine& m, const SoftwareDeviceRequest& request) {
  const auto container = parse_container_id(request.container_id);
  if (!container)
    return std::unexpected(DeviceNodeError{DeviceNodeError::Kind::SwdBadGuid, {}, 0, 0});
  platform::SoftwareDeviceInfo info;
  info.enumerator = request.enumerator;
  info.parent = "HTREE\\ROOT\\0";
  info.instance_id = request.instance_suffix;
  info.hardware_ids = request.hardware_ids;
  info.compatible_ids = request.compatible_ids;
  info.container_id = *container;
  info.capability_flags = 0x2 | 0x4 | (request.driver_required ? 0x8 : 0);
  info.description = request.description;

  // Shared with the callback, which may run after this function has returned.
  auto record = std::make_shared<Completion>();
  auto created = m.devices.create_software_device(
      info, [record](std::int32_t result, std::optional<std::u16string> id) {
        std::string text;
        if (id) text = lossy_utf8(std::span<const char16_t>(id->data(), id->size()));
        {
          std::lock_guard lock(record->mu);
          record->result = result;
          record->instance_id = std::move(text);
          record->done = true;
        }
        record->cv.notify_all();
      });
  if (!created) {
    return std::unexpected(DeviceNodeError{
        DeviceNodeError::Kind::SwdCreate, {}, static_cast<std::uint32_t>(created.error()), 0});
  }
  auto handle = std::move(*created);
  const std::string expected =
      fmt::format("SWD\\{}\\{}", request.enumerator, request.instance_suffix);
  const auto deadline = m.clock.now() + std::chrono::seconds(30);
  while (true) {
    {
      std::unique_lock lock(record->mu);
      if (record->done) {
        const std::int32_t result = record->result;
        std::string reported = record->instance_id;
        lock.unlock();
        if (result < 0) {
          handle.reset();
          return std::unexpected(DeviceNodeError{
              DeviceNodeError::Kind::SwdCreate, {}, static_cast<std::uint32_t>(result), 0});
        }
        return SoftwareDevice{reported.empty() ? expected : reported, std::move(handle)};
      }
    }
    if (const auto node = m.devices.locate(expected, LocateMode::Normal)) {
      const auto s = m.devices.status(*node);
      if (s && (s->status & platform::kDnStarted) != 0) {
        return SoftwareDevice{expected, std::move(handle)};
      }
    }
    if (m.clock.now() >= deadline) {
      handle.reset();
      return std::unexpected(DeviceNodeError{DeviceNodeError::Kind::SwdTimeout, {}, 0, 0});
    }
    std::unique_lock lock(record->mu);
    record->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return record->done; });
  }
}

std::expected<bool, DeviceNodeError> write_index_and_check_driver(Machine& m,
                                                                  std::string_view instance_id,
                                                                  std::uint32_t index) {
  const std::string key = device_enum_key(instance_id);
  if (auto r = write_dword(m.registry, key + "\\Device Parameters", "ControllerIndex", index); !r) {
    return std::unexpected(DeviceNodeError::win32("write ControllerIndex", r.error()));
  }
  return read_string(m.registry, key, "Driver").has_value();
}

std::expected<SoftwareNode, DeviceNodeError> create_software_node(Machine& m,
                                                                  const DeviceModel& model,
                                                                  std::uint32_t index,
                                                                  std::string_view device_id,
                                                                  std::string_view identity) {
  write_controller_key(m, model, index, device_id, model.function_mode);
  const std::string name = display_name(model);
  const std::string expected = fmt::format("SWD\\HIDMAESTRO_KBM\\{}", identity);
  SoftwareDeviceRequest request{
      "HIDMAESTRO_KBM",
      std::string(identity),
      container_id_text(index),
      {fmt::format("root\\VID_{:04X}&PID_{:04X}", model.vid, model.pid), "root\\HIDMaestro"},
      {},
      name,
      false};

  // The driver reads its index when it starts, and the node appears while creation runs: the
  // watcher writes the index the moment the node exists, spinning rather than sleeping so that
  // it is there before the driver's first start in the common case.
  std::atomic<bool> creation_returned{false};
  int watcher_result = 2;
  std::thread watcher([&] {
    try {
      while (true) {
        const bool returned = creation_returned.load(std::memory_order_acquire);
        if (m.devices.locate(expected, LocateMode::Normal)) {
          const auto bound = write_index_and_check_driver(m, expected, index);
          watcher_result = !bound ? 2 : (*bound ? 1 : 0);
          return;
        }
        if (returned) return;
        std::this_thread::yield();
      }
    } catch (...) {
      watcher_result = 2;
    }
  });
  auto created = create_software_device(m, request);
  creation_returned.store(true, std::memory_order_release);
  watcher.join();
  if (!created) return std::unexpected(created.error());

  std::string instance_id = std::move(created->instance_id);
  auto handle = std::move(created->handle);
  bool driver_bound = false;
  if (watcher_result != 2 && same_ascii_name(instance_id, expected)) {
    driver_bound = watcher_result == 1;
  } else {
    const auto bound = write_index_and_check_driver(m, instance_id, index);
    if (!bound) return std::unexpected(bound.error());
    driver_bound = *bound;
  }
  if (driver_bound) {
    // The driver started before its index was there: stop and start the node so it reads it.
    const auto node = m.devices.locate(instance_id, LocateMode::Normal);
    if (!node) {
      return std::unexpected(DeviceNodeError::win32("CM_Locate_DevNode (restart)", node.error()));
    }
    if (const auto [result, veto] = m.devices.query_and_remove_subtree(*node); result != 0) {
      return std::unexpected(DeviceNodeError{DeviceNodeError::Kind::Restart, {}, result, veto});
    }
    if (const std::uint32_t r = m.devices.setup_devnode(*node); r != 0) {
      return std::unexpected(DeviceNodeError::win32("CM_Setup_DevNode (restart)", r));
    }
  }
  wait_for_child(m, instance_id, std::chrono::milliseconds(10000));
  set_bus_type_usb(m, instance_id);
  set_device_names(m, instance_id, name);
  wait_for_child_started(m, instance_id, std::chrono::milliseconds(10000));
  return SoftwareNode{std::move(instance_id), index, std::move(handle), driver_bound};
}

std::expected<SoftwareDevice, DeviceNodeError> create_xusb_companion(Machine& m,
                                                                     const DeviceModel& model,
                                                                     std::uint32_t index,
                                                                     std::string_view identity) {
  SoftwareDeviceRequest request{
      "HIDMAESTRO",
      std::string(identity),
      container_id_text(index),
      {fmt::format("root\\VID_{:04X}&PID_{:04X}&XI_00", model.vid, model.pid),
       "root\\HIDMaestroXUSB"},
      {"USB\\MS_COMP_XUSB10", "USB\\Class_FF&SubClass_5D&Prot_01", "USB\\Class_FF&SubClass_5D",
       "USB\\Class_FF"},
      model.name + " (XInput)",
      true};
  auto created = create_software_device(m, request);
  if (!created) return std::unexpected(created.error());
  write_dword(m.registry, device_enum_key(created->instance_id) + "\\Device Parameters",
              "ControllerIndex", index);
  for (int i = 0; i < 30; ++i) {
    if (count_xusb_interfaces(m, created->instance_id) != 0) break;
    m.sleep(std::chrono::milliseconds(200));
  }
  return created;
}

}  // namespace tavix::hidmaestro
