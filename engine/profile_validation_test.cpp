/*
 * Runs whole profiles through the validation gate and compares the outcome with the exact text
 * expected. Most of the work hangs on one shared table, whose rows each change a profile and name
 * the message that change gives a plain one. The first test reads the table directly, while two
 * later tests apply the same rows to profiles that already pass, holding the incremental
 * validation and the incremental size count against the results for the whole profile. Separate
 * tests cover which of several faults is reported, changes in nested members, and the size limit
 * to the byte.
 */
#include "engine/profile_validation.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/record_names.h"
#include "records/profile_io.h"

namespace pivora::engine {
namespace {

// NaN makes ordered comparisons false, so a check written as "below the minimum or above the
// maximum" would let it pass. Rows using it hold the checks to refusing it.
constexpr float kProfileValidationNaN = std::numeric_limits<float>::quiet_NaN();

// A pass becomes the empty string, so both outcomes can be compared with one string equality. This
// relies on no failure rendering as empty text.
std::string message(const Check& c) {
  return c ? "" : c.error().render();
}

// Only the name is set, so the defaults of the other fields have to be valid together. The "valid"
// row asserts that; a default that stops passing would upset rows all over the table.
Profile validation_profile() {
  Profile p;
  p.name = "默认";
  return p;
}

// Fields not set here keep the defaults of Action, and the "invalid action" row spells them out in
// its expected text, such as threshold 0.5 and trigger_ms 250. Changing one of those defaults, or
// this name, means updating that row.
Action validation_action(std::string input, std::string output) {
  Action a;
  a.name = "动作";
  a.input = std::move(input);
  a.output = std::move(output);
  return a;
}

// Nothing is checked here, so a row can pass in a misspelt input such as "South" and leave the
// refusal to the validation. Timing, threshold and toggle stay at their defaults, which the "64
// bindings" row needs to be valid.
GamepadBinding validation_binding(std::string input, std::string output) {
  GamepadBinding b;
  b.input = std::move(input);
  b.output = std::move(output);
  return b;
}

// The count is of whole units, not bytes. "配" takes three bytes in UTF-8, so 100 of them make 300
// bytes but 100 characters, which is how the name rows show that the limit counts characters. A
// count of zero or less gives an empty string.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// A change is applied to a plain profile and also to profiles left behind by other rows, so it
// must not assume untouched fields. Rows that index a list therefore create that list first.
struct ValidationCase {
  const char* what;
  std::function<void(Profile&)> change;
  // Empty means the profile must pass; anything else is the complete expected text. It holds only
  // for a change made to the plain profile, since on another base the same change may give a
  // different result.
  std::string message;
};

// These strings have to stay above the table. Objects at namespace scope in one source file are
// initialized in order of definition, and the table copies the strings while it is being built, so
// moving them below it would copy strings not yet constructed.
const std::string kNeedsPad = "当前体感模式或动作需要选择虚拟手柄输出";
// This message is reached only after the more general one above. Right stick output with steering
// and no pad gives kNeedsPad, while the same output without steering gives this text.
const std::string kRightStickNeedsPad = "体感输出到右摇杆需要选择虚拟 Xbox 360 或 DualShock 4";
// One message serves two limits, the trigger time and the turbo period, for gamepad bindings and
// actions alike. The rows with trigger_ms 9, turbo_ms 2001 and turbo_ms 19 all expect it.
const std::string kTiming = "动作触发时间需为 10–5000 ms，连发周期需为 20–2000 ms";
const std::string kThreshold = "动作触发阈值必须在 0–1 之间（不含 1）";
// The text does not tell which side was refused: a paddle as output and a misspelt input both give
// it.
const std::string kBindingIo = "手柄映射的输入或输出无效";

// One row per message (a valid profile wrong in one field), with the boundaries beside them.
const std::vector<ValidationCase> kCases = {
    {"valid", [](Profile&) {}, ""},
    {"schema", [](Profile& p) { p.schema_version = 2; }, "Unsupported schema_version; expected 1"},
    {"blank name", [](Profile& p) { p.name = " \t\u3000"; }, "配置名需为 1–100 个字符"},
    {"100 characters", [](Profile& p) { p.name = repeat("配", 100); }, ""},
    {"101 characters", [](Profile& p) { p.name = repeat("配", 101); }, "配置名需为 1–100 个字符"},
    {"spaces count", [](Profile& p) { p.name = "  " + repeat("a", 99); },
     "配置名需为 1–100 个字符"},
    {"overlap", [](Profile& p) { p.input.rstick_overlap_degrees = 90.5f; },
     "摇杆斜向重叠角度必须在 0–90 度之间"},
    {"deadzone", [](Profile& p) { p.input.deadzone_left = 0.95f; },
     "摇杆输入死区必须在 0–0.95 之间（不含 0.95）"},
    {"center", [](Profile& p) { p.input.rstick_center[1] = kProfileValidationNaN; },
     "摇杆中心偏移必须为 -1–1 的有限数值"},
    {"radial 71", [](Profile& p) { p.input.lstick_radial.resize(71, 1.0f); },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"radial 73", [](Profile& p) { p.input.rstick_radial.resize(73, 1.0f); },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"radial value", [](Profile& p) { p.input.rstick_radial[5] = 0.04f; },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"radial limits",
     [](Profile& p) {
       // Both limits are inclusive. The values sit in the first and last of the 72 entries, so a
       // loop that missed either end would go unnoticed here but not in the "radial above" row,
       // which puts the next float after 20 in entry 71.
       p.input.lstick_radial[0] = 0.05f;
       p.input.rstick_radial[71] = 20.0f;
     },
     ""},
    {"radial above", [](Profile& p) { p.input.lstick_radial[71] = std::nextafter(20.0f, 21.0f); },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"radial NaN", [](Profile& p) { p.input.lstick_radial[3] = kProfileValidationNaN; },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"radial infinite",
     [](Profile& p) { p.input.rstick_radial[0] = std::numeric_limits<float>::infinity(); },
     "摇杆圆周校准需要 72 个 0.05–20 的有限倍率"},
    {"trigger range",
     [](Profile& p) {
       // Both values lie within 0–1, so only the gap can fail: 0.505 less 0.5 is 0.005, under the
       // required 0.01.
       p.input.rtrig_min = 0.5f;
       p.input.rtrig_max = 0.505f;
     },
     "扳机校准范围必须在 0–1 之内，最大值需至少高出最小值 0.01"},
    {"digital threshold",
     [](Profile& p) { p.input.ltrig_digital_threshold = kProfileValidationNaN; },
     "扳机数字阈值必须在 0–1 之间"},
    {"hysteresis", [](Profile& p) { p.input.trig_hysteresis = 0.51f; },
     "扳机回差必须在 0–0.5 之间"},
    {"debounce 3.9", [](Profile& p) { p.input.trig_debounce_ms = 3.9f; },
     "扳机松开防抖时间必须在 4–5000 毫秒之间"},
    {"debounce 4", [](Profile& p) { p.input.trig_debounce_ms = 4; }, ""},
    {"64 bindings",
     [](Profile& p) { p.gamepad_bindings.emplace(64, validation_binding("south", "east")); }, ""},
    {"65 bindings",
     [](Profile& p) { p.gamepad_bindings.emplace(65, validation_binding("south", "east")); },
     "每个配置最多支持 64 条手柄映射"},
    {"chord wait 500",
     [](Profile& p) {
       // The list is optional, and emplace replaces whatever it held with one copy of the binding.
       // Element 0 therefore exists on the next line whichever profile the row starts from.
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       p.gamepad_bindings->at(0).chord_wait_ms = 500;
     },
     ""},
    {"chord wait 501",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       p.gamepad_bindings->at(0).chord_wait_ms = 501;
     },
     "组合等待时间需为 0–500 ms"},
    {"trigger_ms 9",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       p.gamepad_bindings->at(0).trigger_ms = 9;
     },
     kTiming},
    {"trigger_ms 5000",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       p.gamepad_bindings->at(0).trigger_ms = 5000;
     },
     ""},
    {"turbo 2001",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       p.gamepad_bindings->at(0).turbo_ms = 2001;
     },
     kTiming},
    {"binding threshold 1",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "east"));
       // The upper limit is exclusive, so exactly 1 is already refused.
       p.gamepad_bindings->at(0).threshold = 1;
     },
     kThreshold},
    {"analog toggle",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("left_trigger", "left_trigger"));
       // Trigger to trigger carries the travel, which has no on and off state to toggle. The next
       // row feeds the same output from a button, and there toggling is accepted.
       p.gamepad_bindings->at(0).toggle = true;
     },
     "模拟摇杆和扳机行程映射需要使用按住方式"},
    {"digital trigger toggles",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("south", "left_trigger"));
       p.gamepad_bindings->at(0).toggle = true;
     },
     ""},
    {"stick from stick",
     [](Profile& p) {
       p.gamepad_bindings.emplace(1, validation_binding("left_stick", "right_stick"));
     },
     ""},
    {"stick from chord",
     [](Profile& p) {
       // The chord contains a stick but is not itself one, so it cannot drive a virtual stick. The
       // row before shows the plain stick accepted.
       p.gamepad_bindings.emplace(1, validation_binding("left_stick+south", "right_stick"));
     },
     "虚拟摇杆需要绑定实体摇杆"},
    {"paddle output",
     [](Profile& p) { p.gamepad_bindings.emplace(1, validation_binding("south", "left_paddle1")); },
     kBindingIo},
    {"bad input",
     [](Profile& p) { p.gamepad_bindings.emplace(1, validation_binding("South", "east")); },
     kBindingIo},
    {"two triggers",
     [](Profile& p) {
       // The two sources differ in kind, one analog and one a button, yet they clash because they
       // share a virtual trigger. Button outputs are exempt: two bindings to "south" pass in the
       // next row.
       p.gamepad_bindings = {validation_binding("left_trigger", "left_trigger"),
                             validation_binding("south", "left_trigger")};
     },
     "同一个虚拟摇杆或扳机只能绑定一条映射"},
    {"two souths",
     [](Profile& p) {
       p.gamepad_bindings = {validation_binding("east", "south"),
                             validation_binding("west", "south")};
     },
     ""},
    {"pad trigger mode",
     [](Profile& p) { p.trigger_stages.right_mode = JsmTriggerMode::pad_of(1); },
     "双段扳机模式不支持改变虚拟扳机的输出方向"},
    {"soft -1", [](Profile& p) { p.trigger_stages.soft_threshold = -1; }, ""},
    {"soft 0.999", [](Profile& p) { p.trigger_stages.soft_threshold = 0.999f; }, ""},
    {"soft -0.5", [](Profile& p) { p.trigger_stages.soft_threshold = -0.5f; },
     "轻拉阈值必须在 0–1 之间（不含 1），或为 -1 表示随扳机移动触发"},
    {"soft 1", [](Profile& p) { p.trigger_stages.soft_threshold = 1; },
     "轻拉阈值必须在 0–1 之间（不含 1），或为 -1 表示随扳机移动触发"},
    {"skip delay", [](Profile& p) { p.trigger_stages.skip_delay_ms = 5001; },
     "快速全拉时间窗必须在 0–5000 毫秒之间"},
    {"audio with routing",
     [](Profile& p) {
       p.feedback.audio_haptics_enabled = true;
       p.feedback.dualsense_speaker = true;
     },
     "请选择与实体手柄型号匹配的反馈模式"},
    {"audio gain", [](Profile& p) { p.feedback.audio_haptics_gain = kProfileValidationNaN; },
     "Audio haptics gain must be between 0 and 2"},
    {"rumble 2", [](Profile& p) { p.feedback.rumble_gain = 2; }, ""},
    {"rumble 2.01", [](Profile& p) { p.feedback.rumble_gain = 2.01f; }, "震动强度必须在 0–2 之间"},
    {"touchpad", [](Profile& p) { p.touchpad.scroll_speed = 5.01f; },
     "触摸板速度必须在 0.1–5 之间"},
    {"deadzone 0.95", [](Profile& p) { p.stick_deadzone = 0.95f; },
     "stick_deadzone must be between 0 and 0.95 (exclusive)"},
    {"deadzone 0.9499", [](Profile& p) { p.stick_deadzone = 0.9499f; }, ""},
    {"128 actions", [](Profile& p) { p.actions.assign(128, validation_action("south", "key:A")); },
     ""},
    {"129 actions", [](Profile& p) { p.actions.assign(129, validation_action("South", "key:A")); },
     "每个配置最多支持 128 个动作"},
    {"layer reset", [](Profile& p) { p.layer_reset_input = "south+"; }, "返回基础层输入无效"},
    {"rebound", [](Profile& p) { p.stick_rebound_ms = 151; }, "摇杆防回弹时间需为 10–150 ms"},
    {"rebound 10", [](Profile& p) { p.stick_rebound_ms = 10; }, ""},
    {"zones hysteresis above 0.2", [](Profile& p) { p.stick_zones.hysteresis = 0.21f; },
     "摇杆外圈阈值或回差无效"},
    {"zones 0.15",
     [](Profile& p) {
       // The hysteresis must stay below the smaller outer threshold. With 0.5 and 0.15, a
       // hysteresis of 0.15 is refused although it is under the general cap of 0.2, and 0.14 in
       // the next row passes.
       p.stick_zones.left_outer = 0.5f;
       p.stick_zones.right_outer = 0.15f;
       p.stick_zones.hysteresis = 0.15f;
     },
     "摇杆外圈阈值或回差无效"},
    {"zones 0.14",
     [](Profile& p) {
       p.stick_zones.left_outer = 0.5f;
       p.stick_zones.right_outer = 0.15f;
       p.stick_zones.hysteresis = 0.14f;
     },
     ""},
    {"action chord wait",
     [](Profile& p) {
       p.actions = {validation_action("south", "key:A")};
       p.actions[0].chord_wait_ms = 501;
     },
     "组合等待时间需为 0–500 ms"},
    {"action turbo",
     [](Profile& p) {
       p.actions = {validation_action("south", "key:A")};
       p.actions[0].turbo_ms = 19;
     },
     kTiming},
    {"action threshold",
     [](Profile& p) {
       p.actions = {validation_action("south", "key:A")};
       p.actions[0].threshold = -0.1f;
     },
     kThreshold},
    {"invalid action",
     [](Profile& p) {
       // The lower-case letter is what makes the action invalid. The repeat without a wheel output
       // is a second fault, so the row also shows that the invalid action is reported ahead of it.
       p.actions = {validation_action("south", "key:a")};
       // Set away from the defaults so that the expected text covers an enum value and a filled
       // optional, OnPress and Some(100).
       p.actions[0].trigger = Trigger::on_press;
       p.actions[0].repeat_ms = 100;
     },
     "Invalid action: Action { name: \"动作\", input: \"south\", output: \"key:a\", toggle: false, "
     "threshold: 0.5, repeat_ms: Some(100), trigger: OnPress, trigger_ms: 250, sustain: true, "
     "turbo_ms: None, allow_simultaneous: false, chord_wait_ms: 80 }; use a supported input and "
     "key:SPACE / mouse:left style output"},
    {"repeat without wheel",
     [](Profile& p) {
       p.actions = {validation_action("south", "key:A")};
       // The message ends with the action's name, so a name of its own shows that the text comes
       // from this action.
       p.actions[0].name = "滚动";
       p.actions[0].repeat_ms = 100;
     },
     "滚轮连续滚动间隔需为 20–2000 ms，且输出中需包含滚轮：滚动"},
    {"repeat with wheel",
     [](Profile& p) {
       // One wheel part in a combined output is enough to allow a repeat interval.
       p.actions = {validation_action("south", "wheel:down+key:A")};
       p.actions[0].repeat_ms = 100;
     },
     ""},
    {"ds4 passthrough on dualsense",
     [](Profile& p) {
       // The gyro is not switched on here, yet the row is refused: the pad a passthrough output
       // needs is checked whether or not the gyro is enabled.
       p.gyro.output = GyroOutput::ds4_imu;
       p.virtual_gamepad = GamepadTarget::dualsense;
     },
     "传感器直通需要选择虚拟 DualShock 4"},
    {"dualsense passthrough",
     [](Profile& p) {
       p.gyro.output = GyroOutput::dualsense_imu;
       p.virtual_gamepad = GamepadTarget::dualsense;
     },
     ""},
    {"dualsense passthrough on xbox",
     [](Profile& p) {
       p.gyro.output = GyroOutput::dualsense_imu;
       p.virtual_gamepad = GamepadTarget::xbox_360;
     },
     "DualSense 传感器直通需要选择虚拟 DualSense（PS5）"},
    {"steering to mouse",
     [](Profile& p) {
       // Enabling matters for this check. The next row sets the same mode with the gyro off and
       // passes.
       p.gyro.enabled = true;
       p.gyro.motion.mode = MotionMode::steering;
     },
     "姿态控制和体感旋转模式需要选择虚拟右摇杆输出"},
    {"steering to mouse while off", [](Profile& p) { p.gyro.motion.mode = MotionMode::steering; },
     ""},
    {"motion error", [](Profile& p) { p.gyro.motion.roll_contribution = 101; },
     "横滚贡献 需为 -100–100"},
    {"acceleration error", [](Profile& p) { p.gyro.acceleration.points.clear(); },
     "体感加速曲线 需包含 2–32 个控制点"},
    {"jsm error", [](Profile& p) { p.gyro.jsm_response.mouse_x_axes = 8; },
     "瞄准输入轴组合值需在 0 到 7 之间"},
    {"right stick curve", [](Profile& p) { p.gyro.right_stick_curve.emplace().points.pop_back(); },
     "分段曲线需包含 2 到 256 个点。"},
    {"imu smoothing", [](Profile& p) { p.gyro.ds4_imu_filter.smoothing_ms = 121; },
     "Sensor smoothing must be between 0 and 120 ms"},
    {"imu noise", [](Profile& p) { p.gyro.ds4_imu_filter.noise_gate = kProfileValidationNaN; },
     "Sensor noise gate must be between 0 and 5"},
    {"pad motion without pad",
     [](Profile& p) {
       p.gyro.enabled = true;
       p.gyro.motion.bindings.resize(1);
       p.gyro.motion.bindings[0].output = "pad:btn_south";
     },
     kNeedsPad},
    {"stick motion without pad",
     [](Profile& p) {
       // Right stick output gets the profile past the steering check of the earlier row, so the
       // absent virtual pad is what gets reported.
       p.gyro.enabled = true;
       p.gyro.output = GyroOutput::right_stick;
       p.gyro.motion.mode = MotionMode::steering;
     },
     kNeedsPad},
    {"turn to stick without pad",
     [](Profile& p) {
       p.gyro.enabled = true;
       p.gyro.motion.turns.resize(1);
       // The turn's own output includes the stick, so a pad is required even though the gyro
       // output is left at its default.
       p.gyro.motion.turns[0].output = AimOutput::both;
     },
     kNeedsPad},
    {"right stick without pad",
     [](Profile& p) {
       p.gyro.enabled = true;
       p.gyro.output = GyroOutput::right_stick;
     },
     kRightStickNeedsPad},
    {"right stick on dualsense",
     [](Profile& p) {
       p.gyro.enabled = true;
       p.gyro.output = GyroOutput::right_stick;
       p.virtual_gamepad = GamepadTarget::dualsense;
     },
     ""},
    {"standalone flick without pad",
     [](Profile& p) {
       // The gyro stays off in this row. A standalone flick that aims with the stick needs the pad
       // by itself.
       p.gyro.output = GyroOutput::right_stick;
       p.gyro.motion.flick.standalone = true;
       p.gyro.motion.flick.stick_aim = true;
     },
     kRightStickNeedsPad},
    {"full scale 29", [](Profile& p) { p.gyro.stick_full_scale_dps = 29; },
     "满杆角速度需为 30–1440 °/s"},
    {"full scale NaN", [](Profile& p) { p.gyro.stick_full_scale_dps = kProfileValidationNaN; },
     "满杆角速度需为 30–1440 °/s"},
    {"full scale 1440", [](Profile& p) { p.gyro.stick_full_scale_dps = 1440; }, ""},
    {"smoothing", [](Profile& p) { p.gyro.noise_threshold = 5.5f; },
     "平滑时间需为 0–50 ms，静止抑制需为 0–5 °/s"},
    {"stick mouse stick", [](Profile& p) { p.stick_mouse.stick = "Right"; }, "摇杆鼠标参数无效"},
    {"stick mouse exponent", [](Profile& p) { p.stick_mouse.exponent = 0.9f; }, "摇杆鼠标参数无效"},
    {"stick mouse points",
     [](Profile& p) {
       // One point is below the minimum of two. The message is the curve's name followed by the
       // same tail as the gyro acceleration row.
       p.stick_mouse.response_points = std::vector<FloatPair>{{0, 0}};
     },
     "摇杆鼠标响应曲线 需包含 2–32 个控制点"},
    {"stick mouse ends",
     [](Profile& p) {
       // Two points satisfy the count, so the end at (1, 0.9) instead of (1, 1) is what gets
       // refused.
       p.stick_mouse.response_points = std::vector<FloatPair>{{0, 0}, {1, 0.9f}};
     },
     "摇杆鼠标响应的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。"},
    {"stick mouse bezier", [](Profile& p) { p.stick_mouse.response_model = CurveModel::bezier; },
     "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
    {"always toggle", [](Profile& p) { p.gyro.activation_mode = GyroActivationMode::toggle; },
     "按键切换体感需要指定开启按键"},
    {"ALWAYS", [](Profile& p) { p.gyro.activation = "ALWAYS"; }, "Unknown gyro activation: ALWAYS"},
    {"toggle on south",
     [](Profile& p) {
       // Toggling needs a button to toggle with. The "always toggle" row changes the mode alone
       // and is refused.
       p.gyro.activation = "south";
       p.gyro.activation_mode = GyroActivationMode::toggle;
     },
     ""},
    {"pause equal",
     [](Profile& p) {
       // "south" is a valid name on either side, so only the two being equal can fail.
       p.gyro.activation = "south";
       p.gyro.pause_input = "south";
     },
     "体感暂停按键必须有效，并与开启按键不同"},
    {"pause unknown", [](Profile& p) { p.gyro.pause_input = "btn_south"; },
     "体感暂停按键必须有效，并与开启按键不同"},
    {"counts 0", [](Profile& p) { p.gyro.counts_per_degree = 0; },
     "counts_per_degree must be finite and in (0, 10000]"},
    {"counts 10000", [](Profile& p) { p.gyro.counts_per_degree = 10000; }, ""},
    {"sensitivity", [](Profile& p) { p.gyro.sensitivity = 100.5f; },
     "sensitivity must be finite and in (0, 100]"},
    {"vertical", [](Profile& p) { p.gyro.vertical_ratio = kProfileValidationNaN; },
     "vertical_ratio must be finite and in (0, 10]"},
    {"activation threshold", [](Profile& p) { p.gyro.activation_threshold = 1; },
     "Invalid gyro activation_threshold"},
};

