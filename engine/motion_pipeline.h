// The motion pipeline: one gyro sample (with the latest accelerometer sample, when there is one)
// of the selected controller becomes gyro-aiming output. A three-node graph maps the 3-D rate
// onto two axes ("processing.gyro_3dof", fed from the bank "motion.sensor", published on
// "motion.result"); around it run the profile's script filters, the tilt estimate the motion
// bindings read, and in stick-rotation mode the built-in rate chain (noise gates, smoothing,
// cutoff, trackball, acceleration, brake, angle snap). The virtual pad's own motion sensor gets
// a filtered copy of the sample.
//
// Units: gyro samples in 2000 °/s, accelerometer samples in 8 g; results in °/s, g and degrees.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/engine_graph.h"
#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "filters/filter_bank.h"
#include "records/profile.h"
#include "tavix/core/imu_pins.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/stick_rotation/stick_rotation.h"

namespace pivora::engine {

inline constexpr std::string_view kMotionSensorBank = "motion.sensor";
inline constexpr std::string_view kMotionResultBank = "motion.result";

// The steering stick of an aim angle (degrees): scaled by the steering range and the
// sensitivity, inverted as asked, each component limited to -1..1 (not a number gives -1).
std::array<float, 2> steering_stick(const Gyro& gyro, std::array<float, 2> aim);

// The rest suppression on a speed `magnitude`: the share left after `threshold` is taken off it
// (at least nothing); a speed of 0 stays as it is.
float rest_factor(float magnitude, float threshold);

// The soft gate of a device's noise floor on a speed `magnitude`: with the width T = floor × gate,
// nothing up to T, then 1 - exp(-(magnitude - T) / T); everything passes without a floor or gate.
float noise_gate_factor(float magnitude, float floor, float gate);

// The legacy curve settings of an acceleration section: its six curve parameters, the One Euro
// constants 6 and 0.3, no angle snap and no brake (threshold 25 °/s), and its curve model (the
// profile's own curves, custom and bezier, count as linear here).
tavix::graph::jsm::JsmAccelSettings acceleration_curve_settings(
    const GyroAcceleration& acceleration);
// As above with the motion section's angle snap, its ease and the brake: what the rate chain runs.
tavix::graph::jsm::JsmAccelSettings aim_curve_settings(const Gyro& gyro);

// The rate chain's speed multiplier at `speed` (°/s): the custom points (`custom`, the section's
// points as curve points), the Bezier curve looked up on x, or the legacy curve over the speed
// above the start speed.
float acceleration_gain(const GyroAcceleration& acceleration,
                        const tavix::graph::jsm::JsmAccelSettings& settings,
                        std::span<const tavix::graph::curves::CurvePoint> custom, float speed);

// The three nodes of the motion graph.
std::vector<graph::Node> motion_graph_nodes(const Gyro& gyro);

// Whether a change of the motion settings needs the motion graph rebuilt: some setting other
// than the filters, bindings, flick and turns differs.
bool motion_graph_changed(const MotionConfig& old_motion, const MotionConfig& new_motion);

struct MotionResult {
  std::uint32_t kind = 0;  // 0 rate, 1 stick
  std::array<float, 2> stick{};
  std::array<float, 2> processed_rate{};  // °/s, stick-rotation chain only
  std::array<float, 2> raw_rate{};        // °/s
};

// What the status shows of the motion processing.
struct MotionStatus {
  std::optional<tavix::core::Quat> orientation;
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
  std::array<float, 8> tilt{};
  std::array<float, 3> raw_accel_g{};
  bool accel_present = false;
  float rotation_offset_deg = 0.0f;
  bool rotation_active = false;
};

// The last 0.125 s of processed rate, in a fixed ring sized for 4000 samples a second; when it
// is full the oldest entry goes.
struct TrackballWindow {
  struct Entry {
    float x = 0.0f;
    float y = 0.0f;
    float dt = 0.0f;
  };
  static constexpr std::size_t kCapacity = 512;
  std::array<Entry, kCapacity> ring{};
  std::size_t head = 0;
  std::size_t count = 0;

  void clear() { head = count = 0; }
  void push(float x, float y, float dt);
  // Trims to 0.125 s; returns the total time (at least 1e-6) and the time-weighted sums.
  std::array<float, 3> trim_and_sum();
};

struct OneEuroAxisState {
  bool has_raw = false;
  float raw = 0.0f;
  bool has_derivative = false;
  float derivative = 0.0f;
  bool has_output = false;
  float output = 0.0f;
};

// Everything a motion sample changes, cleared together.
struct MotionSampleState {
  bool ema_has_previous = false;
  std::array<float, 2> ema_previous{};
  tavix::graph::jsm::DecaySmoother decay;
  std::array<OneEuroAxisState, 2> one_euro{};
  tavix::graph::jsm::DecelBrake brake;
  TrackballWindow trackball;
  std::array<float, 2> momentum{};
  std::array<bool, 2> trackball_held{};
  float recovery_ramp = 0.0f;
  tavix::core::ImuTiltState tilt_estimate;
  std::array<float, 8> tilt{};
  bool passthrough_has_previous = false;
  std::array<float, 3> passthrough_previous{};
  tavix::graph::StickRotationState rotation;
};

class MotionProcessor {
 public:
  // The motion graph with an empty filter bank and cleared state.
  static MotionProcessor build_motion_graph(const Gyro& gyro);
  // As above, with the profile's custom filters compiled into the bank; the bank's error as is.
  static std::expected<MotionProcessor, Error> create(const Gyro& gyro);

