// The editors' previews.
// Named here so that every command is known; each refuses with a text naming it until its
// entry is built.

#include "desktop/commands/command_groups.h"

namespace pivora::desktop::commands {
namespace {

constexpr CommandEntry kEntries[] = {
    {"preview_motion_filter", Execution::pool, unavailable},
    {"preview_motion_stability", Execution::pool, unavailable},
    {"preview_gyro_acceleration", Execution::pool, unavailable},
    {"preview_stick_mouse_response", Execution::sync, unavailable},
    {"preview_right_stick_curve", Execution::task, unavailable},
    {"split_bezier_curve", Execution::task, unavailable},
    {"preview_bezier_travel", Execution::sync, unavailable},
    {"preview_flick_release", Execution::pool, unavailable},
};

}  // namespace

std::span<const CommandEntry> preview_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