TEST(ProfileValidation, OneRowPerMessage) {
  for (const ValidationCase& c : kCases) {
    Profile p = validation_profile();
    c.change(p);
    // A failed expectation does not stop the loop, so one run reports all rows that are wrong,
    // each by its label.
    EXPECT_EQ(message(validate_profile(p)), c.message) << c.what;
  }
}

// Validating a change against a profile that passes finds what validating the whole profile
// finds: every row's change from the plain profile, and from each passing row's profile.
TEST(ProfileValidation, AChangeValidatedAgainstAPassingProfileGivesTheWholeResult) {
  std::vector<Profile> passing{validation_profile()};
  for (const ValidationCase& c : kCases) {
    Profile p = validation_profile();
    c.change(p);
    // The validation itself chooses the starting profiles, because validate_profile_change
    // requires that `before` passes.
    if (validate_profile(p)) passing.push_back(std::move(p));
  }
  for (const Profile& before : passing) {
    for (const ValidationCase& c : kCases) {
      Profile after = before;
      c.change(after);
      // The row's own message is not used, since it may not hold on this base. "always toggle"
      // fails on the plain profile, but on the one from "toggle on south" the activation button is
      // already set and the result is a pass. Rows that alter nothing are covered too.
      EXPECT_EQ(message(validate_profile_change(before, after)), message(validate_profile(after)))
          << c.what;
    }
  }
}

