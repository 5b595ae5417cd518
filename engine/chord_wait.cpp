/*
 * Turns an action list's chords into groups that can wait for their remaining parts, and steps
 * those groups on the levels their parts read. Chords are first parsed and sorted, then the table
 * joins equal parts and threshold into one group and links actions to their own and longer groups.
 * ChordGroupSteps::prepare indexes that table by read pin and by action. In a step, mark_due picks
 * the groups, step_group advances each and collects the actions affected, and find_wait_end comes
 * last; the run state stays in the caller's groups. Two separate helpers compute queue ages and
 * pick device names.
 */
#include "engine/chord_wait.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "engine/action_graph.h"
#include "engine/internal_fault.h"

namespace pivora::engine {

namespace {

// The size is spelled out, so change it together with the list: a count left too high would add
// empty names, which an empty part would match.
constexpr std::array<std::string_view, 14> kAnalogChordParts = {
    "left_stick_x",     "left_stick_y",     "right_stick_x",  "right_stick_y",
    "left_trigger",     "right_trigger",    "left_stick_up",  "left_stick_down",
    "left_stick_left",  "left_stick_right", "right_stick_up", "right_stick_down",
    "right_stick_left", "right_stick_right"};

// True when `outer` has more parts than `inner` and holds each of them.
bool strictly_contains(std::span<const std::string_view> outer,
                       std::span<const std::string_view> inner) {
  // Equal sizes are refused, so a chord is never its own superset. An empty `inner` is contained
  // in every non-empty `outer`.
  if (outer.size() <= inner.size()) return false;
  return std::all_of(inner.begin(), inner.end(), [&](std::string_view part) {
    return std::find(outer.begin(), outer.end(), part) != outer.end();
  });
}

// Keeps the order given, so callers that want one text per chord sort the parts first.
std::string join_parts(const ChordParts& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '+';
    out += parts[i];
  }
  return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal returns false for names of different length instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Maps only A to Z, independent of locale; all other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool contains_name(std::span<const std::string> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return equal_ascii_case(n, name); });
}

bool is_stick_pin(std::string_view pin, std::string_view stick) {
  if (!pin.starts_with(stick)) return false;
  const std::string_view rest = pin.substr(stick.size());
  // The prefix alone is not enough: the rest must be a listed suffix, so a name like
  // "left_stick_foo" is refused while "left_stick" and "left_stick_up" pass.
  return rest.empty() || rest == "_x" || rest == "_y" || rest == "_up" || rest == "_down" ||
         rest == "_left" || rest == "_right";
}

// Doubles as the cap for a wait end that would overflow, so it sorts after every real end when the
// minimum is taken.
constexpr std::uint64_t kNoWaitEnd = std::numeric_limits<std::uint64_t>::max();

// What a group's step moves: its state, broken flag, pending reset and wait start.
struct GroupRun {
  ChordGroupState state = ChordGroupState::Idle;
  bool broken = false;
  bool reset_pending = false;
  std::uint64_t since_ns = 0;
  // step_group decides by this comparison whether a group has settled. A field left out of it
  // could let a group be dropped while it still has a change to make.
  bool operator==(const GroupRun&) const = default;
};

// One step of a group on what its parts read: `touched` when any is above 0, `complete` when
// every one is above the group's threshold.
GroupRun step_group_run(GroupRun g, bool touched, bool complete, bool emit, std::uint64_t now_ns,
                        std::uint64_t wait_ns) {
  using State = ChordGroupState;
  // A release takes effect one step late: the step that sees every part at rest still shows Fired
  // or Expired, and the next one returns to Idle here. This runs before the switch, so a new press
  // in that next step is already judged from Idle.
  if (g.reset_pending) {
    g.state = State::Idle;
    g.reset_pending = false;
  }
  // A clock reading before the wait's start counts as no time passed, instead of wrapping to a
  // huge value that would end the wait.
  const std::uint64_t elapsed = now_ns >= g.since_ns ? now_ns - g.since_ns : 0;
  if (!emit && touched && g.state == State::Idle) {
    // Touched while observing: it cannot fire until every part has been released.
    g.state = State::Expired;
  } else {
    switch (g.state) {
      case State::Idle:
        // Parts that all arrive in one step fire at once, without passing through Waiting. With a
        // wait of 0 a partly pressed group stays Idle and can still fire later, however long that
        // takes.
        if (complete) {
          g.state = State::Fired;
          g.broken = false;
        } else if (touched && wait_ns > 0) {
          g.state = State::Waiting;
          // The only place the start is written. Were it refreshed on every step, a waiting group
          // would never compare equal to its previous run and would never settle.
          g.since_ns = now_ns;
        }
        break;
      case State::Waiting:
        if (complete) {
          // Completion exactly at the end still counts. With a 50 ms wait begun at 100 ms,
          // completing at 150 ms fires and at 151 ms expires; still incomplete at 150 ms, the
          // branch below expires it.
          g.state = elapsed <= wait_ns ? State::Fired : State::Expired;
          g.broken = false;
        } else if (elapsed >= wait_ns) {
          g.state = State::Expired;
        }
        break;
      case State::Fired:
        // Sticky: pressing the released part again does not mend a fired group. Only a new firing
        // clears the flag.
        g.broken = g.broken || !complete;
        break;
      case State::Expired:
        break;
    }
  }
  if (!touched) {
    // An abandoned wait goes straight back to Idle, so it stops counting as waiting in this same
    // step.
    if (g.state == State::Waiting) g.state = State::Idle;
    g.reset_pending = true;
  }
  return g;
}

