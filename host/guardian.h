// The output guardian: a second `tessel` process that holds the session's output mutex, learns
// from the engine which keys and mouse buttons it holds down (lease lines on its standard input)
// and lets them all go when the engine stops renewing the lease or its pipe closes, so that no
// key stays pressed because the engine crashed, hung or was killed. Both sides live here: the
// engine's link (start, lease writing, heartbeat) and the guardian's own body.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "codec/error_chain.h"
#include "host/channel.h"
#include "host/output_sink.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/timers.h"
#include "protocol/framing.h"
#include "protocol/lease.h"

namespace pivora::host {

using namespace std::chrono_literals;

inline constexpr char kOutputMutexName[] = "Local\\PivoraOutput";
// The engine rewrites its last lease at least this often; the guardian releases on its own after
// kLeaseTimeout without one, which leaves room for several missed heartbeats.
inline constexpr auto kLeaseHeartbeat = 400ms;
inline constexpr auto kLeaseTimeout = 2s;
inline constexpr auto kGuardianReadyTimeout = 3s;
inline constexpr auto kReleasePassPause = 100ms;
inline constexpr std::size_t kLeaseQueueCapacity = 64;

inline constexpr char kGuardianStartContext[] = "启动输出保护进程";
inline constexpr char kGuardianNotReady[] = "输出保护无法启动，可能已有另一 Pivora 正在映射";
inline constexpr char kGuardianStopped[] = "输出保护已停止，映射已暂停";
inline constexpr char kGuardianPipeClosed[] = "输出保护管道已关闭";
inline constexpr char kOutputMutexTaken[] = "另一个引擎仍持有输出控制权";
inline constexpr char kPartialRelease[] = "部分按键释放失败：";

// The engine's handle of its guardian. Dropping it closes the pipe (the guardian then releases
// what the last lease named and exits) without ending or waiting for the guardian; the child is
// reaped in the background.
class GuardianLink {
 public:
  GuardianLink(std::unique_ptr<platform::ChildProcess> child, platform::MonoInstant now);
  GuardianLink(GuardianLink&&) noexcept = default;
  GuardianLink& operator=(GuardianLink&&) = delete;
  ~GuardianLink();

  platform::ChildProcess* child() const { return child_.get(); }
  // The held set of the last lease written, and when it was written.
  const std::set<std::string>& held() const { return last_.held; }
  platform::MonoInstant last_lease() const { return last_lease_; }

 private:
  friend std::expected<void, codec::Error> send_lease(GuardianLink&, std::set<std::string>,
                                                      platform::MonoInstant);
  friend std::expected<void, codec::Error> refresh_lease(GuardianLink&, platform::MonoInstant);
  std::expected<void, codec::Error> write(const protocol::LeaseMessage& lease);

  std::unique_ptr<platform::ChildProcess> child_;
  platform::MonoInstant last_lease_{};
  protocol::LeaseMessage last_;
  std::string line_;  // reused for every line, so a heartbeat allocates nothing
};

// Starts `program` as the guardian ("--guardian", in a process group of its own and without a
// parent-death signal, so that neither Ctrl-C to the engine's group nor the engine's death takes
// it along; standard error shared with this process) and waits up to 3 s for its "ready" line
// (tests of a loaded machine give a longer limit). The link's first lease time is the clock's
// time once the guardian is ready.
std::expected<GuardianLink, codec::Error> spawn_guardian(
    const std::filesystem::path& program, platform::MonotonicClock& clock,
    std::chrono::milliseconds ready_timeout = kGuardianReadyTimeout);
// The same with the running executable.
std::expected<GuardianLink, codec::Error> spawn_guardian(platform::MonotonicClock& clock);

// Writes one lease of `held`; on success the link remembers the set and `now`.
std::expected<void, codec::Error> send_lease(GuardianLink& link, std::set<std::string> held,
                                             platform::MonoInstant now);
// Writes a lease only when `held` differs from the last one written.
std::expected<void, codec::Error> lease_if_changed(GuardianLink& link,
                                                   const std::set<std::string>& held,
                                                   platform::MonoInstant now);
// The heartbeat: the last held set written again once 400 ms have passed since the last lease.
std::expected<void, codec::Error> refresh_lease(GuardianLink& link, platform::MonoInstant now);

// --- the guardian process ------------------------------------------------------------------

struct GuardianIo {
  std::shared_ptr<protocol::ByteStream> input;  // the lease lines
  std::shared_ptr<protocol::ByteSink> output;   // gets the "ready" line
  // The keyboard-and-mouse output without a virtual pad that the guardian releases through,
  // each name by its own key or button up; opened only when something must be released.
  std::function<std::expected<std::unique_ptr<KeyMouseOutput>, codec::Error>()> open_output;
  std::chrono::nanoseconds lease_timeout = kLeaseTimeout;
  std::chrono::nanoseconds pass_pause = kReleasePassPause;
};

// The guardian's body: takes the output mutex, announces "ready", follows the leases, then
// releases the last valid lease's set (success after a complete release).
std::expected<void, codec::Error> run_guardian(GuardianIo io);

// The guardian's reader thread body: each lease line into the queue, until the end of input, the
// first line that cannot be read or decoded, or the queue's consumer has gone.
void guardian_lease_reader(std::shared_ptr<protocol::ByteStream> input,
                           Sender<protocol::LeaseMessage> leases);

}  // namespace pivora::host
