#pragma once

// Installing, removing and repairing the outside driver components. None of them stops or
// restarts the engine: they refuse while it maps or observes, and use an engine in standby only
// to give back hidden controllers and to look for controllers again.
//
// Each holds the control lock of the application state throughout; the component control lock
// of the context is taken by the installation itself, and held by the removal and by the repair
// after its installation step.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/components/context.h"
#include "desktop/records/enum_names.h"
#include "desktop/records/workspace.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::commands {

inline constexpr char kStopBeforeInstall[] = "请先停止映射或观察，再安装组件。";
inline constexpr char kStopBeforeUninstall[] = "请先停止映射或观察，再卸载组件。";
inline constexpr char kInstallStateChanged[] = "组件的安装状态已变化，请重新检测后再卸载。";
inline constexpr char kSystemDirectoryUnavailable[] = "Windows system directory unavailable";
inline constexpr char kAppsSettingsPage[] = "ms-settings:appsfeatures";
inline constexpr char kStopBeforeRepair[] = "请先停止映射或观察，再修复 HidHide。";
inline constexpr char kRepairCancelled[] = "已取消 HidHide 修复。";
inline constexpr char kRepairNeedsRestart[] = "HidHide 已安装，请重启 Windows 后再次运行修复。";
inline constexpr char kHidHideNotReady[] = "HidHide 尚未就绪，请查看组件管理中的检测结果。";
inline constexpr char kRestartEngineFirst[] = "请先重启引擎，再恢复遗留的自动隐藏规则。";
inline constexpr char kRecoveryIncomplete[] = "自动隐藏恢复尚未完成，请再次运行 HidHide 修复。";
inline constexpr char kRepairRecovered[] = "已恢复上次自动隐藏遗留的规则，并确认引擎读取权限。";
inline constexpr char kRepairReady[] = "HidHide 已就绪，引擎读取权限已确认。";

// `kind` goes to the installer unchanged; it is looked at only after the engine check.
std::expected<InstallerResult, std::string> install_component(
    const components::ComponentContext& context, const app::AppState& state, std::string_view kind);

// Removes the component by the route `method` names, which must still be the component's route:
// an installer product through msiexec.exe, HIDMaestro through the engine's helper, or the
// Windows apps settings opened through the shell (answered at once; the user removes it there).
// HidHide's hidden controllers are given back first when the engine may still hold them.
std::expected<InstallerResult, std::string> uninstall_component(
    platform::Shell& shell, const components::ComponentContext& context, const app::AppState& state,
    ComponentKind kind, UninstallMethod method);

// Installs HidHide when it is missing, gives back the hiding rules an interrupted session left
// behind, makes sure the engine may read hidden controllers and lets a standby engine look for
// controllers again.
std::expected<RepairResult, std::string> repair_hidhide(const components::ComponentContext& context,
                                                        const app::AppState& state);

}  // namespace pivora::desktop::commands
