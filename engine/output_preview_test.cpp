// The output preview's histories on a stepped clock: buckets, the origin point, capacity,
// snapshot ages and the one-second window of recent changes.
#include "engine/output_preview.h"

#include <gtest/gtest.h>

#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

using std::chrono::milliseconds;

// A clock the test moves by hand.
struct HandClock {
  PreviewInstant now{};
  // The returned clock points at this object, so the HandClock must stay in place and outlive the
  // history that uses it.
  PreviewClock clock() {
    return [this] { return now; };
  }
  void advance(std::int64_t ms) { now += milliseconds(ms); }
};

// Both motions, at 2 ms and 5 ms, fall in bucket 0 and add up in one point: 3 + 4 = 7 and -1 + 2 =
// 1. The origin shares that bucket's time but keeps position 0.
TEST(OutputPreview, MouseMotionWithinOneBucketGivesOriginAndOnePoint) {
  HandClock c;
  MouseTrace trace(c.clock());
  trace.add_mouse_motion(0, 0, c.now);  // no motion: nothing
  EXPECT_TRUE(trace.snapshot().empty());
  c.advance(2);
  trace.add_mouse_motion(3, -1, c.now);
  c.advance(3);
  trace.add_mouse_motion(4, 2, c.now);
  const auto points = trace.snapshot();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].sequence, 0u);
  EXPECT_EQ(points[0].position, (std::array<std::int64_t, 2>{0, 0}));
  EXPECT_EQ(points[1].sequence, 1u);
  EXPECT_EQ(points[1].time_ms, 0u);
  EXPECT_EQ(points[1].position, (std::array<std::int64_t, 2>{7, 1}));
  // The next bucket starts a point of its own.
  c.advance(4);
  // The clock is at 2 + 3 + 4 = 9 ms, which rounds down to 8.
  trace.add_mouse_motion(1, 0, c.now);
  EXPECT_EQ(trace.snapshot().back().time_ms, 8u);
  EXPECT_EQ(trace.snapshot().back().sequence, 2u);
}

TEST(OutputPreview, A41stBucketDropsTheOldestAndAgesAreNotBucketed) {
  HandClock c;
  MouseTrace trace(c.clock());
  // Motion i happens at 8 * i ms, so each gets a bucket of its own: the last is at 320 ms, and the
  // clock ends at 328 ms.
  for (int i = 0; i < 41; ++i) {
    trace.add_mouse_motion(1, 0, c.now);
    c.advance(8);
  }
  // The origin and 41 points made 42; the two oldest went.
  auto points = trace.snapshot();
  ASSERT_EQ(points.size(), 40u);
  EXPECT_EQ(points.front().sequence, 2u);
  EXPECT_EQ(points.back().sequence, 41u);
  // The position is a running total, so dropping old points does not lower it.
  EXPECT_EQ(points.back().position[0], 41);
  // Snapshot ages: 8 ms after the newest bucket's start plus 5 ms.
  c.advance(-8 + 5);
  points = trace.snapshot();
  EXPECT_EQ(points.back().time_ms, 320u);
  // The clock now stands at 328 - 3 = 325 ms, and 325 - 320 = 5.
  EXPECT_EQ(points.back().age_ms, 5u);
  // A reset starts over: sequence 0 and position 0 at a new start instant.
  trace.reset();
  EXPECT_TRUE(trace.snapshot().empty());
  trace.add_mouse_motion(2, 2, c.now);
  points = trace.snapshot();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].position, (std::array<std::int64_t, 2>{2, 2}));
  // The start moved to 325 ms with the reset, so a motion at that same instant is at time 0.
  EXPECT_EQ(points[1].time_ms, 0u);
}

TEST(OutputPreview, AClockBeforeTheStartCountsAsZero) {
  HandClock c;
  c.advance(100);
  MouseTrace trace(c.clock());
  // Stamped 50 ms before the trace began. Its time is clamped to 0, but the motion itself still
  // counts.
  trace.add_mouse_motion(5, 0, c.now - milliseconds(50));
  const auto points = trace.snapshot();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points.back().time_ms, 0u);
  EXPECT_EQ(points.back().position[0], 5);
}

