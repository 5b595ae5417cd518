/*
 * Turns a calibration session and an engine snapshot into the texts, button slots and flags the
 * panel draws. build_calibration_view comes first and gathers what the rest reads: the pad
 * actions, any problem, the probe and the running measurement. select_calibration_view then picks
 * one screen from that view, and slot_label and slot_enabled describe each of its buttons, the
 * latter also needing the selected content. The functions share no state beyond the values passed
 * in, so a redraw starts again from a fresh session and snapshot.
 */
#include "desktop/calibration/calibration_views.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "desktop/calibration/session.h"

namespace pivora::desktop::calibration {
namespace {

constexpr std::string_view kParagraph = "\r\n\r\n";

std::string_view tr(const CalibrationWindowView& view, std::string_view text) {
  return translate_text(view.session.english, text);
}

// The translated template with "{0}" (and "{1}") replaced by plain decimal numbers.
std::string fill(std::string_view text, std::initializer_list<unsigned> numbers) {
  // With {50, 3}, "推杆 {0}% · 测 {1} 圈" becomes "推杆 50% · 测 3 圈". A number whose mark is absent
  // changes nothing, so texts without marks can be passed too.
  std::string out(text);
  unsigned index = 0;
  for (const unsigned n : numbers) {
    const std::string mark = "{" + std::to_string(index++) + "}";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
      const std::string number = std::to_string(n);
      out.replace(at, mark.size(), number);
      // Continues behind the inserted digits, so text just written is not searched again.
      at += number.size();
    }
  }
  return out;
}

// The direction of the turn is dropped: -359.96 reads "360.0°".
std::string degrees_text(float degrees) {
  return fmt::format("{:.1f}°", std::fabs(degrees));
}

void append_paragraph(std::string& body, std::string_view text) {
  if (!body.empty()) body += kParagraph;
  body += text;
}

bool probe_has_point_at_level(const ProbeView& probe) {
  for (const ProbePoint& p : probe.points()) {
    if (p.level == probe.level_percent) return true;
  }
  return false;
}

// Both arrays are indexed by the probe's phase, 0 to 4, and only the size of this one is checked,
// so they must keep the same length and order.
constexpr std::array<std::string_view, 5> kPhaseHeadings{
    "准备测量游戏转速", "等待标记起点", "正在计时", "曲线测量完成", "本档测量已中断"};
constexpr std::array<std::string_view, 5> kPhaseTexts{
    "选一个清楚的参照物，松开实体右摇杆。转得很快时，可用「切换圈数」增加本档圈数。",
    "等镜头转稳，准星经过参照物时标记起点，从 0 开始数圈。",
    "每次回到同一参照物算一圈，第 {0} 次回来时按「完成计时」。中间经过时只数圈。",
    "确认各档转速后保存。用十字键切换可重测，也可加测 10% 和 90%。",
    "重新对准参照物后可以重测。已完成的档位会保留。"};

void probe_content(const CalibrationWindowView& view, const ProbeView& probe, ViewContent& out) {
  // An unknown phase shows the texts of phase 0. The button choice below treats it the same way,
  // as anything but 1 and 2 gets the idle buttons.
  const std::size_t phase = probe.phase < kPhaseHeadings.size() ? probe.phase : 0;
  out.heading = tr(view, kPhaseHeadings[phase]);
  out.value = fill(tr(view, "推杆 {0}% · 测 {1} 圈"), {probe.level_percent, probe.laps});
  out.body = fill(tr(view, kPhaseTexts[phase]), {probe.laps});
  if (probe.note) {
    out.body += "\r\n";
    out.body += tr(view, *probe.note);
  }
  const auto points = probe.points();
  if (!points.empty()) {
    out.body += kParagraph;
    out.body += tr(view, "已测推杆量 → 游戏转速");
    // Two points to a row: five points give rows of 2, 2 and 1.
    for (std::size_t i = 0; i < points.size(); i += 2) {
      out.body += "\r\n";
      for (std::size_t j = i; j < points.size() && j < i + 2; ++j) {
        if (j > i) out.body += "     ";
        out.body += fmt::format("{}% → {:.1f}%", points[j].level, points[j].speed);
      }
    }
  }
  using C = ActionCode;
  // Phases 1 and 2 are a push under way, so saving and changing level are not offered until it
  // stops. Slots left unset here stay without an action.
  if (probe.phase == 1 || probe.phase == 2) {
    out.slots[0] = CalibrationAction::of(C::mark_start);
    out.slots[1] = CalibrationAction::of(C::stop_push);
    // A still camera can be recorded as 0% only before timing has begun, and not at full push.
    if (probe.phase == 1 && probe.level_percent < 100) {
      out.slots[2] = CalibrationAction::of(C::record_zero);
    }
  } else {
    out.slots = {CalibrationAction::of(C::start_push),     CalibrationAction::of(C::save),
                 CalibrationAction::of(C::previous_level), CalibrationAction::of(C::next_level),
                 CalibrationAction::of(C::switch_laps),    CalibrationAction::of(C::close_window)};
    out.save_enabled = probe.can_save;
  }
}

}  // namespace

