/*
 * Drives the ViGEm output end to end against a simulated bus whose state is kept as JSON in a
 * scratch directory. VigemRig supplies the services: each pause of the bring-up moves a fake clock
 * and may add the pad's interface to the inventory, so waits take no real time. The tests then
 * read the simulated target back to see which report arrived, how many were sent, and whether the
 * pad is still plugged in. Fault keys in the same JSON make single bring-up steps fail.
 */
#include "host/vigem_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "host/testing/recording_desktop.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/vigem_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::host {
namespace {

namespace p = platform;
using nlohmann::json;
using records::GamepadTarget;
using namespace std::chrono_literals;

using FakeDesktop = testing::RecordingDesktop;

// A bus that counts every touch and has no interface.
class CountingDriver final : public p::VigemDriver {
 public:
  std::expected<std::vector<p::VigemInterface>, p::WindowsError> interfaces() override {
    ++touches;
    // Success with an empty list: the query itself works but finds no bus, which the callers see
    // as "ViGEmBus unavailable".
    return std::vector<p::VigemInterface>{};
  }
  std::expected<std::unique_ptr<p::VigemBus>, p::WindowsError> open(const std::string&) override {
    ++touches;
    return std::unexpected(p::WindowsError{2});
  }
  int touches = 0;
};

// The stand-in bus, a fake clock that the bring-up's pauses move, and an inventory of virtual
// game interfaces that the test fills: `appear_after` pauses after the pad was plugged, the
// pad's interface joins `present`.
struct VigemRig {
  // The functions stored here capture the rig's address, and the copies of `services` held by a
  // sink keep using it. The rig must stay where it is and outlive the sink, which the tests ensure
  // by declaring it first.
  VigemRig() {
    p::sim::install_vigem_bus(dir.path());
    services.desktop = desktop;
    services.driver = p::open_vigem_driver(dir.context());
    services.clock = &clock;
    services.sleep = [this](std::chrono::nanoseconds d) {
      clock.t += d;
      ++pauses;
      // The id joins at a pause, so even the default of 0 costs one pause before the pad is found.
      // Later pauses add it again, and the bring-up has to cope with such duplicates.
      if (appear_after && pauses >= *appear_after) present.push_back(pad_interface);
    };
    services.virtual_game_interfaces = [this] { return present; };
  }
  void change_state(const std::function<void(json&)>& change) {
    p::sim::with_state(p::sim::vigem_state_path(dir.path()), [&](json& doc) {
      change(doc);
      return true;
    });
  }
  // Reads the simulated state anew on each call, so callers must ask again after a submit. An
  // empty result means that nothing is plugged in under that serial.
  std::optional<json> target(std::uint32_t serial = 1) {
    return p::sim::vigem_target(dir.path(), serial);
  }

