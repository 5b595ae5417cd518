// The engine's handle of the pad the helper presents, over the stand-ins with the driver played
// on a thread: reports reach the driver, and the submit statistics follow its acknowledgements.
#include "hidmaestro_output/hidmaestro_pad.h"

#include <gtest/gtest.h>

#include "hidmaestro_output/output_session.h"
#include "hidmaestro_output/testing/fake_keymouse.h"
#include "hidmaestro_output/testing/helper_sims.h"
#include "platform/testing/eventually.h"

namespace pivora::hidmaestro_output {
namespace {

using namespace std::chrono_literals;
using tavix::core::Signal;

class HidMaestroPadTest : public testing::HelperSims {
 protected:
  // The helper's pad for `target`, and the engine's handle of it.
  std::unique_ptr<HidMaestroPad> present(records::GamepadTarget target,
                                         platform::MonotonicClock* clock = nullptr) {
    EXPECT_TRUE(configure_pad(services_, devices_, target));
    const Devices d = describe_devices(devices_);
    EXPECT_TRUE(d.pad.has_value());
    index_ = d.pad.value_or(0);
    auto pad = open_hidmaestro_pad(*objects_, target, index_, clock);
    EXPECT_TRUE(pad) << (pad ? "" : pad.error().render());
    return pad ? std::move(*pad) : nullptr;
  }

  bool driver_reaches(const std::function<bool()>& wanted) {
    return platform::testing::eventually(wanted);
  }

  HelperDevices devices_;
  std::uint32_t index_ = 0;
};

TEST_F(HidMaestroPadTest, ReportsReachTheDriverForBothPads) {
  for (records::GamepadTarget target :
       {records::GamepadTarget::dualshock_4, records::GamepadTarget::xbox_360}) {
    auto pad = present(target);
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->device().id(), "pivora.gamepad");
    EXPECT_EQ(pad->device().name(), "Pivora gamepad");
    EXPECT_TRUE(pad->device().is_connected());
    const std::uint32_t before = driver_.acknowledged(index_);
    pad->device().set_input("btn_south", Signal::make_bool(true));
    pad->device().set_input("right_stick", Signal::make_vec2(1.0f, 0.0f));
    pad->submit_timed();
    ASSERT_TRUE(driver_reaches([&] { return driver_.acknowledged(index_) > before; }));
    if (target == records::GamepadTarget::dualshock_4) {
      // The driver is handed the report without its id.
      const auto report = pad->device().report_buffer();
      EXPECT_EQ(driver_.last_report(index_),
                std::vector<std::uint8_t>(report.begin() + 1, report.end()));
    } else {
      EXPECT_TRUE(pad->device().xusb_mode());
    }
    const records::HidGamepadStats stats = pad->stats();
    EXPECT_TRUE(stats.ack_available);
    EXPECT_EQ(stats.submitted_reports, 1u);
    ASSERT_EQ(stats.recent.size(), 1u);
    EXPECT_EQ(stats.recent[0].submitted_seq, *pad->device().input_sequence());
    EXPECT_EQ(stats.recent[0].ds4_right_stick.has_value(),
              target == records::GamepadTarget::dualshock_4);
  }
}

TEST_F(HidMaestroPadTest, RefusalsNameWhatIsMissing) {
  EXPECT_EQ(open_hidmaestro_pad(*objects_, records::GamepadTarget::dualsense, 0).error().message,
            kInvalidPadTarget);
  EXPECT_EQ(open_hidmaestro_pad(*objects_, records::GamepadTarget::none, 0).error().message,
            kInvalidPadTarget);
  // No device at that index: its channel does not exist.
  EXPECT_EQ(open_hidmaestro_pad(*objects_, records::GamepadTarget::xbox_360, 77).error().message,
            kPadChannelMissing);
}

TEST_F(HidMaestroPadTest, StatisticsFollowGapsStallsAndTheDriversProgress) {
  testing::StepClock clock;
  auto pad = present(records::GamepadTarget::dualshock_4, &clock);
  ASSERT_TRUE(pad);
  ASSERT_TRUE(driver_reaches([&] { return driver_.acknowledged(index_) > 0; }));
  driver_.knobs.acknowledge = false;
  ASSERT_TRUE(driver_.settle());  // a pass of the driver that was under way has ended

  pad->submit_timed();  // t = 0
  clock.advance(3ms);
  pad->submit_timed();  // too soon for another recent sample
  clock.advance(9ms);
  pad->device().set_input("right_stick", Signal::make_vec2(0.5f, 0.0f));
  pad->submit_timed();  // a 9 ms gap and 12 ms without acknowledgement: a stall
  records::HidGamepadStats s = pad->stats();
  EXPECT_EQ(s.submitted_reports, 3u);
  EXPECT_EQ(s.ack_observations, 0u);
  EXPECT_EQ(s.max_submit_gap_us, 9000u);
  EXPECT_EQ(s.max_ack_gap_us, 12000u);
  EXPECT_EQ(s.max_pending_reports, 3u);
  ASSERT_EQ(s.recent.size(), 2u);
  EXPECT_EQ(s.recent[0].elapsed_us, 0u);
  EXPECT_EQ(s.recent[1].elapsed_us, 12000u);
  EXPECT_EQ(s.recent[1].submit_gap_us, 9000u);
  EXPECT_EQ(s.recent[1].pending_reports, 3u);
  EXPECT_EQ(s.recent[1].since_ack_progress_us, 12000u);
  EXPECT_FALSE(s.recent[1].ack_observation_gap_us);
  ASSERT_EQ(s.stalls.size(), 1u);  // at 3 ms nothing had stalled yet; at 12 ms both gaps had
  EXPECT_EQ(s.stalls[0].elapsed_us, 12000u);
  // Only the sample with the stick off its centre counts as motion.
  ASSERT_EQ(s.last_motion.size(), 1u);
  EXPECT_EQ(s.last_motion[0].elapsed_us, 12000u);
  EXPECT_NE(s.last_motion[0].ds4_right_stick, s.recent[0].ds4_right_stick);

  const std::uint32_t acknowledged = driver_.acknowledged(index_);
  driver_.knobs.acknowledge = true;  // the driver takes the last report at once
  ASSERT_TRUE(driver_reaches([&] { return driver_.acknowledged(index_) > acknowledged; }));
  clock.advance(1ms);
  pad->submit_timed();
  s = pad->stats();
  EXPECT_EQ(s.ack_observations, 1u);
  EXPECT_EQ(s.stalls.back().ack_observation_gap_us, 13000u);
}

}  // namespace
}  // namespace pivora::hidmaestro_output
