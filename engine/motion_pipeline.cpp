/*
 * Turns a motion controller's gyro and accelerometer samples into aim rates or a steering stick
 * value. A processor owns a three-node graph, a bank of filter scripts, and the running state of
 * smoothing, trackball, brake and tilt. For a sample, process_sample runs the raw script, writes
 * the sensor pins, ticks the graph, reads aim and orientation back, updates the tilt estimate,
 * then picks the result by output and mode. Modes other than pointer and steering go on through
 * rate_chain, whose stages feed one another in a fixed order. build must have run before a sample
 * is processed, because it creates the graph and the pins; both factories do this. Gyro input is
 * scaled so that 1.0 means 2000 °/s, and accelerometer input so that 1.0 means 8 g.
 */
#include "engine/motion_pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/bezier.h"
#include "engine/motion_config.h"
#include "records/record_tables.h"
#include "tavix/core/quat.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/tick.h"

namespace pivora::engine {

namespace {

using tavix::core::Json;
using tavix::core::Signal;
namespace jsm = tavix::graph::jsm;

// Position matters: the first six pins are floats and the last two are flags, which build and
// rebuild_after_reset test with i < 6, and process_sample lists its values in this same order.
constexpr std::array<std::string_view, 8> kSensorPins = {
    "gyro_x", "gyro_y", "gyro_z", "accel_x", "accel_y", "accel_z", "reset", "__orient_neutral"};
// process_sample reads these by index, 0 for aim and 1 for orientation, and motion_graph_nodes
// links them in the same order to outputs 0 and 5 of the gyro node.
constexpr std::array<std::string_view, 2> kResultPins = {"aim", "orientation"};

// The lean spaces share the name of their plain counterpart, so the graph's axis parameter can't
// tell them apart. A space without a case falls back to pitch_yaw.
std::string_view axis_name(Space space) {
  switch (space) {
    case Space::pitch_roll:
      return "pitch_roll";
    case Space::player:
    case Space::player_lean:
      return "player";
    case Space::world:
    case Space::world_lean:
      return "world";
    default:
      return "pitch_yaw";
  }
}

float length2(std::array<float, 2> v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1]);
}

// Exponential smoothing that accounts for the sample interval: with dt 0.01 s and smoothing_ms 10,
// k is about 0.37 and the value moves about 63% of the way to the input. It divides by
// smoothing_ms, so callers first check that this is above zero.
float ema_step(float previous, float input, float dt, float smoothing_ms) {
  const float k = std::exp(-dt / (smoothing_ms / 1000.0f));
  return previous + (1.0f - k) * (input - previous);
}

// The holding frame H = Qz(yaw) Qy(pitch) Qx(roll), from the hold angles in degrees.
std::optional<tavix::core::Quat> hold_frame(const std::array<float, 3>& angles) {
  // With no hold angle the caller skips the rotation altogether.
  if (angles[0] == 0.0f && angles[1] == 0.0f && angles[2] == 0.0f) return std::nullopt;
  // Quaternions take half angles, hence degrees to radians and then times 0.5.
  const float p = angles[0] * 0.017453292f * 0.5f;
  const float y = angles[1] * 0.017453292f * 0.5f;
  const float r = angles[2] * 0.017453292f * 0.5f;
  const tavix::core::Quat qz{0.0f, 0.0f, std::sin(y), std::cos(y)};
  const tavix::core::Quat qy{0.0f, std::sin(p), 0.0f, std::cos(p)};
  const tavix::core::Quat qx{std::sin(r), 0.0f, 0.0f, std::cos(r)};
  return tavix::core::quat_mul(tavix::core::quat_mul(qz, qy), qx);
}

// For a unit quaternion the conjugate is the inverse rotation, so this carries a vector from the
// controller's axes into the holding frame.
std::array<float, 3> rotate_by_conjugate(tavix::core::Quat h, std::array<float, 3> v) {
  const tavix::core::Vec3 r =
      tavix::core::quat_rotate(tavix::core::quat_conj(h), tavix::core::Vec3{v[0], v[1], v[2]});
  return {r.x, r.y, r.z};
}

}  // namespace

// Scaling by this factor takes the threshold off the vector's length and keeps its direction:
// length 5 with threshold 2 gives 0.6, hence length 3. Motion therefore starts from zero at the
// threshold instead of jumping.
float rest_factor(float magnitude, float threshold) {
  // Written as a negation so that a NaN also returns here, and a zero length never reaches the
  // division.
  if (!(magnitude > 0.0f)) return 1.0f;
  return std::max(magnitude - threshold, 0.0f) / magnitude;
}

