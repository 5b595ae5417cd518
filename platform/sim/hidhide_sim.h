// The stand-in for HidHide's control device "\\.\HidHide": the driver's state in
// platform-sim/hidhide.json (format in README.md beside this file), re-read on every call, so
// that the processes sharing a data directory see one driver.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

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

}  // namespace pivora::platform::sim
