// The lean stage of the 3DOF gyro node: actions listed under "lean_left" and "lean_right" fire
// while the controller leans past "lean_threshold" to that side, and drive keys, buttons, analog
// pins, stick directions, touch points, macro, menu and flick pins and MIDI pins. The stage
// writes into its own bank, "lean:" followed by the node key, and into the shared bank "macro".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

enum class LeanOutClass : std::uint8_t { Touch, Midi, Macro, StickDirection, Other };

// One output name of an action, classified once.
struct LeanOut {
  std::string_view name;  // borrowed from the node's parameters
  LeanOutClass cls = LeanOutClass::Other;
  std::uint32_t slot = 0;        // its index in LeanParams::pins (Midi, StickDirection: the axis)
  float sign = 1.0f;             // stick direction: the sign on its axis
  bool continuous_midi = false;  // MIDI kinds that follow the analog value
  bool pitch_bend = false;
  core::PinKind kind = core::PinKind::Bool;   // Other: the catalogue kind
  TouchGesture gesture = TouchGesture::None;  // Touch
  std::uint32_t macro = 0;                    // Macro: its index in LeanParams::macro_names
};

struct LeanAction {
  const core::Json* binding = nullptr;  // the action object, for its output sequence
  std::uint8_t side = 1;                // 1 left, 2 right
  std::size_t index = 0;                // within its side
  std::size_t position = 0;             // its press slot
  std::vector<std::string_view> names;  // "out"
  OutputPlan plan;                      // the output sequence of names
  std::vector<LeanOut> outs;
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  bool analog = false;
  std::vector<curves::CurvePoint> curve;  // used with two points or more
  std::optional<float> threshold;
  bool has_touch = false;
};

// A pin the stage rewrites every tick.
struct LeanPin {
  std::string_view name;
  std::optional<core::PinId> id;  // its catalogue pin
  bool midi = false;
  core::Signal zero;       // the value when nothing drives it
  MidiVelocity velocity;   // of the first action listing it, left side first
  MidiOutput midi_output;  // the pins it writes as a MIDI output
};

struct LeanParams {
  std::uint64_t serial = 0;  // of this preparation (the bus ids it keeps)
  float threshold = 0.3f;
  std::vector<LeanAction> actions;  // actions with outputs, left side first
  std::vector<LeanPin> pins;
  std::vector<std::string_view> macro_names;  // the macro, menu and flick outputs, each once
  bool any_touch = false;
  DeviceRequests requests;
};

void prepare_gyro3dof_lean_actions(const Node& node, PreparedParams& out);

// One run of the stage after the node was computed; outputs are the node's outputs of this
// tick, whose fourth ("Lean") gives the lean value.
void eval_gyro3dof_lean_actions(const PreparedParams& params, std::uint64_t key,
                                std::span<const core::Signal> outputs, NodeState& state,
                                core::MutableBusView node_bus, float dt);

}  // namespace tavix::graph