  p::testing::ScratchDir dir{"vigem_sink"};
  p::testing::FakeClock clock;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  VigemServices services;
  std::vector<std::string> present;
  std::string pad_interface = "HID\\VID_045E&PID_028E&IG_00\\VIGEM&1";
  std::optional<int> appear_after = 0;
  int pauses = 0;
};

TEST(VigemSink, WithoutPadTouchesNoBus) {
  auto driver = std::make_shared<CountingDriver>();
  auto desktop = std::make_shared<FakeDesktop>();
  VigemServices services;
  services.desktop = desktop;
  services.driver = driver;
  // The driver is real enough to count calls, so the zero checked here and again at the end shows
  // that neither creating nor using a sink without a pad reaches the bus.
  auto sink = create_vigem_pad(records::GamepadTarget::none, services);
  ASSERT_TRUE(sink);
  EXPECT_EQ(driver->touches, 0);
  EXPECT_FALSE((*sink)->gamepad_status());
  EXPECT_FALSE((*sink)->poll_feedback());
  EXPECT_TRUE((*sink)->protected_devices().empty());
  EXPECT_TRUE((*sink)->check_health());
  EXPECT_TRUE((*sink)->submit_pad({}));
  records::PadState pressed;
  pressed.buttons = 0x1000;
  EXPECT_EQ((*sink)->submit_pad(pressed).error().message, "Virtual gamepad was not enabled");
  EXPECT_TRUE((*sink)->submit_sensor(SensorReport::off()));
  EXPECT_EQ((*sink)->submit_sensor(SensorReport::neutral()).error().message,
            "DS4 sensor reports require a ViGEm DS4 target");
  // Keys and wheel go out as input records: vertical first, then horizontal.
  ASSERT_TRUE((*sink)->set_key("key:A", true));
  // Key names are case-sensitive, and the error names the key without its "key:" prefix.
  EXPECT_EQ((*sink)->set_key("key:a", true).error().message, "Unsupported key: a");
  // The arguments are horizontal, then vertical, in notches of 120: 3 becomes 360 on the vertical
  // wheel and -2 becomes -240 on the horizontal one.
  ASSERT_TRUE((*sink)->scroll(-2, 3));
  EXPECT_EQ((*sink)->scroll(0, 1025).error().message, "Oversized wheel output");
  const std::vector<p::InputRecord> expected = {
      p::KeyboardInput{0, 0x1E, p::kKeyEventScanCode},
      p::MouseInput{0, 0, 360, p::kMouseEventWheel},
      p::MouseInput{0, 0, -240, p::kMouseEventHWheel},
  };
  // Three records in all, so the refused key and the oversized scroll sent nothing.
  EXPECT_EQ(desktop->sent, expected);
  EXPECT_EQ((*sink)->key_mouse_preview().held.size(), 1u);
  EXPECT_TRUE((*sink)->release_all());
  // Releasing clears the held key and the wheel history alike, leaving the preview equal to a new
  // one.
  EXPECT_EQ((*sink)->key_mouse_preview(), records::KeyMousePreview{});
  EXPECT_EQ(driver->touches, 0);
}

TEST(VigemSink, BusErrorsBeforeAnythingIsPlugged) {
  auto driver = std::make_shared<CountingDriver>();
  VigemServices services;
  services.desktop = std::make_shared<FakeDesktop>();
  services.driver = driver;
  auto missing = create_vigem_pad(records::GamepadTarget::xbox_360, services);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "ViGEmBus unavailable");
  ASSERT_TRUE(probe_vigem_bus(*driver).error().message == "ViGEmBus unavailable");

  VigemRig rig;
  // The bus is present this time, so the refusal comes from the target itself, and the check at
  // the end shows that it came before anything was plugged in.
  auto dualsense = create_vigem_pad(records::GamepadTarget::dualsense, rig.services);
  ASSERT_FALSE(dualsense);
  EXPECT_EQ(dualsense.error().message, "DualSense requires the USB/IP backend");
  EXPECT_TRUE(probe_vigem_bus(*rig.services.driver));
  EXPECT_FALSE(rig.target());
}