// Zero up to t = floor * gate, then rising smoothly towards 1: a magnitude of 2t gives 1 - 1/e,
// about 0.63. There is no step at t itself. A floor or gate that isn't positive turns the gate off
// by returning 1.
float noise_gate_factor(float magnitude, float floor, float gate) {
  if (!(floor > 0.0f) || !(gate > 0.0f)) return 1.0f;
  const float t = floor * gate;
  if (magnitude <= t) return 0.0f;
  return 1.0f - std::exp(-(magnitude - t) / t);
}

jsm::JsmAccelSettings acceleration_curve_settings(const GyroAcceleration& a) {
  jsm::JsmAccelSettings s;
  s.natural_vhalf = a.natural_half;
  s.power_vref = a.power_reference;
  s.power_exponent = a.power_exponent;
  s.sigmoid_mid = a.sigmoid_mid;
  s.sigmoid_width = a.sigmoid_width;
  s.jump_tau = a.jump_width;
  // The settings from here to roll_contribution are fixed rather than taken from the
  // configuration. aim_curve_settings later overwrites the snap and brake values among them.
  s.one_euro_min_cutoff = 6.0f;
  s.one_euro_speed_coeff = 0.3f;
  s.angle_snap = 0.0f;
  s.decel_brake_strength = 0.0f;
  s.decel_brake_threshold = 25.0f;
  s.roll_contribution = 0.0f;
  // The cast relies on Curve numbering its values up to jump as JsmAccelCurveKind does. Later
  // values become Linear, while acceleration_gain evaluates the custom and bezier curves itself
  // before it looks at these settings.
  s.accel_curve = a.curve <= Curve::jump ? static_cast<jsm::JsmAccelCurveKind>(a.curve)
                                         : jsm::JsmAccelCurveKind::Linear;
  // Both smoothing switches stay off here because smooth_aim has already smoothed the rate by the
  // time these settings are used.
  s.smoothing_decay = 0;
  s.one_euro_filter = 0;
  s.angle_snap_ease = 0;
  return s;
}

// Adds the snap and brake settings of the motion section to the plain curve. build stores the
// result in curve_settings_, so a changed setting reaches rate_chain after the next build.
jsm::JsmAccelSettings aim_curve_settings(const Gyro& gyro) {
  const MotionConfig& m = gyro.motion;
  jsm::JsmAccelSettings s = acceleration_curve_settings(gyro.acceleration);
  s.angle_snap = m.angle_snap;
  s.decel_brake_strength = m.brake_strength;
  s.decel_brake_threshold = m.brake_threshold;
  s.angle_snap_ease = m.angle_snap_ease ? 1 : 0;
  return s;
}

float acceleration_gain(const GyroAcceleration& a, const jsm::JsmAccelSettings& settings,
                        std::span<const tavix::graph::curves::CurvePoint> custom, float speed) {
  // Custom and bezier curves are looked up with the full speed, so start_dps and full_dps play no
  // part in them.
  if (a.curve == Curve::custom)
    return tavix::graph::curves::eval_piecewise_curve(custom, {}, speed);
  if (a.curve == Curve::bezier) return bezier_lookup(a.bezier_points, speed, 0);
  // With start_dps 10, full_dps 110 and a speed of 60, range is 100, x is 50 and t is 0.5. Below
  // start_dps both x and t are held at 0.
  const float range = a.full_dps - a.start_dps;
  const float x = std::max(speed - a.start_dps, 0.0f);
  const float t = std::clamp((speed - a.start_dps) / range, 0.0f, 1.0f);
  return jsm::AccelCurve::evaluate(settings, x, t, range, 1.0f, a.fast_multiplier);
}

// Maps the aim to a stick deflection: an x of 90 with steering_range 180 and sensitivity 1 gives
// 0.5. The vertical ratio scales y alone, and both axes end up within -1 to 1.
std::array<float, 2> steering_stick(const Gyro& gyro, std::array<float, 2> aim) {
  const MotionConfig& m = gyro.motion;
  float x = aim[0] / m.steering_range * gyro.sensitivity;
  float y = aim[1] * gyro.vertical_ratio / m.steering_range * gyro.sensitivity;
  if (m.invert_x) x = -x;
  if (gyro.invert_y) y = -y;
  // The larger of the value and -1 first (fmax drops a NaN), then the smaller of that and 1.
  return {std::fmin(std::fmax(x, -1.0f), 1.0f), std::fmin(std::fmax(y, -1.0f), 1.0f)};
}

// --- graph -----------------------------------------------------------------------------------

