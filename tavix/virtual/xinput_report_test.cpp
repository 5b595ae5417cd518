#include "tavix/virtual/xinput_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/vigem_sim.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/virtual/xbox.h"

namespace tavix::virtual_devices {
namespace {

TEST(XInputReport, PinsInOrderWithBit11LeftOut) {
  XInputPadState s;
  s.buttons = 0xFFFF;
  s.left_x = -32768;
  s.left_y = 32767;
  s.right_x = 16384;
  s.left_trigger = 255;
  s.right_trigger_pressed = true;
  std::vector<std::string> names;
  std::vector<core::Signal> values;
  visit_xinput_report(s, [&](std::string_view name, core::Signal v) {
    names.emplace_back(name);
    values.push_back(v);
  });
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names[10], "btn_guide");
  EXPECT_EQ(names[11], "btn_south");
  EXPECT_EQ(names[15], "btn_touchpad");
  EXPECT_EQ(names[16], "left_stick");
  EXPECT_EQ(names[21], "btn_rt_dig");
  EXPECT_TRUE(values[14].as_bool());
  EXPECT_FALSE(values[15].as_bool());
  EXPECT_EQ(values[16].vec2_value().x, -1.0f);
  EXPECT_EQ(values[16].vec2_value().y, 1.0f);
  EXPECT_FLOAT_EQ(values[17].vec2_value().x, 16384 / 32767.0f);
  EXPECT_EQ(values[18].as_f32(), 1.0f);
  EXPECT_FALSE(values[20].as_bool());
  EXPECT_TRUE(values[21].as_bool());
}

TEST(XInputReport, OneButtonBitSetsOnlyItsPin) {
  XInputPadState s;
  s.buttons = 0x1000;
  std::vector<std::string> set;
  visit_xinput_report(s, [&](std::string_view name, core::Signal v) {
    if (v.kind() == core::SignalKind::Bool && v.as_bool()) set.emplace_back(name);
  });
  EXPECT_EQ(set, std::vector<std::string>{"btn_south"});
}

TEST(XInputReport, AnXboxPadTakesTheStateThroughItsInputs) {
  pivora::platform::testing::ScratchDir dir("xinput_report");
  pivora::platform::sim::install_vigem_bus(dir.path());
  auto driver = pivora::platform::open_vigem_driver(dir.context());
  auto pad = VirtualXbox::create(*driver);
  XInputPadState s;
  s.buttons = 0xF7FF;  // everything the pad has
  s.left_x = -32768;
  s.right_y = 32767;
  s.right_trigger = 255;
  visit_xinput_report(s, [&](std::string_view name, core::Signal v) { pad->set_input(name, v); });
  const auto r = pad->report();
  EXPECT_EQ(r[0] | (r[1] << 8), 0xF7FF);
  EXPECT_EQ(static_cast<std::int16_t>(r[4] | (r[5] << 8)), -32767) << "the pad's own scale";
  EXPECT_EQ(static_cast<std::int16_t>(r[10] | (r[11] << 8)), 32767);
  EXPECT_EQ(r[3], 255);
}

}  // namespace
}  // namespace tavix::virtual_devices
