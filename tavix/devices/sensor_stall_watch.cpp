#include "tavix/devices/sensor_stall_watch.h"

#include <bit>
#include <limits>

namespace tavix::devices {

SensorStallWatch::SensorStallWatch(Instant now) : first_seen_(now), next_restart_(now) {
  // NaN patterns, so that the first reading never counts as a repeat.
  last_.fill(std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()));
}

bool SensorStallWatch::observe(const std::array<float, 6>& values, Instant now) {
  std::array<std::uint32_t, 6> bits;
  for (std::size_t i = 0; i < 6; ++i) bits[i] = std::bit_cast<std::uint32_t>(values[i]);
  if (bits != last_) {
    last_ = bits;
    first_seen_ = now;
    next_restart_ = now;
    restarts_ = 0;
    return false;
  }
  using std::chrono::milliseconds;
  if (now - first_seen_ < milliseconds(500) || now < next_restart_) return false;
  ++restarts_;
  next_restart_ = now + (restarts_ < 5 ? milliseconds(1000) : milliseconds(10000));
  return true;
}

}  // namespace tavix::devices
