#pragma once

// The motion sensors of the selected controller: resets of the engine's orientation estimate and
// motion filters, one face of the six-face accelerometer calibration, and storing a controller's
// sensor calibration, which goes to the engine instead while it works with that controller.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "records/profile.h"

namespace pivora::desktop::commands {

inline constexpr char kMissingAxis[] = "缺少校准轴";
inline constexpr char kMissingDirection[] = "缺少校准方向";
inline constexpr char kUnknownMotionAction[] = "未知体感操作";
inline constexpr char kChooseDevice[] = "请先选择设备";

// "reset_pose", "reset_filters" or "calibrate_face" (which needs the axis and the direction; the
// engine judges the axis). Extra values of the other actions are ignored.
std::expected<void, std::string> motion_action(const app::AppState& state, std::string_view action,
                                               std::optional<std::uint64_t> axis,
                                               std::optional<bool> positive);

// Checked first, then the device path (blank is refused; the path is kept untrimmed). While the
// engine maps this device, or waits for a device and the settings name this one, the engine gets
// the calibration and the settings are not written; otherwise it is stored under the path in
// "settings.json".
std::expected<void, std::string> save_sensor_calibration(
    const app::AppState& state, std::string_view device_path,
    const records::SensorCalibration& calibration);

}  // namespace pivora::desktop::commands
