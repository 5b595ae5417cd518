#include "tavix/graph/modules/remapper/held_inputs.h"

#include <algorithm>
#include <optional>

#include "tavix/graph/activation.h"

namespace tavix::graph {

using core::PinFrame;
using core::Signal;

namespace {

using Kind = HeldInput::Kind;

// The pending flag of a name: nothing, unordered (false) or ordered (true).
std::optional<bool> pending_of(const HeldFindings& f, std::string_view name) {
  for (const auto& [n, ordered] : f.pending) {
    if (n == name) return ordered;
  }
  return std::nullopt;
}

// What one candidate is this tick, and where its results go.
struct Candidate {
  std::string_view name;
  bool on = false;
  std::optional<bool> pending;
  bool key = false;
  bool fired = false;
  bool consumed = false;
  std::optional<AxisSign> direction;
  float level = 0.0f;  // the direction's current level
};

Candidate read_candidate(std::string_view name, const HeldFindings& f, const PinFrame& frame) {
  Candidate c;
  c.name = name;
  const Signal* s = frame.get(name);
  c.on = HeldFindings::contains(f.pressed, name) || (s != nullptr && s->as_bool());
  c.pending = pending_of(f, name);
  c.key = HeldFindings::contains(f.fired_keys, name);
  c.fired = HeldFindings::contains(f.fired, name);
  c.consumed = HeldFindings::contains(f.consumed, name);
  c.direction = stick_direction_axis(name);
  if (c.direction) {
    const Signal* axis = frame.get(c.direction->axis);
    const float v = axis != nullptr ? axis->magnitude() : 0.0f;
    c.level = std::clamp(c.direction->sign * v, 0.0f, 1.0f);
  }
  return c;
}

// The next record of one candidate (nothing: no record), with its results.
std::optional<HeldInput> step(const Candidate& c, const HeldInput* rec, const PinFrame& frame,
                              float dt, HeldResolution& out) {
  const auto limit = [&](const HeldInput& r) {
    out.limits.emplace_back(c.name, r.level);
    return r;
  };
  // A press of a pending input starts (or restarts) its hold; only an unordered stick direction
  // keeps a level, so that a pending flick can still move the stick a little.
  const auto start_hold = [&]() {
    HeldInput r;
    r.kind = Kind::Holding;
    r.held_time = dt;
    r.level = c.pending == false && c.direction ? c.level : 0.0f;
    return limit(r);
  };
  const auto consumed = [&](float level) {
    HeldInput r;
    r.kind = Kind::Consumed;
    r.transient = !c.key;
    r.level = level;
    return limit(r);
  };

  if (rec == nullptr) {
    if (!c.on) return std::nullopt;
    if (c.consumed) return consumed(0.0f);
    if (c.pending) return start_hold();
    return std::nullopt;
  }
  switch (rec->kind) {
    case Kind::Holding: {
      if (c.fired) return c.on ? std::optional(consumed(rec->level)) : std::nullopt;
      if (!c.pending) {
        if (c.on) return std::nullopt;  // the input passes from now on
        const Signal* s = frame.get(c.name);
        if (c.direction || s == nullptr || !s->is_bool()) return std::nullopt;
        HeldInput r;
        r.kind = Kind::Replaying;
        r.time_left = std::max(rec->held_time, 0.01f);
        out.replay.push_back(c.name);
        return r;
      }
      if (c.on && rec->released) return start_hold();
      HeldInput r = *rec;
      if (*c.pending) r.level = 0.0f;
      if (c.on) {
        r.held_time += dt;
      } else {
        r.released = true;
      }
      return limit(r);
    }
    case Kind::Consumed:
      if (!c.on) return std::nullopt;
      if (!rec->transient) return limit(*rec);
      if (c.fired) return consumed(rec->level);
      return std::nullopt;
    case Kind::Replaying:
      if (!c.on) {
        if (!(rec->time_left > dt)) return std::nullopt;
        HeldInput r = *rec;
        r.time_left -= dt;
        out.replay.push_back(c.name);
        return r;
      }
      if (!c.pending) return std::nullopt;  // the new press passes
      return start_hold();
  }
  return std::nullopt;
}

}  // namespace

const HeldInput* HeldInputMap::find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.live && e.name == name) return &e.record;
  }
  return nullptr;
}

HeldInput* HeldInputMap::find(std::string_view name) {
  for (Entry& e : entries_) {
    if (e.live && e.name == name) return &e.record;
  }
  return nullptr;
}

std::size_t HeldInputMap::size() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.live; }));
}

void HeldInputMap::set(std::string_view name, const HeldInput& record) {
  if (HeldInput* r = find(name)) {
    *r = record;
    return;
  }
  std::erase_if(entries_, [](const Entry& e) { return !e.live; });
  entries_.push_back({std::string(name), record, true});
}

void HeldInputMap::erase(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return !e.live || e.name == name; });
}

void HeldFindings::clear() {
  pending.clear();
  consumed.clear();
  fired.clear();
  fired_keys.clear();
  pressed.clear();
}

void HeldFindings::mark_pending(std::string_view name, bool ordered) {
  for (auto& [n, o] : pending) {
    if (n == name) {
      o = o || ordered;
      return;
    }
  }
  pending.emplace_back(name, ordered);
}

void HeldFindings::add(std::vector<std::string_view>& set, std::string_view name) {
  if (!contains(set, name)) set.push_back(name);
}

bool HeldFindings::contains(const std::vector<std::string_view>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

const float* HeldResolution::limit(std::string_view name) const {
  for (const auto& [n, level] : limits) {
    if (n == name) return &level;
  }
  return nullptr;
}

void resolve_held_inputs(HeldInputMap& held, const HeldFindings& findings, const PinFrame& frame,
                         float dt, HeldResolution& out) {
  out.clear();
  auto& entries = held.entries_;
  // Records that ended in the previous call go now: the views handed out then end here.
  std::erase_if(entries, [](const HeldInputMap::Entry& e) { return !e.live; });
  // Room for every new record first, so that no recorded name moves while a result views it.
  entries.reserve(entries.size() + findings.pending.size() + findings.consumed.size());

  const std::size_t existing = entries.size();
  for (std::size_t i = 0; i < existing; ++i) {
    HeldInputMap::Entry& e = entries[i];
    const Candidate c = read_candidate(e.name, findings, frame);
    const std::optional<HeldInput> next = step(c, &e.record, frame, dt, out);
    e.live = next.has_value();
    if (next) e.record = *next;
  }

  const auto recorded = [&](std::string_view name) {
    for (std::size_t i = 0; i < existing; ++i) {
      if (entries[i].name == name) return true;
    }
    return false;
  };
  // A name without a record is viewed from the findings; it is stored only when a record starts.
  const auto resolve_new = [&](std::string_view name) {
    const Candidate c = read_candidate(name, findings, frame);
    if (const std::optional<HeldInput> next = step(c, nullptr, frame, dt, out)) {
      entries.push_back({std::string(name), *next, true});
    }
  };
  for (const auto& [name, ordered] : findings.pending) {
    if (!recorded(name)) resolve_new(name);
  }
  for (std::string_view name : findings.consumed) {
    if (!recorded(name) && !pending_of(findings, name)) resolve_new(name);
  }
}

}  // namespace tavix::graph
