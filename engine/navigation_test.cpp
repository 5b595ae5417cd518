// Interface navigation: thresholds with hysteresis, one event per command, serials and the
// bounded event list.
#include "engine/navigation.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

std::array<float, 6> left_stick(float x, float y) {
  return {x, y, 0.0f, 0.0f, 0.0f, 0.0f};
}

std::vector<std::uint64_t> serials(const UiNavigator& nav) {
  std::vector<std::uint64_t> out;
  for (const NavEvent& e : nav.events()) out.push_back(e.serial);
  return out;
}

TEST(UiNavigator, StickThresholdsWithHysteresis) {
  UiNavigator nav;
  const std::array<std::uint8_t, 26> none{};
  struct Case {
    float y;
    bool held;
    std::uint64_t serial;
  };
  // Up is a negative y: a press needs 0.65, a held command lets go at 0.35.
  const Case cases[] = {{-0.7f, true, 1},  {-0.4f, true, 1},  {-0.3f, false, 1},
                        {-0.6f, false, 1}, {-0.66f, true, 2}, {0.0f, false, 2}};
  for (const Case& c : cases) {
    nav.update(none, left_stick(0.0f, c.y), false);
    EXPECT_EQ(!nav.held().empty() && nav.held()[0] == NavCommand::up, c.held) << c.y;
    EXPECT_EQ(nav.serial(), c.serial) << c.y;
  }
  ASSERT_EQ(nav.events().size(), 2u);
  EXPECT_EQ(nav.events()[1], (NavEvent{2, NavCommand::up}));
}

TEST(UiNavigator, StickAndDpadTogetherAndNonFiniteAxes) {
  UiNavigator nav;
  std::array<std::uint8_t, 26> buttons{};
  buttons[11] = 1;  // dpad_up
  nav.update(buttons, left_stick(0.0f, -1.0f), false);
  EXPECT_EQ(nav.events(), (std::vector<NavEvent>{{1, NavCommand::up}}));
  EXPECT_EQ(nav.held(), (std::vector<NavCommand>{NavCommand::up}));

  UiNavigator other;
  const std::array<std::uint8_t, 26> none{};
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    other.update(none, {v, v, 0.0f, 0.0f, 0.0f, 0.0f}, false);
    EXPECT_TRUE(other.held().empty()) << v;
  }
  EXPECT_EQ(other.serial(), 0u);
}

TEST(UiNavigator, TwoButtonsInOneUpdateInTableOrder) {
  UiNavigator nav;
  std::array<std::uint8_t, 26> buttons{};
  buttons[1] = 1;  // btn_east
  buttons[0] = 1;  // btn_south
  nav.update(buttons, left_stick(0.0f, 0.0f), false);
  EXPECT_EQ(nav.events(), (std::vector<NavEvent>{{1, NavCommand::confirm}, {2, NavCommand::back}}));
  EXPECT_EQ(nav.held(), (std::vector<NavCommand>{NavCommand::confirm, NavCommand::back}));
}

TEST(UiNavigator, KeepsTheLast48Events) {
  UiNavigator nav;
  std::array<std::uint8_t, 26> down{};
  down[0] = 1;
  const std::array<std::uint8_t, 26> up{};
  for (int i = 0; i < 50; ++i) {
    nav.update(down, left_stick(0.0f, 0.0f), false);
    nav.update(up, left_stick(0.0f, 0.0f), false);
  }
  ASSERT_EQ(nav.events().size(), 48u);
  EXPECT_EQ(nav.events().front().serial, 3u);
  EXPECT_EQ(nav.events().back().serial, 50u);
  // Twelve commands at once on a full list: still the last 48, in order.
  std::array<std::uint8_t, 26> all{};
  all.fill(1);
  nav.update(all, left_stick(0.0f, 0.0f), false);
  EXPECT_EQ(nav.events().size(), 48u);
  EXPECT_EQ(nav.events().back().serial, 62u);
  EXPECT_EQ(nav.events().back().command, NavCommand::right);
}

