// What the WebKit backend shows its tests: a picture of a window's page, and how many
// navigations it refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform::webkit_testing {

// Saves the visible part of the window's page as PNG and then calls `done` on the loop thread
// with an empty text and the colour of the picture's centre (0xRRGGBB), or with the reason it
// could not. Fails at once for a shell that is not WebKit's.
void save_snapshot(Shell& shell, std::string_view label, const std::filesystem::path& png,
                   std::function<void(std::string, std::uint32_t)> done);

// Saves a plain window as PNG once its next frame has been drawn, then calls `done` on the loop
// thread with an empty text and the colour 2 pixels in from its top-left corner (0xRRGGBB), or
// with the reason it could not.
void save_window_snapshot(Shell& shell, std::string_view label, const std::filesystem::path& png,
                          std::function<void(std::string, std::uint32_t)> done);

// A left click at (x, y) physical pixels inside a window's client area, through the display.
void click_window(Shell& shell, std::string_view label, int x, int y);

// Navigations refused since the process started.
int refused_navigations();

}  // namespace pivora::platform::webkit_testing
