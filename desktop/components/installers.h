#pragma once

// Installing the outside drivers: HidHide, ViGEmBus and usbip-win2 by their own setup programs
// from the "drivers" folder, each checked against the installers manifest compiled into the
// program and held open while it runs; HIDMaestro by the engine program's elevated helper. Every
// installer goes through the elevation prompt, runs only over a component the removal probe
// finds missing, and ends in an installer result (done, cancelled or needing a restart).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/components/context.h"
#include "desktop/records/workspace.h"

namespace pivora::desktop::components {

inline constexpr char kUnknownInstaller[] = "Unknown driver installer";
inline constexpr char kInstallerMissing[] = "Bundled driver installer is missing";
inline constexpr char kInvalidInstallerName[] = "Invalid bundled installer filename";
inline constexpr char kAlreadyInstalled[] =
    "The driver is already installed or its state is unknown. Detect again; restart Windows if "
    "the installed driver is not running.";
inline constexpr char kHidMaestroInstalled[] = "HIDMaestro 已安装，请重新检测组件状态";
inline constexpr char kHidMaestroInstallFailed[] = "HIDMaestro 安装失败：";
inline constexpr char kInvalidInstallerLocation[] = "Invalid driver installer location";
inline constexpr char kLaunchFailed[] = "Could not launch driver installer: ";
inline constexpr char kNoProcessHandle[] = "Windows did not return an installer process handle";
inline constexpr char kResultUnreadable[] = "Could not read the driver installer result: ";
inline constexpr char kElevationDeclined[] = "已取消 Windows 管理员授权";

// `kind` is "hidhide", "vigem", "usbip" or "hidmaestro". Holds the component control lock for
// the whole installation (an unknown kind is refused without it).
std::expected<InstallerResult, std::string> install_driver(const ComponentContext& context,
                                                           std::string_view kind);

// How an installer is started: elevated by this program ("runas"), or plainly ("open") for a
// program that asks for elevation itself, as msiexec.exe does.
enum class InstallerVerb : std::uint8_t { runas, open };

// Starts the program with the verb in its own folder and waits for it without a time limit: its
// exit code, 1223 when the user declined the prompt, or the failure's text.
std::expected<std::uint32_t, std::string> run_elevated_installer(
    const ComponentContext& context, const std::filesystem::path& program,
    const std::string& parameters, InstallerVerb verb = InstallerVerb::runas);

// The HIDMaestro helper's outcome as an installer result: a declined prompt is a cancellation
// (1223), any other failure its whole text.
std::expected<InstallerResult, std::string> classify_helper_outcome(
    const std::expected<void, std::string>& outcome);

// "driver-install-" + kind + ".log" in the data directory.
std::expected<std::filesystem::path, std::string> installer_log_path(
    const ComponentContext& context, std::string_view kind);

}  // namespace pivora::desktop::components
