// The engine's standard-stream threads and the profile watcher: the reader turns request lines
// into inbound items, the writer turns events into lines, and the watcher reports each new
// content of the session's profile file. They meet the runtime loop only through the two
// bounded queues, the stop flag and the watch target.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/error_chain.h"
#include "host/channel.h"
#include "protocol/commands.h"
#include "protocol/events.h"
#include "protocol/framing.h"
#include "records/profile.h"

namespace pivora::platform {
class PipeReader;
class PipeWriter;
}  // namespace pivora::platform

namespace pivora::host {

inline constexpr std::size_t kEventQueueCapacity = 128;
inline constexpr std::size_t kInboundQueueCapacity = 32;
inline constexpr char kEventQueueUnavailable[] = "界面通信队列不可用，已停止输出";

// A profile file's new content as the watcher read it: the checked profile, or the text of the
// reading or checking failure.
struct ProfileChanged {
  std::filesystem::path path;
  std::unique_ptr<std::expected<records::Profile, std::string>> result;
};
// The desktop program has gone: its input ended or sent a line that cannot be read.
struct DesktopClosed {};

struct Inbound {
  std::variant<protocol::Request, ProfileChanged, DesktopClosed> item;
};

using EventSender = Sender<protocol::Event>;
using EventReceiver = Receiver<protocol::Event>;
using InboundSender = Sender<Inbound>;
using InboundReceiver = Receiver<Inbound>;

// The profile file the watcher polls, empty while no session runs, and the watcher's pause
// between two polls, which closing cuts short.
class ProfileWatchTarget {
 public:
  void set(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    if (path_ != path) ++generation_;
    path_ = std::move(path);
  }
  std::optional<std::filesystem::path> get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  // The target with a count of its changes: a target cleared and set again between two polls is
  // still a new target, though no poll saw it cleared.
  struct Watched {
    std::optional<std::filesystem::path> path;
    std::uint64_t generation = 0;
  };
  Watched watched() const {
    std::lock_guard lock(mutex_);
    return {path_, generation_};
  }
  // Ends the watcher at once: its pause returns and it polls no more, so the engine can join
  // it before it exits and the thread's own buffers are freed with it.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closing_.notify_all();
  }
  // Waits `period`, or less once closed; false once closed.
  bool pause(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return !closing_.wait_for(lock, period, [this] { return closed_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable closing_;
  std::optional<std::filesystem::path> path_;
  std::uint64_t generation_ = 0;
  bool closed_ = false;
};

// Offers an event without waiting: "界面通信队列不可用，已停止输出" when the queue is full or
// the writer has gone.
std::expected<void, codec::Error> queue_event(EventSender& events, protocol::Event event);

// Status records the writer has written, handed back for the next status to be built into:
// building into a record that held a status before reuses the storage of its texts and lists,
// so that a periodic status allocates little and the writer frees little.
class StatusBoxes {
 public:
  // A record to build into, or null when none is back yet.
  std::unique_ptr<protocol::Status> take();
  // Keeps one record; any other is freed.
  void give(std::unique_ptr<protocol::Status> box);

 private:
  std::mutex mutex_;
  std::unique_ptr<protocol::Status> spare_;
};

// The reader thread's body: queues each request (waiting while the queue is full) and one
// `DesktopClosed` at the end of input or at the first line that cannot be read. Never writes.
void ipc_reader_thread(std::shared_ptr<protocol::ByteStream> input, InboundSender inbound);

// The writer thread's body: writes each event as one line and flushes it; ends when every
// sender has gone or a write fails, then sets `stop_flag`. A written status's record goes back
// to `boxes` when given.
void ipc_writer_thread(std::shared_ptr<protocol::ByteSink> output, EventReceiver events,
                       std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<StatusBoxes> boxes);

// The watcher thread's body: polls the target at once and then `period` after the end of each
// poll, until `stop_flag` is set or the target is closed.
void profile_watcher_thread(InboundSender inbound, std::shared_ptr<std::atomic<bool>> stop_flag,
                            std::shared_ptr<ProfileWatchTarget> target,
                            std::chrono::milliseconds period);

// A byte stream over a pipe's read end, buffered.
class PipeByteStream final : public protocol::ByteStream {
 public:
  explicit PipeByteStream(std::unique_ptr<platform::PipeReader> reader);
  ~PipeByteStream() override;
  std::expected<std::span<const char>, codec::Error> fill() override;
  void consume(std::size_t count) override;

 private:
  std::unique_ptr<platform::PipeReader> reader_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A byte sink over a pipe's write end.
class PipeByteSink final : public protocol::ByteSink {
 public:
  explicit PipeByteSink(std::unique_ptr<platform::PipeWriter> writer);
  ~PipeByteSink() override;
  std::expected<void, codec::Error> write_all(std::string_view bytes) override;

 private:
  std::unique_ptr<platform::PipeWriter> writer_;
};

}  // namespace pivora::host
