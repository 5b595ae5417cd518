/*
 * Converts JoyShockMapper text into a profile and, for the import, adds it to the library. Preview
 * and import share one conversion helper, so both give the same failure texts. The import makes
 * its refusals first: conversion, a trial build by the engine, the engine's status and, when a
 * mapping has to stop, the target game. Its last two steps are the ones that act: the stop, then
 * the store.
 */
#include "desktop/commands/legacy_import_commands.h"

#include <mutex>

#include "codec/utf8.h"
#include "desktop/jsm_import/convert.h"
#include "desktop/library_edits/adding.h"
#include "desktop/store/library.h"
#include "desktop/store/settings_store.h"
#include "engine/engine.h"

namespace pivora::desktop::commands {
namespace {

// The converter's failures are shown by their message alone.
std::expected<jsm_import::JsmConversion, std::string> converted(
    std::span<const jsm_import::JsmFile> files) {
  auto report = jsm_import::convert(files);
  if (!report) return std::unexpected(std::move(report.error().message));
  return std::move(*report);
}

// A running mapping is only stopped for an import whose target game would be accepted.
std::expected<void, std::string> check_target_game(
    const app::AppState& state, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name) {
  // The trial runs on a copy that is dropped on return, so the live settings stay as they are
  // whatever the answer.
  Settings copy = state.settings_copy();
  if (auto target = store::resolve_target_game(copy, game_id, new_game_name); !target) {
    return std::unexpected(std::move(target.error().message));
  }
  // Runs after the target is resolved, so that whatever resolving did to the copy is judged by the
  // settings' own rules too.
  if (auto checked = store::validate_settings(copy); !checked) {
    return std::unexpected(checked.error().render());
  }
  return {};
}

}  // namespace

std::expected<jsm_import::JsmConversion, std::string> preview_jsm(
    std::span<const jsm_import::JsmFile> files) {
  return converted(files);
}

std::expected<ProfileEntry, std::string> import_jsm(
    const app::AppState& state, std::span<const jsm_import::JsmFile> files, std::string_view name,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name) {
  // start_mapping takes the same lock, so no start can slip in between reading the status, the
  // stop and the store.
  std::lock_guard control(*state.control_lock);
  auto report = converted(files);
  if (!report) return std::unexpected(std::move(report.error()));
  // Skipped lines alone migrate nothing.
  if (report->converted == 0 && report->approximate == 0) {
    // One approximate line is enough to go on: 0 converted and 1 approximate passes, 0 and 0 with
    // any number of skipped lines ends here.
    return std::unexpected(kNothingToMigrate);
  }
  records::Profile profile = std::move(report->profile);
  // Trimmed before the trial build, so a name of nothing but white space reaches the engine as an
  // empty one and is judged as such.
  profile.name = std::string(codec::trim_white_space(name));
  // The built engine is dropped at once; only whether it can be built counts. Doing this before
  // the stop means a profile the engine refuses never interrupts a running mapping.
  if (auto built = engine::Engine::create(profile); !built) {
    return std::unexpected(built.error().render());
  }

  // One snapshot serves the three decisions below, so they all judge the same moment.
  const protocol::Status status = state.engine->snapshot().status;
  if (status.motion.measuring) return std::unexpected(kFinishTurnMeasurement);
  if (status.binding_capture) return std::unexpected(app::kFinishCaptureFirst);
  if (status.emitting) {
    // Without a game id or a new name there is no target to check. When nothing is emitting the
    // check is skipped as well, and the target goes straight to add_new_profile.
    if (game_id || new_game_name) {
      if (auto target = check_target_game(state, game_id, new_game_name); !target) {
        return std::unexpected(std::move(target.error()));
      }
    }
    // The last step that can fail before storing: if the engine does not accept the stop, its text
    // is returned and no profile is added.
    if (auto stopped = state.engine->send(protocol::Stop{}); !stopped) {
      return std::unexpected(std::move(stopped.error()));
    }
  }
  return library_edits::add_new_profile(state, std::move(profile), game_id, new_game_name);
}

}  // namespace pivora::desktop::commands
