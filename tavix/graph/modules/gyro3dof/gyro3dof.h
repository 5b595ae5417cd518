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

// The node's parameters, read once per parameter change. Numbers are kept as given; the clamps
// apply where the step uses them.
struct Gyro3dofParams {
  Gyro3dofFamily family = Gyro3dofFamily::Pointer;
  Gyro3dofSpace space = Gyro3dofSpace::PitchYaw;
  std::optional<std::string> device_id;     // "_automap_device_id"
  std::optional<std::string> collector_id;  // "_automap_collector_id"
  bool inv_roll = false;
  bool inv_accel_x = false;
  bool inv_accel_y = false;
  bool inv_accel_z = false;
  // The fixed holding rotation, when any of its angles is non-zero.
  std::optional<core::Quat> hold;
  float roll_contribution = 0.0f;
  bool inv_yaw = false;
  bool inv_pitch = false;
  bool steering_exclude_y = false;
  float recenter_strength = 0.0f;
  float reset_ease_in = 0.25f;
  float lean_threshold = 0.3f;

  float orient_scale = 1.0f;
  float orient_drift = 0.0f;
  bool orient_auto_recenter = false;
  float orient_recenter_thresh = 0.005f;
  OrientSource orient_source = OrientSource::Automatic;
  EdgeMode edge_mode = EdgeMode::Off;
  float edge_zone_deg = 30.0f;
  float edge_blend_deg = 15.0f;
  float edge_ramp_deg = 30.0f;
  float edge_max_dps = 180.0f;
  float edge_momentum = 1.0f;
  float edge_decay_s = 0.0f;
  float edge_gyro_keep = 1.0f;
  bool edge_x_only = false;

  static Gyro3dofParams read(const core::NodeParams& params);
};

// -1 when "inv_yaw" is true, else 1.
float read_inv_yaw(const core::NodeParams& params);

// What the node reads from its device's banks before its wired inputs override them.
struct Gyro3dofSensors {
  core::Vec3 gyro{0.0f, 0.0f, 0.0f};
  core::Vec3 accel{0.0f, 0.0f, 1.0f};
  float gyro_mult = 1.0f;                        // the gain already applied to the gyro pins
  std::optional<core::Quat> device_orientation;  // normalized, when the device supplies one
  bool orient_neutral = false;                   // the device asks for a heading reset
};

// The sensors from the collector bank (node bus) and the device's bank (working bus).
Gyro3dofSensors read_gyro3dof_sensors(const Gyro3dofParams& params, const core::BusMap& working_bus,
                                      const core::BusMap& node_bus);

// One tick: the seven outputs ("Out", "X", "Y", "Lean", "Lean!", "Orientation", "Map") into out.
// The state's float list holds the node's slots (at least 30).
void gyro_3dof_step(std::span<const core::Signal> inputs, const Gyro3dofParams& params,
                    const Gyro3dofSensors& sensors, NodeState& state, float dt,
                    std::vector<core::Signal>& out);

}  // namespace tavix::graph