// Each case breaks at least two rules at once, and the message shows which check runs first.
// Reordering the checks changes what users are told even if each check stays the same.
TEST(ProfileValidation, EarlierStepsWin) {
  const struct {
    const char* what;
    std::function<void(Profile&)> change;
    std::string message;
  } cases[] = {
      {"schema before everything",
       [](Profile& p) {
         p.schema_version = 2;
         p.name = "";
         p.stick_deadzone = kProfileValidationNaN;
         p.gyro.counts_per_degree = 0;
       },
       "Unsupported schema_version; expected 1"},
      {"deadzone before action count",
       [](Profile& p) {
         p.stick_deadzone = 1;
         p.actions.assign(129, validation_action("south", "key:A"));
       },
       "stick_deadzone must be between 0 and 0.95 (exclusive)"},
      {"action count before layers",
       [](Profile& p) {
         p.actions.assign(129, validation_action("south", "key:A"));
         p.layer_reset_input = "nope";
       },
       "每个配置最多支持 128 个动作"},
      {"layers before rebound",
       [](Profile& p) {
         p.layer_reset_input = "nope";
         p.stick_rebound_ms = 1;
       },
       "返回基础层输入无效"},
      {"actions before gyro",
       [](Profile& p) {
         // The expected text is left empty because the real one dumps the whole action; the loop
         // below then compares only the beginning.
         p.actions = {validation_action("nope", "key:A")};
         p.gyro.counts_per_degree = 0;
       },
       ""},
      {"passthrough before motion",
       [](Profile& p) {
         p.gyro.output = GyroOutput::ds4_imu;
         p.gyro.motion.roll_contribution = kProfileValidationNaN;
       },
       "传感器直通需要选择虚拟 DualShock 4"},
  };
  for (const auto& c : cases) {
    Profile p = validation_profile();
    c.change(p);
    const std::string got = message(validate_profile(p));
    // Empty does not mean a pass here, unlike in the shared table. A profile that passed would
    // give an empty string, which fails the prefix test.
    if (c.message.empty()) {
      EXPECT_TRUE(got.starts_with("Invalid action: ")) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.what;
    }
  }
}

