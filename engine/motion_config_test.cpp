/*
 * Drives the validators with tables of small edits to default records and compares the exact
 * refusal text, then steps one gyro section and one profile through the yes-or-no queries. Because
 * a validator reports only its first failure, the expected text also pins down the order of its
 * checks. In the tables each case stands alone; in the query test each step builds on the one
 * before, so its lines cannot be reordered freely.
 */
#include "engine/motion_config.h"
#include "engine/profile_checks_test.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pivora::engine {
namespace {

constexpr float kNanSetting = std::numeric_limits<float>::quiet_NaN();

// One table row: change edits a default record, message is the full expected refusal, and an empty
// message means the record must be accepted. what only labels a failure.
template <class R>
struct ConfigCase {
  const char* what;
  std::function<void(R&)> change;
  std::string message;
};

template <class R>
void run(const std::vector<ConfigCase<R>>& cases, Check (*validate)(const R&)) {
  for (const auto& c : cases) {
    // A fresh record for every case keeps one edit from leaking into the next, and means the
    // defaults must be valid for the other expectations to hold.
    R record;
    c.change(record);
    EXPECT_EQ(message(validate(record)), c.message) << c.what;
  }
}

// Sets only the two names and leaves the rest at its defaults, so the refusals below quote the
// default binding name.
MotionBinding motion_binding(std::string input, std::string output) {
  MotionBinding b;
  b.input = std::move(input);
  b.output = std::move(output);
  return b;
}

TEST(MotionConfigValidation, Table) {
  using C = ConfigCase<MotionConfig>;
  run<MotionConfig>(
      {
          C{"defaults", [](auto&) {}, ""},
          C{"roll -100", [](auto& m) { m.roll_contribution = -100; }, ""},
          C{"roll 100", [](auto& m) { m.roll_contribution = 100; }, ""},
          C{"roll 100.5", [](auto& m) { m.roll_contribution = 100.5f; }, "横滚贡献 需为 -100–100"},
          C{"roll NaN", [](auto& m) { m.roll_contribution = kNanSetting; },
            "横滚贡献 需为 -100–100"},
          C{"flick max", [](auto& m) { m.flick.max_dps = 0.5f; }, "摇杆最大转速 需为 1–4000"},
          C{"one euro", [](auto& m) { m.one_euro_cutoff = 0; }, "One Euro 截止频率 需为 0.01–100"},
          C{"edge zone", [](auto& m) { m.edge.zone = 171; }, "边缘角度 需为 0–170"},
          C{"vertical", [](auto& m) { m.flick.vertical_ratio = 11; }, "摇杆纵向比例 需为 0.01–10"},
          C{"outer before takeover",
            [](auto& m) {
              // 0.04 is under the row's lower limit of 0.05. Takeover is switched on as well to
              // show that the range message comes before the takeover rule.
              m.rotation.outer = 0.04f;
              m.rotation.takeover = true;
            },
            "外圈交还阈值 需为 0.05–1"},
          C{"takeover",
            [](auto& m) {
              // Both values are within their own ranges, so only the comparison between them can
              // fail, and it does so because equality is not enough.
              m.rotation.takeover = true;
              m.rotation.deadzone = 0.5f;
              m.rotation.outer = 0.5f;
            },
            "外圈交还阈值必须高于旋转死区"},
          C{"edge in pointer", [](auto& m) { m.edge.mode = EdgeMode::ramp; }, ""},
          C{"edge in steering",
            [](auto& m) {
              // The previous case accepts the same edge mode with the default motion mode;
              // changing that mode is what brings the refusal.
              m.edge.mode = EdgeMode::ramp;
              m.mode = MotionMode::steering;
            },
            "边缘转向需要选择角速度瞄准模式"},
          C{"rotation on flick stick",
            [](auto& m) {
              // Neither stick is set, so this relies on rotation and flick having the same default
              // stick.
              m.mode = MotionMode::stick_rotation;
              m.flick.enabled = true;
            },
            "体感旋转与拨动／摇杆瞄准不能同时使用同一摇杆"},
          C{"rotation beside flick",
            [](auto& m) {
              m.mode = MotionMode::stick_rotation;
              m.flick.enabled = true;
              // Moving flick to the other stick removes the conflict, with everything else as in
              // the previous case.
              m.flick.stick = Stick::left;
            },
            ""},
          C{"enable input", [](auto& m) { m.flick.enable_input = "south"; }, ""},
          C{"unknown input", [](auto& m) { m.trackball.vertical_input = "South"; },
            "未知体感控制按键：South"},
          C{"chord as input", [](auto& m) { m.reset_input = "south+east"; },
            "未知体感控制按键：south+east"},
          C{"enable and pause",
            [](auto& m) {
              // Both names are valid alone, which gets the record past the input name check and on
              // to the rule against setting both.
              m.flick.enable_input = "south";
              m.flick.pause_input = "east";
            },
            "拨动的按住开启和按住暂停不能同时设置"},
          C{"only both",
            [](auto& m) {
              m.flick.only = true;
              m.flick.rotate_only = true;
            },
            "仅拨动和仅转动不能同时启用"},
          C{"rotate smooth", [](auto& m) { m.flick.rotate_smooth_override = INFINITY; },
            "外圈转动平滑阈值必须是有限数值"},
          C{"hold angle", [](auto& m) { m.hold_angles[2] = -181; }, "握持角度 需为 -180–180"},
          C{"pad output",
            [](auto& m) { m.bindings = {motion_binding("imu_gyro_yaw", "pad:btn_south")}; }, ""},
          C{"pad name", [](auto& m) { m.bindings = {motion_binding("imu_gyro_yaw", "pad:south")}; },
            "无效体感动作：倾斜动作"},
          C{"pad touchpad",
            [](auto& m) { m.bindings = {motion_binding("imu_gyro_yaw", "pad:btn_touchpad")}; },
            "无效体感动作：倾斜动作"},
          C{"key output", [](auto& m) { m.bindings = {motion_binding("imu_tilt_left", "key:A")}; },
            ""},
          C{"bad imu", [](auto& m) { m.bindings = {motion_binding("gyro_yaw", "key:A")}; },
            "无效体感动作：倾斜动作"},
          C{"blank name",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              // An ASCII space followed by an ideographic space: trimming must handle both for the
              // name to count as blank. The refusal quotes the name untrimmed.
              m.bindings[0].name = " \u3000";
            },
            "无效体感动作： \u3000"},
          C{"binding range",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              // Zero would become a divisor when the binding is evaluated; the smallest accepted
              // range is 0.01.
              m.bindings[0].range = 0;
            },
            "动作范围 需为 0.01–4000"},
          C{"binding threshold",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              // Still below 1, but above the 0.99 limit. A shaped value tops out at 1 on a curve
              // within the unit square, so the limit keeps the threshold reachable.
              m.bindings[0].threshold = 0.995f;
            },
            "动作阈值 需为 0–0.99"},
          C{"binding turbo",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              m.bindings[0].turbo_ms = 10;
            },
            "连发周期 需为 20–2000"},
          C{"binding curve",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              // A single point is one short of the minimum of two.
              m.bindings[0].curve = {{0, 0}};
            },
            "动作曲线 需包含 2–32 个控制点"},
          C{"binding bezier",
            [](auto& m) {
              m.bindings = {motion_binding("imu_tilt_left", "key:A")};
              // Selecting the model without supplying bezier points is enough to trigger the
              // bezier check.
              m.bindings[0].curve_model = CurveModel::bezier;
            },
            "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
          C{"65 bindings",
            [](auto& m) { m.bindings.assign(65, motion_binding("imu_tilt_left", "key:A")); },
            "体感动作最多 64 个，定角转身最多 32 个"},
          C{"33 turns", [](auto& m) { m.turns.resize(33); },
            "体感动作最多 64 个，定角转身最多 32 个"},
          C{"turn chord",
            [](auto& m) {
              m.turns.resize(1);
              // A chord is accepted as the output of a binding, but a turn is started by one input
              // name.
              m.turns[0].input = "south+east";
            },
            "无效转身动作：转身"},
          C{"turn degrees",
            [](auto& m) {
              m.turns.resize(1);
              // One degree past two full turns. Getting this message shows that a default turn
              // already passes the name and input checks.
              m.turns[0].degrees = -721;
            },
            "转身角度 需为 -720–720"},
          C{"turn time",
            [](auto& m) {
              m.turns.resize(1);
              m.turns[0].duration_ms = -1;
            },
            "转身时间 需为 0–5000"},
          C{"filter errors pass unchanged first",
            [](auto& m) {
              // Two faults at once: the id contains a space and the roll contribution is NaN. The
              // filter message must win, in its own wording, because filters are checked first.
              m.custom_filters.resize(1);
              m.custom_filters[0].id = "bad id";
              m.roll_contribution = kNanSetting;
            },
            "Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"},
      },
      validate_motion_config);
}

