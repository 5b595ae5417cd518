#include "platform/sim/pnputil_sim.h"

#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {

std::filesystem::path pnputil_path(const std::filesystem::path& data_dir) {
  return sim_windows_directory(data_dir) / "System32" / "pnputil.exe";
}

int run_pnputil(const std::filesystem::path&, const std::vector<std::string>&) {
  // Exit code of an unknown command line.
  return 87;
}

}  // namespace pivora::platform::sim
