// The "module.jsm" graph node: JoyShockMapper configuration text held in tabs, the active tab
// compiled into a program and run every tick against the node's input banks, its outputs
// published onto the evaluation bus. The prepare step reads the node's parameters (tabs, macro
// ports, banks, macro outlets, calibration measuring) into a `JsmNodeParams`; the evaluate step
// reads only that record, the buses (by bank and pin ids kept in the node's state) and the
// node's `JsmNodeState`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/signal.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/bind.h"
#include "tavix/graph/modules/jsm/pad.h"
#include "tavix/graph/modules/jsm/parse.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/stick_rotation/stick_rotation.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/touchpad_grid.h"

namespace tavix::graph {

namespace jsm {

// The tab set of a node's parameters.
struct JsmTabs {
  std::vector<JsmTab> tabs;
  std::string active;  // the selected tab's name; empty without tabs
  std::vector<JsmPortRef> ports;
  std::uint64_t fingerprint = 0;
};

// The tabs and macro ports of the parameters, with the tab at active_tab selected (the first
// one when there is no such tab).
JsmTabs read_jsm_tabs(const core::NodeParams& params, std::uint64_t active_tab);

// Turn measuring, selected by the engine's calibration through "cal_measure" and "cal_output".
struct CalibrationParams {
  enum class Measure : std::uint8_t { Yaw = 0, Pitch = 1 };
  Measure measure = Measure::Yaw;
  bool stick_output = false;
};

// Stick circles as a turn rate in degrees per second (one circle is 360 degrees), handed out
// over about 25 ms. A stick that stops being followed lets the other one be picked up in the
// same tick.
float stick_turn_rate(StickTurnTracker& state, JsmPair left, JsmPair right, float dt);

}  // namespace jsm

// What the prepare step reads from a "module.jsm" node.
struct JsmNodeParams {
  std::shared_ptr<const jsm::JsmTabs> tabs;
  bool strict = false;
  bool static_tabs = false;
  std::string device_id;
  std::string collector_id;
  std::string feedback_bank;  // "feedback_override:" and the id; empty without one
  struct MacroOut {
    std::string pin;
    core::SignalKind kind = core::SignalKind::Empty;  // Empty: any
  };
  std::vector<MacroOut> macro_outs;
  std::size_t slots = 1;  // max(1, declared outlets)
  std::optional<jsm::CalibrationParams> calibration;
  // Tells prepared records apart: the node's bus ids are resolved again for a new one.
  std::uint64_t serial = 0;
};

void prepare_jsm_node(const Node& node, PreparedParams& out);

// One evaluation: the outputs go onto node_bus (the evaluation bus), the outlets into `out`.
void eval_jsm_node(std::vector<core::Signal>& out, const PreparedParams& params, std::uint64_t key,
                   core::BusView device_bus, core::MutableBusView node_bus, NodeStateTable& table,
                   float dt);

// The engine does this once at start-up, before graphs are ticked.
void install_jsm_evaluators();

// The macro values of a tick's input by macro id, each with the Float signal its pin reads as.
// The MIDI pins the node's programs and outputs read, each under a slot given when they are
// built: found by id on the collector's and the device's buses again when their tables change,
// and read from the two banks as the input frame takes them (the collector's value first).
class JsmMidiReads {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // The slot of a MIDI pin's name, given on its first use.
  std::uint32_t slot_of(std::string_view name);
  // This tick's banks: the collector's on node_bus and the device's on device_bus. any: the
  // banks hold MIDI pins at all (the input frame took some).
  void begin(bool any, core::BusView node_bus, std::optional<core::BankId> collector,
             core::BusView device_bus, std::optional<core::BankId> device);
  // The pin's value this tick, or nullptr.
  const core::Signal* get(std::uint32_t slot) const { return any_ ? find(slot) : nullptr; }

 private:
  const core::Signal* find(std::uint32_t slot) const;

  bool any_ = false;
  std::vector<std::string> names_;
  std::uint64_t node_generation_ = 0;
  std::uint64_t device_generation_ = 0;
  std::vector<std::optional<core::PinId>> node_ids_;
  std::vector<std::optional<core::PinId>> device_ids_;
  std::optional<core::BusView> node_bus_;
  std::optional<core::BusView> device_bus_;
  std::optional<core::BankId> collector_;
  std::optional<core::BankId> device_;
};

// The macro values of a tick, and (through midi) its MIDI pins by slot.
struct JsmMacroInputs {
  const JsmMidiReads* midi = nullptr;
  struct Value {
    std::uint32_t id = 0;
    float value = 0.0f;
    core::Signal signal;  // Float(value), once the values are complete
  };
  std::vector<Value> values;

