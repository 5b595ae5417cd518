// Press detector, turbo gate, analog pulses, the eight-way latch, chords and the axis-threshold
// direction pins, as tick tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tavix/graph/activation.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::PinFrame;
using core::Signal;
using testing::B;
using testing::F;

// 7.8125 ms, a power of two, so multiples such as 3 * d carry no rounding error and the tables can
// state held times as whole ticks.
constexpr float kDt128 = 1.0f / 128.0f;
constexpr float kDt256 = 1.0f / 256.0f;
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of a tick table: the input, the detector output and, where it matters, one slot value.
struct Row {
  bool in;
  bool out;
  // Rows that leave this at -1 check the output alone; the later rows of the same table still see
  // whatever the step left in the slot.
  int slot = -1;  // index checked after the tick, -1 none
  float value = 0.0f;
};

struct Table {
  const char* what;
  std::uint8_t kind;
  float window_ms;
  bool sustain;
  float dt;
  std::vector<Row> rows;
};

// Plays one table from zeroed state. The slots vector lives for the whole table, so each row
// depends on the rows before it and their order matters; a failed expectation reports the table
// and tick and the run goes on.
void run_table(const Table& t) {
  std::vector<float> slots;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const Row& r = t.rows[i];
    // The span is fetched again on each tick because it points into the vector, which press_slot
    // may grow.
    std::span<float> slot = press_slot(slots, 0);
    EXPECT_EQ(press_kind_step(r.in, t.kind, t.window_ms, t.sustain, slot, t.dt), r.out)
        << t.what << ", tick " << i;
    // Checked after the step, so the value is what the tick leaves behind. The float comparison
    // allows a few units of rounding and accepts infinity against infinity, which the dropped
    // short press relies on.
    if (r.slot >= 0) {
      EXPECT_FLOAT_EQ(slot[r.slot], r.value) << t.what << ", tick " << i;
    }
  }
}

TEST(PressKindStep, TickTables) {
  using K = PressKind;
  const float d = kDt128;
  // How to read the slot column: index 1 is the time held, index 2 the pulse time left, and index
  // 3 depends on the kind: replay time left for short, a fired flag for long, the tap stage 1 to 3
  // for double. Example for the 20 ms on_press pulse: 20, 12.2 and 4.4 ms are left on three ticks,
  // all on; the next subtraction would go below zero, so the slot reads 0 and the output is off.
  const std::vector<Table> tables = {
      {"down follows the input", K::kDown, 200, false, d, {{1, 1}, {1, 1}, {0, 0}, {1, 1}}},
      {"sequence acts as down", K::kSequence, 200, false, d, {{1, 1}, {0, 0}}},
      {"on_press: 20 ms pulse, restarted by a new press",
       K::kOnPress,
       20,
       false,
       d,
       {{1, 1, 2, 0.02f},
        {0, 1, 2, 0.02f - d},
        {1, 1, 2, 0.02f},
        {1, 1},
        {1, 1, 2, 0.02f - 2 * d},
        {1, 0, 2, 0.0f}}},
      {"on_release: window 0 still pulses 10 ms",
       K::kOnRelease,
       0,
       false,
       d,
       {{1, 0}, {0, 1, 2, 0.01f}, {0, 1, 2, 0.01f - d}, {0, 0, 2, 0.0f}}},
      {"short: replay as long as the press, timed from the release",
       K::kShort,
       200,
       false,
       d,
       {{1, 0, 1, d},
        {1, 0},
        {1, 0, 1, 3 * d},
        {0, 1, 3, 3 * d},
        {0, 1, 3, 2 * d},
        {0, 1, 3, d},
        {0, 0, 3, 0.0f}}},
      {"short: a press during a replay is timed from its end",
       K::kShort,
       200,
       false,
       d,
       {{1, 0},
        {1, 0},
        {0, 1, 3, 2 * d},
        {1, 1, 1, 0.0f},
        {1, 0, 3, 0.0f},
        {1, 0, 1, d},
        {1, 0, 1, 2 * d},
        {0, 1, 3, 2 * d}}},
      {"short: a press longer than the window is dropped",
       K::kShort,
       20,
       false,
       d,
       {{1, 0}, {1, 0}, {1, 0, 1, kInf}, {0, 0, 1, 0.0f}, {0, 0}}},
      {"short: window 0 replays any length",
       K::kShort,
       0,
       false,
       d,
       {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 1, 3, 4 * d}}},
      {"long without sustain: one 10 ms pulse when the hold reaches the window",
       K::kLong,
       20,
       false,
       d,
       {{1, 0, 1, d},
        {1, 0},
        {1, 1, 3, 1.0f},
        {1, 1, 2, 0.01f - d},
        {1, 0},
        {1, 0},
        {0, 0, 3, 0.0f}}},
      {"long with sustain: on until the release",
       K::kLong,
       20,
       true,
       d,
       {{1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 1, 0.0f}, {1, 0}}},
      {"long: window 0 never fires", K::kLong, 0, true, d, {{1, 0}, {1, 0}, {1, 0}, {0, 0}}},
      {"double: on from the second press until its release",
       K::kDouble,
       200,
       false,
       d,
       {{1, 0, 3, 1.0f}, {0, 0, 3, 2.0f}, {1, 1, 3, 3.0f}, {1, 1}, {0, 0, 3, 0.0f}, {0, 0}}},
      {"double: taps slower than the window time out; the late press starts over",
       K::kDouble,
       20,
       false,
       d,
       {{1, 0}, {0, 0}, {0, 0, 3, 2.0f}, {0, 0, 3, 0.0f}, {1, 0, 3, 1.0f}, {0, 0}, {1, 1}}},
      {"double: a first press held past the window cancels",
       K::kDouble,
       20,
       false,
       d,
       {{1, 0}, {1, 0}, {1, 0}, {1, 0, 3, 0.0f}, {0, 0}, {1, 0, 3, 1.0f}, {0, 0}, {1, 1}}},
  };
  // run_table makes new slots for each table, so no state leaks from one kind to the next.
  for (const Table& t : tables) run_table(t);
}

