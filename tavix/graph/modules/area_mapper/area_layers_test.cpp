#include "tavix/graph/modules/area_mapper/area_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::AreaLayout;
using core::Json;

constexpr float kDt = 1.0f / 128.0f;

AreaLayout layout(const std::string& text) {
  auto l = AreaLayout::from_params(Json::parse(text));
  EXPECT_TRUE(l) << text;
  return l ? *l : AreaLayout::preset(false);
}

AreaLayer layer(const std::string& text) {
  return AreaLayer::from_object(Json::parse(text));
}

// Two cells side by side (1 left, 2 right) across a soft cut at x = 0 of width 1, so a point at
// x shares 0.5 + x with the right cell; gradient settings come from g.
std::string pair_layout(const std::string& g) {
  return R"({"shape":"rect","edges":[],"bands":[{"cuts":[{"p":0,"g":{"w":1)" + g +
         R"(}}],"cells":[1,2]}]})";
}

float weight_of(const std::vector<AreaHit>& hits, std::uint32_t cell) {
  for (const AreaHit& h : hits) {
    if (h.cell == cell) return h.weight;
  }
  return 0.0f;
}

TEST(AreaLayers, LoadingAndSettings) {
  const core::NodeParams none = testing::params("{}");
  const std::vector<AreaLayer> one = load_area_layers(none);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].layout, AreaLayout::preset(false));
  EXPECT_FALSE(one[0].analog);
  EXPECT_EQ(one[0].layer_ms, 50.0f);
  EXPECT_EQ(one[0].hold_ms, 34.0f);
  EXPECT_EQ(one[0].full, 0.95f);

  // Layer 1 is the one being edited: it takes the node's own keys.
  const std::string grid = R"({"shape":"rect","edges":[],"bands":[{"cuts":[],"cells":[9]}]})";
  const auto three = testing::params(
      (R"({"area_layout":)" + grid +
       R"(,"_area_layer_loaded":1,"area_layers":[{"area_layer_analog":true},{"area_layout":5},)"
       R"({"area_layer_ms":0.2,"area_layer_full":2,"area_layer_mid":1,"area_layer_mix":"Keys",)"
       R"("area_layer_hold_ms":-4,"area_layer_ramp_ms":-1,"area_layer_pulse":"pwm",)"
       R"("area_touch_cells":[3,-1,1.5,"2",1]}]})")
          .c_str());
  const std::vector<AreaLayer> ls = load_area_layers(three);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_TRUE(ls[0].analog);
  EXPECT_EQ(ls[1].layout.bands[0].cells[0], 9u);
  EXPECT_EQ(ls[2].layer_ms, 1.0f);
  EXPECT_EQ(ls[2].full, 1.0f);
  EXPECT_EQ(ls[2].mid, 0.95f);
  EXPECT_TRUE(ls[2].grouped);
  EXPECT_FALSE(ls[2].credit_pulse);
  EXPECT_EQ(ls[2].hold_ms, 1.0f);
  EXPECT_EQ(ls[2].ramp_ms, 0.0f);
  EXPECT_EQ(ls[2].touch_cells, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(layer(R"({"area_layer_full":0})").full, 0.05f);

  // "_area_layer_loaded" counts only as a non-negative integer.
  for (const char* loaded : {"1.0", "-1", "\"1\""}) {
    const auto p = testing::params((R"({"area_layout":)" + grid + R"(,"_area_layer_loaded":)" +
                                    loaded + R"(,"area_layers":[{},{}]})")
                                       .c_str());
    const auto l = load_area_layers(p);
    EXPECT_EQ(l[0].layout.bands[0].cells[0], 9u) << loaded;
    EXPECT_EQ(l[1].layout, AreaLayout::preset(false)) << loaded;
  }

  const AreaLayer h =
      layer(R"({"area_cell_haptics":{"3":0.5,"+4":{"s":1,"hz":180},"x":1,"5":{"hz":100}}})");
  ASSERT_EQ(h.cell_haptics.size(), 2u);
  EXPECT_EQ(h.cell_haptics.at(3).strength, 0.5f);
  EXPECT_FALSE(h.cell_haptics.at(3).tone);
  ASSERT_TRUE(h.cell_haptics.at(4).tone);
  EXPECT_EQ(h.cell_haptics.at(4).tone->hz, 180.0f);
  EXPECT_EQ(h.cell_haptics.at(4).tone->ms, 12.0f);
}