  MotionProcessor(MotionProcessor&&) noexcept = default;
  MotionProcessor& operator=(MotionProcessor&&) noexcept = default;

  // A fresh graph, source pins and per-sample state; the filter bank and its state stay.
  void rebuild(const Gyro& gyro);
  void rebuild_after_reset(const Gyro& gyro);
  // Clears the per-sample state; the graph keeps its evaluation state.
  void reset_state();
  // Turns off the edge handling of the 3-D node (while a turn is measured).
  void disable_edge();
  // The passthrough filter starts over.
  void reset_passthrough() {
    state_.passthrough_has_previous = false;
    state_.passthrough_previous = {};
  }

  struct Sample {
    std::array<float, 3> gyro{};                // 2000 °/s
    std::optional<std::array<float, 3>> accel;  // 8 g
    float dt = 0.0f;
    bool reset = false;
    bool neutral = false;
    std::array<bool, 2> trackball{};  // horizontal, vertical
    float gyro_noise = 0.0f;          // °/s
    float accel_noise = 0.0f;         // g
    std::uint64_t host_ns = 0;
    std::uint64_t sensor_ns = 0;
    bool run_scripts = false;
  };
  MotionResult process_sample(const Gyro& gyro, const Sample& sample);

  // The virtual pad's motion sensor rate (°/s) of one sample.
  std::array<float, 3> process_imu_passthrough(const ImuFilter& filter,
                                               const std::array<float, 3>& gyro,
                                               const std::array<float, 3>& accel, float dt,
                                               std::uint64_t host_ns, std::uint64_t sensor_ns,
                                               float gyro_noise);

  // The rotation stick turned by the processed rate; keeps the step's figures for the status.
  std::array<float, 2> motion_stick_rotation(const Gyro& gyro, std::array<float, 2> stick,
                                             float rate_x, float dt);

  // The stick-rotation rate chain on an aim rate v (°/s) and the smoothing step of it; run by
  // process_sample, open for tests.
  std::array<float, 2> rate_chain(const Gyro& gyro, const Sample& sample, std::array<float, 2> v);
  std::array<float, 2> smooth_aim(const Gyro& gyro, std::array<float, 2> v, float dt);

  const EngineGraph& graph() const { return graph_; }
  const MotionStatus& status() const;
  const MotionSampleState& state() const { return state_; }
  filters::FilterBank& filter_bank() { return bank_; }
  const filters::FilterBank& filter_bank() const { return bank_; }
  // The eight IMU readings of the last sample (gyro, linear acceleration, tilt).
  const std::array<float, 8>& readings() const { return state_.tilt; }

 private:
  MotionProcessor(filters::FilterBank bank) : bank_(std::move(bank)) {}
  void build(const Gyro& gyro);
  // The sensor entries of the source map, found again when the map is another object.
  std::array<tavix::core::Signal*, 8>& sensor_entries();
  std::array<float, 3> run_script(filters::FilterStage stage, const Sample& sample,
                                  std::array<float, 3> rate, std::array<float, 3> unfiltered);

  filters::FilterBank bank_;
  EngineGraph graph_;
  // The gyro section the graph was last built from, while its nodes are as built: a reset for
  // the same section then starts the graph over in place instead of building it again.
  std::optional<Gyro> built_for_;
  // The edge handling turned off (for a measurement): the value the 3-D node was built with, put
  // back by the next reset, which leaves the nodes as built again.
  std::optional<tavix::core::Json> edge_mode_built_;
  graph::InputSamples source_pins_;
  // The source map's layout, renewed whenever build() refills it, and its sensor entries in the
  // order of the sensor pins, found again when the map is another object: a steady sample
  // writes and ticks without hashing pin names.
  MapLayout source_layout_;
  std::array<tavix::core::Signal*, 8> sensor_entries_{};
  const graph::InputSamples* sensor_entries_of_ = nullptr;
  // The ids of the result bank and its pins on the graph's output bus.
  tavix::core::BankIdCache result_bank_;
  tavix::core::PinIdCache result_pins_;
  MotionSampleState state_;
  // The yaw, pitch and roll of the status follow its orientation, worked out on the first read
  // after it changed.
  mutable MotionStatus status_;
  mutable bool status_angles_due_ = false;
  // Prepared from the gyro section when the graph is built.
  tavix::graph::jsm::JsmAccelSettings curve_settings_;
  std::vector<tavix::graph::curves::CurvePoint> accel_points_;
};

// The engine's motion input: the motion processor of the profile's gyro section, the measured
// axis of an open turn measurement and the IMU readings the motion bindings read.
struct MotionInput {
  MotionProcessor processor;
  // The record of an open turn measurement: its axis, its latest failure and what the gyro
  // graph measured.
  std::optional<std::string> measurement_axis;
  std::optional<std::string> measurement_error;
  float measured_degrees = 0.0f;
  float measurement_peak = 0.0f;

  const std::array<float, 8>& readings() const { return processor.readings(); }
};

std::expected<MotionInput, Error> build_motion_input(const Gyro& gyro);

}  // namespace pivora::engine
