#pragma once

// The game-calibration session: opening it for one profile on the running mapping, the copies
// the panel reads, the checks and lookups every refresh makes, and the actions that measure,
// correct and save the profile's turn value (and, for a probe session, its stick curve).
//
// Lock order: the control lock (every operation that creates or changes the session holds it
// throughout), the settings lock (briefly, before the engine state is read), the engine state
// (copied at once), and last the session slot, which is held only to read, copy or replace the
// session. No lock but the control lock is held while a request is sent.

#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "desktop/app/calibration_session.h"
#include "desktop/calibration/action.h"
#include "desktop/game_calibration/calibration_bridge.h"
#include "desktop/records/snapshot.h"
#include "pivora/platform/webview_shell.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::desktop::calibration {

using SessionSlot = app::LockedCell<std::shared_ptr<app::CalibrationSession>>;

inline constexpr char kWindowClosed[] = "校准悬浮窗已关闭。";
inline constexpr char kOpeningOrClosing[] = "校准悬浮窗正在打开或关闭，请稍后再试。";
inline constexpr char kPassthrough[] = "传感器直通由游戏处理，无需校准游戏转角。";
inline constexpr char kEnableMotionFirst[] = "请先启用体感或 Flick，再打开转角校准。";
inline constexpr char kVirtualPadFirst[] = "请先启用虚拟手柄输出并启动映射，再测量游戏曲线。";
inline constexpr char kEndMeasurementFirst[] = "请先结束或取消当前转角测量";
inline constexpr char kMappingChanged[] = "校准所用的映射已改变，请重新打开校准悬浮窗。";
inline constexpr char kReleaseLayer[] = "请松开配置层按键，切回基础层后再校准。";
inline constexpr char kInvalidValue[] = "请输入有效的校准数值。";
inline constexpr char kManualUnavailable[] = "手动测量需要启用角速度瞄准，并连接支持体感的手柄。";
inline constexpr char kMeasurementInterrupted[] = "转角测量已中断，请重新开始。";
inline constexpr char kMeasurementFirst[] = "请先完成转角测量。";
inline constexpr char kTooLittleTurn[] = "测得的手柄转角不足，请重新测量。";
inline constexpr char kOverFullStick[] = "测量过程中已超过满杆速度，请更慢地转动后重新测量。";
inline constexpr char kStickSpeedRange[] = "满杆角速度需为 30–1440 °/s";
inline constexpr char kMouseRatioRange[] = "鼠标转角系数需大于 0 且不超过 10000。";
inline constexpr char kClosedChannel[] = "receiving on a closed channel";

// Trial corrections: 1 % more or less.
inline constexpr float kNudgeUp = 1.01f;
inline constexpr float kNudgeDown = 1.0f / 1.01f;

struct OpenedSession {
  codec::Uuid session_id;
  bool english = false;
};

// Checks the profile and the engine, arms the engine's calibration controls and stores a new
// session. `curve_mode` opens a stick-curve probe instead of an angle session.
std::expected<OpenedSession, std::string> open_calibration_session(const app::AppState& state,
                                                                   std::string_view profile_id,
                                                                   bool curve_mode);

// Waits, without a limit, for the panel's attach result from the UI thread.
game_calibration::WindowResult await_window_attach(
    std::future<game_calibration::WindowResult> attached);

// A copy of the stored session; kWindowClosed without one.
std::expected<app::CalibrationSession, std::string> calibration_session_status(SessionSlot& slot);
// The same, after the stored session's probe took in the engine snapshot.
std::expected<app::CalibrationSession, std::string> calibration_session_snapshot(
    SessionSlot& slot, const EngineSnapshot& snapshot);

// The engine still runs the engine process, the connection and the profile the session opened
// on (the revision is compared separately).
bool session_matches_mapping(const app::CalibrationSession& session,
                             const EngineSnapshot& snapshot);
// Why the session cannot act now, if it cannot.
std::optional<std::string_view> calibration_session_problem(const app::CalibrationSession& session,
                                                            const EngineSnapshot& snapshot);
// The action a controller button (0 to 5) triggers now.
CalibrationAction pad_button_action(const app::CalibrationSession& session,
                                    const EngineSnapshot& snapshot, std::uint8_t code);
// The panel's lookup of a queued controller button: none without an open session of the panel's
// id.
CalibrationAction resolve_pad_action(const EngineSnapshot& snapshot, SessionSlot& slot,
                                     const codec::Uuid& panel_session, std::uint8_t code);

std::expected<void, std::string_view> validate_turn_value(records::GyroOutput output, float value);

// How far the controller turned and the turn the user made in the game.
struct Verdict {
  float controller_degrees = 0.0f;
  float target_degrees = 0.0f;
  bool operator==(const Verdict&) const = default;
};
// The failure text lives in the measurement or is static.
std::expected<Verdict, std::string_view> measurement_verdict(
    const records::GameAngleMeasurement& measurement);
// Sets the turn value of the gyro's output from the measurement.
std::expected<void, std::string_view> apply_angle_measurement(
    records::Gyro& gyro, const records::GameAngleMeasurement& measurement);

// The turn value of the gyro's output; none for sensor passthrough.
std::optional<float> turn_value_of(const records::Gyro& gyro);

// Completes a yaw or pitch measurement against the profile's gyro settings (the profile is not
// saved): on success the session takes the new turn value and leaves the manual methods; on
// failure it keeps the measurement for the panel. Returns the new turn value or the failure.
std::expected<float, std::string> finish_turn_measurement(
    app::CalibrationSession& session, const records::GameAngleMeasurement& measurement,
    const records::Gyro& profile_gyro);

// The English form of a fixed text when the session shows English and the table has it.
std::string_view translate_text(bool english, std::string_view text);

std::expected<void, std::string> arm_calibration_controls(const app::CalibrationSession& session,
                                                          const app::AppState& state,
                                                          std::uint64_t revision, bool active);

// Runs one action on the copy and writes it back when the slot still holds the same session;
// the failure text, if any (also kept as the session's notice). The caller holds the control
// lock; `close_window` is the caller's.
std::optional<std::string> run_calibration_action(const app::AppState& state, platform::Shell& app,
                                                  app::CalibrationSession session,
                                                  const EngineSnapshot& snapshot,
                                                  const CalibrationAction& action,
                                                  const std::optional<std::string>& input);

}  // namespace pivora::desktop::calibration
