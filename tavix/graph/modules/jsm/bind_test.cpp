#include "tavix/graph/modules/jsm/bind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::graph::jsm {
namespace {

constexpr float kBindDt = 1.0f / 128.0f;

// Runs a tab tick by tick against a script of held buttons and records, per tick, which of the
// watched outputs are active.
class Runner {
 public:
  explicit Runner(std::string_view text)
      : program_(compile_jsm_tab(text, {}, {})),
        bind_(prepare_jsm_bind_program(program_)),
        state_(JsmBindState::new_for_program(bind_, {}, {})) {}

  // Holds `keys` for `ticks` ticks; returns, per tick, the active watched outputs as a string of
  // their letters ("" when none).
  std::vector<std::string> run(std::vector<std::uint8_t> keys, int ticks) {
    std::vector<std::string> trace;
    for (int i = 0; i < ticks; ++i) trace.push_back(step(keys));
    return trace;
  }

  std::string step(const std::vector<std::uint8_t>& keys) {
    auto pressed = [&](const JsmTarget& t) {
      return std::find(keys.begin(), keys.end(), t.code) != keys.end();
    };
    auto pad = [](const JsmTarget&) { return false; };
    const JsmBindOutput& out =
        jsm_bind_tick(state_, bind_, pressed, program_.settings.timing, kBindDt, pad);
    last_ = &out;
    std::string active;
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::uint16_t o = bind_.output_index(std::string("key_") + c);
      if (o != kNoKey && out.active[o] != 0) active += c;
    }
    return active;
  }

  JsmBindState& state() { return state_; }
  const JsmBindProgram& bind() const { return bind_; }
  const JsmBindOutput& last() const { return *last_; }

 private:
  JsmProgram program_;
  JsmBindProgram bind_;
  JsmBindState state_;
  const JsmBindOutput* last_ = nullptr;
};

// The index of the first tick whose trace contains `what`, or -1.
int first(const std::vector<std::string>& trace, std::string_view what) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].find(what) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}
int count(const std::vector<std::string>& trace, std::string_view what) {
  int n = 0;
  for (const std::string& t : trace) n += t.find(what) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr std::uint8_t S = JsmButton::S;
constexpr std::uint8_t E = JsmButton::E;
constexpr std::uint8_t N = JsmButton::N;
constexpr std::uint8_t L = JsmButton::L;
constexpr std::uint8_t R = JsmButton::R;

// The press lands on tick index 0; the hold time of 0.15 s is 19.2 ticks later, so the hold
// fires on index 20. A momentary output stays on for 0.04 s: 6 ticks.
TEST(JsmBindTick, TapAgainstHold) {
  struct Case {
    int held;
    int tap_tick;   // index of the first tick with the tap output, -1 for none
    int hold_tick;  // the same for the hold output
  };
  for (const Case c : {Case{5, 5, -1}, Case{19, 19, -1}, Case{30, -1, 20}}) {
    Runner r("S = B C");
    const auto trace = concat({r.run({S}, c.held), r.run({}, 20)});
    EXPECT_EQ(first(trace, "b"), c.tap_tick) << c.held;
    EXPECT_EQ(first(trace, "c"), c.hold_tick) << c.held;
    if (c.tap_tick >= 0) {
      EXPECT_EQ(count(trace, "b"), 6);
    }
    if (c.hold_tick >= 0) {
      EXPECT_EQ(count(trace, "c"), c.held - c.hold_tick);
    }
  }
}

TEST(JsmBindTick, TurboAtHoldTimeThenEachPeriod) {
  Runner r("S = B+");
  const auto trace = r.run({S}, 60);
  std::vector<int> rises;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const bool on = trace[i] == "b";
    const bool before = i > 0 && trace[i - 1] == "b";
    if (on && !before) rises.push_back(static_cast<int>(i));
  }
  // 0.15 s, then every 0.08 s (10.24 ticks, so the 11th tick).
  ASSERT_GE(rises.size(), 3u);
  EXPECT_EQ(rises[0], 20);
  EXPECT_EQ(rises[1], 31);
  EXPECT_EQ(rises[2], 42);
}

TEST(JsmBindTick, DoublePressDefersTheTap) {
  {
    Runner r("S = B'\nS,S = C");
    const auto trace = concat({r.run({S}, 3), r.run({}, 30)});
    // The tap waits for the double-press window (0.15 s after the release).
    EXPECT_EQ(first(trace, "b"), 3 + 20);
    EXPECT_EQ(first(trace, "c"), -1);
    // The window stays recorded until the key is pressed again.
    EXPECT_FALSE(r.state().idle());
  }
  {
    Runner r("S = B'\nS,S = C");
    const auto trace = concat({r.run({S}, 3), r.run({}, 5), r.run({S}, 5), r.run({}, 30)});
    EXPECT_EQ(first(trace, "b"), -1);
    EXPECT_EQ(first(trace, "c"), 8);
  }
  {
    // A held first press opens the window from its start.
    Runner r("S = B\nS,S = C");
    const auto trace = concat({r.run({S}, 10), r.run({}, 2), r.run({S}, 2)});
    EXPECT_EQ(first(trace, "c"), 12);
    Runner late("S = B\nS,S = C");
    const auto slow = concat({late.run({S}, 25), late.run({}, 2), late.run({S}, 2)});
    EXPECT_EQ(first(slow, "c"), -1);
  }
}