TEST(AreaHits, PresetCellsAreHard) {
  const AreaLayout l = AreaLayout::preset(false);
  struct Case {
    float x, y;
    std::uint32_t cell;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0.9f, 1}, {0.9f, 0, 3}, {0, -0.9f, 5}, {-0.9f, 0, 7}, {0.2f, 0, 0}, {0, 0, 0}}) {
    const auto hits = area_hits(l, c.x, c.y);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].cell, c.cell);
    EXPECT_EQ(hits[0].weight, 1.0f);
    EXPECT_EQ(hits[0].blend.kind, AreaBlend::Kind::None);
  }
}

TEST(AreaHits, SoftRingAndWrappingCut) {
  // A ring boundary at 0.5 of width 0.2 between a centre cell 0 and an outer cell 1.
  const AreaLayout ring = layout(
      R"({"shape":"polar","edges":[{"p":0.5,"g":{"w":0.2}}],"bands":[{"cuts":[],"cells":[0]},)"
      R"({"cuts":[],"cells":[1]}]})");
  struct Case {
    float r, inner, outer;
  };
  for (const Case& c :
       std::vector<Case>{{0.45f, 0.75f, 0.25f}, {0.5f, 0.5f, 0.5f}, {0.6f, 0.0f, 1.0f}}) {
    const auto hits = area_hits(ring, 0, c.r);
    EXPECT_NEAR(weight_of(hits, 0), c.inner, 1e-5f) << c.r;
    EXPECT_NEAR(weight_of(hits, 1), c.outer, 1e-5f) << c.r;
  }
  EXPECT_EQ(area_hits(ring, 0, 0.45f)[0].blend, (AreaBlend{AreaBlend::Kind::Edge, 0, 0}));

  // Four sectors whose first cut (at 0, straight up) is soft: a point on it is shared half and
  // half, the last sector listed first.
  const AreaLayout sectors =
      layout(R"({"shape":"polar","edges":[],"bands":[{"cuts":[{"p":0,"g":{"w":0.1}},{"p":0.25},)"
             R"({"p":0.5},{"p":0.75}],"cells":[1,2,3,4]}]})");
  const auto on_cut = area_hits(sectors, 0, 0.8f);
  ASSERT_EQ(on_cut.size(), 2u);
  EXPECT_EQ(on_cut[0].cell, 4u);
  EXPECT_EQ(on_cut[1].cell, 1u);
  EXPECT_FLOAT_EQ(on_cut[0].weight, 0.5f);
  EXPECT_FLOAT_EQ(on_cut[1].weight, 0.5f);
  EXPECT_EQ(on_cut[0].blend, (AreaBlend{AreaBlend::Kind::Cut, 0, 0}));
}

TEST(AreaHits, FourHitsAndCurveShaping) {
  // A soft edge and a soft cut crossing at the origin: a point near both shares four ways.
  const AreaLayout quad = layout(R"({"shape":"rect","edges":[{"p":0,"g":{"w":0.4}}],"bands":[)"
                                 R"({"cuts":[{"p":0,"g":{"w":0.4}}],"cells":[1,2]},)"
                                 R"({"cuts":[{"p":0,"g":{"w":0.4}}],"cells":[3,4]}]})");
  const auto hits = area_hits(quad, 0.1f, -0.05f);
  ASSERT_EQ(hits.size(), 4u);
  float sum = 0.0f;
  for (const AreaHit& h : hits) sum += h.weight;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // The band shares 0.625 / 0.375, the columns 0.25 / 0.75.
  EXPECT_NEAR(weight_of(hits, 2), 0.625f * 0.75f, 1e-6f);
  EXPECT_NEAR(weight_of(hits, 3), 0.375f * 0.25f, 1e-6f);
  // Each hit names the side whose share is smaller: cell 2's column share (0.75) is larger
  // than its band share (0.625), so it blends across the edge.
  EXPECT_EQ(hits[1].cell, 2u);
  EXPECT_EQ(hits[1].blend.kind, AreaBlend::Kind::Edge);
  EXPECT_EQ(hits[0].blend.kind, AreaBlend::Kind::Cut);

  // A curve that squares the blend: at 0.75 of the way the right cell gets 0.5625.
  const AreaLayout curved = layout(pair_layout(R"(,"curve":[[0,0],[0.5,0.25],[1,1]])"));
  EXPECT_NEAR(weight_of(area_hits(curved, 0.25f, 0), 2), 0.625f, 1e-6f);
  EXPECT_NEAR(weight_of(area_hits(curved, -0.5f, 0), 1), 1.0f, 1e-6f);
  // Past the zone the other cell is dropped.
  EXPECT_EQ(area_hits(curved, -0.6f, 0).size(), 1u);
}

