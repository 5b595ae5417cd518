// The three command families: each row is a few lines of JoyShockMapper text, the status and
// message of each report line, and the profile fields the lines changed.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/jsm_import/test_support.h"

namespace pivora::desktop::jsm_import {
namespace {

using records::Profile;

// One case of a table. `verdicts` holds one entry per report line in source order. A line that is
// blank or only a comment gets no report line, so it must have no entry here.
struct Row {
  std::string text;
  std::vector<Verdict> verdicts;
  // The default does nothing, so a row that is only about its verdicts can leave the check out. An
  // empty std::function would throw when run_rows calls it.
  std::function<void(const Profile&)> check = [](const Profile&) {};
};

// Converts each row by itself, so no setting carries over from one row to the next. Wrong verdicts
// still let the row's check run. A conversion that fails as a whole ends the loop, because
// ASSERT_TRUE returns from this function, and the rows after it are not run; the calling test then
// goes on after its run_rows call.
void run_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    const auto got = run_text(row.text);
    ASSERT_TRUE(got) << row.text << " -> " << got.error().render();
    EXPECT_EQ(verdicts(*got), row.verdicts) << row.text;
    // The checks are lambdas whose failures name only their own line, so the trace adds the row's
    // text to them. It lasts until the end of this loop pass.
    SCOPED_TRACE(row.text);
    row.check(got->profile);
  }
}

const Verdict kConverted{"converted", "已转换"};
const Verdict kCalibrated{
    "approximate", "已换算为每度鼠标计数（RWC / IN_GAME_SENS）；请核验系统鼠标速度与游戏转角"};
const Verdict kSensitivity{"converted", "已转换体感灵敏度、纵横比例与快速转动倍率"};
const Verdict kUnsupported{"skipped", "未转换：此设置、按住切换设置或输入暂不支持"};
const Verdict kHoldOutput{"converted", "已转换为按住输出"};
const Verdict kWheelOutput{"converted", "已转换为按住输出；滚轮每次触发一格"};
const Verdict kStickAim{"approximate",
                        "已转换为摇杆瞄准／拨动；摇杆加速度、门限和独立轴设置需核验"};
// This text is looked for among the conversion's warnings, not in the verdict of a report line.
const std::string kGyroWarning =
    "体感的输出、坐标、开关或校准存在无法迁移的关键项，已关闭体感；核验后可在体感调校中手动开启。";

// Builds the verdict that Conversion::refuse writes: the fixed prefix, then the reason. Refusals
// set through Conversion::skip carry no added prefix, so the rows below spell those out as a plain
// {"skipped", ...} pair.
Verdict skipped(std::string_view reason) {
  return {"skipped", "未转换：" + std::string(reason)};
}

