// The setup programs of the three outside drivers as the stand-ins have them: run elevated with
// their silent switches, each installs its driver into the simulated Windows of the data
// directory (services, installer registrations, registry, device table and driver state), so
// that detection, removal and repair find it as they find the real one, and writes its log.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pivora::platform::sim {

// Which driver a setup program installs: "hidhide", "vigem" or "usbip".
//   hidhide: the running service "HidHide", the Windows Installer product "HidHide" (upgrade code
//            {8822CC70-E2A5-4CB7-8F14-E27101150A1D}), the driver's control device and its
//            command-line client (a copy of this program, see `run_hidhide_client`);
//   vigem:   the running service "ViGEmBus", the product "ViGEm Bus Driver" (upgrade code
//            {67175F6C-AA18-43A7-AE60-2FC3FD10BF79}) and the bus's interface;
//   usbip:   the running services "usbip2_ude" and "usbip2_filter", the setup's registration
//            under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall and the virtual host
//            controller's node with its interface.
// The installer products list what msiexec's removal takes away with them.
//
// `arguments` are the command line after the program: "/L*V" LOG (hidhide, vigem) or
// "/LOG=" LOG (usbip) names the log, which is written whatever the outcome. The exit code: 0 once
// installed (again over an installation already there), else 1 (not elevated, an unknown kind, a
// state file that cannot be written), the reason in the log.
int run_driver_setup(std::string_view kind, std::span<const std::string> arguments);

// HidHide's setup program copied to HidHide's client ("HidHideCLI.exe" under the simulated
// machine's program files): the client's run (`run_hidhide_cli`) on the machine whose folders
// hold it, its report on standard output and its complaints on standard error.
bool runs_as_hidhide_client();
int run_hidhide_client(std::span<const std::string> arguments);

}  // namespace pivora::platform::sim
