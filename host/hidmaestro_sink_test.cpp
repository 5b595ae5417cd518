/*
 * Exercises the HIDMaestro sink end to end against fake devices and a simulated driver, checking
 * the exact report bytes that come out. One fixture runs the sink without a pad: a stepped clock
 * drives the worker, and the heartbeat and shutdown callbacks write to fixture fields that tests
 * read or set. The other adds a simulated gamepad whose driver acknowledges reports. Key, button
 * and wheel changes are written by the worker, so tests wait for its queue to empty before they
 * look at a report. Several tests drop the sink themselves, because the release on destruction is
 * part of what they check.
 */
#include "host/hidmaestro_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/keyboard_keys.h"
#include "hidmaestro_output/testing/fake_keymouse.h"
#include "hidmaestro_output/testing/sim_driver.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::host {
namespace {

namespace hm = hidmaestro_output;
using namespace hm::testing;

class Sink : public ::testing::Test {
 protected:
  void SetUp() override {
    hm::KeyMouseWorker::Options options;
    options.clock = &clock;
    options.timer = std::make_unique<StepTimer>(clock);
    auto worker = hm::KeyMouseWorker::start(fake_writer(devices), std::move(options));
    ASSERT_TRUE(worker);
    // Taken before ownership moves into the sink, so tests can still read the queue or stop the
    // worker. The pointer dangles once the sink is reset, so nothing may call settle() after that.
    worker_ = worker->get();
    HidMaestroSink::Parts parts;
    parts.session_token = "0123456789abcdef0123456789abcdef";
    parts.protected_ids = {"SWD\\HIDMAESTRO_KBM\\1", "SWD\\HIDMAESTRO_KBM\\2"};
    parts.worker = std::move(*worker);
    HidMaestroSink::Session s;
    // The token is recorded before the error is considered, so refused calls count too. The error
    // is read at call time, which lets a test lose the session halfway through.
    s.heartbeat = [this](std::string_view token) -> SinkResult {
      tokens.emplace_back(token);
      if (session_error) return std::unexpected(Error(*session_error));
      return {};
    };
    s.shutdown = [this]() -> SinkResult {
      ++shutdowns;
      return {};
    };
    sink = std::make_unique<HidMaestroSink>(std::move(parts), std::move(s));
  }
  // A failed assertion here returns only from this helper; the calling test runs on and fails at
  // its own checks.
  void settle() {
    ASSERT_TRUE(eventually([&] { return worker_->stats().queued == 0; }));
  }
  std::vector<std::uint8_t> keyboard() { return devices.last(hm::KeyMouseDevice::keyboard); }

  StepClock clock;
  FakeDevices devices{clock};
  hm::KeyMouseWorker* worker_ = nullptr;
  std::vector<std::string> tokens;
  std::optional<std::string> session_error;
  int shutdowns = 0;
  // Declared last so that it is destroyed first: its destructor still writes to the devices and
  // may call the callbacks, which use the fields above.
  std::unique_ptr<HidMaestroSink> sink;
};

TEST_F(Sink, KeysBecomeKeyboardReportsAndRepeatsSendNothing) {
  ASSERT_TRUE(sink->set_key("key:SHIFT", true));
  ASSERT_TRUE(sink->set_key("key:A", true));
  ASSERT_TRUE(sink->set_key("key:A", true));   // already held
  ASSERT_TRUE(sink->set_key("key:B", false));  // not held
  ASSERT_TRUE(sink->set_key("mouse:right", true));
  settle();
  // Five calls but three changes: SHIFT down, A down and the right button down, one report each.
  EXPECT_EQ(devices.reports().size(), 3u);
  // Byte 0 holds the modifier bits (0x02 is left Shift) and the sixteen usage slots start at byte
  // 2, where 0x04 is A. Shift takes no slot.
  EXPECT_EQ(keyboard(), (std::vector<std::uint8_t>{0x02, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0}));
  EXPECT_EQ(devices.last(hm::KeyMouseDevice::mouse),
            (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0, 0}));
  // Sorted by name, not in order of pressing: SHIFT went down before A.
  EXPECT_EQ(sink->held(), (std::vector<std::string>{"key:A", "key:SHIFT", "mouse:right"}));
  ASSERT_TRUE(sink->set_key("key:SHIFT", false));
  settle();
  EXPECT_EQ(keyboard()[0], 0);
  EXPECT_EQ(keyboard()[2], 0x04);
  // Five calls before the first settle and the SHIFT release after it. The two calls that changed
  // nothing are checked as well.
  EXPECT_EQ(tokens.size(), 6u) << "every call checks the session";
  EXPECT_EQ(tokens[0], "0123456789abcdef0123456789abcdef");
}

