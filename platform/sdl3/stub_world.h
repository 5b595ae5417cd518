// What the parts of the SDL3 stand-in share: the world of virtual joysticks and fake HID
// devices behind one lock, and the few steps that more than one part takes on it. Internal to
// the stand-in's library.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/sdl3/script.h"
#include "platform/sdl3/sdl3_types.h"

#define SDL_EXPORT extern "C" __attribute__((visibility("default")))
// A build for tests can leave the control entry point unexported, as a real SDL3 lacks it.
#ifdef PIVORA_SDL_STUB_NO_CONTROL
#define CONTROL_EXPORT extern "C" __attribute__((visibility("hidden")))
#else
#define CONTROL_EXPORT SDL_EXPORT
#endif

namespace sdl3_stub {

using nlohmann::json;

struct Finger {
  bool down = false;
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 0.0f;
  bool operator==(const Finger&) const = default;
};

struct Sensor {
  int type = 0;
  float rate = 0.0f;
  bool enabled = false;
  float last[3] = {0.0f, 0.0f, 0.0f};
};

struct SensorSample {
  int type = 0;
  Uint64 timestamp = 0;
  float data[3] = {0.0f, 0.0f, 0.0f};
};

struct InputState {
  std::vector<std::uint8_t> buttons;  // 1 while down; bytes, so that two states compare at once
  std::vector<Sint16> axes;
  std::vector<std::vector<Finger>> touch;
};

// One button or axis change of a script line as the replay applies it: the joystick's own index
// and value (1 or 0 for a button), worked out once when the controller is attached.
struct ScriptChange {
  enum class Kind : std::uint8_t { button, axis };
  Kind kind = Kind::button;
  std::uint8_t index = 0;
  Sint16 value = 0;
};

// A script line as the replay applies it: its changes are the `change_count` entries of
// Device::script_changes from `first_change`, its fingers likewise in Device::script_touches, so
// that all the lines' changes lie together in two lists.
struct ScriptStep {
  Uint64 time_ns = 0;
  std::uint32_t first_change = 0;
  std::uint32_t change_count = 0;
  std::uint32_t first_touch = 0;
  std::uint32_t touch_count = 0;
  std::optional<std::array<float, 3>> gyro;
  std::optional<std::array<float, 3>> accel;
};

struct Device {
  // First and together: what every update round and every look-up of a handle reads, so that a
  // round of a pad with nothing new reads a line or two of it.
  SDL_JoystickID id = 0;
  bool attached = true;
  bool is_virtual = false;  // every device with `desc` is one
  // The input for the next update round was written through set_input(), so that a round
  // compares `pending` with `current` only after something set it.
  bool pending_set = true;
  bool axes_primed = false;  // a virtual joystick's first axis change since opening was reported
  // The joystick's update-complete stamp of a round that no update of its own ends: the
  // recentring before a removal, ended by the next update while the joystick stays open.
  Uint64 update_complete = 0;
  int joystick_refs = 0;
  int gamepad_refs = 0;
  std::size_t script_next = 0;
  std::vector<ScriptStep> script;
  std::vector<SensorSample> pending_sensors;
  std::optional<Uint64> script_repeat_ns;  // the replay's period, when it starts over
  std::vector<Sensor> sensors;
  char joystick_tag = 0;  // addresses serve as the SDL_Joystick* and SDL_Gamepad* handles
  char gamepad_tag = 0;

  std::string name;
  std::string path;
  std::string serial;
  Uint16 vendor = 0;
  Uint16 product = 0;
  bool gamepad = true;
  int connection = kConnectionWired;
  std::vector<int> button_map;  // joystick button -> gamepad button, -1 when unmapped
  std::vector<int> axis_map;    // joystick axis -> gamepad axis, -1 when unmapped
  bool cap_rumble = false;
  bool cap_rgb_led = false;
  bool cap_trigger_rumble = false;
  bool cap_effects = false;
  std::optional<std::string> container_id;
  std::string open_error;
  std::string sensor_error;
  std::optional<SDL_VirtualJoystickDesc> desc;  // callbacks of an attached virtual joystick
  SDL_PropertiesID props = 0;

