/*
 * Filters, converts and advances lists that belong to the caller, and keeps no state of its own
 * between calls. What must last from one tick to the next lives in the arguments, such as the paid
 * degrees and progress that advance_queued_flick reads and rewrites in a QueuedTurn. Indexes are
 * checked against their list before use, and an entry that fails the check is skipped, dropped or
 * read as clear. The two area layout builders share one template, and area_layouts_with_override
 * chooses between them for each entry.
 */
#include "tavix/graph/modules/shared/retention.h"

#include <charconv>
#include <cmath>

namespace tavix::graph {

using core::Signal;

void drop_masked_names(std::vector<std::string>& names,
                       std::span<const std::string_view> candidates, std::uint32_t mask) {
  // The mask has 32 bits and a shift by 32 or more would be undefined, so later candidates never
  // match. Mask 5 (binary 101) drops the names of candidates 0 and 2.
  const std::size_t n = std::min<std::size_t>(candidates.size(), 32);
  std::erase_if(names, [&](const std::string& name) {
    for (std::size_t i = 0; i < n; ++i) {
      if ((mask >> i & 1u) != 0 && candidates[i] == name) return true;
    }
    return false;
  });
}

std::vector<bool> masked_clear_flags(std::size_t start, std::size_t end,
                                     std::span<const std::uint8_t> mask,
                                     std::span<const std::uint8_t> flags) {
  std::vector<bool> out;
  for (std::size_t i = start; i < end; ++i) {
    // Positions past the end of either list read as clear: a short mask gives false, while short
    // flags leave the mask to decide. With start 2, end 4, mask {0, 0, 1} and no flags the result
    // is {true, false}.
    const bool m = i < mask.size() && mask[i] != 0;
    const bool f = i < flags.size() && flags[i] != 0;
    out.push_back(m && !f);
  }
  return out;
}

void prune_stale_links(std::unordered_map<std::uint64_t, MotionLink>& links,
                       std::uint64_t own_index, std::span<const bool> input_vacant,
                       std::span<const std::optional<std::string>> input_names) {
  std::erase_if(links, [&](const auto& entry) {
    const MotionLink& link = entry.second;
    // This range check must come before input_vacant is indexed below.
    if (link.input == own_index || link.input >= input_vacant.size()) return true;
    if (input_vacant[link.input]) return true;
    // The names may be a shorter list than the vacancies, so they need their own bound. A link
    // made to an unnamed input survives while that input stays unnamed.
    const std::string_view name = link.input < input_names.size() && input_names[link.input]
                                      ? std::string_view(*input_names[link.input])
                                      : std::string_view();
    return name != link.name;
  });
}

std::vector<float> reciprocals_with_floor(std::span<const float> xs, float floor) {
  std::vector<float> out;
  out.reserve(xs.size());
  // NaN is tested apart because std::max with a NaN first argument returns the NaN. With floor
  // 0.5, an x of 0.1 gives 2. The floor must be above zero to keep the divisor positive.
  for (float x : xs) out.push_back(1.0f / (std::isnan(x) ? floor : std::max(x, floor)));
  return out;
}

std::vector<float> scaled_with_lead(std::optional<float> lead, std::span<const float> xs, float k) {
  std::vector<float> out;
  out.reserve(xs.size() + 1);
  // The lead goes in unscaled: lead 1, xs {2, 3} and k 0.5 give {1, 1, 1.5}.
  if (lead) out.push_back(*lead);
  for (float x : xs) out.push_back(x * k);
  return out;
}

std::vector<std::pair<std::string_view, Signal>> set_pins_with_values(
    std::span<const std::string_view> names, const core::BusMap& bus, std::string_view bank) {
  std::vector<std::pair<std::string_view, Signal>> out;
  for (std::string_view name : names) {
    const auto at = bus.resolve_pin(bank, name);
    // Names that don't resolve or whose slot is empty are left out, so the result can be shorter
    // than names and must be matched by name, not by position.
    if (!at || at->first >= bus.bank_count()) continue;
    const auto slots = bus.bank_at(at->first).slots();
    if (at->second >= slots.size() || slots[at->second].is_empty()) continue;
    out.emplace_back(name, slots[at->second]);
  }
  return out;
}

std::vector<bool> named_inputs_pressed(std::span<const std::string_view> names,
                                       const core::PinFrame& frame, const InputShaping& shaping) {
  std::vector<bool> out;
  out.reserve(names.size());
  for (std::string_view name : names) out.push_back(shaping.active(frame, name));
  return out;
}

bool advance_queued_flick(QueuedTurn& turn, double now, bool rate_mode, const FlickSettings& aim,
                          float dt, float scale, float& rate_out, float& eased_out) {
  if (rate_mode) {
    // A NaN or negative limit becomes 0, and a turn with a zero cap pays nothing and is reported
    // as finished.
    float cap = std::isnan(aim.max_turn_rate) ? 0.0f : std::max(aim.max_turn_rate, 0.0f);
    const float m = std::fabs(turn.amount);
    if (turn.duration && *turn.duration > 0.0f) {
      // The turn's own duration can only lower the cap: 90 degrees in 0.5 s limits it to 180
      // degrees per second.
      const float r = m / *turn.duration;
      if (!std::isnan(r)) cap = std::min(cap, r);
    }
    const float remaining = std::max(m - turn.paid, 0.0f);
    // The step never exceeds what is left, so the last tick doesn't overshoot. For -90 degrees, a
    // cap of 360 and dt 0.01, a full step is 3.6 degrees and adds -360 to the rate; with 2 degrees
    // left it adds -200.
    const float step = std::min(cap * dt, remaining);
    turn.paid += step;
    if (dt > 0.0f) {
      if (std::isnan(turn.amount)) {
        rate_out += turn.amount;
      } else {
        const float sign = std::signbit(turn.amount) ? -1.0f : 1.0f;
        rate_out += sign * step / dt;
      }
    }
    // A rest of 0.0001 degrees or less counts as done, so rounding can't hold the turn in the
    // queue.
    return cap > 0.0f && remaining - step > 0.0001f;
  }
  const auto t = static_cast<float>(now - turn.start);
  float p = 0.0f;
  if (turn.duration) {
    p = t / std::max(*turn.duration, 0.000001f);
  } else {
    // Without its own duration, a turn takes flick_time times its share of a half turn raised to
    // the exponent. With exponent 0.5, 180 degrees takes the full flick_time and 45 degrees (share
    // 0.25) takes half of it.
    const float share = std::fabs(turn.amount * 0.017453292f) / 3.1415927f;
    p = (t / std::max(aim.flick_time, 0.000001f)) / std::pow(share, aim.flick_time_exponent);
  }
  // NaN counts as finished; a zero amount with a positive exponent gives 0 / 0 at the very start.
  p = std::isnan(p) ? 1.0f : std::min(p, 1.0f);
  const auto ease = [](float x) { return 1.0f - (1.0f - x) * (1.0f - x); };
  // Only the gain since the last call is paid, so the calls add up to amount times scale however
  // the ticks fall. Going from progress 0 to 0.5 eases to 0.75, which pays 67.5 of 90 degrees at
  // scale 1. The stored progress is the value before easing.
  eased_out += (ease(p) - ease(turn.progress)) * turn.amount * scale;
  turn.progress = p;
  return p < 1.0f;
}

std::vector<std::pair<std::string, std::uint8_t>> macro_outs_with_kind(
    std::span<const core::Json> outs, std::span<const NamedMacro> macros) {
  std::vector<std::pair<std::string, std::uint8_t>> result;
  for (const core::Json& e : outs) {
    if (!e.is_string()) continue;
    const std::string& name = e.get_ref<const std::string&>();
    std::uint8_t kind = 5;
    for (const NamedMacro& m : macros) {
      if (m.name == name) {
        kind = m.kind;
        // Stopping here lets the first of several macros with the same name decide the kind.
        break;
      }
    }
    result.emplace_back(name, kind);
  }
  return result;
}

std::vector<std::string> one_based_numbers_text(std::span<const std::uint64_t> numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (std::uint64_t n : numbers) {
    if (n == UINT64_MAX) {  // n + 1 does not fit in 64 bits
      out.emplace_back("18446744073709551616");
      continue;
    }
    // A 64-bit number has at most 20 digits, so the conversion always fits. to_chars writes no
    // terminator, hence the text is built from the range up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n + 1);
    out.emplace_back(buf, r.ptr);
  }
  return out;
}

void drop_named_pairs(std::vector<std::pair<std::string, std::string>>& pairs,
                      std::string_view name) {
  // Every pair with this first text goes, whatever its second text is.
  std::erase_if(pairs, [&](const auto& p) { return p.first == name; });
}

void drop_name(std::vector<std::string>& names, std::string_view name) {
  std::erase_if(names, [&](const std::string& n) { return n == name; });
}

namespace {

// One body serves layer entries and node parameters, so both fall back alike, whether the object
// is absent or from_params yields no layout.
template <class Source>
core::AreaLayout area_layout_of(const Source& source) {
  if (const core::Json* value = core::param_object(source, "area_layout")) {
    if (auto layout = core::AreaLayout::from_params(*value)) return std::move(*layout);
  }
  return core::AreaLayout::preset(false);
}

}  // namespace

core::AreaLayout build_area_layout_from_entry(const core::Json& entry) {
  return area_layout_of(entry);
}

core::AreaLayout build_area_layout_from_params(const core::NodeParams& params) {
  return area_layout_of(params);
}

std::vector<core::AreaLayout> area_layouts_with_override(std::span<const core::Json> entries,
                                                         std::size_t base, std::size_t own,
                                                         const core::NodeParams& params) {
  std::vector<core::AreaLayout> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Positions are counted from base: with base 2 and own 3, entries[1] is replaced and its
    // stored layout isn't read. An own outside the range replaces nothing.
    out.push_back(base + i == own ? build_area_layout_from_params(params)
                                  : build_area_layout_from_entry(entries[i]));
  }
  return out;
}

std::vector<AreaPinRef> live_pin_refs(std::span<const AreaPinRef> refs,
                                      std::span<const AreaPinTarget> records,
                                      std::span<const std::vector<AreaPinTarget>> groups) {
  std::vector<AreaPinRef> out;
  for (const AreaPinRef& r : refs) {
    const AreaPinTarget* t = nullptr;
    if (r.tag == AreaPinRef::Tag::Direct && r.index < records.size()) {
      t = &records[r.index];
    } else if (r.tag == AreaPinRef::Tag::Grouped && r.index < groups.size() &&
               r.inner < groups[r.index].size()) {
      t = &groups[r.index][r.inner];
    }
    // The flags are tested differently: any nonzero second flag rejects the target, but the first
    // flag rejects only at 1, so 2 passes. The value only has to be present, so 0 passes too.
    if (t != nullptr && t->value && t->second_flag == 0 && t->first_flag != 1) out.push_back(r);
  }
  return out;
}

}  // namespace tavix::graph
