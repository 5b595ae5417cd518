#include "desktop/components/installers.h"

#include <mutex>

#include "desktop/components/component_removal.h"
#include "desktop/components/manifests.h"
#include "pivora/platform/errors.h"

namespace pivora::desktop::components {

namespace {

std::expected<InstallerResult, std::string> install_hidmaestro(const ComponentContext& context) {
  const std::lock_guard lock(*context.control_lock);
  const ComponentState state = context.hidmaestro_driver_state();
  if (state.status != "missing") return std::unexpected(state.error.value_or(kHidMaestroInstalled));
  const auto engine = context.engine_executable();
  if (!engine) return std::unexpected(engine.error());
  // Held open until the helper has answered, so the program that runs is the one checked.
  const auto verified = verify_engine_integrity(*engine, context.engine_manifest);
  if (!verified) return std::unexpected(verified.error());
  auto result = classify_helper_outcome(context.hidmaestro_install(*engine));
  if (!result) return std::unexpected(kHidMaestroInstallFailed + result.error());
  return result;
}

std::optional<ComponentKind> setup_kind(std::string_view kind) {
  if (kind == "hidhide") return ComponentKind::hidhide;
  if (kind == "vigem") return ComponentKind::vigem;
  if (kind == "usbip") return ComponentKind::usbip;
  return std::nullopt;
}

bool is_bare_exe_name(std::string_view file) {
  return file.find_first_of("/\\") == std::string_view::npos && file.size() >= 4 &&
         file.substr(file.size() - 4) == ".exe";
}

std::string installer_parameters(ComponentKind kind, const std::filesystem::path& log) {
  std::string quoted = "\"";
  quoted += log.string();
  quoted += '"';
  if (kind == ComponentKind::usbip) {
    return "/SILENT /TYPE=compact /NORESTART /RESTARTEXITCODE=3010 /LOG=" + quoted;
  }
  return "/exenoui /qn /norestart /L*V " + quoted;
}

}  // namespace

std::expected<std::filesystem::path, std::string> installer_log_path(
    const ComponentContext& context, std::string_view kind) {
  auto dir = context.data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / ("driver-install-" + std::string(kind) + ".log");
}

std::expected<InstallerResult, std::string> install_driver(const ComponentContext& context,
                                                           std::string_view kind) {
  if (kind == "hidmaestro") return install_hidmaestro(context);
  const auto component = setup_kind(kind);
  if (!component) return std::unexpected(kUnknownInstaller);
  const auto manifest = read_manifest(context.installers_manifest);
  if (!manifest) return std::unexpected(manifest.error());
  const auto entry = manifest->installers.find(std::string(kind));
  if (entry == manifest->installers.end()) return std::unexpected(kInstallerMissing);
  const Installer& installer = entry->second;
  if (!is_bare_exe_name(installer.file)) return std::unexpected(kInvalidInstallerName);

  const std::lock_guard lock(*context.control_lock);
  if (probe_removal(context, *component).state.status != "missing") {
    return std::unexpected(kAlreadyInstalled);
  }
  const auto resources = context.resource_dir();
  if (!resources) return std::unexpected(resources.error());
  const auto program = *resources / "drivers" / installer.file;
  // Held open until the installer has ended, so the installer that runs is the one checked.
  const auto verified = verify_shipped_file(program, installer);
  if (!verified) return std::unexpected(verified.error());
  const auto log = installer_log_path(context, kind);
  if (!log) return std::unexpected(log.error());
  std::error_code ec;
  std::filesystem::create_directories(log->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const auto exit =
      run_elevated_installer(context, program, installer_parameters(*component, *log));
  return context.installer_outcome(exit, kind, *log);
}

std::expected<std::uint32_t, std::string> run_elevated_installer(
    const ComponentContext& context, const std::filesystem::path& program,
    const std::string& parameters, InstallerVerb verb) {
  if (!program.has_parent_path()) return std::unexpected(kInvalidInstallerLocation);
  auto& processes = *context.processes;
  auto started = verb == InstallerVerb::runas
                     ? processes.start_elevated_in(program, parameters, program.parent_path())
                     : processes.start_opened_in(program, parameters, program.parent_path());
  if (!started) {
    if (started.error() == platform::kErrorCancelled) return platform::kErrorCancelled;
    return std::unexpected(kLaunchFailed + platform::windows_error_text(started.error()));
  }
  if (!*started) return std::unexpected(kNoProcessHandle);
  auto code = (*started)->wait_exit_code();
  if (!code) return std::unexpected(kResultUnreadable + code.error());
  return *code;
}

std::expected<InstallerResult, std::string> classify_helper_outcome(
    const std::expected<void, std::string>& outcome) {
  if (outcome) return InstallerResult{};
  if (outcome.error().find(kElevationDeclined) != std::string::npos) {
    return InstallerResult{true, false, platform::kErrorCancelled};
  }
  return std::unexpected(outcome.error());
}

}  // namespace pivora::desktop::components
