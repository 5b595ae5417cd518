// A fake output helper for in-process tests and benchmarks of the output session: the helper's
// process (its id and whether it ended), the engine's end of a socket pair that connects at once,
// and the helper's side of the conversation, answered one step at a time (tests call `step`
// from the session's injected sleep).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/messages.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"

namespace pivora::hidmaestro_output::testing {

inline constexpr std::uint32_t kHelperPid = 4242;

// What the helper process shows: its id and whether it has ended.
struct HelperState {
  bool exited = false;
};

class FakeProcess final : public platform::ProcessHandle {
 public:
  explicit FakeProcess(std::shared_ptr<HelperState> s) : s_(std::move(s)) {}
  std::uint32_t id() const override { return kHelperPid; }
  bool has_exited() override { return s_->exited; }

 private:
  std::shared_ptr<HelperState> s_;
};

// The engine's end of a socket pair, connected at once, whose client is `client_pid`.
class PairServer final : public platform::SessionPipeServer {
 public:
  PairServer(std::unique_ptr<platform::SessionPipe> end, std::uint32_t client_pid)
      : end_(std::move(end)), client_pid_(client_pid) {}
  std::expected<std::size_t, std::uint32_t> peek_count() override { return end_->peek_count(); }
  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> b) override {
    return end_->read(b);
  }
  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> b) override {
    return end_->write(b);
  }
  std::expected<bool, std::uint32_t> connect() override { return true; }
  std::expected<std::uint32_t, std::uint32_t> client_process_id() override { return client_pid_; }

 private:
  std::unique_ptr<platform::SessionPipe> end_;
  std::uint32_t client_pid_;
};

// Plays the output helper on the other end of the pipe, one step per sleep of the session.
struct FakeHelper {
  std::unique_ptr<helper_pipe::HelperPipe> pipe;
  std::vector<std::string> received;  // the controls' texts
  bool answer = true;
  bool answer_heartbeats = true;
  // How Begin is answered: Ready with keyboard 1 and mouse 2, Ok, or Error with `begin_error`.
  enum class BeginAnswer { ready, ok, error } begin_answer = BeginAnswer::ready;
  std::string begin_error;
  std::optional<std::string> configure_error;

  Devices devices(std::optional<std::uint32_t> pad) const {
    Devices d;
    d.keyboard = 1;
    d.mouse = 2;
    d.pad = pad;
    d.protected_devices = {"SWD\\HIDMAESTRO_KBM\\PIVORA_1", "SWD\\HIDMAESTRO_KBM\\PIVORA_2"};
    if (pad) d.protected_devices.push_back("ROOT\\HIDCLASS\\0003");
    return d;
  }

  void step() {
    if (!pipe) return;
    for (;;) {
      auto got = pipe->try_receive<Control>();
      if (!got || !*got) return;
      received.push_back(encode_message(**got));
      if (!answer) continue;
      std::visit(
          [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Begin>) {
              if (begin_answer == BeginAnswer::ok) {
                (void)pipe->send(Reply{Ok{}});
              } else if (begin_answer == BeginAnswer::error) {
                (void)pipe->send(Reply{Error{begin_error}});
              } else {
                (void)pipe->send(Reply{Ready{devices(std::nullopt)}});
              }
            } else if constexpr (std::is_same_v<M, Configure>) {
              if (configure_error) {
                (void)pipe->send(Reply{Error{*configure_error}});
              } else {
                const bool pad = m.target == records::GamepadTarget::xbox_360 ||
                                 m.target == records::GamepadTarget::dualshock_4;
                (void)pipe->send(
                    Reply{Ready{devices(pad ? std::optional<std::uint32_t>(3) : std::nullopt)}});
              }
            } else if constexpr (std::is_same_v<M, Heartbeat>) {
              if (answer_heartbeats) (void)pipe->send(Reply{Ok{}});
            }
          },
          **got);
    }
  }
};

}  // namespace pivora::hidmaestro_output::testing