std::vector<graph::Node> motion_graph_nodes(const Gyro& gyro) {
  // Node order is part of the contract: links name nodes by index, and disable_edge and
  // rebuild_after_reset edit the gyro node as node 1.
  const MotionConfig& m = gyro.motion;
  std::vector<graph::Node> nodes;
  graph::Node source = graph::Node::create(0, "device.source", 1);
  source.outputs = {"reset"};
  source.key = std::string(kMotionSensorBank);
  nodes.push_back(std::move(source));

  graph::Node g = graph::Node::create(1, "processing.gyro_3dof", 7);
  // The first input is left unconnected; the second takes the reset output of node 0.
  g.inputs = {graph::NodeLink::none(), graph::NodeLink::to(0, 0)};
  auto& p = g.params;
  p.emplace("_automap_device_id", std::string(kMotionSensorBank));
  // The graph knows two families. Modes other than steering also run as pointer, and
  // process_sample tells them apart afterwards.
  p.emplace("family", m.mode == MotionMode::steering ? "steering" : "pointer");
  p.emplace("axis", std::string(axis_name(m.space)));
  p.emplace("hold_pitch", json_number(m.hold_angles[0]));
  p.emplace("hold_yaw", json_number(m.hold_angles[1]));
  p.emplace("hold_roll", json_number(m.hold_angles[2]));
  p.emplace("roll_contribution", json_number(m.roll_contribution));
  p.emplace("orient_source", "computed");
  p.emplace("orient_drift", m.drift_correction ? 1.0 : 0.0);
  p.emplace("recenter_strength", json_number(m.recenter_strength));
  p.emplace("reset_ease_in", json_number(m.reset_ease_ms / 1000.0f));
  p.emplace("steering_exclude_y", m.steering_exclude_y);
  p.emplace("edge_mode", serialize_edge_mode(m.edge.mode));
  p.emplace("edge_zone_deg", json_number(m.edge.zone));
  p.emplace("edge_blend_deg", json_number(m.edge.blend));
  p.emplace("edge_ramp_deg", json_number(m.edge.ramp));
  p.emplace("edge_max_dps", json_number(m.edge.max_dps));
  p.emplace("edge_momentum", json_number(m.edge.momentum));
  p.emplace("edge_decay_s", json_number(m.edge.decay_s));
  p.emplace("edge_gyro_keep", json_number(m.edge.gyro_keep));
  p.emplace("edge_x_only", m.edge.horizontal_only);
  nodes.push_back(std::move(g));

  nodes.push_back(sink_node(2, kMotionResultBank, kResultPins, {{{1, 0}}, {{1, 5}}}));
  return nodes;
}

// Compares whole motion sections, so a change to a setting that no node reads, such as cutoff_dps,
// counts as a change too. The members listed in kKept are left out of the comparison, and
// motion_graph_nodes reads none of them.
bool motion_graph_changed(const MotionConfig& old_motion, const MotionConfig& new_motion) {
  static constexpr std::array<std::string_view, 4> kKept = {"custom_filters", "bindings", "flick",
                                                            "turns"};
  return !codec::same_members_except(old_motion, new_motion, kKept);
}

// --- trackball window ------------------------------------------------------------------------

void TrackballWindow::push(float x, float y, float dt) {
  // A full ring gives up its oldest entry, so when samples come very fast the window can cover
  // less than 0.125 s.
  if (count == kCapacity) {
    head = (head + 1) % kCapacity;
    --count;
  }
  ring[(head + count) % kCapacity] = {x, y, dt};
  ++count;
}

// Cuts the window to its newest 0.125 s and returns its duration with the time-weighted sums of x
// and y; the caller divides to get the average rate. Trimming changes the stored entries, so push
// has to come first for the newest sample to count.
std::array<float, 3> TrackballWindow::trim_and_sum() {
  float total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) total += ring[(head + i) % kCapacity].dt;
  // Keeping at least one entry means that a single sample longer than 0.125 s is shortened rather
  // than dropped.
  while (count > 1 && total > 0.125f) {
    Entry& oldest = ring[head];
    const float excess = total - 0.125f;
    // The oldest entry may stick out only partly: three entries of 0.05 s total 0.15 s, so the
    // oldest is cut from 0.05 to 0.025 s and stays in the window.
    if (oldest.dt > excess) {
      oldest.dt -= excess;
      break;
    }
    total -= oldest.dt;
    head = (head + 1) % kCapacity;
    --count;
  }
  float t = 0.0f;
  float wx = 0.0f;
  float wy = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = ring[(head + i) % kCapacity];
    t += e.dt;
    wx += e.x * e.dt;
    wy += e.y * e.dt;
  }
  // The lower bound on the duration keeps the caller's division finite when the dt values add up
  // to zero.
  return {std::max(t, 1e-6f), wx, wy};
}