// A profile whose compact JSON text is exactly `bytes` long: one action's name fills it up.
Profile profile_of_size(std::size_t bytes) {
  Profile p = validation_profile();
  p.actions = {validation_action("south", "key:A")};
  // The name is emptied before measuring, so the measured length is everything except the filler.
  p.actions[0].name.clear();
  const std::size_t empty = codec::RecordIo<Profile>::to_json_text(p).size();
  // Each 'a' is one byte in JSON and needs no escaping, so if the rest took 1000 bytes, a request
  // for 262144 would add 261144 letters. `bytes` must not be less than the measured length, or the
  // unsigned subtraction wraps round to a huge count.
  p.actions[0].name.assign(bytes - empty, 'a');
  return p;
}

// The size count kept from change to change is the whole profile's count, and the validation it
// feeds finds what the whole validation finds: every row's change from each passing profile,
// and a change that takes a profile just over the size limit and back.
TEST(ProfileValidation, TheSizeCountOfAChangeIsTheWholeCount) {
  // The second profile sits exactly at the limit, so a row that makes its text longer carries it
  // over and the size check takes part in the comparison.
  std::vector<Profile> passing{validation_profile(), profile_of_size(kMaxProfileJsonBytes)};
  for (const ValidationCase& c : kCases) {
    Profile p = validation_profile();
    c.change(p);
    if (validate_profile(p)) passing.push_back(std::move(p));
  }
  auto check = [](const Profile& before, const Profile& after, const char* what) {
    // Counted afresh for each pair, so an error in one step cannot carry over into the next.
    const std::size_t before_size = profile_size_bound(before);
    EXPECT_EQ(profile_size_bound_after(before, before_size, after), profile_size_bound(after))
        << what;
    // Starts at zero so that the last expectation proves the call filled it in. That is required
    // even when validation fails, because the caller needs the count for its next change.
    std::size_t after_size = 0;
    EXPECT_EQ(message(validate_profile_change(before, before_size, after, after_size)),
              message(validate_profile(after)))
        << what;
    EXPECT_EQ(after_size, profile_size_bound(after)) << what;
  };
  for (const Profile& before : passing) {
    for (const ValidationCase& c : kCases) {
      Profile after = before;
      c.change(after);
      check(before, after, c.what);
    }
  }
  const Profile exact = profile_of_size(kMaxProfileJsonBytes);
  // Differs from the profile at the limit by one letter of the action's name, so the two counts
  // must differ by exactly one.
  const Profile over = profile_of_size(kMaxProfileJsonBytes + 1);
  check(exact, over, "one byte over");
  check(over, exact, "back at the limit");
}