  const core::Signal* find(std::uint32_t id) const {
    for (const Value& v : values) {
      if (v.id == id) return &v.signal;
    }
    return nullptr;
  }
};

// A pin the tick reads of its input: a catalogue pin by its slot in the frame, a macro pin by its
// macro id, a MIDI pin through the frame's dynamic pins by its name; any other name is never
// part of the input.
struct JsmFramePin {
  static constexpr core::PinId kDynamic = 0xFFFFFFFFu;
  enum class Kind : std::uint8_t { None, Slot, Macro, Midi };
  core::PinId id = kDynamic;
  std::string_view name;  // read only for a MIDI pin
  Kind kind = Kind::None;
  // A macro pin's id ("macro:" and the id as the input spells it); for a MIDI pin its slot in
  // JsmMidiReads, or JsmMidiReads::kNone before it is given one. One field, as the frame pins are
  // copied with every key query.
  std::uint32_t macro = 0;

  static JsmFramePin of(std::string_view name);
  const core::Signal* get(const core::PinFrame& frame, const JsmMacroInputs& macros) const {
    switch (kind) {
      case Kind::Slot: {
        const std::span<const core::Signal> s = frame.slots();
        return id < s.size() && !s[id].is_empty() ? &s[id] : nullptr;
      }
      case Kind::Macro:
        return macros.find(macro);
      case Kind::Midi:
        if (macro != JsmMidiReads::kNone && macros.midi != nullptr) return macros.midi->get(macro);
        // A key composed on the tick (one outside the program's table) has no slot: by name.
        return midi(frame);
      case Kind::None:
        break;
    }
    return nullptr;
  }

 private:
  const core::Signal* midi(const core::PinFrame& frame) const;
};

// A compiled program with its runtime form and what the node reads of it every tick.
struct JsmRunProgram {
  std::uint64_t serial = 0;  // tells programs apart, unlike their addresses
  jsm::JsmProgram program;
  jsm::JsmBindProgram bind;
  // Per key of `bind.keys`: its bus source and, for MIDI inputs and macro ports, the pin read.
  std::vector<jsm::JsmSource> sources;
  std::vector<std::string> key_pins;
  // Per key, the frame pins behind `sources[k].pin`, `sources[k].pin2` and `key_pins[k]`.
  std::vector<std::array<JsmFramePin, 3>> key_reads;
  std::vector<std::uint8_t> analog;         // the key is one of the program's analog keys
  std::vector<std::uint16_t> node_outputs;  // per program output, the node's output index
  std::vector<std::string> read_set;
  bool has_flick = false;
  bool touch_keys = false;   // a key reads the touchpad or the touch stick
  bool motion_keys = false;  // a key reads the motion stick or leans
};

struct JsmRetired {
  std::shared_ptr<const JsmRunProgram> program;
  jsm::JsmBindState bind;
  std::vector<jsm::JsmTarget> held;
};

// A pin in the evaluation bus and, for a MIDI pin, the pin that marks it as produced here.
struct JsmMarkedPin {
  static constexpr core::PinId kNoMarker = 0xFFFFFFFFu;
  core::PinId pin = 0;
  core::PinId marker = kNoMarker;
};

// One output pin any program of the node can drive.
struct JsmNodeOutput {
  enum class Route : std::uint8_t { Bank, Macro, Midi };
  std::string name;
  core::PinId catalog_id = JsmFramePin::kDynamic;  // the input frame's slot, when it has one
  // How the input frame is read for it (JsmFramePin).
  JsmFramePin::Kind read = JsmFramePin::Kind::None;
  std::uint32_t macro = 0;  // as JsmFramePin's
  // In the evaluation bus, valid while `JsmNodeState::ids` holds: the pin (of the node's bank,
  // or of the "macro" bank for a macro), for a MIDI pin with its marker, and for a MIDI note its
  // velocity and pressure pins.
  JsmMarkedPin bus_pin;
  JsmMarkedPin bus_vel;
  JsmMarkedPin bus_pat;
  Route route = Route::Bank;
  core::Signal pressed;
  core::Signal released;
  std::uint8_t midi_tag = 0;  // core::MidiPinTag of a MIDI pin
  std::string vel_pin;        // MIDI notes: the velocity and pressure pins
  std::string pat_pin;
  bool trigger = false;  // "left_trigger" or "right_trigger"
};

// What decides the taken set besides the program: the tick's modes and outputs.
struct JsmClaimKey {
  std::uint64_t program = 0;  // the program's serial
  std::array<std::uint8_t, 16> modes{};
  friend bool operator==(const JsmClaimKey&, const JsmClaimKey&) = default;
};

// The banks the node reads and writes on the two buses, by id. Each group is resolved again when
// its bus's tables changed (a new bank or pin name anywhere, or a reset), when the prepared
// record is another one, or when a name set of the node changed (`outputs_stale`).
struct JsmBusIds {
  // The input side: found, never made.
  bool inputs_resolved = false;
  std::uint64_t input_node_generation = 0;
  std::uint64_t input_device_generation = 0;
  std::uint64_t input_params = 0;
  std::optional<core::BankId> collector;  // in the evaluation bus
  std::optional<core::BankId> device;     // in the device bus
  std::optional<core::BankId> macro;      // "macro" and "macro#v2", in the evaluation bus
  std::optional<core::BankId> macro_v2;
  // The output side: made when missing.
  std::uint64_t output_generation = 0;
  std::uint64_t output_params = 0;
  std::size_t outputs = 0;  // the node outputs resolved
  bool outputs_stale = true;
  core::BankId bank = 0;                  // the node's own bank
  std::optional<core::BankId> macro_out;  // "macro", made when an output writes a macro
  std::optional<core::BankId> feedback;   // the feedback bank, when the node has one
  std::vector<std::optional<core::PinId>> macro_outlets;  // per "jsm_macro_outs" entry
  std::array<JsmMarkedPin, jsm::kJsmMidiSourceCount> sources{};
  // The feedback pins met so far by name (the feedback table's own constants, told apart by
  // their addresses) and id; dropped with the bus's tables. Which pins a tick writes changes
  // with the bindings (a rumble), so they are not resolved as a group.
  std::uint64_t feedback_pins_generation = 0;
  std::vector<std::pair<std::string_view, core::PinId>> feedback_pins;
  // Device-bus pin ids and their evaluation-bus ids, found as the strict release meets them.
  PinIdMap device_pins;
};

struct JsmNodeState {
  std::string bank;  // "collector:" and the node key
  JsmBusIds ids;
  bool dpad_output = false;  // the output-name set holds a d-pad direction
  jsm::GravityTracker gravity;
  StickTurnTracker cal_turn;
  float cal_accum = 0.0f;
  float cal_largest = 0.0f;
  std::uint8_t cal_mode = 0;
  std::shared_ptr<const JsmRunProgram> program;
  jsm::JsmBindState bind;
  StickRotationState rotation;
  std::vector<JsmNodeOutput> outputs;  // only grows
  std::vector<JsmRetired> retired;     // oldest first, at most 4
  jsm::GyroAimState aim;
  std::vector<jsm::JsmSettingOverride> overrides;
  std::string current_tab;
  jsm::JsmAnalogState analog;
  TouchpadGridState touch;
  jsm::WindState wind;
  std::array<float, 2> touch_stick{};
  std::uint64_t fingerprint = 0;
  std::shared_ptr<const jsm::JsmTabs> shared_tabs;
  // Each tab's running form as built from the tab set of `fingerprint`, by tab name. A program
  // never changes once built, so a tab switch or reset shares it with the retired programs.
  std::vector<std::pair<std::string, std::shared_ptr<const JsmRunProgram>>> compiled_tabs;

