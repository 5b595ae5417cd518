#pragma once

// The program's hooks with its command surface: every page's call goes to the command table;
// a name it does not hold is answered as not found.

#include <memory>
#include <mutex>
#include <string>

#include "desktop/commands/dispatch.h"
#include "desktop/policy/tool_hooks.h"

namespace pivora::desktop::commands {

class CommandHooks : public policy::ToolHooks {
 public:
  // The manifests the component bodies check shipped files against.
  CommandHooks(std::string engine_manifest, std::string installers_manifest);

  void invoke(platform::Shell& shell, platform::Invocation call, platform::Reply reply) override;
  // Beside the streaming-overlay source, the update state with the program's own sources.
  void register_entry_states(platform::Shell& shell,
                             std::shared_ptr<app::PendingInstaller> pending) override;
  // The binding windows' events, then the calibration window's.
  void window_event(platform::Shell& shell, const platform::WindowEvent& event) override;

  // The handles of the running program, managed by the shell beside its state; none before the
  // state is managed.
  std::shared_ptr<const CommandHandles> handles(platform::Shell& shell);

 private:
  std::string engine_manifest_;
  std::string installers_manifest_;
  std::mutex lock_;
  std::weak_ptr<const CommandHandles> handles_;
};

}  // namespace pivora::desktop::commands
