/*
 * Connects three motion steps to the graph: rws, stick rotation and the gyro 3dof step. A prepare
 * function turns a node's parameters into a settings struct held in PreparedParams, and the
 * matching eval function reads that struct on a tick, gathers inputs or bus pins, and runs the
 * step on the node's NodeState. The module forms also write to the node bus: rws marks device pins
 * as blocked, and stick rotation overwrites stick pins in its collector bank. The compute forms
 * return only their output signals. The install function at the end registers both kinds under
 * their node names.
 */
#include "tavix/graph/modules/motion_evaluators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "tavix/core/param_table.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/modules/gyro3dof/gyro3dof.h"
#include "tavix/graph/modules/rws/rws.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/stick_rotation/stick_rotation.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph {
namespace {

using core::Signal;
using core::Vec2;

// The initial values double as the fallback for a node evaluated without prepared parameters, so
// they must describe a usable node.
struct RwsNode {
  RwsParams aim;
  std::uint64_t output_count = 5;
  std::uint64_t serial = 0;  // of this preparation (the bus ids it keeps)
};

const RwsNode& rws_node(const PreparedParams& params) {
  // One immutable instance shared by the nodes that have nothing prepared; anything that varies
  // per node belongs in NodeState.
  static const RwsNode kDefaults;
  const RwsNode* p = params.get<RwsNode>();
  return p != nullptr ? *p : kDefaults;
}

const Gyro3dofParams& gyro_params(const PreparedParams& params) {
  static const Gyro3dofParams kDefaults;
  const Gyro3dofParams* p = params.get<Gyro3dofParams>();
  return p != nullptr ? *p : kDefaults;
}

// Catalogue ids of the pins the motion modules read.
struct MotionPins {
  core::PinId gyro[3];
  core::PinId accel[3];
  core::PinId right_stick[3];  // the stick, its "_x" and its "_y"
  core::PinId left_stick[3];
};

const MotionPins& motion_pins() {
  // Looked up once, on the first call, and reused afterwards. The lookup result is dereferenced
  // unchecked, so a name added here must exist in the pin catalogue.
  static const MotionPins kPins = [] {
    const core::PinCatalog& c = core::pin_catalog();
    auto id = [&](std::string_view name) { return *c.index_of(name); };
    return MotionPins{{id("gyro_x"), id("gyro_y"), id("gyro_z")},
                      {id("accel_x"), id("accel_y"), id("accel_z")},
                      {id("right_stick"), id("right_stick_x"), id("right_stick_y")},
                      {id("left_stick"), id("left_stick_x"), id("left_stick_y")}};
  }();
  return kPins;
}

struct StickRotationNode {
  StickRotationParams step;
  // Starts as the right stick in the order vector, x, y; preparation replaces all three together
  // for the left stick, and evaluation relies on that order.
  std::array<core::PinId, 3> stick_ids = {
      motion_pins().right_stick[0], motion_pins().right_stick[1], motion_pins().right_stick[2]};
  bool world = false;
  float sign = 1.0f;
  float sens = 1.0f;
  std::string device;        // "_automap_device_id", seeding the collector bank
  std::string collector;     // "_automap_collector_id"
  std::uint64_t serial = 0;  // of this preparation (the bank ids it keeps)
};

// Lets a caller pass a map reference when there is no graph state, without building an empty map
// per tick.
const core::PinKeyMap<Signal>& no_values() {
  static const core::PinKeyMap<Signal> kNone;
  return kNone;
}

// The flick stick as the device delivered it before the graph withheld it: the "_x" and "_y"
// numbers, else the stick's vector.
std::optional<Vec2> held_stick(const core::PinKeyMap<Signal>& held, const RwsParams& p) {
  const auto x = held.find(core::PinKeyView{p.flick_device, p.flick_stick_x});
  const auto y = held.find(core::PinKeyView{p.flick_device, p.flick_stick_y});
  // Both numbers are required. With only "_x" held, the pair is skipped and the vector is tried,
  // so an axis is never made up as 0.
  if (x != held.end() && y != held.end() && x->second.is_float() && y->second.is_float()) {
    return Vec2{x->second.float_value(), y->second.float_value()};
  }
  const auto v = held.find(core::PinKeyView{p.flick_device, p.flick_stick});
  if (v != held.end() && v->second.is_vec2()) return v->second.vec2_value();
  // Nothing held: the caller then keeps the inputs it was given.
  return std::nullopt;
}

}  // namespace

void prepare_rws(const Node& node, PreparedParams& out) {
  RwsNode& n = out.emplace<RwsNode>();
  n.aim = RwsParams::read(node.params);
  n.output_count = node.output_count;
  // Evaluation passes this serial with the bus ids kept in the node state, which ties them to this
  // preparation and its pin names.
  n.serial = next_preparation_serial();
}

