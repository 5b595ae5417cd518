/*
 * Routes page calls to the command table and window events to their handlers. A call is first
 * looked up by name, then given the shared handles, which are built on first use from the state
 * the shell manages. The shell owns those handles and the hooks keep only a weak reference, so
 * calls fail cleanly until the state exists.
 */
#include "desktop/commands/command_hooks.h"

#include <utility>

#include "desktop/app/app_state.h"
#include "desktop/app/component_context.h"
#include "desktop/commands/calibration_window_opening.h"
#include "desktop/commands/update_state.h"
#include "desktop/context/chosen_paths.h"
#include "pivora/platform/context.h"

namespace pivora::desktop::commands {

inline constexpr char kStateNotReady[] = "application state is not managed yet";

CommandHooks::CommandHooks(std::string engine_manifest, std::string installers_manifest)
    : engine_manifest_(std::move(engine_manifest)),
      installers_manifest_(std::move(installers_manifest)) {}

std::shared_ptr<const CommandHandles> CommandHooks::handles(platform::Shell& shell) {
  std::lock_guard hold(lock_);
  // Succeeds as long as the shell, or a running command, still holds the handles.
  if (auto cached = handles_.lock()) return cached;
  // The shell owns the handles, as it owns the state they reach; the state holds these hooks, so
  // a strong reference kept here would keep the state, the engine client and the hooks alive in
  // a cycle after the shell has gone.
  auto state = shell.state<app::AppState>();
  // Nothing is cached here, so a later call tries again.
  if (!state) return nullptr;
  auto made = std::make_shared<CommandHandles>();
  made->shell = &shell;
  made->runtime = &shell.runtime();
  made->chosen = shell.state<context::ChosenPaths>();
  if (!made->chosen) made->chosen = std::make_shared<context::ChosenPaths>();
  made->components = std::make_shared<const components::ComponentContext>(app::component_context(
      platform::Context(state->data_dir()), engine_manifest_, installers_manifest_));
  made->state = std::move(state);
  // A refused manage means the shell already holds handles; those are used, so all callers share
  // one set.
  if (!shell.manage(made)) made = shell.state<CommandHandles>();
  handles_ = made;
  return made;
}

void CommandHooks::register_entry_states(platform::Shell& shell,
                                         std::shared_ptr<app::PendingInstaller> pending) {
  policy::ToolHooks::register_entry_states(shell, pending);
  (void)register_update_state(shell, std::move(pending), updates::program_update_config());
}

void CommandHooks::window_event(platform::Shell& shell, const platform::WindowEvent& event) {
  ToolHooks::window_event(shell, event);
  calibration_window_event(shell, event);
}

void CommandHooks::invoke(platform::Shell& shell, platform::Invocation call,
                          platform::Reply reply) {
  // Checked before the handles, so an unknown name is answered as not found even before the state
  // is managed.
  if (!find_command(call.command)) {
    reply.not_found();
    return;
  }
  auto ready = handles(shell);
  if (!ready) {
    reply.reject(kStateNotReady);
    return;
  }
  (void)dispatch_command(std::move(ready), std::move(call), reply);
}

}  // namespace pivora::desktop::commands
