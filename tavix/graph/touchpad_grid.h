// The touchpad of the compatibility node: each finger gives a grid cell and a virtual stick
// deflection that follows its travel (grid-and-stick mode), or moves the mouse (mouse mode).
#pragma once

#include <array>
#include <cstdint>

namespace tavix::graph {

struct TouchpadGridConfig {
  std::array<float, 2> sensitivity{1.0f, 1.0f};  // mouse mode: factor on the finger motion
  float stick_radius = 1.0f;  // pixels of travel for a full deflection; at least 1e-6
  std::uint8_t columns = 1;   // 0 counts as 1, more than 25 as 25
  std::uint8_t rows = 1;
  std::uint8_t mode = 0;  // 0 grid and stick, 1 mouse, 2 and 3 nothing here; above 3 as 1
};

struct TouchpadFinger {
  std::array<float, 2> position{};  // -1..1, y up
  bool down = false;
};

struct TouchpadGridInput {
  std::array<TouchpadFinger, 2> fingers;
};

struct TouchpadGridState {
  struct Finger {
    std::array<float, 2> last{};
    std::array<float, 2> accumulator{};  // pixels, not clamped
    bool was_down = false;
  };
  std::array<Finger, 2> fingers;
};

struct TouchpadGridOutput {
  std::uint8_t cell1_valid = 0;
  std::uint8_t cell1 = 0;  // 1-based
  std::uint8_t cell2_valid = 0;
  std::uint8_t cell2 = 0;
  std::array<float, 2> stick1{};
  std::array<float, 2> stick2{};
  std::array<float, 2> mouse{};
};

// invert: one byte per axis, bit 0 negates that axis of the sticks. Cells past the 255th (an
// index above 254) report 255: the number is 8 bits wide and must not wrap to 0.
TouchpadGridOutput touchpad_grid_step(TouchpadGridState& state, const TouchpadGridConfig& config,
                                      const TouchpadGridInput& input,
                                      std::array<std::uint8_t, 2> invert);

}  // namespace tavix::graph