TEST_F(Sink, SeventeenKeysSendTheFirstSixteenUsagesAndTheModifiers) {
  // A modifier on top of the seventeen keys shows that it lives in byte 0 and uses up none of the
  // sixteen slots.
  ASSERT_TRUE(sink->set_key("key:CTRL", true));
  std::vector<std::string> names;
  for (const engine::KeyboardKey& key : engine::keyboard_catalogue()) {
    if (key.modifier == 0 && engine::hid_usage_of(key) && names.size() < 17) {
      names.push_back("key:" + std::string(key.name));
    }
  }
  for (const std::string& name : names) ASSERT_TRUE(sink->set_key(name, true)) << name;
  settle();
  // Slots are filled from the sorted held names, so the key left out is the last by name, not the
  // last one pressed.
  std::sort(names.begin(), names.end());
  const auto report = keyboard();
  EXPECT_EQ(report[0], 0x01);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(report[2 + i], *engine::hid_usage_of(*engine::key_for_output_name(names[i]))) << i;
  }
  // Seventeen ordinary keys plus CTRL.
  EXPECT_EQ(sink->held().size(), 18u) << "the seventeenth stays held without a slot";
}

TEST_F(Sink, RefusedNames) {
  for (const char* name : {"pad:a", "wheel:up", "key:", "key:F12", "mouse:wheel"}) {
    const auto r = sink->set_key(name, true);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, std::string("Unsupported HID binding: ") + name);
  }
  // A table key without a usage in the keyboard page.
  for (const engine::KeyboardKey& key : engine::keyboard_catalogue()) {
    // These names are found in the table and fail only at the usage lookup, hence the other
    // message, which gives the key without its "key:" prefix.
    if (key.modifier != 0 || engine::hid_usage_of(key)) continue;
    const auto r = sink->set_key("key:" + std::string(key.name), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unsupported HID key: " + std::string(key.name));
  }
  EXPECT_TRUE(sink->held().empty());
}

TEST_F(Sink, ALostSessionStopsEverySendingOperation) {
  session_error = "HIDMaestro output session replaced";
  // A neutral pad state is normally accepted even without a pad, so its refusal here shows that
  // the session check comes first.
  for (const auto& r : {sink->set_key("key:A", true), sink->move_mouse(1, 0), sink->scroll(0, 1),
                        sink->check_health(), sink->submit_pad({})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "HIDMaestro output session replaced");
  }
  EXPECT_TRUE(devices.reports().empty());
  // The check runs before the held names change, so the refused press of A leaves nothing to
  // release later.
  EXPECT_TRUE(sink->held().empty());
}