void eval_rws_node(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const RwsNode& n = rws_node(params);
  const RwsParams& p = n.aim;
  const bool measuring = p.cal_measure != CalMeasure::Off;
  const auto [routed, stick_aim] = read_flick_routing(call.inputs, p);
  // True when this node may withhold the stick itself: device and stick are named, and either a
  // calibration measurement runs or the flick is in use with suppression on. It decides both where
  // the stick is read from and whether blocking is considered below.
  const bool direct =
      !p.flick_device.empty() && !p.flick_stick.empty() &&
      (measuring || ((routed || stick_aim) && p.suppress_source != SuppressSource::Off));

  // A lookup that does not create the entry; without graph state the held stick and the queued
  // pins are simply absent.
  const auto graph = call.table.find(kGraphStateKey);
  const NodeState* g = graph != call.table.end() ? &graph->second : nullptr;

  std::span<const Signal> inputs = call.inputs;
  // Declared outside the branch because the inputs span may point into it until the end of the
  // function.
  std::array<Signal, 3> replaced;
  if (direct && g != nullptr) {
    if (const std::optional<Vec2> v = held_stick(g->held_values, p)) {
      // At least two, so that the stick slot 1 exists, and at most the three the array holds: one
      // input gives 2, five give 3. Slots the caller did not supply are filled with empty signals.
      const std::size_t count = std::min<std::size_t>(std::max<std::size_t>(inputs.size(), 2), 3);
      for (std::size_t i = 0; i < count; ++i) {
        replaced[i] = i < inputs.size() ? inputs[i] : Signal::empty();
      }
      // The held value stands in for the stick input, so the node's own blocking does not hide the
      // stick from the step or from the deadzone test below.
      replaced[1] = Signal::make_vec2(*v);
      inputs = std::span<const Signal>(replaced.data(), count);
    }
  }

  NodeState& state = call.state(key);
  // Queued before the step runs, since both work on the same node state.
  queue_flick_pins(g != nullptr ? g->macro_values : no_values(), p, state);
  rws_step(inputs, p, state, call.dt, call.result);
  compute::rws_trim_outputs(call.result, n.output_count);

  if (!direct) return;
  // Measuring and full suppression block whatever the stick does. Deadzone suppression needs the
  // flick to be routed, so stick aim alone does not block. With a deadzone of 0.2, a stick at
  // (0.3, 0.4) has magnitude 0.5 and blocks, while (0, 0.1) does not.
  const bool block = [&] {
    if (measuring || p.suppress_source == SuppressSource::Full) return true;
    if (p.suppress_source != SuppressSource::Deadzone || !routed) return false;
    const float m = inputs.size() >= 2 && inputs[1].is_vec2()
                        ? std::hypot(inputs[1].vec2_value().x, inputs[1].vec2_value().y)
                        : 0.0f;
    // Inclusive: a stick exactly on the deadzone blocks, and a deadzone of 0 blocks even at rest.
    return p.flick_deadzone <= m;
  }();
  if (!block) return;
  core::MutableBusView bus = call.node_bus;
  BusIds& ids = module_bus_ids(state, n.serial).node;
  const core::BankId bank = ids.bank(bus, 0, p.block_bank);
  for (std::size_t i = 0; i < p.block_pins.size(); ++i) {
    // Catalogue pins use the id found at preparation; other names go through the node's id cache,
    // where slot i must keep meaning the same pin for one serial.
    const core::PinId id = p.block_ids[i] ? *p.block_ids[i] : ids.pin(bus, i, p.block_pins[i]);
    bus.bank_at(bank).set(id, Signal::make_bool(true));
  }
}

void eval_rws_compute(const PreparedParams& params, std::span<const Signal> inputs,
                      NodeState& state, core::BusView, core::BusView, float dt,
                      std::vector<Signal>& out) {
  // No held stick, queued pins or blocking here. Outputs are not trimmed either; the trim function
  // is handed over in the compute entry instead.
  rws_step(inputs, rws_node(params).aim, state, dt, out);
}

void prepare_gyro_3dof(const Node& node, PreparedParams& out) {
  Gyro3dofParams& p = out.emplace<Gyro3dofParams>(Gyro3dofParams::read(node.params));
  p.serial = next_preparation_serial();
}

void eval_gyro_3dof(const PreparedParams& params, std::span<const Signal> inputs, NodeState& state,
                    core::BusView working_bus, core::BusView node_bus, float dt,
                    std::vector<Signal>& out) {
  const Gyro3dofParams& p = gyro_params(params);
  // These ids live in their own member of the state, and the sensors are read through them before
  // the step runs.
  ModuleBusIds& ids = module_bus_ids(state.sensor_bus_ids, p.serial);
  gyro_3dof_step(inputs, p, read_gyro3dof_sensors(p, working_bus, node_bus, ids), state, dt, out);
}

