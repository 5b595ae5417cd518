#pragma once

// The output helper: `tessel` started elevated by the engine (or by the desktop program for
// driver maintenance) with a helper switch, the engine's process id and the session token. It
// connects to the pipe the engine serves, checks that the engine is at the other end, waits for
// Begin and then, in output mode, owns the virtual keyboard, mouse and pad for exactly as long
// as the engine lives and talks; in install and uninstall modes it maintains the driver.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "hidmaestro_output/helper_devices.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"

namespace pivora::hidmaestro_output {

enum class HelperMode : std::uint8_t { output, install, uninstall };

inline constexpr std::string_view kOutputMutexName = "Local\\PivoraOutput";
inline constexpr std::chrono::seconds kHandshakeWait{5};

using Check = std::function<std::expected<void, codec::Error>()>;

// What the helper runs on. The clock and the sleep pace every wait, so tests need not wait.
struct HelperHost {
  DeviceServices& devices;
  platform::MonotonicClock& clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> f12_held;
  // The driver's readiness and version checks, its installation and removal.
  Check ensure_driver_ready;
  Check check_driver_version;
  Check install_driver;
  Check uninstall_driver;
  std::function<std::expected<std::unique_ptr<platform::ProcessHandle>, std::string>(std::uint32_t)>
      open_process = platform::open_process;
  std::function<std::expected<std::unique_ptr<platform::SessionPipeClient>, std::uint32_t>(
      std::string_view)>
      open_pipe = platform::open_session_pipe;
  std::function<std::expected<platform::CreatedMutex, std::string>(std::string_view)> create_mutex =
      platform::create_named_mutex;
};

inline constexpr char kOutputStillCleaning[] =
    "另一个引擎或前一输出会话仍在清理，请稍后重新开始映射";
inline constexpr char kDevicesInUse[] =
    "HIDMaestro 仍有虚拟设备正在使用。请先关闭使用这些设备的软件，再卸载。";

// "Local\PivoraOutput", held until the handle is dropped: one output owner per user session.
// `held` is the failure when another process holds it: an output helper does for as long as its
// devices exist, which a removal tells in its own words.
std::expected<std::unique_ptr<platform::NamedMutexHandle>, codec::Error> acquire_output_mutex(
    HelperHost& host, std::string_view held = kOutputStillCleaning);

// The whole life of a helper. Failures after the handshake are also sent to the engine as an
// error reply, before the helper ends.
std::expected<void, codec::Error> run_output_helper(HelperHost& host, std::uint32_t parent_pid,
                                                    std::string_view token, HelperMode mode);

}  // namespace pivora::hidmaestro_output
