// Checking, downloading and installing updates.
// Named here so that every command is known; each refuses with a text naming it until its
// entry is built.

#include "desktop/commands/command_groups.h"

namespace pivora::desktop::commands {
namespace {

constexpr CommandEntry kEntries[] = {
    {"check_pivora_update", Execution::task, unavailable},
    {"download_pivora_update", Execution::task, unavailable},
    {"install_pivora_update", Execution::pool, unavailable},
};

}  // namespace

std::span<const CommandEntry> update_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
