// The outside driver components: status, quick controls, installation, removal and repair. The
// removal and the repair belong to the main window's component page; a call from any other
// window is refused as soon as its arguments are read, before any lock.

#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/component_commands.h"
#include "desktop/commands/component_install.h"
#include "desktop/commands/reply.h"
#include "desktop/components/context.h"
#include "desktop/records/enum_names.h"

namespace pivora::desktop::commands {

inline constexpr char kUninstallFromMain[] = "请在主窗口的组件管理中卸载驱动。";
inline constexpr char kRepairFromMain[] = "请在主窗口的组件管理中修复 HidHide。";

namespace {

Prepared component_status_entry(const Call& call) {
  return Body([handles = call.handles()] {
    return serialized(component_status(*handles->components, handles->state->clone()));
  });
}

Prepared component_action_entry(const Call& call) {
  auto action = call.text("action");
  auto device_id = call.text("deviceId");
  const bool xinput = call.boolean("xinput");
  return Body([handles = call.handles(), action = std::move(action),
               device_id = std::move(device_id), xinput] {
    return serialized(
        component_action(*handles->components, handles->state->clone(), action, device_id, xinput));
  });
}

Prepared install_component_entry(const Call& call) {
  auto kind = call.text("kind");
  return Body([handles = call.handles(), kind = std::move(kind)] {
    return serialized(install_component(*handles->components, handles->state->clone(), kind));
  });
}

Prepared uninstall_component_entry(const Call& call) {
  const auto kind = call.read("kind", &read_enum_value<ComponentKind>);
  const auto method = call.read("method", &read_enum_value<UninstallMethod>);
  call.require_window("main", kUninstallFromMain);
  return Body([handles = call.handles(), kind, method] {
    return serialized(uninstall_component(*handles->shell, *handles->components,
                                          handles->state->clone(), kind, method));
  });
}

Prepared repair_hidhide_entry(const Call& call) {
  call.require_window("main", kRepairFromMain);
  return Body([handles = call.handles()] {
    return serialized(repair_hidhide(*handles->components, handles->state->clone()));
  });
}

constexpr CommandEntry kEntries[] = {
    {"component_status", Execution::pool, component_status_entry},
    {"component_action", Execution::pool, component_action_entry},
    {"install_component", Execution::pool, install_component_entry},
    {"uninstall_component", Execution::pool, uninstall_component_entry},
    {"repair_hidhide", Execution::pool, repair_hidhide_entry},
};

}  // namespace

std::span<const CommandEntry> component_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
