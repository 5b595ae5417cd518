// "module.touch_zones" with zone_mode "mapping": the touchpad divided into zones (a grid or a
// split tree, per field), each touch tracked from touch-down to release into per-zone touch,
// pressure, an anchored stick, a finger velocity and at most one swipe, and zone cards that bind
// those to outputs in the node bank "touchmap:<key>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/core/touchzones.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/shared/automap_sources.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/modules/shared/named_output.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

// A field's zone layout, built once: the tree and its leaf rectangles for lookups by id.
struct PreparedZones {
  core::ZoneTree tree = core::ZoneTree::leaf(0);
  std::vector<core::ZoneRect> rects;

  // The rectangle of the first leaf with this id (ids are compared unnarrowed).
  const core::ZoneRect* rect_of(std::uint64_t id) const;
};

// The field's tree from "zone_tree" ("zone_tree1" for field 1) when it parses, else the grid of
// its edge lists.
PreparedZones zone_tree_for_field(const core::NodeParams& params, std::size_t field);

enum class TouchInput : std::uint8_t { Touch, Click, Swipe };
enum class TouchStickMode : std::uint8_t { Synced, PerCard, Touchpad };

struct TouchCardOutput {
  enum class Kind : std::uint8_t {
    Mouse,
    MouseX,
    MouseY,
    ScrollX,
    ScrollY,
    Stick,      // "left_stick" / "right_stick"
    Trigger,    // analog trigger of an "analog" card
    Direction,  // stick direction
    Macro,      // macro, menu and flick pins
    Digital,
  };
  Kind kind = Kind::Digital;
  std::string_view name;   // borrowed from the parameters
  std::uint8_t stick = 0;  // Stick, Direction: 0 left, 1 right
  std::uint8_t axis = 0;   // Direction: 0 x, 1 y
  float sign = 0.0f;       // Direction
  std::size_t slot = 0;    // Trigger: analog slot; Digital: digital slot; Macro: macro name
};

struct TouchCard {
  const core::Json* json = nullptr;  // the card object (an empty object when it is none)
  std::size_t index = 0;             // position in "zone_maps": press slot and sequence key
  std::uint64_t field = 0;
  std::uint64_t zone = 0;
  TouchInput input = TouchInput::Touch;
  std::uint8_t swipe_dir = 0;  // 1 up, 2 down, 3 left, 4 right
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  bool analog = false;
  InputShaping shaping;  // curve and threshold
  float adaptive = 0.3f;
  TouchStickMode stick_mode = TouchStickMode::Synced;  // zone setting
  float speed = 1.0f;                                  // zone setting, clamped
  std::vector<std::string_view> outs;
  std::vector<TouchCardOutput> outputs;
  bool sequenced = false;  // "out_gap" or "out_dur" given: the outputs follow a schedule
  OutputPlan plan;         // the sequence of a sequenced card
};

// The anchor catch of a zone's touches: the first numeric "adaptive" of the zone's cards.
struct ZoneCatch {
  std::uint64_t field = 0;
  std::uint64_t zone = 0;
  float fraction = 0.3f;
};

struct TouchZonesParams : AutomapSources {
  std::uint64_t serial = 0;  // of this preparation (the bus ids it keeps)
  bool split = false;
  std::array<PreparedZones, 2> fields;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hold_zones;
  bool swipe_hold = false;
  float mouse_speed = 1.0f;  // the node's: the speed of a zone whose cards give none
  std::vector<TouchCard> cards;
  std::vector<ZoneCatch> zone_catch;
  std::vector<NamedOutput> digital;
  std::vector<std::string_view> analog;
  std::vector<std::optional<core::PinId>> analog_ids;  // catalogue ids of analog
  std::vector<std::string_view> macro_names;  // the macro, menu and flick outputs, each once
  DeviceRequests requests;
};

// The banks a touch-zone mapping reads (its collector's and its device's) and the one it writes,
// kept from tick to tick in the node's state.
struct TouchZoneBanks {
  core::BankIdCache collector;  // on the node bus
  core::BankIdCache device;     // on the working bus
  core::BankIdCache own;        // on the node bus
  ModuleBusIds ids;             // "macro" banks and pins outside the catalogue
};

void prepare_touch_zones_mapping(const Node& node, PreparedParams& out);

// One tick; writes the node bank and the "macro" banks. Leaves call.result empty.
void eval_touch_zones(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

// Installs the "module.touch_zones" node in "mapping" mode as a module.
void install_touch_zones_evaluator();

}  // namespace tavix::graph
