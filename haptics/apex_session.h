// One run of the APEX haptic worker against its device: the command transaction (drain, write,
// wait up to 300 ms for the matching reply), the motor map read of the active profile slot, and
// the restore that puts the motors back into that profile's modes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "codec/error_chain.h"
#include "haptics/apex_protocol.h"
#include "haptics/apex_transport.h"
#include "pivora/platform/timers.h"

namespace pivora::haptics {

struct ApexProbe {
  std::uint8_t command = 0;  // kApexIdentity or kApexProfileSlot
  platform::MonoInstant sent{};
};

struct ApexSession {
  ApexSession(ApexTransport t, const std::atomic<bool>& stop_flag, platform::MonotonicClock& c)
      : transport(std::move(t)),
        stop(&stop_flag),
        clock(&c),
        next_heartbeat(c.now() + std::chrono::milliseconds(500)) {}
  ApexSession(const ApexSession&) = delete;
  ApexSession& operator=(const ApexSession&) = delete;
  // Puts the motors back (when they were configured), ignoring the outcome, then closes the
  // transport.
  ~ApexSession();

  ApexTransport transport;
  const std::atomic<bool>* stop;  // cancels the waits of cancellable commands
  platform::MonotonicClock* clock;
  std::vector<std::uint8_t> identity;  // read at setup
  platform::MonoInstant next_heartbeat;
  std::optional<ApexProbe> pending_probe;
  bool motors_configured = false;
  std::uint8_t profile_slot = 0;
};

// Drains what the device sent unasked, writes the command and waits for its reply. Errors:
// transport failures, those of `parse_apex_reply`, "APEX command <cmd> timed out" and, when
// `cancellable`, "Haptic setup cancelled".
std::expected<std::vector<std::uint8_t>, codec::Error> apex_command(
    ApexSession& session, std::uint8_t command, std::span<const std::uint8_t> payload,
    std::size_t reply_length, bool raw, bool cancellable);

// The 64-byte motor map of the active profile slot. Errors: those of `apex_command`, "Invalid
// APEX motor profile slot", "Invalid APEX motor RAM reply".
std::expected<std::vector<std::uint8_t>, codec::Error> read_apex_motor_profile(ApexSession& session,
                                                                               bool cancellable);

// Puts the motors back into the modes of the device's own profile, once: nothing when the
// motors are not configured. Returns the first failure met ("APEX identity changed before motor
// restore" among them).
std::expected<void, codec::Error> restore_apex_motors(ApexSession& session);

}  // namespace pivora::haptics