TEST(GyroAccelerationValidation, Table) {
  using C = ConfigCase<GyroAcceleration>;
  // Shared by the multiplier and speed cases, since those conditions are refused with one text.
  const std::string speeds = "快速转动倍率需为 1–4，达到最高倍率的角速度需高于加速起点";
  run<GyroAcceleration>(
      {
          C{"defaults", [](auto&) {}, ""},
          C{"equal speeds",
            [](auto& a) {
              // Each speed is allowed by itself; full speed must lie strictly above the start.
              a.start_dps = 100;
              a.full_dps = 100;
            },
            speeds},
          C{"multiplier", [](auto& a) { a.fast_multiplier = 4.5f; }, speeds},
          C{"natural", [](auto& a) { a.natural_half = 0; }, "自然曲线半速 需为 0.01–4000"},
          C{"jump", [](auto& a) { a.jump_width = kNanSetting; }, "跳变宽度 需为 0–2000"},
          C{"linear without points", [](auto& a) { a.points.clear(); },
            "体感加速曲线 需包含 2–32 个控制点"},
          C{"bezier point",
            [](auto& a) {
              // The third point lies at 5000, beyond the 4000 where the accepted curve below ends.
              // The curve type is not set here: the presence of points is enough to have them
              // checked.
              a.bezier_points = {{0, 1}, {1000, 2}, {5000, 1}, {4000, 10}};
            },
            "数值超出此轴范围。"},
          C{"bezier ok",
            [](auto& a) {
              // The plain control points keep their defaults, which must also pass for this record
              // to be accepted.
              a.bezier_points = {{0, 1}, {1000, 2}, {3000, 8}, {4000, 10}};
            },
            ""},
      },
      validate_gyro_acceleration);
}

