#include "tavix/graph/modules/remapper/passthrough.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::PinFrame;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::I;
using testing::Q;
using testing::V;

struct Copy {
  BusMap bus;
  Signal out(std::string_view pin) const { return got(bus, "remap:1", pin); }
};

Copy copy(const PinFrame& frame, std::vector<std::string> digital,
          std::vector<std::string> analog = {}) {
  Copy c;
  write_passthrough_pins("remap:1", frame, digital, analog, c.bus);
  return c;
}

TEST(Passthrough, ConsumedDirectionClearsItsHalfOfTheAxes) {
  PinFrame frame;
  frame.set_str("left_stick_x", F(0.3f));
  frame.set_str("left_stick_y", F(0.9f));
  frame.set_str("left_stick", V(0.3f, 0.9f));
  frame.set_str("left_stick_up", B(true));
  const Copy up = copy(frame, {"left_stick_up"});
  EXPECT_EQ(up.out("left_stick_y"), F(0.0f));
  EXPECT_EQ(up.out("left_stick"), V(0.3f, 0.0f));
  EXPECT_EQ(up.out("left_stick_up"), B(false));
  EXPECT_EQ(up.out("__consumed__:left_stick_y"), I(1));
  EXPECT_EQ(up.out("__consumed__:left_stick"), I(1));

  frame.set_str("left_stick_y", F(-0.9f));
  frame.set_str("left_stick", V(0.3f, -0.9f));
  const Copy down = copy(frame, {"left_stick_up"});
  EXPECT_EQ(down.out("left_stick_y"), F(-0.9f)) << "the other half passes";
  EXPECT_EQ(down.out("left_stick"), V(0.3f, -0.9f));
  EXPECT_EQ(down.out("left_stick_down"), B(true)) << "directions follow the copied axes";
}

TEST(Passthrough, ZeroValuesOfConsumedPins) {
  PinFrame frame;
  frame.set_str("orientation", Q(0.0f, 0.0f, 0.7f, 0.7f));
  frame.set_str("midi:note:1:60", B(true));
  frame.set_str("midi:cc:1:7", F(0.5f));
  frame.set_str("midi:cc:1:8", F(0.25f));
  frame.set_str("btn_south", B(true));
  const Copy c = copy(frame, {"btn_east", "orientation", "midi:note:1:60"}, {"midi:cc:1:7"});
  EXPECT_EQ(c.out("btn_east"), B(false)) << "written although the device never reported it";
  EXPECT_EQ(c.out("orientation"), Signal::empty()) << "an orientation has no zero";
  EXPECT_EQ(c.out("midi:note:1:60"), B(false));
  EXPECT_EQ(c.out("midi:cc:1:7"), F(0.0f));
  EXPECT_EQ(c.out("midi:cc:1:8"), F(0.25f));
  EXPECT_EQ(c.out("btn_south"), B(true));
  EXPECT_EQ(c.out("__consumed__:midi:cc:1:7"), I(1));
}

TEST(Passthrough, WholeStickConsumedLosesBothHalves) {
  PinFrame frame;
  frame.set_str("right_stick_x", F(-0.4f));
  frame.set_str("right_stick_y", F(0.6f));
  frame.set_str("right_stick", V(-0.4f, 0.6f));
  const Copy c = copy(frame, {"right_stick", "right_stick_up", "right_stick_down",
                              "right_stick_left", "right_stick_right"});
  EXPECT_EQ(c.out("right_stick"), V(0.0f, 0.0f));
  EXPECT_EQ(c.out("right_stick_x"), F(0.0f));
  EXPECT_EQ(c.out("right_stick_y"), F(0.0f));
  EXPECT_EQ(c.out("right_stick_up"), B(false));
}

}  // namespace
}  // namespace tavix::graph
