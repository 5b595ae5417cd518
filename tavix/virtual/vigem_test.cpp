// The ViGEm client and its two targets over the bus stand-in: opening the bus, plugging in,
// reports byte for byte as the bus received them, feedback and unplugging.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sim/sim_state.h"
#include "platform/sim/vigem_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/virtual/ds4.h"
#include "tavix/virtual/vigem_client.h"
#include "tavix/virtual/xbox.h"

namespace tavix::virtual_devices {
namespace {

namespace pp = pivora::platform;
using core::Signal;
using nlohmann::json;

class VigemTest : public ::testing::Test {
 protected:
  void SetUp() override { driver_ = pp::open_vigem_driver(dir_.context()); }
  void change_state(const std::function<void(json&)>& change) {
    pp::sim::with_state(pp::sim::vigem_state_path(dir_.path()), [&](json& doc) {
      change(doc);
      return true;
    });
  }
  std::string last_report(std::uint32_t serial) {
    const auto t = pp::sim::vigem_target(dir_.path(), serial);
    return t ? t->value("last_report", "") : "<unplugged>";
  }

  pp::testing::ScratchDir dir_{"vigem"};
  std::unique_ptr<pp::VigemDriver> driver_;
};

TEST_F(VigemTest, OpeningTheBusTakesTheFirstInterfaceThatPasses) {
  auto none = open_vigem_bus(*driver_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), VigemError{VigemError::Kind::BusNotFound});
  EXPECT_EQ(vigem_unavailable_error(none.error()).render(), "ViGEmBus unavailable: bus not found");

  change_state([](json& doc) {
    doc["interfaces"] = json::array({{{"path", "a"}, {"open_error", 5}}, {{"path", "b"}}});
  });
  EXPECT_TRUE(open_vigem_bus(*driver_));

  change_state([](json& doc) {
    doc["interfaces"] = json::array(
        {{{"path", "a"}, {"version_mismatch", true}}, {{"path", "b"}, {"version_mismatch", true}}});
  });
  EXPECT_EQ(open_vigem_bus(*driver_).error().display(), "bus version mismatch");

  change_state([](json& doc) {
    doc["interfaces"] = json::array({{{"path", "a"}, {"version_mismatch", true}},
                                     {{"path", "b"}, {"open_error", 5}}});
  });
  const auto denied = open_vigem_bus(*driver_).error();
  EXPECT_EQ(denied.display(), "bus access failed: 5");
  EXPECT_EQ(denied.debug(), "BusAccessFailed(5)");