TEST(AreaHits, RoundedRectsShareASoftEdge) {
  // Two rounded cells side by side whose shared cut is soft.
  const AreaLayout l = layout(
      R"({"shape":"rect","edges":[],"bands":[{"cuts":[{"p":0,"g":{"w":0.2}}],"cells":[1,2]}],)"
      R"("cell_round":{"1":0.5,"2":0.5}})");
  const auto far = area_hits(l, -0.5f, 0);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].cell, 1u);
  const auto on = area_hits(l, 0.0f, 0);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].cell, 1u);  // sorted by column
  EXPECT_NEAR(on[0].weight, 0.5f, 1e-3f);
  EXPECT_NEAR(on[1].weight, 0.5f, 1e-3f);
  EXPECT_EQ(on[0].blend, (AreaBlend{AreaBlend::Kind::Cut, 0, 0}));
  // A little to the right the right cell takes the larger share.
  const auto near = area_hits(l, 0.05f, 0);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_GT(near[1].weight, near[0].weight);
  EXPECT_NEAR(near[0].weight + near[1].weight, 1.0f, 1e-6f);
}

TEST(CreditSelect, DutyDwellAndSwitch) {
  // Weights 0.25 / 0.75 with a dwell of 34 ms: option 1 about three quarters of a second.
  const float w[2] = {0.25f, 0.75f};
  std::vector<float> s(4, 0.0f);
  int ones = 0;
  int changes = 0;
  int run = 0;
  int shortest = 1 << 20;
  std::size_t last = credit_select(w, s, 0.034f, 0.001f);
  for (int i = 1; i < 1000; ++i) {
    const std::size_t c = credit_select(w, s, 0.034f, 0.001f);
    ones += c == 1 ? 1 : 0;
    ++run;
    if (c != last) {
      if (changes > 0) shortest = std::min(shortest, run);
      ++changes;
      run = 0;
      last = c;
    }
  }
  EXPECT_NEAR(ones / 1000.0, 0.75, 0.03);
  EXPECT_GT(changes, 4);
  EXPECT_GE(shortest, 33);

  // From option 0 with weights 0 / 1: option 1 at once, and kept.
  const float only[2] = {0.0f, 1.0f};
  std::vector<float> t(4, 0.0f);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(credit_select(only, t, 0.034f, 0.001f), 1u);

  // A current option whose weight drops to 0 is left on that tick, inside the dwell.
  std::vector<float> u{0.0f, 0.02f, 0.0f, 0.0f};
  const float gone[2] = {0.0f, 0.5f};
  EXPECT_EQ(credit_select(gone, u, 0.034f, 0.001f), 1u);
  EXPECT_FLOAT_EQ(u[1], 0.034f);

  // A state list too short for the options: 0 and nothing changed.
  std::vector<float> short_state{1.0f, 0.5f, 0.25f};
  EXPECT_EQ(credit_select(w, short_state, 0.034f, 0.001f), 0u);
  EXPECT_EQ(short_state, (std::vector<float>{1.0f, 0.5f, 0.25f}));
  // A stored option that is NaN, negative or past the end reads as 0.
  for (float bad : {std::nanf(""), -3.0f, 7.0f, 1e30f}) {
    std::vector<float> v{bad, 1.0f, 0.0f, 0.0f};
    const float both[2] = {0.5f, 0.5f};
    EXPECT_EQ(credit_select(both, v, 0.034f, 0.001f), 0u) << bad;
  }
}

