#pragma once

// Recording the keys of many actions in one pass: while the binding window or the main window
// records, the engine holds its mapped output back (a binding capture). A capture lives 5 s from
// its start or last renewal and ends by a stop, by its window losing the focus, or when a start
// or renewal finds its window without the focus.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/binding_window/binding_window.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::capture {

inline constexpr auto& kWrongWindow = binding_window::kOperateInWindow;
inline constexpr char kClickWindowFirst[] = "请先点击录入窗口。";
inline constexpr char kBusy[] = "请先结束当前录入、校准或输出准备。";
inline constexpr char kCaptureEnded[] = "录入已结束，请重新点击录入。";

using BatchCaptureAction = desktop::BatchCaptureAction;

std::expected<void, std::string> batch_capture(platform::ShellWindow& window,
                                               const app::AppState& state,
                                               binding_window::BindingWindows& windows,
                                               std::string_view id, BatchCaptureAction action);

}  // namespace pivora::desktop::capture