  InputState current;
  InputState pending;
  // Each axis's first value since the joystick was opened, where SDL takes it back to before a
  // removal: none until the axis has reported one.
  std::vector<std::optional<Sint16>> axis_zero;
  InputState& set_input() {
    pending_set = true;
    return pending;
  }
  // The buffer that an update round delivers pending samples from, kept between rounds so that
  // delivering allocates nothing.
  std::vector<SensorSample> delivered_sensors;
  // The host timestamp of the last sensor event: samples read in one round are stamped one
  // nanosecond apart from the round's clock reading on, as separate reports read one after the
  // other are, so that no two samples of a pad ever carry the same time.
  Uint64 last_sensor_stamp = 0;

  bool scripted = false;  // the controller of PIVORA_SDL_STUB_SCRIPT
  std::vector<ScriptChange> script_changes;
  std::vector<ScriptTouch> script_touches;
  Uint64 script_start_ns = 0;
  Uint64 script_round = 0;  // how often it started over

  SDL_Joystick* joystick_handle() { return reinterpret_cast<SDL_Joystick*>(&joystick_tag); }
  SDL_Gamepad* gamepad_handle() { return reinterpret_cast<SDL_Gamepad*>(&gamepad_tag); }

  int joystick_button_for(int gamepad_button) const {
    for (std::size_t j = 0; j < button_map.size(); ++j) {
      if (button_map[j] == gamepad_button) return static_cast<int>(j);
    }
    return -1;
  }
  int joystick_axis_for(int gamepad_axis) const {
    for (std::size_t j = 0; j < axis_map.size(); ++j) {
      if (axis_map[j] == gamepad_axis) return static_cast<int>(j);
    }
    return -1;
  }
  Sensor* sensor(int type) {
    for (auto& s : sensors) {
      if (s.type == type) return &s;
    }
    return nullptr;
  }
};

// A write that starts with `prefix` makes the device queue `reports`, as a device answers a
// command.
struct HidReply {
  std::vector<unsigned char> prefix;
  std::vector<std::vector<unsigned char>> reports;
};

// One injected failure: the n-th call of its kind from when it was set returns `result`.
struct HidFailure {
  std::uint64_t remaining = 0;  // calls still to go, the failing one included; 0 = none set
  int result = -1;

  // Counts one call; true when this is the one that fails.
  bool strikes() { return remaining != 0 && --remaining == 0; }
};

struct HidDevice {
  std::string path;
  std::vector<unsigned char> descriptor;
  std::deque<std::vector<unsigned char>> reports;
  std::vector<HidReply> replies;  // the first whose prefix matches answers
  std::optional<int> write_result;
  std::optional<int> feature_result;
  HidFailure write_failure;
  HidFailure feature_failure;
  bool connected = true;
};

struct HidHandle {
  HidDevice* device = nullptr;
};

// SDL's event queue, oldest first, in one buffer kept from round to round: queuing and flushing
// the events of an update round allocate nothing once the buffer has grown. Events taken from the
// front leave their room until the queue empties, or until they fill half the buffer.
class EventQueue {
 public:
  std::size_t size() const { return events_.size() - head_; }
  bool empty() const { return size() == 0; }
  void push_back(const SDL_Event& event) {
    events_.push_back(event);
    lowest_ = std::min(lowest_, event.type);
    highest_ = std::max(highest_, event.type);
  }
  // Whether every queued event's type lies from `min_type` to `max_type`. The types pushed since
  // the queue was last empty bound those queued, however many have left since.
  bool all_within(Uint32 min_type, Uint32 max_type) const {
    return empty() || (min_type <= lowest_ && highest_ <= max_type);
  }
  const SDL_Event& front() const { return events_[head_]; }
  void pop_front() {
    if (++head_ == events_.size()) {
      clear();
    } else if (head_ >= kCompactAfter && head_ * 2 >= events_.size()) {
      events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    events_.clear();
    head_ = 0;
    lowest_ = std::numeric_limits<Uint32>::max();
    highest_ = 0;
  }
  // Drops the events that `drop` holds for; the others keep their order.
  template <typename Drop>
  void erase_if(Drop drop) {
    const auto first = events_.begin() + static_cast<std::ptrdiff_t>(head_);
    events_.erase(std::remove_if(first, events_.end(), drop), events_.end());
    if (head_ == events_.size()) clear();
  }
  std::vector<SDL_Event>::const_iterator begin() const {
    return events_.begin() + static_cast<std::ptrdiff_t>(head_);
  }
  std::vector<SDL_Event>::const_iterator end() const { return events_.end(); }

 private:
  static constexpr std::size_t kCompactAfter = 1024;
  std::vector<SDL_Event> events_;
  std::size_t head_ = 0;
  Uint32 lowest_ = std::numeric_limits<Uint32>::max();
  Uint32 highest_ = 0;
};

// The event types switched off. Every post asks, so the types SDL defines (up to 0xFFFF) are
// one bit each; any other number is kept as it was given.
class EventSwitches {
 public:
  bool contains(Uint32 type) const {
    if (type < kDefined) return (bits_[type / 64] >> (type % 64)) & 1u;
    return others_.contains(type);
  }
  void set_off(Uint32 type, bool off) {
    if (type < kDefined) {
      const std::uint64_t bit = std::uint64_t{1} << (type % 64);
      bits_[type / 64] = off ? bits_[type / 64] | bit : bits_[type / 64] & ~bit;
    } else if (off) {
      others_.insert(type);
    } else {
      others_.erase(type);
    }
  }
  void clear() {
    bits_.fill(0);
    others_.clear();
  }

