/*
 * Tests the zones, the direction strengths and the pins written from them. The first test runs the
 * whole loop of threshold, zone, pins and read-back, since hysteresis shows only across successive
 * steps. The other two check single positions against fixed expectations, and the last one also
 * writes the right stick's pins. Each test builds its own layout or map, so no state passes
 * between them.
 */
#include "engine/stick_zones.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pivora::engine {
namespace {

using tavix::core::PinKeyView;

// A missing pin reads as false, so a false result does not prove that the pin was written.
bool read_bool(const graph::InputSamples& map, std::string_view pin) {
  const auto it = map.find(PinKeyView{kSelectedBank, pin});
  return it != map.end() && it->second.as_bool();
}

// No strength written in these tests is negative, so -1 can only mean a missing pin.
float read_number(const graph::InputSamples& map, std::string_view pin) {
  const auto it = map.find(PinKeyView{kSelectedBank, pin});
  return it == map.end() ? -1.0f : it->second.as_f32();
}

TEST(StickZones, OuterEdgeHasHysteresisAndRestIsNoZone) {
  auto area = tavix::core::AreaLayout::radial_preset(4);
  // Outer 0.8, hysteresis 0.1, the stick pointing up at each length in turn.
  struct Step {
    float length;
    StickZoneKind want;
  };
  // The order matters. 0.75 is outer after 0.85, when the threshold is 0.7, but inner after 0.65,
  // when it is back at 0.8. The final 0.8 shows that a length equal to the threshold counts as
  // outer.
  const Step steps[] = {{0.85f, StickZoneKind::outer}, {0.75f, StickZoneKind::outer},
                        {0.65f, StickZoneKind::inner}, {0.75f, StickZoneKind::inner},
                        {0.0f, StickZoneKind::rest},   {0.8f, StickZoneKind::outer}};
  bool was_outer = false;
  graph::InputSamples map;
  PinSlots slots;
  for (const Step& s : steps) {
    const float threshold = stick_zone_threshold(0.8f, 0.1f, was_outer);
    const StickZone zone = locate_stick_zone(area, 0.0f, s.length, threshold);
    EXPECT_EQ(zone.kind, s.want) << s.length;
    EXPECT_EQ(zone.direction,
              s.want == StickZoneKind::outer ? StickZoneDirection::up : StickZoneDirection::none);
    write_stick_pins(map, slots, true, {}, zone);
    EXPECT_EQ(read_bool(map, "left_stick_outer"), s.want == StickZoneKind::outer);
    EXPECT_EQ(read_bool(map, "left_stick_outer_up"), s.want == StickZoneKind::outer);
    EXPECT_EQ(read_bool(map, "left_stick_inner"), s.want == StickZoneKind::inner);
    // Taken from the map and not from `zone`, so the next threshold also depends on the pin having
    // been stored and found again.
    was_outer = stick_was_outer(map, slots, true);
  }
  // Writing the left stick must not create entries for the right one.
  EXPECT_FALSE(map.contains(PinKeyView{kSelectedBank, "right_stick_outer"}));
}

TEST(StickZones, OuterQuartersFollowTheClockwiseBoundaries) {
  auto area = tavix::core::AreaLayout::radial_preset(4);
  // Turns run clockwise from up, so sine gives x and cosine gives y. The length is 1, well over
  // the 0.5 threshold, which keeps every point in the outer ring.
  const auto at = [&](float turns) {
    const double a = turns * 2.0 * std::acos(-1.0);
    return locate_stick_zone(area, static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)),
                             0.5f)
        .direction;
  };
  EXPECT_EQ(at(0.0f), StickZoneDirection::up);
  // The up quarter ends at 0.125 turns, or 45°: 0.1 is 36° and still up, while 0.13 is 46.8° and
  // already right.
  EXPECT_EQ(at(0.1f), StickZoneDirection::up);
  EXPECT_EQ(at(0.13f), StickZoneDirection::right);
  EXPECT_EQ(at(0.25f), StickZoneDirection::right);
  EXPECT_EQ(at(0.5f), StickZoneDirection::down);
  EXPECT_EQ(at(0.75f), StickZoneDirection::left);
  // 0.9 turns is 324°, past the 315° boundary between left and up.
  EXPECT_EQ(at(0.9f), StickZoneDirection::up);
  // Exactly on a diagonal the quarter clockwise after it holds the point.
  EXPECT_EQ(locate_stick_zone(area, 1.0f, 1.0f, 0.5f).direction, StickZoneDirection::right);
  EXPECT_EQ(locate_stick_zone(area, -1.0f, -1.0f, 0.5f).direction, StickZoneDirection::left);
  EXPECT_EQ(stick_zone_direction_name(StickZoneDirection::down), "down");
  EXPECT_EQ(stick_zone_direction_name(StickZoneDirection::none), "");
}

