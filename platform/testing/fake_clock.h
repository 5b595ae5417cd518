// A monotonic clock that stands still until a test moves it.
#pragma once

#include <chrono>

#include "pivora/platform/timers.h"

namespace pivora::platform::testing {

class FakeClock final : public MonotonicClock {
 public:
  MonoInstant now() override { return t; }
  MonoInstant t{std::chrono::seconds(100)};
};

}  // namespace pivora::platform::testing