TEST(VigemSink, XboxBringUpWaitsForTheNewInterface) {
  VigemRig rig;
  // Virtual interfaces already there (in any letter case) are not the new pad's.
  rig.present = {"HID\\VID_045E&PID_028E&IG_00\\vigem&1_other", "SWD\\OLD\\1"};
  rig.services.virtual_game_interfaces = [&rig] {
    std::vector<std::string> now = rig.present;
    if (rig.pauses > 0) now.push_back("swd\\old\\1");  // the same as before, other case
    if (rig.appear_after && rig.pauses >= *rig.appear_after) now.push_back(rig.pad_interface);
    return now;
  };
  // The looks after plugging happen at 0, 1, 2 and 3 pauses, and the interface is there at the
  // third pause: 3 × 20 ms = 60 ms on the fake clock.
  rig.appear_after = 3;
  const p::MonoInstant start = rig.clock.t;
  auto sink = create_vigem_pad(records::GamepadTarget::xbox_360, rig.services);
  ASSERT_TRUE(sink) << sink.error().message;
  EXPECT_EQ(rig.pauses, 3);
  EXPECT_EQ(rig.clock.t - start, 60ms);
  const auto status = (*sink)->gamepad_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->target, records::GamepadTarget::xbox_360);
  EXPECT_EQ(status->backend, protocol::GamepadBackend::vigem);
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->player_index, 0u);
  EXPECT_FALSE(status->sensor_queue_drops);
  // From the third pause the id is listed twice, once through `present` and once by the function
  // above, yet it must be stored once.
  EXPECT_EQ(status->protected_devices, std::vector<std::string>{rig.pad_interface});
  EXPECT_EQ((*sink)->protected_devices(), status->protected_devices);

  // Plugged, neutral and submitted.
  auto target = rig.target();
  ASSERT_TRUE(target);
  EXPECT_EQ((*target)["last_report"], "000000000000000000000000");
  // The pad state goes through the named pins: A pressed, left stick full right.
  records::PadState state;
  state.buttons = 0x1000;
  state.left_x = 32767;
  state.right_trigger = 255;
  ASSERT_TRUE((*sink)->submit_pad(state));
  // Two hex digits per byte, low byte first: buttons 0x1000 give 0010, the left trigger 00, the
  // right trigger ff, and left_x 32767 gives ff7f. The remaining axes stay zero.
  EXPECT_EQ((*rig.target())["last_report"], "001000ffff7f000000000000");
  EXPECT_TRUE((*sink)->submit_sensor(SensorReport::off()));
  EXPECT_EQ((*sink)->submit_sensor(SensorReport::neutral()).error().message,
            "DS4 sensor reports require a ViGEm DS4 target");

  // The game's rumble comes back.
  p::sim::post_vigem_notification(rig.dir.path(), 1, {255, 51, 2, 0, 0, 0});
  std::optional<PadFeedback> feedback;
  (void)platform::testing::eventually([&] {
    feedback = (*sink)->poll_feedback();
    // A poll may come before the notification and return feedback at zero, so having a value is
    // not enough to end the wait.
    return feedback && feedback->strong > 0.0f;
  });
  ASSERT_TRUE(feedback);
  EXPECT_FLOAT_EQ(feedback->strong, 1.0f);
  EXPECT_FLOAT_EQ(feedback->weak, 0.2f);
  EXPECT_FALSE(feedback->light);

  // Resets the unique_ptr inside the expected, which destroys the sink; `sink` still counts as
  // holding a value afterwards, but a null one.
  sink->reset();
  EXPECT_FALSE(rig.target()) << "dropping the sink unplugs the pad";
}

TEST(VigemSink, FailedBringUpsLeaveNothingPlugged) {
  {
    VigemRig rig;
    rig.appear_after.reset();  // never enumerated
    const p::MonoInstant start = rig.clock.t;
    auto sink = create_vigem_pad(records::GamepadTarget::dualshock_4, rig.services);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message, kVigemEnumerationTimeout);
    // Time moves by pauses of 20 ms, so the deadline is met after 100 of them. The upper bound
    // allows one pause more.
    EXPECT_GE(rig.clock.t - start, 2s);
    EXPECT_LE(rig.clock.t - start, 2s + 20ms);
    EXPECT_FALSE(rig.target());
  }
  {
    VigemRig rig;
    // The pad is plugged and its first report accepted before the missing slot is noticed, so this
    // case covers the cleanup after a late failure.
    rig.change_state([](json& doc) { doc["no_user_index"] = true; });
    auto sink = create_vigem_pad(records::GamepadTarget::xbox_360, rig.services);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message, kVigemSlotError);
    EXPECT_FALSE(rig.target());
  }
  {
    VigemRig rig;
    // Here the device never counts as connected, so the bring-up fails before a sink exists and
    // the device itself has to clean up.
    rig.change_state([](json& doc) { doc["ready_error"] = 31; });
    auto sink = create_vigem_pad(records::GamepadTarget::xbox_360, rig.services);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().message, "创建 ViGEm 虚拟手柄失败，请检查 ViGEmBus 状态");
    EXPECT_FALSE(rig.target());
  }
  {
    VigemRig rig;
    // Fails at the first neutral report, the earliest step at which the sink already owns the pad.
    rig.change_state([](json& doc) { doc["report_error"] = 31; });
    auto sink = create_vigem_pad(records::GamepadTarget::xbox_360, rig.services);
    ASSERT_FALSE(sink);
    EXPECT_TRUE(sink.error().message.starts_with("ViGEm Xbox report: ")) << sink.error().message;
    EXPECT_FALSE(rig.target());
  }
}