  change_state([](json& doc) { doc["class_devs_error"] = 13; });
  EXPECT_EQ(open_vigem_bus(*driver_).error().display(), "win error: 13");
}

// A bus that refuses every plug-in, for the end of the serial search.
class RefusingBus final : public pp::VigemBus {
 public:
  std::expected<std::uint32_t, pp::WindowsError> request(std::uint32_t code,
                                                         std::span<const std::uint8_t>,
                                                         std::span<std::uint8_t>) override {
    if (code == pp::kVigemPlugIn) ++tries;
    return std::unexpected(pp::WindowsError{183});
  }
  std::expected<std::unique_ptr<pp::VigemBus>, pp::WindowsError> duplicate() override {
    return std::unexpected(pp::WindowsError{5});
  }
  void cancel() override {}
  std::uint32_t tries = 0;
};

TEST_F(VigemTest, SerialSearchAndTargetErrors) {
  auto exhausted = std::make_unique<RefusingBus>();
  auto* refusing = exhausted.get();
  VigemTarget full(std::move(exhausted));
  EXPECT_EQ(full.plug_in(0, 1, 2, 65534).error().display(), "no free slot");
  EXPECT_EQ(refusing->tries, 65534u);
  EXPECT_EQ(full.unplug().error().display(), "not plugged in");
  EXPECT_EQ(full.wait_until_ready().error().kind, VigemError::Kind::NotPluggedIn);

  pp::sim::install_vigem_bus(dir_.path());
  change_state([](json& doc) { doc["refused_serials"] = json::array({1, 2}); });
  VigemTarget target(std::move(*open_vigem_bus(*driver_)));
  ASSERT_TRUE(target.plug_in(pp::kVigemTargetXbox360, 0x045E, 0x028E, 65534));
  EXPECT_EQ(target.serial(), 3u);
  EXPECT_EQ(target.ids(), 0x028E045Eu);
  EXPECT_EQ(target.plug_in(0, 1, 2, 5).error().kind, VigemError::Kind::AlreadyConnected);

  const std::array<std::uint8_t, 12> report{};
  change_state([](json& doc) { doc["report_error"] = 55; });
  EXPECT_EQ(target.submit_xbox360_report(report).error().display(), "target not ready");
  change_state([](json& doc) { doc["report_error"] = 31; });
  EXPECT_EQ(target.submit_xbox360_report(report).error().display(), "win error: 31");
  change_state([](json& doc) { doc["ready_error"] = 87; });
  EXPECT_TRUE(target.wait_until_ready()) << "invalid parameter counts as ready";
  change_state([](json& doc) { doc["ready_error"] = 1167; });
  EXPECT_EQ(target.wait_until_ready().error().display(), "win error: 1167");
  change_state([](json& doc) { doc["no_user_index"] = true; });
  EXPECT_EQ(target.user_index().error().kind, VigemError::Kind::UserIndexOutOfRange);
  change_state([](json& doc) { doc["unplug_error"] = 31; });
  EXPECT_FALSE(target.unplug());
  EXPECT_EQ(target.serial(), 3u) << "a failed unplug keeps the serial";
  change_state([](json& doc) { doc.erase("unplug_error"); });
  EXPECT_TRUE(target.unplug());
  EXPECT_EQ(target.serial(), 0u);
}

TEST_F(VigemTest, XboxReportsArriveByteForByte) {
  pp::sim::install_vigem_bus(dir_.path());
  auto pad = VirtualXbox::create(*driver_);
  ASSERT_TRUE(pad->is_connected());
  EXPECT_EQ(pad->id(), "virtual.xinput");
  EXPECT_EQ(pad->name(), "Virtual XInput Controller");
  const std::uint32_t serial = pad->serial();
  ASSERT_NE(serial, 0u);

  struct Step {
    const char* name;
    Signal value;
  };
  const Step steps[] = {
      {"left_stick_x", Signal::make_float(1.0f)},
      {"left_stick_y", Signal::make_float(-1.0f)},
      {"right_stick", Signal::make_vec2(0.5f, -2.0f)},
      {"left_trigger", Signal::make_float(0.999f)},
      {"right_trigger", Signal::make_float(2.0f)},
      {"btn_south", Signal::make_bool(true)},
      {"dpad", Signal::make_vec2(0.6f, 0.6f)},
      {"touch1_x", Signal::make_float(1.0f)},       // not an Xbox 360 input
      {"right_stick", Signal::make_float(1.0f)},    // not a vector: ignored
  };
  for (const Step& s : steps) pad->set_input(s.name, s.value);
  ASSERT_TRUE(pad->submit_report());
  EXPECT_EQ(last_report(serial), "0910feffff7f0180ff3f0180");

  pad->set_input("dpad", Signal::make_vec2(0.5f, -0.5f));
  pad->set_input("btn_guide", Signal::make_float(0.5f));
  pad->set_input("left_stick", Signal::make_vec2(0.5f, 0.0f));
  ASSERT_TRUE(pad->submit_report());
  EXPECT_EQ(last_report(serial), "0014feffff3f0000ff3f0180");

  pad->reset();
  EXPECT_EQ(last_report(serial), "000000000000000000000000");
  EXPECT_EQ(pad->user_index(), 0u);
}

TEST_F(VigemTest, XboxFeedbackAndUnplugging) {
  pp::sim::install_vigem_bus(dir_.path());
  auto pad = VirtualXbox::create(*driver_);
  ASSERT_TRUE(pad->is_connected());
  const std::uint32_t serial = pad->serial();
  EXPECT_EQ(pad->feedback_sequence(), 0u);
  auto fb = pad->poll_feedback();
  ASSERT_EQ(fb.size(), 2u);
  EXPECT_EQ(fb[0].value.as_f32(), 0.0f);

  pp::sim::post_vigem_notification(dir_.path(), serial, {.large = 255, .small = 51});
  EXPECT_TRUE(pp::testing::eventually([&] {
    pad->poll_feedback();
    return pad->feedback_sequence() != 0;
  }));
  fb = pad->poll_feedback();
  EXPECT_EQ(pad->feedback_sequence(), 1u);
  EXPECT_EQ(fb[0].name, "rumble_strong");
  EXPECT_FLOAT_EQ(fb[0].value.as_f32(), 1.0f);
  EXPECT_FLOAT_EQ(fb[1].value.as_f32(), 0.2f);

  // Four pads take the four player slots; a fifth has none.
  std::vector<std::unique_ptr<VirtualXbox>> more;
  for (int i = 0; i < 4; ++i) more.push_back(VirtualXbox::create(*driver_, i));
  EXPECT_EQ(more[0]->id(), "virtual.xinput.1");
  EXPECT_EQ(more[0]->name(), "Virtual XInput Controller #1");
  EXPECT_EQ(more[2]->user_index(), 3u);
  EXPECT_FALSE(more[3]->user_index());
  more.clear();

  pad.reset();  // unplugs, which ends the notification thread
  EXPECT_FALSE(pp::sim::vigem_target(dir_.path(), serial));
}

TEST_F(VigemTest, UnconnectedPadsReportWithoutTouchingTheBus) {
  auto xbox = VirtualXbox::create(*driver_);
  EXPECT_FALSE(xbox->is_connected());
  EXPECT_EQ(xbox->submit_report().error(), "ViGEm Xbox target is disconnected");
  EXPECT_FALSE(xbox->user_index());
  xbox->set_rumble(1.0f, 1.0f);
  EXPECT_EQ(xbox->poll_feedback()[0].value.as_f32(), 0.0f);
  auto ds4 = VirtualDS4::create(*driver_);
  EXPECT_FALSE(ds4->is_connected());
  EXPECT_EQ(ds4->submit_report().error(), "ViGEm DS4 target is disconnected");
  EXPECT_TRUE(ds4->poll_feedback().empty());

  pp::sim::install_vigem_bus(dir_.path());
  change_state([](json& doc) { doc["ready_error"] = 31; });
  EXPECT_FALSE(VirtualXbox::create(*driver_)->is_connected());
  EXPECT_TRUE(pp::sim::vigem_target(dir_.path(), 1) == std::nullopt)
      << "a pad that never became ready is unplugged";
  EXPECT_TRUE(VirtualDS4::create(*driver_)->is_connected()) << "a DualShock 4 does not wait";
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST_F(VigemTest, Ds4PlainAndExtendedReportsArriveByteForByte) {
  pp::sim::install_vigem_bus(dir_.path());
  auto pad = VirtualDS4::create(*driver_);
  ASSERT_TRUE(pad->is_connected());
  const std::uint32_t serial = pad->serial();
  ASSERT_TRUE(pad->submit_report());
  EXPECT_EQ(last_report(serial), "808080800800000000fd0000") << "creation rests at 0x80";

  pad->set_input("left_stick_x", Signal::make_float(1.0f));
  pad->set_input("left_stick_y", Signal::make_float(1.0f));
  pad->set_input("right_stick", Signal::make_vec2(-1.0f, -1.0f));
  pad->set_input("btn_west", Signal::make_bool(true));
  pad->set_input("btn_rs", Signal::make_bool(true));
  pad->set_input("dpad_down", Signal::make_bool(true));
  pad->set_input("btn_guide", Signal::make_bool(true));
  pad->set_input("left_trigger", Signal::make_float(0.5f));
  pad->set_input("right_trigger", Signal::make_float(1.0f));
  pad->set_input("touch1_x", Signal::make_float(0.5f));  // accepted, not sent
  pad->set_input("gyro_x", Signal::make_float(100.0f));  // kept, not sent
  ASSERT_TRUE(pad->submit_report());
  EXPECT_EQ(last_report(serial), "ff0000ff1480017ffffd0000");

  pad->push_motion(Ds4MotionSample{1'000'000'000, 1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 0.0f});
  ASSERT_TRUE(pad->submit_report());
  std::vector<std::uint8_t> expected = {0xff, 0x00, 0x00, 0xff, 0x14, 0x80, 0x01, 0x7f, 0xff,
                                        0xfe, 0x63, 0x06, 0x22, 0x00, 0xcf, 0xff, 0xf0, 0xff,
                                        0x2e, 0xdf, 0xd6, 0xff, 0x00, 0xfe};
  expected.resize(63, 0);
  expected[29] = 0x1b;
  expected[32] = 1;
  for (std::size_t p : {33u, 42u, 51u}) expected[p + 1] = expected[p + 5] = 0x80;
  EXPECT_EQ(last_report(serial), hex(expected));

  // Samples stop: the gravity direction is held with a resting gyro.
  pad->push_motion(std::nullopt);
  EXPECT_TRUE(pad->flush_motion());
  expected[9] = 0xff;
  expected[12] = 0x01;
  for (std::size_t i = 13; i < 18; ++i) expected[i] = 0;
  EXPECT_EQ(last_report(serial), hex(expected));
  const auto reports = pp::sim::vigem_target(dir_.path(), serial)->value("reports", 0);
  EXPECT_TRUE(pad->flush_motion());
  EXPECT_EQ(pp::sim::vigem_target(dir_.path(), serial)->value("reports", 0), reports)
      << "nothing due, nothing sent";

  pad->reset();
  EXPECT_EQ(last_report(serial).substr(0, 18), "7f7f7f7f0800000000");
  EXPECT_EQ(last_report(serial).size(), 24u) << "no sample and nothing due: the plain report";
}

TEST(VirtualDs4Encoding, CounterStepsGapsAndEqualStamps) {
  pp::testing::ScratchDir dir("ds4");
  auto driver = pp::open_vigem_driver(dir.context());
  auto pad = VirtualDS4::create(*driver);
  const std::uint16_t start = pad->report_counter();
  EXPECT_EQ(start, 25597);
  Ds4MotionSample s{1'000'000'000};
  pad->push_motion(s);
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 1));
  s.timestamp_ns += 4'000'000;
  pad->push_motion(s);
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 751));
  s.gyro_x = 5.0f;
  pad->push_motion(s);  // same stamp: replaced, not counted
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 751));
  s.timestamp_ns += 60'000'000;
  pad->push_motion(s);
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 752));
  s.timestamp_ns -= 1'000'000;
  pad->push_motion(s);
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 753));
  s.timestamp_ns += 1;  // within one unit: at least one step
  pad->push_motion(s);
  EXPECT_EQ(pad->report_counter(), static_cast<std::uint16_t>(start + 754));

  auto fresh = VirtualDS4::create(*driver);
  std::array<std::uint8_t, kDs4ExtendedRequest> request{};
  EXPECT_EQ(fresh->encode_request(request), kDs4PlainRequest);
  fresh->hold_motion();
  EXPECT_EQ(fresh->report_counter(), 25598);
  EXPECT_EQ(fresh->encode_request(request), kDs4ExtendedRequest);
  fresh->hold_motion();  // already due: no second step
  EXPECT_EQ(fresh->report_counter(), 25598);
  EXPECT_EQ(request[8 + 12], 1) << "resting gyro";
  // Rest gravity (0, 0, 1): y -297, z 8074 - 42, x -512.
  EXPECT_EQ(request[8 + 18] | (request[8 + 19] << 8), 0xFED7);
  EXPECT_EQ(request[8 + 20] | (request[8 + 21] << 8), 8032);

  // A zero accelerometer falls back to (0, 0, 1); extreme values clamp.
  fresh->push_motion(Ds4MotionSample{5, 4000.0f, -4000.0f, 0, 0, 0, 0});
  fresh->encode_request(request);
  EXPECT_EQ(request[8 + 12] | (request[8 + 13] << 8), 0x8000) << "clamped low";
  EXPECT_EQ(request[8 + 16] | (request[8 + 17] << 8), 0x8000);
  fresh->push_motion(std::nullopt);
  fresh->encode_request(request);
  EXPECT_EQ(request[8 + 20] | (request[8 + 21] << 8), 8032);
}

