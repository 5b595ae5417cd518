#include "tavix/graph/touchpad_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::graph {
namespace {

TouchpadGridInput one_finger(float x, float y) {
  TouchpadGridInput in;
  in.fingers[0] = {{x, y}, true};
  return in;
}

TEST(TouchpadGrid, CellNumbers) {
  struct Case {
    std::uint8_t columns, rows;
    float x, y;
    std::uint8_t cell;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {3, 2, -1.0f, 1.0f, 1},    // top-left corner
      {3, 2, 1.0f, -1.0f, 6},    // bottom-right corner
      {3, 2, 0.0f, 0.0f, 2},     // u 0.5 is column 1, v 0.5 is row 0
      {3, 2, 5.0f, -5.0f, 6},    // outside the pad: clamped
      {0, 30, 1.0f, -1.0f, 25},  // 1 x 25
      {0, 30, 0.0f, 1.0f, 1},
      {25, 25, 1.0f, -1.0f, 255},   // index 624: past the 255th cell, reports 255
      {25, 25, 0.9f, 0.0f, 255},    // index 24 + 12 * 25 = 324
      {25, 25, -1.0f, 0.62f, 101},  // column 0, row 4 (v 0.19): index 100
      {25, 25, 1.0f, 0.8f, 75},     // column 24, row 2 (v 0.1): index 74
      {10, 25, 1.0f, -1.0f, 250},   // the last cell of 250
      {3, 2, nan, nan, 1},
  };
  for (const Case& c : cases) {
    TouchpadGridState st;
    TouchpadGridConfig cfg;
    cfg.columns = c.columns;
    cfg.rows = c.rows;
    const TouchpadGridOutput out = touchpad_grid_step(st, cfg, one_finger(c.x, c.y), {0, 0});
    EXPECT_EQ(out.cell1_valid, 1);
    EXPECT_EQ(out.cell1, c.cell) << int(c.columns) << "x" << int(c.rows) << " at " << c.x << ","
                                 << c.y;
    EXPECT_EQ(out.cell2_valid, 0);
  }
}

TEST(TouchpadGrid, StickFollowsTravel) {
  TouchpadGridConfig cfg;
  cfg.stick_radius = 100.0f;
  struct Step {
    TouchpadGridInput in;
    std::array<std::uint8_t, 2> invert;
    std::array<float, 2> stick1;
  };
  // 50 pixels of x travel is 50 / 960 pad units.
  const float px = 1.0f / 960.0f;
  const Step steps[] = {
      {one_finger(0.0f, 0.0f), {0, 0}, {0.0f, 0.0f}},      // touching down: no delta
      {one_finger(50 * px, 0.0f), {0, 0}, {0.5f, 0.0f}},   // 50 pixels
      {one_finger(50 * px, 0.0f), {1, 0}, {-0.5f, 0.0f}},  // x inverted
      {one_finger(250 * px, 0.0f), {0, 0}, {1.0f, 0.0f}},  // 250 pixels: held at full
      {one_finger(150 * px, 0.0f), {0, 0}, {1.0f, 0.0f}},  // back 100: 150 still beyond
      {one_finger(100 * px, 0.0f), {0, 0}, {1.0f, 0.0f}},  // at exactly 100
      {one_finger(50 * px, 0.0f), {0, 0}, {0.5f, 0.0f}},   // leaves full deflection
      {TouchpadGridInput{}, {0, 0}, {0.0f, 0.0f}},         // lifted
      {one_finger(0.5f, 0.0f), {0, 0}, {0.0f, 0.0f}},      // fresh contact: reset
  };
  TouchpadGridState st;
  int n = 0;
  for (const Step& s : steps) {
    const TouchpadGridOutput out = touchpad_grid_step(st, cfg, s.in, s.invert);
    EXPECT_NEAR(out.stick1[0], s.stick1[0], 1e-4f) << "step " << n;
    EXPECT_NEAR(out.stick1[1], s.stick1[1], 1e-4f) << "step " << n;
    ++n;
  }
}

TEST(TouchpadGrid, MouseModes) {
  TouchpadGridConfig cfg;
  cfg.mode = 7;  // above 3 behaves as mouse
  cfg.sensitivity = {2.0f, 1.0f};
  TouchpadGridState st;
  TouchpadGridInput both;
  both.fingers[0] = {{0.0f, 0.0f}, true};
  both.fingers[1] = {{0.0f, 0.0f}, true};
  touchpad_grid_step(st, cfg, both, {0, 0});
  both.fingers[0].position = {0.01f, 0.0f};
  both.fingers[1].position = {0.5f, 0.5f};
  TouchpadGridOutput out = touchpad_grid_step(st, cfg, both, {0, 0});
  EXPECT_NEAR(out.mouse[0], 0.01f * 960.0f * 2.0f, 1e-3f) << "finger 1 only";
  EXPECT_EQ(out.mouse[1], 0.0f);
  EXPECT_EQ(out.cell1_valid, 0);

  // With finger 1 up, finger 2 moves the mouse.
  TouchpadGridInput second;
  second.fingers[1] = {{0.5f, 0.6f}, true};
  out = touchpad_grid_step(st, cfg, second, {0, 0});
  EXPECT_NEAR(out.mouse[1], 0.1f * 540.0f, 1e-3f);

  // Pass-through and MIDI modes track the fingers but report nothing.
  cfg.mode = 2;
  second.fingers[1].position = {0.0f, 0.0f};
  out = touchpad_grid_step(st, cfg, second, {0, 0});
  EXPECT_EQ(out.mouse, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(out.cell2_valid, 0);
  EXPECT_EQ(st.fingers[1].last, (std::array<float, 2>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace tavix::graph
