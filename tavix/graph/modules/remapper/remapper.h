// "module.remapper": rewires a controller. Each mapping entry takes input pins and drives outputs
// (buttons, keys, sticks, triggers, d-pad, touch points, MIDI, macro, menu and flick pins),
// consumes the inputs it has taken over, and the node republishes the controller, remapped, in
// its bank "remap:<node key>", which later nodes and the engine read instead of the device.
//
// Each tick: the input frame (collector bank over device bank, MIDI, dynamic and raw pins, stick
// directions, IMU directions, touch regions); the hold-back stage; every entry's activated and
// held state; the winners (larger chords first, in-order entries before others of their size,
// a chord shadowing the entries whose inputs it covers); the pass-through of unconsumed inputs;
// analog routing; digital outputs; stick, trigger, d-pad and touch values derived from both.
#pragma once

#include <cstdint>
#include <span>

#include "tavix/core/pin_frame.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/remapper/entries.h"
#include "tavix/graph/modules/remapper/hold_back.h"

namespace tavix::graph {

void prepare_remapper(const Node& node, PreparedParams& out);
void eval_remapper(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

// The strict order of the entry sort: larger chords first, then in-order entries.
bool remap_entry_before(std::span<const RemapEntry> entries,
                        std::span<const std::optional<HoldBackDecision>> decisions, std::size_t a,
                        std::size_t b);

// The input tests of analog entries: any non-zero reading activates; the threshold decides the
// held state. Stick directions count when any of them is on, every other input must be on.
bool analog_chord_active(std::span<const RemapInput> inputs, const InputShaping& shaping,
                         const core::PinFrame& frame);
bool analog_chord_held(std::span<const RemapInput> inputs, const InputShaping& shaping,
                       const core::PinFrame& frame);

// Installs the remapper's evaluator into the tick's registry (once, at start-up).
void install_remapper_evaluator();

}  // namespace tavix::graph
