/*
 * Drives resolve_held_inputs tick by tick with hand-built records, findings and frames, and checks
 * what it produces: the records left in the map, the limits and the replay list. A table covers
 * single transitions, with a new map and frame for each row. The other tests call the resolver on
 * one map, some of them across many ticks, because replay length and warm buffers only show over
 * time. The resolver is given the findings, so a name stays pending until the test itself clears
 * it.
 */
#include "tavix/graph/modules/remapper/held_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::PinFrame;
using testing::B;
using testing::F;
using Kind = HeldInput::Kind;

// A power of two, so 2/128, 3/128 and their sums and differences are exact floats. The table
// relies on that when it compares records with ==.
constexpr float kHeldInputsDt = 1.0f / 128.0f;

// Absent leaves the input out of the pending findings; the other two pass false or true as the
// ordered flag. For a stick direction the flag picks the level: 0.6 from the axis when unordered,
// 0 when ordered.
enum class Pending { Absent, Unordered, Ordered };

// held_time is the length of the press in seconds; it stops growing on the tick that finds the
// input off.
HeldInput holding(bool released, float held_time, float level = 0.0f) {
  HeldInput r;
  r.kind = Kind::Holding;
  r.released = released;
  r.held_time = held_time;
  r.level = level;
  return r;
}
// A transient record is dropped when its gesture no longer fires, even with the input still on; a
// non-transient one stays until the input goes off.
HeldInput consumed(bool transient, float level = 0.0f) {
  HeldInput r;
  r.kind = Kind::Consumed;
  r.transient = transient;
  r.level = level;
  return r;
}
HeldInput replaying(float time_left) {
  HeldInput r;
  r.kind = Kind::Replaying;
  r.time_left = time_left;
  return r;
}

// One transition of one input: the record before, what the tick finds, the record after and
// the results. "btn_south" is a plain button; "left_stick_up" a stick direction whose axis
// reads 0.6 while it is on.
struct HeldRow {
  const char* what;
  const char* name;
  std::optional<HeldInput> before;
  bool on;
  Pending pending;
  // fired, key and in_consumed fill three separate lists of the findings, so a row can put the
  // name in one without the others.
  bool fired;
  bool key;
  bool in_consumed;
  std::optional<HeldInput> after;
  // A limit of 0 differs from nullopt: 0 holds the input back completely, nullopt leaves it
  // unlimited.
  std::optional<float> limit;
  bool replay;
};

