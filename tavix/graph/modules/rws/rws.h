// Real-world-sensitivity aim ("processing.rws"): the controller's rotation rate becomes mouse
// counts and stick deflection that turn the game view by the angle the controller turned, with
// stick aim, the flick-speed gate, the in-game turn measurement and flick stick. A stick push
// flicks the view toward it, turning the pushed stick keeps turning, and other nodes request
// turns through flick pins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

enum class FlickOutput : std::uint8_t { Mouse, Stick, Both };
enum class CalMeasure : std::uint8_t { Off, Pitch, Yaw };
enum class FlickSnap : std::uint8_t { None, Four, Eight };
enum class SuppressSource : std::uint8_t { Off, Deadzone, Full };

// The node's parameters, read once per parameter change. The defaults and ranges of the members
// read from one parameter each are the node's parameter table (rws.cpp), which a
// default-constructed record takes too.
struct RwsParams {
  RwsParams();

  float scale;          // mouse counts per degree of view rotation
  float rws;            // degrees of view per degree of controller rotation
  float max_rate_dps;   // stick-aim rate at full deflection
  float stick_out_dps;  // view rate of a full stick deflection in the game
  float stick_aim_rws;
  float gyro_vh_ratio;
  float stick_vh_ratio;
  // At least 0.05; the flick's engagement caps it at 0.99, the source's suppression does not.
  float flick_deadzone;
  std::optional<float> flick_release_ratio;
  float flick_disengage_ms;
  float flick_smooth_ms;
  float flick_time_exponent;
  float flick_release_ease;
  float flick_fwd_dz_deg;
  FlickSnap flick_snap_mode;
  float flick_snap_strength;
  bool flick_only;
  float flick_stabilise_ms;
  float flick_speed_ms;
  bool flick_slow_lock;
  bool has_flick_input_dt = false;      // the key is present, whatever it holds
  std::optional<float> flick_input_dt;  // when it holds a number
  FlickOutput flick_output;
  bool flick_out_wired;  // "_rws_flick_out_wired"
  bool stick_aim_enabled;
  CalMeasure cal_measure;
  bool cal_output_stick;

  // The module path: the device stick read directly, its suppression, and flick pins.
  std::string flick_device;  // "_rws_flick_device"
  std::string flick_stick;   // "_rws_flick_stick"
  SuppressSource suppress_source;
  bool flick_target;
  // The stick's "_x" and "_y" pin names, and the block bank with the seven pins it blocks.
  std::string flick_stick_x;
  std::string flick_stick_y;
  std::string block_bank;
  std::array<std::string, 7> block_pins;
  // Their catalogue ids; a stick name outside the catalogue is resolved on the bus by name.
  std::array<std::optional<core::PinId>, 7> block_ids;

  static RwsParams read(const core::NodeParams& params);
};

// ("Flick On" routes the flick, stick aim enabled). "Flick On" is true without a third input;
// otherwise input 2 decides: an Int when non-zero, a Bool as is, a Float above 0.5, anything
// else (empty included) true.
// The eased share of a flick turned at progress `t` (0 to 1) with release ease `strength` (0 to
// 1): straight at 0, the quadratic ease-out at 0.5, steeper ease-outs towards 1. Both arguments
// are clamped first.
float flick_release_ease(float t, float strength);

std::pair<bool, bool> read_flick_routing(std::span<const core::Signal> inputs,
                                         const RwsParams& params);

// One tick of the aim step: five outputs (mouse counts, stick, (flick value, 0), measured
// degrees, measurement peak) into out. The state's float list holds the step's slots (at least
// 22); the turning filter, the measurement's stick tracker and the turn queue are its members.
void rws_step(std::span<const core::Signal> inputs, const RwsParams& params, NodeState& state,
              float dt, std::vector<core::Signal>& out);

// The active flick pins ("flick:..." in the macro bank, magnitude at least 0.5) among the
// previous tick's macro values that were not active before queue their turn; the remembered set
// follows the active set. Nothing is allocated while the active set stays the same.
void queue_flick_pins(const core::PinKeyMap<core::Signal>& macro_values, const RwsParams& params,
                      NodeState& state);

}  // namespace tavix::graph
