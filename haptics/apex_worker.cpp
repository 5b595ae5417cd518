/*
 * Carries one haptic run from opening the device to putting its motors back, and starts the thread
 * that does it. `run` opens the transport, wraps it in a session, has `set_up` check the device
 * and switch its motors, lets `stream` send packets, then restores the motors however streaming
 * ended. Failures come back as values up to `run_apex_haptics`, which turns them, or an exception,
 * into the record's final state. In this code no device traffic happens while the shared record's
 * lock is held, so the audio and settings side is not kept waiting by the device.
 */
#include "haptics/apex_worker.h"

#include <algorithm>
#include <array>
#include <deque>

#include "haptics/apex_session.h"
#include "haptics/apex_signal.h"

namespace pivora::haptics {

namespace {

using codec::Error;
using namespace std::chrono_literals;

constexpr auto kPacketPeriod = 8ms;
// Looked at once per packet: with packets on time, an unanswered probe is noticed after 38
// periods, at 304 ms.
constexpr auto kProbeTimeout = 300ms;
constexpr auto kHeartbeatPeriod = 500ms;
// Bounds the reports read per packet, so a device that keeps sending cannot hold up the samples.
constexpr int kReplyReads = 128;

// Two failures as one text: the first, the joint, then the second, each with its causes.
Error joined(const Error& first, const char* joint, const Error& second) {
  return Error(first.render() + joint + second.render());
}

std::expected<void, Error> fail(const char* text) {
  return std::unexpected(Error(text));
}

// Checks the device and puts its motors into streaming mode.
std::expected<void, Error> set_up(ApexSession& session,
                                  const std::optional<std::vector<std::uint8_t>>& expected) {
  // The check below reads up to index 24, hence 25 bytes.
  auto info = apex_command(session, kApexDeviceInfo, {}, 25, false, true);
  if (!info) return std::unexpected(info.error());
  const auto& d = *info;
  // Byte 24 counts only by its top bit: 0x80 passes, 0x7F is refused.
  if ((d[0] != 0x96 && d[0] != 0x98) || d[1] >= 2 || (d[24] & 0x80) == 0) {
    return fail(kApexUnsupportedGrips);
  }
  auto identity = apex_command(session, kApexIdentity, {}, kApexIdentityBytes, false, true);
  if (!identity) return std::unexpected(identity.error());
  session.identity = std::move(*identity);
  // An all-zero identity could not tell one device from another, and the heartbeat relies on that
  // comparison.
  if (std::all_of(session.identity.begin(), session.identity.end(),
                  [](std::uint8_t b) { return b == 0; })) {
    return fail("APEX returned an empty device identity");
  }
  // Vector comparison includes the length, so a shorter expected identity is refused as well.
  // Without an expectation, any identity that got this far is accepted.
  if (expected && *expected != session.identity) {
    return fail("APEX identity changed; select the intended controller again");
  }
  auto slot = apex_command(session, kApexProfileSlot, {}, 11, false, true);
  if (!slot) return std::unexpected(slot.error());
  if ((*slot)[0] > 3) return fail("Invalid APEX profile slot");
  session.profile_slot = (*slot)[0];
  // Only a check: it proves that the motors can be put back later.
  auto map = read_apex_motor_profile(session, true);
  if (!map) return std::unexpected(map.error());
  if (auto plan = plan_motor_restore(*map); !plan) return std::unexpected(plan.error());
  // Last look at the stop flag before the motors are touched. A later stop goes through `stream`
  // and the regular restore.
  if (session.stop->load()) return fail("Haptic setup cancelled");
  // Set before the first write, because a write that fails may still have reached the motors and
  // must be undone.
  session.motors_configured = true;
  const std::array<std::uint8_t, 3> first{0x01, 0x02, 0x00};
  const std::array<std::uint8_t, 5> second{0x01, 0x12, 0x02, 0x40, 0x00};
  auto written = session.transport.write_frame(build_apex_frame(kApexMotorMode, first));
  if (written) written = session.transport.write_frame(build_apex_frame(kApexMotorMode, second));
  if (!written) {
    if (auto restored = restore_apex_motors(session); !restored) {
      return std::unexpected(
          joined(written.error(), "; partial setup restoration failed: ", restored.error()));
    }
    return std::unexpected(written.error());
  }
  return {};
}

// Reads what the device answered since the last packet; only the reply to the pending probe
// counts.
std::expected<void, Error> take_replies(ApexSession& session) {
  for (int i = 0; i < kReplyReads; ++i) {
    auto data = session.transport.read_report(0);
    if (!data) return std::unexpected(data.error());
    // A report with another id also comes back empty and ends this round; whatever is left is read
    // with the next packet.
    if (data->empty()) break;
    // Without a pending probe the reports are still drained, so that old ones do not pile up in
    // front of the next answer.
    if (!session.pending_probe) continue;
    const std::uint8_t command = session.pending_probe->command;
    const std::size_t length = command == kApexIdentity ? kApexIdentityBytes : 11;
    auto reply = parse_apex_reply(*data, command, length, false);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) continue;
    const auto payload = **reply;
    if (command == kApexIdentity) {
      if (!std::equal(payload.begin(), payload.end(), session.identity.begin(),
                      session.identity.end())) {
        // Another device now: nothing more may be sent to it, not even the restore.
        session.motors_configured = false;
        return fail("APEX identity changed during haptic output");
      }
      // The slot is asked for as soon as the identity is confirmed. The new probe gets its own
      // send time and so its own full timeout.
      if (auto w = session.transport.write_frame(build_apex_frame(kApexProfileSlot, {})); !w) {
        return w;
      }
      session.pending_probe = ApexProbe{kApexProfileSlot, session.clock->now()};
    } else {
      // `motors_configured` stays set here: it is still the same device, so the restore may write
      // to it.
      if (payload[0] != session.profile_slot) {
        return fail("APEX profile changed; restart haptic output");
      }
      session.pending_probe.reset();
    }
  }
  return {};
}

// Keeps at most one probe under way: it either watches the pending one or, when due, sends the
// next. It runs after `take_replies`, so an answer that has already arrived counts before the
// timeout is judged.
std::expected<void, Error> heartbeat(ApexSession& session, MonoInstant now) {
  if (session.pending_probe) {
    if (now - session.pending_probe->sent >= kProbeTimeout) {
      return fail("APEX identity heartbeat timed out");
    }
    return {};
  }
  if (now < session.next_heartbeat) return {};
  if (auto w = session.transport.write_frame(build_apex_frame(kApexIdentity, {})); !w) return w;
  session.pending_probe = ApexProbe{kApexIdentity, now};
  session.next_heartbeat = now + kHeartbeatPeriod;
  return {};
}

// The packet loop; returns how streaming ended (a clean stop or the failure met).
std::expected<void, Error> stream(ApexSession& session, const std::atomic<bool>& stop,
                                  const WorkerShared& worker, const HapticTiming& timing) {
  HapticShared& shared = *worker.shared;
  platform::MonotonicClock& clock = *timing.clock;
  std::unique_ptr<platform::HighResolutionTimer> timer =
      timing.open_timer ? timing.open_timer() : nullptr;
  ApexSignalConverter converter(worker.generation->load());
  MonoInstant deadline = clock.now();
  std::deque<PcmChunk> taken;
  while (!stop.load()) {
    const MonoInstant now = clock.now();
    bool active = false;
    float gain = 0.0f;
    std::array<float, 2> levels{};
    {
      std::lock_guard lock(shared.lock);
      // `taken` is empty here, so the swap leaves an empty queue behind and the conversion can run
      // without the lock.
      taken.swap(shared.queue);
      shared.queued_bytes = 0;
      active = shared.enabled && now - shared.settings_time < kHapticSettingsLifetime;
      gain = shared.gain;
      levels = shared.levels;
    }
    const std::uint64_t generation = worker.generation->load();
    ApexPacket packet =
        converter.packet_step(now, taken, active, gain, levels, generation, deadline);
    taken.clear();
    // A stop or a new generation that arrives during the conversion silences this packet. It is
    // still sent, which keeps the pace.
    if (stop.load() || worker.generation->load() != generation) packet.pairs.fill({0.0f, 0.0f});

    // Replies come first, so a changed identity ends the run before this pass writes anything
    // more.
    if (auto ok = take_replies(session); !ok) return ok;
    if (auto ok = heartbeat(session, now); !ok) return ok;
    if (auto w = session.transport.write_frame(
            build_apex_frame(kApexHapticSamples, encode_apex_packet(packet.pairs)));
        !w) {
      return w;
    }
    {
      std::lock_guard lock(shared.lock);
      // Reached only after a successful write, so a failed packet is not counted.
      shared.state = active ? "streaming" : "paused";
      shared.sent_packets += 1;
      shared.dropped_frames += packet.dropped;
      shared.underrun_samples += packet.underrun;
      shared.clipped_samples += packet.clipped;
      // Adds what the converter still holds to what was queued since the swap.
      shared.queued_ms = converter.queued_output() + shared.queued_bytes / kPcmBytesPerMs;
    }
    // A late loop does not catch up: the next packet is due a period from now.
    deadline += kPacketPeriod;
    const MonoInstant current = clock.now();
    // With a deadline moved to 24 ms and the clock already at 30, the next packet is due at 38. On
    // time, deadlines stay 8 ms apart, so small oversleeps do not add up.
    if (deadline <= current) deadline = current + kPacketPeriod;
    // The plain sleep also steps in when the timer reports failure.
    if (!timer || !timer->sleep_until(deadline)) timing.sleep_until(deadline);
  }
  return {};
}

// The whole run: open, set up, stream, restore. The session restores the motors (ignoring the
// outcome) and closes the device whenever it is discarded, also on a fault.
std::expected<void, Error> run(const std::optional<std::vector<std::uint8_t>>& expected,
                               const ApexBackend& backend, const std::atomic<bool>& stop,
                               const WorkerShared& worker, const HapticTiming& timing) {
  auto transport = backend.open();
  if (!transport) return std::unexpected(transport.error());
  ApexSession session(std::move(*transport), stop, *timing.clock);
  if (auto ok = set_up(session, expected); !ok) return ok;
  {
    HapticShared& shared = *worker.shared;
    std::lock_guard lock(shared.lock);
    // Published only after the whole set-up passed, so a refused device leaves no identity in the
    // record.
    shared.identity = session.identity;
    // Audio from before the set-up is stale.
    shared.queue.clear();
    shared.queued_bytes = 0;
  }
  auto streamed = stream(session, stop, worker, timing);
  // Called here, not left to the session's end, so that a failed restore can be reported.
  auto restored = restore_apex_motors(session);
  if (!streamed && !restored) {
    return std::unexpected(
        joined(streamed.error(), "; motor restoration failed: ", restored.error()));
  }
  // A clean stop with motors not put back is still an error.
  if (!restored) return restored;
  return streamed;
}

}  // namespace