  // Scratch reused every tick.
  jsm::JsmTickSettings tick;
  std::vector<jsm::JsmTarget> held;
  std::vector<std::uint8_t> active;  // per node output
  std::vector<std::string> taken;
  std::vector<std::string> next_taken;  // the taken set being worked out, to compare with `taken`
  JsmClaimKey taken_for;                // what `taken` was built for
  PassthroughClaims claims;             // of the read and taken sets, built with the taken set
  // The "__consumed__:" pins of the read and taken sets, rebuilt with the taken set: a device
  // pin's by its catalogue id (without a name), any other by its name, its id resolved with the
  // other bus ids.
  struct ConsumedMark {
    std::string name;
    core::PinId pin = 0;
  };
  std::vector<ConsumedMark> consumed;
  // The MIDI pins of the input frame by their ids (in the evaluation bus for a pin of the
  // collector bank, in the device bus for one of the device bank), and how they pass through.
  MidiPassthroughIds midi;
  // Counts the builds of `claims`: the pass-through tells the consumed lists apart by it.
  std::uint64_t claims_version = 0;
  JsmMidiReads midi_reads;  // the MIDI pins the programs and outputs read
  // The last settings resolution and what it was made from.
  jsm::JsmTickSettings resolved;
  std::uint64_t resolved_program = 0;
  std::uint64_t overrides_version = 0;  // counts changes of `overrides`
  std::uint64_t resolved_overrides = 0;
  std::vector<jsm::JsmTarget> resolved_held;
  JsmMacroInputs macros;  // this tick's, read with the input frame
  std::vector<jsm::JsmFeedbackPin> feedback;
  std::vector<jsm::JsmFlickRequest> flicks;
  std::array<std::string, jsm::kJsmMidiSourceCount> source_pins;
  std::array<jsm::JsmMidiName, jsm::kJsmMidiSourceCount> source_names{};
  std::array<std::optional<std::uint8_t>, jsm::kJsmMidiSourceCount> source_channels{};
};

}  // namespace tavix::graph
