#include "host/commands.h"

#include "host/status_report.h"

namespace pivora::host {

std::expected<CommandOutcome, Error> handle_command(Runtime& rt, Inbound item) {
  if (std::holds_alternative<DesktopClosed>(item.item)) return CommandOutcome::stop;
  if (std::holds_alternative<ProfileChanged>(item.item)) return CommandOutcome::proceed;
  auto& request = std::get<Request>(item.item);
  const bool shutdown = std::holds_alternative<Shutdown>(request.command);
  Reply reply{request.id, shutdown, std::nullopt, std::nullopt};
  if (!shutdown) reply.error = "引擎未运行";
  if (auto queued = queue_event(rt.events, std::move(reply)); !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  publish_status(rt);
  return shutdown ? CommandOutcome::stop : CommandOutcome::proceed;
}

void fault_session(Runtime& rt, const std::string& message) {
  rt.status.state = "faulted";
  rt.status.message = message;
  publish_status(rt);
}

std::expected<void, Error> refresh_devices(Runtime&) { return {}; }

}  // namespace pivora::host
