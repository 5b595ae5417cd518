// The task runtime every backend hands out: a pool for short tasks and one for blocking work.
#pragma once

#include <memory>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform::webview {
std::unique_ptr<TaskRuntime> make_task_runtime();
}  // namespace pivora::platform::webview
