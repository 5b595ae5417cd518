#include "hidmaestro_output/output_session.h"

#include "pivora/platform/errors.h"

#include <fmt/format.h>

#include <algorithm>

#include <thread>
#include <variant>

namespace pivora::hidmaestro_output {

namespace {

constexpr char kOutputSwitch[] = "--hidmaestro-output";

std::string os_error(std::uint32_t code) {
  return platform::windows_error_text(code);
}

codec::Error fail(std::string text) {
  return codec::Error(std::move(text));
}

}  // namespace

std::string make_session_token(std::span<const std::uint8_t, 16> random) {
  std::array<std::uint8_t, 16> b;
  std::copy(random.begin(), random.end(), b.begin());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string out;
  out.reserve(32);
  for (std::uint8_t byte : b) out += fmt::format("{:02x}", byte);
  return out;
}

std::expected<std::string, codec::Error> output_pipe_name(std::string_view token) {
  // The helper pipe names the pipe; this side reports a bad token in its own words.
  auto name = helper_pipe::output_pipe_name(token);
  if (!name) return std::unexpected(fail(kInvalidToken));
  return std::move(*name);
}

VoidResult connect_helper_pipe(platform::SessionPipeServer& pipe, platform::ProcessHandle& helper,
                               platform::MonoInstant deadline, platform::MonotonicClock& clock,
                               const std::function<void(std::chrono::milliseconds)>& pause,
                               const std::function<bool()>& f12_pressed) {
  for (;;) {
    auto connected = pipe.connect();
    if (!connected)
      return std::unexpected(fail(kPipeConnectPrefix + std::to_string(connected.error())));
    if (*connected) break;
    if (helper.has_exited() || clock.now() >= deadline)
      return std::unexpected(fail(kHelperNeverConnected));
    if (f12_pressed && f12_pressed()) return std::unexpected(fail(kF12Cancelled));
    pause(std::chrono::milliseconds(10));
  }
  const auto client = pipe.client_process_id();
  if (!client || *client != helper.id()) return std::unexpected(fail(kHelperIdentityMismatch));
  return {};
}

struct OutputSessions::Session {
  helper_pipe::HelperPipe pipe;
  std::string token;
  std::shared_ptr<platform::ProcessHandle> helper;
  Devices devices;
  platform::MonoInstant last_ok;
  std::optional<platform::MonoInstant> pending_heartbeat;
};

struct OutputSessions::Started {
  std::unique_ptr<helper_pipe::HelperPipe> pipe;
  std::string token;
  std::unique_ptr<platform::ProcessHandle> helper;
  Reply reply;
};

OutputSessions::OutputSessions(SessionEnvironment env) : env_(std::move(env)) {
  if (env_.clock == nullptr) env_.clock = &platform::system_monotonic_clock();
}

OutputSessions::~OutputSessions() {
  if (slot_) end(std::move(slot_));
}

void OutputSessions::pause(std::chrono::milliseconds d) {
  if (env_.sleep) {
    env_.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

bool OutputSessions::installed() {
  Held lock(*this);
  return slot_ != nullptr;
}

std::optional<std::string> OutputSessions::token() {
  Held lock(*this);
  if (!slot_) return std::nullopt;
  return slot_->token;
}

void OutputSessions::end(std::unique_ptr<Session> s) {
  if (!s) return;
  (void)s->pipe.send(Control{Shutdown{}});
  // Dropping it closes the pipe and the helper's handle; the helper is not waited for.
}

std::expected<OutputSessions::Started, codec::Error> OutputSessions::spawn_output_helper() {
  std::array<std::uint8_t, 16> random{};
  if (env_.random) env_.random(random);
  std::string token = make_session_token(random);
  auto name = output_pipe_name(token);
  if (!name) return std::unexpected(std::move(name.error()));
  auto server = env_.create_pipe(*name);
  if (!server) return std::unexpected(fail(os_error(server.error())));
  const std::string parameters =
      fmt::format("{} {} {}", kOutputSwitch, platform::current_process_id(), token);
  auto helper = env_.start_helper(parameters);
  if (!helper) {
    if (helper.error() == platform::kErrorCancelled)
      return std::unexpected(fail(kElevationDeclined));
    return std::unexpected(codec::Error(kHelperStartFailed, {os_error(helper.error())}));
  }
  if (!*helper) return std::unexpected(fail(kMissingHelperHandle));
  if (auto connected = connect_helper_pipe(
          **server, **helper, now() + kStartWait, *env_.clock,
          [this](std::chrono::milliseconds d) { pause(d); }, env_.f12_pressed);
      !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  auto pipe = std::make_unique<helper_pipe::HelperPipe>(std::move(*server));
  if (auto sent = pipe->send(Control{Begin{}}); !sent) return std::unexpected(fail(sent.error()));
  auto reply = wait_for_reply(*pipe, **helper, now() + kStartWait);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (const auto* error = std::get_if<Error>(&*reply)) return std::unexpected(fail(error->message));
  return Started{std::move(pipe), std::move(token), std::move(*helper), std::move(*reply)};
}

std::expected<Reply, codec::Error> OutputSessions::wait_for_reply(
    helper_pipe::HelperPipe& pipe, platform::ProcessHandle& helper,
    std::optional<platform::MonoInstant> deadline) {
  for (;;) {
    auto received = pipe.try_receive<Reply>();
    if (!received) return std::unexpected(fail(received.error()));
    if (*received) return std::move(**received);
    if (helper.has_exited()) {
      received = pipe.try_receive<Reply>();
      if (!received) return std::unexpected(fail(received.error()));
      if (*received) return std::move(**received);
      return std::unexpected(fail(kHelperEnded));
    }
    if (!deadline) {
      pause(std::chrono::milliseconds(25));
      continue;
    }
    if (now() >= *deadline) return std::unexpected(fail(kHelperTimedOut));
    if (f12()) return std::unexpected(fail(kF12Cancelled));
    pause(std::chrono::milliseconds(1));
  }
}

std::expected<HidMaestroOutput, codec::Error> OutputSessions::open(records::GamepadTarget target) {
  if (env_.driver_ready) {
    if (auto ready = env_.driver_ready(); !ready) return std::unexpected(std::move(ready.error()));
  }
  Held lock(*this);
  if (slot_ && slot_->helper->has_exited()) end(std::move(slot_));
  if (!slot_) {
    auto started = spawn_output_helper();
    if (!started) return std::unexpected(std::move(started.error()));
    auto* ready = std::get_if<Ready>(&started->reply);
    if (ready == nullptr) return std::unexpected(fail(kInvalidStartupReply));
    slot_ = std::make_unique<Session>(Session{std::move(*started->pipe), std::move(started->token),
                                              std::move(started->helper), std::move(ready->devices),
                                              now(), std::nullopt});
    configured_ = records::GamepadTarget::none;
  }
  auto output = configure_and_build(target);
  if (!output) end(std::move(slot_));
  return output;
}

std::expected<HidMaestroOutput, codec::Error> OutputSessions::configure_and_build(
    records::GamepadTarget target) {
  Session& s = *slot_;
  if (target != configured_) {
    if (s.helper->has_exited()) return std::unexpected(fail(kHelperStoppedRestart));
    if (s.pending_heartbeat) {
      s.pending_heartbeat.reset();
      auto reply = wait_for_reply(s.pipe, *s.helper, now() + kHeartbeatAnswer);
      if (!reply) return std::unexpected(std::move(reply.error()));
      if (const auto* error = std::get_if<Error>(&*reply)) {
        return std::unexpected(fail(error->message));
      }
      if (std::holds_alternative<Ready>(*reply))
        return std::unexpected(fail(kInvalidHeartbeatReply));
    }
    if (auto sent = s.pipe.send(Control{Configure{target}}); !sent) {
      return std::unexpected(fail(sent.error()));
    }
    auto reply = wait_for_reply(s.pipe, *s.helper, now() + kStartWait);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (const auto* error = std::get_if<Error>(&*reply))
      return std::unexpected(fail(error->message));
    auto* ready = std::get_if<Ready>(&*reply);
    if (ready == nullptr) return std::unexpected(fail(kInvalidConfigureReply));
    s.last_ok = now();
    s.devices = std::move(ready->devices);
    configured_ = target;
  }
  HidMaestroOutput out;
  out.token = s.token;
  out.target = target;
  out.protected_ids = s.devices.protected_devices;
  if (target != records::GamepadTarget::none) {
    if (!s.devices.pad) return std::unexpected(fail(kNoPadIndex));
    if (target != records::GamepadTarget::xbox_360 &&
        target != records::GamepadTarget::dualshock_4) {
      return std::unexpected(fail(kInvalidPadTarget));
    }
    if (!env_.open_pad) return std::unexpected(fail(kPadModelUnreadable));
    auto pad = env_.open_pad(target, *s.devices.pad);
    if (!pad) return std::unexpected(std::move(pad.error()));
    out.pad = std::move(*pad);
  }
  auto writer = env_.open_keymouse(s.devices, s.helper);
  if (!writer) return std::unexpected(std::move(writer.error()));
  auto worker = KeyMouseWorker::start(
      std::move(*writer), env_.worker_options ? env_.worker_options() : KeyMouseWorker::Options{});
  if (!worker) return std::unexpected(std::move(worker.error()));
  out.worker = std::move(*worker);
  return out;
}

VoidResult OutputSessions::session_heartbeat(Session& s) {
  if (s.helper->has_exited()) return std::unexpected(fail(kOutputDisconnected));
  if (s.pending_heartbeat) {
    auto received = s.pipe.try_receive<Reply>();
    if (!received) return std::unexpected(fail(received.error()));
    if (!*received) {
      if (now() - *s.pending_heartbeat < kHeartbeatAnswer) return {};
      return std::unexpected(fail(kHeartbeatTimedOut));
    }
    const Reply& reply = **received;
    if (const auto* error = std::get_if<Error>(&reply))
      return std::unexpected(fail(error->message));
    if (std::holds_alternative<Ready>(reply)) return std::unexpected(fail(kInvalidHeartbeatReply));
    s.pending_heartbeat.reset();
    s.last_ok = now();
  }
  if (now() - s.last_ok < kHeartbeatInterval) return {};
  if (auto sent = s.pipe.send(Control{Heartbeat{}}); !sent)
    return std::unexpected(fail(sent.error()));
  s.pending_heartbeat = now();
  return {};
}

VoidResult OutputSessions::heartbeat(std::string_view token) {
  Held lock(*this);
  if (!slot_) return std::unexpected(fail(kSessionClosed));
  if (slot_->token != token) return std::unexpected(fail(kSessionReplaced));
  return session_heartbeat(*slot_);
}

VoidResult OutputSessions::poll() {
  // Most ticks run without a helper: they take no lock.
  if (idle_.load(std::memory_order_acquire)) return {};
  Held lock(*this);
  if (!slot_) return {};
  auto beat = session_heartbeat(*slot_);
  if (!beat) end(std::move(slot_));
  return beat;
}

VoidResult OutputSessions::shutdown_previous() {
  Held lock(*this);
  std::unique_ptr<Session> s = std::move(slot_);
  if (!s) return {};
  (void)s->pipe.send(Control{Shutdown{}});
  const platform::MonoInstant deadline = now() + kShutdownWait;
  while (!s->helper->has_exited()) {
    if (now() >= deadline) return std::unexpected(fail(kPreviousStillCleaning));
    pause(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace pivora::hidmaestro_output
