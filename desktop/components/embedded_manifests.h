#pragma once

// The two manifests the build writes from the files it delivers (pivora_desktop_manifests): the
// engine's ("files": the engine program, then the SDL3 library beside it) and the driver
// installers' (the setup programs delivered in "drivers" beside the program, on Linux the
// stand-ins' own).

#include <string_view>

namespace pivora::desktop::components {

std::string_view engine_integrity_manifest();
std::string_view driver_installers_manifest();

}  // namespace pivora::desktop::components
