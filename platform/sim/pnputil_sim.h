// The Windows directory of the stand-ins (platform-sim/windows: Temp, INF,
// System32\DriverStore\FileRepository) and its tools: pnputil.exe and msiexec.exe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pivora::platform::sim {

std::filesystem::path sim_windows_directory(const std::filesystem::path& data_dir);
// Gives the Windows directory what Windows always has, so that setup programs and driver staging
// find it in a fresh data directory: Temp, INF and System32 with DriverStore\FileRepository.
// Opening the processes of a data directory does it; what is there already is kept.
void ensure_sim_windows_directory(const std::filesystem::path& data_dir);
// The log of elevated starts: one JSON object a line with "program", "parameters", "arguments"
// (the parameters as split), "working_directory", "declined" and "verb" ("runas" or "open").
std::filesystem::path elevated_start_log(const std::filesystem::path& data_dir);
std::filesystem::path pnputil_path(const std::filesystem::path& data_dir);

// Runs one pnputil command line and returns its exit code: "/add-driver" INF "/install",
// "/delete-driver" oemN.inf "/uninstall" "/force", "/remove-device" ID "/subtree" "/force".
int run_pnputil(const std::filesystem::path& data_dir, const std::vector<std::string>& arguments);

std::filesystem::path msiexec_path(const std::filesystem::path& data_dir);
// Runs one msiexec command line and returns its exit code: "/x" {product code} removes that
// registered product with what it installed (the services and state files its registration
// lists under "removes"): 0, or 1605 for a product that is not registered, 1639 for any other
// command line. msiexec asks for elevation itself; the stand-in counts it granted.
std::uint32_t run_msiexec(const std::filesystem::path& data_dir,
                          const std::vector<std::string>& arguments);

}  // namespace pivora::platform::sim
