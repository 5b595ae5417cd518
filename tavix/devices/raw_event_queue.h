// The process-wide queue between SDL's event filter and the engine: the selected gamepad's input,
// in arrival order, bounded at 4096 events. SDL calls the filter on whichever thread updates the
// joysticks; the engine takes events on its own thread; a short lock serves both.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavix/devices/input_event.h"
#include "tavix/devices/sdl3_api.h"

namespace tavix::devices {

class RawEventQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // The one queue of the process.
  static RawEventQueue& instance();

  // Creates the queue empty (when absent) and sets whose events are queued; clears the overflow.
  void set_target(std::optional<sdl::JoystickId> target);
  // Drops the queue: the filter then lets every event through to SDL's own queue.
  void make_absent();
  // The oldest event, Empty, or Error while the overflow lasts. An absent queue is created.
  // Most polls find the queue drained: they learn it without the lock, and without a call. An
  // event whose push is under way is taken by the next poll.
  InputEvent pop() {
    if (drained_.load(std::memory_order_acquire)) return InputEvent::empty();
    return pop_locked();
  }

  // The SDL event filter: turns the target's gamepad events into InputEvents and keeps every
  // handled gamepad event out of SDL's queue, queued or not.
  static bool filter(void* userdata, sdl::Event* event);
  // How often the filter saw a sensor update of the target, or the target changed: a reading of
  // the target's sensors taken at one count stands while the count stays.
  std::uint64_t sensor_updates() const { return sensor_updates_.load(std::memory_order_acquire); }
  // Whether the filter let a joystick or gamepad event through to SDL's queue since the last
  // call: SDL's queue holds none of them otherwise, and needs no flushing.
  bool take_kept_pad_events() {
    return kept_pad_events_.exchange(false, std::memory_order_acq_rel);
  }

 private:
  // Held only for one append, one pop or one reset, so a waiter spins briefly rather than
  // sleeping; taken free it costs one exchange, where a mutex costs two library calls, and the
  // queue takes it for every sample in and out.
  class ShortLock {
   public:
    // A free lock is taken in place; only a held one waits in the call.
    void lock() noexcept {
      if (held_.exchange(true, std::memory_order_acquire)) wait();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    void wait() noexcept;
    std::atomic<bool> held_{false};
  };

  InputEvent pop_locked();
  // An event of a type the filter leaves in SDL's queue: a joystick or gamepad one is noted for
  // the next flush.
  void note_kept(std::uint32_t type) {
    if (type >= sdl::kEventJoystickAxisMotion && type <= sdl::kEventGamepadSteamHandleUpdated &&
        !kept_pad_events_.load(std::memory_order_relaxed)) {
      kept_pad_events_.store(true, std::memory_order_release);
    }
  }
  // An event of a type the filter takes out of SDL's queue.
  bool handle(const sdl::Event& event);
  void push(const InputEvent& event);
  // Under the lock, after every change: whether a pop would give Empty.
  void publish_drained() {
    drained_.store(present_ && !overflow_ && size_ == 0, std::memory_order_release);
  }

  ShortLock mu_;
  bool present_ = false;
  std::optional<sdl::JoystickId> target_;
  bool overflow_ = false;
  // A ring that grows on demand up to kCapacity and is never shrunk, so that steady use
  // allocates nothing.
  std::vector<InputEvent> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  // Present, not in overflow and empty, as a poll may read it without the lock.
  std::atomic<bool> drained_{false};
  std::atomic<std::uint64_t> sensor_updates_{0};
  std::atomic<bool> kept_pad_events_{false};
};

}  // namespace tavix::devices
