// The game-calibration window.
// Named here so that every command is known; each refuses with a text naming it until its
// entry is built.

#include "desktop/commands/command_groups.h"

namespace pivora::desktop::commands {
namespace {

constexpr CommandEntry kEntries[] = {
    {"open_calibration_window", Execution::pool, unavailable},
};

}  // namespace

std::span<const CommandEntry> calibration_window_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
