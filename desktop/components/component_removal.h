#pragma once

// In which state Windows holds each outside driver component and how it can be removed: read
// from the driver services, the Windows Installer's registrations, usbip-win2's setup
// registration and host controller, and the HIDMaestro driver package. Nothing is changed.

#include <string_view>

#include "desktop/components/context.h"
#include "desktop/records/enum_names.h"
#include "desktop/records/workspace.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::desktop::components {

inline constexpr char kMarkedForRemoval[] = "Windows 正在移除驱动。请重启后重新检测。";
inline constexpr char kPackageWithoutService[] =
    "Windows 仍登记了安装包，但驱动服务缺失。可先卸载，再重新安装。";

struct RemovalMethod {
  enum class Kind : std::uint8_t {
    msi,      // one Windows Installer product, removed by the installer service with its code
    helper,   // HIDMaestro, removed by the engine program's elevated helper
    windows,  // present, removable only by the user in Windows' apps settings
    nothing,  // nothing to remove now
  };
  Kind kind = Kind::nothing;
  platform::Guid product_code;  // of msi
  bool operator==(const RemovalMethod&) const = default;
};

struct RemovalProbe {
  ComponentState state;
  RemovalMethod method;
  bool operator==(const RemovalProbe&) const = default;
};

// "restart_required" (marked for deletion), "missing", "running", "stopped" or "unknown".
ComponentState service_state(const ComponentContext& context, std::string_view name);

// Never fails: every error ends up in the state.
RemovalProbe probe_removal(const ComponentContext& context, ComponentKind kind);

// The status record's "uninstallMethods" entry: "direct" for an installer product or the helper,
// "windows" for the apps settings, none when there is nothing to remove.
void record_uninstall_method(UninstallMethods& methods, ComponentKind kind,
                             const RemovalMethod& method);

// "hidhide", "vigem", "hidmaestro", "usbip".
std::string_view component_name(ComponentKind kind);

}  // namespace pivora::desktop::components