// Takes the session by value and moves it into the view at the very end, since all the steps
// before still read it.
CalibrationWindowView build_calibration_view(app::CalibrationSession session,
                                             const EngineSnapshot& snapshot) {
  CalibrationWindowView view;
  for (std::uint8_t code = 0; code < kPadButtonCount; ++code) {
    view.pad_actions[code] = pad_button_action(session, snapshot, code);
  }
  view.problem = calibration_session_problem(session, snapshot);
  if (session.probe) view.probe = probe_view(*session.probe);
  const auto& motion = snapshot.status.motion;
  // The engine's motion figures count only if they belong to this session's mapping at the same
  // revision. Otherwise the measuring fields stay unset, and another mapping's angle is not shown
  // as this one's.
  const bool own_mapping =
      session_matches_mapping(session, snapshot) && snapshot.status.revision == session.revision;
  if (session.measure_open && own_mapping) {
    view.measuring = motion.measuring;
    view.measured_degrees = motion.measured_degrees;
    view.measurement_note = motion.measurement_error;
  }
  // A measurement the session believes open but the engine no longer reports is shown as
  // interrupted. An engine error already noted, a trial turn or a session problem takes precedence
  // over this text.
  if (!view.measurement_note && session.measure_open && !session.trial_open && !view.problem &&
      !view.measuring) {
    view.measurement_note = kMeasurementInterrupted;
  }
  view.session = std::move(session);
  return view;
}

// Returns the untranslated text, which callers pass through tr. Several labels depend on the view:
// the same mark_start action reads "标记起点" in phase 1 and "完成计时" in phase 2.
std::string_view action_label(const CalibrationAction& action, const CalibrationWindowView& view) {
  using C = ActionCode;
  switch (action.code) {
    case C::start_push:
      return view.probe && probe_has_point_at_level(*view.probe) ? "重测这一档" : "开始推杆";
    case C::mark_start:
      return view.probe && view.probe->phase == 2 ? "完成计时" : "标记起点";
    case C::stop_push:
      return "停止本次推杆";
    case C::record_zero:
      return "镜头未动 · 记为 0%";
    case C::switch_laps:
      return "切换圈数";
    case C::previous_level:
      return "上一档";
    case C::next_level:
      return "下一档";
    case C::trial_turn:
      return "试转 360°";
    case C::nudge_short:
      return "没转够 · 微调 1%";
    case C::nudge_over:
      return "转过头 · 微调 1%";
    case C::more_methods:
      return "更多校准方式";
    case C::back_to_trial:
      return "返回试转校准";
    case C::begin_measure:
      return action.axis == "yaw" ? "测量水平 360°" : "测量垂直 180°";
    case C::end_measure:
      return "结束测量";
    case C::cancel_measure:
      // The trial is tested first because it also counts as measuring and would otherwise read
      // "取消测量". An empty optional compares unequal to "trial".
      if (view.measuring == "trial") return "停止试转";
      return view.measuring ? "取消测量" : "重新测量";
    case C::save:
      return view.probe ? "保存游戏曲线" : "保存并应用校准";
    case C::close_window:
      return "关闭悬浮窗";
    case C::none:
      break;
  }
  return {};
}

