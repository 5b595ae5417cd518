// Plugs a physical game controller into the simulated machine of the data directory
// (PIVORA_DATA_DIR): `pivora_sim_plug [HID interface path]`, by default the SDL3 stand-in's
// scripted USB DualSense. Windows lists a plugged controller in its device tree, where automatic
// hiding finds what to hide; `make run` plugs the controller it plays this way.
#include <cstdio>
#include <string>

#include "pivora/platform/context.h"
#include "platform/sim/device_nodes_sim.h"

namespace {

constexpr char kScriptedPad[] =
    R"(\\?\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : kScriptedPad;
  const auto data_dir = pivora::platform::data_directory();
  if (!data_dir) {
    std::fprintf(stderr, "pivora_sim_plug: %s\n", data_dir.error().c_str());
    return 1;
  }
  if (!pivora::platform::sim::plug_hid_controller(data_dir->path, path)) {
    std::fprintf(stderr, "pivora_sim_plug: %s is not a HID interface path\n", path.c_str());
    return 1;
  }
  return 0;
}