TEST(OutputPreview, PadSamplesWithinOneBucketKeepTheLatest) {
  HandClock c;
  PadTrace trace(c.clock());
  PadState s;
  s.left_x = 100;
  trace.push_sample(s);
  c.advance(5);
  s.left_x = 200;
  s.right_y = -7;
  trace.push_sample(s);
  auto points = trace.snapshot();
  ASSERT_EQ(points.size(), 1u);
  // The second sample replaced the axes and kept the sequence, with no origin point in front as a
  // mouse trace has.
  EXPECT_EQ(points[0].sequence, 0u);
  EXPECT_EQ(points[0].axes, (std::array<std::int16_t, 4>{200, 0, 0, -7}));
  c.advance(4);
  trace.push_sample(s);
  points = trace.snapshot();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].sequence, 1u);
  EXPECT_EQ(points[1].time_ms, 8u);
  // The clock is at 5 + 4 = 9 ms: the point's time is rounded down to 8, the elapsed time is not.
  EXPECT_EQ(trace.elapsed_ms(), 9u);
  trace.clear();
  EXPECT_TRUE(trace.snapshot().empty());
  EXPECT_EQ(trace.elapsed_ms(), 0u);
}

TEST(OutputPreview, KeyHistoryRecordsChangesOnlyAndKeepsOneSecond) {
  HandClock c;
  KeyMouseHistory history(c.clock());
  history.record_key("key:W", true, c.now);
  history.record_key("key:W", true, c.now);   // already held: nothing
  history.record_key("key:A", false, c.now);  // not held: nothing
  history.record_key("key:A", true, c.now);
  c.advance(400);
  history.record_key("key:W", false, c.now);
  // Recorded at 400 ms but stamped 410 ms, which is why the snapshot at 700 ms gives it age 290
  // and the release before it 300.
  history.push_event(c.now + milliseconds(10), WheelChange{{0, -1}});  // stamped after now
  c.advance(300);
  KeyMousePreview p = history.snapshot();
  EXPECT_EQ(p.held, (std::vector<std::string>{"key:A"}));
  ASSERT_EQ(p.recent.size(), 4u);
  EXPECT_EQ(p.recent[0], (KeyMouseEvent{700, ButtonChange{"key:W", true}}));
  EXPECT_EQ(p.recent[1], (KeyMouseEvent{700, ButtonChange{"key:A", true}}));
  EXPECT_EQ(p.recent[2], (KeyMouseEvent{300, ButtonChange{"key:W", false}}));
  EXPECT_EQ(p.recent[3], (KeyMouseEvent{290, WheelChange{{0, -1}}}));
  // The first two are one second old now.
  c.advance(300);
  p = history.snapshot();
  // At 1000 ms the two presses made at 0 are exactly one second old, and the window excludes that
  // age.
  ASSERT_EQ(p.recent.size(), 2u);
  EXPECT_EQ(p.recent[0].age_ms, 600u);
  // Now the clock is behind the wheel event: age 0.
  c.now -= milliseconds(1000);
  p = history.snapshot();
  EXPECT_EQ(p.recent.back().age_ms, 0u);
  history.clear();
  // "key:A" was still held, so equality with an empty preview shows that clearing drops the held
  // names as well as the events.
  EXPECT_EQ(history.snapshot(), KeyMousePreview{});
}

TEST(OutputPreview, EventsKeepTheLast48) {
  HandClock c;
  KeyMouseHistory history(c.clock());
  // All 50 share one instant and are still kept apart, as events are not merged by bucket. The
  // ring drops deltas 0 and 1, leaving 2 to 49.
  for (int i = 0; i < 50; ++i) history.push_event(c.now, WheelChange{{i, 0}});
  const KeyMousePreview p = history.snapshot();
  ASSERT_EQ(p.recent.size(), 48u);
  EXPECT_EQ(std::get<WheelChange>(p.recent.front().change).delta[0], 2);
  EXPECT_EQ(std::get<WheelChange>(p.recent.back().change).delta[0], 49);
}

TEST(OutputPreview, RecordingAllocatesNothingInSteadyState) {
  HandClock c;
  MouseTrace mouse(c.clock());
  PadTrace pad(c.clock());
  KeyMouseHistory keys(c.clock());
  PadState s;
  auto round = [&] {
    for (int i = 0; i < 100; ++i) {
      c.advance(3);
      mouse.add_mouse_motion(1, -1, c.now);
      s.right_x = static_cast<std::int16_t>(i);
      pad.push_sample(s);
      // Even steps press and odd steps release, so every call is a real change and the name is up
      // again when a round ends, ready for the next.
      keys.record_key("mouse:left", i % 2 == 0, c.now);
      keys.push_event(c.now, WheelChange{{0, 1}});
    }
  };
  // A first round fills the event ring several times over (200 events for 48 slots), so storage
  // gained while warming up is not counted. Snapshots stay out of the round because they build
  // vectors.
  round();
  tavix::testing::AllocationCounter counter;
  round();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace pivora::engine
