// The binding window: opening it, its state for each window, its progress and its key capture.
// Named here so that every command is known; each refuses with a text naming it until its
// entry is built.

#include "desktop/commands/command_groups.h"

namespace pivora::desktop::commands {
namespace {

constexpr CommandEntry kEntries[] = {
    {"open_binding_window", Execution::task, unavailable},
    {"binding_window_state", Execution::sync, unavailable},
    {"update_binding_window", Execution::task, unavailable},
    {"show_binding_window", Execution::task, unavailable},
    {"batch_capture", Execution::pool, unavailable},
};

}  // namespace

std::span<const CommandEntry> binding_window_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
