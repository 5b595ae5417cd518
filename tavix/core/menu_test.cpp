/*
 * Table-driven checks of the pin name parsers and of the menu's stepping, ordering and pointer
 * angle. Each table pairs an input with its expected result, an empty optional standing for a
 * refused name or for no step. Valid menu pins are also rebuilt from their parts, which ties
 * parsing and naming together.
 */
#include "tavix/core/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::core {
namespace {

TEST(MenuPins, ParseAndName) {
  struct Case {
    std::string name;
    bool valid;
    std::string id;
    MenuAction action;
  };
  // The refused rows cover an empty id, an unknown action word, no underscore after the prefix,
  // and a missing prefix. Their id and action are never compared.
  const std::vector<Case> cases = {
      {"menu:a_b_next", true, "a_b", MenuAction::Next},
      {"menu:main_show", true, "main", MenuAction::Show},
      {"menu:m_sel", true, "m", MenuAction::Sel},
      {"menu:m_prev", true, "m", MenuAction::Prev},
      {"menu:_show", false, "", {}},
      {"menu:x_open", false, "", {}},
      {"menu:show", false, "", {}},
      {"main_show", false, "", {}},
  };
  for (const Case& c : cases) {
    const auto pin = MenuPin::parse(c.name);
    ASSERT_EQ(pin.has_value(), c.valid) << c.name;
    if (!pin) continue;
    EXPECT_EQ(pin->id, c.id);
    EXPECT_EQ(pin->action, c.action);
    // Rebuilding the name must give back the exact input, which also checks the order of the
    // suffix table.
    EXPECT_EQ(MenuPin::name(pin->id, pin->action), c.name);
  }
}

TEST(MenuPins, SlotNames) {
  using K = MenuSlot::Kind;
  // 4294967296 is one more than a 32-bit number can hold. A plus sign before the number is
  // accepted, but the word after the underscore must match in full.
  const std::vector<std::pair<std::string, std::optional<MenuSlot>>> cases = {
      {"menu_open", MenuSlot{K::Open}},
      {"menu_hover", MenuSlot{K::Hover}},
      {"m12_sel", MenuSlot{K::Item, 12, true}},
      {"m+3_act", MenuSlot{K::Item, 3, false}},
      {"m_act", std::nullopt},
      {"m1_acts", std::nullopt},
      {"m1", std::nullopt},
      {"", std::nullopt},
      {"m4294967296_act", std::nullopt},
      {"mx_act", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(menu_slot_kind(name), want) << name;
}

TEST(MenuModel, Stepping) {
  const std::vector<std::uint32_t> items{4, 7, 9};
  struct Case {
    std::optional<std::uint32_t> current;
    std::int64_t step;
    std::optional<std::uint32_t> want;
  };
  // 5 is not in the list, so a backward step lands on the last item. Steps of 3 and 5 act like 1,
  // and a step of 0 gives nothing.
  for (const Case& c : std::vector<Case>{{9, 1, 4},
                                         {4, -1, 9},
                                         {5, -2, 9},
                                         {std::nullopt, 3, 4},
                                         {7, 0, std::nullopt},
                                         {7, 5, 9}}) {
    EXPECT_EQ(menu_step(items, c.current, c.step), c.want);
  }
  EXPECT_EQ(menu_step({}, 1, 1), std::nullopt);
}

// Ids are numbered down the columns, so reading by rows has to interleave them.
TEST(MenuModel, ItemOrderReadsRowsThenColumns) {
  // Column-first split: leaves 0 (left top), 1 (left bottom), 2 (right top), 3 (right bottom).
  const ZoneTree t =
      ZoneTree::split('v', 0.5f, ZoneTree::split('h', 0.5f, ZoneTree::leaf(0), ZoneTree::leaf(1)),
                      ZoneTree::split('h', 0.5004f, ZoneTree::leaf(2), ZoneTree::leaf(3)));
  // 0.5004 rounds to the same thousandth as 0.5, so 1 and 3 share a row.
  EXPECT_EQ(menu_item_order(t), (std::vector<std::uint32_t>{0, 2, 1, 3}));
}

TEST(MenuModel, PointerPolar) {
  struct Case {
    float x, y, turn, radius;
  };
  // The radius is the plain distance and does not affect the turn: (0, 2) is half a turn at radius
  // 2.
  for (const Case& c :
       std::vector<Case>{{0, -1, 0, 1}, {1, 0, 0.25f, 1}, {0, 2, 0.5f, 2}, {-1, 0, 0.75f, 1}}) {
    const auto [turn, radius] = menu_pointer_polar(c.x, c.y);
    EXPECT_NEAR(turn, c.turn, 1e-6) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(radius, c.radius);
  }
}

TEST(FlickPins, Parse) {
  using T = FlickTarget;
  // Angles and durations past their caps are reduced (-720 to -360, 9000 to 5000), whereas zero
  // angles, empty parts, stray characters and negative durations refuse the whole name.
  const std::vector<std::pair<std::string, std::optional<FlickPin>>> cases = {
      {"flick:mouse:90", FlickPin{T::Mouse, 90, std::nullopt}},
      {"flick:stick:-720:9000", FlickPin{T::Stick, -360, 5000u}},
      {"flick:mouse:+45:+10", FlickPin{T::Mouse, 45, 10u}},
      {"flick:mouse:0", std::nullopt},
      {"flick:pen:90", std::nullopt},
      {"flick:mouse:90:10:1", std::nullopt},
      {"flick:mouse:", std::nullopt},
      {"flick:mouse:-", std::nullopt},
      {"flick:mouse:9x", std::nullopt},
      {"flick:mouse:90:", std::nullopt},
      {"flick:mouse:90:-5", std::nullopt},
      {"flick:mouse:3000000000", std::nullopt},
      {"flick:mouse", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(FlickPin::parse(name), want) << name;
  // The check looks at the prefix alone, so it accepts a name that parse would refuse.
  EXPECT_TRUE(is_flick_pin("flick:"));
  EXPECT_FALSE(is_flick_pin("flic:mouse:1"));
}

}  // namespace
}  // namespace tavix::core
