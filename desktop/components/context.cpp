#include "desktop/components/context.h"

#include "hiding/lease_helper.h"
#include "hidmaestro_output/readiness.h"

namespace pivora::desktop::components {

ComponentContext make_component_context(const platform::Context& platform) {
  ComponentContext context;
  context.environment = [machine = platform](std::string_view name) {
    return platform::environment_variable(machine, name);
  };
  context.processes = platform::open_processes(platform);
  context.device_nodes = platform::open_device_nodes(platform);
  context.device_io = platform::open_device_io(platform);
  context.registry = platform::open_registry(platform);
  context.services = platform::open_services(platform);
  context.installer_products = platform::open_installer_products(platform);
  context.acquire_mapping_lease = [](std::chrono::milliseconds timeout) {
    return platform::acquire_named_mutex(hiding::kMappingLeaseName, timeout);
  };
  context.hidmaestro_driver_state = [processes = context.processes] {
    // Without a Windows directory no driver store can be read: nothing is installed there.
    const auto windows = processes->windows_directory();
    const auto state = hidmaestro_output::hidmaestro_driver_state(
        tavix::hidmaestro::DriverStore(windows.value_or(std::filesystem::path())));
    return ComponentState{std::string(hidmaestro_output::driver_state_name(state.kind)),
                          state.message};
  };
  return context;
}

}  // namespace pivora::desktop::components
