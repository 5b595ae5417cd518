#include "tavix/core/area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tavix/core/node_params.h"

namespace tavix::core {
namespace {

constexpr float kDegPerRadForTest() {
  return 57.29578f;
}

std::optional<AreaLayout> parse(const std::string& text) {
  return AreaLayout::from_params(Json::parse(text));
}

// Two rows (split at y = 0) of two columns (split at x = 0), cells 1 2 below and 3 4 above.
constexpr const char* kQuad =
    R"({"shape":"rect","edges":[{"p":0}],"bands":[{"cuts":[{"p":0}],"cells":[1,2]},)"
    R"({"cuts":[{"p":0}],"cells":[3,4]}]})";

TEST(AreaLayout, ParsingTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases{
      {kQuad, true},
      {R"({"edges":[],"bands":[{"cuts":[],"cells":[0]}]})", false},            // no shape
      {R"({"shape":1,"edges":[],"bands":[{"cuts":[],"cells":[0]}]})", false},  // shape not text
      {R"({"shape":"polar","edges":{},"bands":[{"cuts":[],"cells":[0]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":{}})", false},
      {R"({"shape":"polar","bands":[{"cuts":[],"cells":[0]}]})", false},  // edges missing
      {R"({"shape":"polar","edges":[]})", false},                         // bands missing
      {R"({"shape":"polar","edges":[{"q":1}],"bands":[{"cuts":[],"cells":[0]},)"
       R"({"cuts":[],"cells":[1]}]})",
       false},  // a boundary without "p"
      {R"({"shape":"polar","edges":[{"p":"1"}],"bands":[{"cuts":[],"cells":[0]},)"
       R"({"cuts":[],"cells":[1]}]})",
       false},
      {R"({"shape":"polar","edges":[],"bands":[{"cells":[0]}]})", false},  // cuts missing
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[]}]})", false},    // cells missing
      {R"({"shape":"polar","edges":[],"bands":[3]})", false},              // band not an object
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[1.5]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[-1]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":["1"]}]})", false},
      // Count rules: bands = edges + 1; rect cells = cuts + 1; polar cells = max(cuts, 1).
      {R"({"shape":"polar","edges":[{"p":0.5}],"bands":[{"cuts":[],"cells":[0]}]})", false},
      {R"({"shape":"rect","edges":[],"bands":[{"cuts":[{"p":0}],"cells":[1]}]})", false},
      {R"({"shape":"rect","edges":[],"bands":[{"cuts":[{"p":0}],"cells":[1,2]}]})", true},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[{"p":0}],"cells":[1]}]})", true},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[{"p":0},{"p":0.5}],"cells":[1]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[]}]})", false},
      // Cell ids index per-cell state: 4095 is kept, 4096 makes the layout absent, and the
      // check applies to the low 32 bits.
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[4095]}]})", true},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[4096]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[4294967295]}]})", false},
      {R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[4294967303]}]})", true},
      // Not an object at all.
      {R"([1,2])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.valid) << c.text;
  }
  // The low 32 bits of 2^32 + 7.
  EXPECT_EQ(parse(R"({"shape":"polar","edges":[],"bands":[{"cuts":[],"cells":[4294967303]}]})")
                ->bands[0]
                .cells[0],
            7u);
  // Any shape text but "rect" is polar.
  EXPECT_FALSE(parse(R"({"shape":"Rect","edges":[],"bands":[{"cuts":[],"cells":[0]}]})")->rect);
  EXPECT_TRUE(parse(kQuad)->rect);
}