 private:
  static constexpr Uint32 kDefined = 0x10000;
  std::array<std::uint64_t, kDefined / 64> bits_{};
  std::unordered_set<Uint32> others_;
};

// The world's lock. Every exported call takes it, nearly always on the one thread that updates
// the joysticks with nobody waiting, and a callback may call back in on its thread: a free lock is
// taken with one exchange, a held one by its holder with a comparison, where the library's
// recursive mutex costs two calls. A waiter spins briefly, then yields: nothing sleeps holding it.
class WorldLock {
 public:
  void lock() noexcept {
    const void* const self = this_thread();
    // Only this thread stores its own id, and it clears it before letting go.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    if (held_.exchange(true, std::memory_order_acquire)) wait();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() noexcept {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    held_.store(false, std::memory_order_release);
  }

 private:
  // The calling thread, as an address no other running thread has: its thread pointer, read in
  // place where the compiler can (every exported call asks, and asking the thread library is a
  // call into it), else the address of a variable of its own.
  static const void* this_thread() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return __builtin_thread_pointer();
#else
    static thread_local const char tag = 0;
    return &tag;
#endif
  }

  void wait() noexcept {
    do {
      for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    } while (held_.exchange(true, std::memory_order_acquire));
  }

  std::atomic<bool> held_{false};
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // the holder's alone
};

struct World {
  WorldLock mu;
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  // The SDL clock's reading while a test holds it (0: it runs), read without the lock.
  std::atomic<Uint64> held_ticks{0};
  int main_refs = 0;
  int joystick_refs = 0;
  int gamepad_refs = 0;
  int events_refs = 0;
  std::vector<std::unique_ptr<Device>> devices;  // never shrinks, so stale handles stay safe
  SDL_JoystickID next_id = 1;
  EventSwitches disabled_events;
  SDL_EventFilter filter = nullptr;
  void* filter_userdata = nullptr;
  EventQueue queue;
  std::vector<json> feedback_log;
  std::vector<std::unique_ptr<HidDevice>> hid_devices;
  std::unordered_set<HidHandle*> hid_handles;
  std::unordered_map<std::string, std::string> hints;
};

// The one world of this process, built in place when the library is loaded and never destroyed:
// callbacks may run during process exit. Its place is fixed, so reaching it reads nothing first.
alignas(World) extern unsigned char g_world[sizeof(World)];
inline World& world() {
  return *std::launder(reinterpret_cast<World*>(g_world));
}

// Every exported call holds the world's lock (recursive: callbacks may call back in).
#define LOCK std::lock_guard<WorldLock> lock(world().mu)

// Sets SDL's error text for this thread; false, for the calls that return it.
bool fail(std::string text);
void clear_error();

// Bytes as lower-case hexadecimal text, and back (nothing for text that is not such bytes).
std::string hex(const void* data, std::size_t size);
std::optional<std::vector<unsigned char>> unhex(const std::string& text);

// Appends an entry to the feedback log that the control command "feedback" hands out.
void log_feedback(json entry);

Device* find_attached(SDL_JoystickID id);
void init_state(Device& d, int buttons, int axes, const std::vector<int>& fingers);
// Takes the device into the world and announces its arrival.
Device& add_device(std::unique_ptr<Device> device);
// Announces the device's removal (recentred first when open) and detaches it.
void remove_device(Device& d);
// The identity mapping of the first `count` indices whose bit is set in mask, up to limit.
std::vector<int> mapping(int count, Uint32 mask, int limit);

}  // namespace sdl3_stub
