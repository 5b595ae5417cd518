#pragma once

// What a button of the calibration panel or a controller button does, and the request the panel
// hands to its action step. The controller-button codes are the engine's calibration controls:
// 0 measure, 1 apply, 2 less, 3 more, 4 mode, 5 back; a mouse click carries none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pivora::desktop::calibration {

enum class ActionCode : std::uint8_t {
  // Probe actions.
  start_push,
  mark_start,
  stop_push,
  record_zero,
  switch_laps,
  previous_level,
  next_level,
  // Angle actions.
  trial_turn,
  nudge_short,
  nudge_over,
  more_methods,
  back_to_trial,
  begin_measure,
  end_measure,
  cancel_measure,
  save,
  close_window,
  none,
};

inline constexpr std::uint8_t kPadButtonCount = 6;
// The pad code of a request made with the mouse.
inline constexpr std::uint8_t kMousePad = 6;

struct CalibrationAction {
  ActionCode code = ActionCode::none;
  // "yaw" or "pitch" for begin_measure; empty otherwise.
  std::string axis;

  static CalibrationAction none() { return {}; }
  static CalibrationAction of(ActionCode code) { return {code, {}}; }
  static CalibrationAction begin_measure(std::string_view axis) {
    return {ActionCode::begin_measure, std::string(axis)};
  }
  bool is_none() const { return code == ActionCode::none; }
  bool is_probe_action() const { return code <= ActionCode::next_level; }
  // The axis counts only for begin_measure.
  friend bool operator==(const CalibrationAction& a, const CalibrationAction& b) {
    return a.code == b.code && (a.code != ActionCode::begin_measure || a.axis == b.axis);
  }
};

// One action handed from the panel to its step: by mouse, by controller button (code 0 to 5),
// or with the text of the value box when that box was shown.
struct ActionRequest {
  CalibrationAction action;
  std::optional<std::uint8_t> pad;
  std::optional<std::string> input;

  static ActionRequest by_mouse(CalibrationAction action) { return {std::move(action), {}, {}}; }
  static ActionRequest by_pad(CalibrationAction action, std::uint8_t code) {
    return {std::move(action), code, {}};
  }
  static ActionRequest with_input(CalibrationAction action, std::optional<std::uint8_t> pad,
                                  std::string text) {
    return {std::move(action), pad, std::move(text)};
  }
};

}  // namespace pivora::desktop::calibration
