#pragma once

// The desktop program's one handle of the engine child `tessel`: its process and standard input,
// the requests that wait for a reply, the generation of the running process, the engine state the
// front-end reads (the snapshot with the engine log) and the last sign of life the watchdog reads.
//
// Whole start, stop and restart sequences run under the lifecycle lock, which the caller takes
// first and holds throughout (set-up, exit, the watchdog, the recover command). Inside a sequence
// the input, process, request, status and activity locks are each taken alone and briefly; none
// is held while a request waits. Standard mutexes do not poison, so the texts that report an
// unusable lock ("Engine input lock failed" and the like) cannot arise here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/snapshot.h"
#include "pivora/platform/pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/timers.h"
#include "protocol/commands.h"
#include "protocol/events.h"

namespace pivora::desktop::engine_client {

inline constexpr char kAppExiting[] = "应用正在退出";
inline constexpr char kEngineFilesMissing[] = "引擎或 SDL3.dll 缺失，请重新构建或安装";
inline constexpr char kEngineRecovered[] = "引擎已恢复，请手动开始映射";
inline constexpr char kEngineIdleMessage[] = "引擎已就绪";
inline constexpr char kEngineNotStarted[] = "引擎未启动，请点击恢复引擎";
inline constexpr char kNoAnswer[] = "引擎未及时响应；输出保护会在失去心跳后释放按键";
inline constexpr char kOperationFailed[] = "引擎操作失败";
inline constexpr char kLinkBrokenPrefix[] = "引擎通信中断：";
inline constexpr char kProtocolMismatch[] = "引擎协议版本不匹配";
inline constexpr char kCalibrationSaveFailedPrefix[] = "校准保存失败：";

// The SDL3 library's file name beside the engine program.
inline constexpr std::string_view kSdlLibraryName = "libSDL3.so.0";
inline constexpr std::size_t kLogLimit = 60;
inline constexpr std::size_t kLogLineCharacters = 2000;

// Waits of the client; set-up takes the defaults, tests shorten them.
struct Timing {
  std::chrono::milliseconds long_reply{120'000};       // "start", "apply", "apply_cursor"
  std::chrono::milliseconds visibility_reply{30'000};  // "recover_visibility"
  std::chrono::milliseconds reply{8'000};              // every other command
  std::chrono::milliseconds stop_wait{3'000};          // for the engine to end by itself
  std::chrono::milliseconds stop_poll{20};
};

// How long a request of this kind waits for its reply.
std::chrono::milliseconds reply_timeout(const Timing& timing, const protocol::Command& command);

// Where the engine's files are and which data directory it gets; each is resolved at every
// start, and a failure's text becomes the start's failure.
struct EnginePaths {
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  // The engine integrity manifest the program is checked against.
  std::string manifest;
};

// What the client reaches of the program around it. Until the application state exists the
// defaults do nothing: no window is refreshed, buttons and calibrations are not stored.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Sends a front-end event to every window; failures are the host's to ignore.
  virtual void emit(std::string_view /*event*/, std::string /*payload*/) {}
  // Asks the native game-calibration window to redraw from the current engine state.
  virtual void request_window_refresh() {}
  // A calibration button of `session` (code 0 to 5) for the game-calibration window.
  virtual void calibration_button(const codec::Uuid& /*session*/, std::uint8_t /*code*/) {}
  // Stores a finished sensor calibration in the settings and saves them: the save's failure
  // text (its causes joined with ": "), or none.
  virtual std::optional<std::string> store_calibration(const protocol::CalibrationEvent&) {
    return std::nullopt;
  }
};

// Success with the measurement a reply may carry, or a failure text.
using ReplyOutcome = std::expected<std::optional<protocol::GameAngleMeasurement>, std::string>;

// The initial engine status: "idle", "引擎已就绪", 26 buttons up.
protocol::Status initial_status();

// Whether a snapshot shows the engine busy with a mapping session (never while the on-controller
// interface is shown).
bool engine_active(const protocol::Status& status);

class EngineClient : public std::enable_shared_from_this<EngineClient> {
 public:
  struct Options {
    EnginePaths paths;
    Timing timing;
    std::shared_ptr<EngineHost> host;           // does nothing when null
    platform::MonotonicClock* clock = nullptr;  // the system's when null
  };

  static std::shared_ptr<EngineClient> create(Options options);

  // The engine lifecycle lock and the exit flag.
  std::mutex& lifecycle() { return lifecycle_; }
  bool exiting() const { return exiting_.load(); }

  // Starts a new engine process: file checks, the check of the program against the manifest,
  // a new generation, the start from the checked file, both reader threads.
  std::expected<void, std::string> start();
  // Closes standard input, waits up to 3 s for the engine to end by itself, then terminates.
  void stop();
  // Kills the engine at once and fails every waiting request.
  void terminate();
  // Terminates, puts back the initial status with the recovery message (one more restart) and
  // starts again; never resumes a mapping session.
  std::expected<void, std::string> restart();
  // At application exit: no start or restart from now on; stops the engine under the lifecycle
  // lock.
  void exit();

  // Sends the command as one request line and waits for its reply.
  ReplyOutcome request(protocol::Command command);
  std::expected<void, std::string> send(protocol::Command command);
  // Hands a reply event to the request that waits for its id (ignored when none does).
  void deliver_reply(const protocol::Reply& reply);

  // Appends a line to the engine log, dropping the oldest beyond 60.
  void push_log(std::string line);

  // A consistent copy of the engine state, and when its status arrived.
  EngineSnapshot snapshot() const;
  // The snapshot as the `snapshot` command's JSON text: only what changed since the last call is
  // written again, the rest is copied.
  std::string snapshot_json() const;
  std::optional<platform::MonoInstant> status_received_at() const;
  // Reads the stored snapshot and its arrival time together under the status lock, without a
  // copy; `reader` must not call back into the client.
  void read_snapshot(const std::function<void(const EngineSnapshot&,
                                              std::optional<platform::MonoInstant>)>& reader) const;
  // Changes the stored snapshot under the status lock (the watchdog, set-up, the policy loop);
  // `changed` names the members of the snapshot (SnapshotText::Member) that `change` may change.
  void update_snapshot(const std::function<void(EngineSnapshot&)>& change,
                       unsigned changed = SnapshotText::kEvery);
  bool engine_active() const;

  // The current generation; reader threads of another one end at their next event.
  std::uint64_t generation() const { return generation_.load(); }
  bool holds_process();
  // Whether the held process has ended: none when no process is held.
  std::optional<bool> process_ended();
  platform::MonoInstant last_activity() const;
  void touch_activity();
  platform::MonotonicClock& clock() { return *clock_; }
  EngineHost& host() { return *host_; }
  const Timing& timing() const { return timing_; }
  // Reader threads still running (tests wait for them to finish); each reader counts itself.
  int live_readers() const { return live_readers_.load(); }
  void reader_started() { ++live_readers_; }
  void reader_ended() { --live_readers_; }
  // Requests waiting for a reply.
  std::size_t pending_requests() const;

  // Sets the status's message (a failed start reported by set-up or the watchdog).
  void set_status_message(const std::string& message);

 private:
  explicit EngineClient(Options options);
  // A write of a whole line failed in the pipe: the stream is dead from now on.
  void drop_input();

  EnginePaths paths_;
  Timing timing_;
  std::shared_ptr<EngineHost> host_;
  platform::MonotonicClock* clock_;

  std::mutex process_lock_;
  std::unique_ptr<platform::ChildHandle> child_;
  std::mutex input_lock_;
  std::unique_ptr<platform::PipeWriter> stdin_;
  mutable std::mutex request_lock_;
  std::map<std::uint64_t, std::promise<ReplyOutcome>> pending_;
  std::atomic<std::uint64_t> next_request_id_{1};
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex status_lock_;
  EngineSnapshot snapshot_;
  // Kept beside the snapshot, under the same lock; every change of the snapshot marks it.
  mutable SnapshotText snapshot_text_;
  std::optional<platform::MonoInstant> status_received_at_;
  mutable std::mutex activity_lock_;
  platform::MonoInstant last_activity_;
  std::mutex lifecycle_;
  std::atomic<bool> exiting_{false};
  std::atomic<int> live_readers_{0};

  friend void handle_engine_event(EngineClient& client, protocol::Event event);
  void store_status(std::unique_ptr<protocol::Status> status);
  void store_devices(std::vector<protocol::Device> devices);
  void set_ready(bool ready);
};

// Starting and restarting over a shared client (its reader threads keep a reference to it).
std::expected<void, std::string> start_engine(const std::shared_ptr<EngineClient>& client);
std::expected<void, std::string> restart_engine(const std::shared_ptr<EngineClient>& client);

}  // namespace pivora::desktop::engine_client
