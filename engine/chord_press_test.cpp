// Press timing as tick tables in 1/128 s steps: each character is one step, '1' pressed or
// active, '0' released or inactive.
#include "engine/chord_press.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tavix/core/pin_frame.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/modules/remapper/held_inputs.h"

namespace pivora::engine {
namespace {

constexpr std::uint64_t kStepNs = 7'812'500;  // 1/128 s

struct Case {
  const char* name;
  const char* mode;
  ChordTiming timing;
  std::uint32_t window_ms;
  bool sustain;
  std::uint32_t turbo_ms;  // 0: no turbo
  std::string in;
  std::string out;
  std::uint64_t activations;
};

std::string run(const Case& c, ChordPress& press) {
  const std::uint8_t mode = tavix::graph::PressKind::parse(c.mode);
  std::string out;
  for (std::size_t i = 0; i < c.in.size(); ++i) {
    const bool on =
        chord_press_step(press, c.in[i] == '1', mode, c.window_ms, c.sustain, c.turbo_ms != 0,
                         c.turbo_ms, c.timing, 1'000'000'000 + i * kStepNs);
    out += on ? '1' : '0';
  }
  return out;
}

TEST(ChordPress, TimedPressTable) {
  const ChordTiming none{};
  const ChordTiming tap50{50, std::nullopt, std::nullopt};
  const ChordTiming long40{std::nullopt, 40, std::nullopt};
  const ChordTiming gap50{std::nullopt, std::nullopt, 50};
  const std::vector<Case> cases = {
      // Long: claimed once held 40 ms, then a 10 ms pulse, or held while sustained.
      {"long pulse", "long", long40, 40, false, 0, "1111111111000", "0000001100000", 1},
      {"long sustain", "long", long40, 40, true, 0, "1111111111000", "0000001111000", 1},
      {"long released early", "long", long40, 40, true, 0, "1110000", "0000000", 0},
      // A plain binding beside a long one: silent for the long press, a late press after a
      // shorter one, as long as it was held.
      {"down under long", "down", long40, 250, true, 0, "1111111111000", "0000000000000", 0},
      {"down tap under long", "down", long40, 250, true, 0, "111000000", "000111000", 1},
      // Short: a tap within the limit pulses as long as it was held; a longer press does not.
      {"short tap", "short", tap50, 50, true, 0, "11100000", "00011100", 1},
      {"short too long", "short", tap50, 50, true, 0, "1111111100000", "0000000000000", 0},
      // A plain binding beside a short one: on once the press passes the tap limit.
      {"down past tap limit", "down", tap50, 250, true, 0, "1111111100000", "0000000100000", 1},
      {"down tap under short", "down", tap50, 250, true, 0, "11100000", "00000000", 0},
      // Double: the second press within the gap is claimed and holds the binding.
      {"double", "double", gap50, 50, true, 0, "11001110000", "00001110000", 1},
      {"double too slow", "double", gap50, 50, true, 0, "1100000011100", "0000000000000", 0},
      {"down under double", "down", gap50, 250, true, 0, "11001110000", "00000000000", 0},
      // A single tap waits out the gap before it is replayed.
      {"down tap waits for gap", "down", gap50, 250, true, 0, "1100000000000", "0000000110000", 1},
      // Without timings.
      {"down plain", "down", none, 250, true, 0, "0111100111", "0111100111", 2},
      {"on_press pulse", "on_press", none, 20, true, 0, "11111000", "11100000", 1},
      {"on_release pulse", "on_release", none, 20, true, 0, "111000000", "000111000", 1},
      // Turbo: the period never goes below 20 ms; on for its first half.
      {"turbo floor", "down", none, 250, true, 10, "111111111", "110100101", 1},
      {"turbo 20", "down", none, 250, true, 20, "111111111", "110100101", 1},
      {"turbo 40", "down", none, 250, true, 40, "1111111111", "1110001100", 1},
  };
  for (const Case& c : cases) {
    ChordPress press;
    EXPECT_EQ(run(c, press), c.out) << c.name;
    EXPECT_EQ(press.activations, c.activations) << c.name;
  }
}

TEST(ChordPress, RepeatedTimestampAdvancesNothing) {
  const ChordTiming tap50{50, std::nullopt, std::nullopt};
  const std::uint8_t mode = tavix::graph::PressKind::parse("short");
  ChordPress press;
  std::uint64_t now = 5'000'000'000;
  for (bool on : {true, true, false}) {
    chord_press_step(press, on, mode, 50, true, false, 0, tap50, now);
    now += kStepNs;
  }
  now -= kStepNs;
  const float left = press.pulse_left;
  ASSERT_GT(left, 0.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(chord_press_step(press, false, mode, 50, true, false, 0, tap50, now));
    EXPECT_EQ(press.pulse_left, left);
  }
  // A clock that steps back counts as no time either.
  EXPECT_TRUE(chord_press_step(press, false, mode, 50, true, false, 0, tap50, now - kStepNs));
  EXPECT_EQ(press.pulse_left, left);
}

// Every field, floats by their bits (a -0 left where the step writes +0 would show).
std::string press_bits(const ChordPress& p) {
  std::string s;
  const auto opt = [&](const std::optional<std::uint64_t>& v) {
    s += v ? std::to_string(*v) : "-";
    s += ' ';
  };
  const auto num = [&](std::uint64_t v) { s += std::to_string(v) + ' '; };
  const auto bits = [&](float v) { num(std::bit_cast<std::uint32_t>(v)); };
  opt(p.press_start);
  opt(p.first_press);
  num(p.pending_tap_held);
  num(p.pending_tap);
  num(p.double_gap);
  for (float v : p.double_detector) bits(v);
  num(p.previous_pressed);
  num(p.tap_disqualified);
  num(p.phase);
  opt(p.last_step);
  num(p.activations);
  bits(p.pulse_armed);
  bits(p.pulse_left);
  bits(p.long_fired);
  bits(p.turbo_phase);
  num(p.active);
  num(p.last_output);
  return s;
}

// The random plays' timings: none, each limit alone, all of them; and the times between steps:
// none, the least, a tick or three, and gaps past every limit.
const ChordTiming kEveryTiming[] = {{},
                                    {50, std::nullopt, std::nullopt},
                                    {std::nullopt, 40, std::nullopt},
                                    {std::nullopt, std::nullopt, 50},
                                    {30, 400, 60}};
constexpr std::uint64_t kSteps[] = {0, 1, kStepNs, 3 * kStepNs, 40'000'000, 600'000'000};

// The shortcuts for a released input, at rest or with only a pulse, a long press's mark or turbo
// moving, against the step in full, from the same states: random presses (mostly released, so
// that rest and pulses running out come often) in every mode and timing, with repeated, backward
// and long-gap times and states carrying -0.
TEST(ChordPress, ReleasedShortcutsMatchTheFullStep) {
  std::mt19937 rng(12345);
  std::size_t shortcuts = 0;
  std::size_t moving = 0;
  for (std::uint8_t mode = 0; mode <= 7; ++mode) {
    for (const ChordTiming& timing : kEveryTiming) {
      for (int run = 0; run < 8; ++run) {
        const bool sustain = run % 2 == 0;
        const bool turbo = run % 4 >= 2;
        const std::uint32_t window = run < 4 ? 20 : 250;
        ChordPress fast;
        if (run == 7) {
          fast.pulse_left = -0.0f;
          fast.turbo_phase = -0.0f;
          fast.double_detector[3] = -0.0f;
        }
        ChordPress full = fast;
        std::uint64_t now = 1'000'000'000;
        for (int i = 0; i < 400; ++i) {
          const bool pressed = rng() % 5 == 0;
          const std::uint64_t step = kSteps[rng() % std::size(kSteps)];
          now = rng() % 17 == 0 ? now - std::min(now, step) : now + step;
          const ChordPress before = fast;
          const bool a =
              chord_press_step(fast, pressed, mode, window, sustain, turbo, 30, timing, now);
          const bool b = chord_press_step_in_full(full, pressed, mode, window, sustain, turbo, 30,
                                                  timing, now);
          ASSERT_EQ(a, b) << int{mode} << " run " << run << " step " << i;
          ASSERT_EQ(press_bits(fast), press_bits(full))
              << int{mode} << " run " << run << " step " << i;
          if (!pressed) {
            ChordPress moved = before;
            moved.last_step = now;
            if (press_bits(moved) == press_bits(fast)) ++shortcuts;
            // Nothing pending, with a pulse or turbo under way.
            if (!before.previous_pressed && !before.press_start && !before.first_press &&
                before.phase == ChordPress::kPhaseUndecided &&
                (before.pulse_left != 0.0f || before.turbo_phase != 0.0f)) {
              ++moving;
            }
          }
        }
      }
    }
  }
  // Rest was reached often, and pulses ran out after releases, so both shortcuts were taken.
  EXPECT_GT(shortcuts, 1000u);
  EXPECT_GT(moving, 1000u);
}

// The shortcut for a press held untimed, against the step in full, from the same states: random
// presses (mostly held, so that holds last past their taps, with pulses and turbo running on)
// in every mode and timing, with repeated, backward and long-gap times and states carrying -0.
TEST(ChordPress, HeldShortcutMatchesTheFullStep) {
  std::mt19937 rng(4711);
  std::size_t held = 0;
  std::size_t pulsing = 0;
  for (std::uint8_t mode = 0; mode <= 7; ++mode) {
    for (const ChordTiming& timing : kEveryTiming) {
      for (int run = 0; run < 8; ++run) {
        const bool turbo = run % 2 == 1;
        const std::uint32_t window = run < 4 ? 20 : 250;
        ChordPress fast;
        if (run >= 6) {
          fast.pulse_left = -0.0f;
          fast.pulse_armed = -0.0f;
          fast.turbo_phase = -0.0f;
        }
        ChordPress full = fast;
        std::uint64_t now = 1'000'000'000;
        for (int i = 0; i < 400; ++i) {
          const bool pressed = rng() % 8 != 0;
          const std::uint64_t step = kSteps[rng() % std::size(kSteps)];
          now = rng() % 17 == 0 ? now - std::min(now, step) : now + step;
          const bool shortcut = pressed && held_untimed(fast, mode, timing);
          if (shortcut) {
            ++held;
            if (fast.pulse_left != 0.0f) ++pulsing;
          }
          const bool a =
              shortcut
                  ? chord_press_step_held(fast, mode, turbo, 30, now)
                  : chord_press_step(fast, pressed, mode, window, run < 4, turbo, 30, timing, now);
          const bool b = chord_press_step_in_full(full, pressed, mode, window, run < 4, turbo, 30,
                                                  timing, now);
          ASSERT_EQ(a, b) << int{mode} << " run " << run << " step " << i;
          ASSERT_EQ(press_bits(fast), press_bits(full))
              << int{mode} << " run " << run << " step " << i;
        }
      }
    }
  }
  // Holds came often, and some of them on a pulse still counting down.
  EXPECT_GT(held, 1000u);
  EXPECT_GT(pulsing, 100u);
}

TEST(HoldBackGate, HoldsBackAndReplaysOnRelease) {
  struct Step {
    bool value;
    bool force;
    bool out;
  };
  struct GateCase {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<GateCase> cases = {
      {"passes when not forced", {{true, false, true}, {false, false, false}}},
      // Pressed for two steps while held back, released, then the hold ends: replayed for two.
      {"replays a held-back tap",
       {{true, true, false},
        {true, true, false},
        {false, true, false},
        {false, false, true},
        {false, false, true},
        {false, false, false}}},
      // Still pressed when the hold ends: it simply passes from then on.
      {"passes a press still held",
       {{true, true, false}, {true, true, false}, {true, false, true}}},
  };
  for (const GateCase& c : cases) {
    HoldBackGate gate;
    std::uint64_t now = 1'000'000'000;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(gate.feed(c.steps[i].value, c.steps[i].force, now), c.steps[i].out)
          << c.name << " step " << i;
      now += kStepNs;
    }
  }
}

// The hold-back gate as the held-input resolver runs it: one pin "output", pending in order
// while forced, fed at the step's time with a catch-up step for the time since the last one.
class ResolverGate {
 public:
  bool feed(bool value, bool force, std::uint64_t now_ns) {
    if (last_ns_) {
      const float dt = static_cast<float>(
          static_cast<double>(now_ns > *last_ns_ ? now_ns - *last_ns_ : 0) / 1e9);
      if (dt > 0.0f && (!held_.empty() || last_force_)) step(last_value_, last_force_, dt);
    }
    last_value_ = value;
    last_force_ = force;
    last_ns_ = now_ns;
    return step(value, force, 0.0f);
  }

 private:
  bool step(bool value, bool force, float dt) {
    if (!force && held_.empty()) return value;
    frame_.set_str("output", tavix::core::Signal::make_bool(value));
    findings_.clear();
    if (force) findings_.mark_pending("output", true);
    tavix::graph::resolve_held_inputs(held_, findings_, frame_, dt, resolution_);
    if (resolution_.limit("output") != nullptr) return false;
    if (value) return true;
    return std::find(resolution_.replay.begin(), resolution_.replay.end(), "output") !=
           resolution_.replay.end();
  }

  tavix::graph::HeldInputMap held_;
  tavix::core::PinFrame frame_;
  tavix::graph::HeldFindings findings_;
  tavix::graph::HeldResolution resolution_;
  std::optional<std::uint64_t> last_ns_;
  bool last_value_ = false;
  bool last_force_ = false;
};

// Random presses, holds and steps (repeated times among them) give what the resolver gives.
TEST(HoldBackGate, StepsAsTheHeldInputResolver) {
  std::mt19937 rng(5);
  for (int run = 0; run < 200; ++run) {
    HoldBackGate gate;
    ResolverGate reference;
    std::uint64_t now = 1'000'000'000;
    bool value = false;
    bool force = false;
    std::size_t replayed = 0;
    for (int i = 0; i < 400; ++i) {
      if (rng() % 4 == 0) value = !value;
      if (rng() % 6 == 0) force = !force;
      const std::uint64_t step = rng() % 5 == 0 ? 0 : kStepNs * (1 + rng() % 3);
      now += step;
      const bool got = gate.feed(value, force, now);
      ASSERT_EQ(got, reference.feed(value, force, now)) << "run " << run << " step " << i;
      if (got && !value) ++replayed;
      if (rng() % 300 == 0) {
        gate.reset();
        reference = ResolverGate{};
      }
    }
    // Late presses were delivered, so the replay was reached.
    if (run == 0) {
      EXPECT_GT(replayed, 0u);
    }
  }
}

// A press held steady, stepped on the pressed input in full, moves only its step's time: random
// presses (mostly held, so that holds last) in every mode and timing, with and without turbo,
// with repeated, backward and long-gap times and states carrying -0.
TEST(ChordPress, HeldSteadyStepsOnlyItsTime) {
  std::mt19937 rng(2024);
  std::size_t steady = 0;
  for (std::uint8_t mode = 0; mode <= 7; ++mode) {
    for (const ChordTiming& timing : kEveryTiming) {
      for (int run = 0; run < 4; ++run) {
        const bool turbo = run % 2 == 1;
        ChordPress press;
        if (run == 2) {
          press.pulse_left = -0.0f;
          press.pulse_armed = -0.0f;
        }
        std::uint64_t now = 1'000'000'000;
        for (int i = 0; i < 400; ++i) {
          const bool pressed = rng() % 6 != 0;
          const std::uint64_t step = kSteps[rng() % std::size(kSteps)];
          now = rng() % 17 == 0 ? now - std::min(now, step) : now + step;
          const bool held = pressed && held_steady(press, mode, turbo, timing);
          ChordPress moved = press;
          moved.last_step = now;
          const bool on = chord_press_step_in_full(press, pressed, mode, 250, run < 2, turbo, 30,
                                                   timing, now);
          if (held) {
            ++steady;
            ASSERT_TRUE(on) << int{mode} << " run " << run << " step " << i;
            ASSERT_EQ(press_bits(press), press_bits(moved))
                << int{mode} << " run " << run << " step " << i;
          }
        }
      }
    }
  }
  // Holds of the plain modes without timings came often.
  EXPECT_GT(steady, 1000u);
}

TEST(ChordPress, SteadyStepsAllocateNothing) {
  const ChordTiming timing{50, 400, 50};
  const std::uint8_t mode = tavix::graph::PressKind::parse("down");
  ChordPress press;
  HoldBackGate gate;
  std::uint64_t now = 1'000'000'000;
  auto cycle = [&] {
    for (int i = 0; i < 64; ++i) {
      const bool on = (i / 8) % 2 == 0;
      const bool active = chord_press_step(press, on, mode, 250, true, true, 30, timing, now);
      gate.feed(active, i % 16 < 4, now);
      now += kStepNs;
    }
  };
  cycle();
  tavix::testing::AllocationCounter counter;
  cycle();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace pivora::engine
