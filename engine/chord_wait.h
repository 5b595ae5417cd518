// Chords as the engine compares them, the chord-wait table (a shorter chord waits while a longer
// chord that contains it can still be completed) and the step of its groups in the action pass.
// Also two small iteration steps that the output preview and the virtual gamepad bring-up share.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/bindings.h"
#include "engine/engine_graph.h"
#include "engine/index_set.h"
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

// The stick whose own pins (its vector, axes and four directions) `pin` is one of, if any.
HiddenStick stick_of_pin(std::string_view pin);

// The chord groups' step in the action pass: what the actions read of each group, the groups to
// step next and the first end of the waits under way. The groups' own state stays in the table,
// where a reconfiguration carries it over and a reset clears it.
//
// A group steps when one of its parts changed, its last step changed it, or its wait ran out; a
// step not taken is exactly nothing, as its one time (its wait's start) is an instant.
class ChordGroupSteps {
 public:
  // Worked out from the table and the chord graph's read pins, whenever either is replaced:
  // each group's parts as chord source pins, the groups per read place, and per group the
  // actions that read it. The next step steps every group.
  void prepare(const ChordWaitTable& table, std::span<const std::string_view> read_pins,
               std::size_t actions);

  // What one step is given: the emit flag, the stick taken by motion output (its pins read 0),
  // the places of the chord graph's read pins that changed (nullptr or all(): every one), and
  // `every` to step every group (the states were replaced, or tests hold the spared work to
  // the full one).
  struct Step {
    bool emit = false;
    HiddenStick taken = HiddenStick::none;
    const graph::ChangeSet<std::uint16_t>* changed = nullptr;
    bool every = false;
    std::uint64_t now_ns = 0;
  };
  // Steps the groups due on their parts' levels (`level(source)`, a chord source pin's), and
  // adds to `actions` the actions that read a group whose state changed in what they read.
  // Allocates nothing. Out of line: inlined, the action pass measured slower per event.
  template <typename Level>
  [[gnu::noinline]] void step(std::span<ChordGroup> groups, const Step& s, Level level,
                              IndexSet& actions) {
    if (!mark_due(groups, s)) return;
    due_.for_each([&](std::size_t gi) {
      const ChordGroup& g = groups[gi];
      bool touched = false;
      bool complete = true;
      for (const Part& part : parts_[gi]) {
        const float v =
            part.stick != HiddenStick::none && part.stick == s.taken ? 0.0f : level(part.source);
        touched = touched || v > 0.0f;
        complete = complete && v > g.threshold;
      }
      step_group(groups[gi], gi, touched, complete, s, actions);
    });
    find_wait_end(groups);
  }

  // Group `g` fired and none of its parts let go since: its own chords' gate.
  bool fired_unbroken(std::size_t g) const { return seen_[g] == kFiredUnbroken; }
  // Whether one of the groups in `of` waits, and whether one fired (broken or not).
  bool any_waiting(const IndexSet& of) const { return of.meets(waiting_); }
  bool any_fired(const IndexSet& of) const { return of.meets(fired_); }
  // Whether a group of action i's longer chords waits, and whether one fired.
  std::pair<bool, bool> superset_states(std::size_t action) const {
    const IndexSet& supersets = superset_groups_[action];
    return {supersets.meets(waiting_), supersets.meets(fired_)};
  }
  // Some group changed in its last step and must step again before it can be left.
  bool settling() const { return !again_.empty(); }
  // The earliest end of a wait under way in `groups` (UINT64_MAX: none).
  static std::uint64_t next_wait_end(std::span<const ChordGroup> groups);

  // The state of every group as the actions last read it, and the waiting and fired sets.
  std::size_t size() const { return seen_.size(); }
  ChordGroupState seen_state(std::size_t g) const { return state_of(seen_[g]); }
  const IndexSet& waiting() const { return waiting_; }
  const IndexSet& fired() const { return fired_; }

 private:
  // A group's part: its chord source pin, and the stick whose own pins it is.
  struct Part {
    std::size_t source = 0;
    HiddenStick stick = HiddenStick::none;
  };
  // What the actions read of a group, one byte: its state and whether it broke (which only a
  // fired group's own actions look at).
  static constexpr std::uint8_t seen_of(ChordGroupState state, bool broken) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(state) << 1 | (broken ? 1 : 0));
  }
  static constexpr ChordGroupState state_of(std::uint8_t seen) {
    return static_cast<ChordGroupState>(seen >> 1);
  }
  // seen_of(Fired, false), spelled out as the class is not complete here.
  static constexpr std::uint8_t kFiredUnbroken =
      static_cast<std::uint8_t>(static_cast<std::uint8_t>(ChordGroupState::Fired) << 1);

  // The records and sets sized to `groups`, every group to step next.
  [[gnu::noinline]] void refit(std::size_t groups);
  // The groups due into `due_`; false when none is.
  bool mark_due(std::span<const ChordGroup> groups, const Step& s);
  void step_group(ChordGroup& g, std::size_t gi, bool touched, bool complete, const Step& s,
                  IndexSet& actions);
  void find_wait_end(std::span<const ChordGroup> groups);

  std::vector<std::vector<Part>> parts_;
  std::vector<IndexSet> place_groups_;  // per place of the chord graph's read pins
  // Per group, the actions whose own chord it is and those whose chords it strictly contains;
  // per action, its longer chords' groups.
  std::vector<std::vector<std::uint16_t>> own_actions_;
  std::vector<std::vector<std::uint16_t>> shorter_actions_;
  std::vector<IndexSet> superset_groups_;
  std::vector<std::uint8_t> seen_;
  // `seen_` as two sets, asked of several groups at once.
  IndexSet waiting_;
  IndexSet fired_;
  IndexSet again_;  // the groups to step again
  IndexSet due_;    // the step's scratch
  std::uint64_t wait_end_ = 0;
  // The emit flag and stick taken of the last step: another steps every group.
  bool emit_ = false;
  HiddenStick taken_ = HiddenStick::none;
};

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