// Puts the controller button's name in front when one triggers the same action, as in "name ·
// label". The lowest matching code wins, and begin_measure matches only with the same axis.
std::string slot_label(const CalibrationAction& action, const CalibrationWindowView& view) {
  const std::string_view label = tr(view, action_label(action, view));
  for (std::size_t k = 0; k < kPadButtonCount; ++k) {
    if (view.pad_actions[k] == action) {
      std::string out(tr(view, kPadNames[k]));
      out += " · ";
      out += label;
      return out;
    }
  }
  return std::string(label);
}

// The order matters: busy or an empty slot disables everything, then closing is allowed whatever
// the state, and only then do the narrower rules apply.
bool slot_enabled(const CalibrationAction& action, const CalibrationWindowView& view,
                  const ViewContent& content, bool busy) {
  using C = ActionCode;
  if (busy || action.is_none()) return false;
  if (action.code == C::close_window) return true;
  bool enabled = !view.probe;
  if (view.probe) {
    // During a probe a mouse button works only while some controller button offers the same
    // action, so pad_button_action decides for both.
    for (const CalibrationAction& pad : view.pad_actions) enabled = enabled || pad == action;
  }
  if (action.code == C::save) enabled = enabled && content.save_enabled;
  if (action.code == C::more_methods) enabled = enabled && view.session.manual_available;
  return enabled;
}

