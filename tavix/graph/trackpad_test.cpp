/*
 * Checks the trackpad state machine tick by tick, without any bus. Helpers build frames for one or
 * two fingers or for two pads, and run feeds a list of them through a single state, comparing the
 * whole output after each tick. Timing cases depend on the tick length, so their repeat counts
 * must change with it.
 */
#include "tavix/graph/trackpad.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavix::graph {
namespace {

// A power of two, exact in binary, so sums of ticks carry no rounding and the tick counts below
// are exact.
constexpr float kTrackpadDt = 1.0f / 128.0f;

// One tick: the frame (nullopt for a tick without touch data) and what must come out.
struct Tick {
  std::optional<TrackpadFrame> frame;
  bool left = false;
  bool right = false;
  std::uint8_t middle = 0;
  std::array<float, 2> mouse{};
  std::array<float, 2> scroll{};
  // The same frame and the same expected output for this many ticks in a row.
  int repeat = 1;
};

TrackpadFrame none() {
  return {};
}
TrackpadFrame one(float x, float y, bool click = false) {
  TrackpadFrame f;
  f.t0_active = true;
  f.t0 = {x, y};
  f.click = click;
  return f;
}
TrackpadFrame two(float x, float y, bool click = false) {
  TrackpadFrame f = one(x, y, click);
  f.t1_active = true;
  // The fixed offset makes both fingers travel alike, so their mean travel equals the change in x
  // and y.
  f.t1 = {x + 0.3f, y};
  return f;
}
TrackpadFrame second_only(float x, float y, bool click = false) {
  TrackpadFrame f;
  f.t1_active = true;
  f.t1 = {x, y};
  f.click = click;
  return f;
}
// Two pads: t0 the scroll pad, t1 the pointer pad.
TrackpadFrame pads(bool click, bool click2, std::optional<std::array<float, 2>> scroll = {},
                   std::optional<std::array<float, 2>> pointer = {}) {
  TrackpadFrame f;
  f.two_pads = true;
  f.click = click;
  f.click2 = click2;
  if (scroll) {
    f.t0_active = true;
    f.t0 = *scroll;
  }
  if (pointer) {
    f.t1_active = true;
    f.t1 = *pointer;
  }
  return f;
}

// The state lives for the whole list, so each tick depends on those before it. A tick left at its
// defaults still checks that no button and no motion comes out.
void run(const char* name, const std::vector<Tick>& ticks, bool invert_scroll = true,
         float dt = kTrackpadDt) {
  SCOPED_TRACE(name);
  TrackpadState state;
  int n = 0;
  for (const Tick& t : ticks) {
    for (int r = 0; r < t.repeat; ++r, ++n) {
      TrackpadOutput out;
      if (t.frame) {
        trackpad_step(out, state, *t.frame, dt, invert_scroll);
      } else {
        trackpad_idle_step(out, state, dt);
      }
      EXPECT_EQ(out.left, t.left) << "tick " << n;
      EXPECT_EQ(out.right, t.right) << "tick " << n;
      EXPECT_EQ(out.middle, t.middle) << "tick " << n;
      for (int a = 0; a < 2; ++a) {
        EXPECT_NEAR(out.mouse[a], t.mouse[a], 1e-3f) << "tick " << n;
        EXPECT_NEAR(out.scroll[a], t.scroll[a], 1e-3f) << "tick " << n;
      }
    }
  }
}

// 30 ms of pulse is four ticks of 1/128 s (the fourth starts at 23.4 ms).
TEST(Trackpad, OnePadTicks) {
  // The motion is 0.01 * 700 = 7, and its path of 0.01 stays under the tap limit of 0.05.
  run("a one-finger tap is a left pulse after lift-off",
      {{one(0.1f, 0.1f)},
       {one(0.11f, 0.1f), false, false, 0, {7.0f, 0.0f}},
       {none(), true},
       {none(), true, false, 0, {}, {}, 3},
       {none()}});
  run("a two-finger tap is a right pulse", {{two(0.1f, 0.1f)},
                                            {two(0.1f, 0.1f)},
                                            {none(), false, true},
                                            {none(), false, true, 0, {}, {}, 3},
                                            {none()}});
  // The first tick starts the time at 0, so 25 ticks count 24 steps, 0.1875 s, above the 0.18
  // limit. The 24 ticks of the next case count 23 steps, 0.1797 s.
  run("a long touch gives no tap", {{one(0.0f, 0.0f), false, false, 0, {}, {}, 25}, {none()}});
  run("a touch of exactly 0.18 s still taps",
      {{one(0.0f, 0.0f), false, false, 0, {}, {}, 24}, {none(), true}});
  // The path of 0.06 is over the limit of 0.05, though the touch is short enough; the pointer
  // still moves 0.06 * 700 = 42.
  run("a moving touch gives no tap",
      {{one(0.0f, 0.0f)}, {one(0.06f, 0.0f), false, false, 0, {42.0f, 0.0f}}, {none()}});
  run("a clicked touch gives no tap: the click holds left",
      {{one(0.0f, 0.0f)}, {one(0.0f, 0.0f, true), true}, {one(0.0f, 0.0f), false}, {none()}});
  // The press with two fingers fixes the right button. The last tick lifts finger and click
  // together and gives no tap pulse, as the touch was clicked.
  run("a two-finger click holds right through a lift", {{two(0.0f, 0.0f)},
                                                        {two(0.0f, 0.0f, true), false, true},
                                                        {one(0.0f, 0.0f, true), false, true},
                                                        {none(), false, false}});
  // The mean travel of 0.1 times 60 is 6, negated by the inversion.
  run("two fingers scroll, inverted by default",
      {{two(0.0f, 0.0f)}, {two(0.1f, 0.0f), false, false, 0, {}, {-6.0f, 0.0f}}});
  run("reversed scrolling keeps the sign",
      {{two(0.0f, 0.0f)}, {two(0.0f, 0.1f), false, false, 0, {}, {0.0f, 6.0f}}}, false);
  // The second and third ticks each change which fingers are down, so their large position changes
  // give no motion. Only the last tick keeps the same finger: 0.01 * 700 = 7.
  run("a change of fingers takes no delta",
      {{one(0.0f, 0.0f)},
       {two(0.5f, 0.5f)},
       {second_only(0.9f, 0.9f)},
       {second_only(0.91f, 0.9f), false, false, 0, {7.0f, 0.0f}}});
}

TEST(Trackpad, TwoPadTicks) {
  run("a short click is a 30 ms pulse of the right button",
      {{pads(true, false)},
       {pads(false, false), false, true},
       {pads(false, false), false, true, 0, {}, {}, 3},
       {pads(false, false)}});
  run("a short second click pulses left", {{pads(false, true)}, {pads(false, false), true, false}});
  // The press and 21 more ticks reach 0.1641 s and report nothing; the next reaches 0.1719 s and
  // holds. The release shows no pulse after the hold.
  run("held from 0.17 s on", {{pads(true, false)},
                              {pads(true, false), false, false, 0, {}, {}, 21},
                              {pads(true, false), false, true},
                              {pads(true, false), false, true},
                              {pads(false, false)}});
  // The second button arrives before the hold time, and the middle button then survives the
  // release of the first. The final release gives no click pulse.
  run("both buttons are the middle button until both are up", {{pads(true, false)},
                                                               {pads(true, true), false, false, 1},
                                                               {pads(false, true), false, false, 1},
                                                               {pads(false, false)}});
  // Here the second click is already held when the pad click joins, so left stays down and middle
  // stays 0.
  run("a held button does not become the middle button",
      {{pads(false, true)},
       {pads(false, true), false, false, 0, {}, {}, 21},
       {pads(false, true), true},
       {pads(true, true), true}});
  // The first tick has no earlier contact to compare with. Then the pointer pad gives 0.01 and
  // 0.02 times 700, and the scroll pad -0.1 * 60, both in one tick.
  run("scroll pad and pointer pad; the first tick is still",
      {{pads(false, false, std::array{0.0f, 0.0f}, std::array{0.0f, 0.0f})},
       {pads(false, false, std::array{0.1f, 0.0f}, std::array{0.01f, 0.02f}),
        false,
        false,
        0,
        {7.0f, 14.0f},
        {-6.0f, 0.0f}}});
  run("scroll sign with reversed scrolling",
      {{pads(false, false, std::array{0.0f, 0.0f})},
       {pads(false, false, std::array{0.0f, -0.1f}), false, false, 0, {}, {0.0f, -6.0f}}},
      false);
}

TEST(Trackpad, IdleSteps) {
  // Ticks of 30 ms: three idle steps, the first releasing everything without a tap, then the
  // state is stale.
  run("idle steps, then the drop",
      {{one(0.0f, 0.0f, true), true, false, 0},
       {std::nullopt},
       {std::nullopt},
       {std::nullopt},
       {std::nullopt, false, false, 2}},
      true, 0.03f);
  TrackpadState state;
  TrackpadOutput out;
  // One tick of touch with no travel would count as a tap on a normal lift, so the zero tap_left
  // below shows that the idle step suppresses it.
  trackpad_step(out, state, one(0.0f, 0.0f), 0.03f, true);
  trackpad_idle_step(out, state, 0.03f);
  EXPECT_FALSE(state.touching);
  EXPECT_EQ(state.tap_left, 0.0) << "no tap";
  // The idle step passes through trackpad_step, which zeroes the idle time, so this checks that
  // the sum is stored afterwards.
  EXPECT_NEAR(state.idle_time, 0.03, 1e-6);
}

TEST(Trackpad, KeymouseDevices) {
  EXPECT_TRUE(is_keymouse_device("virtual.keymouse"));
  EXPECT_TRUE(is_keymouse_device("virtual.keymouse.pivora_touchpad"));
  // A longer name without the dot is another device, not one below the keymouse.
  EXPECT_FALSE(is_keymouse_device("virtual.keymouse2"));
  EXPECT_FALSE(is_keymouse_device("virtual.x360"));
}

}  // namespace
}  // namespace tavix::graph