// Times are multiples of the tick. A released button held for 3/128 s replays for the same 3/128
// s, while one held for 1/128 s, about 0.0078 s, is raised to 0.01 s. Released directions get no
// replay.
const HeldRow kRows[] = {
    // No record.
    {"off", "btn_south", std::nullopt, false, Pending::Unordered, false, false, false, std::nullopt,
     std::nullopt, false},
    {"on, consumed, not a key", "btn_south", std::nullopt, true, Pending::Absent, false, false,
     true, consumed(true), 0.0f, false},
    {"on, consumed, a key", "btn_south", std::nullopt, true, Pending::Unordered, false, true, true,
     consumed(false), 0.0f, false},
    {"on, pending", "btn_south", std::nullopt, true, Pending::Unordered, false, false, false,
     holding(false, kHeldInputsDt), 0.0f, false},
    {"on, pending, unordered direction", "left_stick_up", std::nullopt, true, Pending::Unordered,
     false, false, false, holding(false, kHeldInputsDt, 0.6f), 0.6f, false},
    {"on, pending, ordered direction", "left_stick_up", std::nullopt, true, Pending::Ordered, false,
     false, false, holding(false, kHeldInputsDt, 0.0f), 0.0f, false},
    {"on, not pending", "btn_south", std::nullopt, true, Pending::Absent, false, false, false,
     std::nullopt, std::nullopt, false},
    // Holding.
    {"holding, fired while on", "left_stick_up", holding(false, 3 * kHeldInputsDt, 0.5f), true,
     Pending::Absent, true, false, false, consumed(true, 0.5f), 0.5f, false},
    {"holding, fired after release", "btn_south", holding(true, 3 * kHeldInputsDt), false,
     Pending::Absent, true, true, false, std::nullopt, std::nullopt, false},
    {"holding, no longer pending, on", "btn_south", holding(false, 3 * kHeldInputsDt), true,
     Pending::Absent, false, false, false, std::nullopt, std::nullopt, false},
    {"holding, no longer pending, released button", "btn_south", holding(true, 3 * kHeldInputsDt),
     false, Pending::Absent, false, false, false, replaying(3 * kHeldInputsDt), std::nullopt, true},
    {"holding, short press replays at least 10 ms", "btn_south", holding(true, kHeldInputsDt),
     false, Pending::Absent, false, false, false, replaying(0.01f), std::nullopt, true},
    {"holding, no longer pending, released direction", "left_stick_up",
     holding(true, 3 * kHeldInputsDt), false, Pending::Absent, false, false, false, std::nullopt,
     std::nullopt, false},
    {"holding, pending, released", "left_stick_up", holding(false, 2 * kHeldInputsDt, 0.6f), false,
     Pending::Unordered, false, false, false, holding(true, 2 * kHeldInputsDt, 0.6f), 0.6f, false},
    {"holding, ordered pending, released", "left_stick_up", holding(false, 2 * kHeldInputsDt, 0.6f),
     false, Pending::Ordered, false, false, false, holding(true, 2 * kHeldInputsDt, 0.0f), 0.0f,
     false},
    {"holding, pending, still on", "left_stick_up", holding(false, 2 * kHeldInputsDt, 0.25f), true,
     Pending::Unordered, false, false, false, holding(false, 3 * kHeldInputsDt, 0.25f), 0.25f,
     false},
    {"holding, pending, pressed again", "left_stick_up", holding(true, 5 * kHeldInputsDt, 0.25f),
     true, Pending::Unordered, false, false, false, holding(false, kHeldInputsDt, 0.6f), 0.6f,
     false},
    // Consumed.
    {"consumed, released", "btn_south", consumed(false), false, Pending::Unordered, true, true,
     true, std::nullopt, std::nullopt, false},
    {"consumed, kept while on", "left_stick_up", consumed(false, 0.3f), true, Pending::Absent,
     false, false, false, consumed(false, 0.3f), 0.3f, false},
    {"consumed transient, still fired", "btn_south", consumed(true), true, Pending::Absent, true,
     true, false, consumed(false), 0.0f, false},
    {"consumed transient, no longer fired", "btn_south", consumed(true), true, Pending::Absent,
     false, false, true, std::nullopt, std::nullopt, false},
    // Replaying.
    {"replaying, time left", "btn_south", replaying(2 * kHeldInputsDt), false, Pending::Absent,
     false, false, false, replaying(kHeldInputsDt), std::nullopt, true},
    {"replaying, time out", "btn_south", replaying(kHeldInputsDt), false, Pending::Absent, false,
     false, false, std::nullopt, std::nullopt, false},
    {"replaying, pressed again", "btn_south", replaying(2 * kHeldInputsDt), true, Pending::Absent,
     false, false, false, std::nullopt, std::nullopt, false},
    {"replaying, pressed again while pending", "btn_south", replaying(2 * kHeldInputsDt), true,
     Pending::Ordered, false, false, false, holding(false, kHeldInputsDt), 0.0f, false},
};

TEST(ResolveHeldInputs, TransitionTable) {
  for (const HeldRow& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string name = row.name;
    PinFrame frame;
    frame.set_str(name, B(row.on));
    // The unordered level comes from the axis, not from the direction pin, so the axis has to be
    // in the frame and agree with the flag.
    if (name == "left_stick_up") frame.set_str("left_stick_y", F(row.on ? 0.6f : 0.0f));
    HeldInputMap held;
    if (row.before) held.set(name, *row.before);
    HeldFindings f;
    if (row.pending != Pending::Absent) f.mark_pending(name, row.pending == Pending::Ordered);
    if (row.fired) f.fired.push_back(name);
    if (row.key) f.fired_keys.push_back(name);
    if (row.in_consumed) f.consumed.push_back(name);
    HeldResolution out;
    resolve_held_inputs(held, f, frame, kHeldInputsDt, out);

    const HeldInput* after = held.find(name);
    EXPECT_EQ(after != nullptr, row.after.has_value());
    if (after != nullptr && row.after) {
      EXPECT_EQ(*after, *row.after);
    }
    const float* limit = out.limit(name);
    EXPECT_EQ(limit != nullptr, row.limit.has_value());
    if (limit != nullptr && row.limit) {
      EXPECT_FLOAT_EQ(*limit, *row.limit);
    }
    EXPECT_EQ(out.replay.size(), row.replay ? 1u : 0u);
    EXPECT_TRUE(!(limit != nullptr && row.replay)) << "never in both results";
  }
}

