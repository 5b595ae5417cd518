// The pieces of the "module.jsm" node's tick that its files share: the catalogue pins it reads
// and writes, the input frame's readers, the output bank writer, the key queries, and the steps
// kept in files of their own (running programs, claims, bus ids, publishing).
//
// Every bus access of the tick goes through bank and pin ids. Names meet the buses only in the
// resolution steps (bus_ids.cpp), which run when a bus's tables, the node's parameters or one of
// its name sets changed, never in a steady tick.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/signal.h"
#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/eval.h"
#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/pad.h"
#include "tavix/graph/touchpad_grid.h"

namespace tavix::graph::jsm_node {

using core::PinFrame;
using core::Signal;
using jsm::JsmButton;
using jsm::JsmPair;
using jsm::JsmSource;
using jsm::JsmStickModeCode;
using jsm::JsmTarget;
using Src = JsmSource::Kind;

inline constexpr float kMinThreshold = 1.0f / 8388608.0f;  // 2^-23

// The catalogue id of a name, or JsmFramePin::kDynamic.
core::PinId catalog_id(std::string_view name);

// The catalogue pins the tick reads and writes, resolved once.
struct FixedPins {
  core::PinId accel[3];
  core::PinId gyro[3];
  core::PinId trigger[2];
  core::PinId digital_trigger[2];
  core::PinId touchpad_click;
  core::PinId touch[2][3];  // x, y, active
  core::PinId stick[2][3];  // vec, x, y
  core::PinId dpad_up, dpad_down, dpad_left, dpad_right, dpad_x, dpad_y, dpad;
  core::PinId mouse_move;
};
const FixedPins& fixed_pins();

// --- the input frame's catalogue slots ----------------------------------------------------------
inline const Signal* slot(const PinFrame& f, core::PinId id) {
  const std::span<const Signal> s = f.slots();
  return id < s.size() && !s[id].is_empty() ? &s[id] : nullptr;
}
inline bool slot_bool(const PinFrame& f, core::PinId id) {
  const Signal* s = slot(f, id);
  return s != nullptr && s->as_bool();
}
inline float slot_number(const PinFrame& f, core::PinId id) {
  const Signal* s = slot(f, id);
  return s != nullptr ? s->as_f32() : 0.0f;
}
JsmPair read_stick_slots(const PinFrame& f, int stick);
bool any_accel(const PinFrame& f);

// Writes into one bank of the evaluation bus by ids.
struct BankOut {
  core::MutableBusView bus;
  core::BankId bank;
  void set(core::PinId pin, Signal s) const { bus.bank_at(bank).set(pin, s); }
  const Signal* get(core::PinId pin) const { return bus.bank_at(bank).get(pin); }
  // The pin and, for a MIDI pin, its output marker.
  void set_marked(const JsmMarkedPin& pin, Signal s) const {
    set(pin.pin, s);
    if (pin.marker != JsmMarkedPin::kNoMarker) set(pin.marker, Signal::make_bool(true));
  }
  void stick(int which, float x, float y) const {
    const auto& ids = fixed_pins().stick[which];
    set(ids[0], Signal::make_vec2(x, y));
    set(ids[1], Signal::make_float(x));
    set(ids[2], Signal::make_float(y));
  }
};

inline std::uint8_t code_of(JsmStickModeCode c) {
  return static_cast<std::uint8_t>(c);
}

bool is_gyro_sens_set(const jsm::JsmGyroSettings& g);

// --- key queries --------------------------------------------------------------------------------

// What a tick's pressed and analog queries read.
struct StepContext {
  const PinFrame* frame = nullptr;
  const JsmMacroInputs* macros = nullptr;  // read with the frame
  const jsm::JsmAnalogState* analog = nullptr;
  const jsm::JsmMidiSettings* midi = nullptr;
  std::array<bool, 2> touch_down{};
  std::array<std::uint8_t, 2> touch_cell{};
  bool lean_left = false;
  bool lean_right = false;
};

struct KeyInfo {
  JsmSource src;
  std::string_view pin;  // MIDI input or macro port pin
  bool analog = false;
  std::array<JsmFramePin, 3> reads;  // src.pin, src.pin2 and pin
};

// The key's information from the program's own table.
inline KeyInfo program_key_info(const JsmRunProgram& rp, std::uint16_t k) {
  return {rp.sources[k], rp.key_pins[k], rp.analog[k] != 0, rp.key_reads[k]};
}
// The key information of a target: from the program's table when it is one of its keys, else
// composed into scratch.
KeyInfo key_info(const JsmRunProgram& rp, const JsmTarget& key, std::string& scratch);
bool key_pressed(const JsmTarget& key, const KeyInfo& info, const StepContext& c);

// How a key reads as an analog value.
enum class KeyAnalog : std::uint8_t { Unipolar = 0, Bipolar = 1, None = 2 };
std::pair<KeyAnalog, float> key_analog(const JsmTarget& key, const KeyInfo& info, const PinFrame& f,
                                       const JsmMacroInputs& macros);

// --- running programs (programs.cpp) ------------------------------------------------------------

// Compiles the tab set's active tab when the set changed (or nothing runs yet), dropping what
// ran before.
void create_or_recompile(JsmNodeState& st, const jsm::JsmTabs& tabs);
// Moves to another tab: the running program retires with its held keys, the new one starts
// with them pressed.
void switch_tab(JsmNodeState& st, const jsm::JsmTabs& tabs, const std::string& target);

// --- claims (claims.cpp) ------------------------------------------------------------------------

// The taken set and the consumed marks of the read and taken sets; rebuilt only when the program
// or a mode they depend on changed since the last tick.
void build_taken_set(JsmNodeState& st, const jsm::JsmSettings& s);

// --- bus ids (bus_ids.cpp) ----------------------------------------------------------------------

// The banks the input frame is built from (the collector and device banks, the macro banks).
void resolve_input_ids(JsmNodeState& st, const JsmNodeParams& p, core::BusView node_bus,
                       core::BusView device_bus);
// Everything the tick writes: the output bank, the output pins, the consumed marks, the macro
// and feedback banks, the MIDI source pins and the macro outlets.
void resolve_output_ids(JsmNodeState& st, const JsmNodeParams& p, core::MutableBusView node_bus);
// The evaluation bus's id of a feedback pin, whose name is one of the feedback table's own.
core::PinId feedback_pin_id(JsmNodeState& st, std::string_view pin, core::MutableBusView node_bus);
// The evaluation bus's id of a pin of the device bus.
core::PinId node_pin_of_device_pin(JsmNodeState& st, core::PinId device_pin,
                                   core::BusView device_bus, core::MutableBusView node_bus);

// --- inputs (inputs.cpp) ------------------------------------------------------------------------

// The input frame: the collector's and the device's catalogue slots, their MIDI pins (noted in
// `st.midi` by their ids) and the macro values of the buses and of last tick.
PinFrame read_input_frame(JsmNodeState& st, const JsmNodeParams& p, core::BusView device_bus,
                          core::MutableBusView node_bus, const NodeState* graph);
// The outlet of one "jsm_macro_outs" entry, whose pin id (if the bus has the pin) is given.
Signal macro_outlet(const JsmNodeState& st, const JsmNodeParams::MacroOut& m,
                    std::optional<core::PinId> pin, core::BusView bus, const NodeState* graph);

// --- publishing (publish.cpp) -------------------------------------------------------------------

// What the publishing steps read of a tick besides the node's state.
struct PublishInput {
  const JsmNodeParams& params;
  const jsm::JsmSettings& settings;
  const PinFrame& frame;
  core::BusView device_bus;
  const jsm::AimTickOutput& aim;
  const jsm::JsmVirtualSticks& sticks;
  const TouchpadGridOutput& touch;
  std::optional<jsm::JsmRumble> rumble;  // what the bindings asked of the rumble
  GyroSample sample;
  float dt = 0.0f;
};

// Claims, pass-through or strict release, the outputs and everything derived from them; the
// stick rotation's outlets go into rotation_outlets. The output ids are resolved here, once the
// taken set and the tick's name sets are known.
void publish_tick(JsmNodeState& st, const PublishInput& in, core::MutableBusView bus,
                  std::array<Signal, 5>& rotation_outlets);

}  // namespace tavix::graph::jsm_node
