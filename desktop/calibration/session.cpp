#include "desktop/calibration/session.h"

namespace pivora::desktop::calibration {

std::expected<OpenedSession, std::string> open_calibration_session(const app::AppState&,
                                                                   std::string_view, bool) {
  return std::unexpected(kOpeningOrClosing);
}

game_calibration::WindowResult await_window_attach(
    std::future<game_calibration::WindowResult> attached) {
  return attached.get();
}

std::expected<app::CalibrationSession, std::string> calibration_session_status(SessionSlot&) {
  return std::unexpected(kWindowClosed);
}
std::expected<app::CalibrationSession, std::string> calibration_session_snapshot(
    SessionSlot&, const EngineSnapshot&) {
  return std::unexpected(kWindowClosed);
}
bool session_matches_mapping(const app::CalibrationSession&, const EngineSnapshot&) {
  return false;
}
std::optional<std::string_view> calibration_session_problem(const app::CalibrationSession&,
                                                            const EngineSnapshot&) {
  return kMappingChanged;
}
CalibrationAction pad_button_action(const app::CalibrationSession&, const EngineSnapshot&,
                                    std::uint8_t) {
  return {};
}
CalibrationAction resolve_pad_action(const EngineSnapshot&, SessionSlot&, const codec::Uuid&,
                                     std::uint8_t) {
  return {};
}
std::expected<void, std::string_view> validate_turn_value(records::GyroOutput, float) {
  return {};
}
std::expected<Verdict, std::string_view> measurement_verdict(const records::GameAngleMeasurement&) {
  return std::unexpected(kMeasurementFirst);
}
std::expected<void, std::string_view> apply_angle_measurement(
    records::Gyro&, const records::GameAngleMeasurement&) {
  return {};
}
std::optional<float> turn_value_of(const records::Gyro&) {
  return std::nullopt;
}
std::expected<float, std::string> finish_turn_measurement(const app::CalibrationSession&,
                                                          app::CalibrationSession&,
                                                          const records::GameAngleMeasurement&,
                                                          const records::Gyro&) {
  return std::unexpected(kMeasurementFirst);
}
std::string_view translate_text(bool, std::string_view text) {
  return text;
}
std::expected<void, std::string> arm_calibration_controls(const app::CalibrationSession&,
                                                          const app::AppState&, std::uint64_t,
                                                          bool) {
  return {};
}
std::optional<std::string> run_calibration_action(const app::AppState&, platform::Shell&,
                                                  app::CalibrationSession, const EngineSnapshot&,
                                                  const CalibrationAction&,
                                                  const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace pivora::desktop::calibration
