// `make run` plays its scripted controller into the desktop program, whose page the controller can
// steer while its controller navigation is on (as it is by default once a controller is chosen).
// The script's presses and stick moves must never become interface commands there, or the demo
// would click whatever has the focus: start mapping, install a component, delete a profile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <string>

#include "engine/navigation.h"

namespace pivora::e2e {
namespace {

// The script's button names by gamepad button index, as SDL3 numbers them.
constexpr std::array<std::string_view, 26> kButtons = {"south",
                                                       "east",
                                                       "west",
                                                       "north",
                                                       "back",
                                                       "guide",
                                                       "start",
                                                       "left_stick_click",
                                                       "right_stick_click",
                                                       "left_shoulder",
                                                       "right_shoulder",
                                                       "dpad_up",
                                                       "dpad_down",
                                                       "dpad_left",
                                                       "dpad_right",
                                                       "misc1",
                                                       "right_paddle1",
                                                       "left_paddle1",
                                                       "right_paddle2",
                                                       "left_paddle2",
                                                       "touchpad",
                                                       "misc2",
                                                       "misc3",
                                                       "misc4",
                                                       "misc5",
                                                       "misc6"};
constexpr std::array<std::string_view, 6> kAxes = {"left_x",  "left_y",       "right_x",
                                                   "right_y", "left_trigger", "right_trigger"};

TEST(DesktopSession, NeverSteersThePagesControllerNavigation) {
  std::ifstream in(std::string(PIVORA_DEMO_DIR) + "/desktop_session.jsonl");
  ASSERT_TRUE(in) << "desktop_session.jsonl";
  std::array<std::uint8_t, 26> buttons{};
  std::array<float, 6> axes{};
  engine::UiNavigator navigator;
  std::string line;
  int lines = 0, presses = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto sample = nlohmann::json::parse(line);
    ++lines;
    const auto pressed = sample.value("buttons", nlohmann::json::object());
    for (const auto& [name, down] : pressed.items()) {
      const auto at = std::find(kButtons.begin(), kButtons.end(), name);
      ASSERT_NE(at, kButtons.end()) << name;
      buttons[at - kButtons.begin()] = down.get<bool>() ? 1 : 0;
      presses += down.get<bool>() ? 1 : 0;
    }
    const auto moved = sample.value("axes", nlohmann::json::object());
    for (const auto& [name, value] : moved.items()) {
      const auto at = std::find(kAxes.begin(), kAxes.end(), name);
      ASSERT_NE(at, kAxes.end()) << name;
      axes[at - kAxes.begin()] = value.get<float>() / 32767.0f;
    }
    navigator.update(buttons, axes, false);
    EXPECT_TRUE(navigator.held().empty()) << line;
  }
  EXPECT_TRUE(navigator.events().empty());
  // A script that presses nothing would pass for the wrong reason.
  EXPECT_GT(presses, 0);
  EXPECT_GT(lines, 100);
}

}  // namespace
}  // namespace pivora::e2e
