// The keyboard and mouse worker: a thread ("hid-keymouse-output") that turns queued output
// requests into the reports of the virtual keyboard and mouse, waits for the driver where order
// matters, splits large motions and wheel turns into several reports paced 2 ms apart, and lets
// go of every key and button on request, on failure and on stop. Writing a report can block
// until the driver acknowledges it, which the mapping loop must never do; only mouse motion
// may bypass the queue, and only while nothing is queued and the devices are idle.
//
// The sink's operations that read or change the shared state (the direct motion path, the idle
// report, the release and the state check) are members here, so that the one lock that guards
// the queue, flags, failure, statistics and preview stays inside this class. Lock order: the
// worker lock, then the writer's; the thread never holds the writer's lock while it takes the
// worker lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/output_preview.h"
#include "hidmaestro_output/keymouse_writer.h"
#include "pivora/platform/timers.h"

namespace pivora::hidmaestro_output {

inline constexpr char kWorkerStopped[] = "HIDMaestro 键鼠输出线程已停止";
inline constexpr char kWorkerFaulted[] = "HIDMaestro 键鼠输出线程异常，已暂停映射";
inline constexpr char kWorkerFaultedOnStop[] = "HIDMaestro 键鼠输出线程异常退出";
inline constexpr char kWorkerStartFailed[] = "启动 HIDMaestro 键鼠发送线程";
inline constexpr char kMotionTooLarge[] = "HIDMaestro 鼠标位移过大";
inline constexpr char kMotionOverflow[] = "HIDMaestro 鼠标位移溢出";
inline constexpr char kMotionBacklog[] = "HIDMaestro 鼠标输出积压，已暂停映射";
inline constexpr char kQueueFull[] = "HIDMaestro 输出队列已满，已暂停映射";
inline constexpr char kQueueTooOld[] = "HIDMaestro 输出积压超过 100 ms，已暂停映射";
inline constexpr char kWriteFailedPrefix[] = "HIDMaestro 键鼠输出失败：";
inline constexpr char kReleaseFailedPrefix[] = "HIDMaestro 输出释放失败：";
inline constexpr char kReleaseTimedOut[] = "HIDMaestro 键鼠释放超时";

inline constexpr std::size_t kMaxQueuedRequests = 256;
inline constexpr std::int64_t kMaxMotion = 8'000'000;
inline constexpr std::chrono::milliseconds kMaxQueueWait{100};
inline constexpr std::chrono::milliseconds kReportSpacing{2};
inline constexpr std::chrono::milliseconds kReleaseLimit{250};

struct KeyMouseRequest {
  enum class Kind : std::uint8_t { keyboard = 0, buttons = 1, motion = 2, wheel = 3 };
  Kind kind = Kind::keyboard;
  std::uint8_t buttons = 0;  // the mouse button mask
  KeyboardReport keyboard{};
  std::int64_t dx = 0, dy = 0;
  std::int32_t horizontal = 0, vertical = 0;  // wheel steps; positive is right and up

  static KeyMouseRequest keys(const KeyboardReport& report) {
    return {Kind::keyboard, 0, report, 0, 0, 0, 0};
  }
  static KeyMouseRequest mouse_buttons(std::uint8_t mask) {
    return {Kind::buttons, mask, {}, 0, 0, 0, 0};
  }
  static KeyMouseRequest motion(std::uint8_t mask, std::int64_t dx, std::int64_t dy) {
    return {Kind::motion, mask, {}, dx, dy, 0, 0};
  }
  static KeyMouseRequest wheel(std::uint8_t mask, std::int32_t horizontal, std::int32_t vertical) {
    return {Kind::wheel, mask, {}, 0, 0, horizontal, vertical};
  }
};

// The mask bit of a mouse-button name: 0 "mouse:left", 1 "mouse:right", 2 "mouse:middle",
// 3 "mouse:x1", 4 "mouse:x2"; -1 for any other name.
int mouse_button_bit(std::string_view name);

// The mask of the mouse buttons among the held names.
template <class Names>
std::uint8_t mouse_button_mask(const Names& held) {
  std::uint8_t mask = 0;
  for (const auto& name : held) {
    if (const int bit = mouse_button_bit(name); bit >= 0)
      mask |= static_cast<std::uint8_t>(1u << bit);
  }
  return mask;
}

// The worker's counters, in the status's output statistics.
struct KeyMouseStats {
  std::uint64_t queued = 0;  // waiting requests, plus one while a report is being written
  std::uint64_t coalesced_motion = 0;
  std::uint64_t direct_motion_reports = 0;
  std::uint64_t mouse_reports = 0;
  std::uint64_t keyboard_reports = 0;
  std::uint64_t wait_total_us = 0;
  std::uint64_t wait_max_us = 0;
  std::uint64_t queue_max_us = 0;
  bool operator==(const KeyMouseStats&) const = default;
};

class KeyMouseWorker {
 public:
  struct Options {
    // The clock of queue ages, pacing and write times; the system's when null.
    platform::MonotonicClock* clock = nullptr;
    // The pacing timer; the system's high-resolution timer (or plain sleeps) when null.
    std::unique_ptr<platform::HighResolutionTimer> timer;
  };