// Ticks a layer at a fixed point and counts, per cell, the ticks it was pressed.
struct LayerRig {
  explicit LayerRig(const std::string& text) : l(layer(text)), block(l.block_len(), 0.0f) {}
  const AreaLayerResult& tick(float x, float y, bool available = true, bool touched = false) {
    evaluate_area_layer(l, x, y, available, touched, block, kDt, scratch, result);
    return result;
  }
  // (pressed ticks of a, pressed ticks of b, ticks with both) over n ticks.
  std::array<int, 3> count(float x, float y, std::uint32_t a, std::uint32_t b, int n = 128) {
    std::array<int, 3> c{};
    for (int i = 0; i < n; ++i) {
      const AreaLayerResult& r = tick(x, y);
      const bool pa = r.pressed_of(a);
      const bool pb = r.pressed_of(b);
      c[0] += pa;
      c[1] += pb;
      c[2] += pa && pb;
    }
    return c;
  }
  AreaLayer l;
  std::vector<float> block;
  AreaLayerScratch scratch;
  AreaLayerResult result;
};

TEST(AreaLayerDigital, RenderingsOfABlend) {
  {
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"dig":"threshold","thr":0.6)") + "}");
    EXPECT_TRUE(rig.tick(0.1f, 0).pressed_of(2));
    EXPECT_FALSE(rig.tick(0.09f, 0).pressed_of(2));
    EXPECT_FALSE(rig.tick(0.09f, 0).pressed_of(1));
  }
  {
    // Weight exactly 0.5 meets a threshold of 0.5: both sides pressed.
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"dig":"threshold")") + "}");
    const AreaLayerResult& r = rig.tick(0, 0);
    EXPECT_TRUE(r.pressed_of(1));
    EXPECT_TRUE(r.pressed_of(2));
  }
  {
    // Shared phase, 100 ms: 30 % then 70 % of every period, never both.
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"period_ms":100)") + "}");
    const auto c = rig.count(0.2f, 0, 1, 2);
    EXPECT_NEAR(c[0], 0.3 * 128, 3);
    EXPECT_NEAR(c[1], 0.7 * 128, 3);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[0] + c[1], 128);
  }
  {
    // Independent phases: each cell its own duty, so both are pressed at times.
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"phase":"independent")") + "}");
    const auto c = rig.count(0.2f, 0, 1, 2);
    EXPECT_NEAR(c[0], 0.3 * 128, 4);
    EXPECT_NEAR(c[1], 0.7 * 128, 4);
    EXPECT_GT(c[2], 0);
  }
  {
    // Taps: a train of taps on each side, half of each period on.
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"dig":"taps")") + "}");
    const auto c = rig.count(0.2f, 0, 1, 2);
    EXPECT_NEAR(c[1], 64, 4);
    EXPECT_GT(c[0], 0);
    EXPECT_LT(c[0], 128);
  }
  {
    // A full weight is pressed whatever the rendering; leaving the cell clears its pulse.
    LayerRig rig(R"({"area_layout":)" + pair_layout(R"(,"phase":"independent")") + "}");
    EXPECT_TRUE(rig.tick(0.9f, 0).pressed_of(2));
    rig.tick(0.2f, 0);
    EXPECT_GT(rig.block[2] + rig.block[3], 0.0f);
    rig.tick(0.9f, 0);
    EXPECT_EQ(rig.block[2], 0.0f);  // cell 1 left the point
  }
}

TEST(AreaLayerDigital, TouchCellsAndUnavailableInput) {
  LayerRig rig(R"({"area_touch_cells":[1]})");
  const AreaLayerResult& untouched = rig.tick(0, 0.9f, true, false);
  EXPECT_FALSE(untouched.touch_ok);
  EXPECT_EQ(untouched.cell, 1u);
  EXPECT_TRUE(untouched.hits.empty());
  const AreaLayerResult& touched = rig.tick(0, 0.9f, true, true);
  EXPECT_TRUE(touched.touch_ok);
  ASSERT_EQ(touched.hits.size(), 1u);
  EXPECT_TRUE(touched.pressed_of(1));
  EXPECT_TRUE(rig.tick(0.9f, 0, true, false).touch_ok);  // cell 3 is no touch cell
  const AreaLayerResult& gone = rig.tick(0.9f, 0, false, false);
  EXPECT_FALSE(gone.touch_ok);
  EXPECT_TRUE(gone.hits.empty());
}

