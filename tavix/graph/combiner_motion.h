// Motion of an AutoMap combiner's inputs: each input's motion record, and the correlation that
// finds rigidly joined devices among the inputs. The first input with motion is the primary; for
// every other input the correlation learns the fixed rotation (the mounting) that maps its
// angular velocity onto the primary's and how well the two agree, locks a pair that agrees, and
// fuses the locked inputs' gyros into the primary's with inverse-variance weights and an optional
// noise gate. Lock changes are written as log lines to a sink the engine installs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/signal.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// The motion pins, in the order a combined bank publishes them.
inline constexpr std::string_view kMotionPinNames[7] = {
    "gyro_x", "gyro_y", "gyro_z", "accel_x", "accel_y", "accel_z", "orientation"};

// One input's motion, and the shape of the combined result.
struct MotionRecord {
  std::uint8_t kind = 2;  // 2 no motion, 1 motion with an orientation, 0 motion without one
  core::Quat orientation;
  bool gyro_present = false;
  std::array<float, 3> gyro{};
  bool accel_present = false;
  std::array<float, 3> accel{};
};

bool is_motion_pin(std::string_view name);

// One input's record from the values of its motion pins, in the order of kMotionPinNames
// (empty where the input has none).
MotionRecord motion_record_of(const core::Signal (&pins)[7]);

// The values a combined record publishes, by position in kMotionPinNames; the others empty.
void fill_motion_pins(const MotionRecord& record, core::Signal (&out)[7]);

// The pins a combined record publishes, in order.
std::vector<std::pair<std::string_view, core::Signal>> motion_pins_of(const MotionRecord& record);

// What the correlation learns about one non-primary input.
struct CorrelationPair {
  std::uint64_t index = 0;
  std::string key;
  std::array<float, 3> lowpass{};  // of the rotated secondary gyro
  bool lowpass_ready = false;
  core::Quat q{0.0f, 0.0f, 0.0f, 1.0f};      // the estimate
  core::Quat mount{0.0f, 0.0f, 0.0f, 1.0f};  // applied to the secondary's vectors
  float m = 0.0f;                            // smoothed squared disagreement
  float floor = 0.0f;                        // its tracked minimum
  bool stats_ready = false;
  float a = 0.0f;  // noise statistics
  float b = 0.0f;
  float d = 0.0f;
  float c = 0.0f;                 // seconds of noise statistics
  std::array<float, 9> cross{};   // B, row-major
  float weight = 0.0f;            // W
  float shared = 0.0f;            // T: seconds of shared motion
  std::array<float, 9> spread{};  // C, row-major
  float timer = 0.1f;
  float quality = 0.0f;
  bool locked = false;
};

struct CorrelationState {
  std::uint64_t primary_index = 0;
  std::optional<std::string> primary_key;
  std::array<float, 3> primary_lowpass{};
  bool primary_lowpass_ready = false;
  std::vector<CorrelationPair> pairs;  // unordered, looked up by index
  std::vector<std::uint32_t> aligned;  // per call: the locked pairs fused this tick
  // The smoothing factors of the last step's dt, kept for the next step with the same dt (ticks
  // mostly come at one rate). Any dt that is not a NaN misses the first time.
  float factors_dt = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 4> factors{};  // a30, l30, a4, a3
};

// The combined motion of this tick. keys hold one text per input (compared for equality only).
// Correlation off drops the state and passes the primary's record on.
void correlate_motion(MotionRecord& out, bool enabled, float gate,
                      std::span<const MotionRecord> records, std::span<const std::string> keys,
                      Box<CorrelationState>& state, float dt);

// Where lock and release lines go: the default writes each line to standard error in one write.
// Passing nullptr restores the default; the previous sink is returned. The sink is never called
// from the tick: the tick only queues the line (see below).
using CorrelationLogSink = void (*)(std::string_view line);
CorrelationLogSink set_correlation_log_sink(CorrelationLogSink sink);

// A bounded queue of text lines that a tick fills without allocating, locking, blocking or
// writing anything, for a thread of its own to pass on. Any number of threads may push; one
// drains at a time. A line that finds the queue full is dropped and counted.
class LogLineQueue {
 public:
  static constexpr std::size_t kCapacity = 32;
  static constexpr std::size_t kLineBytes = 256;

  LogLineQueue();
  LogLineQueue(const LogLineQueue&) = delete;
  LogLineQueue& operator=(const LogLineQueue&) = delete;

  // Copies the line in; a longer line is cut to kLineBytes with its last byte (the newline)
  // kept. False, and one more dropped line, when the queue is full.
  bool push(std::string_view line);
  // Hands the oldest line to fn and removes it; false when the queue is empty.
  template <class Fn>
  bool pop(Fn&& fn) {
    Slot* slot = front();
    if (slot == nullptr) return false;
    fn(std::string_view(slot->text, slot->size));
    release(slot);
    return true;
  }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    // The position the slot waits for: a push at pos finds pos, a pop at pos finds pos + 1.
    std::atomic<std::size_t> turn{0};
    std::uint16_t size = 0;
    char text[kLineBytes];
  };
  Slot* front();
  void release(Slot* slot);

  std::array<Slot, kCapacity> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // the next push's position
  alignas(64) std::atomic<std::size_t> tail_{0};  // the next pop's position
  std::atomic<std::uint64_t> dropped_{0};
};

// The correlation's own lines go through one such queue. A writer thread, started once (the
// publishing evaluators' install does it, before any tick), passes them to the sink as they come;
// the lines still queued when the process ends are passed on then.
void start_correlation_log_writer();
// Passes every queued line to the sink now, on the calling thread.
void drain_correlation_log();
// Lines dropped because the queue was full, since the process started.
std::uint64_t correlation_log_dropped();

}  // namespace tavix::graph
