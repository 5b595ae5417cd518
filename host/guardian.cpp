#include "host/guardian.h"

#include <algorithm>
#include <thread>

#include "engine/bindings.h"
#include "engine/keyboard_keys.h"
#include "pivora/platform/shared_objects.h"

namespace pivora::host {

using codec::Error;
using platform::ChildProcess;

GuardianLink::GuardianLink(std::unique_ptr<platform::ChildProcess> child, platform::MonoInstant now)
    : child_(std::move(child)), last_lease_(now) {}

GuardianLink::~GuardianLink() {
  if (child_) child_->detach();
}

std::expected<void, Error> GuardianLink::write(const protocol::LeaseMessage& lease) {
  if (!child_) return std::unexpected(Error(kGuardianPipeClosed));
  if (child_->exit_code()) return std::unexpected(Error(kGuardianStopped));
  line_.clear();
  protocol::write_lease_message(line_, lease);
  line_ += '\n';
  if (auto written = child_->write_input(line_); !written) {
    // A guardian that has just ended shows as a broken pipe; say what happened.
    if (child_->wait(10ms)) return std::unexpected(Error(kGuardianStopped));
    return std::unexpected(Error(written.error()));
  }
  return {};
}

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::expected<GuardianLink, Error> spawn_guardian(const std::filesystem::path& program,
                                                  platform::MonotonicClock& clock,
                                                  std::chrono::milliseconds ready_timeout) {
  platform::SpawnOptions options;
  options.new_process_group = true;
  options.inherit_errors = true;
  auto child = platform::spawn_piped(program, {"--guardian"}, options);
  if (!child) return std::unexpected(Error(kGuardianStartContext, {child.error()}));
  const auto line = (*child)->read_line(ChildProcess::Stream::output, ready_timeout);
  if (line.kind == ChildProcess::Line::Kind::line && trimmed(line.text) == "ready") {
    return GuardianLink(std::move(*child), clock.now());
  }
  (*child)->terminate(true);
  (*child)->wait(kGuardianReadyTimeout);
  return std::unexpected(Error(kGuardianNotReady));
}

std::expected<GuardianLink, Error> spawn_guardian(platform::MonotonicClock& clock) {
  auto self = platform::current_executable();
  if (!self) return std::unexpected(Error(self.error()));
  return spawn_guardian(*self, clock);
}

std::expected<void, Error> send_lease(GuardianLink& link, std::set<std::string> held,
                                      platform::MonoInstant now) {
  protocol::LeaseMessage lease{std::move(held)};
  if (auto written = link.write(lease); !written) return written;
  link.last_ = std::move(lease);
  link.last_lease_ = now;
  return {};
}

std::expected<void, Error> lease_if_changed(GuardianLink& link, const std::set<std::string>& held,
                                            platform::MonoInstant now) {
  if (held == link.held()) return {};
  return send_lease(link, held, now);
}

std::expected<void, Error> refresh_lease(GuardianLink& link, platform::MonoInstant now) {
  if (now - link.last_lease_ < kLeaseHeartbeat) return {};
  if (auto written = link.write(link.last_); !written) return written;
  link.last_lease_ = now;
  return {};
}

// --- the guardian process ------------------------------------------------------------------

void guardian_lease_reader(std::shared_ptr<protocol::ByteStream> input,
                           Sender<protocol::LeaseMessage> leases) {
  try {
    for (;;) {
      auto lease = protocol::read_lease_message(*input);
      // End of input or a line that cannot be read: the guardian releases at once.
      if (!lease || !*lease) return;
      if (!leases.send(std::move(**lease))) return;
    }
  } catch (...) {
    // Ending the reader is the one failure it reports: dropping its end of the queue.
  }
}

namespace {

std::expected<void, Error> release_held(const GuardianIo& io, std::set<std::string> held) {
  if (held.empty()) return {};
  auto output = io.open_output();
  if (!output) return std::unexpected(std::move(output.error()));
  std::vector<std::string> failures;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) std::this_thread::sleep_for(io.pass_pause);
    failures.clear();
    const std::vector<std::string> names(held.begin(), held.end());
    for (const auto& name : engine::sort_key_changes(names, engine::KeyOrder::release)) {
      if (auto released = (*output)->set_key(name, false); released) {
        held.erase(name);
      } else {
        failures.push_back(released.error().message);
      }
    }
    if (held.empty()) return {};
  }
  std::string text = kPartialRelease;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i];
  }
  return std::unexpected(Error(std::move(text)));
}

}  // namespace

std::expected<void, Error> run_guardian(GuardianIo io) {
  auto mutex = platform::create_named_mutex(kOutputMutexName);
  if (!mutex) return std::unexpected(Error(mutex.error()));
  if (mutex->already_existed) return std::unexpected(Error(kOutputMutexTaken));

  auto [sender, receiver] = make_channel<protocol::LeaseMessage>(kLeaseQueueCapacity);
  // The reader may sit in a read of a pipe that never ends; it holds only shared ends, and the
  // process's exit ends it.
  std::thread(guardian_lease_reader, io.input, std::move(sender)).detach();
  if (auto ready = io.output->write_all("ready\n"); !ready) return ready;

  std::set<std::string> held;
  for (;;) {
    auto lease = receiver.receive_for(io.lease_timeout);
    if (!lease) break;  // no lease in time, or the reader ended
    // A lease with a name that is no key or mouse button is not trusted: the previous set goes.
    if (!std::ranges::all_of(lease->held,
                             [](const std::string& name) { return engine::is_output_key(name); })) {
      break;
    }
    held = std::move(lease->held);
  }
  receiver.reset();
  return release_held(io, std::move(held));
}

}  // namespace pivora::host
