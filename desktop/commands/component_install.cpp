#include "desktop/commands/component_install.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "desktop/components/component_removal.h"
#include "desktop/components/hide_session.h"
#include "desktop/components/installers.h"
#include "desktop/components/manifests.h"
#include "desktop/engine_client/error_texts.h"
#include "hiding/hiding_record.h"

namespace pivora::desktop::commands {
namespace {

namespace c = components;

template <class T>
using Result = std::expected<T, std::string>;

// Whether the engine's hiding recovery record is still in the data directory.
Result<bool> hiding_record_exists(const app::AppState& state) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(state.data_dir() / hiding::kRecordFileName, ec);
  if (ec) return engine_client::io_error_text(std::unexpected(ec));
  return engine_client::io_error_text(exists);
}

bool route_matches(const c::RemovalMethod& route, UninstallMethod method) {
  switch (route.kind) {
    case c::RemovalMethod::Kind::msi:
    case c::RemovalMethod::Kind::helper:
      return method == UninstallMethod::direct;
    case c::RemovalMethod::Kind::windows:
      return method == UninstallMethod::windows;
    case c::RemovalMethod::Kind::nothing:
      return false;
  }
  return false;
}

// Before HidHide goes, the engine gives back what its hiding session (or a record it left) holds.
Result<void> recover_before_removing_hidhide(const app::AppState& state) {
  const records::VisibilityStatus visibility = state.engine->snapshot().status.visibility;
  if (visibility.requested) return std::unexpected(kStopBeforeUninstall);
  bool recover = visibility.active;
  if (!recover) {
    const auto exists = hiding_record_exists(state);
    if (!exists) return std::unexpected(exists.error());
    recover = *exists;
  }
  if (!recover) return {};
  auto recovered = state.engine->send(protocol::RecoverVisibility{});
  if (recovered) return {};
  return std::unexpected(*engine_client::restore_visibility_error(recovered.error()));
}

Result<InstallerResult> uninstall_product(const c::ComponentContext& context,
                                          const platform::Guid& product) {
  const auto system = context.processes->system_directory();
  if (!system) return std::unexpected(kSystemDirectoryUnavailable);
  // msiexec.exe asks for elevation itself, so it is opened rather than started elevated.
  const auto exit = c::run_elevated_installer(
      context, *system / "msiexec.exe", "/x " + platform::format_guid(product) + " /norestart",
      c::InstallerVerb::open);
  // A removal has no component-specific codes: "msiexec" matches none of the installers' kinds.
  const auto judged = engine_client::classify_installer_exit(exit, "msiexec");
  if (!judged) return std::unexpected(judged.error());
  return InstallerResult{judged->cancelled, judged->reboot_required, judged->code};
}

Result<InstallerResult> uninstall_hidmaestro(const c::ComponentContext& context) {
  const auto engine = context.engine_executable();
  if (!engine) return std::unexpected(engine.error());
  // The checked file stays open while the helper runs, so the checked bytes are the ones run.
  const auto checked = c::verify_engine_integrity(*engine, context.engine_manifest);
  if (!checked) return std::unexpected(checked.error());
  return c::classify_helper_outcome(context.hidmaestro_uninstall(*engine));
}

}  // namespace

Result<InstallerResult> install_component(const c::ComponentContext& context,
                                          const app::AppState& state, std::string_view kind) {
  std::lock_guard control(*state.control_lock);
  if (state.engine_active()) return std::unexpected(kStopBeforeInstall);
  return c::install_driver(context, kind);
}

Result<InstallerResult> uninstall_component(platform::Shell& shell,
                                            const c::ComponentContext& context,
                                            const app::AppState& state, ComponentKind kind,
                                            UninstallMethod method) {
  std::lock_guard control(*state.control_lock);
  if (state.engine_active()) return std::unexpected(kStopBeforeUninstall);
  std::lock_guard components(*context.control_lock);
  const c::RemovalProbe probe = c::probe_removal(context, kind);
  // The page acted on a status that no longer holds.
  if (!route_matches(probe.method, method)) return std::unexpected(kInstallStateChanged);
  if (kind == ComponentKind::hidhide) {
    if (auto recovered = recover_before_removing_hidhide(state); !recovered) {
      return std::unexpected(std::move(recovered.error()));
    }
  }
  switch (probe.method.kind) {
    case c::RemovalMethod::Kind::msi:
      return uninstall_product(context, probe.method.product_code);
    case c::RemovalMethod::Kind::helper:
      return uninstall_hidmaestro(context);
    case c::RemovalMethod::Kind::windows:
      if (auto opened = shell.open_location(kAppsSettingsPage); !opened) {
        return std::unexpected(std::move(opened.error()));
      }
      return InstallerResult{};
    case c::RemovalMethod::Kind::nothing:
      break;
  }
  return std::unexpected(kInstallStateChanged);
}

Result<RepairResult> repair_hidhide(const c::ComponentContext& context,
                                    const app::AppState& state) {
  std::lock_guard control(*state.control_lock);
  if (state.engine_active() || state.engine->snapshot().status.visibility.requested) {
    return std::unexpected(kStopBeforeRepair);
  }
  if (c::probe_removal(context, ComponentKind::hidhide).state.status == "missing") {
    // The installation takes the component control lock itself.
    const auto installed = c::install_driver(context, "hidhide");
    if (!installed) return std::unexpected(installed.error());
    if (installed->cancelled) return RepairResult{kRepairCancelled, installed->reboot_required};
    if (installed->reboot_required) return RepairResult{kRepairNeedsRestart, true};
  }

  std::lock_guard components(*context.control_lock);
  const c::RemovalProbe probe = c::probe_removal(context, ComponentKind::hidhide);
  const c::HideSessionStatus hiding = c::hide_session_state(context, probe.state, std::nullopt);
  const auto record = hiding_record_exists(state);
  if (!record) return std::unexpected(record.error());
  const EngineSnapshot snapshot = state.engine->snapshot();
  const records::VisibilityStatus& visibility = snapshot.status.visibility;
  const bool recovery_needed = *record || visibility.active || visibility.error.has_value();

  if (hiding.state.status != "running" && !(recovery_needed && (hiding.driver || hiding.session))) {
    return std::unexpected(hiding.state.error.value_or(kHidHideNotReady));
  }
  if (recovery_needed) {
    if (!snapshot.engine_ready) return std::unexpected(kRestartEngineFirst);
    if (auto recovered = state.engine->send(protocol::RecoverVisibility{}); !recovered) {
      return std::unexpected(std::move(recovered.error()));
    }
    const auto still = hiding_record_exists(state);
    if (!still) return std::unexpected(still.error());
    if (*still) return std::unexpected(kRecoveryIncomplete);
  }
  if (auto registered = c::check_engine_registration(context); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  if (snapshot.engine_ready && !snapshot.status.ui_navigation) {
    if (auto scanned = state.engine->send(protocol::Scan{}); !scanned) {
      return std::unexpected(*engine_client::hidhide_redetect_error(scanned.error()));
    }
  }
  const bool recovered = *record || visibility.active;
  return RepairResult{recovered ? kRepairRecovered : kRepairReady, false};
}

}  // namespace pivora::desktop::commands
