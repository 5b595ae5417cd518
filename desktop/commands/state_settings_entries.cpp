// The state the windows poll, the settings, the overlays and the diagnostics. The polled state
// and the overlay's questions are answered on the delivering thread; the rest runs on the
// blocking pool.

#include <memory>

#include <nlohmann/json.hpp>

#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/diagnostics.h"
#include "desktop/commands/reply.h"
#include "desktop/commands/settings_save.h"
#include "desktop/commands/state_commands.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"
#include "pivora/platform/clipboard.h"
#include "pivora/platform/context.h"

namespace pivora::desktop::commands {
namespace {

Prepared snapshot_entry(const Call& call) {
  return Body([handles = call.handles()] { return Outcome(snapshot_reply(*handles->state)); });
}

Prepared workspace_entry(const Call& call) {
  return Body([handles = call.handles()] {
    return reply_with(workspace(handles->state->clone()), serialize_value_response);
  });
}

Prepared export_diagnostics_entry(const Call& call) {
  auto path = call.text("path");
  return Body([handles = call.handles(), path = std::move(path)] {
    return null_reply(export_diagnostics(handles->state->clone(), *handles->chosen, path));
  });
}

Prepared open_location_entry(const Call& call) {
  auto kind = call.text("kind");
  return Body([handles = call.handles(), kind = std::move(kind)] {
    return null_reply(
        open_location(handles->state->clone(), *handles->shell, *handles->components, kind));
  });
}

Prepared controller_overlay_state_entry(const Call& call) {
  return Body([handles = call.handles(), label = call.label()] {
    return reply_with(controller_overlay_state(label, *handles->state),
                      [](const ControllerOverlayState& reply) { return reply.serialize_json(); });
  });
}

Prepared controller_overlay_displays_entry(const Call& call) {
  return Body([handles = call.handles(), label = call.label()] {
    return reply_with(controller_overlay_displays(label, *handles->shell),
                      serialize_overlay_displays);
  });
}

Prepared controller_overlay_ready_entry(const Call& call) {
  return Body([handles = call.handles(), label = call.label()] {
    return null_reply(
        controller_overlay_ready(label, *handles->state, handles->shell->window(label).get()));
  });
}

Prepared obs_source_info_entry(const Call& call) {
  const bool copy = call.boolean("copy");
  return Body([handles = call.handles(), label = call.label(), copy] {
    auto source = handles->shell->state<overlay::RecordingSource>();
    // Registered before any window exists; an empty one reads as a stopped server.
    if (!source) source = std::make_shared<overlay::RecordingSource>();
    const auto clipboard = platform::open_clipboard(platform::Context(handles->state->data_dir()));
    return reply_with(obs_source_info(label, *handles->state, *source, copy, *clipboard),
                      [](const ObsSourceInfo& info) { return info.serialize_json(); });
  });
}

Prepared preview_overlay_entry(const Call& call) {
  return Body(
      [handles = call.handles()] { return null_reply(preview_overlay(handles->state->clone())); });
}

Prepared save_settings_entry(const Call& call) {
  auto settings = call.read("settings", &Settings::deserialize_value);
  return Body([handles = call.handles(), settings = std::move(settings)] {
    return reply_with(save_settings(handles->state->clone(), settings),
                      [](const Settings& stored) { return stored.serialize_json(); });
  });
}

constexpr CommandEntry kEntries[] = {
    {"snapshot", Execution::sync, snapshot_entry},
    {"workspace", Execution::pool, workspace_entry},
    {"export_diagnostics", Execution::pool, export_diagnostics_entry},
    {"open_location", Execution::pool, open_location_entry},
    {"controller_overlay_state", Execution::sync, controller_overlay_state_entry},
    {"controller_overlay_displays", Execution::sync, controller_overlay_displays_entry},
    {"controller_overlay_ready", Execution::sync, controller_overlay_ready_entry},
    {"obs_source_info", Execution::sync, obs_source_info_entry},
    {"preview_overlay", Execution::pool, preview_overlay_entry},
    {"save_settings", Execution::pool, save_settings_entry},
};

}  // namespace

std::span<const CommandEntry> state_settings_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
