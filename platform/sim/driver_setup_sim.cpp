/*
 * Runs a driver's simulated setup: it opens the log the command line names, checks for elevation,
 * finds the data directory and installs the kind's services, registrations and driver state there.
 * Inside, a returned text means failure and nullopt means success; run_driver_setup turns that
 * into the log's last line and the exit code. Started under the client's file name, the same
 * program instead finds its machine from its own location and hands its arguments to
 * run_hidhide_cli.
 */
#include "platform/sim/driver_setup_sim.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "codec/utf16.h"
#include "pivora/platform/context.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "platform/sim/device_nodes_sim.h"
#include "platform/sim/hidhide_sim.h"
#include "platform/sim/registry_sim.h"
#include "platform/sim/services_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/vigem_sim.h"

namespace pivora::platform::sim {
namespace {

constexpr int kSetupFailed = 1;

// The stand-ins' own product codes; the upgrade codes and names are those detection looks for.
constexpr char kHidHideProduct[] = "{D5B2A7C1-6F3E-4B8A-9C21-7E4F0A3B5D61}";
constexpr char kVigemProduct[] = "{3A9E5F27-C8D4-4E1B-B6A0-52F7D9C3E814}";
constexpr char kUsbipSetupKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{199505b0-b93d-4521-a8c7-897818e0205a}_is1";
constexpr char kVhciNode[] = "ROOT\\USBIP_WIN2\\0000";
constexpr char kVhciInterfaceClass[] = "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}";

// The log the command line names: the argument after "/L*V", or what follows "/LOG=".
std::optional<std::filesystem::path> log_path(std::span<const std::string> arguments) {
  // The first argument that names a log wins.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A "/L*V" at the very end has no path after it and is passed over.
    if (same_name(a, "/L*V") && i + 1 < arguments.size()) return arguments[i + 1];
    // The size test leaves out a bare "/LOG=", which would name an empty path; "/LOG=a.txt" gives
    // "a.txt".
    if (a.size() > 5 && same_name(std::string_view(a).substr(0, 5), "/LOG=")) return a.substr(5);
  }
  return std::nullopt;
}

// Builds the bytes of a registry string: UTF-16 units with the closing zero, low byte first, so
// "A" becomes 41 00 00 00 in hexadecimal.
RegValue string_value(std::string_view text) {
  std::vector<char16_t> units;
  codec::append_utf16(units, text);
  units.push_back(0);
  RegValue value{RegType::Sz, {}};
  for (const char16_t unit : units) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return value;
}

// An empty path stands for an unknown executable: it does not match the client's file name, and
// machine_of finds no machine for it.
std::filesystem::path own_program() {
  return current_executable().value_or(std::filesystem::path());
}

// The data directory of the simulated machine whose folders hold the program: the parent of the
// "platform-sim" folder above it.
std::optional<std::filesystem::path> machine_of(const std::filesystem::path& program) {
  // Climbs one folder at a time; has_relative_path turns false at the root and on an empty path,
  // which ends the walk. A program at /d/platform-sim/x64/p gives /d.
  for (auto at = program.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (at.filename() == "platform-sim") return at.parent_path();
  }
  return std::nullopt;
}

// Installs the kind's driver; the failure's text.
std::optional<std::string> install(std::string_view kind, const std::filesystem::path& data_dir) {
  if (kind == "hidhide") {
    install_running_service(data_dir, "HidHide");
    register_installer_product(data_dir, {kHidHideProduct,
                                          "{8822CC70-E2A5-4CB7-8F14-E27101150A1D}",
                                          "HidHide",
                                          {"HidHide"},
                                          {"hidhide.json"}});
    if (!install_hidhide_driver(data_dir)) return "the HidHide driver state cannot be written";
    // HidHide's client, which this program also is (its name tells which it acts as).
    const auto client = hidhide_cli_path(data_dir);
    // Both file steps report through this one error code: the copy is skipped when the folders
    // could not be made, and the check after it catches either failure.
    std::error_code ec;
    std::filesystem::create_directories(client.parent_path(), ec);
    if (!ec) {
      // Overwriting lets the setup run again over a client that is already there.
      std::filesystem::copy_file(own_program(), client,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (ec) return fmt::format("{} cannot be written: {}", client.string(), ec.message());
    return std::nullopt;
  }
  if (kind == "vigem") {
    install_running_service(data_dir, "ViGEmBus");
    register_installer_product(data_dir, {kVigemProduct,
                                          "{67175F6C-AA18-43A7-AE60-2FC3FD10BF79}",
                                          "ViGEm Bus Driver",
                                          {"ViGEmBus"},
                                          {"vigem.json"}});
    install_vigem_bus(data_dir);
    return std::nullopt;
  }
  if (kind == "usbip") {
    install_running_service(data_dir, "usbip2_ude");
    install_running_service(data_dir, "usbip2_filter");
    const auto registry = make_registry(data_dir);
    // A code of 0 is success; with another code the setup stops here, before the device node is
    // added.
    if (const auto code =
            registry->set_value(kUsbipSetupKey, "DisplayName", string_value("usbip-win2 0.9.8.1"));
        code != 0) {
      return fmt::format("the setup's registration cannot be written (Windows {})", code);
    }
    add_root_device(data_dir, kVhciNode, "usbip-win2 Virtual Host Controller Interface",
                    kVhciInterfaceClass);
    return std::nullopt;
  }
  return fmt::format("unknown driver \"{}\"", kind);
}

}  // namespace

int run_driver_setup(std::string_view kind, std::span<const std::string> arguments) {
  // Stays empty when the command line names no log. A log that cannot be opened does not stop the
  // setup either, since say then drops its lines.
  std::optional<std::ofstream> log;
  if (const auto path = log_path(arguments)) log.emplace(*path, std::ios::trunc);
  const auto say = [&](const std::string& line) {
    if (log && *log) *log << line << '\n';
  };
  say(fmt::format("Pivora stand-in setup of the {} driver", kind));
  // Comes after the log is opened, so that the refusal is recorded, and before the simulated
  // machine is touched.
  if (!process_elevated()) {
    say("This setup needs administrator rights.");
    return kSetupFailed;
  }
  const auto data_dir = data_directory();
  if (!data_dir) {
    say(data_dir.error());
    return kSetupFailed;
  }
  if (const auto failed = install(kind, data_dir->path)) {
    say("Installation failed: " + *failed);
    return kSetupFailed;
  }
  say("Installed into " + sim_dir(data_dir->path).string());
  return 0;
}

bool runs_as_hidhide_client() {
  // Decides by the file name alone, so the copy that install makes at hidhide_cli_path acts as the
  // client while the setup program keeps its own role.
  return own_program().filename() == kHidHideCliFile;
}

int run_hidhide_client(std::span<const std::string> arguments) {
  const auto data_dir = machine_of(own_program());
  if (!data_dir) {
    std::fputs("HidHideCLI: not installed on a simulated machine\n", stderr);
    return 1;
  }
  const HidHideCliRun run = run_hidhide_cli(*data_dir, arguments);
  // Written by length and not as a format, so percent signs and line ends in device names or paths
  // go out as they are.
  std::fwrite(run.output.data(), 1, run.output.size(), stdout);
  std::fwrite(run.errors.data(), 1, run.errors.size(), stderr);
  return run.exit_code;
}

}  // namespace pivora::platform::sim