TEST(AreaLayout, CellValuesAndGradients) {
  const auto l =
      parse(R"({"shape":"rect","edges":[{"p":0,"g":{"w":0.001,"period_ms":0,"thr":3,"dig":"taps",)"
            R"("curve":[[0,0],[1,1],[2]],"phase":"independent"},"sq":5,"rc":true}],)"
            R"("bands":[{"cuts":[{"p":0,"g":{"q":1}}],"cells":[1,2]},)"
            R"({"cuts":[{"p":0,"g":{"w":0.3,"dig":"Threshold","thr":-1}}],"cells":[3,4]}],)"
            R"("cell_round":{"5":2,"x":1,"3":0,"+7":0.5,"-2":1,"4294967296":1,"9":"1"},)"
            R"("cell_pressure":[1]})");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->cell_round, (std::vector<std::pair<std::uint32_t, float>>{{5, 1.0f}, {7, 0.5f}}));
  EXPECT_TRUE(l->cell_pressure.empty());
  EXPECT_EQ(l->cell_round_of(5), 1.0f);
  EXPECT_FALSE(l->cell_round_of(3));
  EXPECT_EQ(l->cell_pressure_of(5), 0.0f);

  const AreaBoundary& e = l->edges[0];
  ASSERT_TRUE(e.g);
  EXPECT_FLOAT_EQ(e.g->w, 0.01f);
  EXPECT_EQ(e.g->period_ms, 1.0f);
  EXPECT_EQ(e.g->thr, 1.0f);
  EXPECT_EQ(e.g->dig, AreaDig::Taps);
  EXPECT_EQ(e.g->curve, (std::vector<AreaCurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_TRUE(e.g->phase_independent);
  EXPECT_EQ(e.sq, 1.0f);
  EXPECT_TRUE(e.rc);
  EXPECT_FALSE(l->bands[0].cuts[0].g);  // no numeric "w"
  const AreaGradient& g = *l->bands[1].cuts[0].g;
  EXPECT_FLOAT_EQ(g.w, 0.3f);
  EXPECT_EQ(g.dig, AreaDig::None);  // case matters
  EXPECT_EQ(g.thr, 0.0f);
  EXPECT_EQ(g.period_ms, 100.0f);
  EXPECT_FALSE(g.phase_independent);
}

TEST(AreaLayout, Presets) {
  const AreaLayout radial = AreaLayout::preset(false);
  EXPECT_EQ(radial, AreaLayout::radial_preset(4));
  EXPECT_EQ(radial.bands[1].cells, (std::vector<std::uint32_t>{3, 5, 7, 1}));
  EXPECT_EQ(AreaLayout::radial_preset(0).bands[1].cells, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(AreaLayout::radial_preset(8).bands[1].cells,
            (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 1}));
  EXPECT_EQ(AreaLayout::radial_preset(20), AreaLayout::radial_preset(8));
  EXPECT_EQ(AreaLayout::preset(true), AreaLayout::grid_preset());

  struct Case {
    const AreaLayout* layout;
    float x, y;
    std::uint32_t cell;
  };
  const AreaLayout grid = AreaLayout::grid_preset();
  const float turn09x = std::sin(0.9f * 6.2831853f) * 0.8f;
  const float turn09y = std::cos(0.9f * 6.2831853f) * 0.8f;
  const float third = static_cast<float>(1.0 / 3.0);
  for (const Case& c : std::vector<Case>{
           {&radial, 0, 0.1f, 0},
           {&radial, 0, 0, 0},
           {&radial, 0, 0.5f, 1},
           {&radial, 0.5f, 0, 3},
           {&radial, 0, -0.5f, 5},
           {&radial, -0.5f, 0, 7},
           {&radial, turn09x, turn09y, 1},  // the wrapping sector
           {&radial, 0, 0.3f, 1},           // on the edge: the outer ring
           {&radial, 0, 5, 1},
           {&grid, 0, 0, 0},
           {&grid, 0.9f, 0.9f, 2},
           {&grid, -0.9f, -0.9f, 6},
           {&grid, 7, 7, 2},  // clamped past +1
           {&grid, -7, 0, 7},
           {&grid, third, 0, 3},   // on a cut: the cell after it
           {&grid, 0, third, 1},   // on an edge: the row above
           {&grid, 0, -third, 0},  // on the lower edge: the middle row
       }) {
    EXPECT_EQ(c.layout->cell_at(c.x, c.y), c.cell) << c.x << "," << c.y;
  }
  // A point exactly on a sector cut (0.125 turn) belongs to the sector after it.
  EXPECT_EQ(radial.column_at(1, 0.125f), 0u);
  EXPECT_EQ(radial.column_at(1, 0.1249f), 3u);
  EXPECT_EQ(radial.column_at(1, 0.0f), 3u);
  EXPECT_EQ(radial.column_at(1, 0.99f), 3u);
}

TEST(AreaLayout, GaugesOfPolarEdges) {
  const auto edge = [](float sq, bool rc) {
    AreaLayout l = AreaLayout::radial_preset(4);
    l.edges[0].sq = sq;
    l.edges[0].rc = rc;
    return l;
  };
  struct Case {
    float sq;
    bool rc;
    float x, y, want;
  };
  const float d = 0.5f / std::sqrt(2.0f);  // the diagonal point at radius 0.5
  for (const Case& c : std::vector<Case>{
           {0, false, 0.3f, 0.4f, 0.5f},  // the circle
           {0, true, 0.3f, 0.4f, 0.5f},
           {1, false, 0.3f, 0.4f, 0.4f},  // the square: max(|x|, |y|)
           {1, true, 0.3f, 0.4f, 0.4f},
           {1, true, -0.6f, 0.1f, 0.6f},
           {0.5f, false, d, d, 0.5f * 0.5f + 0.5f * d},
           {0.5f, true, 0.0f, 0.5f, 0.5f},  // on an axis the rounded square is the square
           {0.5f, true, 0.0f, 0.0f, 0.0f},
       }) {
    EXPECT_NEAR(edge(c.sq, c.rc).edge_metric(0, c.x, c.y), c.want, 1e-6f)
        << c.sq << " " << c.rc << " " << c.x << "," << c.y;
  }
  // The rounded square of half-size 1 with corner radius 0.5 reaches the diagonal at
  // 0.5 + 0.5 / sqrt(2) of the diagonal length: its gauge there is 1 / that reach.
  const float reach = 0.5f * std::sqrt(2.0f) + 0.5f;
  EXPECT_NEAR(edge(0.5f, true).edge_metric(0, 1.0f, 1.0f), std::sqrt(2.0f) / reach, 1e-5f);
  // A rect layout's gauge is y clamped, whatever the edge's settings.
  EXPECT_EQ(AreaLayout::grid_preset().edge_metric(1, 0.5f, -3.0f), -1.0f);
}

TEST(AreaLayout, GeometryQueries) {
  const AreaLayout radial = AreaLayout::radial_preset(4);
  EXPECT_EQ(radial.cell_bounds(1, 3), (std::pair{0.875f, 1.125f}));
  EXPECT_EQ(radial.cell_bounds(1, 0), (std::pair{0.125f, 0.375f}));
  EXPECT_EQ(radial.cell_bounds(0, 0), (std::pair{0.0f, 1.0f}));
  EXPECT_FALSE(radial.cell_direction(0, 0));
  const auto up = radial.cell_direction(1, 3);
  ASSERT_TRUE(up);
  EXPECT_NEAR(up->first, 0.0f, 1e-6f);
  EXPECT_NEAR(up->second, 1.0f, 1e-6f);
  const std::vector<AreaDirection> dirs = radial.band_directions(1);
  ASSERT_EQ(dirs.size(), 4u);
  EXPECT_NEAR(dirs[0].x, 1.0f, 1e-6f);  // column 0 points right

  // A polar band with a single cut is one cell without a direction.
  const auto one =
      parse(R"({"shape":"polar","edges":[],"bands":[{"cuts":[{"p":0.3}],"cells":[9]}]})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cell_at(-0.5f, 0.2f), 9u);
  EXPECT_EQ(one->cell_bounds(0, 0), (std::pair{0.3f, 1.3f}));
  EXPECT_FALSE(one->cell_direction(0, 0));

  const AreaLayout grid = AreaLayout::grid_preset();
  EXPECT_FALSE(grid.cell_direction(1, 1));  // the centre cell
  const auto corner = grid.cell_direction(2, 2);
  ASSERT_TRUE(corner);
  EXPECT_NEAR(corner->first, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(grid.cell_norm(1, 1, 0, 0), 0.0f, 1e-6f);
  EXPECT_NEAR(grid.cell_norm(1, 1, 1.0f / 3.0f, 0.1f), 1.0f, 1e-6f);

  EXPECT_EQ(radial.adjacency({1, 0}, {1, 1}), (AreaAdjacency{AreaSide{1, 0}}));
  EXPECT_EQ(radial.adjacency({1, 3}, {1, 0}), AreaAdjacency{});  // first and last sectors
  EXPECT_EQ(radial.adjacency({0, 0}, {1, 2}), (AreaAdjacency{AreaAcross{0}}));
  EXPECT_EQ(grid.adjacency({0, 0}, {1, 0}), (AreaAdjacency{AreaAcross{0}}));
  EXPECT_EQ(grid.adjacency({0, 0}, {1, 1}), AreaAdjacency{});  // corners touch only
  EXPECT_EQ(grid.adjacency({0, 0}, {2, 0}), AreaAdjacency{});

  EXPECT_EQ(radial.key_space(), 9u);
  EXPECT_EQ(grid.key_space(), 7u);
  EXPECT_EQ(AreaLayout{}.key_space(), 3u);
  EXPECT_EQ(grid.all_cell_ids(), (std::vector<std::uint32_t>{6, 5, 4, 7, 0, 3, 8, 1, 2}));
  EXPECT_EQ(grid.max_cell_id(), 8u);
  EXPECT_FALSE(grid.uses_rounded_cells());
}

TEST(AreaLayout, RoundedCellSearch) {
  // One row of two columns; the right cell is fully rounded.
  const std::string cells =
      R"({"shape":"rect","edges":[],"bands":[{"cuts":[{"p":0}],"cells":[1,2]}],)"
      R"("cell_round":{"2":1})";
  const auto l = parse(cells + "}");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->uses_rounded_cells());
  // A fully rounded cell is the disc of its box's area: along an axis its norm is 1 / s with
  // s = sqrt(4 / π).
  const float s = std::sqrt(4.0f / (4.0f - 0.8584073f));
  EXPECT_NEAR(l->cell_norm(0, 1, 1.0f, 0.0f), 1.0f / s, 1e-5f);
  // Inside candidates win.
  EXPECT_EQ(l->nearest_rounded_cell(0.5f, 0.0f)->column, 1u);
  EXPECT_EQ(l->nearest_rounded_cell(-0.5f, 0.0f)->column, 0u);
  EXPECT_EQ(l->cell_at(-0.5f, 0.0f), 1u);
  // With the cell the point lies in excluded, the other one is the only candidate left.
  const auto second = l->nearest_rounded_cell(-0.5f, 0.0f, AreaCell{0, 0});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->column, 1u);
  EXPECT_GT(second->norm, 1.0f);

  // At (1, 1), past +1 as well, both cells are outside: the rounded cell's norm is
  // sqrt(2) / s (about 1.25), the plain cell's 3. 3 > 1.5 x 1.25: the rounded cell.
  const auto corner = l->nearest_rounded_cell(5.0f, 5.0f);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->column, 1u);
  EXPECT_NEAR(corner->norm, std::sqrt(2.0f) / s, 1e-5f);
  // A pressure of 1 doubles the rounded cell's outside score (about 2.5): 3 is no longer more
  // than 1.5 times that, so the plain cell wins.
  const auto pressed = parse(cells + R"(,"cell_pressure":{"2":1}})");
  ASSERT_TRUE(pressed);
  const auto plain = pressed->nearest_rounded_cell(1.0f, 1.0f);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->column, 0u);
  EXPECT_NEAR(plain->norm, 3.0f, 1e-5f);
}

