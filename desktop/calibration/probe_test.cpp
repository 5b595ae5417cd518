// The stick-curve probe's pure parts: the controller-button offers, following the engine's
// status, the view the panel shows and the curve it saves.
#include "desktop/calibration/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/calibration/session.h"
#include "desktop/calibration/testing/sessions.h"

namespace pivora::desktop::calibration {
namespace {

using app::CurveProbe;
using app::LevelResult;
using testing::probe_session;
using testing::usable_snapshot;
using A = CalibrationAction;
using Offers = std::array<CalibrationAction, 6>;

LevelResult measured(double seconds) {
  return {LevelResult::Kind::measured, seconds};
}
// A level that did not move is a result of its own kind, distinct from an empty slot, and has no
// lap time to divide by.
LevelResult zero() {
  return {LevelResult::Kind::zero, 0.0};
}

// Full stick 2 s a lap, 25 % did not move, 50 % 10 s for 3 laps, 75 % 3 s.
CurveProbe example_probe() {
  // The speeds come out as 100, 0, 60 and 66.7 %. The probe stays idle at slot 0 with both
  // optional slots empty, so it can be saved as it stands.
  CurveProbe p;
  p.results[0] = measured(2.0);
  p.results[1] = zero();
  p.results[2] = measured(10.0 / 3);
  p.results[3] = measured(3.0);
  return p;
}

// The position in the array is the button code, so each expected row below reads as buttons 0 to
// 5.
Offers offers(const CurveProbe& probe) {
  Offers out;
  for (std::uint8_t code = 0; code < 6; ++code) out[code] = probe_pad_action(probe, code);
  return out;
}

// The rows pin two rules: changing levels needs a result at full stick, and a push replaces the
// idle offers with mark and stop, plus zero where that is allowed.
TEST(ProbeOffers, FollowThePushAndTheResults) {
  const A none = A::none();
  const A start = A::of(ActionCode::start_push);
  const A mark = A::of(ActionCode::mark_start);
  const A stop = A::of(ActionCode::stop_push);
  const A laps = A::of(ActionCode::switch_laps);
  const A close = A::of(ActionCode::close_window);
  const A previous = A::of(ActionCode::previous_level);
  const A next = A::of(ActionCode::next_level);
  struct Case {
    const char* name;
    std::function<void(CurveProbe&)> set_up;
    Offers expected;
  };
  const Case cases[] = {
      {"at open", [](CurveProbe&) {}, {start, none, none, none, laps, close}},
      {"full stick measured",
       [](CurveProbe& p) { p.results[0] = measured(2.0); },
       {start, none, previous, next, laps, close}},
      {"full stick did not move",
       [](CurveProbe& p) { p.results[0] = zero(); },
       {start, none, previous, next, laps, close}},
      {"four levels done",
       [](CurveProbe& p) { p = example_probe(); },
       {start, A::of(ActionCode::save), previous, next, laps, close}},
      {"interrupted",
       [](CurveProbe& p) {
         p = example_probe();
         // An interrupted probe is no longer pushing, so it gets the idle offers, saving included.
         p.phase = CurveProbe::kInterrupted;
       },
       {start, A::of(ActionCode::save), previous, next, laps, close}},
      {"waiting at full stick",
       [](CurveProbe& p) { p.phase = CurveProbe::kWaitingForMark; },
       {mark, none, none, none, none, stop}},
      {"waiting at 50 %",
       [](CurveProbe& p) {
         p.phase = CurveProbe::kWaitingForMark;
         // Slot 2 is the 50 % level. Recording zero is offered here, unlike at full stick in the
         // case before.
         p.level = 2;
       },
       {mark, none, none, none, A::of(ActionCode::record_zero), stop}},
      {"timing at 50 %",
       [](CurveProbe& p) {
         p = example_probe();
         // Once timing has begun, the level has evidently been marked as moving, so zero is
         // withdrawn; the finished results do not bring saving back during a push.
         p.phase = CurveProbe::kTiming;
         p.level = 2;
       },
       {mark, none, none, none, none, stop}},
  };
  for (const Case& c : cases) {
    CurveProbe probe;
    c.set_up(probe);
    const Offers got = offers(probe);
    for (std::size_t code = 0; code < 6; ++code) {
      EXPECT_EQ(got[code], c.expected[code]) << c.name << ", code " << code;
    }
  }
  // A code past the last button falls to the default branch and does nothing.
  EXPECT_EQ(probe_pad_action(CurveProbe{}, 6), none);
}

// Each case starts from a probe waiting at 25 % and changes one thing in the session or the
// snapshot, so the phase, result and level show what that one change did.
TEST(ProbeStatus, FollowsTheEnginesPushOfTheSelectedLevel) {
  using protocol::CurveProbeStatus;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(app::CalibrationSession&, EngineSnapshot&)> set_up;
    std::uint8_t phase;
    LevelResult result;  // of the 25 % level
    std::uint8_t level;
  };
  // Builds a status that carries the session's own id and, by default, the selected 25 %, so it is
  // accepted unless a case changes something. The values are captured by copy because the returned
  // function runs later, in the loop.
  const auto status = [](protocol::CurveProbePhase phase, std::uint8_t percent = 25) {
    return [phase, percent](app::CalibrationSession& s, EngineSnapshot& e) {
      e.status.curve_probe = CurveProbeStatus{s.session_id, percent, phase};
    };
  };
  const auto finished = [&](double seconds) {
    return status(protocol::CurveProbeFinished{seconds});
  };
  const Case cases[] = {
      {"waiting", status(protocol::CurveProbeWaitingForMark{}), 1, {}, 1},
      {"timing", status(protocol::CurveProbeTiming{}), 2, {}, 1},
      // 12 s for the ten laps chosen: 1.2 s a lap; then the first open level is selected.
      {"finished", finished(12.0), 0, measured(1.2), 2},
      {"finished in no time", finished(0.0), 4, {}, 1},
      {"finished before it began", finished(-1.0), 4, {}, 1},
      {"finished never", finished(kInf), 4, {}, 1},
      {"finished in no number", finished(kNan), 4, {}, 1},
      {"interrupted", status(protocol::CurveProbeInterrupted{}), 4, {}, 1},
      {"no push", [](app::CalibrationSession&, EngineSnapshot&) {}, 0, {}, 1},
      {"another level's push", status(protocol::CurveProbeTiming{}, 50), 0, {}, 1},
      {"another session's push",
       [](app::CalibrationSession&, EngineSnapshot& e) {
         // The percentage matches but the session id does not, so the probe drops its push and
         // returns to idle.
         e.status.curve_probe =
             CurveProbeStatus{codec::Uuid{{9}}, 25, protocol::CurveProbeTiming{}};
       },
       0,
       {},
       1},
      // The session no longer fits the engine: the probe is left as it was.
      {"another revision",
       [&](app::CalibrationSession& s, EngineSnapshot& e) {
         // A timing status that would otherwise be accepted is put in first, so the phase staying
         // at 1 is due to the revision alone.
         status(protocol::CurveProbeTiming{})(s, e);
         e.status.revision = 8;
       },
       1,
       {},
       1},
      {"another engine run",
       [&](app::CalibrationSession& s, EngineSnapshot& e) {
         // Again the status itself fits; the changed restart count is what stops the update.
         status(protocol::CurveProbeTiming{})(s, e);
         e.restart_count = 5;
       },
       1,
       {},
       1},
      {"not pushing",
       [&](app::CalibrationSession& s, EngineSnapshot& e) {
         status(protocol::CurveProbeTiming{})(s, e);
         // An idle probe must not be pulled into timing by a status that is still being reported.
         s.probe->phase = CurveProbe::kIdle;
       },
       0,
       {},
       1},
  };
  for (const Case& c : cases) {
    app::CalibrationSession session = probe_session();
    CurveProbe& probe = *session.probe;
    // Full stick is already measured, so a finished 25 % level moves the selection on to slot 2
    // and not back to slot 0.
    probe.results[0] = measured(2.0);
    probe.level = 1;
    probe.lap_choice[1] = 3;  // 10 laps
    // Waiting is a useful start: an untouched probe stays at 1, while the handled cases end at 0,
    // 2 or 4 or, for the waiting status, confirm 1.
    probe.phase = CurveProbe::kWaitingForMark;
    EngineSnapshot snapshot = usable_snapshot();
    c.set_up(session, snapshot);
    update_probe_from_status(session, snapshot);
    EXPECT_EQ(probe.phase, c.phase) << c.name;
    EXPECT_EQ(probe.results[1], c.result) << c.name;
    EXPECT_EQ(probe.level, c.level) << c.name;
  }

