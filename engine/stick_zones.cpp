/*
 * Turns a stick position into four direction strengths and a zone, and stores both as ten pins per
 * stick in the sample map. Strengths and zone are worked out separately and meet in
 * write_stick_pins. Slots 0 to 9 belong to the left stick and 10 to 19 to the right, so a slot
 * number and its pin name must stay paired wherever they are used. The outer pin written last is
 * read back by stick_was_outer, which lets the next threshold depend on the previous zone.
 */
#include "engine/stick_zones.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tavix/graph/modules/jsm/analog.h"

namespace pivora::engine {

namespace {

using tavix::core::Signal;

// The two tables below fill this by position, so reordering the members means reordering both
// tables.
struct StickPinNames {
  std::string_view left, right, up, down;
  std::string_view inner, outer, outer_up, outer_right, outer_down, outer_left;
};

constexpr StickPinNames kLeftPins = {"left_stick_left",       "left_stick_right",
                                     "left_stick_up",         "left_stick_down",
                                     "left_stick_inner",      "left_stick_outer",
                                     "left_stick_outer_up",   "left_stick_outer_right",
                                     "left_stick_outer_down", "left_stick_outer_left"};
constexpr StickPinNames kRightPins = {"right_stick_left",       "right_stick_right",
                                      "right_stick_up",         "right_stick_down",
                                      "right_stick_inner",      "right_stick_outer",
                                      "right_stick_outer_up",   "right_stick_outer_right",
                                      "right_stick_outer_down", "right_stick_outer_left"};

// Cell ids of the four-sector radial preset: the eight-way numbering, 1 up clockwise.
StickZoneDirection direction_of_cell(std::uint32_t cell) {
  switch (cell) {
    case 1:
      return StickZoneDirection::up;
    case 3:
      return StickZoneDirection::right;
    case 5:
      return StickZoneDirection::down;
    case 7:
      return StickZoneDirection::left;
    default:
      return StickZoneDirection::none;
  }
}

}  // namespace

std::string_view stick_zone_direction_name(StickZoneDirection direction) {
  switch (direction) {
    case StickZoneDirection::up:
      return "up";
    case StickZoneDirection::right:
      return "right";
    case StickZoneDirection::down:
      return "down";
    case StickZoneDirection::left:
      return "left";
    case StickZoneDirection::none:
      break;
  }
  return {};
}

StickDirectionStrengths stick_direction_strengths(float x, float y, StickDirections mode,
                                                  std::optional<float> overlap_degrees) {
  // Each axis feeds one of its two directions and the other gets 0: (0.5, -0.3) gives right 0.5
  // and down 0.3. The overlap angle plays no part and nothing is capped at 1.
  if (mode == StickDirections::axis_threshold) {
    return {std::max(-x, 0.0f), std::max(x, 0.0f), std::max(y, 0.0f), std::max(-y, 0.0f)};
  }
  namespace jsm = tavix::graph::jsm;
  // The corners of a square input range are longer than 1, up to about 1.41, hence the cap.
  const float m = std::min(std::sqrt(x * x + y * y), 1.0f);
  jsm::StickDirections flags;
  if (!overlap_degrees) {
    flags = jsm::stick_dpad_directions(x, y);
  } else {
    const float a = *overlap_degrees;
    // The constant turns degrees into radians. An overlap of 60 gives tan(15°), about 0.27, and
    // larger angles give smaller ratios. Zero is handled apart so that the ratio is exactly 1, not
    // a rounded tangent of 45°.
    const float ratio = a == 0.0f ? 1.0f : std::tan((90.0f - a) * 0.5f * 0.017453292f);
    flags = jsm::stick_dpad_directions_ratio(x, y, ratio);
  }
  // Each direction that is set gets the full length, not its share of it: (0.5, 0.5) under the
  // half rule gives about 0.71 to both right and up.
  return {flags.left ? m : 0.0f, flags.right ? m : 0.0f, flags.up ? m : 0.0f,
          flags.down ? m : 0.0f};
}

StickZone locate_stick_zone(tavix::core::AreaLayout& area, float x, float y, float threshold) {
  // Must come first, since the ring test below knows only inner and outer and would put a centred
  // stick in one of them.
  if (x == 0.0f && y == 0.0f) return {};
  // Set before both lookups, which read the layout. The new radius stays in `area` after the call,
  // so every call sets its own; the layout must have at least one edge.
  area.edges.front().p = threshold;
  if (area.band_at(x, y) == 0) return {StickZoneKind::inner, StickZoneDirection::none};
  return {StickZoneKind::outer, direction_of_cell(area.cell_at(x, y))};
}

void write_stick_pins(graph::InputSamples& map, PinSlots& slots, bool left,
                      const StickDirectionStrengths& strengths, StickZone zone) {
  // Without a record of what the pins hold, all ten are written.
  write_stick_pins(map, slots, left, strengths, zone, nullptr);
}

namespace {

// write_stick_pins for one stick, whose names and slots are then constants: chosen at run time,
// each slot number and name was worked out ahead for all ten pins, written or not.
template <bool kLeft>
void write_pins_of(graph::InputSamples& map, PinSlots& slots,
                   const StickDirectionStrengths& strengths, StickZone zone,
                   const StickPinsHeld* held, MapWrites* noted) {
  const StickPinNames& n = kLeft ? kLeftPins : kRightPins;
  constexpr std::size_t at = kLeft ? 0 : kStickPinCount;
  // Bit for bit: a strength of -0 is not one of 0. Each value is made only for a pin written.
  const auto put_strength = [&](std::size_t i, std::string_view pin, float value, float was) {
    // The held values must match the map, because a pin skipped here keeps whatever it has.
    // Comparing bits also lets an unchanged NaN be skipped, which == would never do.
    if (held != nullptr &&
        std::bit_cast<std::uint32_t>(was) == std::bit_cast<std::uint32_t>(value)) {
      return;
    }
    Signal& entry = slots.at(map, at + i, pin);
    entry = Signal::make_float(value);
    if (noted != nullptr) noted->add(&entry);
  };
  // The 0.0f stands in when nothing is held and is never compared, as put_strength tests `held`
  // first.
  put_strength(0, n.left, strengths.left, held ? held->strengths.left : 0.0f);
  put_strength(1, n.right, strengths.right, held ? held->strengths.right : 0.0f);
  put_strength(2, n.up, strengths.up, held ? held->strengths.up : 0.0f);
  put_strength(3, n.down, strengths.down, held ? held->strengths.down : 0.0f);
  // The zone's six pins follow the zone alone.
  if (held != nullptr && held->zone == zone) return;
  const bool outer = zone.kind == StickZoneKind::outer;
  const auto put_bool = [&](std::size_t i, std::string_view pin, bool value) {
    Signal& entry = slots.at(map, at + i, pin);
    entry = Signal::make_bool(value);
    if (noted != nullptr) noted->add(&entry);
  };
  put_bool(4, n.inner, zone.kind == StickZoneKind::inner);
  put_bool(5, n.outer, outer);
  put_bool(6, n.outer_up, outer && zone.direction == StickZoneDirection::up);
  put_bool(7, n.outer_right, outer && zone.direction == StickZoneDirection::right);
  put_bool(8, n.outer_down, outer && zone.direction == StickZoneDirection::down);
  put_bool(9, n.outer_left, outer && zone.direction == StickZoneDirection::left);
}

}  // namespace

void write_stick_pins(graph::InputSamples& map, PinSlots& slots, bool left,
                      const StickDirectionStrengths& strengths, StickZone zone,
                      const StickPinsHeld* held, MapWrites* noted) {
  if (left) {
    write_pins_of<true>(map, slots, strengths, zone, held, noted);
  } else {
    write_pins_of<false>(map, slots, strengths, zone, held, noted);
  }
}

bool is_stick_reading_pin(std::string_view pin) {
  // Compares whole names, so a pin that merely starts with a stick's prefix does not match.
  for (const StickPinNames* n : {&kLeftPins, &kRightPins}) {
    for (const std::string_view name :
         {n->left, n->right, n->up, n->down, n->inner, n->outer, n->outer_up, n->outer_right,
          n->outer_down, n->outer_left}) {
      if (pin == name) return true;
    }
  }
  return false;
}

bool stick_was_outer(graph::InputSamples& map, PinSlots& slots, bool left) {
  // Slot 5 is the one write_pins_of uses for the outer pin, and the two must agree. Call this
  // before writing the new zone, or it reports the new state instead of the previous one.
  return slots.at(map, (left ? 0 : kStickPinCount) + 5, left ? kLeftPins.outer : kRightPins.outer)
      .as_bool();
}

}  // namespace pivora::engine
