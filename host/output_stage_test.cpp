#include "host/output_stage.h"

#include <gtest/gtest.h>

#include <random>

#include "host/testing/recording_sink.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::host {
namespace {

using testing::SinkLog;
using Calls = std::vector<std::string>;

struct Stage {
  explicit Stage(bool paced_output = false, bool sink_trace = false, bool null_sink = false) {
    if (sink_trace) log->trace = std::vector<records::MouseTracePoint>{{7, 0, {1, 1}, 0}};
    stage = std::make_unique<OutputStage>(
        null_sink ? make_null_sink() : testing::recording_sink(log), [this] { return now; });
    stage->paced = paced_output;
    log->calls.clear();
  }
  // The calls since the last look, without the health checks that open every frame.
  Calls take() {
    Calls out;
    for (auto& c : log->calls) {
      if (c != "check_health") out.push_back(c);
    }
    log->calls.clear();
    return out;
  }

  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  engine::PreviewInstant now{};
  std::unique_ptr<OutputStage> stage;
};

engine::OutputFrame frame_with(std::vector<std::string> held, double dx = 0, double dy = 0) {
  engine::OutputFrame f;
  f.held_outputs = std::move(held);
  f.mouse_dx = dx;
  f.mouse_dy = dy;
  return f;
}

TEST(OutputStage, AnEqualFrameSendsOnlyTheHealthCheck) {
  Stage s;
  ASSERT_TRUE(s.stage->apply_frame(frame_with({"key:A"})));
  s.log->calls.clear();
  ASSERT_TRUE(s.stage->apply_frame(frame_with({"key:A"})));
  EXPECT_EQ(s.log->calls, Calls{"check_health"});
  s.log->failures["check_health"] = "backend gone";
  EXPECT_EQ(s.stage->apply_frame(frame_with({})).error().message, "backend gone");
  EXPECT_TRUE(s.stage->holds("key:A"));
}

TEST(OutputStage, WheelBounds) {
  struct Case {
    std::int32_t x, y;
    bool ok;
  };
  for (const Case c :
       {Case{1024, 0, true}, Case{0, -1024, true}, Case{1025, 0, false}, Case{0, -1025, false}}) {
    Stage s;
    engine::OutputFrame f = frame_with({"key:A"});
    f.scroll_x = c.x;
    f.scroll_y = c.y;
    const auto r = s.stage->apply_frame(f);
    if (c.ok) {
      EXPECT_TRUE(r);
      EXPECT_EQ(s.take(), (Calls{"set_key key:A down", fmt::format("scroll {} {}", c.x, c.y)}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Oversized scroll output");
      EXPECT_TRUE(s.take().empty());  // no key change either
    }
  }
}

TEST(OutputStage, PacedFractionsCarryOverFlushes) {
  Stage s(true);
  Calls flushes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.stage->apply_frame(frame_with({}, 0.4, -0.4)));
    ASSERT_TRUE(s.stage->flush());
    for (auto& c : s.take()) flushes.push_back(c);
  }
  EXPECT_EQ(flushes, (Calls{"idle_tick", "refresh_pad", "idle_tick", "refresh_pad",
                            "move_mouse 1 -1", "refresh_pad"}));
  EXPECT_NEAR(s.stage->remainder()[0], 0.2, 1e-9);
  EXPECT_NEAR(s.stage->remainder()[1], -0.2, 1e-9);
  EXPECT_EQ(s.stage->mouse_counts(), (std::array<std::int64_t, 2>{1, -1}));
}

TEST(OutputStage, UnpacedMotionGoesOutAtOnceAndPacedMotionBeforeAKeyChange) {
  Stage unpaced;
  ASSERT_TRUE(unpaced.stage->apply_frame(frame_with({}, 2.5, -3.7)));
  EXPECT_EQ(unpaced.take(), Calls{"move_mouse 2 -3"});
  EXPECT_NEAR(unpaced.stage->remainder()[0], 0.5, 1e-9);

  Stage paced(true);
  ASSERT_TRUE(paced.stage->apply_frame(frame_with({}, 2.5, 0)));
  EXPECT_TRUE(paced.take().empty());
  // The motion accumulated so far goes out before the press; this frame's own motion waits.
  ASSERT_TRUE(paced.stage->apply_frame(frame_with({"mouse:left"}, 1.0, 0)));
  EXPECT_EQ(paced.take(), (Calls{"move_mouse 2 0", "set_key mouse:left down"}));
  EXPECT_NEAR(paced.stage->remainder()[0], 1.5, 1e-9);
}

TEST(OutputStage, DisplacementLimit) {
  Stage s(true);
  ASSERT_TRUE(s.stage->apply_frame(frame_with({}, 1'000'000.0, 0)));
  const auto over = s.stage->apply_frame(frame_with({}, 0.5, 0));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Invalid/oversized mouse displacement; stopping output");
  EXPECT_EQ(s.stage->remainder()[0], 1'000'000.0);  // kept
  const auto nan = s.stage->apply_frame(frame_with({}, 0, std::nan("")));
  EXPECT_FALSE(nan);

  Stage unpaced;
  unpaced.log->failures["move_mouse"] = "refused";
  EXPECT_EQ(unpaced.stage->apply_frame(frame_with({}, 3.0, 0)).error().message, "refused");
  EXPECT_EQ(unpaced.stage->remainder()[0], 0.0);  // the old remainder stays
}

TEST(OutputStage, ModifiersGoDownFirstAndUpLast) {
  Stage s;
  ASSERT_TRUE(s.stage->apply_frame(frame_with({"key:A", "key:CTRL"})));
  ASSERT_TRUE(s.stage->apply_frame(frame_with({})));
  EXPECT_EQ(s.take(), (Calls{"set_key key:CTRL down", "set_key key:A down", "set_key key:A up",
                             "set_key key:CTRL up"}));
  EXPECT_EQ(s.stage->key_changes(), 4u);
}

TEST(OutputStage, AFailedPressStaysHeldAndIsReleasedLater) {
  Stage s;
  s.log->failures["set_key key:B down"] = "press failed";
  EXPECT_EQ(s.stage->apply_frame(frame_with({"key:A", "key:B", "key:C"})).error().message,
            "press failed");
  EXPECT_EQ(s.stage->held(), (std::vector<std::string_view>{"key:A", "key:B"}));
  s.log->failures.clear();
  ASSERT_TRUE(s.stage->apply_frame(frame_with({})));
  EXPECT_EQ(s.take(), (Calls{"set_key key:A down", "set_key key:B down", "set_key key:A up",
                             "set_key key:B up"}));
  // A failed release keeps the name for the next frame.
  ASSERT_TRUE(s.stage->apply_frame(frame_with({"key:A"})));
  s.log->failures["set_key key:A up"] = "release failed";
  EXPECT_FALSE(s.stage->apply_frame(frame_with({})));
  EXPECT_TRUE(s.stage->holds("key:A"));
}

TEST(OutputStage, SensorChangeResendsThePad) {
  Stage s;
  engine::OutputFrame f = frame_with({});
  f.pad = records::PadState{};
  f.imu_kind = 2;
  f.imu_timestamp_ns = 5;
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_EQ(s.take(), (Calls{"submit_sensor 2", "submit_pad neutral"}));
  f.imu_kind = 0;  // Sample → Off with the pad unchanged
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_EQ(s.take(), (Calls{"submit_sensor 0", "submit_pad neutral"}));
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_TRUE(s.take().empty());
  EXPECT_EQ(s.stage->pad_reports(), 2u);
}

TEST(OutputStage, PacedAnalogChangesWaitForTheFlush) {
  Stage s(true);
  engine::OutputFrame f = frame_with({});
  f.pad = records::PadState{};
  ASSERT_TRUE(s.stage->apply_frame(f));  // no last pad, nothing digital: waits
  EXPECT_TRUE(s.take().empty());
  ASSERT_TRUE(s.stage->flush());
  EXPECT_EQ(s.take(), (Calls{"idle_tick", "submit_pad neutral"}));
  f.pad->left_x = 1000;  // a stick only
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_TRUE(s.take().empty());
  f.pad->buttons = 1;  // a button: at once
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_EQ(s.take(), Calls{"submit_pad buttons=1 lx=1000"});
  ASSERT_TRUE(s.stage->flush());
  EXPECT_EQ(s.take(), (Calls{"idle_tick", "refresh_pad"}));
  // A trigger leaving zero is digital; a trigger moving while pressed is not.
  f.pad->left_trigger = 10;
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_EQ(s.take().size(), 1u);
  f.pad->left_trigger = 200;
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_TRUE(s.take().empty());
  // A pad that goes away is a change: the neutral state is sent.
  f.pad.reset();
  ASSERT_TRUE(s.stage->apply_frame(f));
  EXPECT_EQ(s.take(), Calls{"submit_pad neutral"});
}

TEST(OutputStage, AFailedPadReportIsResent) {
  Stage s;
  engine::OutputFrame f = frame_with({});
  f.pad = records::PadState{};
  f.pad->buttons = 2;
  s.log->failures["submit_pad"] = "pad gone";
  EXPECT_FALSE(s.stage->apply_frame(f));
  EXPECT_TRUE(s.stage->resync());
  s.log->failures.clear();
  ASSERT_TRUE(s.stage->flush());
  EXPECT_EQ(s.take(),
            (Calls{"submit_pad buttons=2 lx=0", "idle_tick", "submit_pad buttons=2 lx=0"}));
  EXPECT_FALSE(s.stage->resync());
}

TEST(OutputStage, ReleaseAllGoesThroughEveryStepAndNamesEveryFailure) {
  Stage s;
  engine::OutputFrame f = frame_with({"key:A", "key:B", "key:CTRL"});
  f.pad = records::PadState{};
  f.pad->buttons = 1;
  f.imu_kind = 1;
  ASSERT_TRUE(s.stage->apply_frame(f));
  s.take();
  s.log->failures = {{"set_key key:A up", "A stuck"}, {"set_key key:B up", "B stuck"}};
  const auto r = s.stage->release_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Output release failed: A stuck; B stuck");
  EXPECT_EQ(s.take(), (Calls{"release_all", "submit_sensor 0", "set_key key:A up",
                             "set_key key:B up", "set_key key:CTRL up", "submit_pad neutral"}));
  EXPECT_EQ(s.stage->held(), (std::vector<std::string_view>{"key:A", "key:B"}));
  EXPECT_EQ(s.stage->generation(), 1u);
  EXPECT_EQ(s.stage->last_pad(), records::PadState{});
  EXPECT_EQ(s.stage->last_sensor(), SensorReport::off());

  s.log->failures.clear();
  ASSERT_TRUE(s.stage->apply_frame(f));
  s.log->failures = {{"release_all", "sink"}};
  EXPECT_EQ(s.stage->release_all().error().message, "Output release failed: sink");
  EXPECT_TRUE(s.stage->held().empty());
}

TEST(OutputStage, PreviewUsesTheSinksTraceOnlyWhenItKeepsOne) {
  Stage own;
  own.now += std::chrono::milliseconds(20);
  ASSERT_TRUE(own.stage->apply_frame(frame_with({}, 3, 4)));
  records::OutputPreview p = own.stage->preview();
  ASSERT_EQ(p.mouse.size(), 2u);
  EXPECT_EQ(p.mouse[1].position, (std::array<std::int64_t, 2>{3, 4}));
  EXPECT_EQ(p.sample_ms, 8u);
  EXPECT_FALSE(p.pad);

  Stage sinks(false, true);
  ASSERT_TRUE(sinks.stage->apply_frame(frame_with({}, 3, 4)));
  p = sinks.stage->preview();
  ASSERT_EQ(p.mouse.size(), 1u);
  EXPECT_EQ(p.mouse[0].sequence, 7u);
}

// A paced stage stores a frame that only moves the motion owed and the pad's analog part
// without its full path: on random frames, flushes and failing sink calls, a stage that spares
// them sends, keeps and shows what one that takes every frame in full does, on a sink that is
// asked its health and on the null sink of a session that observes, which is not.
TEST(OutputStage, SparedSteadyFramesLeaveWhatTheFullPathLeaves) {
  const std::array<std::vector<std::string>, 4> held_sets{
      {{}, {"key:A"}, {"key:A", "key:SHIFT"}, {"mouse:left"}}};
  const std::array<double, 6> moves{0.0, 0.0, 0.3, -0.7, 1.6, 2e6};
  const std::array<std::string, 4> failing{"check_health", "submit_pad", "move_mouse",
                                           "submit_sensor"};
  for (const auto [paced, null_sink] :
       {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    std::mt19937 random(paced ? 5 : 6);
    Stage spared(paced, false, null_sink);
    Stage full(paced, false, null_sink);
    full.stage->spare_steady_frames = false;
    engine::OutputFrame f;
    std::size_t steady = 0;
    for (int i = 0; i < 3000; ++i) {
      const unsigned roll = random() % 100;
      if (roll < 8) f.held_outputs = held_sets[random() % held_sets.size()];
      f.mouse_dx = moves[random() % moves.size()];
      f.mouse_dy = moves[random() % (moves.size() - 1)];
      f.scroll_x = f.scroll_y = 0;
      if (roll >= 8 && roll < 11) f.scroll_y = static_cast<std::int32_t>(random() % 3) - 1;
      if (roll >= 11 && roll < 14) {
        f.imu_kind = static_cast<std::uint8_t>(random() % 3);
        f.imu_timestamp_ns = random() % 2;
      }
      if (roll >= 14 && roll < 17) {
        f.pad.reset();
      } else if ((roll >= 17 && roll < 30) || !f.pad) {
        f.pad = records::PadState{};
        f.pad->buttons = static_cast<std::uint16_t>(random() % 3);
      }
      f.pad->left_x = static_cast<std::int16_t>(random() % 5 * 1000);
      f.pad->left_trigger = static_cast<std::uint8_t>(random() % 3 * 100);
      const bool fails = roll >= 97;
      const std::string& op = failing[random() % failing.size()];
      for (Stage* s : {&spared, &full}) {
        if (fails) s->log->failures[op] = "gone";
        const auto applied = s->stage->apply_frame(f);
        const auto flushed = roll % 4 == 0 ? s->stage->flush() : SinkResult{};
        s->log->failures.clear();
        s->log->record(applied ? "applied" : "apply failed: " + applied.error().message);
        s->log->record(flushed ? "flushed" : "flush failed: " + flushed.error().message);
      }
      steady += spared.log->calls.size() == (null_sink ? 2 : 3) && roll % 4 != 0;
      ASSERT_EQ(spared.log->calls, full.log->calls)
          << "frame " << i << " paced " << paced << " null " << null_sink;
      ASSERT_EQ(spared.log->last_pad, full.log->last_pad) << i;
      spared.log->calls.clear();
      full.log->calls.clear();
      const OutputStage& a = *spared.stage;
      const OutputStage& b = *full.stage;
      ASSERT_EQ(a.held(), b.held()) << i;
      ASSERT_EQ(a.remainder(), b.remainder()) << i;
      ASSERT_EQ(a.mouse_counts(), b.mouse_counts()) << i;
      ASSERT_EQ(a.key_changes(), b.key_changes()) << i;
      ASSERT_EQ(a.pad_reports(), b.pad_reports()) << i;
      ASSERT_EQ(a.last_sensor(), b.last_sensor()) << i;
      ASSERT_EQ(a.last_pad(), b.last_pad()) << i;
      ASSERT_EQ(a.resync(), b.resync()) << i;
      if (i % 50 == 0) {
        ASSERT_EQ(spared.stage->preview(), full.stage->preview()) << i;
        spared.log->calls.clear();
        full.log->calls.clear();
      }
      if (i % 700 == 699) {
        (void)spared.stage->release_all();
        (void)full.stage->release_all();
      }
    }
    // The sequence reaches the spared frames often, not only the full path.
    EXPECT_GT(steady, 300u) << paced << null_sink;
  }
}

TEST(OutputStage, KeyChangesMotionAndPadAllocateNothingOnceWarm) {
  OutputStage stage(make_null_sink());
  stage.paced = true;
  // A name too long to be held inline among them.
  engine::OutputFrame pressed =
      frame_with({"key:NUMPADMULTIPLY", "key:SHIFT", "mouse:middle"}, 0.6, -0.7);
  pressed.pad = records::PadState{};
  pressed.pad->buttons = 3;
  engine::OutputFrame released = frame_with({}, 0.6, -0.7);
  released.pad = records::PadState{};
  released.pad->left_x = 9;
  std::size_t allocations = 0;
  for (int i = 0; i < 20; ++i) {
    const tavix::testing::AllocationCounter counter;
    ASSERT_TRUE(stage.apply_frame(pressed));
    ASSERT_TRUE(stage.flush());
    ASSERT_TRUE(stage.apply_frame(released));
    ASSERT_TRUE(stage.flush());
    if (i >= 2) allocations += counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(stage.key_changes(), 120u);
}

}  // namespace
}  // namespace pivora::host
