// Motion of an AutoMap combiner's inputs: each input's motion record, and the correlation that
// finds rigidly joined devices among the inputs. The first input with motion is the primary; for
// every other input the correlation learns the fixed rotation (the mounting) that maps its
// angular velocity onto the primary's and how well the two agree, locks a pair that agrees, and
// fuses the locked inputs' gyros into the primary's with inverse-variance weights and an optional
// noise gate. Lock changes are written as log lines to a sink the engine installs.
#pragma once

#include <array>
#include <cstdint>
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
};

// The combined motion of this tick. keys hold one text per input (compared for equality only).
// Correlation off drops the state and passes the primary's record on.
void correlate_motion(MotionRecord& out, bool enabled, float gate,
                      std::span<const MotionRecord> records, std::span<const std::string> keys,
                      Box<CorrelationState>& state, float dt);

// Where lock and release lines go: the default writes each line to standard error in one write.
// Passing nullptr restores the default; the previous sink is returned.
using CorrelationLogSink = void (*)(std::string_view line);
CorrelationLogSink set_correlation_log_sink(CorrelationLogSink sink);

}  // namespace tavix::graph
