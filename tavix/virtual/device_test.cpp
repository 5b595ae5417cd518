#include "tavix/virtual/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::virtual_devices {
namespace {

std::vector<std::string> names(std::span<const PortDescriptor> list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.emplace_back(p.name);
  return out;
}

std::string_view label(std::span<const PortDescriptor> list, std::string_view name) {
  for (const auto& p : list) {
    if (p.name == name) return p.display_name;
  }
  return {};
}

TEST(PortLists, SizesOrderAndLabelsPerDevice) {
  EXPECT_EQ(xbox360_inputs().size(), 25u);
  EXPECT_EQ(ds4_inputs().size(), 40u);
  EXPECT_EQ(dualsense_inputs().size(), 43u);
  EXPECT_EQ(dualsense_edge_inputs().size(), 47u);
  EXPECT_EQ(rumble_feedback().size(), 2u);
  EXPECT_EQ(pad_feedback().size(), 5u);
  EXPECT_EQ(dualsense_feedback().size(), 21u);
  EXPECT_EQ(composite_feedback().size(), 25u);

  const auto x = names(xbox360_inputs());
  EXPECT_EQ(x.front(), "left_stick");
  EXPECT_EQ(x[9], "btn_south");
  EXPECT_EQ(x[15], "btn_ls");
  EXPECT_EQ(x.back(), "automap_in");
  const auto d = names(dualsense_inputs());
  EXPECT_EQ(d[8], "right_trigger");
  EXPECT_EQ(d[9], "dpad_x");
  EXPECT_EQ(d[10], "dpad_y");
  EXPECT_EQ(d[24], "btn_touchpad");
  EXPECT_EQ(d[25], "btn_mute");
  const auto e = names(dualsense_edge_inputs());
  EXPECT_EQ(std::vector<std::string>(e.end() - 5, e.end()),
            (std::vector<std::string>{"btn_paddle_l1", "btn_paddle_r1", "btn_paddle_l2",
                                      "btn_paddle_r2", "automap_in"}));

  EXPECT_EQ(label(xbox360_inputs(), "btn_back"), "Back / View");
  EXPECT_EQ(label(ds4_inputs(), "btn_back"), "Back / Share");
  EXPECT_EQ(label(dualsense_inputs(), "btn_back"), "Back / Create");
  EXPECT_EQ(label(xbox360_inputs(), "left_trigger"), "L.Trigger (LT)");
  EXPECT_EQ(label(ds4_inputs(), "left_trigger"), "L2 / LT (analog)");
  EXPECT_EQ(label(ds4_inputs(), "btn_south"), "South (Cross/X)");
  EXPECT_EQ(dualsense_edge_inputs().back().kind, PortKind::AutoMap);
  EXPECT_EQ(xbox360_inputs()[0].kind, PortKind::Vector);
  EXPECT_EQ(rumble_feedback()[0].display_name, "Rumble Strong (large motor)");
  EXPECT_EQ(pad_feedback()[0].display_name, "Rumble Strong");
  EXPECT_EQ(dualsense_feedback()[20].name, "trigger_l_period");
  EXPECT_EQ(composite_feedback()[24].name, "hd_r_freq");

  EXPECT_EQ(inputs_for_model("dualsense-edge-usb").size(), 47u);
  EXPECT_EQ(inputs_for_model("dualsense").size(), 43u);
  EXPECT_EQ(inputs_for_model("ds4-v2").size(), 40u);
}

TEST(NamedInputWriter, DpadThresholdsAreStrictAndVectorsSplit) {
  struct Case {
    float x, y;
    bool left, right, up, down;
  };
  const Case cases[] = {
      {0.5f, 0.5f, false, false, false, false},   {-0.5f, -0.5f, false, false, false, false},
      {0.51f, 0.6f, false, true, true, false},    {-0.6f, -0.51f, true, false, false, true},
  };
  for (const Case& c : cases) {
    hidmaestro::PinState pins;
    write_named_input(pins, "dpad", core::Signal::make_vec2(c.x, c.y));
    EXPECT_EQ(pins.dpad_left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(pins.dpad_right, c.right) << c.x << "," << c.y;
    EXPECT_EQ(pins.dpad_up, c.up) << c.x << "," << c.y;
    EXPECT_EQ(pins.dpad_down, c.down) << c.x << "," << c.y;
  }

  hidmaestro::PinState pins;
  write_named_input(pins, "left_stick", core::Signal::make_vec2(0.25f, -0.75f));
  write_named_input(pins, "right_stick", core::Signal::make_vec2(-1.0f, 1.0f));
  EXPECT_FLOAT_EQ(pins.left_stick_x, 0.25f);
  EXPECT_FLOAT_EQ(pins.left_stick_y, -0.75f);
  EXPECT_FLOAT_EQ(pins.right_stick_x, -1.0f);
  EXPECT_FLOAT_EQ(pins.right_stick_y, 1.0f);

  // A scalar on a vector name is one write of that name, which no pin has: nothing changes.
  const hidmaestro::PinState before = pins;
  write_named_input(pins, "left_stick", core::Signal::make_float(1.0f));
  write_named_input(pins, "no_such_input", core::Signal::make_float(1.0f));
  EXPECT_EQ(pins.left_stick_x, before.left_stick_x);
  EXPECT_EQ(pins.buttons, before.buttons);

  write_named_input(pins, "btn_south", core::Signal::make_float(0.5f));
  write_named_input(pins, "left_trigger", core::Signal::make_float(0.25f));
  EXPECT_NE(pins.buttons, 0u);
  EXPECT_FLOAT_EQ(pins.left_trigger, 0.25f);
}

}  // namespace
}  // namespace tavix::virtual_devices
