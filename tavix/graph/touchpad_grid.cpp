/*
 * Turns the positions of two fingers into a grid cell with a stick deflection, or into a mouse
 * motion, one call per tick. The state carries each finger's last position and summed travel to
 * the next call, so a contact must be stepped with the same state throughout. Modes 2 and 3 update
 * position and contact but leave the output at zero.
 */
#include "tavix/graph/touchpad_grid.h"

#include <algorithm>
#include <cmath>

namespace tavix::graph {

TouchpadGridOutput touchpad_grid_step(TouchpadGridState& state, const TouchpadGridConfig& config,
                                      const TouchpadGridInput& input,
                                      std::array<std::uint8_t, 2> invert) {
  TouchpadGridOutput out;
  const int columns = std::clamp<int>(config.columns, 1, 25);
  const int rows = std::clamp<int>(config.rows, 1, 25);
  // Keeps the division below defined when the setting is zero or negative.
  const float radius = std::max(config.stick_radius, 1e-6f);
  const std::uint8_t mode = config.mode > 3 ? 1 : config.mode;
  for (int f = 0; f < 2; ++f) {
    const TouchpadFinger& in = input.fingers[f];
    TouchpadGridState::Finger& st = state.fingers[f];
    if (!in.down) {
      if (st.was_down) st.accumulator = {0.0f, 0.0f};
      st.was_down = false;
      continue;
    }
    // Pixels of a 1920 x 1080 surface spanning the pad, whose units run -1..1.
    std::array<float, 2> delta{0.0f, 0.0f};
    // On the first tick of a contact, last still belongs to an earlier touch, so the delta stays
    // zero. Later, 0.1 units of x give 96 pixels.
    if (st.was_down) {
      delta = {(in.position[0] - st.last[0]) * 1920.0f * 0.5f,
               (in.position[1] - st.last[1]) * 1080.0f * 0.5f};
    }
    st.last = in.position;
    st.was_down = true;
    if (mode == 2 || mode == 3) continue;
    if (mode == 0) {
      // Ceil minus one puts a border point in the lower cell: x 0 with 3 columns gives 1.5, then
      // 2, then column 1. The left edge gives -1, which the clamp lifts to 0.
      const float u = std::clamp((in.position[0] + 1.0f) / 2.0f, 0.0f, 1.0f);
      const float v = std::clamp((1.0f - in.position[1]) / 2.0f, 0.0f, 1.0f);
      // NaN positions clamp to NaN; the casts below must not see them.
      const float cu = std::ceil(u * static_cast<float>(columns)) - 1.0f;
      const float cv = std::ceil(v * static_cast<float>(rows)) - 1.0f;
      const int column = std::isnan(cu) ? 0 : std::clamp(static_cast<int>(cu), 0, columns - 1);
      const int row = std::isnan(cv) ? 0 : std::clamp(static_cast<int>(cv), 0, rows - 1);
      const int index = std::clamp(column + row * columns, 0, 255);
      const auto cell = static_cast<std::uint8_t>(std::min(index + 1, 255));
      st.accumulator[0] += delta[0];
      st.accumulator[1] += delta[1];
      std::array<float, 2> stick{};
      for (int a = 0; a < 2; ++a) {
        // Only the result is clamped, so travel beyond the radius must be undone before the stick
        // leaves full deflection.
        stick[a] = std::clamp(st.accumulator[a] / radius, -1.0f, 1.0f);
        if ((invert[a] & 1) != 0) stick[a] = -stick[a];
      }
      if (f == 0) {
        out.cell1_valid = 1;
        out.cell1 = cell;
        out.stick1 = stick;
      } else {
        out.cell2_valid = 1;
        out.cell2 = cell;
        out.stick2 = stick;
      }
      continue;
    }
    // Mouse: the second finger moves it only while the first is up.
    if (f == 0 || !input.fingers[0].down) {
      out.mouse = {delta[0] * config.sensitivity[0], delta[1] * config.sensitivity[1]};
    }
  }
  return out;
}

}  // namespace tavix::graph