  app::CalibrationSession angle = probe_session();
  // An angle session has no probe, so the update has to return before it reads one.
  angle.probe.reset();
  update_probe_from_status(angle, usable_snapshot());
  EXPECT_FALSE(angle.probe);
}

// Checks the derived view: relative speeds in level order, the note, the permission to save and
// the phase shown, which can differ from the probe's own phase.
TEST(ProbeView, ComparesEveryLevelWithFullStick) {
  struct Case {
    const char* name;
    std::function<void(CurveProbe&)> set_up;
    std::vector<ProbePoint> points;
    std::optional<std::string_view> note;
    bool can_save;
    std::uint8_t phase;
  };
  const Case cases[] = {
      {"nothing yet", [](CurveProbe&) {}, {}, std::nullopt, false, 0},
      {"only slower levels without full stick",
       [](CurveProbe& p) { p.results[2] = measured(4.0); },
       {},
       std::nullopt,
       false,
       0},
      {"the example",
       [](CurveProbe& p) { p = example_probe(); },
       {{25, 0.0}, {50, 60.0}, {75, 200.0 / 3}, {100, 100.0}},
       std::nullopt,
       true,
       3},
      {"the selected level still empty",
       [](CurveProbe& p) {
         p = example_probe();
         // Slot 4 is the optional 10 % level. Saving stays possible, but the phase shown is idle
         // and not finished, because the selected level has no result.
         p.level = 4;
       },
       {{25, 0.0}, {50, 60.0}, {75, 200.0 / 3}, {100, 100.0}},
       std::nullopt,
       true,
       0},
      {"optional levels fall into place",
       [](CurveProbe& p) {
         p = example_probe();
         p.results[4] = zero();
         // 100 * 2 / 2.5 = 80 %, which sorts between 75 and 100. Two levels at zero are equal and
         // so still count as not falling.
         p.results[5] = measured(2.5);
       },
       {{10, 0.0}, {25, 0.0}, {50, 60.0}, {75, 200.0 / 3}, {90, 80.0}, {100, 100.0}},
       std::nullopt,
       true,
       3},
      {"an intermediate level as fast as full stick",
       [](CurveProbe& p) {
         p = example_probe();
         // 2 s matches full stick, so both points are at 100 %; the order check refuses a fall,
         // not a plateau.
         p.results[3] = measured(2.0);
       },
       {{25, 0.0}, {50, 60.0}, {75, 100.0}, {100, 100.0}},
       std::nullopt,
       true,
       3},
      {"an intermediate level faster than full stick",
       [](CurveProbe& p) {
         p = example_probe();
         // 1 s a lap is 200 %, above the 100 % that follows it. The phase remains idle since
         // finished needs rising speeds.
         p.results[3] = measured(1.0);
       },
       {{25, 0.0}, {50, 60.0}, {75, 200.0}, {100, 100.0}},
       kProbeNotMonotonicNote,
       false,
       0},
      {"slower at more deflection",
       [](CurveProbe& p) {
         p = example_probe();
         // 100 * 2 / 2.5 = 80 % at half deflection, above the 66.7 % at 75 %.
         p.results[2] = measured(2.5);
       },
       {{25, 0.0}, {50, 80.0}, {75, 200.0 / 3}, {100, 100.0}},
       kProbeNotMonotonicNote,
       false,
       0},
      {"interrupted",
       [](CurveProbe& p) {
         p = example_probe();
         // The note reports the interruption, yet the earlier results can still be saved.
         p.phase = CurveProbe::kInterrupted;
       },
       {{25, 0.0}, {50, 60.0}, {75, 200.0 / 3}, {100, 100.0}},
       kProbeInterruptedNote,
       true,
       4},
      {"a push runs",
       [](CurveProbe& p) {
         p = example_probe();
         // The results suffice, but a running push blocks saving and its phase is passed through
         // unchanged.
         p.phase = CurveProbe::kTiming;
       },
       {{25, 0.0}, {50, 60.0}, {75, 200.0 / 3}, {100, 100.0}},
       std::nullopt,
       false,
       2},
  };
  for (const Case& c : cases) {
    CurveProbe probe;
    c.set_up(probe);
    const ProbeView view = probe_view(probe);
    // The size must match before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(view.points().size(), c.points.size()) << c.name;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_EQ(view.points()[i].level, c.points[i].level) << c.name << " " << i;
      // Values such as 60 come from dividing by 10/3, so they are compared with a tolerance.
      EXPECT_NEAR(view.points()[i].speed, c.points[i].speed, 1e-9) << c.name << " " << i;
    }
    EXPECT_EQ(view.note, c.note) << c.name;
    EXPECT_EQ(view.can_save, c.can_save) << c.name;
    EXPECT_EQ(view.phase, c.phase) << c.name;
  }
  CurveProbe laps;
  laps.level = 2;
  // Index 4 selects 20 laps for slot 2 alone.
  laps.lap_choice[2] = 4;
  EXPECT_EQ(probe_view(laps).level_percent, 50);
  EXPECT_EQ(probe_view(laps).laps, 20);
}