  // Starts the thread; "启动 HIDMaestro 键鼠发送线程" with the system's reason when it cannot.
  static std::expected<std::unique_ptr<KeyMouseWorker>, codec::Error> start(
      std::shared_ptr<KeyMouseReportWriter> writer, Options options);
  KeyMouseWorker(const KeyMouseWorker&) = delete;
  KeyMouseWorker& operator=(const KeyMouseWorker&) = delete;
  // Stops the worker (which releases everything) when `stop` was not called.
  ~KeyMouseWorker();

  // Queues a request: the stored failure, or "stopped" after a stop or the thread's end, refuse
  // it; then the queue's limits.
  VoidResult submit(const KeyMouseRequest& request);
  // Ends the thread after it has let go of everything; queued requests are dropped unsent. The
  // stored failure is returned, also on later calls.
  VoidResult stop();

  // The stored failure, or "stopped" once the thread ended or a stop was asked for.
  VoidResult check();
  // Relative motion: written at once on the calling thread when nothing is queued or being
  // written, no release is pending, both components fit one report and the devices are idle;
  // otherwise queued (merged into a queued motion with the same buttons).
  VoidResult move_mouse(std::uint8_t buttons, std::int64_t dx, std::int64_t dy);
  // After motion stops, one zero-motion report, so that the mouse never keeps showing motion.
  VoidResult idle_tick(std::uint8_t buttons);
  // Drops the queue and has the thread let go of everything, waiting for it at most `limit`.
  VoidResult release_all(std::chrono::milliseconds limit = kReleaseLimit);

  KeyMouseStats stats();
  std::vector<records::MouseTracePoint> mouse_trace();
  records::KeyMousePreview preview();

 private:
  struct Entry {
    KeyMouseRequest request;
    platform::MonoInstant queued_at;
  };

  KeyMouseWorker(std::shared_ptr<KeyMouseReportWriter> writer, Options options);

  void run();
  void serve();
  // With the lock held.
  VoidResult enqueue(const KeyMouseRequest& request);
  VoidResult state_check() const;
  void clear_queue() { head_ = count_ = 0; }
  std::optional<VoidResult> try_direct(const MouseReport& report);
  void store_failure(std::string text);
  // Runs a release asked for, with the lock held on entry and on return.
  void release(std::unique_lock<std::mutex>& lock);
  VoidResult release_keymouse();
  VoidResult send_entry(const Entry& entry, std::uint64_t generation);
  bool current(std::uint64_t generation);
  // One write under the writer's lock, timed, then recorded under the worker lock.
  template <class Report, class Record>
  VoidResult timed_write(KeyMouseDevice device, const Report& report, WaitMode mode, Record record);
  VoidResult write_keyboard(const KeyboardReport& report, WaitMode mode);
  VoidResult write_mouse(const MouseReport& report, WaitMode mode);
  // After a successful write, with the lock held.
  void record_keyboard(const KeyboardReport& report, platform::MonoInstant started,
                       platform::MonoInstant ended);
  void record_mouse(const MouseReport& report, platform::MonoInstant started,
                    platform::MonoInstant ended);
  void record_wait(platform::MonoInstant started, platform::MonoInstant ended);
  void pace_until(platform::MonoInstant deadline);

  std::shared_ptr<KeyMouseReportWriter> writer_;
  platform::MonotonicClock* clock_;
  std::unique_ptr<platform::HighResolutionTimer> timer_;

  std::mutex mutex_;
  std::condition_variable wake_;
  // The queue: a fixed ring, so queuing never allocates.
  std::array<Entry, kMaxQueuedRequests> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t generation_ = 0;  // grows with every release request and on stop
  std::uint64_t released_ = 0;    // the generation of the last completed release
  bool release_requested_ = false;
  bool stop_requested_ = false;
  bool exited_ = false;
  bool faulted_ = false;
  bool busy_ = false;
  bool idle_ = false;  // the thread waits for work
  std::optional<std::string> failure_;
  KeyboardReport last_keyboard_{};
  MouseReport last_mouse_{};
  KeyMouseStats stats_;
  engine::MouseTrace trace_;
  engine::KeyMouseHistory history_;
  platform::MonoInstant wheel_deadline_{};
  std::thread thread_;
};

}  // namespace pivora::hidmaestro_output
