// Device preprocessing of the graph tick: the raw input samples of a tick become the device
// banks that nodes read. The stateful steps (IMU correction and noise filtering, per-pin
// correction, digital triggers) build the source bus; the working bus is then a copy of it,
// adjusted by the graph-level steps (stick rebound, touch pad calibration, held pins,
// orientation neutral).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "tavix/core/busmap.h"
#include "tavix/core/feedback.h"
#include "tavix/core/pin_key.h"
#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"
#include "tavix/graph/device_cal.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// The latest value of every device pin, by (bank key, pin name), as the mapping engine keeps
// it.
using InputSamples = core::PinKeyMap<core::Signal>;

// --- per-pin correction ----------------------------------------------------------------------

// value mapped from low..high onto 0..1 (clamped); unchanged for a range narrower than 1e-4.
// Inline: the conditioning normalises both triggers on every refresh.
inline float trigger_normalize(float value, float low, float high) {
  if (std::fabs(high - low) < 0.0001f) return value;
  return std::clamp((value - low) / (high - low), 0.0f, 1.0f);
}

bool is_stick_pin(std::string_view name);

// Scales v by the 72-sector gain table (5-degree sectors from +x towards +y, interpolated);
// vectors shorter than 1e-5 are unchanged.
core::Vec2 radial_scale(core::Vec2 v, const std::array<float, 72>& table);

// One pin of a device bank after that device's correction. skip leaves the IMU offsets and
// signs to the IMU step (the gyro multiplier still applies).
core::Signal calibrate_device_pin(std::string_view pin, core::Signal value, float deadzone,
                                  float gyro_multiplier, const DeviceCalibration& cal, bool skip);

// The shape of a sample's pin name (see SampleShape).
SampleShape sample_shape(std::string_view pin);

// The calibration preprocessing gives the samples of a bank: its device's, else the default.
const DeviceCal& sample_calibration(const DeviceSettings& settings, std::string_view bank);
// What preprocessing writes for a sample of that shape that is none of the six motion pins,
// under cal.
core::Signal correct_sample(const SampleShape& shape, core::Signal value, const DeviceCal& cal);
// What correct_sample comes to for a sample of that shape under cal, for fixed_sample.
SampleFix sample_fix(const SampleShape& shape, const DeviceCal& cal);
// correct_sample(shape, value, cal) through the fix sample_fix made of shape and cal, inline
// for what most pins come to. Kept in line: a tick on changed samples corrects each of them.
[[gnu::always_inline]] inline core::Signal fixed_sample(const SampleFix& fix,
                                                        const SampleShape& shape,
                                                        core::Signal value, const DeviceCal& cal) {
  using Kind = SampleFix::Kind;
  // Tested one by one, most common first (buttons, then stick axes), not through a table.
  if (fix.kind == Kind::as_is) return value;
  const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  if (fix.kind == Kind::minus) {
    if (!value.is_float()) return value;
    return core::Signal::in_one_store(core::SignalKind::Float, bits(value.float_value() - fix.a));
  }
  if (fix.kind == Kind::minus_both) {
    if (!value.is_vec2()) return value;
    return core::Signal::in_one_store(core::SignalKind::Vec2, bits(value.vec2_value().x - fix.a),
                               bits(value.vec2_value().y - fix.b));
  }
  if (fix.kind == Kind::range) {
    if (!value.is_float()) return value;
    return core::Signal::in_one_store(core::SignalKind::Float,
                               bits(trigger_normalize(value.float_value(), fix.a, fix.b)));
  }
  return correct_sample(shape, value, cal);
}
// Whether the pin is one of "gyro_x" .. "accel_z", which the IMU step corrects as triples.
bool is_motion_sample(std::string_view pin);

// --- persistent state of the graph-level steps -------------------------------------------------

struct DigitalTriggerStates {
  core::StringMap<std::array<core::DigitalTrigger, 2>> devices;  // left, right
};

struct StickReboundState {
  core::Vec2 last_dir{};
  double last_out_time = -std::numeric_limits<double>::infinity();
  core::Vec2 rebound_dir{};
  double suppress_end = -std::numeric_limits<double>::infinity();
  double hold_end = -std::numeric_limits<double>::infinity();
};

struct ReboundState {
  core::PinKeyMap<StickReboundState> sticks;  // by (device key, stick name)
  double now = 0.0;                           // seconds, advanced by every pass
};

// --- the steps --------------------------------------------------------------------------------

// Rebuilds source_bus from the samples with the stateful steps (IMU, per-pin correction, digital
// triggers, gyro multiplier pins).
void preprocess_device_signals(const Graph& graph, NodeStateTable& table,
                               const InputSamples& samples, float dt, core::BusMap& source_bus);
// The same for a map whose owner numbers its layout: samples_layout changes, to a number no map
// ever had, whenever entries of the map may have been added, dropped or replaced (0: not
// numbered). While it stays the same, the samples' resolution to bank and pin ids is kept.
void preprocess_device_signals(const Graph& graph, NodeStateTable& table,
                               const InputSamples& samples, std::uint64_t samples_layout, float dt,
                               core::BusMap& source_bus);

// Rebuilds source_bus with the samples as they are: what a tick that skips the stateful steps
// passes on, so that nodes never read an earlier tick's samples.
void copy_raw_samples(const InputSamples& samples, core::BusMap& source_bus);

// The devices whose source nodes switch the stick rebound on: the first such source of each
// device gives its window.
std::vector<ReboundDevice> rebound_devices(std::span<const Node> nodes);

// Holds a quickly released stick at zero while its spring overshoots through the centre, on the
// devices given (the graph keeps them in its device settings).
void stick_rebound_pass(std::span<const ReboundDevice> devices, core::BusMap& working_bus,
                        ReboundState& state, float dt);

// Reshapes the touch points of devices whose calibration has touch pad settings.
void apply_touchpad_calibration(const Graph& graph, core::BusMap& working_bus);

// Remembers and zeroes the pins that modules asked to withhold in the previous tick.
void apply_held_pins(NodeState& graph_state, core::BusMap& working_bus);

// Captures requested orientation neutrals and applies every stored neutral.
void apply_orient_neutral(NodeState& graph_state, core::BusMap& working_bus);

// The accelerometer hold values outlive graphs; tests start from a clean slate with this.
void reset_accel_hold_for_testing();

}  // namespace tavix::graph