TEST(JsmResponseValidation, Table) {
  using C = ConfigCase<JsmResponse>;
  // Both axis settings are refused with this text; 7 is the highest value accepted.
  const std::string axes = "瞄准输入轴组合值需在 0 到 7 之间";
  run<JsmResponse>(
      {
          C{"defaults", [](auto&) {}, ""},
          C{"axes 7", [](auto& r) { r.mouse_x_axes = 7; }, ""},
          C{"axes 8", [](auto& r) { r.mouse_y_axes = 8; }, axes},
          C{"smooth", [](auto& r) { r.smooth_time_ms = 2001; }, "平滑窗口 需为 0–2000"},
          C{"recovery", [](auto& r) { r.cutoff_recovery_dps = -1; }, "完全恢复转速 需为 0–2000"},
          C{"unpower", [](auto& r) { r.right_unpower = kNanSetting; }, "右摇杆响应指数 需为 0–10"},
          C{"sum",
            [](auto& r) {
              // Each half is fine by itself and the sum is exactly 1, which is already too much.
              r.right_undeadzone_inner = 0.5f;
              r.right_undeadzone_outer = 0.5f;
            },
            "右摇杆内外死区补偿之和必须小于 100%"},
          C{"sum below",
            [](auto& r) {
              // Brings the sum to 0.99, just under the limit, so the pair passes.
              r.right_undeadzone_inner = 0.5f;
              r.right_undeadzone_outer = 0.49f;
            },
            ""},
      },
      validate_jsm_response);
}

TEST(SensorCalibrationValidation, Table) {
  using C = ConfigCase<SensorCalibration>;
  const std::string mounting = "安装方向矩阵必须为正交旋转矩阵";
  run<SensorCalibration>(
      {
          C{"defaults", [](auto&) {}, ""},
          C{"offset edge",
            [](auto& c) {
              // Both limits at once, showing that they are inclusive; the next case goes 0.01 past
              // one of them.
              c.accel_offset = {5, -5, 0};
            },
            ""},
          C{"offset", [](auto& c) { c.accel_offset[0] = 5.01f; }, "加速度偏移 需为 -5–5"},
          C{"scale edges",
            [](auto& c) {
              c.accel_scale = {0.5f, 2, 1};
            },
            ""},
          C{"scale", [](auto& c) { c.accel_scale[1] = 0.49f; }, "加速度比例 需为 0.5–2"},
          C{"face", [](auto& c) { c.accel_faces[2][1] = 21; }, "六面校准读数 需为 -20–20"},
          C{"signs",
            [](auto& c) {
              // Mixed signs are fine as long as each is exactly 1 or -1; the following case shows
              // that 0.999 is not rounded up.
              c.gyro_sign = {1, -1, 1};
            },
            ""},
          C{"sign", [](auto& c) { c.accel_sign[2] = 0.999f; }, "传感器方向必须为 +1 或 -1"},
          C{"reflection", [](auto& c) { c.mounting = {-1, 0, 0, 0, 1, 0, 0, 0, 1}; }, mounting},
          C{"rounded rotation",
            [](auto& c) { c.mounting = {0.71f, -0.71f, 0, 0.71f, 0.71f, 0, 0, 0, 1}; }, ""},
          C{"sheared", [](auto& c) { c.mounting = {1, 0.1f, 0, 0, 1, 0, 0, 0, 1}; }, mounting},
          C{"NaN entry", [](auto& c) { c.mounting[4] = kNanSetting; }, mounting},
          C{"noise -0", [](auto& c) { c.gyro_noise_dps = -0.0f; }, ""},
          C{"noise", [](auto& c) { c.gyro_noise_dps = -0.01f; }, "陀螺仪噪声底 需为 0–20"},
          C{"accel noise", [](auto& c) { c.accel_noise_g = 1.01f; }, "加速度噪声底 需为 0–1"},
      },
      validate_sensor_calibration);
}