// At 3.9 ms a tick the 10 ms pulse leaves 10, 6.1 and 2.2 ms on three ticks and is off on the
// fourth. A pulse that was merely one tick long would pass at 128 Hz for some rows but fail here.
TEST(PressKindStep, TenMillisecondPulseSpansSeveralTicksAt256Hz) {
  using K = PressKind;
  const float d = kDt256;
  run_table({"on_press, window 0", K::kOnPress, 0, false, d, {{1, 1}, {1, 1}, {1, 1}, {1, 0}}});
  // The hold reaches 11.7 ms on the third tick, the first value at or past 10 ms. The pulse then
  // covers three ticks and does not fire again while the input stays on.
  run_table({"long, 10 ms window",
             K::kLong,
             10,
             false,
             d,
             {{1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 0}, {1, 0}}});
}

TEST(PressKindStep, NanWindowCountsAsZero) {
  std::vector<float> slots;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With a window of zero, long does not fire at all, so false shows that NaN is not taken as a
  // threshold already reached.
  EXPECT_FALSE(press_kind_step(true, PressKind::kLong, nan, true, press_slot(slots, 0), kDt128));
  EXPECT_TRUE(press_kind_step(true, PressKind::kOnPress, nan, false, press_slot(slots, 1), kDt128));
  // Slot 1 starts at float 5, and index 2 within it is the pulse time left: the NaN window gave
  // the 10 ms minimum, not a NaN duration that would stay in the state.
  EXPECT_FLOAT_EQ(slots[5 + 2], 0.01f);
}

TEST(PressSlot, GrowsWithZerosAndNeverShrinks) {
  std::vector<float> slots;
  // Slot 2 needs three slots of five floats, so the vector grows to 15 and this write lands on
  // float 2 * 5 + 4 = 14, the last one.
  press_slot(slots, 2)[4] = 7.0f;
  EXPECT_EQ(slots.size(), 15u);
  // Asking for a lower slot returns five floats and must leave the higher slots and their contents
  // alone, since other users of the vector keep state there.
  EXPECT_EQ(press_slot(slots, 0).size(), 5u);
  EXPECT_EQ(slots.size(), 15u);
  EXPECT_EQ(slots[14], 7.0f);
}

// Counts over ticks: rising edges and ticks on.
struct Train {
  int rises = 0;
  int on = 0;
};

// Calls the step once per tick and counts. The output is taken as off before the first tick, so a
// train that begins on counts that as its first rise.
template <class Step>
Train run_train(int ticks, Step step) {
  Train t;
  bool last = false;
  for (int i = 0; i < ticks; ++i) {
    const bool o = step();
    if (o && !last) ++t.rises;
    if (o) ++t.on;
    last = o;
  }
  return t;
}

