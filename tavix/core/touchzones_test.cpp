#include "tavix/core/touchzones.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavix::core {
namespace {

TEST(TouchZones, TouchToUnit) {
  struct Case {
    float x, y, u, v;
  };
  for (const Case& c : std::vector<Case>{
           {-1, 1, 0, 0}, {1, -1, 1, 1}, {0, 0, 0.5f, 0.5f}, {3, -5, 1, 1}, {-2, 2, 0, 0}}) {
    const auto [u, v] = touch_to_unit(c.x, c.y);
    EXPECT_FLOAT_EQ(u, c.u) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(v, c.v) << c.x << "," << c.y;
  }
}

TEST(TouchZones, GridHits) {
  const std::vector<float> cols{0.5f};
  const std::vector<float> rows{0.5f};
  const ZoneTree grid = ZoneTree::grid(cols, rows);
  struct Case {
    float u, v;
    ZoneHit want;
  };
  for (const Case& c : std::vector<Case>{{0.25f, 0.25f, {0, 0.5f, 0.5f}},
                                         {0.75f, 0.25f, {1, 0.5f, 0.5f}},
                                         {0.25f, 0.75f, {2, 0.5f, 0.5f}},
                                         {0.75f, 0.75f, {3, 0.5f, 0.5f}},
                                         {0.5f, 0.5f, {3, 0.0f, 0.0f}}}) {
    EXPECT_EQ(grid.hit(c.u, c.v), c.want) << c.u << "," << c.v;
  }
  EXPECT_EQ(ZoneTree::grid({}, {}).hit(0.3f, 0.9f), (ZoneHit{0, 0.3f, 0.9f}));
  // Two column edges and no row edge: three columns.
  const std::vector<float> three{0.25f, 0.75f};
  EXPECT_EQ(ZoneTree::grid(three, {}).hit(0.8f, 0.1f).id, 2u);
  const std::vector<ZoneRect> rects = grid.leaf_rects();
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[1], (ZoneRect{1, 0.5f, 0.0f, 1.0f, 0.5f}));
  EXPECT_EQ(grid.rect_of(2), (ZoneRect{2, 0.0f, 0.5f, 0.5f, 1.0f}));
  EXPECT_FALSE(grid.rect_of(9));
}

TEST(TouchZones, CutsOutsideTheirBoxAndZeroWidthLeaves) {
  // The inner cut at 0.2 lies left of its box 0.5..1: everything goes to its b side.
  const ZoneTree t =
      ZoneTree::split('v', 0.5f, ZoneTree::leaf(1),
                      ZoneTree::split('v', 0.2f, ZoneTree::leaf(2), ZoneTree::leaf(3)));
  EXPECT_EQ(t.hit(0.6f, 0.5f).id, 3u);
  EXPECT_EQ(t.hit(0.99f, 0.5f).id, 3u);
  // The a side of that cut has zero width.
  const ZoneTree z = ZoneTree::split('v', 0.0f, ZoneTree::leaf(7), ZoneTree::leaf(8));
  EXPECT_EQ(z.leaf_rects()[0], (ZoneRect{7, 0.0f, 0.0f, 0.0f, 1.0f}));
  const ZoneTree narrow =
      ZoneTree::split('v', 0.5f, ZoneTree::leaf(1),
                      ZoneTree::split('v', 0.5f, ZoneTree::leaf(2), ZoneTree::leaf(3)));
  // Leaf 2 has zero width and is never hit; a point at its place goes to b.
  EXPECT_EQ(narrow.hit(0.5f, 0.5f), (ZoneHit{3, 0.0f, 0.5f}));
}

