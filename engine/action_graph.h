// Chord compilation: the action list becomes one graph that publishes, per action, whether its
// chord is held at its threshold (bank "pivora.actions": pin "{i}" and "raw:{i}"), and routes
// analog stick and trigger bindings to the virtual pad (bank "pivora.pad"). Also each action's
// sibling timings: the timed triggers of the actions that share its chord.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/bindings.h"
#include "engine/chord_press.h"
#include "engine/engine_graph.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// The chord graph's source pins, in output order.
std::span<const std::string_view> chord_source_pins();
// The index of a pin among them; nothing for any other name.
std::optional<std::size_t> chord_source_index(std::string_view pin);
// Where groups of them start: the four stick axes (left x, left y, right x, right y), the eight
// stick directions (per stick left, right, up, down) and the twelve stick zones (per stick inner,
// outer, then the outer zone's up, right, down and left).
inline constexpr std::size_t kChordLeftStickX = 26;
inline constexpr std::size_t kChordStickDirections = 32;
inline constexpr std::size_t kChordStickZones = 40;

// The pad sink's pins for a target: 21, plus the touchpad and the two digital trigger buttons
// for targets other than the Xbox 360 pad.
std::span<const std::string_view> pad_sink_pins(GamepadTarget target);

// Per action: the actions with the same chord (the action itself always, others unless either
// side allows simultaneous firing, and on analog chords only at an equal threshold) and the
// widest short, narrowest long and widest double window among them.
std::vector<SiblingTimings> sibling_timings(std::span<const Action> actions);
// The same with the actions' sorted chord parts given, one per action.
std::vector<SiblingTimings> sibling_timings(std::span<const Action> actions,
                                            std::span<const ChordParts> chords);

// The node list of the chord graph (for comparing compilations).
std::vector<graph::Node> action_graph_nodes(const Profile& profile,
                                            std::span<const Action> actions);

// What the chord graph's nodes are compiled from, and nothing else: each action's input and
// threshold (by its bits), the virtual pad and its bindings. Equal keys compile to equal nodes.
struct ChordGraphKey {
  std::vector<std::pair<std::string, std::uint32_t>> chords;
  GamepadTarget pad = GamepadTarget::none;
  std::optional<std::vector<GamepadBinding>> bindings;
  bool operator==(const ChordGraphKey&) const = default;
};
ChordGraphKey chord_graph_key(const Profile& profile, std::span<const Action> actions);

struct ActionGraph {
  EngineGraph graph;
  std::vector<SiblingTimings> timings;  // one per action
  ChordGraphKey key;                    // what `graph` was compiled from
  // The source pins that its nodes and sinks read, in source order: what it publishes is a
  // function of these alone.
  std::vector<std::string_view> read_pins;
};

// For a validated profile and its action list; anything validation rules out stops the program.
ActionGraph compile_action_graph(const Profile& profile, std::span<const Action> actions);
// The same with the actions' sorted chord parts (one per action) and the key already made.
ActionGraph compile_action_graph(const Profile& profile, std::span<const Action> actions,
                                 std::span<const ChordParts> chords, ChordGraphKey key);

}  // namespace pivora::engine
