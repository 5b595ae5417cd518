#include "tavix/devices/raw_event_queue.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>

namespace tavix::devices {

namespace {

// Built before anything runs and never destroyed: SDL may call the filter at exit.
union Never {
  RawEventQueue queue;
  constexpr Never() : queue() {}
  ~Never() {}
};
constinit Never g_queue;

// The gamepad events the filter takes out of SDL's queue; SDL keeps every other type whatever
// the raw queue holds, so those are told apart before its lock is taken.
bool handled_type(std::uint32_t type) {
  switch (type) {
    case sdl::kEventGamepadAxisMotion:
    case sdl::kEventGamepadButtonDown:
    case sdl::kEventGamepadButtonUp:
    case sdl::kEventGamepadTouchpadDown:
    case sdl::kEventGamepadTouchpadMotion:
    case sdl::kEventGamepadTouchpadUp:
    case sdl::kEventGamepadRemoved:
    case sdl::kEventGamepadSensorUpdate:
      return true;
    default:
      return false;
  }
}

void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// The ring's first size. Every size it takes, this doubled up to the capacity, is a power of two,
// so that a position wraps with a mask rather than a division.
constexpr std::size_t kFirstRing = 64;
static_assert(std::has_single_bit(kFirstRing) && std::has_single_bit(RawEventQueue::kCapacity) &&
              RawEventQueue::kCapacity >= kFirstRing);

}  // namespace

// Out of line: inlined in the lock's callers, it took registers that every free take of the
// lock then saved and restored.
[[gnu::noinline]] void RawEventQueue::ShortLock::wait() noexcept {
  do {
    // A holder preempted mid-append must get the processor back: after a short spin, yield.
    for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
      if (spins < 64) {
        pause_hint();
      } else {
        std::this_thread::yield();
      }
    }
  } while (held_.exchange(true, std::memory_order_acquire));
}

RawEventQueue& RawEventQueue::instance() {
  return g_queue.queue;
}

void RawEventQueue::set_target(std::optional<sdl::JoystickId> target) {
  std::lock_guard lock(mu_);
  present_ = true;
  head_ = 0;
  size_ = 0;
  target_ = target;
  overflow_ = false;
  sensor_updates_.fetch_add(1, std::memory_order_release);
  publish_drained();
}

void RawEventQueue::make_absent() {
  std::lock_guard lock(mu_);
  present_ = false;
  head_ = 0;
  size_ = 0;
  target_.reset();
  overflow_ = false;
  sensor_updates_.fetch_add(1, std::memory_order_release);
  publish_drained();
}

InputEvent RawEventQueue::pop_locked() {
  std::lock_guard lock(mu_);
  if (!present_) {
    present_ = true;
    target_.reset();
    overflow_ = false;
    head_ = size_ = 0;
    publish_drained();
    return InputEvent::empty();
  }
  if (overflow_) return InputEvent::error(InputError::Overflow);
  if (size_ == 0) return InputEvent::empty();
  const InputEvent event = ring_[head_];
  head_ = (head_ + 1) & (ring_.size() - 1);
  --size_;
  // Present and not in overflow, as told above: drained exactly when this was the last event.
  drained_.store(size_ == 0, std::memory_order_release);
  return event;
}

// Inline in its one caller, the filter's handling of each sample.
inline void RawEventQueue::push(const InputEvent& event) {
  if (overflow_) return;
  if (size_ == kCapacity) {
    // The engine fell too far behind to resynchronise event by event: empty the queue and report
    // the overflow until the next selection.
    head_ = size_ = 0;
    overflow_ = true;
    publish_drained();
    return;
  }
  if (size_ == ring_.size()) {
    const std::size_t grown = std::min(kCapacity, std::max(kFirstRing, ring_.size() * 2));
    std::vector<InputEvent> next(grown);
    for (std::size_t i = 0; i < size_; ++i) next[i] = ring_[(head_ + i) & (ring_.size() - 1)];
    ring_.swap(next);
    head_ = 0;
  }
  ring_[(head_ + size_) & (ring_.size() - 1)] = event;
  ++size_;
  // Present (the filter queues nothing otherwise), not in overflow and holding this event.
  drained_.store(false, std::memory_order_release);
}

bool RawEventQueue::filter(void* /*userdata*/, sdl::Event* event) {
  if (event == nullptr) return true;
  // Half of what a moving pad's round posts is of its joystick view or the round's end, which
  // SDL keeps: told apart here, before the call that queues the rest.
  if (!handled_type(event->type)) {
    g_queue.queue.note_kept(event->type);
    return true;
  }
  return g_queue.queue.handle(*event);
}

bool RawEventQueue::handle(const sdl::Event& e) {
  std::lock_guard lock(mu_);
  if (!present_) {
    // Without a queue every pad's samples count: none of them is told apart from the target's.
    if (e.type == sdl::kEventGamepadSensorUpdate) {
      sensor_updates_.fetch_add(1, std::memory_order_release);
    }
    kept_pad_events_.store(true, std::memory_order_release);
    return true;
  }
  const bool targeted = [&] { return target_ && *target_ == e.gdevice.which; }();
  const std::uint64_t time = e.common.timestamp;
  // What the event queues, if anything: built here and appended in one place below.
  InputEvent queued;
  switch (e.type) {
    case sdl::kEventGamepadAxisMotion:
      if (targeted) queued = InputEvent::axis(e.gaxis.axis, e.gaxis.value, time);
      break;
    case sdl::kEventGamepadButtonDown:
    case sdl::kEventGamepadButtonUp:
      if (targeted) queued = InputEvent::button(e.gbutton.button, e.gbutton.down, time);
      break;
    case sdl::kEventGamepadTouchpadDown:
    case sdl::kEventGamepadTouchpadMotion:
    case sdl::kEventGamepadTouchpadUp: {
      const auto& t = e.gtouchpad;
      if (targeted && t.touchpad >= 0 && t.touchpad < 2 && t.finger >= 0 && t.finger < 2) {
        queued = InputEvent::touch(static_cast<std::uint8_t>(t.touchpad),
                                   static_cast<std::uint8_t>(t.finger),
                                   e.type != sdl::kEventGamepadTouchpadUp, t.x, t.y, time);
      }
      break;
    }
    case sdl::kEventGamepadRemoved:
      if (targeted) queued = InputEvent::removed(time);
      break;
    case sdl::kEventGamepadSensorUpdate: {
      const auto& s = e.gsensor;
      if (targeted) sensor_updates_.fetch_add(1, std::memory_order_release);
      const bool accel = s.sensor == sdl::kSensorAccel;
      if (targeted && (accel || s.sensor == sdl::kSensorGyro)) {
        queued = InputEvent::sensor(accel ? InputKind::Accel : InputKind::Gyro, s.data[0],
                                    s.data[1], s.data[2], time, s.sensor_timestamp);
      }
      break;
    }
    default:
      return true;
  }
  if (queued.kind() != InputKind::Empty) push(queued);
  return false;
}

}  // namespace tavix::devices