// The end of a group's wait, which the step reads from its start on.
std::uint64_t wait_end(const ChordGroup& g) {
  // Tests by subtraction, since adding first could wrap and put the end before the start.
  return g.since_ns > kNoWaitEnd - g.wait_ns ? kNoWaitEnd : g.since_ns + g.wait_ns;
}

}  // namespace

ChordParts sorted_chord_parts(std::string_view input) {
  auto parts = parse_input_chord(input);
  if (!parts || parts->empty()) engine_internal_fault("validated chord");
  std::array<std::string_view, kMaxChordParts> sorted{};
  std::copy(parts->begin(), parts->end(), sorted.begin());
  // Sorts only the filled front of the array. The unused views behind it are empty and would
  // otherwise sort ahead of the real parts.
  std::stable_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(parts->size()));
  ChordParts out;
  for (std::size_t i = 0; i < parts->size(); ++i) out.push_back(sorted[i]);
  return out;
}

std::vector<ChordParts> sorted_chord_parts_of(std::span<const Action> actions) {
  std::vector<ChordParts> out;
  out.reserve(actions.size());
  for (const Action& a : actions) out.push_back(sorted_chord_parts(a.input));
  return out;
}

// "right_trigger+left_trigger" and "left_trigger+right_trigger" both give
// "left_trigger+right_trigger", so the result can be compared as plain text.
std::string sorted_chord_key(std::string_view input) {
  return join_parts(sorted_chord_parts(input));
}

// Matches whole names exactly, case included; one analog part is enough, and an empty list gives
// false.
bool chord_has_analog_part(std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [](std::string_view part) {
    return std::find(kAnalogChordParts.begin(), kAnalogChordParts.end(), part) !=
           kAnalogChordParts.end();
  });
}

std::vector<SupersetChord> superset_chords(std::span<const std::string_view> parts,
                                           std::span<const Action> actions) {
  return superset_chords(parts, actions, sorted_chord_parts_of(actions));
}

std::vector<SupersetChord> superset_chords(std::span<const std::string_view> parts,
                                           std::span<const Action> actions,
                                           std::span<const ChordParts> chords) {
  std::vector<SupersetChord> out;
  // Stops at the shorter list, so a surplus on either side is ignored.
  for (std::size_t i = 0; i < actions.size() && i < chords.size(); ++i) {
    const Action& action = actions[i];
    const ChordParts& candidate = chords[i];
    if (!strictly_contains(candidate.view(), parts)) continue;
    out.push_back({join_parts(candidate), action.threshold, action.chord_wait_ms});
  }
  // Thresholds are validated finite, so the order is total.
  std::stable_sort(out.begin(), out.end(), [](const SupersetChord& a, const SupersetChord& b) {
    return std::tie(a.chord, a.threshold, a.chord_wait_ms) <
           std::tie(b.chord, b.threshold, b.chord_wait_ms);
  });
  return out;
}

ChordWaitTable build_chord_wait_table(std::span<const Action> actions) {
  return build_chord_wait_table(actions, sorted_chord_parts_of(actions));
}

