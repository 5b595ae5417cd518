// The binding runtime of a compiled JoyShockMapper tab: a press-item machine with the
// JoyShockMapper timings (hold, turbo, simultaneous and double-press windows), chords and star
// combinations, and the action and event modifiers. A program's keys and output names are
// interned once (`JsmBindProgram`); a tick then works on indices and allocates nothing once its
// lists have grown to their working size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/fn_ref.h"
#include "tavix/graph/modules/jsm/parse.h"

namespace tavix::graph::jsm {

inline constexpr std::uint16_t kNoKey = 0xFFFF;

// A compiled program in the form the runtime reads: keys in JoyShockMapper name order, output
// names interned, and per key the bindings a press looks at.
struct JsmBindProgram {
  struct Action {
    JsmOutput::Kind kind = JsmOutput::Kind::Nothing;
    JsmActionModifier modifier = JsmActionModifier::None;
    std::uint16_t output = 0;           // pin, scroll, pin_value and gyro actions
    const JsmOutput* target = nullptr;  // into the program's bindings
  };
  struct Binding {
    JsmChordKind chord = JsmChordKind::Plain;
    std::uint16_t key1 = kNoKey;
    std::uint16_t key2 = kNoKey;  // chord, simultaneous and star combinations
    // The actions of each event, in line order.
    std::array<std::vector<Action>, kJsmEventCount> events;
  };
  struct Key {
    bool chord_modifier = false;
    std::int32_t plain = -1;  // binding index
    std::int32_t double_press = -1;
    std::vector<std::uint16_t> simultaneous;  // in program order
    std::vector<std::uint16_t> star;
  };

  std::vector<JsmTarget> keys;
  std::vector<Key> key_info;
  std::vector<std::string> outputs;
  std::vector<std::optional<GyroAction>> output_gyro;  // per output
  std::vector<Binding> bindings;                       // parallel to the program's bindings

  // A chord binding (modifier, key) as a binding index, or -1.
  std::int32_t chord_binding(std::uint16_t modifier, std::uint16_t key) const;
  // The index of a key, or kNoKey.
  std::uint16_t key_index(const JsmTarget& key) const;
  // The index of an output name, or kNoKey.
  std::uint16_t output_index(std::string_view name) const;
};

// `program` must outlive the result, which points into its actions.
JsmBindProgram prepare_jsm_bind_program(const JsmProgram& program);

struct JsmFlickRequest {
  float degrees = 0.0f;
  std::optional<float> own_time;
};

struct JsmBindOutput {
  std::vector<std::uint8_t> active;  // per program output
  GyroActionSet gyro;
  std::vector<JsmFlickRequest> flicks;
  std::vector<const JsmOutput*> commands;     // Command items
  std::vector<const JsmOutput*> assignments;  // SettingAssignment items
  const std::string* tab = nullptr;
  bool reset = false;
  std::optional<JsmRumble> rumble;
};

struct JsmKeyState {
  bool pressed = false;
  std::uint8_t phase = 0;  // 0 idle, 1 pending, 2 first key of an item, 3 second key
  std::uint32_t item = 0;
  double pending_until = 0.0;
  std::optional<double> double_until;
  std::int32_t deferred_binding = -1;  // with deferred_time: a tap still to fire
  double deferred_time = 0.0;
};

struct JsmPressItem {
  std::vector<std::uint16_t> held_outputs;
  std::uint16_t key1 = kNoKey;
  std::uint16_t key2 = kNoKey;
  std::uint32_t binding = 0;
  double start = 0.0;
  double next_turbo = 0.0;
  bool hold_fired = false;
  bool done = false;
};

struct JsmTimed {
  std::uint16_t output = 0;
  double until = 0.0;
};

struct JsmBindState {
  double time = 0.0;
  std::vector<JsmKeyState> key_states;        // per program key
  std::vector<std::uint16_t> held_modifiers;  // program keys, in press order
  std::vector<JsmPressItem> items;
  std::vector<std::uint16_t> held_counts;  // per program output
  std::vector<std::uint8_t> toggled;       // per program output
  std::vector<JsmTimed> timed;
  JsmBindOutput out;
  std::vector<std::uint8_t> now;  // this tick's key states, scratch

  // A fresh state sized for the program.
  static JsmBindState new_for_program(const JsmBindProgram& program,
                                      std::span<const JsmTarget> pressed_keys,
                                      std::span<const JsmTarget> previously_held);

  // Nothing left to finish: every item done, no timed or toggled output, no deferred tap and
  // no open double-press window.
  bool idle() const;
};

using JsmKeyQuery = FnRef<bool(const JsmTarget&)>;

// One tick; the result is `state.out`.
const JsmBindOutput& jsm_bind_tick(JsmBindState& state, const JsmBindProgram& program,
                                   JsmKeyQuery is_pressed, const JsmTimingSettings& timing,
                                   float dt, JsmKeyQuery is_pad_mode);

// The held modifiers as targets, in press order, into `out` (cleared first).
void jsm_held_modifiers(const JsmBindState& state, const JsmBindProgram& program,
                        std::vector<JsmTarget>& out);

// The pressed keys in JoyShockMapper name order.
std::vector<JsmTarget> sorted_keys(const JsmBindState& state, const JsmBindProgram& program);

// Calls fn(key1, binding) for each running item that holds the output, in item order.
template <class Fn>
void for_each_holder(const JsmBindState& state, std::uint16_t output, Fn&& fn) {
  for (const JsmPressItem& item : state.items) {
    if (item.done) continue;
    for (std::uint16_t o : item.held_outputs) {
      if (o == output) {
        fn(item.key1, item.binding);
        break;
      }
    }
  }
}

}  // namespace tavix::graph::jsm
