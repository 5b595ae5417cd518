// The engine's side of the elevated output helper: the one output session of the process. It
// starts the helper (another copy of this program, elevated) with a private pipe, tells it which
// virtual gamepad to present, keeps it alive with heartbeats while mapping runs and shuts it
// down. Opening the session also builds what the HIDMaestro sink needs: the pad's device, the
// keyboard and mouse report writer and its worker. Reports never cross the pipe; they go into
// the devices' shared-memory channels by the controller indices the helper reports.
//
// Every operation holds the session lock from start to end, also through the waits of a start
// (up to 90 s) and of a shutdown (3 s), so opens, heartbeats and shutdowns never overlap. The
// worker never takes this lock: it learns that the helper has gone from its own process handle.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error_chain.h"
#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/hidmaestro_pad.h"
#include "hidmaestro_output/keymouse_worker.h"
#include "hidmaestro_output/messages.h"
#include "pivora/platform/context.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/timers.h"
#include "tavix/virtual/hidmaestro_device.h"

namespace pivora::hidmaestro_output {

inline constexpr char kInvalidToken[] = "Invalid output session token";
inline constexpr char kElevationDeclined[] = "已取消 Windows 管理员授权";
inline constexpr char kHelperStartFailed[] = "启动 HIDMaestro 输出辅助进程";
inline constexpr char kMissingHelperHandle[] = "Missing output helper process handle";
inline constexpr char kHelperNeverConnected[] = "输出辅助进程未能就绪";
inline constexpr char kPipeConnectPrefix[] = "Output pipe connect: ";
inline constexpr char kHelperIdentityMismatch[] = "Output helper identity mismatch";
inline constexpr char kF12Cancelled[] = "F12 已取消输出初始化";
inline constexpr char kHelperTimedOut[] = "HIDMaestro 输出辅助进程响应超时";
inline constexpr char kHelperEnded[] = "HIDMaestro 输出辅助进程已结束";
inline constexpr char kInvalidStartupReply[] = "Invalid HIDMaestro helper startup reply";
inline constexpr char kHelperStoppedRestart[] = "HIDMaestro 输出辅助进程已停止，请重新开始映射";
inline constexpr char kInvalidConfigureReply[] = "Invalid HIDMaestro configure reply";
inline constexpr char kInvalidHeartbeatReply[] = "Invalid HIDMaestro heartbeat reply";
inline constexpr char kNoPadIndex[] = "原生手柄输出未返回设备索引";
inline constexpr char kInvalidPadTarget[] = "手柄输出类型无效";
inline constexpr char kPadModelUnreadable[] = "无法打开原生手柄输出配置";
inline constexpr char kPadChannelMissing[] = "原生手柄输出共享通道未就绪";
inline constexpr char kOutputDisconnected[] = "HIDMaestro 输出已断开，映射已停止";
inline constexpr char kHeartbeatTimedOut[] = "HIDMaestro 输出辅助进程心跳超时";
inline constexpr char kSessionClosed[] = "HIDMaestro 输出会话已关闭";
inline constexpr char kSessionReplaced[] = "HIDMaestro output session replaced";
inline constexpr char kPreviousStillCleaning[] =
    "前一 HIDMaestro 输出会话正在清理设备，请稍后重新开始映射";

inline constexpr std::chrono::milliseconds kStartWait{90'000};
inline constexpr std::chrono::milliseconds kHeartbeatInterval{400};
inline constexpr std::chrono::milliseconds kHeartbeatAnswer{500};
inline constexpr std::chrono::milliseconds kShutdownWait{3000};

// What an open session hands to the HIDMaestro sink.
struct HidMaestroOutput {
  std::string token;  // ties the output to the session it was opened on
  records::GamepadTarget target = records::GamepadTarget::none;
  std::vector<std::string> protected_ids;
  std::unique_ptr<HidMaestroPad> pad;  // with its submit statistics
  std::unique_ptr<KeyMouseWorker> worker;
};

// A random version-4 UUID as 32 lower-case hexadecimal digits, from 16 random bytes.
std::string make_session_token(std::span<const std::uint8_t, 16> random);
// "\\.\pipe\Pivora.HidMaestro." followed by the token; only exactly 32 hexadecimal digits pass.
std::expected<std::string, codec::Error> output_pipe_name(std::string_view token);

// Waits until a started helper has connected to the server end of its pipe, pausing 10 ms between
// looks, and checks that the client is that helper: "输出辅助进程未能就绪" once the helper has
// exited or the deadline has passed, "F12 已取消输出初始化" while F12 is held (never when
// `f12_pressed` is empty), "Output helper identity mismatch" for any other client.
VoidResult connect_helper_pipe(platform::SessionPipeServer& pipe, platform::ProcessHandle& helper,
                               platform::MonoInstant deadline, platform::MonotonicClock& clock,
                               const std::function<void(std::chrono::milliseconds)>& pause,
                               const std::function<bool()>& f12_pressed);

// The services a session runs on; tests give a fake helper over a socket pair and a clock that
// their sleeps move.
struct SessionEnvironment {
  platform::MonotonicClock* clock = nullptr;             // the system's when null
  std::function<void(std::chrono::milliseconds)> sleep;  // a thread sleep when empty
  std::function<bool()> f12_pressed;                     // never when empty
  std::function<VoidResult()> driver_ready;              // passes when empty
  std::function<void(std::span<std::uint8_t>)> random;
  std::function<std::expected<std::unique_ptr<platform::SessionPipeServer>, std::uint32_t>(
      std::string_view name)>
      create_pipe;
  // Starts this program elevated with the parameter text: its process, null when the system
  // gave no handle, or the system's error (1223: the user declined).
  std::function<std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t>(
      std::string_view parameters)>
      start_helper;
  // The worker's writer over the devices' channels; it watches the helper through `helper`.
  std::function<std::expected<std::shared_ptr<KeyMouseReportWriter>, codec::Error>(
      const Devices& devices, std::shared_ptr<platform::ProcessHandle> helper)>
      open_keymouse;
  std::function<std::expected<std::unique_ptr<HidMaestroPad>, codec::Error>(
      records::GamepadTarget target, std::uint32_t index)>
      open_pad;
  std::function<KeyMouseWorker::Options()> worker_options;
};

// The process's slot for one output session and the lock that guards it.
class OutputSessions {
 public:
  explicit OutputSessions(SessionEnvironment env);
  ~OutputSessions();

  std::expected<HidMaestroOutput, codec::Error> open(records::GamepadTarget target);
  // Through an output opened on the session with `token`; the session stays whatever happens.
  VoidResult heartbeat(std::string_view token);
  // The loop's check: a failed heartbeat ends the session.
  VoidResult poll();
  // Ends the installed session and waits up to 3 s for its helper to exit.
  VoidResult shutdown_previous();

  bool installed();
  std::optional<std::string> token();

 private:
  struct Session;
  struct Started;
  // The session lock for one operation. Its release tells the poll's check without the lock
  // whether a session is installed.
  class Held {
   public:
    explicit Held(OutputSessions& sessions) : sessions_(sessions), guard_(sessions.mutex_) {}
    ~Held() { sessions_.idle_.store(!sessions_.slot_, std::memory_order_release); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    OutputSessions& sessions_;
    std::lock_guard<std::mutex> guard_;
  };

  platform::MonoInstant now() { return env_.clock->now(); }
  void pause(std::chrono::milliseconds d);
  bool f12() { return env_.f12_pressed && env_.f12_pressed(); }

  std::expected<Started, codec::Error> spawn_output_helper();
  std::expected<Reply, codec::Error> wait_for_reply(helper_pipe::HelperPipe& pipe,
                                                    platform::ProcessHandle& helper,
                                                    std::optional<platform::MonoInstant> deadline);
  std::expected<HidMaestroOutput, codec::Error> configure_and_build(records::GamepadTarget target);
  VoidResult session_heartbeat(Session& s);
  void end(std::unique_ptr<Session> s);

  SessionEnvironment env_;
  std::mutex mutex_;
  std::unique_ptr<Session> slot_;
  // No session installed, as of the last release of the lock.
  std::atomic<bool> idle_{true};
  records::GamepadTarget configured_ = records::GamepadTarget::none;
};

// The process-wide session on the machine's own services.
OutputSessions& process_output_sessions();
// Set as the process-wide sessions are made: none can exist before, so the poll of every pass of
// an engine that never opened one reads this alone.
inline constinit std::atomic<bool> process_output_sessions_made{false};
inline bool output_sessions_made() {
  return process_output_sessions_made.load(std::memory_order_acquire);
}

// Opens the process-wide session with its services on `platform`.
std::expected<HidMaestroOutput, codec::Error> open_output_session(const platform::Context& platform,
                                                                  records::GamepadTarget target);
VoidResult heartbeat_output_session(std::string_view token);
VoidResult poll_output_session();
VoidResult shutdown_previous_output_session();

}  // namespace pivora::hidmaestro_output
