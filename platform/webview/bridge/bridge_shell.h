// The loopback bridge's seam for tests and the fuzz target: one connection's bytes routed
// without a socket.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform::bridge {

// The bridge shell behind open_bridge_shell, listening but not yet running.
std::expected<std::unique_ptr<Shell>, std::string> make_bridge(ShellSpec spec,
                                                               std::ostream* announce);

// Feeds `bytes` to `shell` (made by make_bridge) as one connection that ends after them, on the
// calling thread, and returns everything the bridge wrote back before closing. Only requests
// that are answered at once are answered.
std::string serve_connection_bytes(Shell& shell, std::string_view bytes);

// The address of a window's page ("http://127.0.0.1:<port>/<token>/<page>"); empty when no
// window has the label.
std::string window_address(Shell& shell, std::string_view label);

}  // namespace pivora::platform::bridge
