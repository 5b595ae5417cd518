// The stand-in for HidHide's control device "\\.\HidHide": the driver's state in
// platform-sim/hidhide.json (format in README.md beside this file), re-read on every call, so
// that the processes sharing a data directory see one driver.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "pivora/platform/device_io.h"

namespace pivora::platform::sim {

// Opens the device with the given access: fails with 2 when HidHide is not installed and with
// 32 while another holder has it open.
std::expected<std::unique_ptr<DeviceHandle>, WindowsError> open_hidhide_device(
    const std::filesystem::path& data_dir, std::uint32_t access);

// Where the stand-in keeps its state under a data directory.
std::filesystem::path hidhide_state_path(const std::filesystem::path& data_dir);

// The driver as its setup program leaves it: installed, with the lists and knobs a state already
// there holds (a new one hides nothing). False when the state file is refused or not written.
bool install_hidhide_driver(const std::filesystem::path& data_dir);

// HidHide's command-line client as its setup installs it, in HidHide's folder under the
// simulated machine's program files.
inline constexpr char kHidHideCliFile[] = "HidHideCLI.exe";
std::filesystem::path hidhide_cli_path(const std::filesystem::path& data_dir);

// What one run of the client printed and its exit code.
struct HidHideCliRun {
  int exit_code = 0;
  std::string output;
  std::string errors;
};

// The client's command line applied, option by option, to the driver's state, which it holds as
// the real client holds the control device (exit 5 while another holder has it; 3 when HidHide is
// not installed; 1 for an unknown option or one without its value, nothing then changed). The
// queries print their report lines ("--cloak-on"/"--cloak-off", "--inv-on"/"--inv-off",
// "--dev-hide "..."" and "--app-reg "...""), each ended by CR LF; "--app-reg", "--app-unreg",
// "--dev-hide" and "--dev-unhide" take a value, "--cloak-on"/"--cloak-off" and
// "--inv-on"/"--inv-off" switch. Like the clients before the controller inventory, "--dev-gaming"
// prints nothing: the caller lists the controllers itself.
HidHideCliRun run_hidhide_cli(const std::filesystem::path& data_dir,
                              std::span<const std::string> arguments);

}  // namespace pivora::platform::sim
