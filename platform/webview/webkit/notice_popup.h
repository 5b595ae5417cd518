// The configuration notice's GTK popup, for the WebKit backend.
#pragma once

#include <memory>

#include "pivora/platform/notice_surface.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::platform::webkit {

// Its GTK calls go to the shell's loop; the shell outlives it.
std::unique_ptr<NoticeSurface> open_gtk_notice_popup(Shell& shell);

}  // namespace pivora::platform::webkit
