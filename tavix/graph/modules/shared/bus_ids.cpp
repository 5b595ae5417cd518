/*
 * Merges a signal into a bank's pin by comparing magnitudes, leaving the bank untouched when the
 * new one loses.
 */
#include "tavix/graph/modules/shared/bus_ids.h"

#include <cmath>

namespace tavix::graph {

namespace {

float signal_strength(const core::Signal& s) {
  if (s.is_vec2()) {
    const core::Vec2 v = s.vec2_value();
    return std::sqrt(v.x * v.x + v.y * v.y);
  }
  return std::fabs(s.as_f32());
}

}  // namespace

void write_if_stronger(core::SignalBank& bank, core::PinId pin, core::Signal signal) {
  if (const core::Signal* stored = bank.get(pin)) {
    // Ties return here too, so 0.5 written over a stored -0.5 leaves -0.5.
    if (signal_strength(*stored) >= signal_strength(signal)) return;
  }
  bank.set(pin, signal);
}

}  // namespace tavix::graph
