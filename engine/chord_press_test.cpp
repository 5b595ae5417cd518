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
  ASSERT_GT(press.pulse_until, now);
  // The step after the release disarms the pulse; from then on the same instant moves nothing.
  chord_press_step(press, false, mode, 50, true, false, 0, tap50, now);
  const ChordPress left = press;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(chord_press_step(press, false, mode, 50, true, false, 0, tap50, now));
    EXPECT_EQ(press, left);
  }
  // A clock that steps back counts as no time either.
  EXPECT_TRUE(chord_press_step(press, false, mode, 50, true, false, 0, tap50, now - kStepNs));
  EXPECT_EQ(press, left);
}

// Every field, floats by their bits (a -0 left where the step writes +0 would show).
std::string press_bits(const ChordPress& p) {
  std::string s;
  const auto opt = [&](const MaybeInstant& v) {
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
  num(p.activations);
  bits(p.pulse_armed);
  bits(p.long_fired);
  num(p.pulse_until);
  num(p.turbo_since);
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

// A step that leaves a press as it found it leaves it so, with the same result, at every later
// instant before press_deadline on the same input, so that a step not taken then is exactly
// nothing: random presses in every mode and timing, with and without sustain and turbo, with
// repeated and long-gap times, each followed by steps of a copy at instants up to the deadline.
TEST(ChordPress, StepsBeforeTheDeadlineChangeNothing) {
  std::mt19937 rng(12345);
  std::size_t settled = 0;
  std::size_t timed = 0;
  for (std::uint8_t mode = 0; mode <= 7; ++mode) {
    for (const ChordTiming& timing : kEveryTiming) {
      for (int run = 0; run < 8; ++run) {
        const bool sustain = run % 2 == 0;
        const bool turbo = run % 4 >= 2;
        const std::uint32_t window = run < 4 ? 20 : 250;
        ChordPress press;
        std::uint64_t now = 1'000'000'000;
        bool pressed = false;
        for (int i = 0; i < 400; ++i) {
          if (rng() % 4 == 0) pressed = !pressed;
          now += kSteps[rng() % std::size(kSteps)];
          const ChordPress before = press;
          const bool on =
              chord_press_step(press, pressed, mode, window, sustain, turbo, 30, timing, now);
          if (!(press == before)) continue;
          ++settled;
          const std::uint64_t until = press_deadline(press, mode, window, turbo, 30, timing, now);
          ASSERT_GT(until, now);
          if (until != ~std::uint64_t{0}) ++timed;
          const std::uint64_t last = until == ~std::uint64_t{0} ? now + 2'000'000'000 : until - 1;
          for (const std::uint64_t at : {std::min(now + 1, last), now + (last - now) / 2, last}) {
            ChordPress again = press;
            ASSERT_EQ(
                chord_press_step(again, pressed, mode, window, sustain, turbo, 30, timing, at), on)
                << int{mode} << " run " << run << " step " << i;
            ASSERT_EQ(press_bits(again), press_bits(press))
                << int{mode} << " run " << run << " step " << i;
          }
        }
      }
    }
  }
  // Presses settled often, and often with a limit, pulse or turbo still ahead.
  EXPECT_GT(settled, 1000u);
  EXPECT_GT(timed, 300u);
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

// Random presses, holds and steps (repeated times among them) give what the resolver gives; and
// a second feed of the same value and force at any instant before the gate's deadline gives the
// same result and leaves the gate as the first left it, so that a feed not taken is nothing.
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
      const HoldBackGate fed = gate;
      // The feed of a hold starting changes the gate again: only later ones are settled.
      HoldBackGate again = gate;
      if (again.feed(value, force, now) == got && again == fed) {
        const std::uint64_t until = gate.deadline();
        const std::uint64_t last = until == ~std::uint64_t{0} ? now + 2'000'000'000 : until - 1;
        for (const std::uint64_t at : {std::min(now + 1, last), last}) {
          HoldBackGate later = gate;
          ASSERT_EQ(later.feed(value, force, at), got) << "run " << run << " step " << i;
          ASSERT_TRUE(later == fed) << "run " << run << " step " << i;
        }
      }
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