// A change deep inside the profile is counted by the nested members it touched: members that
// appear and disappear from the text, texts that grow and shrink, and several levels changed at
// once, each way round.
TEST(ProfileValidation, TheSizeCountFollowsChangesInsideNestedMembers) {
  // Only counts are compared, so a change need not leave a valid profile: "list inside" leaves 3
  // radial entries where validation wants 72.
  const struct {
    const char* what;
    std::function<void(Profile&)> change;
  } cases[] = {
      {"optional written inside", [](Profile& p) { p.gyro.jsm_response.smooth_time_ms = 12.5f; }},
      {"two optionals inside",
       [](Profile& p) {
         p.gyro.jsm_response.mouse_x_axes = 3;
         p.gyro.jsm_response.one_euro = true;
       }},
      {"text three levels down",
       [](Profile& p) { p.gyro.motion.trackball.horizontal_input = "left_shoulder"; }},
      {"optional record inside", [](Profile& p) { p.gyro.right_stick_curve.emplace(); }},
      {"levels at once",
       [](Profile& p) {
         // The five changed members lie in different sections and at different depths, so the
         // result is right only if the differences of all of them are added up.
         p.gyro.activation = "right_shoulder";
         p.gyro.motion.flick.deadzone = 0.3f;
         p.gyro.acceleration.start_dps = 10.0f;
         p.input.deadzone_left = 0.2f;
         p.stick_mouse.stick = "left";
       }},
      {"list inside", [](Profile& p) { p.input.lstick_radial.resize(3, 2.0f); }},
      {"record left at its default inside",
       [](Profile& p) { p.gyro.ds4_imu_filter.smoothing_ms = 5.0f; }},
  };
  const Profile plain = validation_profile();
  for (const auto& c : cases) {
    Profile changed = plain;
    c.change(changed);
    EXPECT_EQ(profile_size_bound_after(plain, profile_size_bound(plain), changed),
              profile_size_bound(changed))
        << c.what;
    // Going back checks the subtraction: an optional that was written has to leave the count
    // together with its key, not just its value.
    EXPECT_EQ(profile_size_bound_after(changed, profile_size_bound(changed), plain),
              profile_size_bound(plain))
        << c.what << " undone";
  }
}

TEST(ProfileValidation, SizeLimit) {
  Profile exact = profile_of_size(kMaxProfileJsonBytes);
  // The size is asserted first, since the verdict below means nothing if the filler missed its
  // target. The literal also pins the limit, so changing the constant fails here.
  ASSERT_EQ(codec::RecordIo<Profile>::to_json_text(exact).size(), 262144u);
  // The count takes numbers at their longest and can exceed the real text, so a count above the
  // limit must not be enough to refuse a profile whose text still fits.
  EXPECT_EQ(message(validate_profile(exact)), "");
  Profile over = profile_of_size(kMaxProfileJsonBytes + 1);
  // A second fault that the size check must outrank, which places it ahead of the schema check.
  // Going from 1 to 2 keeps the digit count, so the text stays one byte over the limit.
  over.schema_version = 2;
  ASSERT_EQ(codec::RecordIo<Profile>::to_json_text(over).size(), 262145u);
  EXPECT_EQ(message(validate_profile(over)),
            "配置内容超过 256 KiB，请减少脚本或配置层中的重复内容");
}

}  // namespace
}  // namespace pivora::engine