TEST(ProfileQueries, AccelerometerAndPassthrough) {
  Gyro gyro;
  // A binding on a gyro pin is the baseline, as it can be read without the accelerometer.
  gyro.motion.bindings = {motion_binding("imu_gyro_yaw", "key:A")};
  EXPECT_FALSE(profile_needs_accelerometer(gyro));
  gyro.motion.space = Space::world;
  EXPECT_TRUE(profile_needs_accelerometer(gyro));
  // The space goes back to one that does not need gravity, so the next answer can come only from
  // the added tilt binding.
  gyro.motion.space = Space::pitch_yaw;
  gyro.motion.bindings.push_back(motion_binding("imu_tilt_left", "key:A"));
  EXPECT_TRUE(profile_needs_accelerometer(gyro));
  gyro.motion.bindings.pop_back();
  gyro.motion.custom_filters.resize(1);
  // enabled is left at its default, which has to be true for this filter to count.
  gyro.motion.custom_filters[0].requires_accel = true;
  EXPECT_TRUE(profile_needs_accelerometer(gyro));
  // A disabled filter is ignored even though it still asks for the accelerometer.
  gyro.motion.custom_filters[0].enabled = false;
  EXPECT_FALSE(profile_needs_accelerometer(gyro));
  // Leaving pointer mode is not enough by itself; it takes drift correction or a positive recentre
  // strength as well.
  gyro.motion.mode = MotionMode::steering;
  EXPECT_FALSE(profile_needs_accelerometer(gyro));
  gyro.motion.recenter_strength = 0.5f;
  EXPECT_TRUE(profile_needs_accelerometer(gyro));
  // The recentre strength stays at 0.5, so the answer changes back through the mode alone.
  gyro.motion.mode = MotionMode::pointer;
  EXPECT_FALSE(profile_needs_accelerometer(gyro));
  // Passthrough decides the answer before any motion setting is looked at.
  gyro.output = GyroOutput::dualsense_imu;
  EXPECT_TRUE(profile_needs_accelerometer(gyro));

  Profile profile;
  EXPECT_FALSE(profile_uses_sensor_passthrough(profile));
  profile.layers.resize(2);
  profile.layers[0].settings =
      codec::JsonObject(nlohmann::json::parse(R"({"gyro": {"output": "mouse"}})"));
  EXPECT_FALSE(profile_uses_sensor_passthrough(profile));
  // The first layer still selects the mouse, so a true answer requires the search to go on past
  // it.
  profile.layers[1].settings =
      codec::JsonObject(nlohmann::json::parse(R"({"gyro": {"output": "ds4_imu"}})"));
  EXPECT_TRUE(profile_uses_sensor_passthrough(profile));
  // Here gyro is a string rather than an object. The name matches a passthrough output, but it is
  // in the wrong place and must be ignored without an exception.
  profile.layers[1].settings = codec::JsonObject(nlohmann::json::parse(R"({"gyro": "ds4_imu"})"));
  EXPECT_FALSE(profile_uses_sensor_passthrough(profile));
  // No layer asks for passthrough any more, so the base profile alone gives the answer.
  profile.gyro.output = GyroOutput::ds4_imu;
  EXPECT_TRUE(profile_uses_sensor_passthrough(profile));

  EXPECT_EQ(serialize_edge_mode(EdgeMode::momentum), "momentum");
  EXPECT_EQ(serialize_edge_mode(EdgeMode::both), "both");
}

}  // namespace
}  // namespace pivora::engine