TEST(JsmBindTick, SimultaneousWindow) {
  {
    Runner r("S+E = C\nS = A\nE = B");
    const auto trace = concat({r.run({S}, 3), r.run({S, E}, 10)});
    EXPECT_EQ(first(trace, "c"), 3);
    EXPECT_EQ(first(trace, "a"), -1);
    EXPECT_EQ(first(trace, "b"), -1);
  }
  {
    Runner r("S+E = C\nS = A\nE = B");
    const auto trace = concat({r.run({S}, 10), r.run({S, E}, 10)});
    EXPECT_EQ(first(trace, "c"), -1);
    EXPECT_EQ(first(trace, "a"), 7);  // after the 0.05 s window (6.4 ticks)
    EXPECT_EQ(first(trace, "b"), 10 + 7);
  }
  {
    // A pending key released early fires its own binding's press, release and tap at once.
    Runner r("S+E = C\nS = A'");
    const auto trace = concat({r.run({S}, 2), r.run({}, 10)});
    EXPECT_EQ(first(trace, "a"), 2);
  }
}

TEST(JsmBindTick, ChordModifiers) {
  Runner r("L,S = A\nR,S = B\nS = C");
  const auto trace = concat({r.run({L}, 2), r.run({L, R}, 2), r.run({L, R, S}, 3)});
  EXPECT_EQ(first(trace, "b"), 4);
  EXPECT_EQ(first(trace, "a"), -1);
  EXPECT_EQ(first(trace, "c"), -1);
  std::vector<JsmTarget> held;
  jsm_held_modifiers(r.state(), r.bind(), held);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].code, L);
  EXPECT_EQ(held[1].code, R);
  const auto after = concat({r.run({R, S}, 1), r.run({R}, 1), r.run({R, S}, 2)});
  EXPECT_EQ(first(after, "b"), 0);  // still running
  EXPECT_EQ(after[2], "b");
}

TEST(JsmBindTick, StarCombinations) {
  {
    // The other key's own item is cancelled and the combination runs.
    Runner r("S*E = A\nE = F\nS = C");
    const auto trace = concat({r.run({E}, 3), r.run({E, S}, 3)});
    EXPECT_EQ(trace[2], "f");
    EXPECT_EQ(trace[3], "a");
    // Releasing S with E still held resolves E again.
    const auto back = r.run({E}, 2);
    EXPECT_EQ(back[0], "f");
  }
  {
    // The first combination decides: S*E with E idle sends S on to its plain binding, and
    // S*N is not tried although N runs its own item.
    Runner r("S*E = A\nS*N = B\nS = C\nN = D");
    const auto trace = concat({r.run({N}, 3), r.run({N, S}, 3)});
    EXPECT_EQ(trace[3], "cd");
  }
}

TEST(JsmBindTick, ToggleAndReleaseModifier) {
  Runner r("S = ^A\nE = -A\nN = A");
  auto t = concat({r.run({S}, 2), r.run({}, 2)});
  EXPECT_EQ(t[3], "a");
  t = concat({r.run({S}, 2), r.run({}, 2)});
  EXPECT_EQ(t[3], "");
  t = concat({r.run({S}, 1), r.run({N}, 2), r.run({N, E}, 2)});
  EXPECT_EQ(t[2], "a");
  EXPECT_EQ(t[3], "");  // off although N still holds it
  EXPECT_EQ(t[4], "");
}

TEST(JsmBindTick, KeyHeldAcrossAProgramSwitch) {
  Runner old("L,S = A");
  old.run({L}, 2);
  const std::vector<JsmTarget> pressed = sorted_keys(old.state(), old.bind());
  std::vector<JsmTarget> held;
  jsm_held_modifiers(old.state(), old.bind(), held);

  Runner r("S = B\nL,S = C\nL = D");
  r.state() = JsmBindState::new_for_program(r.bind(), pressed, held);
  auto t = r.run({L}, 3);
  EXPECT_EQ(t[0], "");  // L does not press again
  t = concat({r.run({L, S}, 2)});
  EXPECT_EQ(t[0], "c");  // but still works as a chord modifier
  t = concat({r.run({}, 2), r.run({L}, 2)});
  EXPECT_EQ(t[3], "d");
}

TEST(JsmBindTick, CommandsAndRequests) {
  Runner r("S = \"GYRO_SENS = 2\"\nE = FLICK_R90\nN = \"reset_mappings\"");
  r.step({S});
  EXPECT_EQ(r.last().assignments.size(), 1u);
  r.step({S, E});
  ASSERT_EQ(r.last().flicks.size(), 1u);
  EXPECT_EQ(r.last().flicks[0].degrees, 90.0f);
  EXPECT_TRUE(r.last().assignments.empty());
  r.step({S, E, N});
  EXPECT_TRUE(r.last().reset);
}

TEST(JsmBindTick, HeldKeyDoesNotGrowTheItemList) {
  Runner r("S = A\nE = B");
  r.run({S}, 2);
  for (int i = 0; i < 200; ++i) {
    r.step({S, E});
    r.step({S});
  }
  EXPECT_LE(r.state().items.size(), 2u);
}

}  // namespace
}  // namespace tavix::graph::jsm