namespace {

// The stick rotation module's parameters as given, before they shape the step's settings.
struct StickRotationSettings {
  // The plain fields have no initial values, so each one needs a row in the table below; a field
  // added without one would be read uninitialized.
  std::string device;
  std::string collector;
  bool left_stick;
  bool world;
  bool invert;
  float sens;
  bool relative;
  float deadzone;
  float smooth_ms;
  bool takeover;
  float return_ms;
  float takeover_dps;
  float outer;
};

using Rot = StickRotationSettings;
// Defaults give the right stick, non-world mode, and both relative and takeover off. The
// sensitivity row carries no range, unlike the deadzone, time and rate rows.
constexpr auto kStickRotationParams = core::param_table(
    core::text("_automap_device_id", &Rot::device, ""),
    core::text("_automap_collector_id", &Rot::collector, ""),
    core::choice("rot_stick", &Rot::left_stick, false, {{"left_stick", true}}),
    core::choice("rot_mode", &Rot::world, false, {{"world", true}}),
    core::flag("rot_invert", &Rot::invert, false), core::number("rot_sens", &Rot::sens, 1.0f),
    core::flag("rot_relative", &Rot::relative, false),
    core::number("rot_deadzone", &Rot::deadzone, 0.2f, {0.0f, 1.0f}),
    core::number("rot_smooth_ms", &Rot::smooth_ms, 0.0f, core::at_least(0.0f)),
    core::flag("rot_takeover", &Rot::takeover, false),
    core::number("rot_return_ms", &Rot::return_ms, 250.0f, core::at_least(0.0f)),
    core::number("rot_takeover_dps", &Rot::takeover_dps, 10.0f, core::at_least(0.0f)),
    core::number("rot_outer", &Rot::outer, 0.9f, {0.0f, 1.0f}));

}  // namespace

void prepare_stick_rotation(const Node& node, PreparedParams& out) {
  StickRotationSettings r;
  core::read_params(node.params, kStickRotationParams, r);
  StickRotationNode& n = out.emplace<StickRotationNode>();
  n.device = std::move(r.device);
  n.collector = std::move(r.collector);
  n.serial = next_preparation_serial();
  if (r.left_stick) {
    const MotionPins& pins = motion_pins();
    n.stick_ids = {pins.left_stick[0], pins.left_stick[1], pins.left_stick[2]};
  }
  n.world = r.world;
  n.sign = r.invert ? -1.0f : 1.0f;
  n.sens = r.sens;
  StickRotationParams& s = n.step;
  s.relative = r.relative;
  s.deadzone = r.deadzone;
  s.smooth_s = r.smooth_ms / 1000.0f;
  s.takeover = r.takeover ? 1 : 0;
  // This differs from a node with any parameter at all: there, outer is 1 rather than 0 when
  // takeover is off. The early return must stay ahead of the assignments below.
  if (node.params.empty()) {
    // A node without parameters: the defaults, with nothing to release or return.
    s.outer = 0.0f;
    s.takeover_dps = 0.0f;
    s.return_s = 0.0f;
    return;
  }
  // A return time applies only in relative mode: the default 250 ms becomes 0.25 s there and 0
  // otherwise.
  s.return_s = r.relative ? r.return_ms / 1000.0f : 0.0f;
  s.takeover_dps = r.takeover ? r.takeover_dps : 0.0f;
  // Without takeover the given outer value is ignored and 1 is used; with it the default is 0.9.
  s.outer = r.takeover ? r.outer : 1.0f;
}

