// "module.menu": an on-controller menu. A pointer (sticks, a touchpad finger, gyro motion or a
// wired vector) hovers the zones of a split tree or grid, next and previous steps walk them in
// reading order, and a selection (on release, press or click) fires the chosen zone's mappings.
// While the menu is open the pointer's sources are withheld from the game. The node publishes
// its input pins with the zone outputs on top in the bank "menumap:<key>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/shared/automap_sources.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/modules/shared/named_output.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

// What an output name of a menu node reports, classified once.
struct MenuOutputSlot {
  enum class Kind : std::uint8_t { Empty, Open, Hover, ZoneX, ZoneY, ZoneAct, Pulse, Pressure };
  Kind kind = Kind::Empty;
  std::uint64_t zone = 0;  // the zone forms only
};
MenuOutputSlot classify_menu_output(std::string_view name);

// The output's signal for this tick's open state, hovered zone h (-1 for none), in-zone position
// and pulse flag. The idle values (closed, -1, 0, 0, false) are what the compute path gives.
core::Signal menu_slot_value(const MenuOutputSlot& slot, bool open, std::int64_t h, float u,
                             float v, bool pulse);

enum class MenuActivation : std::uint8_t { Hold, Toggle, Touch, Never };
enum class MenuSelectOn : std::uint8_t { Release, Press, Click };
enum class MenuSuppress : std::uint8_t { Partial, Full, Latch };

struct MenuZoneOutput {
  enum class Kind : std::uint8_t { Macro, Direction, Named };
  Kind kind = Kind::Named;
  std::string_view name;
  std::uint8_t stick = 0;  // Direction: 0 left, 1 right
  std::uint8_t axis = 0;   // Direction: 0 x, 1 y
  float sign = 0.0f;       // Direction
  std::size_t slot = 0;    // Named: index into MenuParams::named; Macro: into macro_names
};

struct MenuZoneEntry {
  const core::Json* json = nullptr;  // the entry (an empty object when it is none)
  std::size_t index = 0;
  std::uint64_t zone = 0;
  bool hover = false;
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  std::vector<std::string_view> outs;
  std::vector<MenuZoneOutput> outputs;
  bool sequenced = false;  // "out_gap" or "out_dur" given: the outputs follow a schedule
  OutputPlan plan;         // the sequence of a sequenced entry
};

struct MenuParams : AutomapSources {
  std::uint64_t serial = 0;              // of this preparation (the bus ids it keeps)
  std::string block_bank;                // "__src_block__:" + device; empty without a device
  std::array<std::string, 4> menu_pins;  // show, sel, next, prev; empty without a menu id
  bool has_menu_id = false;
  MenuActivation activation = MenuActivation::Hold;
  MenuSelectOn select_on = MenuSelectOn::Release;
  float deadzone = 0.25f;
  bool suppress_while_open = true;
  MenuSuppress suppress = MenuSuppress::Partial;
  bool hover_sticky = true;
  bool ptr_ls = true;
  bool ptr_rs = false;
  bool ptr_touch = false;
  bool ptr_gyro = false;
  bool touch2 = false;                          // the finger read is touch2
  std::array<std::string, 3> touch_suppressed;  // the finger text + "_active", "_x", "_y"
  std::array<std::optional<core::PinId>, 3> touch_suppressed_ids;  // their catalogue pins
  bool pitch_roll = false;
  float gyro_gain = 40.0f / 0.35f;
  PreparedZones layout;
  std::vector<std::uint32_t> reading_order;
  bool radial = false;
  float radial_origin = 0.0f;
  bool zone_mapping = true;
  std::vector<MenuZoneEntry> entries;
  std::vector<NamedOutput> named;
  std::vector<std::string_view> macro_names;  // the macro, menu and flick outputs, each once
  std::vector<MenuOutputSlot> slots;          // one per declared output
  DeviceRequests requests;
};

void prepare_menu(const Node& node, PreparedParams& out);

// One tick: writes the node bank, "macro" and the block bank, and puts the declared outputs,
// the selection signal and the pointer signal into call.result.
void eval_menu(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

// Installs the "module.menu" node.
void install_menu_evaluator();

}  // namespace tavix::graph
