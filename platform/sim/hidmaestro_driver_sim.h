// The stand-in of the HIDMaestro virtual-HID driver, as Windows runs it for the devices bound to
// it: it serves the shared-memory channels of controller indices 0 to 15 the way the driver
// does (its status word with the version handshake and the release protection, and the
// acknowledgement of every complete input report), and a keyboard's or a mouse's reports (told
// by the report descriptor in "SOFTWARE\HIDMaestro\Controller<n>") reach the stand-in desktop as
// the keys and mouse input Windows would deliver. Pads' reports are taken and acknowledged.
//
// It runs only when the driver was installed through the stand-in pnputil.exe (the driver store
// of platform-sim/driver-store.json holds "hidmaestro.inf"), in the process that binds a device
// node, from the first binding until that process ends, since the devices are that process's own.
// As the driver does, it reads a device's input slot when the device's input event fires and
// acknowledges the report at once; the desktop gets the report afterwards, in order, so that
// writing its state files never holds up the acknowledgement the engine waits for. A device is
// served from its version block on (its identity tells a device replaced at the same index), and
// a binding makes the driver look for new devices at once.
#pragma once

#include <filesystem>

namespace pivora::platform::sim {

// Starts the driver for the data directory once per process, if the driver is installed there;
// later calls for that directory make it look for new devices.
void start_hidmaestro_driver_sim(const std::filesystem::path& data_dir);

}  // namespace pivora::platform::sim
