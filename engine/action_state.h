// What the action pass keeps of one action and of one trigger passed through to the virtual pad:
// the settings worked out once from the profile, and the press state that every pass steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/bindings.h"
#include "engine/chord_press.h"
#include "engine/index_set.h"
#include "records/pad_state.h"
#include "tavix/graph/compute/compute_node.h"

namespace pivora::engine {

// Why an action is in its state: the label the status reports for it.
enum class ActionReason : std::uint8_t {
  idle,
  consumed,
  blocked,
  waiting_chord,
  latched,
  active,
  claimed,
  waiting_double,
  waiting_long,
  waiting_release,
};

// The label of a reason ("idle", "consumed", ...), as the status carries it.
std::string_view action_reason_name(ActionReason reason);

// What an action's step reads and writes of its own, but for a toggle's press. Its times are
// instants: a step that leaves it as it found it leaves it so on the same pins and groups until
// the action's deadline.
struct ActionSteps {
  ChordPress press;
  HoldBackGate hold_stage;
  std::uint64_t toggle_seen = 0;
  ActionReason reason = ActionReason::idle;
  bool chord_on = false;  // the index pin its last step read ("raw:{i}" is `raw`)
  bool raw = false;
  bool active = false;
  bool repeat_armed = false;
  bool blocked = false;
  // Cleared as a consumed action (nothing to clear until it runs otherwise).
  bool consumed_clean = false;
  std::uint8_t spare = 0;
  bool operator==(const ActionSteps&) const = default;
};
// Laid out without padding, as its parts are: two states are the same when their bytes are.
static_assert(std::is_trivially_copyable_v<ActionSteps> &&
              sizeof(ActionSteps) == sizeof(ChordPress) + sizeof(HoldBackGate) + 16);

// The press state of one action.
struct ActionRuntime : ActionSteps {
  explicit ActionRuntime(SiblingTimings timings) : timings(timings) {}
  // Back to the state of a new runtime with the same timings, keeping its storage.
  void reset();

  ChordPress toggle_press;  // toggled actions in "down" mode
  SiblingTimings timings;
  std::int32_t wheel_x = 0;
  std::int32_t wheel_y = 0;
  // The wheel repeat's start on the engine's repeat clock and the notches given since.
  double repeat_start = 0.0;
  std::uint64_t repeat_notches = 0;
  // Last, as the largest and least used.
  tavix::graph::compute::StandaloneNode toggle_node;
};

// What the action pass needs of one action, worked out once from the action list.
struct PreparedAction {
  std::string index_pin;  // the action's pins on "pivora.actions": "{i}" and "raw:{i}"
  std::string raw_pin;
  ChordParts held;                      // key and mouse outputs held while active
  std::vector<std::uint16_t> held_ids;  // the same, as ids of the engine's held-output names
  bool to_pad = false;                  // a "pad:" output
  std::optional<PadPin> pad_pin;        // its pin (nothing for a name the pad lacks)
  std::uint16_t pad_buttons = 0;        // the button bits its pin sets, when it is a button
  std::int32_t wheel_x = 0;             // one notch of its wheel output
  std::int32_t wheel_y = 0;
  std::uint8_t mode = 0;  // press kind of the trigger
  bool timed = false;     // toggled, a trigger other than down, or sibling timings
  // The action's settings that every pass reads, beside the rest.
  bool toggle = false;
  bool sustain = false;  // sustained: toggled or its own sustain
  bool turbo = false;    // turbo_ms is set
  bool repeat = false;   // repeat_ms is set
  std::uint32_t trigger_ms = 0;
  std::uint32_t turbo_ms = 0;
};

// A gamepad binding that passes a physical trigger through to a virtual one.
struct PreparedTrigger {
  std::size_t binding = 0;                  // index into the profile's bindings and binding_states
  std::string_view input;                   // the trimmed input as written
  std::optional<std::size_t> input_pin;     // its chord source pin
  PadPin pad_pin = PadPin::left_trigger;    // left_trigger or right_trigger
  PadPin digital_pin = PadPin::btn_lt_dig;  // btn_lt_dig or btn_rt_dig
  IndexSet groups;  // chord-wait groups that have the input among their parts
  // The bits of the last value written and the trigger level it gave (none written: a NaN's).
  std::uint32_t out_bits = 0xffffffffu;
  std::uint8_t level = 0;
};

// The output stage and held value of one gamepad binding.
struct BindingRuntime {
  HoldBackGate hold_stage;
  float held_value = 0.0f;
};

}  // namespace pivora::engine