TEST(VirtualDs4Encoding, HatOfEveryDpadCombination) {
  pp::testing::ScratchDir dir("ds4");
  auto driver = pp::open_vigem_driver(dir.context());
  auto pad = VirtualDS4::create(*driver);
  struct Case {
    bool up, right, down, left;
    int hat;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 8}, {1, 0, 0, 0, 0}, {1, 1, 0, 0, 1}, {0, 1, 0, 0, 2}, {0, 1, 1, 0, 3},
      {0, 0, 1, 0, 4}, {0, 0, 1, 1, 5}, {0, 0, 0, 1, 6}, {1, 0, 0, 1, 7}, {1, 0, 1, 0, 8},
      {0, 1, 0, 1, 8}, {1, 1, 1, 0, 8}, {1, 1, 1, 1, 8},
  };
  std::array<std::uint8_t, kDs4ExtendedRequest> request{};
  for (const Case& c : cases) {
    pad->set_input("dpad_up", Signal::make_bool(c.up));
    pad->set_input("dpad_right", Signal::make_bool(c.right));
    pad->set_input("dpad_down", Signal::make_bool(c.down));
    pad->set_input("dpad_left", Signal::make_bool(c.left));
    pad->encode_request(request);
    EXPECT_EQ(request[12] & 0x0F, c.hat) << c.up << c.right << c.down << c.left;
  }
}

}  // namespace
}  // namespace tavix::virtual_devices
