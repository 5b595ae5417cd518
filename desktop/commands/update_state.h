#pragma once

// The update state the three update commands share, managed by the shell from the program's
// start: its installation ends the program through the shell's own exit.

#include <memory>

#include "desktop/app/app_state.h"
#include "desktop/updates/updates.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::commands {

// Manages a new update state over `pending` with `config`, whose exit request becomes the shell's
// exit; the state the shell holds afterwards.
std::shared_ptr<updates::Updates> register_update_state(
    platform::Shell& shell, std::shared_ptr<app::PendingInstaller> pending,
    updates::UpdateConfig config);

}  // namespace pivora::desktop::commands
