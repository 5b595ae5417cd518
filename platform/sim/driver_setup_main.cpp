// One of the stand-ins' driver setup programs; the build makes one for each driver
// (PIVORA_SIM_SETUP_KIND names it) and ships it beside the desktop program under the name of the
// real setup program.
#include <string>
#include <vector>

#include "platform/sim/driver_setup_sim.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // HidHide's setup installs itself as HidHide's client too.
  if (pivora::platform::sim::runs_as_hidhide_client()) {
    return pivora::platform::sim::run_hidhide_client(arguments);
  }
  return pivora::platform::sim::run_driver_setup(PIVORA_SIM_SETUP_KIND, arguments);
}