// The measured points replace the curve's points and model, while the stick linearization and the
// Bezier list come from the curve held at opening.
TEST(ProbeCurve, BecomesTheRightStickCurveOverTheOpenedOne) {
  app::CalibrationSession session = probe_session();
  records::RightStickCurve opened;
  // Values that differ from the defaults make it visible that they were carried over.
  opened.linearize_stick = true;
  opened.model = records::CurveModel::bezier;
  opened.bezier_points = {{0.0f, 0.0f}, {0.3f, 0.2f}, {0.6f, 0.7f}, {1.0f, 1.0f}};
  session.probe = new_curve_probe(opened);
  CurveProbe& probe = *session.probe;
  const auto saved_probe = example_probe();
  // Copying the results alone keeps the opened curve that new_curve_probe stored; assigning the
  // whole example would lose it.
  probe.results = saved_probe.results;

  const auto curve = probe_curve(session);
  ASSERT_TRUE(curve) << curve.error();
  EXPECT_TRUE(curve->enabled);
  EXPECT_TRUE(curve->linearize_stick);
  EXPECT_EQ(curve->model, records::CurveModel::points);
  EXPECT_EQ(curve->bezier_points, opened.bezier_points);
  // The first point is the added origin. The rest are level / 100 and speed / 100, so 75 % at 66.7
  // % becomes 0.75 and 2/3.
  const std::vector<records::ResponsePoint> expected{{0.0f, 0.0f, 1.0f},
                                                     {0.25f, 0.0f, 1.0f},
                                                     {0.5f, 0.6f, 1.0f},
                                                     {0.75f, static_cast<float>(2.0 / 3), 1.0f},
                                                     {1.0f, 1.0f, 1.0f}};
  EXPECT_EQ(curve->points, expected);

  // Without a curve at open, the default one is the base.
  session.probe->opened_curve.reset();
  const auto plain = probe_curve(session);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->linearize_stick);
  EXPECT_TRUE(plain->bezier_points.empty());
}

