// `make run` plays its scripted controller into the desktop program, whose page the controller can
// steer while its controller navigation is on (as it is by default once a controller is chosen).
// The script's presses and stick moves must never become interface commands there, or the demo
// would click whatever has the focus: start mapping, install a component, delete a profile. Nor
// may its right stick scroll the page, which the page does by itself from the stick's vertical
// axis; the stick still moves, so the live views show it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>

#include "engine/navigation.h"
#include "records/input_device.h"

namespace pivora::e2e {
namespace {

// The page scrolls while the right stick's vertical axis is beyond this (SCROLL_THRESHOLD in
// frontend/src/nav/loop.ts).
constexpr float kPageScrollThreshold = 0.35f;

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
  float right_stick_reach = 0.0f;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto sample = nlohmann::json::parse(line);
    ++lines;
    const auto pressed = sample.value("buttons", nlohmann::json::object());
    for (const auto& [name, down] : pressed.items()) {
      const auto at =
          std::find(records::kGamepadButtonNames.begin(), records::kGamepadButtonNames.end(), name);
      ASSERT_NE(at, records::kGamepadButtonNames.end()) << name;
      buttons[at - records::kGamepadButtonNames.begin()] = down.get<bool>() ? 1 : 0;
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
    EXPECT_LE(std::abs(axes[3]), kPageScrollThreshold) << line;
    right_stick_reach = std::max(right_stick_reach, std::hypot(axes[2], axes[3]));
  }
  EXPECT_TRUE(navigator.events().empty());
  // A script that presses nothing would pass for the wrong reason.
  EXPECT_GT(presses, 0);
  EXPECT_GT(right_stick_reach, 0.5f);
  EXPECT_GT(lines, 100);
}

}  // namespace
}  // namespace pivora::e2e