void eval_stick_rotation(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  static const StickRotationNode kDefaults;
  const StickRotationNode* found = params.get<StickRotationNode>();
  const StickRotationNode& n = found != nullptr ? *found : kDefaults;
  core::MutableBusView bus = call.node_bus;
  CollectorSeedIds& seed = collector_seed_ids(call.state(key));
  // Must come before the reads below, which go to the node's own collector bank rather than to the
  // device bank.
  seed.seed(n.serial, n.device, n.collector, key, call.working_bus, bus);
  const core::BankId bank = seed.own_bank(key, bus);
  const MotionPins& pins = motion_pins();

  // Reads of the collector bank by catalogue id: missing or empty pins read 0.
  const auto number = [&](core::PinId id) {
    const Signal* v = bus.bank_at(bank).get(id);
    return v != nullptr ? v->as_f32() : 0.0f;
  };
  Vec2 stick;
  // The vector pin wins when it holds a vector; otherwise the two axis pins are combined, and
  // missing ones count as 0.
  if (const Signal* v = bus.bank_at(bank).get(n.stick_ids[0]); v != nullptr && v->is_vec2()) {
    stick = v->vec2_value();
  } else {
    stick = {number(n.stick_ids[1]), number(n.stick_ids[2])};
  }
  const core::Vec3 gyro{number(pins.gyro[0]) * 2000.0f, number(pins.gyro[1]) * 2000.0f,
                        number(pins.gyro[2]) * 2000.0f};

  NodeState& node_state = call.state(key);
  // Created on the first tick and kept, because the gravity estimate and the step's progress carry
  // over between ticks.
  if (!node_state.stick_rotation) node_state.stick_rotation = make_box<StickRotationState>();
  StickRotationState& st = *node_state.stick_rotation;

  const core::SignalBank& b = bus.bank_at(bank);
  // One accelerometer pin is enough, with the others read as 0. With none, the gravity estimate
  // stays as it was.
  if (b.get(pins.accel[0]) != nullptr || b.get(pins.accel[1]) != nullptr ||
      b.get(pins.accel[2]) != nullptr) {
    const core::Vec3 a{number(pins.accel[0]), number(pins.accel[1]), number(pins.accel[2])};
    const float len = core::length(a);
    // A near-zero reading has no usable direction, and dividing by its length would blow up noise.
    if (len > 0.01f) {
      const core::Vec3 unit = a * (1.0f / len);
      // The first reading is taken whole, so the estimate does not have to creep up from zero.
      if (!st.gravity_known) {
        st.gravity[0] = unit.x;
        st.gravity[1] = unit.y;
        st.gravity[2] = unit.z;
        st.gravity_known = true;
      } else {
        // Exponential smoothing with a time constant of half a second whatever the tick length: at
        // 1/128 s, k is about 0.0155, and a dt of 0 changes nothing.
        const float k = 1.0f - std::exp(-2.0f * call.dt);
        st.gravity[0] += (unit.x - st.gravity[0]) * k;
        st.gravity[1] += (unit.y - st.gravity[1]) * k;
        st.gravity[2] += (unit.z - st.gravity[2]) * k;
      }
    }
  }
  const core::Vec3 g{st.gravity[0], st.gravity[1], st.gravity[2]};
  const float g_len = core::length(g);
  // World mode projects the rotation onto the gravity direction, with x negated: gravity (0, 0, 1)
  // gives gyro.z, and (0, 1, 0) gives gyro.y. The length is tested again because blending opposed
  // directions can shrink the estimate towards zero. Until gravity is known, gyro.z is used.
  const float yaw = st.gravity_known && g_len >= 0.01f && n.world
                        ? (-gyro.x * g.x + gyro.y * g.y + gyro.z * g.z) / g_len
                        : gyro.z;
  const StickRotationResult r =
      stick_rotation_step(st, stick.x, stick.y, n.sens * yaw * n.sign, call.dt, n.step);
  // When inactive, the seeded stick pins stay untouched. When active, the vector and both axes are
  // written together so that readers of either form agree.
  if (r.active) {
    core::SignalBank& out = bus.bank_at(bank);
    out.set(n.stick_ids[0], Signal::make_vec2(r.x, r.y));
    out.set(n.stick_ids[1], Signal::make_float(r.x));
    out.set(n.stick_ids[2], Signal::make_float(r.y));
  }
  // The first output is the stick as read before rotation, the second the step's result, so the
  // order matters to whatever is wired to them.
  call.result.assign({Signal::make_vec2(stick), Signal::make_vec2(r.x, r.y),
                      Signal::make_float(r.offset_deg), Signal::make_bool(r.active),
                      Signal::make_bool(r.locked)});
}

namespace {
// The same name and prepare function also appear in the compute entry below, so a change to the
// prepared struct affects both paths.
constexpr ModuleEntry kRwsModule{"processing.rws", prepare_rws, eval_rws_node, OutputShape::Result,
                                 true};
constexpr ModuleEntry kStickRotationModule{"module.stick_rotation", prepare_stick_rotation,
                                           eval_stick_rotation, OutputShape::ShowsResult};
constexpr ComputeEntry kRwsCompute{"processing.rws", prepare_rws, eval_rws_compute, true,
                                   compute::rws_trim_outputs};
constexpr ComputeEntry kGyro3dofCompute{"processing.gyro_3dof", prepare_gyro_3dof, eval_gyro_3dof,
                                        true};
}  // namespace

void install_motion_evaluators() {
  install_module(kRwsModule);
  install_module(kStickRotationModule);
  install_compute(kRwsCompute);
  install_compute(kGyro3dofCompute);
}

}  // namespace tavix::graph