// Groups are keyed by sorted parts and threshold, not by wait. Requires at least one `chords`
// entry per action, at the same index, since it is read without a check.
ChordWaitTable build_chord_wait_table(std::span<const Action> actions,
                                      std::span<const ChordParts> chords) {
  ChordWaitTable table;
  table.action_group.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const Action& action = actions[i];
    const ChordParts& parts = chords[i];
    if (parts.size() < 2) {
      // The empty entry keeps action_group aligned with the action indices.
      table.action_group.emplace_back();
      continue;
    }
    auto same = [&](const ChordGroup& g) {
      // A NaN threshold never equals, so such an action always opens a group of its own.
      return g.threshold == action.threshold &&
             std::equal(g.parts.begin(), g.parts.end(), parts.begin(), parts.end());
    };
    auto it = std::find_if(table.groups.begin(), table.groups.end(), same);
    if (it == table.groups.end()) {
      ChordGroup group;
      group.parts.assign(parts.begin(), parts.end());
      group.threshold = action.threshold;
      table.groups.push_back(std::move(group));
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      it = table.groups.end() - 1;
    }
    // Actions sharing a group get the longest wait among them: 30 ms and 50 ms give 50'000'000 ns.
    // The cast comes before the product because 5000 ms is already 5'000'000'000 ns, more than 32
    // bits hold.
    it->wait_ns =
        std::max(it->wait_ns, static_cast<std::uint64_t>(action.chord_wait_ms) * 1'000'000u);
    table.action_group.emplace_back(static_cast<std::size_t>(it - table.groups.begin()));
  }
  table.supersets.reserve(actions.size());
  // A second pass, because a later action may open the group that contains an earlier action's
  // chord. Single-part chords get their list here too, and thresholds play no part: "a" lists
  // every "a+b" group.
  for (const ChordParts& parts : chords) {
    std::vector<std::size_t> list;
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
      if (strictly_contains(table.groups[g].parts, parts.view())) list.push_back(g);
    }
    table.supersets.push_back(std::move(list));
  }
  return table;
}

HiddenStick stick_of_pin(std::string_view pin) {
  return is_stick_pin(pin, "left_stick")    ? HiddenStick::left
         : is_stick_pin(pin, "right_stick") ? HiddenStick::right
                                            : HiddenStick::none;
}

void ChordGroupSteps::prepare(const ChordWaitTable& table,
                              std::span<const std::string_view> read_pins, std::size_t actions) {
  const std::size_t n = table.groups.size();
  // Comes first so that the carried-over records match the new group count before the sets below
  // are built with the same size.
  refit(n);
  parts_.assign(n, {});
  place_groups_.assign(read_pins.size(), {});
  for (IndexSet& groups : place_groups_) groups.reset(n);
  for (std::size_t gi = 0; gi < n; ++gi) {
    for (std::string_view part : table.groups[gi].parts) {
      const auto pin = lookup_input_name(part);
      if (!pin) engine_internal_fault("validated input");
      // A group is left as it is while none of its parts changed: it must be told of every
      // change, so each part is one that the chord graph reads and whose changes are looked for.
      const auto place = std::find(read_pins.begin(), read_pins.end(), *pin);
      if (place == read_pins.end()) engine_internal_fault("chord part the chord graph reads");
      // The place is the position within `read_pins`, the same numbering that a step's list of
      // changed places uses.
      place_groups_[static_cast<std::size_t>(place - read_pins.begin())].add(gi);
      const std::optional<std::size_t> source = chord_source_index(*pin);
      if (!source) engine_internal_fault("chord part among the chord graph's sources");
      parts_[gi].push_back({*source, stick_of_pin(*pin)});
    }
  }
  own_actions_.assign(n, {});
  shorter_actions_.assign(n, {});
  superset_groups_.assign(actions, {});
  // Turns the table's per-action links around, so that a group's change leads directly to the
  // actions to revisit.
  for (std::size_t i = 0; i < table.action_group.size() && i < actions; ++i) {
    const auto& own = table.action_group[i];
    if (own && *own < n) own_actions_[*own].push_back(static_cast<std::uint16_t>(i));
  }
  for (std::size_t i = 0; i < table.supersets.size() && i < actions; ++i) {
    superset_groups_[i].reset(n);
    for (const std::size_t g : table.supersets[i]) {
      superset_groups_[i].add(g);
      shorter_actions_[g].push_back(static_cast<std::uint16_t>(i));
    }
  }
}

void ChordGroupSteps::refit(std::size_t groups) {
  // Every group steps next, and the groups gone are in no set.
  seen_.resize(groups);
  for (IndexSet* set : {&waiting_, &fired_, &again_}) set->reset(groups);
  again_.fill(groups);
  for (std::size_t gi = 0; gi < groups; ++gi) {
    waiting_.set(gi, state_of(seen_[gi]) == ChordGroupState::Waiting);
    fired_.set(gi, state_of(seen_[gi]) == ChordGroupState::Fired);
  }
}