// --- processor -------------------------------------------------------------------------------

MotionProcessor MotionProcessor::build_motion_graph(const Gyro& gyro) {
  auto bank = filters::FilterBank::create({});
  MotionProcessor p(std::move(*bank));
  p.build(gyro);
  return p;
}

std::expected<MotionProcessor, Error> MotionProcessor::create(const Gyro& gyro) {
  auto bank = filters::FilterBank::create(gyro.motion.custom_filters);
  if (!bank) return std::unexpected(std::move(bank.error()));
  MotionProcessor p(std::move(*bank));
  p.build(gyro);
  return p;
}

// Makes graph, pins, curve data and running state afresh for one gyro section. bank_ is left
// alone, so scripts already loaded stay in place across a rebuild.
void MotionProcessor::build(const Gyro& gyro) {
  graph_ = build_engine_graph(motion_graph_nodes(gyro));
  source_pins_.clear();
  for (std::size_t i = 0; i < kSensorPins.size(); ++i) {
    const Signal zero = i < 6 ? Signal::make_float(0.0f) : Signal::make_bool(false);
    source_pins_.insert_or_assign(tavix::core::PinKey(kMotionSensorBank, kSensorPins[i]), zero);
  }
  // The pin map has just been refilled, so both the layout value passed to the tick and the cached
  // entry pointers are out of date. Without the null below, sensor_entries would see the same map
  // address and hand out pointers to erased entries.
  source_layout_.renew();
  sensor_entries_of_ = nullptr;
  curve_settings_ = aim_curve_settings(gyro);
  accel_points_.clear();
  for (const FloatPair& p : gyro.acceleration.points) accel_points_.push_back({p[0], p[1]});
  state_ = {};
  status_ = {};
  status_angles_due_ = false;
  // Remembered so that rebuild_after_reset can tell whether the graph still fits. A saved edge
  // mode belongs to the previous graph and is dropped.
  built_for_ = gyro;
  edge_mode_built_.reset();
}

void MotionProcessor::rebuild(const Gyro& gyro) {
  build(gyro);
}

void MotionProcessor::rebuild_after_reset(const Gyro& gyro) {
  // A failing script takes itself out of service when it fails; nothing is left to collect.
  // The sensors drop out and come back often (a stale or refused sample resets the pipeline),
  // so a graph still as built for this gyro section is started over where it stands: empty node
  // states and buses, the sensor pins at rest, exactly what building it again would give.
  if (!built_for_ || !(*built_for_ == gyro)) {
    build(gyro);
    return;
  }
  // The configured edge mode goes back in before the restart, so the graph again matches
  // built_for_. Curve settings and points need no refresh, since the gyro section is equal.
  if (edge_mode_built_) {
    graph_.graph.edit_node(1).params.insert_or_assign("edge_mode", std::move(*edge_mode_built_));
    edge_mode_built_.reset();
  }
  restart_engine_graph(graph_);
  // Values are written through the existing entries, which keeps the map's layout and the cached
  // pointers valid.
  std::array<Signal*, 8>& entries = sensor_entries();
  for (std::size_t i = 0; i < kSensorPins.size(); ++i) {
    *entries[i] = i < 6 ? Signal::make_float(0.0f) : Signal::make_bool(false);
  }
  state_ = {};
  status_ = {};
  status_angles_due_ = false;
}

// Clears smoothing, trackball, brake, recovery and stick rotation state, but carries over the tilt
// estimate and the last readings, so tilt doesn't have to settle again. The graph's own states and
// status_ aren't touched.
void MotionProcessor::reset_state() {
  tavix::core::ImuTiltState tilt = state_.tilt_estimate;
  std::array<float, 8> readings = state_.tilt;
  state_ = {};
  state_.tilt_estimate = tilt;
  state_.tilt = readings;
}

void MotionProcessor::disable_edge() {
  // The nodes differ from the gyro section's from now on, until the next reset puts the value
  // back (a graph whose nodes are not as built for a gyro section is built again instead).
  const tavix::core::NodeParams& params = graph_.graph.nodes()[1].params;
  const auto it = params.find("edge_mode");
  // Saved once: on a second call the parameter already reads "off", and storing that would lose
  // the configured value. If nothing could be saved, clearing built_for_ below forces a full build
  // at the next reset.
  if (built_for_ && !edge_mode_built_ && it != params.end()) edge_mode_built_ = it->second;
  if (!edge_mode_built_) built_for_.reset();
  graph_.graph.edit_node(1).params.insert_or_assign("edge_mode", Json("off"));
}