// A refusal returns the view's note if there is one, otherwise the incomplete text, or the message
// of the curve check.
TEST(ProbeCurve, RefusesWhatCannotBeSaved) {
  struct Case {
    const char* name;
    std::function<void(CurveProbe&)> set_up;
    std::string error;
  };
  const Case cases[] = {
      {"full stick and two levels",
       [](CurveProbe& p) {
         p = example_probe();
         // Emptying slot 3 leaves three of the four required results.
         p.results[3] = {};
       },
       kProbeIncomplete},
      {"faster than full stick",
       [](CurveProbe& p) {
         p = example_probe();
         // 25 % at 1 s a lap is 200 % of full speed, so the speeds fall further up.
         p.results[1] = measured(1.0);
       },
       kProbeNotMonotonicNote},
      {"a push runs",
       [](CurveProbe& p) {
         p = example_probe();
         // No note belongs to a running push, which is why the incomplete text is expected despite
         // four results.
         p.phase = CurveProbe::kWaitingForMark;
       },
       kProbeIncomplete},
      // The opened curve's Bezier list is kept, and checked with the result.
      {"a broken Bezier list kept",
       [](CurveProbe& p) {
         p = example_probe();
         auto base = std::make_shared<records::RightStickCurve>();
         // Two points are too few for this list, and the check reads it even though the saved
         // curve uses the points model.
         base->bezier_points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
         p.opened_curve = base;
       },
       "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
  };
  for (const Case& c : cases) {
    app::CalibrationSession session = probe_session();
    c.set_up(*session.probe);
    const auto curve = probe_curve(session);
    ASSERT_FALSE(curve) << c.name;
    EXPECT_EQ(curve.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace pivora::desktop::calibration
