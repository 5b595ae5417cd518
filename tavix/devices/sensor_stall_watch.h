// Notices a motion sensor that keeps repeating the very same reading, which some controllers do
// when their sensor stream stalls, and asks for a sensor restart at a falling pace.
#pragma once

#include <array>
#include <cstdint>

#include "tavix/devices/clock.h"

namespace tavix::devices {

class SensorStallWatch {
 public:
  explicit SensorStallWatch(Instant now);

  // Gyro x, y, z then accelerometer x, y, z. True when the sensors should be restarted now.
  bool observe(const std::array<float, 6>& values, Instant now);

  std::uint32_t restart_count() const { return restarts_; }

 private:
  std::array<std::uint32_t, 6> last_;  // exact bit patterns
  Instant first_seen_;
  Instant next_restart_;
  std::uint32_t restarts_ = 0;
};

}  // namespace tavix::devices
