/*
 * Parses the text names of menu and flick pins and provides the menu's item order, stepping and
 * pointer angle. The parsers reject a malformed name with an empty result, while a flick angle or
 * duration that is merely large is capped. Item order comes from the zone tree's leaf rectangles,
 * and the resulting id list has the form that stepping takes.
 */
#include "tavix/core/menu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "tavix/core/midi_pin.h"

namespace tavix::core {

std::optional<MenuPin> MenuPin::parse(std::string_view name) {
  if (!name.starts_with("menu:")) return std::nullopt;
  const std::string_view rest = name.substr(5);
  // Splitting at the last underscore lets the id hold others: "a_b_next" gives "a_b" and "next".
  // An underscore at position 0 would mean an empty id.
  const std::size_t us = rest.rfind('_');
  if (us == std::string_view::npos || us == 0) return std::nullopt;
  const std::string_view word = rest.substr(us + 1);
  MenuPin pin;
  pin.id = rest.substr(0, us);
  if (word == "show") {
    pin.action = MenuAction::Show;
  } else if (word == "sel") {
    pin.action = MenuAction::Sel;
  } else if (word == "next") {
    pin.action = MenuAction::Next;
  } else if (word == "prev") {
    pin.action = MenuAction::Prev;
  } else {
    return std::nullopt;
  }
  return pin;
}

std::string MenuPin::name(std::string_view id, MenuAction action) {
  // Indexed by the value of MenuAction, so the order must match the enum.
  static constexpr std::string_view kWords[] = {"_show", "_sel", "_next", "_prev"};
  std::string out = "menu:";
  out += id;
  out += kWords[static_cast<std::size_t>(action)];
  return out;
}

std::optional<MenuSlot> menu_slot_kind(std::string_view name) {
  if (name == "menu_open") return MenuSlot{MenuSlot::Kind::Open};
  if (name == "menu_hover") return MenuSlot{MenuSlot::Kind::Hover};
  if (!name.starts_with('m')) return std::nullopt;
  const std::size_t us = name.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  // The name starts with 'm', so us is at least 1 and the length cannot wrap. "m12_sel" passes on
  // "12", and "m_act" an empty string.
  auto n = parse_plus_decimal(name.substr(1, us - 1), std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::nullopt;
  const std::string_view word = name.substr(us + 1);
  if (word != "act" && word != "sel") return std::nullopt;
  return MenuSlot{MenuSlot::Kind::Item, static_cast<std::uint32_t>(*n), word == "sel"};
}

std::optional<std::uint32_t> menu_step(std::span<const std::uint32_t> items,
                                       std::optional<std::uint32_t> current, std::int64_t step) {
  if (items.empty() || step == 0) return std::nullopt;
  const std::size_t count = items.size();
  if (current) {
    const auto it = std::find(items.begin(), items.end(), *current);
    if (it != items.end()) {
      const std::size_t i = static_cast<std::size_t>(it - items.begin());
      // Only the sign of step counts, so a step of 5 still moves one item. Adding count - 1 goes
      // back one without dropping below zero at index 0.
      return step > 0 ? items[(i + 1) % count] : items[(i + count - 1) % count];
    }
  }
  return step > 0 ? items.front() : items.back();
}

namespace {

std::int32_t thousandths(float x) {
  const float r = std::round(x * 1000.0f);
  if (std::isnan(r)) return 0;
  // Converting an out-of-range float to an integer is undefined, so large values saturate first.
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::vector<std::uint32_t> menu_item_order(const ZoneTree& tree) {
  std::vector<ZoneRect> rects = tree.leaf_rects();
  std::sort(rects.begin(), rects.end(), [](const ZoneRect& a, const ZoneRect& b) {
    // Comparing rounded integers keeps the order consistent for std::sort, which a "nearly equal"
    // test on floats would not. The id settles ties.
    return std::tuple(thousandths(a.top), thousandths(a.left), a.id) <
           std::tuple(thousandths(b.top), thousandths(b.left), b.id);
  });
  std::vector<std::uint32_t> ids;
  ids.reserve(rects.size());
  for (const ZoneRect& r : rects) ids.push_back(r.id);
  return ids;
}

std::pair<float, float> menu_pointer_polar(float x, float y) {
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  // atan2(x, -y) is zero when pointing to -y and negative on the -x side, where a full turn is
  // added: (-1, 0) gives 0.75.
  float a = std::fmod(std::atan2(x, -y), kTwoPi);
  if (a < 0.0f) a += kTwoPi;
  return {a / kTwoPi, std::sqrt(x * x + y * y)};
}

std::optional<FlickPin> FlickPin::parse(std::string_view name) {
  if (!is_flick_pin(name)) return std::nullopt;
  std::string_view rest = name.substr(6);
  std::string_view parts[3];
  std::size_t count = 0;
  while (true) {
    // A fourth part is refused. A trailing colon still yields an empty last part, which then fails
    // as a number.
    if (count == 3) return std::nullopt;
    const std::size_t colon = rest.find(':');
    parts[count++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (count < 2) return std::nullopt;
  FlickPin pin;
  if (parts[0] == "mouse") {
    pin.target = FlickTarget::Mouse;
  } else if (parts[0] == "stick") {
    pin.target = FlickTarget::Stick;
  } else {
    return std::nullopt;
  }
  std::string_view angle = parts[1];
  bool negative = false;
  if (angle.starts_with('-')) {
    negative = true;
    angle.remove_prefix(1);
    // The number parser accepts a leading plus, so "-+5" has to be refused here.
    if (angle.starts_with('+')) return std::nullopt;
  }
  // Magnitudes must fit a signed 32-bit angle before clamping: -720 becomes -360, but 3000000000
  // is refused.
  auto magnitude = parse_plus_decimal(angle, negative ? 2147483648ull : 2147483647ull);
  if (!magnitude || *magnitude == 0) return std::nullopt;
  const std::int64_t a =
      negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  pin.angle = static_cast<std::int32_t>(std::clamp<std::int64_t>(a, -360, 360));
  if (count == 3) {
    auto ms = parse_plus_decimal(parts[2], std::numeric_limits<std::uint32_t>::max());
    if (!ms) return std::nullopt;
    pin.duration_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(*ms, 5000));
  }
  return pin;
}

}  // namespace tavix::core
