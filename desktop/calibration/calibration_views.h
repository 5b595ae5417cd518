#pragma once

// What the calibration panel shows: one of nine views (save result, blocking problem, curve
// probe, trial turn running, horizontal or vertical measurement running, measurement result,
// trial-turn calibration, manual methods) derived from a copy of the session and the engine's
// last state, with its texts (translated for an English interface), the actions of the six
// buttons and the labels that name the controller button triggering the same action.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/calibration_session.h"
#include "desktop/calibration/action.h"
#include "desktop/calibration/probe.h"
#include "desktop/records/snapshot.h"

namespace pivora::desktop::calibration {

inline constexpr std::size_t kSlotCount = 6;

// The controller buttons by their place on the controller, in code order.
inline constexpr std::array<std::string_view, kPadButtonCount> kPadNames{
    "面键 ↓", "面键 ↑", "十字键 ←", "十字键 →", "面键 ←", "面键 →"};

inline constexpr char kPadHint[] =
    "按按钮标出的手柄键操作。面键按位置标注，下键对应 Xbox A、PS ×、Switch B。";

// What one refresh derives from the session and the engine, under the engine-state lock.
struct CalibrationWindowView {
  // The copy of the session: profile name, output, language, save result, notice, manual flags,
  // the turn value for the value box and the kept measurement.
  app::CalibrationSession session;
  std::array<CalibrationAction, kPadButtonCount> pad_actions{};
  std::optional<std::string_view> problem;
  std::optional<ProbeView> probe;
  // The engine's running measurement ("yaw", "pitch", "trial") while the session has one open on
  // its own mapping, with the degrees measured so far.
  std::optional<std::string> measuring;
  float measured_degrees = 0.0f;
  std::optional<std::string> measurement_note;
};

// Builds the view from the session copy (after its probe took in the snapshot) and the snapshot.
CalibrationWindowView build_calibration_view(app::CalibrationSession session,
                                             const EngineSnapshot& snapshot);

// The texts and slot actions of the selected view, translated, with the measurement note and the
// notice at the end of the body.
struct ViewContent {
  std::string title;
  std::string heading;
  std::string value;
  std::string body;
  std::string pad_hint;
  std::array<CalibrationAction, kSlotCount> slots{};
  bool save_enabled = false;
  bool input_shown = false;
  std::string_view input_caption;
};
ViewContent select_calibration_view(const CalibrationWindowView& view);

// The button label of an action in this view (untranslated); empty for none.
std::string_view action_label(const CalibrationAction& action, const CalibrationWindowView& view);
// The label a slot shows: the translated label, after the translated name of the first
// controller button that triggers the same action and " · ".
std::string slot_label(const CalibrationAction& action, const CalibrationWindowView& view);
// Whether a slot's button is enabled.
bool slot_enabled(const CalibrationAction& action, const CalibrationWindowView& view,
                  const ViewContent& content, bool busy);

// The shortest decimal text that reads back as the same float ("12.5", "360").
std::string shortest_float_text(float value);

}  // namespace pivora::desktop::calibration
