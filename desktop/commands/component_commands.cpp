/*
 * Reports the state of the driver components and changes HidHide's rules for the engine and the
 * controllers. An action takes the control lock, is refused while mapping gets in its way, then
 * reads the recovery rules and HidHide's present state. Adding writes the recovery rules before
 * HidHide changes; giving back does it the other way round. Either way HidHide is queried again
 * afterwards, and its answer decides success.
 */
#include "desktop/commands/component_commands.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/error.h"
#include "desktop/components/component_status.h"
#include "desktop/components/hidhide_cli.h"
#include "desktop/components/inventory.h"
#include "desktop/components/recovery_rules.h"

namespace pivora::desktop::commands {
namespace {

namespace c = components;

template <class T>
using Result = std::expected<T, std::string>;

// The engine program's path as HidHide lists applications.
Result<std::string> engine_path(const c::ComponentContext& context) {
  const auto engine = context.engine_executable();
  if (!engine) return std::unexpected(engine.error());
  std::error_code ec;
  // The error code overload does not throw; a path that cannot be examined counts as missing too.
  if (!std::filesystem::is_regular_file(*engine, ec)) return std::unexpected(kEngineFileMissing);
  const auto canonical = std::filesystem::canonical(*engine, ec);
  if (ec) return std::unexpected(ec.message());
  return c::normalize_hidhide_path(codec::lossy_utf8(canonical.string()));
}

// Repeats the option before each path: "--dev-hide" with a and b gives --dev-hide a --dev-hide b.
// No paths give no arguments.
std::vector<std::string> option_list(std::string_view option,
                                     const std::vector<std::string>& paths) {
  std::vector<std::string> arguments;
  for (const std::string& path : paths) {
    arguments.emplace_back(option);
    arguments.push_back(path);
  }
  return arguments;
}

// "hide" and "allow": the rules are written before HidHide runs, and HidHide's report afterwards
// must show every change.
Result<void> register_and_hide(const c::ComponentContext& context,
                               const std::filesystem::path& client, c::RecoveryRules rules,
                               const c::HidHideReport& before, bool hide,
                               std::string_view device_id, bool xinput) {
  // An inverse list turns the meaning of a listed application round, so registering the engine
  // would not give it access.
  if (before.inverse) return std::unexpected(kInverseApplicationList);
  const auto engine = engine_path(context);
  if (!engine) return std::unexpected(engine.error());
  std::vector<std::string> hidden;
  if (hide) {
    const auto device = c::find_inventory_device(before.inventory, device_id);
    if (!device) return std::unexpected(device.error());
    auto paths = c::hide_paths_for_device(*device, xinput);
    if (!paths) return std::unexpected(paths.error());
    hidden = std::move(*paths);
  }

  // Recorded only if HidHide did not list the engine before, so the rules do not claim an entry
  // that was already there. It is still passed to --app-reg below in either case.
  if (!c::contains_normalized_path(before.apps, *engine) &&
      !c::contains_normalized_path(rules.apps, *engine)) {
    rules.apps.push_back(*engine);
  }
  std::vector<std::string> arguments = {"--app-reg", *engine};
  if (hide) {
    c::merge_hidhide_entries(rules, before.hidden, std::string(device_id), hidden);
    std::ranges::move(option_list("--dev-hide", hidden), std::back_inserter(arguments));
    arguments.emplace_back("--cloak-on");
  }
  // If HidHide fails after this point, the rules already name what may have been changed, and a
  // later "restore" can take it back.
  if (auto written = c::write_recovery_rules(context, rules); !written) {
    return std::unexpected(written.error());
  }
  if (auto ran = c::hidhide_cli(context, client, arguments); !ran) {
    return std::unexpected(ran.error());
  }
  const auto after = c::query_hidhide_state(context, client);
  if (!after) return std::unexpected(after.error());
  // A run without an error is not enough: the list may have become inverse or lack the engine.
  if (after->inverse || !c::contains_normalized_path(after->apps, *engine)) {
    return std::unexpected(kEngineAccessUnconfirmed);
  }
  if (hide) {
    const bool all_hidden = std::ranges::all_of(hidden, [&](const std::string& path) {
      return c::contains_ignore_ascii_case(after->hidden, path);
    });
    if (!after->enabled || !all_hidden) return std::unexpected(kHideUnconfirmed);
  }
  return {};
}

// "show" and "restore": only paths these controls added and no other recorded controller needs
// are taken off, and the rules forget them only once HidHide no longer lists them.
Result<void> give_back(const c::ComponentContext& context, const std::filesystem::path& client,
                       c::RecoveryRules rules, const std::optional<std::string>& device_id) {
  // No device id, as "restore" passes it, asks for the entries of all recorded devices.
  const c::MatchingEntries chosen = c::collect_matching_entries(rules, device_id);
  // With nothing to unhide HidHide is not run, but the query and the rewriting of the rules below
  // still happen.
  if (!chosen.paths.empty()) {
    if (auto ran = c::hidhide_cli(context, client, option_list("--dev-unhide", chosen.paths));
        !ran) {
      return std::unexpected(ran.error());
    }
  }
  const auto after = c::query_hidhide_state(context, client);
  if (!after) return std::unexpected(after.error());
  const bool still_hidden = std::ranges::any_of(chosen.paths, [&](const std::string& path) {
    return c::contains_ignore_ascii_case(after->hidden, path);
  });
  if (still_hidden) return std::unexpected(kRestoreUnconfirmed);
  // Only the groups and added devices are forgotten; rules.apps stays, since the engine's
  // registration is not taken back here.
  for (const std::string& key : chosen.keys) rules.groups.erase(key);
  std::erase_if(rules.added_devices, [&](const std::string& path) {
    return c::contains_ignore_ascii_case(chosen.paths, path);
  });
  return c::write_recovery_rules(context, rules);
}

// Visibility that is active but no longer requested blocks "hide", "allow" and "show", yet not
// "restore" as long as the engine is not active, so leftovers can still be cleared.
bool refused_while_mapping(const protocol::Status& status, bool restore) {
  if (status.visibility.requested) return true;
  if (restore) return engine_client::engine_active(status);
  return status.visibility.active;
}

}  // namespace

Result<ComponentStatus> component_status(const c::ComponentContext& context,
                                         const app::AppState& state) {
  // The control lock comes before the components lock, here and in component_action; the reverse
  // order in one of them could deadlock.
  std::lock_guard control(*state.control_lock);
  const records::VisibilityStatus visibility = state.engine->snapshot().status.visibility;
  std::lock_guard components(*context.control_lock);
  return c::component_status(context, visibility);
}

Result<ComponentStatus> component_action(const c::ComponentContext& context,
                                         const app::AppState& state, std::string_view action,
                                         std::string_view device_id, bool xinput) {
  std::lock_guard control(*state.control_lock);
  const bool restore = action == "restore";
  if (refused_while_mapping(state.engine->snapshot().status, restore)) {
    return std::unexpected(kStopMappingBeforeRules);
  }
  // The engine gives back its own changes before the desktop's rules are read; any failure other
  // than a missing engine process ends the action with those rules untouched.
  if (restore) {
    // Without an engine process only the desktop's own rules can be given back.
    auto recovered = state.engine->send(protocol::RecoverVisibility{});
    if (!recovered && recovered.error() != engine_client::kEngineNotStarted) {
      return std::unexpected(std::move(recovered.error()));
    }
  }

  std::lock_guard components(*context.control_lock);
  auto rules = c::read_recovery_rules(context);
  if (!rules) return std::unexpected(rules.error());
  const bool nothing_recorded = rules->groups.empty() && rules->added_devices.empty();
  // A "restore" with nothing recorded skips this block, so it succeeds even where HidHide is not
  // installed.
  if (!(restore && nothing_recorded)) {
    const auto client = c::hidhide_install_dir(context, c::kHidHideCliName);
    if (!client) return std::unexpected(kInstallHidHideFirst);
    const auto before = c::query_hidhide_state(context, *client);
    if (!before) return std::unexpected(before.error());
    Result<void> done;
    if (action == "hide" || action == "allow") {
      done = register_and_hide(context, *client, std::move(*rules), *before, action == "hide",
                               device_id, xinput);
    } else if (action == "show") {
      done = give_back(context, *client, std::move(*rules), std::string(device_id));
    } else if (restore) {
      done = give_back(context, *client, std::move(*rules), std::nullopt);
    } else {
      // Reached only after the checks above, so an unknown action without HidHide installed gets
      // kInstallHidHideFirst instead.
      return std::unexpected(kUnknownControlAction);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return c::component_status(context, std::nullopt);
}

}  // namespace pivora::desktop::commands
