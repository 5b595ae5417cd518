// The state the windows poll, the settings, the overlays and the diagnostics.
// Named here so that every command is known; each refuses with a text naming it until its
// entry is built.

#include "desktop/commands/command_groups.h"

namespace pivora::desktop::commands {
namespace {

constexpr CommandEntry kEntries[] = {
    {"snapshot", Execution::sync, unavailable},
    {"workspace", Execution::pool, unavailable},
    {"export_diagnostics", Execution::pool, unavailable},
    {"open_location", Execution::pool, unavailable},
    {"controller_overlay_state", Execution::sync, unavailable},
    {"controller_overlay_displays", Execution::sync, unavailable},
    {"controller_overlay_ready", Execution::sync, unavailable},
    {"obs_source_info", Execution::sync, unavailable},
    {"preview_overlay", Execution::pool, unavailable},
    {"save_settings", Execution::pool, unavailable},
};

}  // namespace

std::span<const CommandEntry> state_settings_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
