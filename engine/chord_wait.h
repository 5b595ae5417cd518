// Chords as the engine compares them, and the chord-wait table: a shorter chord waits while a
// longer chord that contains it can still be completed. Also two small iteration steps that the
// output preview and the virtual gamepad bring-up share.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bindings.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// The parts of a validated chord sorted by bytes (equal parts keep their order). A chord that
// does not parse stops the program.
ChordParts sorted_chord_parts(std::string_view input);

// The parts of a validated chord sorted and joined with "+": one text for every order in which
// the parts can be written.
std::string sorted_chord_key(std::string_view input);

// Some part is a stick axis, a stick direction or a trigger.
bool chord_has_analog_part(std::span<const std::string_view> parts);

struct SupersetChord {
  std::string chord;  // the sorted parts joined with "+"
  float threshold = 0.0f;
  std::uint32_t chord_wait_ms = 0;
  bool operator==(const SupersetChord&) const = default;
};

// The actions whose chord strictly contains `parts`, ordered by chord text, then threshold,
// then chord wait.
std::vector<SupersetChord> superset_chords(std::span<const std::string_view> parts,
                                           std::span<const Action> actions);
// The same with the actions' sorted chord parts given, one per action.
std::vector<SupersetChord> superset_chords(std::span<const std::string_view> parts,
                                           std::span<const Action> actions,
                                           std::span<const ChordParts> chords);

enum class ChordGroupState : std::uint8_t { Idle, Waiting, Fired, Expired };

struct ChordGroup {
  std::vector<std::string_view> parts;  // sorted; the program's own name texts
  std::uint64_t wait_ns = 0;
  float threshold = 0.0f;
  // Runtime fields, owned by the action runtime; at rest when built.
  ChordGroupState state = ChordGroupState::Idle;
  bool broken = false;
  std::uint64_t since_ns = 0;
  bool reset_pending = false;
  bool operator==(const ChordGroup&) const = default;
};

struct ChordWaitTable {
  std::vector<ChordGroup> groups;                        // in order of first appearance
  std::vector<std::optional<std::size_t>> action_group;  // per action; chords of two parts or more
  std::vector<std::vector<std::size_t>> supersets;       // per action, ascending group indices
  bool operator==(const ChordWaitTable&) const = default;
};

// The sorted chord parts of every action of a list, one per action.
std::vector<ChordParts> sorted_chord_parts_of(std::span<const Action> actions);

ChordWaitTable build_chord_wait_table(std::span<const Action> actions);
// The same with the actions' sorted chord parts given, one per action.
ChordWaitTable build_chord_wait_table(std::span<const Action> actions,
                                      std::span<const ChordParts> chords);

// An entry of a timed queue (the output preview's recent outputs).
struct TimedEntry {
  std::string text;
  std::uint8_t flags = 0;
  std::uint64_t time_ns = 0;
};

struct RecentEntry {
  std::string text;
  std::uint8_t flags = 0;
  std::uint64_t age_ms = 0;
  bool operator==(const RecentEntry&) const = default;
};

// Every entry front to back with its age in whole milliseconds at `now_ns`; an entry stamped
// after `now_ns` (a clock that stepped back) has age 0.
std::vector<RecentEntry> recent_entries_with_age(const std::deque<TimedEntry>& queue,
                                                 std::uint64_t now_ns);

struct DeviceEntry {
  std::string name;
  bool present = false;
  std::uint32_t state = 0;
};

// The names of entries that are present (or in state 1), are among `wanted` and were not among
// `before`; names compare without regard to ASCII case.
std::vector<std::string> new_matching_device_names(std::span<const DeviceEntry> entries,
                                                   std::span<const std::string> wanted,
                                                   std::span<const std::string> before);

}  // namespace pivora::engine