// Returns a reference to the processor's own status, so its contents change with later samples and
// calls.
const MotionStatus& MotionProcessor::status() const {
  // The readings of the last sample, copied when asked for rather than on every sample.
  status_.tilt = state_.tilt;
  // The flag is set together with status_.orientation and cleared whenever status_ is emptied, so
  // the dereference below has a value.
  if (status_angles_due_) {
    const tavix::core::Quat q = *status_.orientation;
    // The x axis rotated by q gives the heading. A quarter turn about z (w and z about 0.707)
    // gives fx 0 and fy 1, hence a yaw of -90°.
    const float fx = q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z;
    const float fy = 2.0f * (q.x * q.y + q.w * q.z);
    const float fz = 2.0f * (q.x * q.z - q.w * q.y);
    status_.yaw = std::atan2(-fy, fx) * 57.29578f;
    status_.pitch = std::atan2(fz, std::sqrt(fx * fx + fy * fy)) * 57.29578f;
    // The sine of the roll is the z component of the rotated y axis. The clamp matters because
    // rounding can push it just past 1, where asin returns NaN.
    status_.roll = std::asin(std::clamp(2.0f * (q.y * q.z + q.w * q.x), -1.0f, 1.0f)) * 57.29578f;
    status_angles_due_ = false;
  }
  return status_;
}

std::array<Signal*, 8>& MotionProcessor::sensor_entries() {
  // Caches pointers to the eight map values to spare a lookup per sample. The map's address serves
  // as the key: in a processor that was copied or moved it differs from the stored one, so the
  // pointers are looked up again. The find results go unchecked because build inserts all eight
  // pins.
  if (sensor_entries_of_ != &source_pins_) {
    for (std::size_t i = 0; i < kSensorPins.size(); ++i) {
      sensor_entries_[i] =
          &source_pins_.find(tavix::core::PinKeyView{kMotionSensorBank, kSensorPins[i]})->second;
    }
    sensor_entries_of_ = &source_pins_;
  }
  return sensor_entries_;
}

std::array<float, 3> MotionProcessor::run_script(filters::FilterStage stage, const Sample& sample,
                                                 std::array<float, 3> rate,
                                                 std::array<float, 3> unfiltered) {
  // With scripts off, or none for this stage, the rate passes through unchanged.
  if (!sample.run_scripts || !bank_.has_stage(stage)) return rate;
  filters::FilterSample s;
  s.x = rate[0];
  s.y = rate[1];
  s.z = rate[2];
  s.raw_x = unfiltered[0];
  s.raw_y = unfiltered[1];
  s.raw_z = unfiltered[2];
  if (sample.accel) {
    const auto& a = *sample.accel;
    // Converted to g with y and z negated, so a y reading of 0.125 reaches the script as -1.
    // Without an accelerometer reading, s.accel keeps its default.
    s.accel = std::array<double, 3>{8.0 * a[0], -8.0 * a[1], -8.0 * a[2]};
  }
  s.dt = sample.dt;
  s.host_ns = sample.host_ns;
  s.sensor_ns = sample.sensor_ns;
  const filters::FilterOutput out = bank_.run_stage(stage, s);
  return {static_cast<float>(out.x), static_cast<float>(out.y), static_cast<float>(out.z)};
}

