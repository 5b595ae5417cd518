// The 3DOF gyro node ("processing.gyro_3dof"): a controller's gyroscope and accelerometer become a
// two-dimensional rate for aiming or pointing, or two integrated angles for wheel-style steering,
// in the controller's own pitch and yaw, pitch and roll, or yaw about gravity; plus a lean value
// and an orientation estimate with drift correction, recentring, heading reset and pushes at the
// edges of a pointer's free zone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/core/quat.h"
#include "tavix/core/signal.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

enum class Gyro3dofFamily : std::uint8_t { Pointer, Steering };
enum class Gyro3dofSpace : std::uint8_t { PitchYaw, PitchRoll, World, Player };
enum class OrientSource : std::uint8_t { Automatic, Device, Computed };
enum class EdgeMode : std::uint8_t { Off, Ramp, Momentum, Both };

// The node's parameters, read once per parameter change. The defaults and ranges of the members
// read from one parameter each are the node's parameter table (gyro3dof.cpp), which a
// default-constructed record takes too.
struct Gyro3dofParams {
  Gyro3dofParams();

  // From "family" and "axis", or from the older "mode".
  Gyro3dofFamily family = Gyro3dofFamily::Pointer;
  Gyro3dofSpace space = Gyro3dofSpace::PitchYaw;
  std::optional<std::string> device_id;     // "_automap_device_id"
  std::optional<std::string> collector_id;  // "_automap_collector_id"
  std::uint64_t serial = 0;                 // of this preparation (the bus ids it keeps)
  bool inv_roll;
  bool inv_accel_x;
  bool inv_accel_y;
  bool inv_accel_z;
  // The fixed holding rotation, when any of its angles is non-zero.
  std::optional<core::Quat> hold;
  float roll_contribution;
  bool inv_yaw;
  bool inv_pitch;
  bool steering_exclude_y;
  float recenter_strength;
  float reset_ease_in;
  float lean_threshold;

  float orient_scale;
  float orient_drift;
  bool orient_auto_recenter;
  float orient_recenter_thresh;
  OrientSource orient_source;
  EdgeMode edge_mode;
  float edge_zone_deg;
  float edge_blend_deg;
  float edge_ramp_deg;
  float edge_max_dps;
  float edge_momentum;
  float edge_decay_s;
  float edge_gyro_keep;
  bool edge_x_only;

  static Gyro3dofParams read(const core::NodeParams& params);
};

// What the node reads from its device's banks before its wired inputs override them.
struct Gyro3dofSensors {
  core::Vec3 gyro{0.0f, 0.0f, 0.0f};
  core::Vec3 accel{0.0f, 0.0f, 1.0f};
  float gyro_mult = 1.0f;                        // the gain already applied to the gyro pins
  std::optional<core::Quat> device_orientation;  // normalized, when the device supplies one
  bool orient_neutral = false;                   // the device asks for a heading reset
};

// The sensors from the collector bank (node bus) and the device's bank (working bus), whose ids
// (and those of the device's request pins) ids keeps from tick to tick.
Gyro3dofSensors read_gyro3dof_sensors(const Gyro3dofParams& params, core::BusView working_bus,
                                      core::BusView node_bus, ModuleBusIds& ids);

// One tick: the seven outputs ("Out", "X", "Y", "Lean", "Lean!", "Orientation", "Map") into out.
// The state's float list holds the node's slots (at least 30).
void gyro_3dof_step(std::span<const core::Signal> inputs, const Gyro3dofParams& params,
                    const Gyro3dofSensors& sensors, NodeState& state, float dt,
                    std::vector<core::Signal>& out);

}  // namespace tavix::graph