HapticTiming system_haptic_timing() {
  // `stream` calls the timer function, so both calls in it run on the worker's thread.
  return HapticTiming{&platform::system_monotonic_clock(),
                      [] {
                        platform::set_minimal_timer_slack();
                        return platform::create_high_resolution_timer();
                      },
                      [](MonoInstant deadline) { platform::sleep_until(deadline); }};
}

void run_apex_haptics(const std::optional<std::vector<std::uint8_t>>& expected_identity,
                      const ApexBackend& backend, const std::atomic<bool>& stop,
                      const WorkerShared& worker, const HapticTiming& timing) {
  std::optional<Error> failure;
  bool panicked = false;
  // An exception leaving a thread's function would end the process. On its way here it discards
  // the session, which attempts the restore.
  try {
    if (auto ok = run(expected_identity, backend, stop, worker, timing); !ok) {
      failure = std::move(ok.error());
    }
  } catch (...) {
    panicked = true;
  }
  apply_haptic_settings(*worker.shared, *worker.generation, false, 0.0f, {0.0f, 0.0f});
  HapticShared& shared = *worker.shared;
  std::lock_guard lock(shared.lock);
  shared.queued_ms = 0;
  if (panicked) {
    shared.state = "error";
    shared.error = kApexPanicked;
  } else if (failure) {
    shared.state = "error";
    shared.error = failure->render();
  } else {
    // An error already in the record is left as it is.
    shared.state = "stopped";
  }
}

std::expected<HapticWorker, codec::Error> HapticWorker::start_apex(
    ApexBackend backend, std::optional<std::vector<std::uint8_t>> expected_identity) {
  return start_apex(std::move(backend), std::move(expected_identity), system_haptic_timing());
}

std::expected<HapticWorker, codec::Error> HapticWorker::start_apex(
    ApexBackend backend, std::optional<std::vector<std::uint8_t>> expected_identity,
    const HapticTiming& timing) {
  // The thread's function owns the backend and the expected identity. `timing` is copied, but its
  // clock is only pointed to and must outlive the worker.
  return spawn("apex-haptics", new_worker_status(*timing.clock),
               [backend = std::move(backend), expected = std::move(expected_identity),
                timing](const HapticWorkerContext& context) {
                 run_apex_haptics(expected, backend, *context.stop, context.worker, timing);
               });
}

}  // namespace pivora::haptics