MotionResult MotionProcessor::process_sample(const Gyro& gyro, const Sample& sample) {
  const MotionConfig& m = gyro.motion;
  // 1. Scripts of the raw stage see the rate in °/s.
  std::array<float, 3> g = sample.gyro;
  const std::array<float, 3> unfiltered = {g[0] * 2000.0f, g[1] * 2000.0f, g[2] * 2000.0f};
  // run_script makes the same check, but testing here avoids scaling the rate up and down again
  // when no script would run. The script's result replaces g alone; sample.gyro stays as measured
  // and is what later stages see as unfiltered.
  if (sample.run_scripts && bank_.has_stage(filters::FilterStage::raw_gyro)) {
    const auto r = run_script(filters::FilterStage::raw_gyro, sample, unfiltered, unfiltered);
    g = {r[0] / 2000.0f, r[1] / 2000.0f, r[2] / 2000.0f};
  }

  // 2-3. The sensor pins, overwritten in place, and one tick of the graph.
  const std::array<float, 3> a = sample.accel.value_or(std::array<float, 3>{});
  // Each made whole, as the copy into its entry reads it.
  const auto number = [](float v) {
    return Signal::in_one_store(tavix::core::SignalKind::Float, std::bit_cast<std::uint32_t>(v));
  };
  const auto flag = [](bool v) {
    return Signal::in_one_store(tavix::core::SignalKind::Bool, v ? 1u : 0u);
  };
  const std::array<Signal, 8> values = {number(g[0]),       number(g[1]),        number(g[2]),
                                        number(a[0]),       number(a[1]),        number(a[2]),
                                        flag(sample.reset), flag(sample.neutral)};
  std::array<Signal*, 8>& entries = sensor_entries();
  for (std::size_t i = 0; i < kSensorPins.size(); ++i) *entries[i] = values[i];
  graph::eval_graph_tick(graph_.graph, graph_.states, source_pins_, source_layout_.value(),
                         sample.dt, graph_.eval);

  // 4-5. Aim and orientation.
  const tavix::core::BusMap& out = graph_.eval.output_bus;
  const tavix::core::SignalBank* bank = result_bank_.bank(out, kMotionResultBank);
  const auto ids = result_pins_.resolve(out, kResultPins);
  const auto result_pin = [&](std::size_t i) -> const Signal* {
    return bank != nullptr && ids[i] ? bank->get(*ids[i]) : nullptr;
  };
  // When the graph yields no vec2 for aim, this stays zero and counts as no movement. A missing
  // orientation instead leaves the last one in the status.
  std::array<float, 2> aim{};
  if (const Signal* s = result_pin(0); s && s->is_vec2()) {
    aim = {s->vec2_value().x * 2000.0f, s->vec2_value().y * 2000.0f};
  }
  if (const Signal* s = result_pin(1); s && s->kind() == tavix::core::SignalKind::Quat) {
    // Its angles are worked out when the status is read, far less often than samples come.
    status_.orientation = s->quat_value();
    status_angles_due_ = true;
  }

  // 6-8. The tilt estimate in the holding frame.
  std::array<float, 3> held_gyro = g;
  std::optional<std::array<float, 3>> held_accel = sample.accel;
  if (const auto h = hold_frame(m.hold_angles)) {
    held_gyro = rotate_by_conjugate(*h, g);
    if (held_accel) {
      // Y and z are negated for the rotation and negated back afterwards, so the tilt estimate
      // gets the same sign convention with or without a hold angle.
      auto r = rotate_by_conjugate(*h, {a[0], -a[1], -a[2]});
      held_accel = std::array<float, 3>{r[0], -r[1], -r[2]};
    }
  }
  std::array<float, 8> tilt =
      tavix::core::imu_readings(state_.tilt_estimate, held_gyro, held_accel, sample.dt);

  // 9. The accelerometer's noise floor gates the linear acceleration.
  const float linear = std::sqrt(tilt[3] * tilt[3] + tilt[4] * tilt[4] + tilt[5] * tilt[5]);
  const float accel_gate = noise_gate_factor(linear, sample.accel_noise, m.noise_gate);
  if (accel_gate != 1.0f) {
    // One factor for all three axes keeps the direction of the acceleration. The gate changes the
    // reported readings, not the estimate carried to the next sample.
    for (int i = 3; i < 6; ++i) tilt[i] *= accel_gate;
  }
  state_.tilt = tilt;
  status_.accel_present = sample.accel.has_value();
  status_.raw_accel_g = {a[0] * 8.0f, a[1] * 8.0f, a[2] * 8.0f};

  // 10. Dispatch by output and mode.
  MotionResult result;
  const bool imu_output =
      gyro.output == GyroOutput::ds4_imu || gyro.output == GyroOutput::dualsense_imu;
  // The two IMU outputs take precedence over the mode, so even with steering selected they get the
  // raw rate and no stick. processed_rate is filled in only by the last branch.
  if (imu_output || m.mode == MotionMode::pointer) {
    result.raw_rate = {aim[0], -aim[1]};
  } else if (m.mode == MotionMode::steering) {
    result.kind = 1;
    result.stick = steering_stick(gyro, aim);
  } else {
    result.raw_rate = {aim[0], -aim[1]};
    result.processed_rate = rate_chain(gyro, sample, result.raw_rate);
  }
  return result;
}