TEST(AreaLayerAnalog, KeysAndGroups) {
  const float half = 0.3f + 0.5f * 0.7f;  // half of the travel past the centre disc
  {
    // A "keys" layer at half deflection straight up: the key about half the time, switching
    // no faster than the dwell.
    LayerRig rig(R"({"area_layer_analog":true,"area_layer_mix":"keys","area_layer_full":1})");
    const auto c = rig.count(0, half, 1, 3);
    EXPECT_NEAR(c[0], 64, 6);
    EXPECT_EQ(c[1], 0);
    EXPECT_NEAR(weight_of(rig.result.hits, 1), 0.5f, 1e-4f);
  }
  {
    LayerRig rig(R"({"area_layer_analog":true,"area_layer_mix":"keys","area_layer_full":1,)"
                 R"("area_layer_pulse":"pwm"})");
    const auto c = rig.count(0, half, 1, 3);
    EXPECT_NEAR(c[0], 64, 4);
  }
  // Grouped, 22.5° at full deflection: "up" alone and the diagonal "up + right" share the
  // time, so up is always held and right about half the time.
  const float a = 22.5f / 57.29578f;
  for (const char* pulse : {"credit", "pwm"}) {
    LayerRig rig(
        std::string(R"({"area_layer_analog":true,"area_layer_full":1,"area_layer_pulse":")") +
        pulse + "\"}");
    const auto c = rig.count(std::sin(a), std::cos(a), 1, 3);
    EXPECT_EQ(c[0], 128) << pulse;
    EXPECT_NEAR(c[1], 64, 8) << pulse;
    EXPECT_NEAR(weight_of(rig.result.hits, 1), 1.0f, 1e-4f);
    EXPECT_NEAR(weight_of(rig.result.hits, 3), 0.5f, 1e-4f);
  }
  {
    // Input gone: the whole block is cleared.
    LayerRig rig(R"({"area_layer_analog":true})");
    rig.count(std::sin(a), std::cos(a), 1, 3, 10);
    rig.tick(0, 0, false);
    for (float v : rig.block) EXPECT_EQ(v, 0.0f);
  }
}

TEST(AreaLayerAnalog, RampFollowsTheWeightAndDecays) {
  const std::string ramp =
      R"({"area_layer_analog":true,"area_layer_mix":"keys","area_layer_full":1,)"
      R"("area_layer_ramp_ms":100})";
  const float half = 0.3f + 0.5f * 0.7f;
  LayerRig rig(ramp);
  float ramp_sum = 0.0f;
  int pressed = 0;
  for (int i = 0; i < 256; ++i) {
    pressed += rig.tick(0, half).pressed_of(1);
    if (i >= 128) ramp_sum += rig.block[1 + 4 * 1 + 3];
  }
  EXPECT_NEAR(ramp_sum / 128.0f, 0.5f, 0.1f);
  EXPECT_GT(pressed, 80);
  EXPECT_LT(pressed, 176);

  // Full deflection holds the key; moving away releases it at once and lets the ramp decay
  // over 100 ms instead of clearing it.
  LayerRig full(ramp);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(full.tick(0, 1).pressed_of(1));
  const float top = full.block[1 + 4 + 3];
  EXPECT_EQ(top, 1.0f);
  EXPECT_FALSE(full.tick(0, -1).pressed_of(1));
  EXPECT_EQ(full.block[1 + 4], 0.0f);
  // The ramp models the game's key: it starts falling from the tick after the release.
  EXPECT_EQ(full.block[1 + 4 + 3], 1.0f);
  full.tick(0, -1);
  EXPECT_NEAR(full.block[1 + 4 + 3], 1.0f - kDt / 0.1f, 1e-5f);
  for (int i = 0; i < 6; ++i) full.tick(0, -1);
  EXPECT_GT(full.block[1 + 4 + 3], 0.0f);
  for (int i = 0; i < 10; ++i) full.tick(0, -1);
  EXPECT_EQ(full.block[1 + 4 + 3], 0.0f);
}

}  // namespace
}  // namespace tavix::graph