TEST(UiNavigator, ShortButtonListLeavesTheStick) {
  UiNavigator nav;
  const std::vector<std::uint8_t> five = {0, 0, 0, 0, 1};  // btn_back
  nav.update(five, left_stick(0.8f, 0.0f), false);
  EXPECT_EQ(nav.held(), (std::vector<NavCommand>{NavCommand::sidebar, NavCommand::right}));
  const std::vector<std::uint8_t> none;
  nav.update(none, left_stick(0.0f, 0.9f), false);
  EXPECT_EQ(nav.held(), (std::vector<NavCommand>{NavCommand::down}));
}

TEST(UiNavigator, QuietTracksHeldCommandsWithoutEvents) {
  UiNavigator nav;
  std::array<std::uint8_t, 26> buttons{};
  buttons[6] = 1;  // btn_start
  nav.update(buttons, left_stick(0.0f, 0.0f), true);
  EXPECT_EQ(nav.held(), (std::vector<NavCommand>{NavCommand::menu}));
  EXPECT_TRUE(nav.events().empty());
  // Still held when quiet ends: no event for it.
  nav.update(buttons, left_stick(0.0f, 0.0f), false);
  EXPECT_TRUE(nav.events().empty());
  buttons[6] = 0;
  nav.update(buttons, left_stick(0.0f, 0.0f), false);
  buttons[6] = 1;
  nav.update(buttons, left_stick(0.0f, 0.0f), false);
  EXPECT_EQ(serials(nav), (std::vector<std::uint64_t>{1}));
}

TEST(UiNavigator, SparedUpdatesLeaveWhatFullUpdatesLeave) {
  // Inputs drawn from few values, so that many updates repeat the last one's or leave every
  // row as it was, around both thresholds, with the quiet flag and the length of the button
  // list changing on their own. The sparing navigators read the buttons as bytes and as flags,
  // fresh ones and a list kept from step to step, whose storage still holds the flags of the
  // longer list it was before it shrank.
  UiNavigator bytes;
  UiNavigator flags;
  UiNavigator kept;
  UiNavigator full;
  full.set_shortcuts(false);
  std::mt19937 rng(7);
  const float levels[] = {
      0.0f, 0.3f, -0.4f, 0.5f, 0.66f, -0.7f, 1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<std::uint8_t> buttons(26, 0);
  std::vector<bool> kept_flags(26, false);
  std::array<float, 6> axes{};
  bool quiet = false;
  for (int step = 0; step < 4000; ++step) {
    switch (rng() % 6) {
      case 0:
        if (const std::size_t b = rng() % 15; b < buttons.size()) {
          buttons[b] ^= 1;
          kept_flags[b] = buttons[b] != 0;
        }
        break;
      case 1:
        axes[rng() % 2] = levels[rng() % std::size(levels)];
        break;
      case 2:
        axes[2 + rng() % 4] = levels[rng() % std::size(levels)];  // not read
        break;
      case 3:
        quiet = rng() % 4 == 0;
        break;
      case 4:
        buttons.resize(rng() % 3 == 0 ? rng() % 27 : 26, 0);
        kept_flags.resize(buttons.size(), false);
        break;
      default:
        break;  // the same inputs again
    }
    bytes.update(buttons, axes, quiet);
    flags.update(std::vector<bool>(buttons.begin(), buttons.end()), axes, quiet);
    kept.update(kept_flags, axes, quiet);
    full.update(buttons, axes, quiet);
    for (const UiNavigator* spared : {&bytes, &flags, &kept}) {
      ASSERT_EQ(spared->events(), full.events()) << step;
      ASSERT_EQ(spared->held(), full.held()) << step;
      ASSERT_EQ(spared->serial(), full.serial()) << step;
    }
  }
  EXPECT_GT(full.serial(), 100u);  // the walk made events
}

TEST(UiNavigator, UpdateAllocatesNothingInSteadyState) {
  UiNavigator nav;
  std::array<std::uint8_t, 26> down{};
  down.fill(1);
  const std::array<std::uint8_t, 26> up{};
  for (int i = 0; i < 10; ++i) {
    nav.update(down, left_stick(1.0f, 1.0f), false);
    nav.update(up, left_stick(0.0f, 0.0f), false);
  }
  tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 10; ++i) {
    nav.update(down, left_stick(1.0f, 1.0f), false);
    nav.update(up, left_stick(0.0f, 0.0f), false);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace pivora::engine
