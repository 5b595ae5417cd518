#include "platform/sim/pnputil_sim.h"

#include "pivora/platform/device_setup.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

bool is(const std::string& arg, std::string_view word) {
  return same_name(arg, word);
}

// Exit codes as the tool gives them: 0 done, 5 access denied, 87 a bad command line, and a
// setup-API error's low bits when removal fails.
int remove_device(const std::filesystem::path& data_dir, const std::string& instance_id) {
  if (!process_elevated()) return 5;
  auto setup = open_device_setup(data_dir);
  auto list = setup->create_info_list(std::nullopt);
  if (!list) return 1;
  if ((*list)->open_device_info(instance_id) != 0) return 0x20B;  // no such device
  return (*list)->remove_device() == 0 ? 0 : 1;
}

}  // namespace

std::filesystem::path pnputil_path(const std::filesystem::path& data_dir) {
  return sim_windows_directory(data_dir) / "System32" / "pnputil.exe";
}

int run_pnputil(const std::filesystem::path& data_dir, const std::vector<std::string>& arguments) {
  if (arguments.size() >= 2 && is(arguments[0], "/remove-device")) {
    return remove_device(data_dir, arguments[1]);
  }
  return 87;
}

}  // namespace pivora::platform::sim