// The branches run from most to least urgent and the first match wins: a save result, a problem, a
// probe, a running turn, a finished measurement, then the idle trial or manual screen. A new state
// has to be placed with that order in mind.
ViewContent select_calibration_view(const CalibrationWindowView& view) {
  using C = ActionCode;
  const app::CalibrationSession& s = view.session;
  const auto A = [](ActionCode code) { return CalibrationAction::of(code); };
  ViewContent out;

  if (s.save_result) {
    out.heading = tr(view, s.save_result->applied ? "配置已保存并应用" : "配置已保存");
    if (s.save_result->warning) {
      std::string text(tr(view, "配置已保存，应用失败：{0}"));
      if (const auto at = text.find("{0}"); at != std::string::npos) {
        text.replace(at, 3, tr(view, *s.save_result->warning));
      }
      out.body = std::move(text);
    }
    out.slots[0] = A(C::close_window);
  } else if (view.problem) {
    out.body = tr(view, *view.problem);
    out.slots[0] = A(C::close_window);
  } else if (view.probe) {
    probe_content(view, *view.probe, out);
  } else if (view.measuring == "trial") {
    // Must stay ahead of the general measuring branch, which takes any value other than "yaw" for
    // the vertical measurement.
    out.heading = tr(view, "正在试转 360°");
    out.body = tr(view,
                  "请观察是否完整转一圈。试转结束后自动停止，再对齐参照物并调整数值。F12 "
                  "可停止映射。开始和结束方向相同，也可能已转过多圈。");
    out.slots[0] = A(C::cancel_measure);
    out.slots[1] = A(C::close_window);
  } else if (view.measuring) {
    const bool yaw = *view.measuring == "yaw";
    out.heading = tr(view, yaw ? "正在测量水平 360°" : "正在测量垂直 180°");
    out.value = degrees_text(view.measured_degrees);
    out.body = tr(view, "手柄净转角");
    out.body += kParagraph;
    out.body += tr(view, yaw ? "让游戏镜头转一整圈并回到参照点。松开摇杆，等镜头停稳后结束测量。"
                             : "让游戏镜头从最低转到最高，停稳后结束测量。");
    out.slots[0] = A(C::end_measure);
    out.slots[1] = A(C::cancel_measure);
  } else if (s.measurement) {
    out.heading = tr(view, s.measurement->axis == "yaw" ? "水平测量已完成" : "垂直测量已完成");
    out.value = degrees_text(s.measurement->degrees);
    out.body = tr(view, "手柄净转角");
    // The measured angle is shown even when the verdict rejects it; the reason is added below.
    if (const auto verdict = measurement_verdict(*s.measurement); !verdict) {
      out.body += kParagraph;
      out.body += tr(view, verdict.error());
    }
    out.slots = {CalibrationAction::begin_measure("yaw"), CalibrationAction::begin_measure("pitch"),
                 A(C::back_to_trial), A(C::close_window)};
  } else if (!s.manual_mode) {
    out.heading = tr(view, "对齐参照物后试转");
    // The advice is opposite for the two outputs: after too short a turn the stick's full-push
    // speed goes down, while the mouse's counts per degree go up.
    out.body = tr(view, s.output == records::GyroOutput::right_stick
                            ? "没转够就调小数值，转过头就调大数值。使用固定的游戏转向速度，"
                              "按游戏实际曲线设置右摇杆响应补偿。"
                            : "没转够 → 调大数值；转过头 → 调小数值。鼠标转角系数表示每度需要的"
                              "移动量。");
    out.body += kParagraph;
    out.body += tr(view,
                   "每次重新对齐参照物，确认完整转一圈。修改后再次试转，保存时才写入配置。"
                   "校准后保持游戏灵敏度不变。");
    out.slots = {A(C::trial_turn), A(C::save),         A(C::nudge_short),
                 A(C::nudge_over), A(C::more_methods), A(C::close_window)};
    out.save_enabled = true;
  } else {
    out.heading = tr(view, "手动转动测量");
    out.body = tr(view, "先在游戏内选一个清楚的参照点，再开始测量。");
    out.body += kParagraph;
    out.body += tr(view, s.turn_stick == records::Stick::left
                             ? "水平测量可沿左摇杆外圈转动，再用体感微调。"
                             : "水平测量可沿右摇杆外圈转动，再用体感微调。");
    out.slots = {CalibrationAction::begin_measure("yaw"), CalibrationAction::begin_measure("pitch"),
                 A(C::back_to_trial), A(C::close_window)};
  }

  // Added after the branches so that notes appear on whichever screen was chosen. append_paragraph
  // leaves out the gap when the body is still empty, as after a save without a warning.
  if (view.measurement_note) append_paragraph(out.body, tr(view, *view.measurement_note));
  if (s.notice) append_paragraph(out.body, tr(view, *s.notice));

  for (const CalibrationAction& pad : view.pad_actions) {
    if (!pad.is_none()) {
      out.pad_hint = tr(view, kPadHint);
      break;
    }
  }

  // A probe measures the stick's curve, so its title names the stick whatever output the session
  // has.
  const bool stick = view.probe || s.output == records::GyroOutput::right_stick;
  out.title = s.profile_name;
  out.title += " · ";
  out.title += tr(view, stick ? "虚拟右摇杆" : "鼠标");

  out.input_shown = !view.probe && !s.manual_mode && !view.measuring && !s.save_result;
  out.input_caption =
      tr(view, s.output == records::GyroOutput::right_stick ? "满杆角速度（°/s）"
                                                            : "鼠标转角系数（counts/°）");
  return out;
}

// Without a format or precision, to_chars writes the fewest digits that read back as the same
// float, independent of locale: 10.0f gives "10" and 0.1f gives "0.1". A failed conversion gives
// an empty string.
std::string shortest_float_text(float value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return {};
  return std::string(buffer, end);
}

}  // namespace pivora::desktop::calibration