TEST(StickZones, DirectionStrengths) {
  // The length of (0.6, 0.25), which is 0.65. The half rule case expects this for right, not the x
  // part of 0.6.
  const float hyp = std::sqrt(0.6f * 0.6f + 0.25f * 0.25f);
  struct Case {
    const char* name;
    float x, y;
    StickDirections mode;
    std::optional<float> overlap;
    StickDirectionStrengths want;
  };
  // Wanted strengths are in the order left, right, up, down. The rest case expects zeros whichever
  // directions the rule sets, because the length itself is 0.
  const Case cases[] = {
      {"axes split", 0.5f, -0.3f, StickDirections::axis_threshold, {}, {0.0f, 0.5f, 0.0f, 0.3f}},
      {"axes ignore overlap",
       -0.2f,
       0.7f,
       StickDirections::axis_threshold,
       30.0f,
       {0.2f, 0.0f, 0.7f, 0.0f}},
      {"half rule", 0.6f, 0.25f, StickDirections::eight_way, {}, {0.0f, hyp, 0.0f, 0.0f}},
      {"half rule diagonal",
       0.5f,
       0.5f,
       StickDirections::eight_way,
       {},
       {0.0f, std::sqrt(0.5f), std::sqrt(0.5f), 0.0f}},
      {"overlap 0 diagonal is horizontal",
       -0.5f,
       0.5f,
       StickDirections::eight_way,
       0.0f,
       {std::sqrt(0.5f), 0.0f, 0.0f, 0.0f}},
      {"length capped", 0.0f, -1.2f, StickDirections::eight_way, {}, {0.0f, 0.0f, 0.0f, 1.0f}},
      {"rest", 0.0f, 0.0f, StickDirections::eight_way, 10.0f, {}},
  };
  for (const Case& c : cases) {
    const auto got = stick_direction_strengths(c.x, c.y, c.mode, c.overlap);
    EXPECT_FLOAT_EQ(got.left, c.want.left) << c.name;
    EXPECT_FLOAT_EQ(got.right, c.want.right) << c.name;
    EXPECT_FLOAT_EQ(got.up, c.want.up) << c.name;
    EXPECT_FLOAT_EQ(got.down, c.want.down) << c.name;
  }
  // An overlap angle of 60 degrees widens each direction: ratio tan(15°) lets a shallow
  // diagonal set both directions the half rule would not.
  const auto wide = stick_direction_strengths(0.6f, 0.25f, StickDirections::eight_way, 60.0f);
  // Here y is about 0.42 of x, above the ratio of about 0.27, so up is set along with right.
  EXPECT_GT(wide.right, 0.0f);
  EXPECT_GT(wide.up, 0.0f);

  graph::InputSamples map;
  PinSlots slots;
  // Four different strengths would expose swapped pins. The default zone is rest, so the inner pin
  // is written as false.
  write_stick_pins(map, slots, false, {0.1f, 0.2f, 0.3f, 0.4f}, {});
  EXPECT_FLOAT_EQ(read_number(map, "right_stick_left"), 0.1f);
  EXPECT_FLOAT_EQ(read_number(map, "right_stick_down"), 0.4f);
  EXPECT_FALSE(read_bool(map, "right_stick_inner"));
}

}  // namespace
}  // namespace pivora::engine
