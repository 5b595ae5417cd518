// The panel's views, built from views set up by hand: which view wins, its texts and slot actions,
// the labels that name controller buttons, and which buttons are enabled.
#include "desktop/calibration/calibration_views.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "desktop/calibration/calibration_window.h"
#include "desktop/calibration/probe.h"
#include "desktop/calibration/session.h"

namespace pivora::desktop::calibration {
namespace {

using C = ActionCode;

// Shorthand for actions that are only a code. The measurement actions also carry an axis, so they
// are built with begin_measure instead.
CalibrationAction act(ActionCode code) {
  return CalibrationAction::of(code);
}

// The neutral starting view: no probe, problem, running measurement or save result, so on its own
// it selects the trial-turn calibration view. Each test copies it and changes just the fields
// under test. manual_available is set because the more_methods button is disabled without it.
CalibrationWindowView angle_view() {
  CalibrationWindowView v;
  v.session.profile_name = "射击";
  v.session.output = records::GyroOutput::mouse;
  v.session.turn_value = 12.5f;
  v.session.manual_available = true;
  return v;
}

// Phases as the cases below use them: 0 idle, 1 waiting for the start mark, 2 timing, 3 finished,
// 4 interrupted. The level matters beyond the text: in phase 1 a level of 25 adds the record_zero
// slot, which the default of 100 does not have.
ProbeView probe_in(std::uint8_t phase, std::uint8_t level = 100) {
  ProbeView p;
  p.phase = phase;
  p.level_percent = level;
  p.laps = 3;
  return p;
}

// Fills the slots from the front and leaves the rest as default actions, which is how an empty
// slot compares equal. The loop has no bound of its own, so pass at most kSlotCount actions.
std::array<CalibrationAction, kSlotCount> slots(std::initializer_list<CalibrationAction> first) {
  std::array<CalibrationAction, kSlotCount> out{};
  std::size_t i = 0;
  for (const auto& a : first) out[i++] = a;
  return out;
}

// set_up runs on a fresh angle_view(), so a case states only what differs from it and cannot
// affect the next one. The same cases drive the English test, so a new view added here is checked
// there too.
struct ViewCase {
  const char* name;
  std::function<void(CalibrationWindowView&)> set_up;
  std::string heading;
  std::string value;
  std::array<CalibrationAction, kSlotCount> slots;
  bool save_enabled;
  bool input_shown;
};

// One case for every view, in the order the views are chosen.
std::vector<ViewCase> view_cases() {
  // These two hold an axis text besides the code, and the comparison of slots covers it: swapping
  // yaw and pitch in a view would fail the case.
  const CalibrationAction yaw = CalibrationAction::begin_measure("yaw");
  const CalibrationAction pitch = CalibrationAction::begin_measure("pitch");
  return {
      {"saved and applied, even with a problem",
       [](auto& v) {
         // The save result holds the error text, if there is one, and whether the profile was
         // applied. The problem on the next line is there to lose: the heading has to come from
         // the save result.
         v.session.save_result = app::SaveResult{std::nullopt, true};
         v.problem = "校准所用的映射已改变，请重新打开校准悬浮窗。";
       },
       "配置已保存并应用", "", slots({act(C::close_window)}), false, false},
      {"saved without applying",
       [](auto& v) {
         v.session.save_result = app::SaveResult{std::nullopt, false};
       },
       "配置已保存", "", slots({act(C::close_window)}), false, false},
      {"a blocking problem",
       [](auto& v) {
         // With yaw also running, this proves that a problem hides a running measurement. The
         // heading stays empty because the problem's text belongs in the body, and closing is the
         // only action left.
         v.problem = "请松开配置层按键，切回基础层后再校准。";
         v.measuring = "yaw";
       },
       "", "", slots({act(C::close_window)}), false, false},
      {"probe idle", [](auto& v) { v.probe = probe_in(0); }, "准备测量游戏转速",
       "推杆 100% · 测 3 圈",
       slots({act(C::start_push), act(C::save), act(C::previous_level), act(C::next_level),
              act(C::switch_laps), act(C::close_window)}),
       false, false},
      {"probe waiting at 25 %", [](auto& v) { v.probe = probe_in(1, 25); }, "等待标记起点",
       "推杆 25% · 测 3 圈", slots({act(C::mark_start), act(C::stop_push), act(C::record_zero)}),
       false, false},
      {"probe waiting at full stick", [](auto& v) { v.probe = probe_in(1, 100); }, "等待标记起点",
       "推杆 100% · 测 3 圈", slots({act(C::mark_start), act(C::stop_push)}), false, false},
      {"probe timing at 25 %", [](auto& v) { v.probe = probe_in(2, 25); }, "正在计时",
       "推杆 25% · 测 3 圈", slots({act(C::mark_start), act(C::stop_push)}), false, false},
      {"probe finished and savable",
       [](auto& v) {
         // A finished probe offers the same six slots as an idle one. What changes is
         // save_enabled, and it follows can_save rather than the phase.
         v.probe = probe_in(3);
         v.probe->can_save = true;
       },
       "曲线测量完成", "推杆 100% · 测 3 圈",
       slots({act(C::start_push), act(C::save), act(C::previous_level), act(C::next_level),
              act(C::switch_laps), act(C::close_window)}),
       true, false},
      {"probe interrupted", [](auto& v) { v.probe = probe_in(4); }, "本档测量已中断",
       "推杆 100% · 测 3 圈",
       slots({act(C::start_push), act(C::save), act(C::previous_level), act(C::next_level),
              act(C::switch_laps), act(C::close_window)}),
       false, false},
      {"trial turn running", [](auto& v) { v.measuring = "trial"; }, "正在试转 360°", "",
       slots({act(C::cancel_measure), act(C::close_window)}), false, false},
      {"yaw running",
       [](auto& v) {
         v.measuring = "yaw";
         // The sign is dropped and one decimal kept, so turning the other way, -123.44, reads
         // 123.4°.
         v.measured_degrees = -123.44f;
       },
       "正在测量水平 360°", "123.4°", slots({act(C::end_measure), act(C::cancel_measure)}), false,
       false},
      {"pitch running",
       [](auto& v) {
         v.measuring = "pitch";
         // Rounded, not cut off: 90.06 reads 90.1°.
         v.measured_degrees = 90.06f;
       },
       "正在测量垂直 180°", "90.1°", slots({act(C::end_measure), act(C::cancel_measure)}), false,
       false},
      {"a kept yaw result",
       [](auto& v) {
         // A kept result drops the sign as well: -300 reads 300.0°. It is the session's
         // measurement, not the engine's running one, so measuring stays empty here.
         v.session.measurement = records::GameAngleMeasurement{"yaw", -300.0f, 0.5f, {}};
       },
       "水平测量已完成", "300.0°", slots({yaw, pitch, act(C::back_to_trial), act(C::close_window)}),
       false, true},
      {"a kept pitch result",
       [](auto& v) {
         v.session.measurement = records::GameAngleMeasurement{"pitch", 0.5f, 0.5f, {}};
       },
       "垂直测量已完成", "0.5°", slots({yaw, pitch, act(C::back_to_trial), act(C::close_window)}),
       false, true},
      {"trial-turn calibration", [](auto&) {}, "对齐参照物后试转", "",
       slots({act(C::trial_turn), act(C::save), act(C::nudge_short), act(C::nudge_over),
              act(C::more_methods), act(C::close_window)}),
       true, true},
      {"manual methods", [](auto& v) { v.session.manual_mode = true; }, "手动转动测量", "",
       slots({yaw, pitch, act(C::back_to_trial), act(C::close_window)}), false, false},
  };
}

// Runs each case on its own copy of the base view. SCOPED_TRACE adds the case name to a failure,
// since the expectations are the same lines for all cases.
TEST(CalibrationViews, TheFirstMatchingViewChoosesTextsAndSlots) {
  for (const ViewCase& c : view_cases()) {
    SCOPED_TRACE(c.name);
    CalibrationWindowView view = angle_view();
    c.set_up(view);
    const ViewContent content = select_calibration_view(view);
    EXPECT_EQ(content.heading, c.heading);
    EXPECT_EQ(content.value, c.value);
    EXPECT_EQ(content.slots, c.slots);
    EXPECT_EQ(content.save_enabled, c.save_enabled);
    EXPECT_EQ(content.input_shown, c.input_shown);
  }
}

// The order inside a body is fixed: the view's own text, then the measurement note, then the
// notice, with a blank line between the parts. The expected texts are compared whole, including
// the \r\n line breaks.
TEST(CalibrationViews, BodiesCarryTheViewsTextsThenTheNoteAndTheNotice) {
  CalibrationWindowView v = angle_view();
  // Saving worked but applying did not: the reason follows the fixed text in the body.
  v.session.save_result = app::SaveResult{"引擎未运行", false};
  EXPECT_EQ(select_calibration_view(v).body, "配置已保存，应用失败：引擎未运行");

  v = angle_view();
  // The left stick alone brings in the second paragraph about turning along the stick's outer
  // ring.
  v.session.turn_stick = records::Stick::left;
  v.session.manual_mode = true;
  EXPECT_EQ(select_calibration_view(v).body,
            "先在游戏内选一个清楚的参照点，再开始测量。\r\n\r\n"
            "水平测量可沿左摇杆外圈转动，再用体感微调。");

  v = angle_view();
  // The output changes more than the body: the same view also gets another input caption and
  // another title, checked below.
  v.session.output = records::GyroOutput::right_stick;
  v.measurement_note = "转角测量已中断，请重新开始。";
  v.session.notice = "请先切回游戏，再按手柄键开始。";
  const ViewContent trial = select_calibration_view(v);
  EXPECT_EQ(trial.body,
            "没转够就调小数值，转过头就调大数值。使用固定的游戏转向速度，按游戏实际曲线设置右摇杆"
            "响应补偿。\r\n\r\n每次重新对齐参照物，确认完整转一圈。修改后再次试转，保存时才写入配置"
            "。校准后保持游戏灵敏度不变。\r\n\r\n转角测量已中断，请重新开始。\r\n\r\n请先切回游戏，"
            "再按手柄键开始。");
  EXPECT_EQ(trial.input_caption, "满杆角速度（°/s）");
  EXPECT_EQ(trial.title, "射击 · 虚拟右摇杆");

  // An empty body takes the notice without a paragraph break.
  v = angle_view();
  // Saved and applied without an error gives a body with no text of its own, so the notice has to
  // stand alone.
  v.session.save_result = app::SaveResult{std::nullopt, true};
  v.session.notice = "x";
  EXPECT_EQ(select_calibration_view(v).body, "x");

  v = angle_view();
  // With 0.5 measured degrees the body adds that the controller turned too little. Raising only
  // the degrees to 300 below removes that sentence, so it depends on the measured angle and not on
  // the axis.
  v.session.measurement = records::GameAngleMeasurement{"yaw", 0.5f, 0.1f, {}};
  EXPECT_EQ(select_calibration_view(v).body, "手柄净转角\r\n\r\n测得的手柄转角不足，请重新测量。");
  v.session.measurement->degrees = 300.0f;
  EXPECT_EQ(select_calibration_view(v).body, "手柄净转角");
  EXPECT_EQ(select_calibration_view(v).title, "射击 · 鼠标");
  EXPECT_EQ(select_calibration_view(v).input_caption, "鼠标转角系数（counts/°）");
}

TEST(CalibrationViews, TheProbeBodyListsThePointsTwoALine) {
  CalibrationWindowView v = angle_view();
  // Phase 2 picks the timing instructions, and laps = 5 is the number that appears in them as the
  // return on which to finish.
  v.probe = probe_in(2, 50);
  v.probe->laps = 5;
  v.probe->note = "测得的转速随推杆量下降或超过满杆转速。请重新测量可疑档位后再保存。";
  // Four points give two lines of two. Speeds are written with one decimal, so 66.666 becomes
  // 66.7%.
  v.probe->point_slots = {ProbePoint{25, 0.0}, ProbePoint{50, 60.0}, ProbePoint{75, 66.666},
                          ProbePoint{100, 100.0}};
  // The count is kept apart from the slots and says how many of them are in use, so a test that
  // fills slots has to set both.
  v.probe->point_count = 4;
  const ViewContent c = select_calibration_view(v);
  EXPECT_EQ(c.body,
            "每次回到同一参照物算一圈，第 5 次回来时按「完成计时」。中间经过时只数圈。\r\n"
            "测得的转速随推杆量下降或超过满杆转速。请重新测量可疑档位后再保存。\r\n\r\n"
            "已测推杆量 → 游戏转速\r\n25% → 0.0%     50% → 60.0%\r\n75% → 66.7%     100% → 100.0%");
  // A probe always shows the virtual stick, whatever the session's output.
  EXPECT_EQ(c.title, "射击 · 虚拟右摇杆");
}

TEST(CalibrationViews, LabelsFollowTheViewAndNameTheFirstControllerButton) {
  CalibrationWindowView v = angle_view();
  v.probe = probe_in(0, 50);
  // The index is the button's place in kPadNames: 0 is 面键 ↓, 4 is 面键 ← and 5 is 面键 →. An action
  // that no button triggers, such as next_level below, shows its plain label.
  v.pad_actions[0] = act(C::start_push);
  v.pad_actions[4] = act(C::switch_laps);
  v.pad_actions[5] = act(C::close_window);
  EXPECT_EQ(slot_label(act(C::start_push), v), "面键 ↓ · 开始推杆");
  EXPECT_EQ(slot_label(act(C::switch_laps), v), "面键 ← · 切换圈数");
  EXPECT_EQ(slot_label(act(C::next_level), v), "下一档");
  // The label depends on the view: with a probe, save stores the game curve, while without one it
  // reads as saving and applying the calibration.
  EXPECT_EQ(slot_label(act(C::save), v), "保存游戏曲线");
  // A point at 50 matches the probe's current level, so starting the push now means measuring that
  // level again.
  v.probe->point_slots[0] = ProbePoint{50, 40.0};
  v.probe->point_count = 1;
  EXPECT_EQ(action_label(act(C::start_push), v), "重测这一档");
  // The same action both marks the start and ends the timing. Phase 2 names it as the finish,
  // phase 1 as the start.
  v.probe->phase = 2;
  EXPECT_EQ(action_label(act(C::mark_start), v), "完成计时");
  v.probe->phase = 1;
  EXPECT_EQ(action_label(act(C::mark_start), v), "标记起点");

  CalibrationWindowView a = angle_view();
  EXPECT_EQ(action_label(act(C::save), a), "保存并应用校准");
  // With nothing running, cancelling reads as measuring again. A running axis makes it a cancel
  // and a running trial turn makes it a stop.
  EXPECT_EQ(action_label(act(C::cancel_measure), a), "重新测量");
  a.measuring = "yaw";
  EXPECT_EQ(action_label(act(C::cancel_measure), a), "取消测量");
  a.measuring = "trial";
  EXPECT_EQ(action_label(act(C::cancel_measure), a), "停止试转");
  EXPECT_EQ(action_label(CalibrationAction::begin_measure("yaw"), a), "测量水平 360°");
  EXPECT_EQ(action_label(CalibrationAction::begin_measure("pitch"), a), "测量垂直 180°");
  // A controller button for a measurement of the other axis does not name this one.
  a.pad_actions[0] = CalibrationAction::begin_measure("yaw");
  EXPECT_EQ(slot_label(CalibrationAction::begin_measure("pitch"), a), "测量垂直 180°");
  EXPECT_EQ(slot_label(CalibrationAction::begin_measure("yaw"), a), "面键 ↓ · 测量水平 360°");
}

// Three things decide whether a slot is enabled: the busy flag, which disables even closing, the
// view's own conditions and, while a probe is shown, whether a controller button triggers the
// action.
TEST(CalibrationViews, EnabledButtonsFollowBusyTheControllerAndTheView) {
  CalibrationWindowView probe = angle_view();
  probe.probe = probe_in(0);
  probe.pad_actions[0] = act(C::start_push);
  ViewContent content = select_calibration_view(probe);
  EXPECT_TRUE(slot_enabled(act(C::start_push), probe, content, false));
  EXPECT_FALSE(slot_enabled(act(C::start_push), probe, content, true));
  // No controller button triggers it now: shown disabled.
  EXPECT_FALSE(slot_enabled(act(C::next_level), probe, content, false));
  // Closing needs no controller button: none is set for it here, yet it is enabled where
  // next_level is not.
  EXPECT_TRUE(slot_enabled(act(C::close_window), probe, content, false));
  EXPECT_FALSE(slot_enabled(act(C::close_window), probe, content, true));
  probe.pad_actions[1] = act(C::save);
  EXPECT_FALSE(slot_enabled(act(C::save), probe, content, false));  // cannot save yet
  probe.probe->can_save = true;
  // The content is built again because it holds save_enabled. The old one would still say that the
  // curve cannot be saved.
  content = select_calibration_view(probe);
  EXPECT_TRUE(slot_enabled(act(C::save), probe, content, false));

  CalibrationWindowView angle = angle_view();
  content = select_calibration_view(angle);
  // Without a probe no controller button is needed: pad_actions is empty here and the slot is
  // still enabled.
  EXPECT_TRUE(slot_enabled(act(C::nudge_short), angle, content, false));
  EXPECT_TRUE(slot_enabled(act(C::more_methods), angle, content, false));
  angle.session.manual_available = false;
  // The content is not rebuilt this time, so manual_available has to be read from the view itself.
  EXPECT_FALSE(slot_enabled(act(C::more_methods), angle, content, false));
  EXPECT_FALSE(slot_enabled(CalibrationAction::none(), angle, content, false));
}

// The hint explains the button names in the labels, so it appears as soon as one controller button
// has an action and stays empty otherwise.
TEST(CalibrationViews, NoControllerButtonMeansNoHint) {
  CalibrationWindowView v = angle_view();
  EXPECT_EQ(select_calibration_view(v).pad_hint, "");
  v.pad_actions[5] = act(C::close_window);
  EXPECT_EQ(select_calibration_view(v).pad_hint, kPadHint);
}

TEST(CalibrationViews, EnglishTextsComeFromTheTranslationTable) {
  CalibrationWindowView v = angle_view();
  v.session.english = true;
  // The profile name and the failure reason are inserted as given. Only the fixed texts around
  // them are translated, which is why the title below keeps its Chinese name.
  v.session.save_result = app::SaveResult{"no engine", false};
  const ViewContent c = select_calibration_view(v);
  EXPECT_EQ(c.body, "Profile saved, but applying it failed: no engine");
  EXPECT_EQ(c.title, "射击 · Mouse");
  EXPECT_EQ(slot_label(act(C::close_window), v), "Close overlay");
}

// Whether a UTF-8 text holds a CJK ideograph (U+4E00 to U+9FFF), i.e. a Chinese text that the
// table did not translate.
bool has_han(std::string_view text) {
  // An ideograph in this range takes three bytes, so the last two positions cannot start one.
  // Writing i + 2 < size also avoids the unsigned wrap that size - 2 would have on a short text.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    // U+4E00 is E4 B8 80 and U+9FFF is E9 BF BF. Lead byte E4 alone would also take in U+4000 to
    // U+4DFF, hence the test of the second byte. Chinese punctuation such as 「 (E3 80 8C) is not
    // detected.
    if (b0 >= 0xE4 && b0 <= 0xE9 && (b0 != 0xE4 || b1 >= 0xB8)) return true;
  }
  return false;
}

// Every text the panel can show reads in English: the headings, values, bodies, hints and button
// labels of every view, and every problem and probe note it can carry. The native panel keeps
// the Chinese text of a missing row, so a missing row shows up as Chinese in an English panel.
TEST(CalibrationViews, EveryViewReadsInEnglish) {
  // These lists are kept by hand: a new problem or note text is covered only once it is added
  // here.
  const std::string_view problems[] = {
      kWindowClosed,      kOpeningOrClosing,       kPassthrough,
      kEnableMotionFirst, kVirtualPadFirst,        kEndMeasurementFirst,
      kMappingChanged,    kReleaseLayer,           kInvalidValue,
      kManualUnavailable, kMeasurementInterrupted, kMeasurementFirst,
      kTooLittleTurn,     kOverFullStick,          kStickSpeedRange,
      kMouseRatioRange,   kProbeIncomplete};
  const std::string_view notes[] = {kProbeInterruptedNote, kProbeNotMonotonicNote};
  const records::GyroOutput outputs[] = {records::GyroOutput::mouse,
                                         records::GyroOutput::right_stick};
  // Goes over everything a view displays, and takes the labels through slot_label so that the
  // controller button names in front of them are checked too.
  const auto check = [](const CalibrationWindowView& view) {
    const ViewContent c = select_calibration_view(view);
    for (std::string_view text :
         {std::string_view(c.title), std::string_view(c.heading), std::string_view(c.value),
          std::string_view(c.body), std::string_view(c.pad_hint), c.input_caption}) {
      EXPECT_FALSE(has_han(text)) << text;
    }
    for (const CalibrationAction& a : c.slots) {
      const std::string label = slot_label(a, view);
      EXPECT_FALSE(has_han(label)) << label;
    }
  };
  for (const ViewCase& c : view_cases()) {
    for (const records::GyroOutput output : outputs) {
      for (const records::Stick stick : {records::Stick::left, records::Stick::right}) {
        SCOPED_TRACE(c.name);
        CalibrationWindowView view = angle_view();
        view.session.english = true;
        // The name is shown as given, so the Chinese name from angle_view() would fail the check
        // without any text missing from the table.
        view.session.profile_name = "Shooter";
        view.session.output = output;
        view.session.turn_stick = stick;
        // Giving all six buttons an action makes the hint appear and puts a button name before the
        // save label. Otherwise neither would be checked.
        for (std::uint8_t k = 0; k < kPadButtonCount; ++k) view.pad_actions[k] = act(C::save);
        c.set_up(view);
        check(view);
        if (view.probe) {
          for (std::string_view note : notes) {
            view.probe->note = note;
            check(view);
          }
        }
      }
    }
  }
  // Each text is checked in both places it can turn up: as a blocking problem, then as the reason
  // why applying failed. The problem stays set for the second check, which works because a save
  // result wins over it.
  for (std::string_view problem : problems) {
    CalibrationWindowView view = angle_view();
    view.session.english = true;
    view.session.profile_name = "Shooter";
    view.problem = problem;
    check(view);
    view.session.save_result = app::SaveResult{std::string(problem), false};
    check(view);
  }
  // The placeholder has to survive translation, because the error number is put in its place.
  EXPECT_EQ(translate_text(true, "无法创建校准窗口控件（{0}）"),
            "Could not create the calibration window's controls ({0})");
  // No view built above carries these two, so they are looked up directly.
  EXPECT_FALSE(has_han(translate_text(true, kHandlerFailed)));
  EXPECT_FALSE(has_han(translate_text(true, kBackToGame)));
}

// Reading the text back has to give the same float, so the number of digits varies: 360 needs no
// decimal point, while 356.43564 needs eight digits.
TEST(CalibrationViews, ValuesAreWrittenAsTheShortestDecimal) {
  EXPECT_EQ(shortest_float_text(12.5f), "12.5");
  EXPECT_EQ(shortest_float_text(360.0f), "360");
  EXPECT_EQ(shortest_float_text(8.333333f), "8.333333");
  EXPECT_EQ(shortest_float_text(356.43564f), "356.43564");
}

}  // namespace
}  // namespace pivora::desktop::calibration
