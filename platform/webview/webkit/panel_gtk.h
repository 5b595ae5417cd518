// The native panel's GTK widgets, for the WebKit backend.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "pivora/platform/panel_surface.h"

namespace pivora::platform::webkit {

// Replaces the window's content by the panel's container; on the GTK loop only.
std::expected<std::shared_ptr<PanelSurface>, std::string> open_gtk_panel(GtkWindow* window);

}  // namespace pivora::platform::webkit
