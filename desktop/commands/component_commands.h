#pragma once

// The component page's status query and HidHide quick controls. "hide" and "allow" put the
// engine (and for "hide" the selected controller's paths) on HidHide's lists; "show" and
// "restore" take off again only what these controls added. The recovery rules grow before
// HidHide is changed and shrink only once HidHide has confirmed, so an interrupted run always
// leaves a record that "restore" can give back.
//
// Both bodies take the control lock of the application state for their whole run, copy the
// engine's status under its own lock and then take the component control lock of the context,
// which every component body of this process shares.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/components/context.h"
#include "desktop/records/workspace.h"

namespace pivora::desktop::commands {

inline constexpr char kStopMappingBeforeRules[] = "请先停止映射，再手动修改或恢复隐藏规则";
inline constexpr char kInstallHidHideFirst[] = "Install HidHide first, then refresh";
inline constexpr char kUnknownControlAction[] = "Unknown component control action";
inline constexpr char kInverseApplicationList[] =
    "HidHide uses an inverted application list. Restore normal mode in the official client "
    "before using quick controls; Pivora will not change existing mode.";
inline constexpr char kEngineFileMissing[] = "Pivora 引擎文件缺失，请重新安装";
inline constexpr char kEngineAccessUnconfirmed[] =
    "HidHide 尚未确认引擎访问权限，请刷新或恢复本应用的规则。";
inline constexpr char kHideUnconfirmed[] =
    "HidHide did not confirm the requested hide state. Refresh or restore Pivora rules.";
inline constexpr char kRestoreUnconfirmed[] =
    "HidHide did not confirm restore. Recovery rules were retained; retry.";

// The four components and HidHide's details, with the engine's last hiding status.
std::expected<ComponentStatus, std::string> component_status(
    const components::ComponentContext& context, const app::AppState& state);

// `action` is "hide", "allow", "show" or "restore", compared exactly; `device_id` is read by
// "hide" and "show", `xinput` by "hide". Answers with a fresh status.
//
// "restore" first asks the engine to give back what its own hiding session holds. With no engine
// process to ask, the desktop's own rules are still given back, so that controllers can be
// unhidden while the engine cannot start; the engine restores its record at its next start.
std::expected<ComponentStatus, std::string> component_action(
    const components::ComponentContext& context, const app::AppState& state,
    std::string_view action, std::string_view device_id, bool xinput);

}  // namespace pivora::desktop::commands
