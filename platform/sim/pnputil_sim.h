// The stand-in for Windows' pnputil.exe and the Windows directory it lives in
// (platform-sim/windows: Temp, INF, System32\DriverStore\FileRepository).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pivora::platform::sim {

std::filesystem::path sim_windows_directory(const std::filesystem::path& data_dir);
// The log of elevated starts: one JSON object a line with "program", "parameters", "arguments"
// (the parameters as split), "working_directory", "declined" and "verb" ("runas" or "open").
std::filesystem::path elevated_start_log(const std::filesystem::path& data_dir);
std::filesystem::path pnputil_path(const std::filesystem::path& data_dir);

// Runs one pnputil command line and returns its exit code: "/add-driver" INF "/install",
// "/delete-driver" oemN.inf "/uninstall" "/force", "/remove-device" ID "/subtree" "/force".
int run_pnputil(const std::filesystem::path& data_dir, const std::vector<std::string>& arguments);

}  // namespace pivora::platform::sim