// A press held back for some ticks and then released after its gesture failed: the number of
// ticks on which it is replayed.
int replay_ticks(float dt, int held_ticks) {
  HeldInputMap held;
  HeldFindings f;
  HeldResolution out;
  PinFrame frame;
  frame.set_str("btn_south", B(true));
  f.mark_pending("btn_south", false);
  // The findings do not change here, so the press stays pending and its held_time reaches
  // held_ticks * dt.
  for (int i = 0; i < held_ticks; ++i) resolve_held_inputs(held, f, frame, dt, out);
  frame.set_str("btn_south", B(false));
  // Cleared together with the release, so that the next tick sees an input that is off and no
  // longer pending, which starts the replay.
  f.clear();
  int ticks = 0;
  // The bound ends the loop even if the replay never runs out. The tick that finds the list empty
  // is not counted.
  for (int i = 0; i < 100; ++i) {
    resolve_held_inputs(held, f, frame, dt, out);
    if (out.replay.empty()) break;
    ++ticks;
  }
  EXPECT_TRUE(held.empty());
  return ticks;
}

// The first tick after the release reports the full time and later ones subtract dt, so three held
// ticks give three replayed ones. The other two cases start from the 0.01 s minimum.
TEST(ResolveHeldInputs, ReplayLasts) {
  EXPECT_EQ(replay_ticks(1.0f / 128.0f, 3), 3) << "3/128, 2/128 and 1/128 s left";
  EXPECT_EQ(replay_ticks(1.0f / 256.0f, 1), 3) << "about 0.01, 0.0061 and 0.0022 s left";
  EXPECT_EQ(replay_ticks(1.0f / 128.0f, 1), 2) << "0.01 s covers two ticks";
}

TEST(ResolveHeldInputs, NothingToDo) {
  HeldInputMap held;
  HeldFindings f;
  HeldResolution out;
  PinFrame frame;
  f.fired.push_back("btn_south");
  f.pressed.push_back("btn_south");
  resolve_held_inputs(held, f, frame, kHeldInputsDt, out);
  EXPECT_TRUE(out.limits.empty());
  EXPECT_TRUE(out.replay.empty());
  EXPECT_TRUE(held.empty()) << "names only in fired or pressed are no candidates";
}

// The engine's single-output gate: one pin "output", pending while its binding waits.
TEST(ResolveHeldInputs, SingleOutputGateAllocatesNothingOnceWarm) {
  HeldInputMap held;
  HeldFindings f;
  HeldResolution out;
  PinFrame frame;
  frame.set_str("output", B(true));
  // Each press waits four ticks, stays pending for two more after the release, then loses its
  // pending mark. For a button, 4/128 s of hold replays on four ticks and the fifth drops the
  // record, so six ticks are enough to finish.
  const auto cycle = [&] {
    for (int press = 0; press < 2; ++press) {
      frame.set_str("output", B(true));
      f.clear();
      f.mark_pending("output", false);
      for (int i = 0; i < 4; ++i) resolve_held_inputs(held, f, frame, kHeldInputsDt, out);
      EXPECT_NE(out.limit("output"), nullptr);
      frame.set_str("output", B(false));
      for (int i = 0; i < 2; ++i) resolve_held_inputs(held, f, frame, kHeldInputsDt, out);
      f.clear();
      for (int i = 0; i < 6; ++i) resolve_held_inputs(held, f, frame, kHeldInputsDt, out);
    }
  };
  // The first cycle lets the containers grow to their working size. The counter is made afterwards
  // and sees just the second cycle, frame writes included.
  cycle();
  const ::tavix::testing::AllocationCounter counter;
  cycle();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph
