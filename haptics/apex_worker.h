// The APEX haptic worker: opens the selected APEX 6 Pro's vendor interface, checks that it is
// the expected device with grips that can play haptics, switches the motors to streaming, then
// sends one packet of 8 motor samples every 8 ms from the game's haptic audio until it is told
// to stop or the device fails. While streaming it keeps probing the device's identity and active
// profile slot; it always ends by putting the motors back into the modes of the device's own
// profile. Everything it has to say reaches the engine through the shared record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "haptics/apex_transport.h"
#include "haptics/haptic_worker.h"
#include "pivora/platform/timers.h"

namespace pivora::haptics {

// The worker's time: its clock, the high-resolution timer its loop sleeps on (may give null),
// and the sleep used without one. Tests inject a fake clock whose sleeps move it.
struct HapticTiming {
  platform::MonotonicClock* clock = nullptr;
  std::function<std::unique_ptr<platform::HighResolutionTimer>()> open_timer;
  std::function<void(MonoInstant)> sleep_until;
};

// The process's clock, the system's high-resolution timer and ordinary sleeps.
HapticTiming system_haptic_timing();

// Texts the engine shows for a worker that ended.
inline constexpr const char* kApexUnsupportedGrips =
    "Selected APEX does not report supported Pro linear grips over USB/receiver";
inline constexpr const char* kApexPanicked =
    "Haptic worker panicked; motor restoration is unconfirmed";

// The worker thread's body. `expected_identity`: the 16 bytes the device must report (none:
// any). Its outcome is the record's final state and error.
void run_apex_haptics(const std::optional<std::vector<std::uint8_t>>& expected_identity,
                      const ApexBackend& backend, const std::atomic<bool>& stop,
                      const WorkerShared& worker, const HapticTiming& timing);

}  // namespace pivora::haptics