TEST(TouchZones, TreesFromParameters) {
  struct Case {
    std::string json;
    bool parses;
  };
  const std::vector<Case> cases = {
      {R"({"id": 4})", true},
      {R"({"id": -1, "axis": "h", "t": 0.5, "a": {"id": 0}, "b": {"id": 1}})", true},
      {R"({"axis": "v", "t": 1, "a": {"id": 0}, "b": {"id": 1}})", true},
      {R"({"axis": "x", "t": 0.5, "a": {"id": 0}, "b": {"id": 1}})", false},
      {R"({"axis": "hh", "t": 0.5, "a": {"id": 0}, "b": {"id": 1}})", false},
      {R"({"axis": "h", "t": "0.5", "a": {"id": 0}, "b": {"id": 1}})", false},
      {R"({"axis": "h", "t": 0.5, "a": {"id": 0}})", false},
      {R"({"axis": "h", "t": 0.5, "a": {"id": 0}, "b": {"id": -2}})", false},
      {R"({"id": 1.5})", false},
      {R"([1])", false},
      // Ids must survive a round trip through f32 state: the largest such id is allowed, and
      // one above it, anywhere in the tree, refuses the whole tree.
      {R"({"id": 16777215})", true},
      {R"({"id": 16777216})", false},
      {R"({"axis": "v", "t": 0.5, "a": {"id": 0}, "b": {"id": 4294967296}})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoneTree::from_params(Json::parse(c.json)).has_value(), c.parses) << c.json;
  }
  const auto split = ZoneTree::from_params(Json::parse(cases[1].json));
  EXPECT_EQ(split->hit(0.5f, 0.25f).id, 0u);
  EXPECT_EQ(split->hit(0.5f, 0.75f).id, 1u);
}

// Edge lists are parameters of any length, and a grid is a chain as deep as its edges; a tree
// read from parameters is as deep as its nesting. None of these may exhaust the stack, in the
// walks or when the tree is dropped.
TEST(TouchZones, LongEdgeListsAndDeepTrees) {
  constexpr std::uint32_t kN = 100000;
  std::vector<float> edges(kN);
  for (std::uint32_t i = 0; i < kN; ++i) edges[i] = static_cast<float>(i + 1) / (kN + 1);
  // A split chain kN deep whose other side is a leaf each time, the chain on side "a" or "b".
  const auto nested = [](char chain_side) {
    Json node = {{"id", 0}};
    for (std::uint32_t i = 1; i <= kN; ++i) {
      Json split = Json::object();
      split["axis"] = "v";
      split["t"] = 0.5;
      split[chain_side == 'a' ? "b" : "a"] = Json{{"id", i}};
      split[chain_side == 'a' ? "a" : "b"] = std::move(node);
      node = std::move(split);
    }
    return node;
  };
  struct Case {
    const char* what;
    std::function<ZoneTree()> build;
    std::uint32_t first_id;   // the first leaf, depth first
    ZoneRect last;            // the last leaf, depth first
    std::uint32_t hit_left;   // the leaf at (0, 0.25)
    std::uint32_t hit_right;  // the leaf at (1, 0.25)
  };
  const std::vector<Case> cases = {
      {"columns", [&] { return ZoneTree::grid(edges, {}); }, 0,
       ZoneRect{kN, edges.back(), 0.0f, 1.0f, 1.0f}, 0, kN},
      {"rows", [&] { return ZoneTree::grid({}, edges); }, 0,
       ZoneRect{kN, 0.0f, edges.back(), 1.0f, 1.0f}, kN / 4, kN / 4},
      // Every b side lies right of 0.5, so each cut after the first leaves an empty a side.
      {"nested on b", [&] { return *ZoneTree::from_params(nested('b')); }, kN,
       ZoneRect{0, 0.5f, 0.0f, 1.0f, 1.0f}, kN, 0},
      {"nested on a", [&] { return *ZoneTree::from_params(nested('a')); }, 0,
       ZoneRect{kN, 0.5f, 0.0f, 1.0f, 1.0f}, 0, kN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZoneTree tree = c.build();
    const std::vector<ZoneRect> rects = tree.leaf_rects();
    ASSERT_EQ(rects.size(), kN + 1);
    EXPECT_EQ(rects.front().id, c.first_id);
    EXPECT_EQ(rects.back(), c.last);
    EXPECT_EQ(tree.rect_of(c.last.id), c.last);
    const ZoneHit left = tree.hit(0.0f, 0.25f);
    const ZoneHit right = tree.hit(1.0f, 0.25f);
    EXPECT_EQ(left.id, c.hit_left);
    EXPECT_EQ(right.id, c.hit_right);
    EXPECT_EQ(left.u, 0.0f);
    EXPECT_EQ(right.u, 1.0f);
  }
}

TEST(TouchZones, FieldPinNames) {
  using K = FieldPin::Kind;
  struct Case {
    std::string name;
    std::optional<FieldPin> want;
  };
  const std::vector<Case> cases = {
      {"f0c", FieldPin{K::Contact, 0}},
      {"f12p", FieldPin{K::Pressure, 12}},
      {"f+3c", FieldPin{K::Contact, 3}},
      {"f1z3_x", FieldPin{K::Zone, 1, 3, ZonePart::X}},
      {"f1z3_y", FieldPin{K::Zone, 1, 3, ZonePart::Y}},
      {"f2z0_act", FieldPin{K::Zone, 2, 0, ZonePart::Act}},
      {"fc", std::nullopt},
      {"f+c", std::nullopt},
      {"f1z2_xy", std::nullopt},
      {"f1z_x", std::nullopt},
      {"f3zc", std::nullopt},
      {"fz1_x", std::nullopt},
      {"g1z1_x", std::nullopt},
      {"f99999999999999999999c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_field_pin(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace tavix::core
