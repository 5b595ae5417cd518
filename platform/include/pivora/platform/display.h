// Displays: the monitor that shows the foreground window, its GDI device name and refresh rate,
// and the graphics adapter behind a device name, on which a thread waits for vertical blanks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pivora/platform/context.h"
#include "pivora/platform/device_io.h"

namespace pivora::platform {

// A monitor handle; 0 is none.
using MonitorHandle = std::uintptr_t;

// An opened adapter with its video-present source; closed when dropped.
class DisplayAdapter {
 public:
  virtual ~DisplayAdapter() = default;
  // Returns at the next vertical blank of the source.
  virtual std::expected<void, WindowsError> wait_for_vertical_blank() = 0;
};

class Displays {
 public:
  virtual ~Displays() = default;
  // The monitor nearest the foreground window, or the primary monitor when there is no
  // foreground window.
  virtual MonitorHandle foreground_monitor() = 0;
  // The monitor's GDI device name as the system keeps it (32 characters, zero-padded, e.g.
  // "\\.\DISPLAY1"); none when the monitor's information cannot be read.
  virtual std::optional<std::u16string> device_name(MonitorHandle monitor) = 0;
  // The current mode's refresh rate as the system reports it (0 and 1 mean the hardware
  // default); none when the mode cannot be read.
  virtual std::optional<std::uint32_t> refresh_rate(std::u16string_view device_name) = 0;
  virtual std::expected<std::unique_ptr<DisplayAdapter>, WindowsError> open_adapter(
      std::u16string_view device_name) = 0;
};

inline constexpr std::size_t kGdiDeviceNameLength = 32;

// The displays of this machine. Where Windows' display services do not exist, a stand-in answers
// from the data directory's platform-sim/display.json, with vertical blanks made on the monotonic
// clock.
std::unique_ptr<Displays> open_displays(const Context& platform);

}  // namespace pivora::platform
