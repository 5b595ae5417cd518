/*
 * Tests the worker by comparing the exact order of commands it writes, the final shared record and
 * the time that passed. Most tests use a `Rig`, which runs the worker's body on the test's own
 * thread against a scripted device and a fake clock; hooks on written frames change the device,
 * the settings or the stop flag at a chosen moment. Two more tests cover opening the backend
 * through a library lookup, and one real worker thread on the real clock.
 */
#include "haptics/apex_worker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <thread>

#include "haptics/apex_signal.h"
#include "haptics/testing/fake_apex.h"
#include "haptics/testing/stub_apex.h"
#include "tavix/devices/testing.h"

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::apex_reply;
using testing::FakeApex;

// The worker run on the test's thread against the in-process device, on fake time: reads that
// wait and the loop's sleeps move the clock.
struct Rig {
  // `open_timer` stays unset, so the loop takes the plain sleep and no real time is spent. The
  // sleep holds a pointer to this object, so a rig must stay where it was made.
  Rig() {
    timing.clock = &clock;
    timing.sleep_until = [this](MonoInstant deadline) {
      if (deadline > clock.t) clock.t = deadline;
      // A worker that never ends would hang the test.
      if (clock.t - start > 60s) stop = true;
    };
  }

  // Runs the worker; it is stopped once `packets` haptic packets were written, unless it ends
  // by itself first.
  records::HapticStatus run(std::size_t packets = 3) {
    // A hook set earlier by the test runs first, so it sees the stop flag as it was before this
    // packet.
    auto previous = device.on_frame;
    device.on_frame = [this, packets, previous](FakeApex& d, const ApexFrame& f) {
      if (previous) previous(d, f);
      // The flag is raised during the write of the last wanted packet. The loop still counts that
      // packet and sleeps once more, then ends, so exactly `packets` are sent.
      if (f[2] == kApexHapticSamples && d.count(kApexHapticSamples) >= packets) stop = true;
    };
    run_apex_haptics(expected, device.backend(), stop, worker, timing);
    return haptic_status(*worker.shared);
  }

  // The commands written, as hexadecimal bytes separated by spaces.
  std::string commands() const {
    std::string out;
    // Byte 2 of a frame is its command.
    for (const ApexFrame& f : device.frames)
      out += testing::hex_bytes(std::span(f).subspan(2, 1)) + " ";
    return out;
  }

  // Runs `action` once, when the frame with this command is written for the `nth` time.
  void on(std::uint8_t command, std::size_t nth, std::function<void(FakeApex&)> action) {
    // Hooks stack: each calls the one before it, then checks its own condition. The lambda copies
    // all it needs, since it outlives this call.
    auto previous = device.on_frame;
    device.on_frame = [=](FakeApex& d, const ApexFrame& f) {
      if (previous) previous(d, f);
      if (f[2] == command && d.count(command) == nth) action(d);
    };
  }

  // Members are initialized in the order written, and `start`, `device` and `worker` all use the
  // clock, so it has to come first.
  platform::testing::FakeClock clock;
  MonoInstant start = clock.t;
  FakeApex device{clock};
  std::atomic<bool> stop{false};
  WorkerShared worker = new_worker_status(clock);
  HapticTiming timing;
  std::optional<Bytes> expected;
};

// Device info, identity and slot, then the motor profile read (a1 and four a3), then the two
// motor-mode writes.
const std::string kSetup = "01 04 a1 a1 a3 a3 a3 a3 53 53 ";
// Begins by asking for the identity, before any motor-mode frame. The profile is read again here;
// the plan made in the set-up is not reused.
const std::string kRestore = "04 53 53 a1 a3 a3 a3 a3 53 53 53 53 ";