// The counts per degree are REAL_WORLD_CALIBRATION / IN_GAME_SENS, with 40 standing in for a
// missing calibration: IN_GAME_SENS = 0.5 alone gives 40 / 0.5 = 80. A result of exactly 10000 is
// accepted. 20000 / 1 is past the limit, so both lines are skipped and the profile keeps 40.
TEST(JsmSettingCommands, CalibrationAndSensitivity) {
  const std::string sens_error =
      "体感灵敏度未转换：需要非零基础灵敏度、固定纵横比例，以及 1–4 倍快速转动倍率；无法等价转换该 "
      "MIN/MAX 组合";
  // The threshold lines carry this message whether they are converted or skipped. Only the status
  // tells the two apart.
  const std::string thresholds = "与 MIN/MAX_GYRO_SENS 一起转换；相同倍率时不启用加速";
  // MAX / MIN must come to 1 to 4, so 1 with 5 is refused on both lines, and MIN without MAX is
  // refused too. A threshold with no sensitivity beside it keeps the message that first_pass gives
  // a line before any command family has dealt with it.
  run_rows({
      {"REAL_WORLD_CALIBRATION = 10000",
       {kCalibrated},
       [](const Profile& p) { EXPECT_EQ(p.gyro.counts_per_degree, 10000.0f); }},
      {"IN_GAME_SENS = 0.5",
       {kCalibrated},
       [](const Profile& p) { EXPECT_EQ(p.gyro.counts_per_degree, 80.0f); }},
      {"REAL_WORLD_CALIBRATION = 20000\nIN_GAME_SENS = 1",
       {{"skipped", "校准未转换：校准比例需为正数，且 RWC / IN_GAME_SENS 不超过 10000"},
        {"skipped", "校准未转换：校准比例需为正数，且 RWC / IN_GAME_SENS 不超过 10000"}},
       [](const Profile& p) { EXPECT_EQ(p.gyro.counts_per_degree, 40.0f); }},
      {"IN_GAME_SENS = x", {{"skipped", "校准未转换：invalid float literal"}}},
      {"IN_GAME_SENS = 1 2", {{"skipped", "校准未转换：需要一个数值"}}},
      {"GYRO_SENS = 2 1",
       {kSensitivity},
       [](const Profile& p) {
         // A sensitivity line turns the gyro on, since the blank profile starts with it off.
         // GYRO_SENS = 0 in a later row leaves it off although the line counts as converted.
         EXPECT_TRUE(p.gyro.enabled);
         EXPECT_EQ(p.gyro.sensitivity, 2.0f);
         // The two numbers are horizontal and vertical, and the ratio is vertical over horizontal:
         // 1 / 2 = 0.5.
         EXPECT_EQ(p.gyro.vertical_ratio, 0.5f);
         // record_setting files a GYRO_SENS line under both MIN_GYRO_SENS and MAX_GYRO_SENS, so
         // the two are equal and the multiplier is 2 / 2 = 1.
         EXPECT_EQ(p.gyro.acceleration.fast_multiplier, 1.0f);
         EXPECT_EQ(p.gyro.acceleration.start_dps, 40.0f);  // thresholds not read
       }},
      {"MIN_GYRO_SENS = 1", {{"skipped", sens_error}}},
      {"MIN_GYRO_SENS = 1\nMAX_GYRO_SENS = 5", {{"skipped", sens_error}, {"skipped", sens_error}}},
      {"MIN_GYRO_SENS = -1\nMAX_GYRO_SENS = -2\nMAX_GYRO_THRESHOLD = 90",
       {kSensitivity, kSensitivity, {"converted", thresholds}},
       [](const Profile& p) {
         // The sign is taken off the sensitivity and kept in the invert flags. A single number
         // stands for both axes, so -1 gives sensitivity 1 with both axes inverted.
         EXPECT_EQ(p.gyro.sensitivity, 1.0f);
         // MAX / MIN is -2 / -1 = 2. Both have the same sign, so the quotient is positive and
         // within 1 to 4.
         EXPECT_EQ(p.gyro.acceleration.fast_multiplier, 2.0f);
         EXPECT_TRUE(p.gyro.motion.invert_x);
         EXPECT_TRUE(p.gyro.invert_y);
         // With two different sensitivities the thresholds are read. The missing
         // MIN_GYRO_THRESHOLD then counts as 0, not as the 40 that the profile held in the
         // GYRO_SENS row above.
         EXPECT_EQ(p.gyro.acceleration.start_dps, 0.0f);
         EXPECT_EQ(p.gyro.acceleration.full_dps, 90.0f);
       }},
      {"MIN_GYRO_SENS = 1\nMAX_GYRO_SENS = 2\nMIN_GYRO_THRESHOLD = x",
       {{"skipped", "体感灵敏度未转换：invalid float literal"},
        {"skipped", "体感灵敏度未转换：invalid float literal"},
        {"skipped", thresholds}}},
      {"GYRO_SENS = 0", {kSensitivity}, [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},
      {"MIN_GYRO_THRESHOLD = 5", {{"skipped", "此命令暂不能迁移"}}},  // no sensitivity slot
  });
}

// Rows that expect the gyro to be off start with GYRO_SENS = 1. The blank profile has the gyro
// off, so without that line the check could not tell a switched-off gyro from an untouched one.
TEST(JsmSettingCommands, TriggersAndTheGyroSwitch) {
  using Kind = records::JsmTriggerMode::Kind;
  // In the X_LT row no virtual gamepad is chosen, so the mode line is refused, yet the conversion
  // still remembers that the left side asked for it. ZL and ZLF are therefore skipped, while ZR,
  // whose side has no such mode, converts as usual.
  run_rows({
      {"TRIGGER_THRESHOLD = 0.4\nTRIGGER_SKIP_DELAY = 200\nZL_MODE = MAY_SKIP_R\nZR_MODE = "
       "must_skip",
       {kConverted, kConverted, kConverted, kConverted},
       [](const Profile& p) {
         EXPECT_FLOAT_EQ(p.trigger_stages.soft_threshold, 0.4f);
         EXPECT_FLOAT_EQ(p.trigger_stages.skip_delay_ms, 200.0f);
         EXPECT_EQ(p.trigger_stages.left_mode.kind, Kind::may_skip_r);
         // The lower-case word is accepted because first_pass upper-cases a command before it is
         // split at '='.
         EXPECT_EQ(p.trigger_stages.right_mode.kind, Kind::must_skip);
       }},
      {"TRIGGER_THRESHOLD = -1",
       {kConverted},
       [](const Profile& p) { EXPECT_EQ(p.trigger_stages.soft_threshold, -1.0f); }},
      {"TRIGGER_THRESHOLD = 5",
       {skipped("轻拉阈值必须在 0–1 之间（不含 1），或为 -1 表示随扳机移动触发")}},
      {"ZL_MODE = SKIP", {{"skipped", "扳机模式或参数无效"}}},
      {"ZL_MODE = X_LT\nZL = Q\nZLF = E\nZR = W",
       {skipped("未启用完整标准虚拟手柄映射"),
        {"skipped", "虚拟扳机透传模式下的绑定需要手动核对"},
        {"skipped", "虚拟扳机透传模式下的绑定需要手动核对"},
        kHoldOutput}},
      {"GYRO_SENS = 1\nGYRO_OFF = L",
       {kSensitivity, kConverted},
       [](const Profile& p) {
         EXPECT_EQ(p.gyro.pause_input, "left_shoulder");
         // GYRO_OFF names the button that pauses the gyro, so the gyro is otherwise always active.
         // GYRO_ON, in the next row, names the one that activates it.
         EXPECT_EQ(p.gyro.activation, "always");
       }},
      {"GYRO_SENS = 1\nGYRO_OFF = L\nGYRO_ON = ZR",
       {kSensitivity, {"overridden", "被后面的赋值覆盖"}, kConverted},
       [](const Profile& p) {
         // GYRO_OFF and GYRO_ON share the slot GYRO_GATE, so the later line replaces the earlier
         // one. Nothing of the overridden GYRO_OFF = L may remain, neither the pause input nor the
         // activation "always".
         EXPECT_FALSE(p.gyro.pause_input);
         EXPECT_EQ(p.gyro.activation, "right_trigger_soft");
       }},
      {"GYRO_SENS = 1\nGYRO_ON = NONE",
       {kSensitivity, kConverted},
       [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},
      {"GYRO_SENS = 1\nNO_GYRO_BUTTON",
       {kSensitivity, kConverted},
       [](const Profile& p) { EXPECT_TRUE(p.gyro.enabled); }},
      {"GYRO_SENS = 1\nGYRO_OFF = SPACE",
       {kSensitivity, skipped("体感开关需要一个支持的手柄输入")},
       [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},  // the gyro warning
  });
}

TEST(JsmSettingCommands, ValuesWordsAndParsedSettings) {
  using records::Smoothing;
  // A refused line leaves the profile as it was: after STICK_DEADZONE_INNER = 0.99 the deadzone is
  // still 0.15, which set_legacy_defaults gives, not the 0.12 of the blank profile. Refused lines
  // about the gyro's space, output or mouse axes also switch the gyro off.
  run_rows({
      {"GYRO_SMOOTH_TIME = 0.1",
       {kConverted},
       [](const Profile& p) {
         // The command gives seconds and the profile holds milliseconds: 0.1 becomes 100.
         EXPECT_FLOAT_EQ(*p.gyro.jsm_response.smooth_time_ms, 100.0f);
         // 100 ms is kept only in jsm_response and this field reads 0, while the 40 ms of the next
         // row is written here.
         EXPECT_EQ(p.gyro.smoothing_ms, 0.0f);
         // The optional itself is compared with 0, so this also fails when no value was set. One
         // smoothing command fills in the other smoothing settings as well.
         EXPECT_EQ(p.gyro.jsm_response.smooth_threshold_dps, 0.0f);  // smoothing defaults
         EXPECT_EQ(p.gyro.jsm_response.one_euro, false);
       }},
      {"GYRO_SMOOTH_TIME = 0.04",
       {kConverted},
       [](const Profile& p) { EXPECT_FLOAT_EQ(p.gyro.smoothing_ms, 40.0f); }},
      {"GYRO_SMOOTH_THRESHOLD = 0.05",
       {{"approximate", "已导入平滑阈值，设为 0 可关闭前置平滑"}},
       [](const Profile& p) {
         EXPECT_FLOAT_EQ(*p.gyro.jsm_response.smooth_threshold_dps, 0.05f);
         // The small threshold 0.05 is kept exactly in jsm_response but does not reach this field,
         // which reads 60. The threshold 5 of the next row does reach it.
         EXPECT_EQ(p.gyro.motion.decay_threshold, 60.0f);
         // No line gives a smoothing time here, so 125 ms is filled in. The One Euro row below
         // gets the same value.
         EXPECT_EQ(p.gyro.jsm_response.smooth_time_ms, 125.0f);
       }},
      {"GYRO_SMOOTH_THRESHOLD = 5",
       {{"approximate", "已导入平滑阈值，设为 0 可关闭前置平滑"}},
       [](const Profile& p) { EXPECT_EQ(p.gyro.motion.decay_threshold, 5.0f); }},
      {"ONE_EURO_FILTER",
       {{"approximate", "已启用 One Euro，可与前置平滑叠加使用"}},
       [](const Profile& p) {
         // first_pass records the bare word ONE_EURO_FILTER as if it were assigned ON.
         EXPECT_EQ(p.gyro.motion.smoothing, Smoothing::one_euro);
         EXPECT_EQ(p.gyro.jsm_response.one_euro, true);
         EXPECT_EQ(p.gyro.jsm_response.smooth_time_ms, 125.0f);
         EXPECT_EQ(p.gyro.jsm_response.decay_smoothing, false);
       }},
      {"GYRO_SMOOTHING_DECAY = ON",
       {{"approximate", "已按原配置设置前置平滑方式"}},
       [](const Profile& p) {
         EXPECT_EQ(p.gyro.motion.smoothing, Smoothing::decay);
         EXPECT_EQ(p.gyro.jsm_response.decay_smoothing, true);
       }},
      {"GYRO_SMOOTHING_DECAY = maybe", {skipped("需要 ON 或 OFF")}},
      {"FLICK_SNAP_MODE = 6", {skipped("拨动角度吸附仅支持 NONE、4 或 8")}},
      {"FLICK_SNAP_MODE = eight\nACCEL_CURVE = sigmoid\nGYRO_SPACE = player_lean",
       {kConverted, kConverted, kConverted},
       [](const Profile& p) {
         EXPECT_EQ(p.gyro.motion.flick.snap_mode, records::FlickSnap::eight);
         EXPECT_EQ(p.gyro.acceleration.curve, records::Curve::sigmoid);
         EXPECT_EQ(p.gyro.motion.space, records::Space::player_lean);
       }},
      {"GYRO_SPACE = WORLD_SIDEWAYS",
       {skipped("此坐标模式暂不支持")},
       [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},
      {"GYRO_SENS = -1 1\nGYRO_AXIS_X = INVERTED\nGYRO_AXIS_Y = -1",
       {kSensitivity, kConverted, kConverted},
       [](const Profile& p) {
         EXPECT_FALSE(p.gyro.motion.invert_x);  // the two flips cancel
         // The sensitivity's vertical value is positive, so only GYRO_AXIS_Y = -1 flips this axis.
         // It shows that -1 is accepted as well as INVERTED.
         EXPECT_TRUE(p.gyro.invert_y);
       }},
      {"GYRO_AXIS_X = SIDEWAYS", {skipped("轴向仅支持 STANDARD／INVERTED")}},
      {"GYRO_SENS = 1\nGYRO_OUTPUT = RIGHT_STICK",
       {kSensitivity,
        skipped(
            "此体感输出暂不支持；右摇杆需要完整标准虚拟手柄配置，PS_MOTION 原始传感器转发不支持")},
       [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},
      {"STICK_DEADZONE_INNER = 0.2\nLEFT_STICK_DEADZONE_INNER = 0.3\nSTICK_DEADZONE_OUTER = 0.96\n"
       "RIGHT_STICK_DEADZONE_OUTER = 0.1\nFLICK_TIME = 0.2\nLOCAL_AXIS_OFFSET = 10",
       {kConverted, kConverted, skipped("命令参数无效"), kConverted, kConverted, kConverted},
       [](const Profile& p) {
         EXPECT_EQ(p.stick_deadzone, 0.2f);
         // The general inner deadzone also sets the one for stick mouse movement. The line for the
         // left stick changes only deadzone_left.
         EXPECT_EQ(p.stick_mouse.deadzone, 0.2f);
         EXPECT_EQ(p.input.deadzone_left, 0.3f);
         // Seconds become milliseconds again: 0.2 is 200.
         EXPECT_FLOAT_EQ(p.gyro.motion.flick.smooth_ms, 200.0f);
         EXPECT_EQ(p.gyro.motion.hold_angles[0], 10.0f);
       }},
      {"STICK_DEADZONE_INNER = 0.99",
       {skipped("stick_deadzone must be between 0 and 0.95 (exclusive)")},
       [](const Profile& p) { EXPECT_EQ(p.stick_deadzone, 0.15f); }},
      {"FLICK_TIME = 1 2\nACCEL_JUMP_TAU = inf",
       {skipped("需要一个数值"), skipped("需要一到两个有限数值")}},
      {"DECEL_BRAKE_STRENGTH = 0.5",
       {{"approximate", "已转换减速刹车强度；历史窗口和手感请核验"}},
       [](const Profile& p) { EXPECT_EQ(p.gyro.motion.brake_strength, 0.5f); }},
      {"MOUSE_X_FROM_GYRO_AXIS = Z\nMOUSE_Y_FROM_GYRO_AXIS = none\nRIGHT_STICK_UNPOWER = 2\n"
       "GYRO_CUTOFF_RECOVERY = 5",
       {kConverted, kConverted, kConverted, kConverted},
       [](const Profile& p) {
         // The axis letter is stored as a number: Z gives 4, and NONE gives 0.
         EXPECT_EQ(p.gyro.jsm_response.mouse_x_axes, 4);
         EXPECT_EQ(p.gyro.jsm_response.mouse_y_axes, 0);
         EXPECT_EQ(p.gyro.jsm_response.right_unpower, 2.0f);
         EXPECT_EQ(p.gyro.jsm_response.cutoff_recovery_dps, 5.0f);
       }},
      {"GYRO_SENS = 1\nMOUSE_X_FROM_GYRO_AXIS = W",
       {kSensitivity, skipped("命令参数无效")},
       [](const Profile& p) { EXPECT_FALSE(p.gyro.enabled); }},
      {"RUMBLE = ON\nLIGHT_BAR = FF0000",
       {{"ignored", "已跳过仅适用于原程序的本机设置"},
        {"ignored", "已跳过仅适用于原程序的本机设置"}}},
      {"MADE_UP = 1\n= 3\nS,S = X", {kUnsupported, kUnsupported, kUnsupported}},
  });
}

TEST(JsmSettingCommands, GyroWarningIsAddedOnce) {
  // Both GYRO_SPACE = X and GYRO_OUTPUT = PS_MOTION are refused and each would switch the gyro
  // off, but the warning about it must appear once, not once per line.
  const auto got = run_text("GYRO_SENS = 1\nGYRO_SPACE = X\nGYRO_OUTPUT = PS_MOTION\n");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->profile.gyro.enabled);
  EXPECT_EQ(std::count(got->warnings.begin(), got->warnings.end(), kGyroWarning), 1);
  EXPECT_EQ(got->warnings.front(), kGyroWarning);
  // convert_jsm_files adds the count of skipped lines after the warnings of the command families.
  // A count of approximate lines would follow it, but this text has none, so the skipped count
  // comes last.
  EXPECT_EQ(got->warnings.back(), "有 2 行未迁移，请查看逐行报告并补配。");
}

TEST(JsmBindingCommands, ActionsAndGyroInputs) {
  const Verdict together{"approximate", "已转为同时按住组合，请核对按键顺序和同时按压的时间要求"};
  const Verdict modifier = skipped("切换、瞬按、轻按、长按、释放或连发修饰符暂不能迁移");
  // A binding to GYRO_ON needs both a sensitivity and GYRO_ON = NONE before it. Two rows below
  // each leave one of them out and expect this refusal.
  const Verdict gyro_conflict =
      skipped("此绑定与基础体感开关冲突；仅能从 GYRO_ON=NONE 转为一个按住／切换开启键");
  // Gives the action at an index, or an empty one past the end, so that a missing action shows up
  // as a failed comparison instead of a read outside the vector. The written return type makes it
  // return a reference, and the empty action is static so that the reference outlives the call.
  const auto action = [](const Profile& p, std::size_t i) -> const records::Action& {
    static const records::Action none;
    return i < p.actions.size() ? p.actions[i] : none;
  };
  run_rows({
      {"ZL+ZR = SPACE",
       {together},
       [&](const Profile& p) {
         EXPECT_EQ(action(p, 0).input, "left_trigger_soft+right_trigger_soft");
         EXPECT_EQ(action(p, 0).output, "key:SPACE");
         EXPECT_EQ(action(p, 0).name, "ZL+ZR → SPACE");
       }},
      {"ZL*ZR = SPACE",
       {kHoldOutput},
       [&](const Profile& p) {
         // '*' and '+' give the same input text. They differ in the verdict: '+' is only
         // approximate, because it also asks for the buttons to be pressed close together.
         EXPECT_EQ(action(p, 0).input, "left_trigger_soft+right_trigger_soft");
       }},
      {"LUP = W\nR = W",
       {{"approximate", "已使用八向重叠判定。斜向同时输出相邻两键，请核对输入死区和其他摇杆模式。"},
        kHoldOutput},
       [&](const Profile& p) {
         // A stick direction gets threshold 0, while the plain button in the next line gets 0.5.
         EXPECT_EQ(action(p, 0).threshold, 0.0f);
         EXPECT_EQ(action(p, 1).threshold, 0.5f);
       }},
      // A stick click is a button like any other, not a stick zone.
      {"L3 = C\nCAPTURE = P\nZRF = LMOUSE\nR3 = LSHIFT",
       {kHoldOutput,
        {"approximate", "CAPTURE 已转为触摸板点按；其他手柄的 Capture 键请改选对应扩展键"},
        {"approximate", "已保留全拉绑定。请在扳机设置中启用该侧的全拉模式"},
        kHoldOutput}},
      {"S = Q E", {skipped("多个未标注的输出分别对应轻按和长按。请在动作映射中分开设置。")}},
      {"S = Q\\ E\\ Q\\",
       {kHoldOutput},
       [&](const Profile& p) { EXPECT_EQ(action(p, 0).output, "key:Q+key:E"); }},
      {"S = ^Q\nE = Q'\nN = !Q\nW = Q_", {modifier, modifier, modifier, modifier}},
      // Only a line that outputs the wheel speaks of it.
      {"S = N5\nE = SCROLLUP\nN = lctrl\nW = Q\\ SCROLLDOWN\\",
       {kHoldOutput, kWheelOutput, kHoldOutput, kWheelOutput},
       [&](const Profile& p) {
         EXPECT_EQ(action(p, 0).output, "key:NUMPAD5");
         EXPECT_EQ(action(p, 1).output, "wheel:up");
         EXPECT_EQ(action(p, 2).output, "key:CTRL");
         // One wheel member among keys is enough for the line to get the wheel message. Two wheel
         // directions, or more than four members, are refused.
         EXPECT_EQ(action(p, 3).output, "key:Q+wheel:down");
       }},
      {"S = F12", {skipped("输出 F12 暂不支持（F12 保留为紧急停止）")}},
      {"S = A\\ B\\ C\\ D\\ E\\", {skipped("输出组合需为最多 4 个成员、最多一个滚轮方向")}},
      {"S = SCROLLUP\\ SCROLLDOWN\\", {skipped("输出组合需为最多 4 个成员、最多一个滚轮方向")}},
      {"E = NONE",
       {{"converted", "此自定义动作不绑定输出"}},
       [](const Profile& p) { EXPECT_TRUE(p.actions.empty()); }},
      {"S =", {skipped("缺少输出")}},
      {"S = X_A", {skipped("输出 X_A 暂不支持（F12 保留为紧急停止）")}},
      {"L = GYRO_OFF\nR = GYRO_OFF",
       {kConverted, skipped("已有体感暂停按键，不能叠加此绑定")},
       [](const Profile& p) { EXPECT_EQ(p.gyro.pause_input, "left_shoulder"); }},
      {"GYRO_SENS = 1\nGYRO_ON = NONE\nR = ^GYRO_ON",
       {kSensitivity, kConverted, kConverted},
       [](const Profile& p) {
         // GYRO_ON = NONE had switched the gyro off. The button binding switches it back on, with
         // that button as its activation.
         EXPECT_TRUE(p.gyro.enabled);
         EXPECT_EQ(p.gyro.activation, "right_shoulder");
         // The '^' modifier is refused for key outputs but accepted here, where it selects the
         // toggle mode.
         EXPECT_EQ(p.gyro.activation_mode, records::GyroActivationMode::toggle);
       }},
      {"GYRO_ON = NONE\nR = GYRO_ON", {kConverted, gyro_conflict}},  // no sensitivity
      {"GYRO_SENS = 1\nR = GYRO_ON", {kSensitivity, gyro_conflict}},
      {"L = GYRO_TRACKBALL\\\nR = GYRO_TRACK_X",
       {kConverted, skipped("同一轴只支持一个惯性体感按键")},
       [](const Profile& p) {
         // GYRO_TRACKBALL takes both axes for L, so the later GYRO_TRACK_X finds the horizontal
         // one in use and is refused without changing it.
         EXPECT_EQ(p.gyro.motion.trackball.horizontal_input, "left_shoulder");
         EXPECT_EQ(p.gyro.motion.trackball.vertical_input, "left_shoulder");
       }},
      {"L+R = GYRO_OFF", {skipped("输出 GYRO_OFF 暂不支持（F12 保留为紧急停止）")}},
  });
}

// Writes 130 bindings, two more than one profile may hold, and expects exactly the last two to be
// skipped.
TEST(JsmBindingCommands, ActionLimit) {
  const char* inputs[] = {"S",     "E",     "W",  "N",  "L",    "R",       "ZL",  "ZR",
                          "L3",    "R3",    "+",  "-",  "HOME", "CAPTURE", "MIC", "MISC2",
                          "MISC3", "MISC4", "L4", "L5", "R4",   "R5"};
  std::string text;
  int made = 0;
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    // Pairing each input only with later ones makes every chord different, so no line overrides
    // another. The 22 inputs allow 231 pairs, and the count stops the loop at 130.
    for (std::size_t j = i + 1; j < std::size(inputs) && made < 130; ++j, ++made) {
      text += std::string(inputs[i]) + "*" + inputs[j] + " = Q\n";
    }
  }
  const auto got = run_text(text);
  ASSERT_TRUE(got) << got.error().render();
  EXPECT_EQ(got->profile.actions.size(), 128u);
  // Must hold before the loops below index the lines up to 129, so it is an ASSERT.
  ASSERT_EQ(got->lines.size(), 130u);
  // Asks only that the line is not skipped, so an approximate conversion passes too.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_NE(got->lines[i].status, "skipped") << i;
  // The refused lines are the last two of the text, so the limit has to be applied in source order
  // and not in the order of the chords' names.
  for (std::size_t i = 128; i < 130; ++i) {
    EXPECT_EQ(verdicts(*got)[i], (Verdict{"skipped", "已达到每份配置 128 个动作的上限"}));
  }
}

// Writes the 15 button lines of a standard layout, with the prefix put before each target. The
// controller line, the trigger modes and the stick modes are left to the caller, and a complete
// layout needs them as well.
std::string full_layout(std::string_view prefix) {
  const char* pairs[][2] = {{"S", "A"},       {"E", "B"},        {"W", "X"},        {"N", "Y"},
                            {"-", "BACK"},    {"HOME", "GUIDE"}, {"+", "START"},    {"L3", "LS"},
                            {"R3", "RS"},     {"L", "LB"},       {"R", "RB"},       {"UP", "UP"},
                            {"DOWN", "DOWN"}, {"LEFT", "LEFT"},  {"RIGHT", "RIGHT"}};
  std::string text;
  for (const auto& [button, target] : pairs) {
    text += std::string(button) + " = " + std::string(prefix) + target + "\n";
  }
  return text;
}

TEST(JsmStickCommands, VirtualControllerLayouts) {
  const std::string xbox =
      "VIRTUAL_CONTROLLER = XBOX\n" + full_layout("X_") + "ZL_MODE = X_LT\nZR_MODE = X_RT\n";
  auto got = run_text(xbox + "LEFT_STICK_MODE = LEFT_STICK\nRIGHT_STICK_MODE = RIGHT_STICK\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->profile.virtual_gamepad, records::GamepadTarget::xbox_360);
  EXPECT_EQ(got->profile.gamepad_bindings,
            records::default_gamepad_bindings(records::GamepadTarget::xbox_360));
  EXPECT_EQ(got->lines[0].message, "已填入标准虚拟手柄布局");
  EXPECT_EQ(got->lines[1].message, "已包含在标准虚拟手柄布局中");
  EXPECT_EQ(got->lines[16].status, "converted");  // ZL_MODE passes with a virtual gamepad
  EXPECT_EQ(got->skipped, 0u);

  got = run_text(xbox + "LEFT_STICK_MODE = FLICK\nRIGHT_STICK_MODE = RIGHT_STICK\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].message, "已填入虚拟手柄布局，瞄准用摇杆交给快速转向设置");
  // Only the left stick's binding is removed, since that stick now aims. The rest must equal the
  // default bindings, in the same order.
  auto expected = records::default_gamepad_bindings(records::GamepadTarget::xbox_360);
  std::erase_if(expected, [](const auto& b) { return b.input == "left_stick"; });
  EXPECT_EQ(got->profile.gamepad_bindings, expected);
  EXPECT_EQ(got->profile.gyro.motion.flick.stick, records::Stick::left);
  EXPECT_TRUE(got->profile.gyro.motion.flick.enabled);
  // The text has no gyro sensitivity, so the flick has to work without the gyro. With GYRO_SENS =
  // 1, at the end of the next test, this flag is false.
  EXPECT_TRUE(got->profile.gyro.motion.flick.standalone);

  const std::string ds4 = "VIRTUAL_CONTROLLER = DS4\n" + full_layout("X_") + "ZL_MODE = PS_L2\n";
  got = run_text(ds4 + "LEFT_STICK_MODE = LEFT_STICK\nRIGHT_STICK_MODE = RIGHT_STICK\n");
  ASSERT_TRUE(got);  // ZR_MODE missing
  EXPECT_EQ(got->profile.virtual_gamepad, records::GamepadTarget::none);
  EXPECT_EQ(got->lines[0].message,
            "导入支持完整的标准 Xbox／DS4 布局。可在动作映射中手动绑定自定义键位");
  // Since the incomplete layout selects no virtual gamepad, its button lines are judged as
  // ordinary bindings and X_A is refused.
  EXPECT_EQ(got->lines[1].message, "未转换：输出 X_A 暂不支持（F12 保留为紧急停止）");

  got = run_text("VIRTUAL_CONTROLLER = NONE\nS = X_A\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(verdicts(*got)[0], (Verdict{"converted", "已选择键鼠输出"}));
}

TEST(JsmStickCommands, StickModesAndCrossChecks) {
  const std::string two_aims = "当前只能把一个摇杆用于瞄准／拨动，请手动选择";
  // A refused stick mode does not use up the one aiming stick: after MOUSE_RING on the right,
  // FLICK_ONLY on the left still converts. FLICK_THRESHOLD is turned into a deadzone as 1 - value
  // only when a stick flicks: 0.9 gives 0.1, while 0.8 without a stick mode stays 0.8.
  run_rows({
      {"LEFT_STICK_MODE = AIM\nRIGHT_STICK_MODE = FLICK",
       {kStickAim, skipped(two_aims)},
       [](const Profile& p) {
         EXPECT_TRUE(p.gyro.motion.flick.stick_aim);
         EXPECT_EQ(p.gyro.motion.flick.stick, records::Stick::left);
       }},
      {"RIGHT_STICK_MODE = MOUSE_RING\nLEFT_STICK_MODE = FLICK_ONLY",
       {skipped("该摇杆模式暂不能迁移"), kStickAim},
       [](const Profile& p) { EXPECT_TRUE(p.gyro.motion.flick.only); }},
      {"RIGHT_STICK_MODE = AIM\nSTICK_SENS = 720 360",
       {kStickAim, kConverted},
       [](const Profile& p) {
         EXPECT_EQ(p.gyro.motion.flick.max_dps, 720.0f);
         // The two numbers are horizontal and vertical degrees per second: 360 / 720 = 0.5.
         EXPECT_EQ(p.gyro.motion.flick.vertical_ratio, 0.5f);
         // AIM turns on stick aiming, not the flick itself.
         EXPECT_FALSE(p.gyro.motion.flick.enabled);
       }},
      {"RIGHT_STICK_MODE = AIM\nSTICK_SENS = fast",
       {skipped("invalid float literal"),
        {"skipped", "未转换对应的 AIM 摇杆瞄准模式，灵敏度未应用"}}},
      {"RIGHT_STICK_MODE = FLICK\nSTICK_SENS = 2",
       {kStickAim, {"ignored", "STICK_SENS 仅影响 AIM 摇杆瞄准"}}},
      {"LEFT_STICK_MODE = NO_MOUSE\nRIGHT_STICK_MODE = RIGHT_STICK",
       {kConverted, skipped("该摇杆模式暂不能迁移")},
       [](const Profile& p) {
         EXPECT_EQ(p.input.lstick_directions, records::StickDirections::eight_way);
       }},
      {"GYRO_SENS = 1\nGYRO_SPACE = X\nRIGHT_STICK_MODE = FLICK",
       {kSensitivity, skipped("此坐标模式暂不支持"),
        skipped("体感存在无法等价迁移的关键项，请核验摇杆瞄准／拨动设置")}},
      {"RIGHT_STICK_MODE = FLICK\nFLICK_THRESHOLD = 0.9",
       {kStickAim, kConverted},
       [](const Profile& p) { EXPECT_FLOAT_EQ(p.gyro.motion.flick.deadzone, 0.1f); }},
      {"FLICK_THRESHOLD = 0.8\nFLICK_DEADZONE_ANGLE = 10",
       {kConverted, kConverted},
       [](const Profile& p) { EXPECT_FLOAT_EQ(p.gyro.motion.flick.deadzone, 0.8f); }},
      {"RIGHT_STICK_MODE = FLICK\nFLICK_STICK_OUTPUT = MOUSE",
       {kStickAim, kConverted},
       [](const Profile& p) { EXPECT_EQ(p.gyro.output, records::GyroOutput::mouse); }},
      {"FLICK_STICK_OUTPUT = RIGHT_STICK", {skipped("拨动需要鼠标或已启用的虚拟右摇杆")}},
  });

  // With a virtual gamepad and an enabled gyro aiming through the mouse.
  const std::string xbox = "VIRTUAL_CONTROLLER = XBOX\n" + full_layout("X_") +
                           "ZL_MODE = X_LT\nZR_MODE = X_RT\nLEFT_STICK_MODE = LEFT_STICK\n"
                           "RIGHT_STICK_MODE = FLICK\nGYRO_SENS = 1\nFLICK_STICK_OUTPUT = "
                           "RIGHT_STICK\n";
  const auto got = run_text(xbox);
  ASSERT_TRUE(got);
  // The gyro aims through the mouse while the flick asks for the virtual right stick. The two must
  // share one output, so the last line is refused although each setting is valid by itself.
  EXPECT_EQ(got->lines.back().message, "未转换：体感和拨动需要使用同一个输出目标");
  EXPECT_FALSE(got->profile.gyro.motion.flick.standalone);
}

// The two faults the import mends, each with the case that failed before.
TEST(JsmMends, FlickThresholdPastTheDeadzoneMinimumSkipsOnlyItsLine) {
  // 1 - 0.97 is below the flick deadzone's minimum of 0.05: the whole conversion used to fail
  // its final validation.
  const auto got = run_text("RIGHT_STICK_MODE = FLICK\nFLICK_THRESHOLD = 0.97\nS = Q\n");
  ASSERT_TRUE(got) << got.error().render();
  EXPECT_EQ(got->lines[1].status, "skipped");
  // rfind with position 0 looks only at the start of the message, so this tests for the prefix
  // that Conversion::refuse writes.
  EXPECT_EQ(got->lines[1].message.rfind("未转换：", 0), 0u);
  EXPECT_EQ(got->profile.gyro.motion.flick.deadzone, 0.9f);  // as before that line
  // The line after the refused one is still converted.
  EXPECT_EQ(got->profile.actions.size(), 1u);
}

// ONE_EURO_FILTER = OFF contains '=', so it does not match the bare word in first_pass and is
// recorded with its own value. It must leave the decay smoothing chosen by the line before it in
// place.
TEST(JsmMends, OneEuroFilterOffTurnsTheFilterOff) {
  auto got = run_text("GYRO_SMOOTHING_DECAY = ON\nONE_EURO_FILTER = OFF\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(verdicts(*got)[1], kConverted);
  EXPECT_EQ(got->profile.gyro.jsm_response.one_euro, false);  // it used to be switched on
  EXPECT_EQ(got->profile.gyro.motion.smoothing, records::Smoothing::decay);
  got = run_text("ONE_EURO_FILTER = yes\n");
  ASSERT_TRUE(got);
  // "yes" counts as on, just like the bare command, and gets the same approximate status.
  EXPECT_EQ(got->profile.gyro.jsm_response.one_euro, true);
  EXPECT_EQ(got->lines[0].status, "approximate");
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
