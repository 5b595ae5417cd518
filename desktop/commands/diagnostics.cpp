/*
 * Serves the main window's requests by reading the application state and passing the result on to
 * the store, the notice or the platform. An export passes its checks in order (file name, chosen
 * path, rendering, write), and the first failure ends it with its text as the error. Opening a
 * location branches on an exact kind string: folders and web pages go through the shell, while
 * tools are looked up and spawned as programs.
 */
#include "desktop/commands/diagnostics.h"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "codec/json_repr.h"
#include "codec/json_value.h"
#include "desktop/app/workspace.h"
#include "desktop/components/hidhide_cli.h"
#include "desktop/context/build_settings.h"
#include "desktop/notice/notice.h"
#include "pivora/platform/processes.h"

namespace pivora::desktop::commands {

std::expected<nlohmann::json, std::string> workspace(const app::AppState& state) {
  return app::workspace_snapshot(state);
}

std::string diagnostics_text(const EngineSnapshot& snapshot, std::string_view version) {
  nlohmann::json report = nlohmann::json::object();
  report["snapshot"] = snapshot.serialize_value();
  report["version"] = std::string(version);
  // The repr spelling of numbers, so the file reads the same as other JSON tools would write it.
  return codec::to_json_pretty_repr(codec::from_json_value(report));
}

std::expected<void, std::string> export_diagnostics(const app::AppState& state,
                                                    const context::ChosenPaths& chosen,
                                                    std::string_view path) {
  // Nothing is read before the name is checked; ".json" alone is a name without an extension.
  if (std::filesystem::path(path).filename().extension() != ".json") {
    // The match is case-sensitive, so "report.JSON" is refused; "dir.json/" is too, because a
    // trailing slash leaves an empty filename.
    return std::unexpected(kSaveAsJson);
  }
  // A path recorded for opening does not pass here: the kind must be save.
  auto destination = chosen.require(path, platform::ChosenKind::save);
  if (!destination) return std::unexpected(destination.error());
  // The whole text is rendered from one snapshot before the store is called.
  const std::string text =
      diagnostics_text(state.engine->snapshot(), context::build_settings().version);
  auto written = state.store.write(*destination, text);
  if (!written) return std::unexpected(written.error().render());
  return {};
}

std::expected<void, std::string> preview_overlay(const app::AppState& state) {
  // One copy both selects the profile and configures the notice, so the two agree even if the
  // settings change meanwhile.
  const Settings settings = state.settings_copy();
  const auto entry = state.load_profile(settings.selected_profile);
  const std::string text = entry ? entry->profile.name : std::string(kSampleNoticeText);
  return notice::show_configuration_notice(*state.notice, settings, text);
}

namespace {

// Success means the program was started; its exit status is not reported.
std::expected<void, std::string> start_tool(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  auto started = platform::spawn_detached(program, arguments);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<void, std::string> open_page(platform::Shell& shell, std::string_view kind,
                                           std::string_view address) {
  // A build may leave an address empty; the error then names the kind and the shell is not called.
  if (address.empty()) {
    return std::unexpected("No web address is configured for \"" + std::string(kind) + "\"");
  }
  return shell.open_location(address);
}

}  // namespace

std::expected<void, std::string> open_location(const app::AppState& state, platform::Shell& shell,
                                               const components::ComponentContext& components,
                                               std::string_view kind) {
  const auto& pages = context::build_settings();
  if (kind == "profiles") return shell.open_location((state.data_dir() / "profiles").string());
  if (kind == "data") return shell.open_location(state.data_dir().string());
  if (kind == "community") return open_page(shell, kind, pages.community_page);
  if (kind == "releases") return open_page(shell, kind, pages.releases_page);
  if (kind == "usbip") return open_page(shell, kind, pages.usbip_page);
  if (kind == "hidhide") {
    const auto client = components::hidhide_install_dir(components, components::kHidHideClientName);
    if (!client) return std::unexpected(kHidHideToolMissing);
    return start_tool(*client, {});
  }
  if (kind == "gamepads") {
    const auto root = components.environment ? components.environment("SystemRoot") : std::nullopt;
    // Unset and empty count alike: an empty root would otherwise give the relative path
    // System32/control.exe, resolved against the current directory.
    if (!root || root->empty()) return std::unexpected(kNoWindowsDirectory);
    return start_tool(std::filesystem::path(*root) / "System32" / "control.exe", {"joy.cpl"});
  }
  return std::unexpected(kUnknownLocation);
}

}  // namespace pivora::desktop::commands
