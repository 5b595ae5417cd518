#include "desktop/components/component_status.h"

#include <algorithm>

#include "codec/error.h"
#include "desktop/components/component_removal.h"
#include "desktop/components/hide_session.h"
#include "desktop/components/hidhide_cli.h"
#include "desktop/components/inventory.h"
#include "desktop/components/recovery_rules.h"

namespace pivora::desktop::components {

namespace {

bool non_empty_on(const std::vector<std::string>& list, const std::string& path) {
  return !path.empty() && contains_ignore_ascii_case(list, path);
}

// The rows of the usable controllers of the local inventory; the enumeration's or the reader's
// text when there is no inventory.
std::expected<std::vector<HidHideDeviceStatus>, std::string> device_rows(
    const ComponentContext& context, const HidHideDriverState& driver, const RecoveryRules& rules) {
  const auto text = classify_hid_devices(*context.device_nodes);
  if (!text) return std::unexpected(text.error());
  const auto inventory = hidhide_inventory(*text);
  if (!inventory) return std::unexpected(inventory.error());
  const auto& blocked = driver.hidden_devices;
  std::vector<HidHideDeviceStatus> rows;
  for (const InventoryGroup& group : *inventory) {
    for (const InventoryDevice& device : group.devices) {
      if (!is_usable_physical(device)) continue;
      HidHideDeviceStatus row;
      row.id = device.device_instance_path;
      row.name = group.friendly_name;
      row.description = device.product.empty() ? device.description : device.product;
      row.listed = non_empty_on(blocked, device.device_instance_path) ||
                   non_empty_on(blocked, device.xusb_device_instance_path) ||
                   non_empty_on(blocked, device.base_container_device_instance_path);
      row.managed = std::any_of(rules.groups.begin(), rules.groups.end(), [&](const auto& entry) {
        return equal_ignore_ascii_case(entry.first, device.device_instance_path) &&
               std::any_of(entry.second.begin(), entry.second.end(), [&](const std::string& p) {
                 return contains_ignore_ascii_case(blocked, p) &&
                        contains_ignore_ascii_case(rules.added_devices, p);
               });
      });
      row.xinput_available = !device.xusb_device_instance_path.empty();
      row.shared_functions = device.base_container_device_count;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

std::expected<ComponentStatus, std::string> component_status(
    const ComponentContext& context, const std::optional<records::VisibilityStatus>& visibility) {
  const auto engine = context.engine_executable();
  if (!engine) return std::unexpected(engine.error());
  const auto client = hidhide_install_dir(context, kHidHideCliName);
  const auto rules = read_recovery_rules(context);
  if (!rules) return std::unexpected(rules.error());

  ComponentStatus status;
  status.supported = true;
  const RemovalProbe hidhide = probe_removal(context, ComponentKind::hidhide);
  record_uninstall_method(status.uninstall_methods, ComponentKind::hidhide, hidhide.method);
  const HideSessionStatus session = hide_session_state(context, hidhide.state, visibility);
  status.hidhide = session.state;
  for (const auto& [kind, slot] : {std::pair{ComponentKind::vigem, &status.vigem},
                                  std::pair{ComponentKind::hidmaestro, &status.hidmaestro},
                                  std::pair{ComponentKind::usbip, &status.usbip}}) {
    RemovalProbe probe = probe_removal(context, kind);
    record_uninstall_method(status.uninstall_methods, kind, probe.method);
    *slot = std::move(probe.state);
  }

  status.cli_available = client.has_value();
  status.control_available = session.driver.has_value();
  status.hidhide_session = session.session;
  status.engine_path = normalize_hidhide_path(codec::lossy_utf8(engine->string()));
  status.managed_count = rules->added_devices.size();
  if (!session.driver) return status;
  const HidHideDriverState& driver = *session.driver;
  status.cloak_enabled = driver.active;
  status.inverse = driver.inverse;
  status.hidden_count = driver.hidden_devices.size();
  if (!driver.inverse) {
    // The driver keeps the engine's final path; the program's own path names the same file.
    const auto native = engine_native_path(*engine);
    status.engine_allowed =
        native && contains_ignore_ascii_case(driver.allowed_applications, *native);
  }
  if (client) {
    auto rows = device_rows(context, driver, *rules);
    if (rows) {
      status.devices = std::move(*rows);
    } else {
      status.error = std::move(rows.error());
    }
  }
  return status;
}

}  // namespace pivora::desktop::components
