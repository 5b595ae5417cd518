// Waiting in tests for something another thread or process does: the test polls for the state it
// expects, and the limit only bounds a test that would otherwise hang. The limit is generous, so
// that a loaded machine (several sanitizer test programs on two cores) passes as an idle one does;
// a test never sleeps a fixed time in the hope that the other side has finished meanwhile.
#pragma once

#include <chrono>
#include <thread>

namespace pivora::platform::testing {

// The outer limit of a wait for an event that normally comes within milliseconds.
inline constexpr std::chrono::milliseconds kEventLimit{30'000};

// Whether `condition` holds, checked at once and then every millisecond until it does or `limit`
// has passed on the real clock (checked once more at the end).
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (static_cast<bool>(condition())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<bool>(condition());
}

}  // namespace pivora::platform::testing
