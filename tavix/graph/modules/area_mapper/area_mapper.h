// "module.area_mapper": a stick or a touchpad finger mapped onto the cells of one or more area
// layers, with cells bound to keys, triggers, sticks, mouse, scroll, macro, menu and flick pins
// and MIDI. Moving from cell to cell clicks the controller that produced the input. Unless told
// to pass it on, the node writes a neutral value over its source so the raw input does not also
// reach the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/area_mapper/area_layers.h"
#include "tavix/graph/modules/shared/automap_sources.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/modules/shared/named_output.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

// One output name of a zone binding, classified once.
struct AreaOutput {
  enum class Kind : std::uint8_t {
    Macro,  // macro, menu and flick pins
    StickDirection,
    Mouse,
    MouseX,
    MouseY,
    ScrollX,
    ScrollY,
    Trigger,  // "btn_lt_dig", "left_trigger" and the right ones
    Stick,    // "left_stick", "right_stick"
    Digital,
  };
  Kind kind = Kind::Digital;
  std::string_view name;
  std::size_t axis = 0;  // StickDirection, Trigger: the axis sum; Stick: its x sum
  float sign = 1.0f;
  std::size_t digital = 0;  // Digital: index into the node's digital names
  std::size_t macro = 0;    // Macro: index into the node's macro names
};

// A pin name with its catalogue id, resolved when the node is prepared; a name outside the
// catalogue has no id: the node's BusIds keep its id on each bus under the pin's slot.
struct AreaPin {
  std::string name;
  std::optional<core::PinId> id;
  std::size_t slot = 0;

  static AreaPin of(std::string name, std::size_t slot);
};

struct AreaBinding {
  std::size_t index = 0;  // position in "zone_maps": the press slot and sequence key
  std::uint64_t cell = 0;
  std::size_t layer = 0;
  std::uint8_t trigger = 0;  // 0 cell press, 1 on entering, 2 on leaving
  std::vector<std::string_view> names;
  std::vector<AreaOutput> outputs;
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  bool by_press = false;
  InputShaping shaping;
  float mouse_speed = 1.0f;
  const core::Json* json = nullptr;  // for the output sequence
  bool sequenced = false;            // "out_gap" or "out_dur": outputs follow a schedule
  OutputPlan plan;                   // the sequence of a sequenced binding
};

// The press settings every binding takes while "area_press_lock" is on (and a binding that is
// no object always).
struct AreaPressSettings {
  bool lock = false;
  std::string mode = "down";
  float window_ms = 200.0f;
  bool sustain = false;
  bool turbo = false;
};

struct AreaMapperParams : AutomapSources {
  std::uint64_t serial = 0;  // of this preparation (the bus ids it keeps)
  std::vector<AreaLayer> layers;
  std::vector<std::size_t> offsets;  // of each layer's block in area_slots
  std::size_t debounce_at = 0;       // three values per layer, then six click values
  AreaPressSettings press;
  DeviceRequests requests;
  std::string input = "left_stick";
  bool touch = false;
  bool stick = true;  // "left_stick" or "right_stick"
  bool left_stick_input = true;
  bool pass_source = false;
  AreaPin input_pin, touched_pin, active_pin, x_pin, y_pin, pressure_pin;
  std::vector<std::string> upstream;
  std::string click_pin, click_hz, click_ms, click_soft;
  // The feedback banks of each device a click can go to: entry 0 the node's own device, entry
  // i the upstream device i - 1; empty names where the device id is empty.
  struct ClickBanks {
    std::string inject, tone;
  };
  std::vector<ClickBanks> click_banks;
  std::vector<AreaBinding> bindings;
  std::vector<NamedOutput> digitals;
  std::vector<std::string_view> macro_names;  // the macro, menu and flick outputs, each once
};

// Per-tick buffers kept with the node.
struct AreaMapperState {
  std::vector<AreaLayerResult> results;
  AreaLayerScratch scratch;
  std::vector<std::string_view> on;
  std::vector<std::uint8_t> digital_on;
  ModuleBusIds bus_ids;
};

void prepare_area_mapper(const Node& node, PreparedParams& out);

// The node's effect goes into the buses; call.result gets the display list: empty, the point,
// then (layer x 4096 + cell, weight) for every hit of every layer.
void eval_area_mapper(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

// The engine does this once at start-up, before graphs are ticked.
void install_area_evaluators();

}  // namespace tavix::graph
