#include "desktop/engine_client/driver_maintenance.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/messages.h"
#include "hidmaestro_output/output_session.h"
#include "pivora/platform/errors.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/random.h"

namespace pivora::desktop::engine_client {

namespace hm = hidmaestro_output;

namespace {

constexpr std::chrono::milliseconds kReplyPoll{25};

std::string_view switch_of(MaintenanceAction action) {
  return action == MaintenanceAction::install ? "--hidmaestro-install" : "--hidmaestro-uninstall";
}

// The helper's first answer, however long the driver work takes; "HIDMaestro 输出辅助进程已结束"
// when it ends without one.
std::expected<hm::Reply, std::string> first_reply(helper_pipe::HelperPipe& pipe,
                                                  platform::ProcessHandle& helper) {
  for (;;) {
    auto received = pipe.try_receive<hm::Reply>();
    if (!received) return std::unexpected(std::move(received.error()));
    if (*received) return std::move(**received);
    if (helper.has_exited()) {
      // What it wrote before it ended still counts.
      received = pipe.try_receive<hm::Reply>();
      if (!received) return std::unexpected(std::move(received.error()));
      if (*received) return std::move(**received);
      return std::unexpected(hm::kHelperEnded);
    }
    std::this_thread::sleep_for(kReplyPoll);
  }
}

}  // namespace

std::expected<void, std::string> run_hidmaestro_maintenance(platform::Processes& processes,
                                                            const std::filesystem::path& engine,
                                                            MaintenanceAction action) {
  std::array<std::uint8_t, 16> random{};
  platform::system_random(random);
  const std::string token = hm::make_session_token(random);
  auto name = hm::output_pipe_name(token);
  if (!name) return std::unexpected(name.error().render());
  auto server = platform::create_session_pipe(*name);
  if (!server) return std::unexpected(platform::windows_error_text(server.error()));
  auto helper = processes.start_elevated_process(
      engine, fmt::format("{} {} {}", switch_of(action), platform::current_process_id(), token));
  if (!helper) {
    if (helper.error() == platform::kErrorCancelled) return std::unexpected(hm::kElevationDeclined);
    return std::unexpected(fmt::format("{}: {}", hm::kHelperStartFailed,
                                       platform::windows_error_text(helper.error())));
  }
  if (!*helper) return std::unexpected(hm::kMissingHelperHandle);
  auto& clock = platform::system_monotonic_clock();
  if (auto connected = hm::connect_helper_pipe(
          **server, **helper, clock.now() + hm::kStartWait, clock,
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, {});
      !connected) {
    return std::unexpected(connected.error().render());
  }
  // The session (pipe and process handle) closes on every path from here, which tells the
  // helper to end.
  helper_pipe::HelperPipe pipe(std::move(*server));
  if (auto sent = pipe.send(hm::Control{hm::Begin{}}); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  auto reply = first_reply(pipe, **helper);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (const auto* error = std::get_if<hm::Error>(&*reply)) return std::unexpected(error->message);
  if (!std::holds_alternative<hm::Ok>(*reply)) return std::unexpected(kInvalidMaintenanceReply);
  return {};
}

std::expected<void, std::string> hidmaestro_install(platform::Processes& processes,
                                                    const std::filesystem::path& engine) {
  return run_hidmaestro_maintenance(processes, engine, MaintenanceAction::install);
}

std::expected<void, std::string> hidmaestro_uninstall(platform::Processes& processes,
                                                      const std::filesystem::path& engine) {
  return run_hidmaestro_maintenance(processes, engine, MaintenanceAction::uninstall);
}

}  // namespace pivora::desktop::engine_client