TEST(AreaBlend, RadialPreset) {
  const AreaLayout l = AreaLayout::radial_preset(4);
  AreaAngularBlend blend;
  const auto sets = [&](float deg, float dist, float mid) {
    const float a = deg / kDegPerRadForTest();
    l.blend_angular(std::sin(a) * dist, std::cos(a) * dist, 1.0f, mid, blend);
    return blend.sets;
  };
  // Inside the centre cell both blends give cell 0 with weight 1.
  auto centre = sets(0, 0.2f, 0.5f);
  ASSERT_EQ(centre.size(), 1u);
  EXPECT_EQ(centre[0].ids()[0], 0u);
  EXPECT_EQ(centre[0].weight, 1.0f);
  EXPECT_EQ(l.blend_projection(0, 0.2f, 1, 0.5f), (std::vector<AreaCellWeight>{{0, 0, 0, 1.0f}}));

  // 45°: the synthesized pair {1, 3} alone.
  auto diag = sets(45, 1, 0.5f);
  ASSERT_EQ(diag.size(), 1u);
  ASSERT_EQ(diag[0].count, 2);
  EXPECT_EQ(diag[0].cells[0], 1u);
  EXPECT_EQ(diag[0].cells[1], 3u);
  EXPECT_EQ(diag[0].key, 3u + 4u + 1u);
  EXPECT_NEAR(diag[0].weight, 1.0f, 1e-4f);

  // 22.5°: sector 1 and the pair, half each.
  auto half = sets(22.5f, 1, 0.5f);
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half[0].count, 1);
  EXPECT_EQ(half[0].cells[0], 1u);
  EXPECT_EQ(half[0].key, 4u);
  EXPECT_NEAR(half[0].weight, 0.5f, 1e-4f);
  EXPECT_EQ(half[1].count, 2);
  EXPECT_NEAR(half[1].weight, 0.5f, 1e-4f);

  // Halfway between the centre disc and full deflection: a rest entry of 0.5.
  auto mid = sets(90, 0.65f, 0.5f);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0].cells[0], 3u);
  EXPECT_NEAR(mid[0].weight, 0.5f, 1e-4f);
  EXPECT_EQ(mid[1].count, 0);
  EXPECT_EQ(mid[1].key, 0u);
  EXPECT_NEAR(mid[1].weight, 0.5f, 1e-4f);

  // Midpoint shaping: midpoint 0.25 maps a travel of 0.25 to 0.5.
  RadialWeighting rw;
  l.radial_weighting(0, 0.3f + 0.25f * 0.7f, 1.0f, 0.25f, rw);
  EXPECT_FALSE(rw.fallback);
  EXPECT_NEAR(rw.t, 0.5f, 1e-4f);
  l.radial_weighting(0, 0.3f + 0.25f * 0.7f, 1.0f, 0.5f, rw);
  EXPECT_NEAR(rw.t, 0.25f, 1e-4f);
  // A full radius inside the centre disc is raised past it.
  l.radial_weighting(0, 0.31f, 0.1f, 0.5f, rw);
  EXPECT_NEAR(rw.t, 0.5f, 1e-3f);

  // Projection at 45°: up and right at cos 45° each; down and left dropped.
  const float a = 45.0f / kDegPerRadForTest();
  const auto proj = l.blend_projection(std::sin(a), std::cos(a), 1, 0.5f);
  ASSERT_EQ(proj.size(), 2u);
  EXPECT_EQ(proj[0].cell, 3u);
  EXPECT_EQ(proj[1].cell, 1u);
  EXPECT_NEAR(proj[0].weight, 0.70710677f, 1e-5f);
  EXPECT_NEAR(proj[1].weight, 0.70710677f, 1e-5f);
}

TEST(AreaBlend, BandOfOneSector) {
  const auto l = parse(R"({"shape":"polar","edges":[{"p":0.3}],"bands":[{"cuts":[],"cells":[0]},)"
                       R"({"cuts":[],"cells":[5]}]})");
  ASSERT_TRUE(l);
  AreaAngularBlend blend;
  l->blend_angular(0.6f, 0.6f, 1, 0.5f, blend);
  ASSERT_EQ(blend.sets.size(), 1u);
  EXPECT_EQ(blend.sets[0].cells[0], 5u);
  EXPECT_EQ(blend.sets[0].weight, 1.0f);
  EXPECT_EQ(l->blend_projection(0.6f, 0.6f, 1, 0.5f),
            (std::vector<AreaCellWeight>{{1, 0, 5, 1.0f}}));
}

}  // namespace
}  // namespace tavix::core
