// The pins the refresh derives for each stick: four direction strengths and the zone pins
// (inner, outer and the four outer directions) with hysteresis on the outer edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/engine_graph.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/core/area.h"

namespace pivora::engine {

enum class StickZoneKind : std::uint8_t { rest = 0, inner = 1, outer = 2 };
enum class StickZoneDirection : std::uint8_t { none, up, right, down, left };

struct StickZone {
  StickZoneKind kind = StickZoneKind::rest;
  StickZoneDirection direction = StickZoneDirection::none;
  friend bool operator==(const StickZone&, const StickZone&) = default;
};

// "up", "right", "down", "left"; empty for none.
std::string_view stick_zone_direction_name(StickZoneDirection direction);

struct StickDirectionStrengths {
  float left = 0.0f;
  float right = 0.0f;
  float up = 0.0f;
  float down = 0.0f;
  friend bool operator==(const StickDirectionStrengths&, const StickDirectionStrengths&) = default;
};

// The strength of a stick (y up) in each direction. axis_threshold splits the axes; eight_way
// gives the capped length to every direction the direction rule sets (the half rule without an
// overlap angle, the ratio rule with one).
StickDirectionStrengths stick_direction_strengths(float x, float y, StickDirections mode,
                                                  std::optional<float> overlap_degrees);

// The outer threshold of a stick: its outer value, lowered by the hysteresis while it was outer.
inline float stick_zone_threshold(float outer, float hysteresis, bool was_outer) {
  return outer - (was_outer ? hysteresis : 0.0f);
}

// The zone of a stick: rest at (0, 0), else the ring of `area` whose centre radius is set to
// `threshold` (length >= threshold is outer) and, when outer, the quarter it points at.
// `area` is the engine's four-sector radial layout; only its centre radius is changed.
StickZone locate_stick_zone(tavix::core::AreaLayout& area, float x, float y, float threshold);

// The pins each stick derives: four directions and six zones.
inline constexpr std::size_t kStickPinCount = 10;

// Writes the four direction pins and the six zone pins of one stick ("left_stick_..." or
// "right_stick_...") into `map` (bank "sdl:selected"), in place, through `slots` (the entries
// of both sticks' pins in `map`, remembered between refreshes).
void write_stick_pins(graph::InputSamples& map, PinSlots& slots, bool left,
                      const StickDirectionStrengths& strengths, StickZone zone);
// What the stick's pins in a map hold, as an earlier write_stick_pins left them.
struct StickPinsHeld {
  StickDirectionStrengths strengths;
  StickZone zone;
};
// The same when the pins hold `held` (nullptr: not known): pins that would be written with the
// value they hold are left alone. The entries written are noted in `noted` (when given).
void write_stick_pins(graph::InputSamples& map, PinSlots& slots, bool left,
                      const StickDirectionStrengths& strengths, StickZone zone,
                      const StickPinsHeld* held, MapWrites* noted = nullptr);

// The stick's outer zone pin in `map` as written last (false when missing), through the same
// `slots`.
bool stick_was_outer(graph::InputSamples& map, PinSlots& slots, bool left);
// One of the pins that write_stick_pins writes.
bool is_stick_reading_pin(std::string_view pin);

}  // namespace pivora::engine
