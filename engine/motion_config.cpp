/*
 * Decides whether motion settings, acceleration curves, aim responses and sensor calibrations are
 * acceptable, and answers two questions about which sensor data a profile uses. Each validator
 * runs its checks in a fixed order and returns the first refusal, whose text names the setting at
 * fault; an empty Check means accepted. Simple numeric limits sit in tables walked by a loop,
 * while rules that join several settings are written out. Nothing is modified or clamped, and no
 * state is kept between calls.
 */
#include "engine/motion_config.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/utf8.h"
#include "engine/bezier.h"
#include "engine/bindings.h"
#include "engine/stick_response.h"
#include "filters/filter_bank.h"
#include "tavix/core/imu_pins.h"

namespace pivora::engine {

namespace {

// A row reaches its value in one of two ways. direct serves fields of MotionConfig itself; read
// serves fields of its nested records, which a pointer to member of MotionConfig cannot name.
// Exactly one of the two must be set, since a row with neither would call a null function pointer.
struct RangeRow {
  std::string_view name;
  float MotionConfig::*direct = nullptr;
  float (*read)(const MotionConfig&) = nullptr;
  float min;
  float max;
};

// The lambda captures nothing, so it converts to the plain function pointer that read holds.
#define PIVORA_NESTED(section, field) [](const MotionConfig& m) { return m.section.field; }

// Row order decides which message appears when several values are out of range. Both limits are
// themselves accepted: a roll contribution of 100 passes and 100.5 is refused.
const RangeRow kMotionRanges[] = {
    {"横滚贡献", &MotionConfig::roll_contribution, nullptr, -100, 100},
    {"姿态满杆角度", &MotionConfig::steering_range, nullptr, 1, 180},
    {"回中强度", &MotionConfig::recenter_strength, nullptr, 0, 4},
    {"回中时间", &MotionConfig::reset_ease_ms, nullptr, 0, 2000},
    {"衰减平滑阈值", &MotionConfig::decay_threshold, nullptr, 0.1f, 2000},
    {"One Euro 截止频率", &MotionConfig::one_euro_cutoff, nullptr, 0.01f, 100},
    {"One Euro 速度系数", &MotionConfig::one_euro_beta, nullptr, 0, 10},
    {"角度吸附", &MotionConfig::angle_snap, nullptr, 0, 45},
    {"减速刹车", &MotionConfig::brake_strength, nullptr, 0, 1},
    {"刹车阈值", &MotionConfig::brake_threshold, nullptr, 0.01f, 1000},
    {"低速截止", &MotionConfig::cutoff_dps, nullptr, 0, 100},
    {"截止恢复时间", &MotionConfig::recovery_ms, nullptr, 0, 1000},
    {"噪声底宽度", &MotionConfig::noise_gate, nullptr, 0, 10},
    {"惯性衰减", nullptr, PIVORA_NESTED(trackball, decay), 0, 20},
    {"边缘角度", nullptr, PIVORA_NESTED(edge, zone), 0, 170},
    {"边缘过渡", nullptr, PIVORA_NESTED(edge, blend), 0, 170},
    {"边缘提速区间", nullptr, PIVORA_NESTED(edge, ramp), 0, 170},
    {"边缘最大速度", nullptr, PIVORA_NESTED(edge, max_dps), 0, 4000},
    {"边缘惯性", nullptr, PIVORA_NESTED(edge, momentum), 0, 10},
    {"边缘惯性衰减", nullptr, PIVORA_NESTED(edge, decay_s), 0, 30},
    {"边缘体感保留", nullptr, PIVORA_NESTED(edge, gyro_keep), 0, 1},
    {"旋转灵敏度", nullptr, PIVORA_NESTED(rotation, sensitivity), 0.01f, 100},
    {"旋转死区", nullptr, PIVORA_NESTED(rotation, deadzone), 0, 0.95f},
    {"方向稳定", nullptr, PIVORA_NESTED(rotation, smooth_ms), 0, 1000},
    {"相对回归时间", nullptr, PIVORA_NESTED(rotation, return_ms), 0, 5000},
    {"接管速度", nullptr, PIVORA_NESTED(rotation, takeover_dps), 0, 2000},
    {"外圈交还阈值", nullptr, PIVORA_NESTED(rotation, outer), 0.05f, 1},
    {"拨动死区", nullptr, PIVORA_NESTED(flick, deadzone), 0.05f, 1},
    {"拨动追踪下限比例", nullptr, PIVORA_NESTED(flick, release_ratio), 0, 1},
    {"拨动退出延时", nullptr, PIVORA_NESTED(flick, disengage_ms), 0, 60},
    {"拨动时间", nullptr, PIVORA_NESTED(flick, smooth_ms), 0, 2000},
    {"拨动时间指数", nullptr, PIVORA_NESTED(flick, time_exponent), 0, 2},
    {"拨动角度吸附强度", nullptr, PIVORA_NESTED(flick, snap_strength), 0, 1},
    {"拨动缓出强度", nullptr, PIVORA_NESTED(flick, release_ease), 0, 1},
    {"正前方死角", nullptr, PIVORA_NESTED(flick, forward_deadzone), 0, 180},
    {"拨动稳定", nullptr, PIVORA_NESTED(flick, stabilise_ms), 0, 1000},
    {"拨动判定时间", nullptr, PIVORA_NESTED(flick, speed_gate_ms), 0, 2000},
    {"摇杆瞄准倍率", nullptr, PIVORA_NESTED(flick, aim_sensitivity), 0.01f, 100},
    {"摇杆最大转速", nullptr, PIVORA_NESTED(flick, max_dps), 1, 4000},
    {"摇杆纵向比例", nullptr, PIVORA_NESTED(flick, vertical_ratio), 0.01f, 10},
};

#undef PIVORA_NESTED

bool blank(std::string_view text) {
  return codec::trim_white_space(text).empty();
}

// An unset input passes, because these controls are optional. A set one must be a single input
// name, so a chord such as south+east is refused.
Check check_control_input(const std::optional<std::string>& name) {
  if (name && !lookup_input_name(*name)) return refuse("未知体感控制按键：" + *name);
  return {};
}

// The limits protect the arithmetic in MotionBindings::evaluate: range is a divisor there and
// turbo_ms becomes the fmod period, so neither may reach zero. The IMU pin test also keeps prepare
// from raising its internal fault.
Check check_motion_binding(const MotionBinding& b) {
  if (blank(b.name) || !tavix::core::is_imu_pin(b.input) ||
      !(parse_output_chord(b.output) || is_pad_output(b.output))) {
    return refuse("无效体感动作：" + b.name);
  }
  if (auto r = check_range("动作范围", b.range, 0.01f, 4000); !r) return r;
  if (auto r = check_range("动作阈值", b.threshold, 0, 0.99f); !r) return r;
  if (auto r = check_range("连发周期", b.turbo_ms, 20, 2000); !r) return r;
  if (auto r = validate_control_points("动作曲线", b.curve, 1, 1); !r) return r;
  // Bezier points are checked when the model is selected or when some are stored, so a stored
  // curve cannot be bad even while the other model is in use. The piecewise curve above is checked
  // under both models.
  if (!b.curve_bezier.empty() || b.curve_model == CurveModel::bezier) {
    return validate_bezier_curve(BezierKind::action, b.curve_bezier);
  }
  return {};
}

Check check_turn(const TurnBinding& t) {
  if (blank(t.name) || !lookup_input_name(t.input)) return refuse("无效转身动作：" + t.name);
  if (auto r = check_range("转身角度", t.degrees, -720, 720); !r) return r;
  // A duration of zero is accepted, as are negative angles down to two full turns.
  return check_range("转身时间", t.duration_ms, 0, 5000);
}

}  // namespace

Check validate_motion_config(const MotionConfig& m) {
  if (auto r = filters::validate_filters(m.custom_filters); !r) return std::unexpected(r.error());
  // Pointers let the loop visit the optional names without copying them.
  for (const auto* input :
       {&m.reset_input, &m.neutral_input, &m.trackball.horizontal_input,
        &m.trackball.vertical_input, &m.flick.enable_input, &m.flick.pause_input}) {
    if (auto r = check_control_input(*input); !r) return r;
  }
  // This tests whether the inputs are set, not whether they differ, so two different buttons are
  // refused as well.
  if (m.flick.enable_input && m.flick.pause_input) {
    return refuse("拨动的按住开启和按住暂停不能同时设置");
  }
  if (m.flick.only && m.flick.rotate_only) return refuse("仅拨动和仅转动不能同时启用");
  // This setting has no limits, so it has no row in the table; a negative value passes, while NaN
  // and infinity do not.
  if (!std::isfinite(m.flick.rotate_smooth_override)) {
    return refuse("外圈转动平滑阈值必须是有限数值");
  }
  for (float angle : m.hold_angles) {
    if (auto r = check_range("握持角度", angle, -180, 180); !r) return r;
  }
  // The ranges come before the rules that compare settings, so those rules work on values already
  // known to be in range.
  for (const RangeRow& row : kMotionRanges) {
    const float v = row.direct != nullptr ? m.*row.direct : row.read(m);
    if (auto r = check_range(row.name, v, row.min, row.max); !r) return r;
  }
  // In pointer mode neither rule applies. Elsewhere edge steering is refused, and stick_rotation
  // may run beside flick or stick aiming only when each has its own stick.
  if (m.mode != MotionMode::pointer) {
    if (m.mode == MotionMode::stick_rotation && (m.flick.enabled || m.flick.stick_aim) &&
        m.rotation.stick == m.flick.stick) {
      return refuse("体感旋转与拨动／摇杆瞄准不能同时使用同一摇杆");
    }
    if (m.edge.mode != EdgeMode::off) return refuse("边缘转向需要选择角速度瞄准模式");
  }
  // Equal values are refused too: a deadzone and an outer threshold both at 0.5 leave no span
  // between them. Without takeover the two are not compared.
  if (m.rotation.takeover && !(m.rotation.deadzone < m.rotation.outer)) {
    return refuse("外圈交还阈值必须高于旋转死区");
  }
  // The counts are tested before the loops, so an oversized list is refused without checking its
  // entries.
  if (m.bindings.size() > 64 || m.turns.size() > 32) {
    return refuse("体感动作最多 64 个，定角转身最多 32 个");
  }
  for (const MotionBinding& b : m.bindings) {
    if (auto r = check_motion_binding(b); !r) return r;
  }
  for (const TurnBinding& t : m.turns) {
    if (auto r = check_turn(t); !r) return r;
  }
  return {};
}

Check validate_gyro_acceleration(const GyroAcceleration& a) {
  // The four conditions share one message. Writing the last as a negated less-than refuses equal
  // speeds, such as 100 and 100, along with unordered NaN values.
  if (!in_range(a.fast_multiplier, 1, 4) || !in_range(a.start_dps, 0, 1000) ||
      !in_range(a.full_dps, 1, 2000) || !(a.start_dps < a.full_dps)) {
    return refuse("快速转动倍率需为 1–4，达到最高倍率的角速度需高于加速起点");
  }
  const struct {
    std::string_view name;
    float value, min, max;
  } ranges[] = {
      {"自然曲线半速", a.natural_half, 0.01f, 4000},
      {"幂曲线参考速度", a.power_reference, 0.01f, 4000},
      {"幂指数", a.power_exponent, 0.01f, 10},
      {"S 曲线中点", a.sigmoid_mid, 0, 4000},
      {"S 曲线宽度", a.sigmoid_width, 0.01f, 2000},
      {"跳变宽度", a.jump_width, 0, 2000},
  };
  for (const auto& r : ranges) {
    if (auto c = check_range(r.name, r.value, r.min, r.max); !c) return c;
  }
  // Stored bezier points are checked even when another curve is selected. The plain control points
  // below are checked for every curve, so clearing them is an error whichever one is in use.
  if (a.curve == Curve::bezier || !a.bezier_points.empty()) {
    if (auto r = validate_bezier_curve(BezierKind::acceleration, a.bezier_points); !r) return r;
  }
  return validate_control_points("体感加速曲线", a.points, 4000, 10);
}

Check validate_jsm_response(const JsmResponse& r) {
  if ((r.mouse_x_axes && *r.mouse_x_axes > 7) || (r.mouse_y_axes && *r.mouse_y_axes > 7)) {
    return refuse("瞄准输入轴组合值需在 0 到 7 之间");
  }
  // The optional value lets settings that may be absent share rows with plain floats, such as the
  // two undeadzone values that are added below. The lower limit is 0 for every row.
  const struct {
    std::string_view name;
    std::optional<float> value;
    float max;
  } ranges[] = {
      {"平滑窗口", r.smooth_time_ms, 2000},
      {"平滑阈值", r.smooth_threshold_dps, 2000},
      {"完全恢复转速", r.cutoff_recovery_dps, 2000},
      {"右摇杆内死区补偿", r.right_undeadzone_inner, 0.99f},
      {"右摇杆外死区补偿", r.right_undeadzone_outer, 0.99f},
      {"右摇杆响应指数", r.right_unpower, 10},
  };
  for (const auto& row : ranges) {
    if (!row.value) continue;
    if (auto c = check_range(row.name, *row.value, 0, row.max); !c) return c;
  }
  // Each value may reach 0.99, so the rows alone would let the pair cover the whole stick travel.
  // 0.5 with 0.49 passes; 0.5 with 0.5 is refused.
  if (r.right_undeadzone_inner + r.right_undeadzone_outer >= 1.0f) {
    return refuse("右摇杆内外死区补偿之和必须小于 100%");
  }
  return {};
}

Check validate_sensor_calibration(const SensorCalibration& c) {
  for (float v : c.accel_offset) {
    if (auto r = check_range("加速度偏移", v, -5, 5); !r) return r;
  }
  for (float v : c.accel_scale) {
    if (auto r = check_range("加速度比例", v, 0.5f, 2); !r) return r;
  }
  for (const auto& axis : c.accel_faces) {
    for (const auto& reading : axis) {
      // A face without a reading is skipped, so a partly filled six-face record is accepted.
      if (!reading) continue;
      if (auto r = check_range("六面校准读数", *reading, -20, 20); !r) return r;
    }
  }
  for (const auto* signs : {&c.gyro_sign, &c.accel_sign}) {
    for (float v : *signs) {
      // The comparison is exact: a sign of 0.999 is refused, since these values are directions and
      // not scales.
      if (v != 1.0f && v != -1.0f) return refuse("传感器方向必须为 +1 或 -1");
    }
  }
  const auto& m = c.mounting;
  bool rotation = true;
  // Finiteness goes first; a single NaN or infinity clears the flag, and the later steps can only
  // keep it cleared.
  for (float v : m) rotation = rotation && std::isfinite(v);
  // The nine values are read row by row, three to a row, and widened to double before the products
  // are formed.
  const auto at = [&](int row, int col) { return static_cast<double>(m[row * 3 + col]); };
  const auto dot = [&](int a, int b) {
    return at(0, a) * at(0, b) + at(1, a) * at(1, b) + at(2, a) * at(2, b);
  };
  // Every column must have a squared length within 0.02 of 1, which leaves room for rounded
  // entries: 0.71 and 0.71 give 1.0082 and pass.
  for (int col = 0; col < 3 && rotation; ++col) rotation = std::fabs(dot(col, col) - 1.0) <= 0.02;
  // Every pair of columns must be nearly perpendicular. A shear with 0.1 in the first row gives a
  // dot product of 0.1 and is refused, although its column lengths pass.
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    rotation = rotation && std::fabs(dot(a, b)) <= 0.02;
  }
  // Perpendicular unit columns also describe mirror images, whose determinant is -1. Requiring a
  // value near +1 leaves only proper rotations.
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  if (!rotation || !(std::fabs(det - 1.0) <= 0.02)) return refuse("安装方向矩阵必须为正交旋转矩阵");
  if (auto r = check_range("陀螺仪噪声底", c.gyro_noise_dps, 0, 20); !r) return r;
  return check_range("加速度噪声底", c.accel_noise_g, 0, 1);
}

