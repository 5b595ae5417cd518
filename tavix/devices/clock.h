// The time source of the input session (sensor stall watch, light pacing, settling after load),
// injectable so that tests run on a clock they control.
#pragma once

#include <chrono>

namespace tavix::devices {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The monotonic clock of the process.
Clock& system_clock();

}  // namespace tavix::devices