TEST(TurboGate, PeriodAndDuty) {
  struct Case {
    float window_ms;
    float dt;
    int ticks;
    int rises;
    int on;
  };
  // Expected counts are for one second. At 128 Hz a 200 ms period is 25.6 ticks, so the edges do
  // not fall on ticks and the counts are compared with a small tolerance.
  const std::vector<Case> cases = {
      {10.0f, 0.001f, 1000, 50, 500},   // window under 20 ms: 20 ms period, half on
      {200.0f, kDt128, 128, 5, 65},     // default window: 5 Hz
      {100.0f, 0.001f, 1000, 10, 500},  // 10 Hz
  };
  for (const Case& c : cases) {
    std::vector<float> slots;
    const Train t = run_train(
        c.ticks, [&] { return turbo_gate(true, c.window_ms, press_slot(slots, 0), c.dt); });
    EXPECT_NEAR(t.rises, c.rises, 1) << c.window_ms;
    EXPECT_NEAR(t.on, c.on, 2) << c.window_ms;
  }
  // Off resets the phase: the train starts on again at once.
  std::vector<float> slots;
  auto slot = press_slot(slots, 0);
  // The phase advances before it is compared with the 100 ms on half: 60 and 90 ms are on, 110 ms
  // is off.
  EXPECT_TRUE(turbo_gate(true, 200, slot, 0.06f));
  EXPECT_TRUE(turbo_gate(true, 200, slot, 0.03f));
  EXPECT_FALSE(turbo_gate(true, 200, slot, 0.02f));
  EXPECT_FALSE(turbo_gate(false, 200, slot, 0.02f));
  // The turbo phase is kept at index 4, apart from the analog pulse phase at index 0.
  EXPECT_EQ(slot[4], 0.0f);
  EXPECT_TRUE(turbo_gate(true, 200, slot, 0.02f));
}

TEST(AnalogPulseStep, RatesAndWidths) {
  struct Case {
    const char* what;
    float value;
    float window_ms;
    bool sustain;
    bool turbo;
    int rises;  // per second at 1 kHz
    int on;     // ticks on per second
  };
  // Without sustain the value sets the rate, 20 * v Hz, or 40 * v with turbo, at half duty, and
  // the window is a lower limit on the period: v 0.5 asks for 100 ms, but a 200 ms window gives 5
  // Hz. With sustain the value sets the share of the period that is on. At 40 Hz a period is 25
  // ticks and its half is 12.5, so 13 ticks are on: 13 * 40 = 520.
  const std::vector<Case> cases = {
      {"pulse rate v 0.5, window 0: 10 Hz", 0.5f, 0, false, false, 10, 500},
      {"pulse rate capped by the default window: 5 Hz", 0.5f, 200, false, false, 5, 500},
      {"turbo doubles the rate", 0.5f, 0, false, true, 20, 500},
      {"full value: 20 Hz", 1.0f, 0, false, false, 20, 500},
      {"turbo full value: 40 Hz", 1.0f, 0, false, true, 40, 520},
      {"pulse width 25 % at 100 ms", 0.25f, 100, true, false, 10, 250},
      {"pulse width with turbo: period 1/(40 v)", 0.5f, 100, true, true, 20, 500},
      {"pulse width at v 1: always on", 1.0f, 100, true, false, 1, 1000},
  };
  for (const Case& c : cases) {
    std::vector<float> slots;
    const Train t = run_train(1000, [&] {
      return analog_pulse_step(c.value, c.window_ms, c.sustain, c.turbo, press_slot(slots, 0),
                               0.001f);
    });
    EXPECT_NEAR(t.rises, c.rises, 1) << c.what;
    EXPECT_NEAR(t.on, c.on, 12) << c.what;
  }
}

TEST(AnalogPulseStep, SmallValuesResetThePhase) {
  std::vector<float> slots;
  auto slot = press_slot(slots, 0);
  analog_pulse_step(0.5f, 0, false, false, slot, 0.03f);
  EXPECT_GT(slot[0], 0.0f);
  // A value this close to zero counts as off and clears the phase, so the next real value starts a
  // whole pulse instead of resuming in mid-period.
  EXPECT_FALSE(analog_pulse_step(0.005f, 0, false, false, slot, 0.03f));
  EXPECT_EQ(slot[0], 0.0f);
  EXPECT_FALSE(
      analog_pulse_step(std::numeric_limits<float>::quiet_NaN(), 0, true, false, slot, 0.03f));
}