TEST_F(Sink, MotionTakesTheDirectPathOnlyWhenItFitsOneReport) {
  // 40000 is beyond 32767, the top of a signed 16-bit field, so the motion needs two reports and
  // goes through the worker.
  ASSERT_TRUE(sink->move_mouse(40000, 0));
  settle();
  EXPECT_EQ(sink->output_stats().direct_motion_reports, 0u);
  EXPECT_EQ(devices.reports().size(), 2u);
  ASSERT_TRUE(sink->set_key("mouse:left", true));
  // Without this wait the button change could still be queued, and the motion below would not go
  // out directly.
  settle();
  ASSERT_TRUE(sink->move_mouse(5, -5));
  EXPECT_EQ(sink->output_stats().direct_motion_reports, 1u);
  // Motion is 16-bit little-endian: 5 is 05 00 and -5 is FB FF. Byte 0 keeps the left button down
  // during the move.
  EXPECT_EQ(devices.last(hm::KeyMouseDevice::mouse),
            (std::vector<std::uint8_t>{0x01, 5, 0, 0xFB, 0xFF, 0, 0}));
  const std::size_t before = devices.reports().size();
  // The first tick after a motion sends one report with zero motion and the button still held; the
  // second has nothing left to send.
  ASSERT_TRUE(sink->idle_tick());
  ASSERT_TRUE(sink->idle_tick());
  settle();
  ASSERT_EQ(devices.reports().size(), before + 1);
  EXPECT_EQ(devices.last(hm::KeyMouseDevice::mouse),
            (std::vector<std::uint8_t>{0x01, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(sink->scroll(0, -2));
  settle();
  // The vertical wheel is the signed byte 5, where -2 is 0xFE.
  EXPECT_EQ(devices.last(hm::KeyMouseDevice::mouse),
            (std::vector<std::uint8_t>{0x01, 0, 0, 0, 0, 0xFE, 0}));
}

TEST_F(Sink, ReleaseEmptiesHeldEvenWhenItFails) {
  ASSERT_TRUE(sink->set_key("key:A", true));
  // A must be written before the gate closes, so that there is a key down on the device for the
  // release to lift.
  settle();
  devices.close_gate();
  ASSERT_TRUE(sink->set_key("key:B", true));  // the worker waits on the driver
  const auto timed_out = sink->release_all();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, hm::kReleaseTimedOut);
  EXPECT_TRUE(sink->held().empty());
  devices.open_gate();
  // Once the driver answers again, the worker catches up by itself: the first usage slot returns
  // to 0 with no further call to the sink.
  ASSERT_TRUE(eventually([&] { return worker_->stats().queued == 0 && keyboard()[2] == 0; }));

  ASSERT_TRUE(sink->set_key("key:C", true));
  // Stopping the worker behind the sink's back leaves C in the held names, so the failing release
  // below has something to empty.
  ASSERT_TRUE(worker_->stop());
  const auto stopped = sink->release_all();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, hm::kWorkerStopped);
  EXPECT_TRUE(sink->held().empty());
  EXPECT_EQ(keyboard(), std::vector<std::uint8_t>(18, 0)) << "the stop let the key up";
  EXPECT_EQ(sink->check_health().error().message, hm::kWorkerStopped);
}

TEST_F(Sink, WithoutAPadOnlyTheNeutralStatePasses) {
  EXPECT_TRUE(sink->submit_pad(records::PadState{}));
  records::PadState pressed;
  pressed.buttons = 0x1000;
  EXPECT_EQ(sink->submit_pad(pressed).error().message, kNoVirtualPad);
  EXPECT_FALSE(sink->gamepad_status());
  EXPECT_FALSE(sink->poll_feedback());
  EXPECT_TRUE(sink->refresh_pad());
  // The keyboard and mouse of the session stay protected although there is no pad.
  EXPECT_EQ(sink->protected_devices().size(), 2u);
  EXPECT_EQ(sink->submit_sensor(SensorReport::neutral()).error().message,
            "Output sink does not support sensor passthrough");
}

TEST_F(Sink, DroppingTheSinkLetsEverythingUp) {
  ASSERT_TRUE(sink->set_key("key:A", true));
  ASSERT_TRUE(sink->set_key("mouse:x1", true));
  settle();
  sink.reset();
  // No wait is needed: the destructor returns only after the worker has stopped and written its
  // release.
  EXPECT_EQ(keyboard(), std::vector<std::uint8_t>(18, 0));
  EXPECT_EQ(devices.last(hm::KeyMouseDevice::mouse), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(shutdowns, 0) << "the worker stopped cleanly";
}

TEST_F(Sink, AWorkerThatFailedTakesTheSessionDownWhenDropped) {
  devices.helper_exited = true;
  EXPECT_FALSE(sink->move_mouse(1, 1));
  sink.reset();
  EXPECT_EQ(shutdowns, 1);
}

// A DualShock 4 pad on channels made here, with the driver played on a thread.
class SinkWithPad : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kIndex = 5;

  void SetUp() override {
    // The channels and the ring must exist before the pad is opened, since it is opened on the
    // same shared objects by index.
    auto channels = tavix::hidmaestro::create_device_channels(*objects, kIndex, 1);
    ASSERT_TRUE(channels);
    channels_.emplace(std::move(*channels));
    auto ring = tavix::hidmaestro::create_output_ring(*objects, kIndex);
    ASSERT_TRUE(ring);
    ring_.emplace(std::move(*ring));
    auto pad = hm::open_hidmaestro_pad(*objects, records::GamepadTarget::dualshock_4, kIndex);
    ASSERT_TRUE(pad) << pad.error().render();
    auto worker = hm::KeyMouseWorker::start(fake_writer(devices), {});
    ASSERT_TRUE(worker);
    HidMaestroSink::Parts parts;
    parts.target = records::GamepadTarget::dualshock_4;
    parts.session_token = "0123456789abcdef0123456789abcdef";
    parts.pad = std::move(*pad);
    parts.worker = std::move(*worker);
    sink = std::make_unique<HidMaestroSink>(std::move(parts), HidMaestroSink::Session{});
  }
  // Waits until the driver has taken `count` reports; the last one.
  std::optional<std::vector<std::uint8_t>> taken(std::uint32_t count) {
    (void)platform::testing::eventually([&] { return driver.acknowledged(kIndex) >= count; });
    // The wait ends at `count` or more, so this exact comparison is what catches a surplus report.
    EXPECT_EQ(driver.acknowledged(kIndex), count);
    return driver.last_report(kIndex);
  }

  platform::testing::ScratchDir dir{"hidmaestro_sink_pad"};
  std::unique_ptr<platform::SharedObjects> objects = platform::open_shared_objects(dir.context());
  std::optional<tavix::hidmaestro::DeviceChannels> channels_;
  std::optional<tavix::hidmaestro::OutputRing> ring_;
  hm::testing::SimDriver driver{*objects, kIndex + 1};
  StepClock clock;
  FakeDevices devices{clock};
  // Last, so that it goes first: the destructor's neutral report still needs the driver and the
  // channels.
  std::unique_ptr<HidMaestroSink> sink;
};

TEST_F(SinkWithPad, TheStateReachesThePadCountedAndNeutralWhenDropped) {
  const auto status = sink->gamepad_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->target, records::GamepadTarget::dualshock_4);
  EXPECT_EQ(status->backend, protocol::GamepadBackend::hid_maestro);
  EXPECT_TRUE(status->connected);
  EXPECT_TRUE(sink->output_stats().hid_gamepad) << "present with a pad";

  ASSERT_TRUE(sink->submit_pad(records::PadState{}));
  const auto neutral = taken(1);
  records::PadState pressed;
  pressed.buttons = 0x1000;  // south
  ASSERT_TRUE(sink->submit_pad(pressed));
  const auto down = taken(2);
  EXPECT_NE(down, neutral);
  ASSERT_TRUE(sink->refresh_pad());
  const protocol::OutputStats stats = sink->output_stats();
  ASSERT_TRUE(stats.hid_gamepad);
  // The neutral state, the pressed state and the refresh, which sends the pressed state again as a
  // report of its own.
  EXPECT_EQ(stats.hid_gamepad->submitted_reports, 3u);
  EXPECT_TRUE(stats.hid_gamepad->ack_available);

  ASSERT_EQ(taken(3), down);
  sink.reset();
  (void)platform::testing::eventually([&] { return driver.last_report(kIndex) == neutral; });
  // Compared by content with the first report, so the test does not depend on how many reports the
  // drop sends.
  EXPECT_EQ(driver.last_report(kIndex), neutral) << "dropped with the pad at rest";
}

}  // namespace
}  // namespace pivora::host