// Takes and returns a rate in °/s. The order matters, as later steps use speeds measured after
// earlier ones: the gate sees what the threshold left, and the curve sees what the trackball left.
std::array<float, 2> MotionProcessor::rate_chain(const Gyro& gyro, const Sample& sample,
                                                 std::array<float, 2> v) {
  const MotionConfig& m = gyro.motion;
  const float dt = sample.dt;
  const std::array<float, 3> unfiltered = {sample.gyro[0] * 2000.0f, sample.gyro[1] * 2000.0f,
                                           sample.gyro[2] * 2000.0f};
  // 1. Scripts before the built-in chain.
  if (sample.run_scripts && bank_.has_stage(filters::FilterStage::before_builtin)) {
    // These stages have no third axis here: z goes in as 0, and whatever the script returns for it
    // is dropped.
    const auto r =
        run_script(filters::FilterStage::before_builtin, sample, {v[0], v[1], 0.0f}, unfiltered);
    v = {r[0], r[1]};
  }
  // 2-3. Noise threshold and the gyro's noise floor.
  const float k = rest_factor(length2(v), gyro.noise_threshold);
  v = {v[0] * k, v[1] * k};
  const float gate = noise_gate_factor(length2(v), sample.gyro_noise, m.noise_gate);
  v = {v[0] * gate, v[1] * gate};
  // 4. Smoothing.
  std::array<float, 2> s = smooth_aim(gyro, v, dt);
  const float ms = length2(s);
  // 5. Cutoff, and the ramp back once the speed is over it.
  if (m.cutoff_dps > 0.0f && ms <= m.cutoff_dps) {
    state_.recovery_ramp = 0.0f;
    s = {0.0f, 0.0f};
  } else if (m.recovery_ms > 0.0f) {
    state_.recovery_ramp = std::min(state_.recovery_ramp + dt / (m.recovery_ms / 1000.0f), 1.0f);
    s = {s[0] * state_.recovery_ramp, s[1] * state_.recovery_ramp};
  }
  // 6-7. Trackball momentum from the last 0.125 s.
  state_.trackball.push(s[0], s[1], dt);
  const auto [total, wx, wy] = state_.trackball.trim_and_sum();
  // trackball.decay counts halvings per second: a value of 2 over 0.5 s gives a factor of 0.5.
  const float decay = std::exp2(-dt * m.trackball.decay);
  const std::array<float, 2> weighted = {wx / total, wy / total};
  for (int axis = 0; axis < 2; ++axis) {
    if (sample.trackball[axis]) {
      // The first held sample starts from the window's average, and later ones go on from the
      // stored momentum. The held flag is therefore updated after this test, separately for each
      // axis.
      float momentum = state_.trackball_held[axis] ? state_.momentum[axis] : weighted[axis];
      momentum *= decay;
      state_.momentum[axis] = momentum;
      s[axis] = momentum;
    }
    state_.trackball_held[axis] = sample.trackball[axis];
  }
  // 8-10. Acceleration, brake, angle snap and inversion.
  const float sp = length2(s);
  const float gain = acceleration_gain(gyro.acceleration, curve_settings_, accel_points_, sp);
  const float brake = state_.brake.update(curve_settings_, dt, ms, sp).factor;
  s = {s[0] * gain * brake, s[1] * gain * brake};
  const jsm::JsmPair snapped = jsm::angle_snap(curve_settings_, s[0], s[1]);
  s = {snapped.x, snapped.y};
  // Inversion follows the snap, so scripts of the last stage see the rate with its final signs.
  if (m.invert_x) s[0] = -s[0];
  if (gyro.invert_y) s[1] = -s[1];
  // 11. Scripts after the built-in chain.
  if (sample.run_scripts && bank_.has_stage(filters::FilterStage::after_builtin)) {
    const auto r =
        run_script(filters::FilterStage::after_builtin, sample, {s[0], s[1], 0.0f}, unfiltered);
    s = {r[0], r[1]};
  }
  return s;
}

std::array<float, 2> MotionProcessor::smooth_aim(const Gyro& gyro, std::array<float, 2> v,
                                                 float dt) {
  switch (gyro.motion.smoothing) {
    case Smoothing::decay: {
      const jsm::JsmPair out = jsm::tiered_decay_smooth(
          state_.decay, v[0], v[1], dt, gyro.smoothing_ms / 1000.0f, gyro.motion.decay_threshold);
      return {out.x, out.y};
    }
    case Smoothing::one_euro: {
      // A zero dt would otherwise divide by zero in the derivative and in both filter weights.
      const float d = dt > 1e-6f ? dt : 1e-6f;
      // The weight for smoothing the derivative, using the formula of alpha below with a cutoff of
      // 1.
      const float ad = 1.0f / (1.0f + 0.15915494f / d);
      std::array<float, 2> out{};
      for (int i = 0; i < 2; ++i) {
        OneEuroAxisState& st = state_.one_euro[i];
        const float x = v[i];
        // On the first sample the derivative is 0 and the previous output is taken as x, so that
        // sample passes unchanged.
        const float derivative = st.has_raw ? (x - st.raw) / d : 0.0f;
        st.raw = x;
        st.has_raw = true;
        st.derivative =
            st.has_derivative ? (1.0f - ad) * st.derivative + ad * derivative : derivative;
        st.has_derivative = true;
        // Faster change raises the cutoff and so reduces lag, while slow motion is smoothed more.
        // The lower bound keeps the division below finite when beta and cutoff are both zero.
        const float fc = std::max(
            std::fabs(st.derivative) * gyro.motion.one_euro_beta + gyro.motion.one_euro_cutoff,
            1e-6f);
        const float alpha = 1.0f / (1.0f + (1.0f / (6.2831855f * fc)) / d);
        const float previous = st.has_output ? st.output : x;
        st.output = (1.0f - alpha) * previous + alpha * x;
        st.has_output = true;
        out[i] = st.output;
      }
      return out;
    }
    default: {
      std::array<float, 2> out = v;
      if (gyro.smoothing_ms > 0.0f) {
        // Starting from the first input avoids a ramp up from zero. The output is stored even when
        // smoothing is off, so switching it on continues from the current rate.
        const std::array<float, 2> p = state_.ema_has_previous ? state_.ema_previous : v;
        out = {ema_step(p[0], v[0], dt, gyro.smoothing_ms),
               ema_step(p[1], v[1], dt, gyro.smoothing_ms)};
      }
      state_.ema_previous = out;
      state_.ema_has_previous = true;
      return out;
    }
  }
}