// A period shorter than the tick wraps fully: the phase stays inside the period and the output
// keeps switching instead of sticking off.
TEST(AnalogPulseStep, PeriodShorterThanTheTickWrapsFully) {
  std::vector<float> slots;
  auto slot = press_slot(slots, 0);
  int on = 0;
  for (int i = 0; i < 1280; ++i) {
    // The tick is 7.8125 ms and the period 5 ms, so the phase moves on by 2.8125 ms net: 2.81 is
    // off, 0.63 on, 3.44 off, 1.25 on. Subtracting one period per tick would let the phase grow
    // without limit.
    if (analog_pulse_step(0.5f, 5.0f, true, false, slot, kDt128)) ++on;
    ASSERT_LT(slot[0], 0.005f) << i;
    ASSERT_GE(slot[0], 0.0f) << i;
  }
  // Half duty over 1280 ticks is about 640; the bounds are wide because the check is for continued
  // switching, not for the exact duty.
  EXPECT_GT(on, 400);
  EXPECT_LT(on, 900);
  // Periods of at least one tick give the same as a single wrap.
  std::vector<float> a;
  float once = 0.0f;
  for (int i = 0; i < 500; ++i) {
    const bool got = analog_pulse_step(0.3f, 40.0f, true, false, press_slot(a, 0), kDt128);
    once += kDt128;
    // One subtraction is enough in this reference, as a tick is shorter than the 40 ms period. The
    // outputs are compared exactly on every tick, so both sides must round alike near the 12 ms
    // edge.
    if (once >= 0.04f) once -= 0.04f;
    ASSERT_EQ(got, once < 0.3f * 0.04f) << i;
  }
}

// Writes the four axes even when they are zero, so a centred stick is a present zero and not a
// missing pin.
PinFrame sticks(float lx, float ly, float rx = 0.0f, float ry = 0.0f) {
  PinFrame f;
  f.ensure_slots();
  f.set_str("left_stick_x", F(lx));
  f.set_str("left_stick_y", F(ly));
  f.set_str("right_stick_x", F(rx));
  f.set_str("right_stick_y", F(ry));
  return f;
}

TEST(StickDirectionLatch, AccumulatesHoldsAndClears) {
  StickLatch latch{0, 0};
  // Bits as the cases below use them: 4 up, 2 right, 8 down, 1 left.
  const std::uint8_t up_right = 4 | 2;
  EXPECT_FALSE(stick_direction_latch(up_right, 0, latch, sticks(0.0f, 0.6f)));
  EXPECT_EQ(latch[0], 4);
  // Up stays latched although y is back at zero, because the stick is still deflected; the two
  // directions need not be held on the same tick.
  EXPECT_TRUE(stick_direction_latch(up_right, 0, latch, sticks(0.6f, 0.0f)));
  EXPECT_EQ(latch[0], 6);
  EXPECT_TRUE(stick_direction_latch(up_right, 0, latch, sticks(0.4f, 0.0f)));  // hold band
  // At 0.2 the stick has left the hold band, so the whole byte is cleared, not just the bit of the
  // axis that moved.
  EXPECT_FALSE(stick_direction_latch(up_right, 0, latch, sticks(0.2f, 0.0f)));
  EXPECT_EQ(latch[0], 0);
  // A stick with no required bits keeps its byte; a diagonal sets both of its bits.
  latch = {0, 9};
  EXPECT_TRUE(stick_direction_latch(4 | 1, 0, latch, sticks(-0.5f, 0.5f, 0.0f, 0.0f)));
  EXPECT_EQ(latch[1], 9);
  // Both sticks must cover their bits.
  latch = {0, 0};
  EXPECT_FALSE(stick_direction_latch(4, 8, latch, sticks(0.0f, 0.9f, 0.0f, 0.1f)));
  EXPECT_TRUE(stick_direction_latch(4, 8, latch, sticks(0.0f, 0.9f, 0.0f, -0.9f)));
}

