// The stand-in of the HIDMaestro virtual-HID driver, as Windows runs it for the devices bound to
// it: it serves the shared-memory channels of controller indices 0 to 15 the way the driver
// does (its status word with the version handshake and the release protection, and the
// acknowledgement of every complete input report), and a keyboard's or a mouse's reports (told
// by the report descriptor in "SOFTWARE\HIDMaestro\Controller<n>") reach the stand-in desktop as
// the keys and mouse input Windows would deliver. Pads' reports are taken and acknowledged.
//
// It runs only when the driver was installed through the stand-in pnputil.exe (the driver store
// of platform-sim/driver-store.json holds "hidmaestro.inf"), on a thread of the process that
// binds a device node, from the first binding until that process ends, since the devices are that
// process's own.
#pragma once

#include <filesystem>

namespace pivora::platform::sim {

// Starts the driver's thread for the data directory once per process, if the driver is
// installed there; later calls do nothing.
void start_hidmaestro_driver_sim(const std::filesystem::path& data_dir);

}  // namespace pivora::platform::sim