// Filters the three-axis rate without ticking the graph, and returns °/s. Its smoothing has its
// own history in state_, separate from that of smooth_aim.
std::array<float, 3> MotionProcessor::process_imu_passthrough(
    const ImuFilter& filter, const std::array<float, 3>& gyro, const std::array<float, 3>& accel,
    float dt, std::uint64_t host_ns, std::uint64_t sensor_ns, float gyro_noise) {
  std::array<float, 3> rate = {gyro[0] * 2000.0f, gyro[1] * 2000.0f, gyro[2] * 2000.0f};
  if (filter.use_custom_filters && bank_.has_stage(filters::FilterStage::raw_gyro)) {
    // The sample's gyro field is left unset because run_script takes the rate as separate
    // arguments.
    Sample s;
    s.accel = accel;
    s.dt = dt;
    s.host_ns = host_ns;
    s.sensor_ns = sensor_ns;
    s.run_scripts = true;
    rate = run_script(filters::FilterStage::raw_gyro, s, rate, rate);
  }
  const float mag = std::sqrt(rate[0] * rate[0] + rate[1] * rate[1] + rate[2] * rate[2]);
  // Gated by the speed over all three axes, so a slow axis isn't cut off while another turns fast.
  const float gate = noise_gate_factor(mag, gyro_noise, filter.noise_gate);
  if (gate != 1.0f) rate = {rate[0] * gate, rate[1] * gate, rate[2] * gate};
  if (filter.smoothing_ms > 0.0f) {
    const std::array<float, 3> p =
        state_.passthrough_has_previous ? state_.passthrough_previous : rate;
    for (int i = 0; i < 3; ++i) rate[i] = ema_step(p[i], rate[i], dt, filter.smoothing_ms);
    state_.passthrough_previous = rate;
    state_.passthrough_has_previous = true;
  }
  return rate;
}

std::array<float, 2> MotionProcessor::motion_stick_rotation(const Gyro& gyro,
                                                            std::array<float, 2> stick,
                                                            float rate_x, float dt) {
  const Rotation& r = gyro.motion.rotation;
  tavix::graph::StickRotationParams params;
  params.relative = r.relative;
  params.return_s = r.return_ms / 1000.0f;
  params.takeover = r.takeover ? 1 : 0;
  params.takeover_dps = r.takeover_dps;
  params.outer = r.outer;
  params.deadzone = r.deadzone;
  params.smooth_s = r.smooth_ms / 1000.0f;
  // The rotation's own sensitivity multiplies the general gyro sensitivity. The angle reached so
  // far lives in state_.rotation, which reset_state clears.
  const float rate = rate_x * r.sensitivity * gyro.sensitivity;
  const auto out =
      tavix::graph::stick_rotation_step(state_.rotation, stick[0], stick[1], rate, dt, params);
  status_.rotation_offset_deg = out.offset_deg;
  status_.rotation_active = out.active;
  return {out.x, out.y};
}

// A failure to load the custom filters is passed on to the caller, and no input is created.
std::expected<MotionInput, Error> build_motion_input(const Gyro& gyro) {
  auto processor = MotionProcessor::create(gyro);
  if (!processor) return std::unexpected(std::move(processor.error()));
  return MotionInput{std::move(*processor), std::nullopt, std::nullopt, 0.0f, 0.0f};
}

}  // namespace pivora::engine
