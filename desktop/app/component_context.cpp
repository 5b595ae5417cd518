/*
 * Builds the context through which component work gets its paths, manifests, lock and engine
 * client routines. component_context starts from the platform's context, fills in this program's
 * values and finishes with link_engine_client. That second step only sets callbacks, so it can
 * also be applied to a context built elsewhere, provided its processes are already set.
 */
#include "desktop/app/component_context.h"

#include "desktop/app/paths.h"
#include "desktop/engine_client/driver_maintenance.h"
#include "desktop/engine_client/error_texts.h"

namespace pivora::desktop::app {
namespace {

// All component work of this process takes one lock, whichever context it goes through.
std::shared_ptr<std::mutex> process_component_lock() {
  // Created on the first call, which C++ makes thread-safe for a local static; later calls hand
  // out the same mutex.
  static const auto lock = std::make_shared<std::mutex>();
  return lock;
}

}  // namespace

components::ComponentContext component_context(const platform::Context& platform,
                                               std::string engine_manifest,
                                               std::string installers_manifest) {
  components::ComponentContext context = components::make_component_context(platform);
  context.data_dir = data_dir;
  context.resource_dir = engine_resource_dir;
  context.engine_executable = engine_executable_path;
  context.engine_manifest = std::move(engine_manifest);
  context.installers_manifest = std::move(installers_manifest);
  context.control_lock = process_component_lock();
  link_engine_client(context);
  return context;
}

void link_engine_client(components::ComponentContext& context) {
  // Captures the processes pointer rather than the context, so the callback stays valid when the
  // context is moved. Replacing context.processes later does not affect it.
  context.hidmaestro_install = [processes =
                                    context.processes](const std::filesystem::path& engine) {
    return engine_client::hidmaestro_install(*processes, engine);
  };
  context.hidmaestro_uninstall = [processes =
                                      context.processes](const std::filesystem::path& engine) {
    return engine_client::hidmaestro_uninstall(*processes, engine);
  };
  // The exit is classified first and the log path added to a failure afterwards. Exit code 3010,
  // for example, becomes a success with reboot_required set.
  context.installer_outcome =
      [](const std::expected<std::uint32_t, std::string>& exit, std::string_view kind,
         const std::filesystem::path& log) -> std::expected<InstallerResult, std::string> {
    const auto judged = engine_client::installer_error_context(
        engine_client::classify_installer_exit(exit, kind), log);
    if (!judged) return std::unexpected(judged.error());
    return InstallerResult{judged->cancelled, judged->reboot_required, judged->code};
  };
  context.output_reader_error = engine_client::hidhide_output_reader_error;
  context.error_reader_error = engine_client::hidhide_error_reader_error;
}

}  // namespace pivora::desktop::app
