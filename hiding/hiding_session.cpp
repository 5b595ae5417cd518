#include "hiding/hiding_session.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <variant>

#include "hiding/hiding_record.h"
#include "hidmaestro_output/output_session.h"
#include "pivora/platform/errors.h"
#include "pivora/platform/random.h"

namespace pivora::hiding {
namespace {

using namespace std::chrono_literals;

constexpr auto kReplyWait = 8s;
constexpr auto kPendingReplyWait = 3s;
constexpr auto kReplyPoll = 2ms;
constexpr auto kHeartbeatPeriod = 400ms;
constexpr auto kHeartbeatReplyLimit = 2s;

constexpr auto kConnectWait = 5s;

constexpr char kHelperExited[] = "手柄隐藏恢复进程已退出";
constexpr char kStartFailed[] = "启动手柄隐藏恢复进程";

std::unexpected<codec::Error> session_failure(std::string text) {
  return std::unexpected(codec::Error(std::move(text)));
}

}  // namespace

std::expected<bool, codec::Error> recovery_record_exists(const platform::Context& platform) {
  auto dir = recovery_dir(platform);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  const bool exists = std::filesystem::exists(*dir / kRecordFileName, ec);
  if (ec) return session_failure(ec.message());
  return exists;
}

std::expected<HelperConnection, codec::Error> start_lease_helper(
    const platform::Context& platform, platform::MonotonicClock& clock,
    const std::function<void(std::chrono::milliseconds)>& pause,
    const std::function<bool()>& f12_pressed) {
  if (auto dir = recovery_dir(platform); !dir) return std::unexpected(std::move(dir.error()));
  std::array<std::uint8_t, 16> random{};
  platform::system_random(random);
  const std::string token = hidmaestro_output::make_session_token(random);
  auto name = hidmaestro_output::output_pipe_name(token);
  if (!name) return std::unexpected(std::move(name.error()));
  auto server = platform::create_session_pipe(*name);
  if (!server) return session_failure(platform::windows_error_text(server.error()));
  auto program = platform::current_executable();
  if (!program) return std::unexpected(codec::Error(kStartFailed, {std::move(program.error())}));
  auto helper = platform::spawn_detached(
      *program, {"--hidhide-lease", std::to_string(platform::current_process_id()), token});
  if (!helper) return std::unexpected(codec::Error(kStartFailed, {std::move(helper.error())}));
  if (auto connected = hidmaestro_output::connect_helper_pipe(
          **server, **helper, clock.now() + kConnectWait, clock, pause, f12_pressed);
      !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  return HelperConnection{std::make_unique<helper_pipe::HelperPipe>(std::move(*server)),
                          std::move(*helper)};
}

struct HidingBackend::Session {
  HelperConnection connection;
  records::VisibilityStatus status;
  std::string hidden_device_path;
  bool established = false;
  platform::MonoInstant last_contact;
  std::optional<platform::MonoInstant> pending_since;
  bool lost = false;

  bool helper_exited() const { return connection.helper->has_exited(); }
};

HidingBackend::HidingBackend(HidingServices services) : services_(std::move(services)) {
  if (services_.clock == nullptr) services_.clock = &platform::system_monotonic_clock();
  if (!services_.start_helper) {
    services_.start_helper = [this] {
      return start_lease_helper(
          services_.platform.value(), *services_.clock,
          [this](std::chrono::milliseconds d) { sleep(d); }, services_.f12_pressed);
    };
  }
  if (!services_.poll_output_session) {
    services_.poll_output_session = [] { return hidmaestro_output::poll_output_session(); };
  }
  if (!services_.resolve) {
    services_.resolve = [nodes = services_.nodes](const std::string& path,
                                                  const std::optional<std::string>& container) {
      return resolve_hide_targets(*nodes, path, container);
    };
  }
  if (!services_.record_exists) {
    services_.record_exists = [platform = services_.platform.value()] {
      return recovery_record_exists(platform);
    };
  }
  if (!services_.data_dir_set) {
    services_.data_dir_set = [named = services_.platform.value().data_dir_named()] {
      return named;
    };
  }
}

HidingBackend::~HidingBackend() {
  Held guard(*this);
  end_session();
}

void HidingBackend::sleep(std::chrono::milliseconds d) const {
  if (services_.sleep) {
    services_.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

HidingBackend::Result HidingBackend::apply_reply(Session& s, Reply reply) {
  if (auto* state = std::get_if<State>(&reply)) {
    if (state->status != s.status) {
      s.status = std::move(state->status);
      changed_ = true;
    }
    return {};
  }
  std::string& message = std::get<Error>(reply).message;
  if (s.status.error != message) {
    s.status.error = message;
    changed_ = true;
  }
  return session_failure(std::move(message));
}

HidingBackend::Result HidingBackend::wait_reply(Session& s, std::chrono::milliseconds limit,
                                                bool allow_f12) {
  const auto deadline = now() + limit;
  for (;;) {
    auto reply = s.connection.pipe->try_receive<Reply>();
    if (!reply) return session_failure(std::move(reply.error()));
    if (*reply) return apply_reply(s, std::move(**reply));
    if (s.helper_exited()) return session_failure(kHelperExited);
    if (now() >= deadline) return session_failure("手柄隐藏恢复进程响应超时");
    if (allow_f12) {
      if (auto polled = services_.poll_output_session(); !polled) return polled;
      if (services_.f12_pressed && services_.f12_pressed())
        return session_failure("F12 已取消手柄隐藏准备");
    }
    sleep(kReplyPoll);
  }
}

HidingBackend::Result HidingBackend::request(Session& s, const Control& control, bool allow_f12) {
  if (s.lost || s.helper_exited()) {
    s.lost = true;
    return session_failure(kHelperExited);
  }
  auto outcome = [&]() -> Result {
    if (s.pending_since) {
      s.pending_since.reset();
      if (auto r = wait_reply(s, kPendingReplyWait, allow_f12); !r) return r;
    }
    if (auto sent = s.connection.pipe->send(control); !sent)
      return session_failure(std::move(sent.error()));
    return wait_reply(s, kReplyWait, allow_f12);
  }();
  if (!outcome) {
    s.lost = true;
    return outcome;
  }
  s.last_contact = now();
  return {};
}

void HidingBackend::end_session() {
  if (!slot_) return;
  // The helper is not waited for: it restores whatever it still holds by itself.
  (void)slot_->connection.pipe->send(Control(Shutdown{}));
  slot_.reset();
}

std::expected<HidingBackend::Session*, codec::Error> HidingBackend::start_hide_session() {
  if (slot_) {
    if (!slot_->lost && !slot_->helper_exited()) return slot_.get();
    end_session();
  }
  auto connection = services_.start_helper();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto session = std::make_unique<Session>();
  session->connection = std::move(*connection);
  session->last_contact = now();
  // The helper's first message comes unasked, once any record it found is restored.
  if (auto first = wait_reply(*session, kReplyWait, false); !first) {
    (void)session->connection.pipe->send(Control(Shutdown{}));
    return std::unexpected(std::move(first.error()));
  }
  slot_ = std::move(session);
  return slot_.get();
}

std::expected<std::optional<records::VisibilityStatus>, codec::Error> HidingBackend::ensure_hidden(
    const std::string& device_path, const std::optional<std::string>& gameinput_container) {
  auto targets = services_.resolve(device_path, gameinput_container);
  if (!targets) return std::unexpected(std::move(targets.error()));
  if (!*targets) return std::nullopt;
  Held guard(*this);
  auto session = start_hide_session();
  if (!session) return std::unexpected(std::move(session.error()));
  Session& s = **session;
  if (s.established && s.hidden_device_path == device_path && s.status.hidden_paths == **targets) {
    changed_ = false;
    return s.status;
  }
  if (auto r = request(s, Acquire{device_path, gameinput_container}, false); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (s.status.active && !s.status.error) {
    s.hidden_device_path = device_path;
    s.established = true;
    changed_ = false;
    return s.status;
  }
  return session_failure(s.status.error.value_or("实体手柄隐藏尚未确认"));
}

std::expected<void, codec::Error> HidingBackend::notify_preparing() {
  Held guard(*this);
  if (!slot_ || !slot_->established) return {};
  return request(*slot_, Preparing{}, false);
}

std::expected<void, codec::Error> HidingBackend::verify_outputs_visible(
    const std::vector<std::string>& protected_devices, bool expect_gamepad) {
  Held guard(*this);
  if (!slot_ || !slot_->established) return {};
  if (auto r = request(*slot_, Verify{protected_devices, expect_gamepad}, true); !r) return r;
  if (slot_->status.active && !slot_->status.error) return {};
  return session_failure("隐藏状态未确认，已暂停输出");
}

std::expected<std::optional<records::VisibilityStatus>, codec::Error> HidingBackend::poll_hiding() {
  // Most ticks run without a hiding session: they take no lock.
  if (idle_.load(std::memory_order_acquire)) return std::nullopt;
  Held guard(*this);
  if (!slot_) {
    changed_ = false;
    return std::nullopt;
  }
  Session& s = *slot_;
  if (s.lost || s.helper_exited()) {
    if (s.established) return session_failure("手柄隐藏恢复进程已退出，已停止映射");
    end_session();
    changed_ = false;
    return std::nullopt;
  }
  if (s.pending_since) {
    auto reply = s.connection.pipe->try_receive<Reply>();
    if (!reply) {
      s.lost = true;
      return session_failure(std::move(reply.error()));
    }
    if (!*reply) {
      if (now() - *s.pending_since >= kHeartbeatReplyLimit) {
        s.lost = true;
        return session_failure("手柄隐藏恢复进程未响应");
      }
    } else {
      s.pending_since.reset();
      if (auto applied = apply_reply(s, std::move(**reply)); !applied) {
        s.lost = true;
        return std::unexpected(std::move(applied.error()));
      }
    }
  }
  if (s.established) {
    if (s.status.error) return session_failure(*s.status.error);
    if (!s.status.active) return session_failure("实体手柄隐藏会话已结束");
  }
  if (!s.pending_since && now() - s.last_contact >= kHeartbeatPeriod) {
    if (auto sent = s.connection.pipe->send(Control(Heartbeat{})); !sent) {
      return session_failure(std::move(sent.error()));
    }
    s.pending_since = s.last_contact = now();
  }
  if (!changed_) return std::nullopt;
  changed_ = false;
  return s.status;
}

std::expected<bool, codec::Error> HidingBackend::record_left() const {
  // Without a session nothing of this engine is hidden: a helper is needed only to restore a
  // record left behind.
  if (!services_.data_dir_set()) return false;
  return services_.record_exists();
}

std::expected<records::VisibilityStatus, codec::Error> HidingBackend::release_hiding() {
  Held guard(*this);
  if (!slot_) {
    auto left = record_left();
    if (!left) return std::unexpected(std::move(left.error()));
    if (!*left) return records::VisibilityStatus{};
  }
  auto session = start_hide_session();
  if (!session) return std::unexpected(std::move(session.error()));
  Session& s = **session;
  s.established = false;
  if (auto r = request(s, Release{}, false); !r) return std::unexpected(std::move(r.error()));
  if (s.status.active || s.status.error) {
    return session_failure(s.status.error.value_or("实体手柄恢复尚未确认"));
  }
  records::VisibilityStatus released = std::move(s.status);
  released.active = false;
  end_session();
  changed_ = false;
  return released;
}

std::expected<records::VisibilityStatus, codec::Error> HidingBackend::recover_hidden_devices() {
  if (!services_.data_dir_set()) return records::VisibilityStatus{};
  Held guard(*this);
  if (!slot_) {
    auto left = record_left();
    if (!left) return std::unexpected(std::move(left.error()));
    if (!*left) return records::VisibilityStatus{};
  }
  auto session = start_hide_session();
  if (!session) return std::unexpected(std::move(session.error()));
  Session& s = **session;
  if (s.established) return session_failure("请先停止映射，再恢复自动隐藏规则");
  if (auto r = request(s, Recover{}, false); !r) return std::unexpected(std::move(r.error()));
  if (s.status.active) return session_failure(s.status.error.value_or("隐藏恢复尚未完成"));
  if (s.status.error) return session_failure(*s.status.error);
  records::VisibilityStatus recovered = std::move(s.status);
  end_session();
  changed_ = false;
  return recovered;
}

}  // namespace pivora::hiding