bool ChordGroupSteps::mark_due(std::span<const ChordGroup> groups, const Step& s) {
  const std::size_t n = groups.size();
  // Without groups there is nothing to step, nor any state of groups gone to drop.
  if (n == 0 && seen_.empty()) return false;
  if (seen_.size() != n) refit(n);
  // Compared before the new values are stored. A change of emit flag or taken stick alters what
  // groups read or do without any pin being listed as changed.
  const bool all =
      s.every || s.emit != emit_ || s.taken != taken_ || s.changed == nullptr || s.changed->all();
  emit_ = s.emit;
  taken_ = s.taken;
  due_ = again_;  // of the same size: no storage taken
  if (all) {
    due_.fill(n);
  } else {
    for (const std::uint16_t place : s.changed->items()) due_.unite(place_groups_[place]);
    // Every waiting group steps once the earliest end is reached; one whose own end lies later
    // comes out unchanged and is left again.
    if (s.now_ns >= wait_end_) due_.unite(waiting_);
  }
  // Returning here keeps wait_end_ valid, since no group moved. again_ was copied into due_, so it
  // is empty as well.
  if (due_.empty()) return false;
  // Cleared only after the copy into due_; step_group then adds back the groups that changed
  // again.
  again_.reset(n);
  return true;
}

// Runs one group and writes the result back to the table, then works out from its seen byte which
// actions must look again.
void ChordGroupSteps::step_group(ChordGroup& g, std::size_t gi, bool touched, bool complete,
                                 const Step& s, IndexSet& actions) {
  // The order follows GroupRun, where reset_pending precedes since_ns; ChordGroup declares them
  // the other way round.
  const GroupRun before{g.state, g.broken, g.reset_pending, g.since_ns};
  const GroupRun after = step_group_run(before, touched, complete, s.emit, s.now_ns, g.wait_ns);
  g.state = after.state;
  g.broken = after.broken;
  g.reset_pending = after.reset_pending;
  g.since_ns = after.since_ns;
  if (!(after == before)) again_.add(gi);
  const std::uint8_t seen = seen_of(g.state, g.broken);
  // Compared with what the actions last read, not with `before`, as the table's state may have
  // been replaced between two steps.
  const std::uint8_t was = seen_[gi];
  // Its own chords' gates read whether it fired unbroken; its shorter chords' actions whether it
  // waits and whether it fired.
  if ((seen == kFiredUnbroken) != (was == kFiredUnbroken) && gi < own_actions_.size()) {
    for (const std::uint16_t a : own_actions_[gi]) actions.add(a);
  }
  const auto waits = [](std::uint8_t b) { return state_of(b) == ChordGroupState::Waiting; };
  const auto fired = [](std::uint8_t b) { return state_of(b) == ChordGroupState::Fired; };
  if ((waits(seen) != waits(was) || fired(seen) != fired(was)) && gi < shorter_actions_.size()) {
    for (const std::uint16_t a : shorter_actions_[gi]) actions.add(a);
  }
  seen_[gi] = seen;
  waiting_.set(gi, g.state == ChordGroupState::Waiting);
  fired_.set(gi, g.state == ChordGroupState::Fired);
}

// Must follow the stepping of all due groups, because it reads the waiting set that step_group
// updates.
void ChordGroupSteps::find_wait_end(std::span<const ChordGroup> groups) {
  // The first end of the waits under way, from which the waiting groups step again.
  wait_end_ = kNoWaitEnd;
  waiting_.for_each([&](std::size_t gi) { wait_end_ = std::min(wait_end_, wait_end(groups[gi])); });
}

// Goes by the states in `groups` themselves, so it needs no prepared object.
std::uint64_t ChordGroupSteps::next_wait_end(std::span<const ChordGroup> groups) {
  std::uint64_t next = kNoWaitEnd;
  for (const ChordGroup& g : groups) {
    if (g.state == ChordGroupState::Waiting) next = std::min(next, wait_end(g));
  }
  return next;
}

std::vector<RecentEntry> recent_entries_with_age(const std::deque<TimedEntry>& queue,
                                                 std::uint64_t now_ns) {
  std::vector<RecentEntry> out;
  out.reserve(queue.size());
  for (const TimedEntry& entry : queue) {
    const std::uint64_t age_ns = now_ns > entry.time_ns ? now_ns - entry.time_ns : 0;
    // Division rounds down: an age of 1'999'999 ns is reported as 1 ms.
    out.push_back({entry.text, entry.flags, age_ns / 1'000'000u});
  }
  return out;
}

// Keeps the entries' order and spelling. Two matching entries of the same name are both returned,
// and an empty `wanted` gives nothing.
std::vector<std::string> new_matching_device_names(std::span<const DeviceEntry> entries,
                                                   std::span<const std::string> wanted,
                                                   std::span<const std::string> before) {
  std::vector<std::string> out;
  for (const DeviceEntry& entry : entries) {
    if (!entry.present && entry.state != 1) continue;
    if (!contains_name(wanted, entry.name)) continue;
    if (contains_name(before, entry.name)) continue;
    out.push_back(entry.name);
  }
  return out;
}

}  // namespace pivora::engine
