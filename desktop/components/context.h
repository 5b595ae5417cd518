#pragma once

// What every component operation works with: the program's paths, the manifests compiled in,
// the platform's services, a clock, and the routines of the engine libraries and of the engine
// client that the operations call. The command bodies build one from the application state;
// tests build one over the platform stand-ins (make_component_context) and replace what they
// need.
//
// The component control lock is a plain mutex: a holder that fails cannot leave it unusable, so
// "Component control lock failed" never arises.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/workspace.h"
#include "pivora/platform/context.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/installer_products.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/services.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"

namespace pivora::desktop::components {

template <class T>
using PathResult = std::expected<T, std::string>;

struct ComponentContext {
  // Paths: the data directory, the folder that holds the engine (and "drivers" with the
  // installers), and the engine program in it.
  std::function<PathResult<std::filesystem::path>()> data_dir;
  std::function<PathResult<std::filesystem::path>()> resource_dir;
  std::function<PathResult<std::filesystem::path>()> engine_executable;

  // The manifests compiled into the program.
  std::string engine_manifest;
  std::string installers_manifest;

  // An environment variable of this process (the program-files folders), none when unset.
  std::function<std::optional<std::string>(std::string_view)> environment;

  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::DeviceNodes> device_nodes;
  std::shared_ptr<platform::DeviceIo> device_io;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::Services> services;
  std::shared_ptr<platform::InstallerProducts> installer_products;
  platform::MonotonicClock* clock = &platform::system_monotonic_clock();

  // Owning the mapping lease with a timed wait (the named mutex the engine's hiding lease helper
  // holds while it controls HidHide).
  std::function<std::expected<platform::OwnedMutex, platform::MutexError>(
      std::chrono::milliseconds)>
      acquire_mapping_lease;

  // HidHide's command-line client: how long it may run and how often it is polled.
  std::chrono::milliseconds cli_time_limit{10000};
  std::chrono::milliseconds cli_poll_period{25};
  // How long registering the engine with HidHide waits for the mapping lease.
  std::chrono::milliseconds registration_lease_wait{1500};

  // The HIDMaestro driver package's state ("missing", "partial", "incompatible", "running").
  std::function<ComponentState()> hidmaestro_driver_state;

  // The engine client's routines (desktop/engine_client, which builds on this library): the
  // elevated HIDMaestro installation and removal; the judgement of an installer's exit code for its
  // kind, with the installation log's path added to a failure (classify_installer_exit, then
  // installer_error_context); and the texts of a failed reader thread of the HidHide client.
  std::function<std::expected<void, std::string>(const std::filesystem::path& engine)>
      hidmaestro_install;
  // The elevated HIDMaestro removal, the same helper in its uninstall mode.
  std::function<std::expected<void, std::string>(const std::filesystem::path& engine)>
      hidmaestro_uninstall;
  std::function<std::expected<InstallerResult, std::string>(
      const std::expected<std::uint32_t, std::string>& exit, std::string_view kind,
      const std::filesystem::path& log)>
      installer_outcome;
  std::function<std::expected<std::string, std::string>(std::optional<std::string>)>
      output_reader_error;
  std::function<std::expected<std::string, std::string>(std::optional<std::string>)>
      error_reader_error;

  // Serialises all component work of this process: installs, removals, repairs, quick controls
  // and status queries. Copies of the context share it.
  std::shared_ptr<std::mutex> control_lock = std::make_shared<std::mutex>();
};

// A context over the platform's services of this build, the system clock, the mapping lease's
// named mutex and the HIDMaestro driver-store check under the Windows directory. Paths,
// manifests and the engine client's routines are left for the caller.
ComponentContext make_component_context(const platform::Context& platform);

}  // namespace pivora::desktop::components
