// Clamps of numeric node parameters and state slots read outside a parameter table (whose rows
// clamp on their own, reading a NaN as the default). Parameters and stored state can hold any
// float, NaN included; a NaN takes the lower bound, so a bad value settles on a defined setting
// instead of spreading through the module's state.
#pragma once

#include <cstddef>
#include <vector>

namespace tavix::graph {

constexpr float clamp_param(float v, float lo, float hi) {
  return v > hi ? hi : (v >= lo ? v : lo);
}

constexpr float at_least(float v, float lo) {
  return v >= lo ? v : lo;
}

// Grows a state list with zeros to at least n entries; it never shrinks.
inline void grow_slots(std::vector<float>& slots, std::size_t n) {
  if (slots.size() < n) slots.resize(n, 0.0f);
}

}  // namespace tavix::graph