// Looks only at the gyro section it is given, so a caller interested in layers has to ask about
// them separately. The last test needs a mode other than pointer, where drift correction or a
// positive recentre strength calls for gravity.
bool profile_needs_accelerometer(const Gyro& gyro) {
  if (gyro.output == GyroOutput::ds4_imu || gyro.output == GyroOutput::dualsense_imu) return true;
  const MotionConfig& m = gyro.motion;
  if (m.space == Space::player || m.space == Space::player_lean || m.space == Space::world ||
      m.space == Space::world_lean) {
    return true;
  }
  for (const MotionBinding& b : m.bindings) {
    // Any input outside the imu_gyro_ family counts as needing the accelerometer, so a new kind of
    // pin does so by default.
    if (!b.input.starts_with("imu_gyro_")) return true;
  }
  for (const FilterConfig& f : m.custom_filters) {
    if (f.enabled && f.requires_accel) return true;
  }
  return m.mode != MotionMode::pointer && (m.drift_correction || m.recenter_strength > 0.0f);
}

bool profile_uses_sensor_passthrough(const Profile& profile) {
  if (profile.gyro.output == GyroOutput::ds4_imu ||
      profile.gyro.output == GyroOutput::dualsense_imu) {
    return true;
  }
  // Layers hold their settings as JSON rather than typed records, so the output is compared by its
  // text. A layer with no gyro object or no string output is passed over instead of throwing.
  for (const Layer& layer : profile.layers) {
    const nlohmann::json& settings = layer.settings.get();
    const auto gyro = settings.find("gyro");
    if (gyro == settings.end() || !gyro->is_object()) continue;
    const auto output = gyro->find("output");
    if (output != gyro->end() && output->is_string() &&
        (*output == "dualsense_imu" || *output == "ds4_imu")) {
      return true;
    }
  }
  return false;
}

nlohmann::json serialize_edge_mode(EdgeMode mode) {
  switch (mode) {
    case EdgeMode::off:
      return "off";
    case EdgeMode::ramp:
      return "ramp";
    case EdgeMode::momentum:
      return "momentum";
    case EdgeMode::both:
      return "both";
  }
  // Reached only by a value that matches no enumerator. With no default label above, compilers can
  // warn when a new mode lacks a case.
  return "off";
}

}  // namespace pivora::engine