TEST(ChordActive, LatchThresholdAndOtherInputs) {
  const InputShaping plain;
  const std::vector<std::string_view> up_south = {"left_stick_up", "btn_south"};
  std::vector<StickLatch> latches;

  PinFrame f = sticks(0.0f, 0.6f);
  f.set_str("btn_south", B(false));
  EXPECT_FALSE(chord_active(plain, 3, up_south, f, latches));
  EXPECT_TRUE(latches.empty()) << "the latch moves only while the other inputs are on";

  f = sticks(0.0f, 0.4f);  // hold band: nothing latched before, nothing now
  f.set_str("btn_south", B(true));
  EXPECT_FALSE(chord_active(plain, 3, up_south, f, latches));
  // Chord index 3 grows the list to four entries; it happens on this tick because btn_south is now
  // on.
  ASSERT_EQ(latches.size(), 4u);
  EXPECT_EQ(latches[3][0], 0);

  f = sticks(0.0f, 0.6f);
  f.set_str("btn_south", B(true));
  EXPECT_TRUE(chord_active(plain, 3, up_south, f, latches));
  f.set_str("btn_south", B(false));
  f.set_str("left_stick_y", F(0.1f));
  EXPECT_FALSE(chord_active(plain, 3, up_south, f, latches));
  // The stick at 0.1 would have cleared the latch had it been stepped, so the kept 4 proves that
  // it was skipped.
  EXPECT_EQ(latches[3][0], 4) << "untouched while btn_south is off";

  // An explicit threshold decides directions by strength, bypassing the latch.
  InputShaping strict;
  strict.threshold = 0.8f;
  const std::vector<std::string_view> up = {"left_stick_up"};
  std::vector<StickLatch> none;
  // 0.7 is enough for the latch but below the threshold of 0.8, so false shows which rule decided.
  EXPECT_FALSE(chord_active(strict, 0, up, sticks(0.0f, 0.7f), none));
  EXPECT_TRUE(chord_active(strict, 0, up, sticks(0.0f, 0.85f), none));
  EXPECT_TRUE(none.empty());

  // An empty chord is active; plain buttons are read by their pins.
  EXPECT_TRUE(chord_active(plain, 0, {}, PinFrame{}, none));
  PinFrame buttons;
  buttons.set_str("btn_north", F(0.6f));
  const std::vector<std::string_view> north = {"btn_north", "btn_west"};
  // btn_west has no value yet and counts as off, while the Float 0.6 on btn_north counts as on.
  EXPECT_FALSE(chord_active(plain, 0, north, buttons, none));
  buttons.set_str("btn_west", B(true));
  EXPECT_TRUE(chord_active(plain, 0, north, buttons, none));
}

TEST(WriteStickDirectionPins, AxisThresholds) {
  struct Case {
    float x;
    float y;
    bool up, down, left, right;
  };
  // Two rules are covered: both axes past 0.4 give a diagonal, otherwise the stronger axis alone
  // needs about 0.5. So 0.45 with 0.45 sets two pins, while 0.45 with 0 sets none.
  const std::vector<Case> cases = {
      {0.45f, 0.45f, true, false, false, true},   // both past 0.4: a diagonal
      {0.6f, 0.3f, false, false, false, true},    // the minor axis under 0.5
      {0.45f, 0.0f, false, false, false, false},  // under 0.5 without a diagonal
      {-0.6f, -0.6f, false, true, true, false},
      {0.0f, -0.51f, false, true, false, false},
      {0.9f, 0.55f, true, false, false, true},  // diagonal wins both
      {0.8f, 0.52f, true, false, false, true},
      {-0.9f, 0.0f, false, false, true, false},  // a negative Float keeps its sign
      {0.0f, 0.0f, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Runs each case on both sticks with the other one centred, so a mix-up of the sticks shows.
    for (int stick = 0; stick < 2; ++stick) {
      PinFrame f = stick == 0 ? sticks(c.x, c.y, 0.0f, 0.0f) : sticks(0.0f, 0.0f, c.x, c.y);
      write_stick_direction_pins(f);
      const std::string p = stick == 0 ? "left_stick_" : "right_stick_";
      const std::string o = stick == 0 ? "right_stick_" : "left_stick_";
      const bool want[4] = {c.up, c.down, c.left, c.right};
      const char* dirs[4] = {"up", "down", "left", "right"};
      for (int d = 0; d < 4; ++d) {
        const Signal* s = f.get(p + dirs[d]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(*s, B(want[d])) << c.x << ", " << c.y << " " << p << dirs[d];
        // The centred stick's pins must be present as false; a missing pin would not do.
        const Signal* other = f.get(o + dirs[d]);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(*other, B(false));
      }
    }
  }
}

}  // namespace
}  // namespace tavix::graph
