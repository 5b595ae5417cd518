// The remapper's hold-back stage. Entries may share inputs: a button can have its own entry and
// also take part in a long, short or double press, an in-order chord or a sequence of another
// entry. Before the remapper evaluates its entries, this stage tracks every such gesture, decides
// its entry's activation itself, and keeps the inputs of undecided gestures away from the other
// entries: held-back inputs read released (stick directions up to a level), inputs of gestures
// that failed are replayed, inputs of gestures that fired are consumed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavix/core/pin_frame.h"
#include "tavix/graph/modules/remapper/entries.h"
#include "tavix/graph/modules/remapper/held_inputs.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// Follows the inputs of an in-order chord or a sequence across ticks.
struct SequenceTracker {
  std::vector<std::uint8_t> previous;  // the input flags of the last tick
  std::uint32_t progress = 0;          // inputs matched so far
  float timer = 0.0f;                  // seconds since the last step
  bool latch = false;

  enum class Mode : std::uint8_t { Chord, Sequence };
  // One tick with the inputs' flags; true while the chord or sequence is complete.
  bool step(Mode mode, std::span<const std::string_view> inputs,
            std::span<const std::uint8_t> flags, float window, float dt);
};

// The timing of a short or double in-order chord with turbo, and of a single special input.
struct HoldTimer {
  float elapsed = 0.0f;      // seconds since the gesture began
  float active_time = 0.0f;  // seconds it was complete or past its threshold
  float pulse = 0.0f;        // seconds left of the output pulse
  std::uint8_t count = 0;    // completions
  std::uint8_t phase = 0;    // 0 idle, 1 arming, 2 pressed, 3 spent
};

// The stage's state in the remapper node's NodeState, indexed by entry position.
struct HoldBackState {
  std::vector<SequenceTracker> sequence_trackers;
  std::vector<HoldTimer> hold_timers;
  HeldInputMap held_inputs;
};

struct HoldBackDecision {
  std::uint32_t released_mask = 0;  // bit k: input k of an in-order chord is not on
  bool activated = false;           // the entry's activation in this tick
  bool held = false;                // the entry holds (consumes) its inputs in this tick
  bool ordered = false;             // the entry is an in-order chord or a sequence
  bool last_only = false;           // only its last input counts as consumed
  friend bool operator==(const HoldBackDecision&, const HoldBackDecision&) = default;
};

// Per-tick results, reused from tick to tick.
struct HoldBackResult {
  std::vector<std::optional<HoldBackDecision>> decisions;  // one per entry
  std::vector<std::string_view> held_names;                // the held-back names of this tick
};

// (pending, fired) of a press detector's slot after this tick's step.
std::pair<bool, bool> press_kind_pending(std::uint8_t kind, bool on, std::span<const float> slot,
                                         float window);

// Runs the stage for one tick: decides the taking-part entries, resolves the held inputs and
// filters the frame in place. Names in the result are borrowed from the entries and the state.
void eval_hold_back(std::span<const RemapEntry> entries, core::PinFrame& frame, NodeState& state,
                    float dt, HoldBackResult& result);

}  // namespace tavix::graph