TEST(ApexWorker, StreamsBetweenSetupAndRestore) {
  Rig rig;
  // Expecting the device's own identity must pass the comparison.
  rig.expected = rig.device.identity;
  const records::HapticStatus status = rig.run(3);
  EXPECT_EQ(status, (records::HapticStatus{"stopped", 0, 3, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(rig.commands(), kSetup + "57 57 57 " + kRestore);
  const auto modes = rig.device.frames_of(kApexMotorMode);
  EXPECT_EQ(modes[0], build_apex_frame(0x53, Bytes{0x01, 0x02, 0x00}));
  EXPECT_EQ(modes[1], build_apex_frame(0x53, Bytes{0x01, 0x12, 0x02, 0x40, 0x00}));
  EXPECT_EQ(rig.worker.shared->identity, rig.device.identity);
  // Settings were never switched on in this test; the end of a run must leave them off too.
  EXPECT_FALSE(rig.worker.shared->enabled);
  EXPECT_EQ(rig.device.closes, rig.device.opens);
  // The packets are 8 ms apart.
  EXPECT_EQ(rig.clock.t - rig.start, 24ms) << "set-up replies came at once";
}

// Each case spoils one thing before the run and names the error it must cause. All of them must
// end before the first motor-mode frame.
TEST(ApexWorker, SetupRefusalsWriteNothingToTheMotors) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string error;
  };
  const std::string kGrips = kApexUnsupportedGrips;
  // The first three sit right at the limits of the check: 0x97 lies between the two accepted
  // types, 2 is the first refused connection value, and 0x7F sets every bit except the one tested.
  const Case cases[] = {
      {"device type", [](Rig& r) { r.device.info[0] = 0x97; }, kGrips},
      {"connection", [](Rig& r) { r.device.info[1] = 2; }, kGrips},
      {"grips", [](Rig& r) { r.device.info[24] = 0x7F; }, kGrips},
      {"empty identity", [](Rig& r) { r.device.identity.assign(16, 0); },
       "APEX returned an empty device identity"},
      {"another identity",
       [](Rig& r) {
         r.expected = r.device.identity;
         // One changed bit in the last byte is enough, so the whole identity has to be compared.
         r.expected->back() ^= 1;
       },
       "APEX identity changed; select the intended controller again"},
      {"shorter identity expected",
       [](Rig& r) { r.expected = Bytes(r.device.identity.begin(), r.device.identity.end() - 1); },
       "APEX identity changed; select the intended controller again"},
      {"profile slot", [](Rig& r) { r.device.slot = 4; }, "Invalid APEX profile slot"},
      {"motor mode", [](Rig& r) { r.device.motor_map[23] = 2; }, "Unsupported APEX motor mode"},
      {"motor map", [](Rig& r) { r.device.motor_map[0] = 3; }, "Unsupported APEX motor map"},
      {"silent device", [](Rig& r) { r.device.silent = {kApexDeviceInfo}; },
       "APEX command 0x1 timed out"},
      {"refused identity",
       [](Rig& r) {
         r.on(kApexIdentity, 1, [](FakeApex& d) {
           // The device has already queued its normal answer when the hook runs; it is replaced by
           // one that refuses the command.
           d.reports.clear();
           d.queue_report(Bytes{0x5A, 0xA5, 0x04, 0x00, 0x00, 0x01, 0x05});
         });
       },
       "APEX refused command 0x4"},
      {"lost device", [](Rig& r) { r.device.lost = true; }, "APEX HID connection lost"},
      {"closed interface", [](Rig& r) { r.device.open_fails = true; },
       "Cannot open selected APEX HID interface"},
      {"another interface",
       [](Rig& r) {
         // Opening succeeds here and the descriptor is what gets refused, so the check on closes
         // below also covers a handle given up inside `open`.
         r.device.descriptor = {0x05, 0x01, 0xA1, 0x01, 0xC0};
       },
       "Select the APEX vendor HID interface for haptics"},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.arrange(rig);
    const records::HapticStatus status = rig.run();
    EXPECT_EQ(status.state, "error") << c.name;
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_EQ(status.sent_packets, 0u) << c.name;
    EXPECT_EQ(rig.device.count(kApexMotorMode), 0u) << c.name << ": " << rig.commands();
    // The identity is published only after a complete set-up.
    EXPECT_FALSE(rig.worker.shared->identity) << c.name;
    EXPECT_EQ(rig.device.closes, rig.device.opens) << c.name;
  }
}

TEST(ApexWorker, AFailedSetupWriteRestoresWhatWasConfigured) {
  // The second motor-mode write is the tenth write; the restore puts the motors back.
  Rig restored;
  // Eight questions and the first motor-mode write come before it: 8 + 1 + 1 = 10.
  restored.device.fail_write = 10;
  records::HapticStatus status = restored.run();
  EXPECT_EQ(status.error, "APEX HID write failed or was incomplete (-1)");
  // The failed write is not among the recorded frames, so a single 53 stands before the restore.
  EXPECT_EQ(restored.commands(), "01 04 a1 a1 a3 a3 a3 a3 53 " + kRestore);

  // When the restore fails too, both are told.
  Rig unrestored;
  unrestored.device.fail_write = 10;
  // Silenced only now, because the set-up itself needs an identity answer. The one left unanswered
  // is the restore's.
  unrestored.on(kApexMotorMode, 1, [](FakeApex& d) { d.silent.insert(kApexIdentity); });
  status = unrestored.run();
  EXPECT_EQ(status.error,
            "APEX HID write failed or was incomplete (-1); partial setup restoration failed: "
            "APEX command 0x4 timed out");
  // Nothing follows the 04: without a confirmed identity the restore writes no motor mode.
  EXPECT_EQ(unrestored.commands(), "01 04 a1 a1 a3 a3 a3 a3 53 04 ");
}

TEST(ApexWorker, StopWhileASetupCommandWaitsCancelsIt) {
  Rig waiting;
  waiting.device.silent = {kApexDeviceInfo};
  // The stop arrives with the question that will never be answered, so only a wait that watches
  // the flag can end early.
  waiting.on(kApexDeviceInfo, 1, [&](FakeApex&) { waiting.stop = true; });
  records::HapticStatus status = waiting.run();
  EXPECT_EQ(status.error, "Haptic setup cancelled");
  // Far less than a command's timeout, which shows that the wait was cut short and did not run
  // out.
  EXPECT_LE(waiting.clock.t - waiting.start, 5ms);
  EXPECT_EQ(waiting.commands(), "01 ");

  // A stop that comes while nothing waits is seen before the motors are touched.
  Rig late;
  // The fourth map read is the last question of the set-up and it is answered, so the stop is left
  // for the check just before the motor writes.
  late.on(kApexMotorMapRead, 4, [&](FakeApex&) { late.stop = true; });
  status = late.run();
  EXPECT_EQ(status.error, "Haptic setup cancelled");
  EXPECT_EQ(late.device.count(kApexMotorMode), 0u);
}

TEST(ApexWorker, HeartbeatProbesIdentityThenSlotEveryHalfSecond) {
  Rig rig;
  std::vector<MonoInstant> probes;
  rig.device.on_frame = [&](FakeApex& d, const ApexFrame& f) {
    // Leaves out the set-up's identity question, asked before any packet, and the restore's, asked
    // after the stop.
    if (f[2] == kApexIdentity && d.count(kApexHapticSamples) > 0 && !rig.stop) {
      probes.push_back(rig.clock.t);
    }
  };
  const records::HapticStatus status = rig.run(200);  // 1.6 s
  EXPECT_EQ(status.state, "stopped");
  // Passes fall on multiples of 8 ms. After a probe at 504 ms the next is due at 1,004 and goes
  // out at 1,008, the third at 1,512; a fourth would fall after the 1,600 ms of the run.
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_GE(probes[0] - rig.start, 500ms);
  for (std::size_t i = 1; i < probes.size(); ++i) EXPECT_GE(probes[i] - probes[i - 1], 500ms);
  // Each identity probe answered is followed by a slot probe.
  std::string streamed = rig.commands().substr(kSetup.size());
  // Set-up and restore contain 04 and a1 themselves and would be miscounted, so both ends are cut
  // off.
  streamed = streamed.substr(0, streamed.size() - kRestore.size());
  std::size_t identity_probes = 0;
  for (std::size_t at = streamed.find("04 "); at != std::string::npos;
       at = streamed.find("04 ", at + 3)) {
    ++identity_probes;
    // Each command takes three characters, so 12 cover four commands. A probe is written ahead of
    // its pass's packet, and its answer is read in the following pass.
    EXPECT_EQ(streamed.substr(at, 12), "04 57 a1 57 ")
        << "the answer comes with the next packet, and the slot probe with it";
  }
  EXPECT_EQ(identity_probes, 3u);
}

TEST(ApexWorker, StreamingEndsOnDeviceChanges) {
  struct Case {
    const char* name;
    std::function<void(FakeApex&)> change;  // after the set-up
    std::string error;
    // Whether the complete restore sequence ends the written commands.
    bool restored;
  };
  // The change is made during the second motor-mode write, the last step of the set-up, so
  // streaming is the first to meet it. After an identity change nothing may be written to the
  // motors; after a slot change or a single failed write the restore must still run.
  const Case cases[] = {
      {"identity", [](FakeApex& d) { d.identity[3] ^= 0xFF; },
       "APEX identity changed during haptic output", false},
      {"profile slot", [](FakeApex& d) { d.slot = 2; },
       "APEX profile changed; restart haptic output", true},
      {"silence", [](FakeApex& d) { d.silent = {kApexIdentity}; },
       "APEX identity heartbeat timed out; motor restoration failed: APEX command 0x4 timed out",
       false},
      {"lost", [](FakeApex& d) { d.lost = true; },
       "APEX HID connection lost; motor restoration failed: APEX HID connection lost", false},
      {"write", [](FakeApex& d) { d.fail_write = d.writes + 3; },
       "APEX HID write failed or was incomplete (-1)", true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.on(kApexMotorMode, 2, c.change);
    MonoInstant ended{};
    // 1,000 packets would take 8 s, far longer than any of these failures needs to show.
    const records::HapticStatus status = rig.run(1'000);
    ended = rig.clock.t;
    EXPECT_EQ(status.state, "error") << c.name;
    EXPECT_EQ(status.error, c.error) << c.name;
    // The flag would be set only by the packet limit or the rig's 60 s guard.
    EXPECT_FALSE(rig.stop) << c.name << ": the worker ended by itself";
    const std::string written = rig.commands();
    // The length is compared first, since the subtraction would wrap around for a shorter text.
    const bool restore_written = written.size() >= kRestore.size() &&
                                 written.substr(written.size() - kRestore.size()) == kRestore;
    EXPECT_EQ(restore_written, c.restored) << c.name << ": " << written;
    if (!c.restored) {
      const auto last_packet = written.rfind("57 ");
      EXPECT_EQ(written.find("53 ", last_packet), std::string::npos)
          << c.name << ": no motor mode after streaming";
    }
    // Traced on the 8 ms grid: the probe leaves at 504 ms, the first pass at least 300 ms later is
    // at 808, and the restore's unanswered question adds 300, giving 1,108 ms.
    if (std::string(c.name) == "silence") {
      // The probe went out 500 ms in; 300 ms later the run ends (then the restore waits 300 ms).
      EXPECT_GE(ended - rig.start, 1'100ms) << c.name;
      EXPECT_LT(ended - rig.start, 1'120ms) << c.name;
    }
  }
}

TEST(ApexWorker, StaleSettingsSendSilentPausedPackets) {
  Rig rig;
  std::vector<std::string> states;
  std::vector<bool> silent;
  rig.device.on_frame = [&](FakeApex& d, const ApexFrame& f) {
    if (f[2] != kApexHapticSamples) return;
    const std::size_t n = d.count(kApexHapticSamples);
    // The state of the packet before; the engine ticks for the first 10 packets only.
    states.push_back(haptic_status(*rig.worker.shared).state);
    bool quiet = true;
    // The eight samples start at byte 5, three bytes each; a sample at rest is 0x80 throughout.
    for (std::size_t k = 0; k < 8; ++k) {
      quiet = quiet && f[5 + 3 * k] == 0x80 && f[6 + 3 * k] == 0x80 && f[7 + 3 * k] == 0x80;
    }
    silent.push_back(quiet);
    // Applied during packet n, so it first counts for packet n + 1.
    if (n <= 10)
      apply_haptic_settings(*rig.worker.shared, *rig.worker.generation, true, 1.0f, {1.0f, 1.0f});
  };
  apply_haptic_settings(*rig.worker.shared, *rig.worker.generation, true, 1.0f, {1.0f, 1.0f});
  const records::HapticStatus status = rig.run(40);
  EXPECT_EQ(status.state, "stopped");
  EXPECT_EQ(status.sent_packets, 40u);
  // Packets carry the tones while the engine ticks.
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_FALSE(silent[i]) << i;
    EXPECT_EQ(states[i], "streaming") << i;
  }
  // The last fresh settings (packet 10, at 72 ms) make packet 22 (at 168 ms) the last active.
  for (std::size_t i = 22; i < 40; ++i) {
    // Entry 22 is packet 23, sent at 176 ms and so 104 ms after the last settings: it is silent,
    // while the state read with it still belongs to packet 22.
    EXPECT_TRUE(silent[i]) << i;
    EXPECT_EQ(states[i], i == 22 ? "streaming" : "paused") << i;
  }
  // The levels alone produce the tones; no audio was queued, and the missing samples are counted.
  EXPECT_GT(status.underrun_samples, 0u) << "tones without audio";
}

TEST(ApexWorker, GameAudioReachesTheMotors) {
  Rig rig;
  HapticSink sink(rig.worker);
  std::vector<std::uint8_t> last_bytes;
  // Each packet the engine ticks and the game plays 8 ms of a constant haptic level.
  std::vector<std::uint8_t> block;
  // A frame is four 16-bit samples, low byte first: two of zero, then two of 0x4000, which is
  // 16,384 or half of full scale. 384 frames in 8 ms make 48,000 per second.
  for (int i = 0; i < 384; ++i) block.insert(block.end(), {0, 0, 0, 0, 0x00, 0x40, 0x00, 0x40});
  rig.device.on_frame = [&](FakeApex&, const ApexFrame& f) {
    if (f[2] != kApexHapticSamples) return;
    // Zero levels keep the tones out, so that what arrives at the motors comes from the audio
    // alone.
    apply_haptic_settings(*rig.worker.shared, *rig.worker.generation, true, 1.0f, {0.0f, 0.0f});
    // Queued during the write, so each block is picked up by the following pass.
    sink(block);
    // Overwritten by every packet, so the checks see the last one, when the constant level has had
    // time to settle.
    last_bytes.assign(f.begin() + 4, f.begin() + 29);
  };
  const records::HapticStatus status = rig.run(20);
  // The block played during the last packet counts as received, although no later packet carries
  // it.
  EXPECT_EQ(status.received_frames, 384u * 20);
  EXPECT_EQ(status.sent_packets, 20u);
  EXPECT_EQ(status.error, std::nullopt);
  ASSERT_EQ(last_bytes.size(), 25u);
  EXPECT_EQ(last_bytes[0], 0x98);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(last_bytes[1 + 3 * k], 0x80);
    // Half of full scale lands about halfway between the rest value 128 and the top value 255.
    EXPECT_EQ(last_bytes[2 + 3 * k], 191) << k;
    EXPECT_EQ(last_bytes[3 + 3 * k], 191) << k;
  }
}

TEST(ApexWorker, AFaultOnTheThreadIsReportedAsUnconfirmedRestore) {
  Rig rig;
  // Thrown from inside a device write, so it passes through `stream` and `run` while the session
  // is open.
  rig.on(kApexHapticSamples, 2, [](FakeApex&) { throw std::runtime_error("device model fault"); });
  const records::HapticStatus status = rig.run(10);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.error, kApexPanicked);
  EXPECT_EQ(status.queued_ms, 0u);
  // The discarded session still tried to put the motors back.
  const std::string written = rig.commands();
  // The restore did go through here, but its outcome is ignored while the session is discarded, so
  // the message may only call it unconfirmed.
  EXPECT_EQ(written.substr(written.size() - kRestore.size()), kRestore);
}

TEST(ApexWorker, ANormalStopKeepsTheLastError) {
  Rig rig;
  // A clean end writes the state and leaves the error field alone.
  rig.worker.shared->error = "an earlier note";
  const records::HapticStatus status = rig.run(2);
  EXPECT_EQ(status.state, "stopped");
  EXPECT_EQ(status.error, "an earlier note");
  EXPECT_EQ(status.queued_ms, 0u);
}

// The backend as the engine opens it from the loaded SDL library.
TEST(ApexBackendOpen, RefusesWhatIsNotAnApexVendorInterface) {
  const auto lookup = tavix::devices::library_lookup(tavix::devices::testing::stub_library());
  const std::string good = "\\\\?\\HID#VID_37D7&PID_2401&MI_02#7&1&0&0000";
  struct Case {
    const char* name;
    std::string path;
    std::uint16_t vendor;
    std::uint16_t product;
    std::optional<std::string> error;
  };
  const std::string kModel =
      "APEX audio haptics requires a supported APEX 6 Pro USB/receiver interface";
  const std::string kPath = "Select the physical APEX vendor HID interface";
  // The path has to fit as well as the ids, as the hidraw case shows. The padded paths meet the
  // length limit from both sides: 2,047 bytes pass and 2,048 do not. The zero byte is added as a
  // counted string, because a plain literal would end there; its reported position counts from 0.
  const Case cases[] = {
      {"usb", good, 0x37D7, 0x2401, std::nullopt},
      {"receiver", good, 0x37D7, 0x2502, std::nullopt},
      {"other product", good, 0x37D7, 0x2403, kModel},
      {"other vendor", good, 0x054C, 0x2401, kModel},
      {"not a device path", "/dev/hidraw3", 0x37D7, 0x2401, kPath},
      {"2047 bytes", good + std::string(2047 - good.size(), 'x'), 0x37D7, 0x2401, std::nullopt},
      {"2048 bytes", good + std::string(2048 - good.size(), 'x'), 0x37D7, 0x2401, kPath},
      {"zero byte", good + std::string(1, '\0') + "x", 0x37D7, 0x2401,
       "Invalid HID path: zero byte at position " + std::to_string(good.size())},
  };
  for (const Case& c : cases) {
    const auto backend = open_apex_backend(lookup, c.path, c.vendor, c.product);
    EXPECT_EQ(backend.has_value(), !c.error) << c.name;
    // Reading the error of a result that holds a value is undefined, so a wrong success is left to
    // the check above.
    if (c.error && !backend) {
      EXPECT_EQ(backend.error().render(), *c.error) << c.name;
    }
  }
  for (const auto& [name, value] :
       {std::pair{"PIVORA_DISABLE_PHYSICAL", ""}, std::pair{"SDL_JOYSTICK_HIDAPI", "0"}}) {
    ::setenv(name, value, 1);
    // The result is kept and the variable removed before anything is asserted, since a failed
    // assertion leaves the test at once and would pass the setting on to later tests.
    const auto disabled = open_apex_backend(lookup, good, 0x37D7, 0x2401);
    ::unsetenv(name);
    ASSERT_FALSE(disabled.has_value()) << name;
    EXPECT_EQ(disabled.error().render(), "Physical haptic backend is disabled");
  }
  ::setenv("SDL_JOYSTICK_HIDAPI", "1", 1);
  // Setting this variable is not what disables the backend: with "1" it still opens.
  EXPECT_TRUE(open_apex_backend(lookup, good, 0x37D7, 0x2401).has_value());
  ::unsetenv("SDL_JOYSTICK_HIDAPI");
  // A library that exports nothing: the error names the first function looked up.
  const auto missing = open_apex_backend(
      [](const char* name) -> std::expected<void*, std::string> {
        return std::unexpected(std::string("undefined symbol: ") + name);
      },
      good, 0x37D7, 0x2401);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().render(), "Load Pivora SDL3.dll: undefined symbol: SDL_hid_open_path");
}

// Once for real: a worker thread against the SDL stand-in's scripted device, on the real clock.
TEST(ApexWorkerThread, StreamsThroughTheSdlStandIn) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  using tavix::devices::testing::stub_control;
  tavix::devices::testing::reset_stub();
  const std::string path = "\\\\?\\HID#VID_37D7&PID_2502&MI_02#7&2&0&0000";
  testing::add_stub_apex(path);
  const Bytes identity = testing::stub_apex_identity();

  auto backend =
      open_apex_backend(tavix::devices::library_lookup(tavix::devices::testing::stub_library()),
                        path, 0x37D7, 0x2502);
  ASSERT_TRUE(backend.has_value()) << backend.error().render();
  auto worker = HapticWorker::start_apex(std::move(*backend), identity);
  ASSERT_TRUE(worker.has_value()) << worker.error().render();
  // A worker that gets stuck makes the checks fail after 10 s and does not hang the test.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (worker->status().sent_packets < 5 && std::chrono::steady_clock::now() < give_up) {
    // Repeated on every turn, because settings that are not refreshed go stale.
    worker->apply_settings(true, 1.0f, {0.5f, 0.5f});
    std::this_thread::sleep_for(2ms);
  }
  const std::string state = worker->status().state;
  // On the real clock a delayed test thread may let the settings expire, so a paused worker is
  // accepted too.
  EXPECT_TRUE(state == "streaming" || state == "paused") << state;
  EXPECT_EQ(worker->identity(), identity);
  // The log is read only after the stop, because the restore frames are written at the very end.
  const auto stopped = worker->stop();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().render();
  const records::HapticStatus status = worker->status();
  EXPECT_EQ(status.state, "stopped");
  EXPECT_GE(status.sent_packets, 5u);

  std::string written;
  const nlohmann::json log = stub_control({{"cmd", "feedback_log"}});
  for (const auto& entry : log.at("entries")) {
    if (entry.at("call") == "hid_write" && entry.at("path") == path) {
      const std::string data = entry.at("data");
      EXPECT_EQ(data.size(), 66u) << "an output report of 33 bytes";
      // The report id stands before the frame, so the command, byte 2 of the frame, is byte 3 of
      // the report: hexadecimal digits 6 and 7.
      written += data.substr(6, 2) + " ";
    }
  }
  // Only the two ends are compared, since the number of packets and probes between them depends on
  // real time.
  EXPECT_EQ(written.substr(0, kSetup.size()), kSetup);
  EXPECT_EQ(written.substr(written.size() - kRestore.size()), kRestore);
  tavix::devices::testing::reset_stub();
}

}  // namespace
}  // namespace pivora::haptics