TEST(VigemSink, HealthCheckOnceASecond) {
  VigemRig rig;
  auto sink = create_vigem_pad(records::GamepadTarget::xbox_360, rig.services);
  ASSERT_TRUE(sink) << sink.error().message;
  const auto reports = [&] { return (*rig.target())["reports"].get<int>(); };
  // The bring-up sends reports of its own, so later counts are compared with this number and not
  // with zero.
  const int after_bring_up = reports();
  // The bring-up ended at the current fake time, which starts the interval. 999 ms is just short
  // of it, and the extra millisecond below makes exactly one second, which is enough.
  rig.clock.t += 999ms;
  ASSERT_TRUE((*sink)->check_health());
  EXPECT_EQ(reports(), after_bring_up) << "less than a second: nothing done";
  rig.clock.t += 1ms;
  ASSERT_TRUE((*sink)->check_health());
  EXPECT_EQ(reports(), after_bring_up + 1) << "the current report again";
  rig.clock.t += 500ms;
  ASSERT_TRUE((*sink)->check_health());
  EXPECT_EQ(reports(), after_bring_up + 1) << "counted from the previous check";
  rig.change_state([](json& doc) { doc["no_user_index"] = true; });
  rig.clock.t += 1s;
  // The report still goes through here; the failure comes from the player slot, which is asked for
  // after it.
  EXPECT_EQ((*sink)->check_health().error().message, kVigemSlotError);
  rig.change_state([](json& doc) {
    doc.erase("no_user_index");
    doc["report_error"] = 31;
  });
  // The clock has not moved since the failed check. This call still does its work, because a
  // failure does not restart the one-second interval.
  const auto failed = (*sink)->check_health();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("ViGEm Xbox report: "));
}

TEST(VigemSink, DualShockMotionReports) {
  VigemRig rig;
  // Set before the bring-up; the rig reads the name at the time of the pause, so the change takes
  // effect although the services are already built.
  rig.pad_interface = "HID\\VID_054C&PID_05C4&IG_00\\VIGEM&1";
  auto sink = create_vigem_pad(records::GamepadTarget::dualshock_4, rig.services);
  ASSERT_TRUE(sink) << sink.error().message;
  EXPECT_FALSE((*sink)->gamepad_status()->player_index) << "only an Xbox 360 has a player slot";
  const auto report = [&] { return (*rig.target())["last_report"].get<std::string>(); };
  // Neutral at rest: sticks 0x7F.
  EXPECT_TRUE(report().starts_with("7f7f7f7f08")) << report();
  const int before = (*rig.target())["reports"].get<int>();
  // Success alone does not show that a report went out, so the count is compared as well.
  EXPECT_TRUE((*sink)->flush_pending_pad()) << "nothing due";
  EXPECT_EQ((*rig.target())["reports"].get<int>(), before);
  // A neutral motion report is due once and goes out at the flush, as an extended report.
  ASSERT_TRUE((*sink)->submit_sensor(SensorReport::neutral()));
  ASSERT_TRUE((*sink)->flush_pending_pad());
  EXPECT_EQ((*rig.target())["reports"].get<int>(), before + 1);
  EXPECT_GT(report().size(), 24u) << "the extended report carries motion";
  SensorReport sample{SensorReport::Kind::Sample, 1'000'000, {0, 0, 0}, {0, 0, 1}};
  // Storing a sample sends nothing by itself. The refresh below sends the one report that takes
  // the count from before + 1 to before + 2.
  ASSERT_TRUE((*sink)->submit_sensor(sample));
  ASSERT_TRUE((*sink)->refresh_pad());
  EXPECT_EQ((*rig.target())["reports"].get<int>(), before + 2);
  EXPECT_TRUE((*sink)->submit_sensor(SensorReport::off()));
}

}  // namespace
}  // namespace pivora::host
