#include "engine/chord_wait.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "engine/internal_fault.h"

namespace pivora::engine {

namespace {

constexpr std::array<std::string_view, 14> kAnalogChordParts = {
    "left_stick_x",     "left_stick_y",     "right_stick_x",  "right_stick_y",
    "left_trigger",     "right_trigger",    "left_stick_up",  "left_stick_down",
    "left_stick_left",  "left_stick_right", "right_stick_up", "right_stick_down",
    "right_stick_left", "right_stick_right"};

// True when `outer` has more parts than `inner` and holds each of them.
bool strictly_contains(std::span<const std::string_view> outer,
                       std::span<const std::string_view> inner) {
  if (outer.size() <= inner.size()) return false;
  return std::all_of(inner.begin(), inner.end(), [&](std::string_view part) {
    return std::find(outer.begin(), outer.end(), part) != outer.end();
  });
}

std::string join_parts(const ChordParts& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '+';
    out += parts[i];
  }
  return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool contains_name(std::span<const std::string> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return equal_ascii_case(n, name); });
}

}  // namespace

ChordParts sorted_chord_parts(std::string_view input) {
  auto parts = parse_input_chord(input);
  if (!parts || parts->empty()) engine_internal_fault("validated chord");
  std::array<std::string_view, kMaxChordParts> sorted{};
  std::copy(parts->begin(), parts->end(), sorted.begin());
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

std::string sorted_chord_key(std::string_view input) {
  return join_parts(sorted_chord_parts(input));
}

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

ChordWaitTable build_chord_wait_table(std::span<const Action> actions,
                                      std::span<const ChordParts> chords) {
  ChordWaitTable table;
  table.action_group.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const Action& action = actions[i];
    const ChordParts& parts = chords[i];
    if (parts.size() < 2) {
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
      it = table.groups.end() - 1;
    }
    it->wait_ns =
        std::max(it->wait_ns, static_cast<std::uint64_t>(action.chord_wait_ms) * 1'000'000u);
    table.action_group.emplace_back(static_cast<std::size_t>(it - table.groups.begin()));
  }
  table.supersets.reserve(actions.size());
  for (const ChordParts& parts : chords) {
    std::vector<std::size_t> list;
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
      if (strictly_contains(table.groups[g].parts, parts.view())) list.push_back(g);
    }
    table.supersets.push_back(std::move(list));
  }
  return table;
}

std::vector<RecentEntry> recent_entries_with_age(const std::deque<TimedEntry>& queue,
                                                 std::uint64_t now_ns) {
  std::vector<RecentEntry> out;
  out.reserve(queue.size());
  for (const TimedEntry& entry : queue) {
    const std::uint64_t age_ns = now_ns > entry.time_ns ? now_ns - entry.time_ns : 0;
    out.push_back({entry.text, entry.flags, age_ns / 1'000'000u});
  }
  return out;
}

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
