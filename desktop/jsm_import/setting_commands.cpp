// JoyShockMapper settings to profile fields: calibration, sensitivity, triggers, the gyro switch,
// the remaining settings by table and the gyro warning.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/jsm_import/conversion.h"
#include "desktop/jsm_import/jsm_config.h"

namespace pivora::desktop::jsm_import {

namespace {

namespace jsm = tavix::graph::jsm;
using engine::Check;
using records::Profile;

constexpr std::string_view kConverted = "已转换";

// Stores REAL_WORLD_CALIBRATION / IN_GAME_SENS as mouse counts per degree. One line is enough, the
// other value falling back to 40 or 1: IN_GAME_SENS = 2 alone gives 40 / 2 = 20. The profile is
// written directly and not through try_change, so the range check here has to stand on its own.
void calibration(Conversion& c) {
  const JsmAssignment* rwc_line = c.setting("REAL_WORLD_CALIBRATION");
  const JsmAssignment* igs_line = c.setting("IN_GAME_SENS");
  if (!rwc_line && !igs_line) return;
  const Check result = [&]() -> Check {
    const auto rwc = assigned_number(c.settings, "REAL_WORLD_CALIBRATION", 40.0f);
    if (!rwc) return std::unexpected(rwc.error());
    const auto igs = assigned_number(c.settings, "IN_GAME_SENS", 1.0f);
    if (!igs) return std::unexpected(igs.error());
    // Dividing before the checks is fine for floats: a zero divisor gives infinity or NaN, and the
    // next test refuses both.
    const float ratio = *rwc / *igs;
    // Writing the test as !(x > 0) also refuses NaN. ratio == 0 catches a quotient too small for a
    // float, and 40 / 0.001 = 40000 fails the upper limit.
    if (!(*rwc > 0.0f) || !(*igs > 0.0f) || !std::isfinite(ratio) || ratio == 0.0f ||
        ratio > 10000.0f) {
      return refused("校准比例需为正数，且 RWC / IN_GAME_SENS 不超过 10000");
    }
    c.profile.gyro.counts_per_degree = ratio;
    return {};
  }();
  // Both lines share one result, because neither value means anything without the other. A command
  // that was not given has a null line.
  for (const JsmAssignment* line : {rwc_line, igs_line}) {
    if (!line) continue;
    if (result) {
      c.set(line->line, "approximate",
            "已换算为每度鼠标计数（RWC / IN_GAME_SENS）；请核验系统鼠标速度与游戏转角");
    } else {
      c.skip(line->line, "校准未转换：" + result.error().message);
    }
  }
}

// Splits the MIN/MAX pair into a base sensitivity, a vertical ratio and a fast-turn multiplier.
// With MIN (2, 3) and MAX (4, 6) the sensitivity is 2, the ratio 3 / 2 = 1.5 and the multiplier 4
// / 2 = 2.
void sensitivity(Conversion& c) {
  const JsmAssignment* min_line = c.setting("MIN_GYRO_SENS");
  const JsmAssignment* max_line = c.setting("MAX_GYRO_SENS");
  if (!min_line && !max_line) return;
  const Check result = [&]() -> Check {
    // A missing line counts as zero, so a lone non-zero MIN gives a multiplier of 0 and a lone
    // non-zero MAX has a zero base; both are refused below.
    const auto min = parse_one_or_two_numbers(min_line ? min_line->value : "0");
    if (!min) return std::unexpected(min.error());
    const auto max = parse_one_or_two_numbers(max_line ? max_line->value : "0");
    if (!max) return std::unexpected(max.error());
    const auto [min_x, min_y] = *min;
    const auto [max_x, max_y] = *max;
    // All four zeros mean a gyro that never moves anything, which becomes a disabled gyro and
    // counts as converted. The sensitivity fields keep their old values.
    if (min_x == 0.0f && min_y == 0.0f && max_x == 0.0f && max_y == 0.0f) {
      c.profile.gyro.enabled = false;
      return {};
    }
    const auto range_error = [] {
      return refused(
          "需要非零基础灵敏度、固定纵横比例，以及 1–4 倍快速转动倍率；无法等价转换该 MIN/MAX "
          "组合");
    };
    // The ratios below divide by both base values, so zero has to be ruled out first.
    if (min_x == 0.0f || min_y == 0.0f) return range_error();
    // The signs must agree: MIN -2 with MAX -4 gives 2 and passes, while MIN 2 with MAX -4 gives
    // -2 and is refused. The profile has one multiplier for both axes, so the vertical ratio may
    // differ from it by 0.001 at most.
    const float r = max_x / min_x;
    if (!(r >= 1.0f && r <= 4.0f) || !(std::fabs(max_y / min_y - r) <= 0.001f)) {
      return range_error();
    }
    float start = 0.0f;
    float full = 0.0f;
    // With equal MIN and MAX the thresholds have no effect. They are then not read at all, so a
    // malformed threshold cannot fail the sensitivity, and the profile keeps its own start and
    // full speeds.
    const bool accelerates = min_x != max_x || min_y != max_y;
    if (accelerates) {
      const auto s = assigned_number(c.settings, "MIN_GYRO_THRESHOLD", 0.0f);
      if (!s) return std::unexpected(s.error());
      const auto f = assigned_number(c.settings, "MAX_GYRO_THRESHOLD", 75.0f);
      if (!f) return std::unexpected(f.error());
      start = *s;
      full = *f;
    }
    return try_change(c, [&](Profile& p) -> Check {
      p.gyro.enabled = true;
      // The profile keeps the size and the direction apart: MIN -2 becomes sensitivity 2 with
      // invert_x set. GYRO_AXIS_X and GYRO_AXIS_Y later flip these same flags.
      p.gyro.sensitivity = std::fabs(min_x);
      p.gyro.vertical_ratio = std::fabs(min_y / min_x);
      p.gyro.motion.invert_x = min_x < 0.0f;
      p.gyro.invert_y = min_y < 0.0f;
      p.gyro.acceleration.fast_multiplier = r;
      if (accelerates) {
        p.gyro.acceleration.start_dps = start;
        p.gyro.acceleration.full_dps = full;
      }
      return {};
    });
  }();
  for (const JsmAssignment* line : {min_line, max_line}) {
    if (!line) continue;
    if (result) {
      c.set(line->line, "converted", "已转换体感灵敏度、纵横比例与快速转动倍率");
    } else {
      c.skip(line->line, "体感灵敏度未转换：" + result.error().message);
    }
  }
  // Threshold lines follow the result of the sensitivity, even where equal multipliers left their
  // values unread.
  for (const std::string_view slot : {"MIN_GYRO_THRESHOLD", "MAX_GYRO_THRESHOLD"}) {
    if (const JsmAssignment* line = c.setting(slot)) {
      c.set(line->line, result ? "converted" : "skipped",
            "与 MIN/MAX_GYRO_SENS 一起转换；相同倍率时不启用加速");
    }
  }
}

records::JsmTriggerMode profile_trigger_mode(jsm::JsmTriggerMode mode) {
  // The cast carries the numeric code across, so both enumerations must give the same mode the
  // same number.
  return records::JsmTriggerMode::of(static_cast<records::JsmTriggerMode::Kind>(mode.code));
}

void trigger_settings(Conversion& c) {
  for (const std::string_view slot :
       {"TRIGGER_THRESHOLD", "TRIGGER_SKIP_DELAY", "ZL_MODE", "ZR_MODE"}) {
    const JsmAssignment* line = c.setting(slot);
    if (!line) continue;
    // Each line is parsed by itself into a full settings object. Only the field that belongs to
    // this slot is meaningful in it; the others hold whatever the parser starts with.
    const auto parsed = read_jsm_setting(line->command, line->value);
    if (!parsed) {
      c.skip(line->line, "扳机模式或参数无效");
      continue;
    }
    const bool left = slot == "ZL_MODE";
    const jsm::JsmTriggerMode mode = left ? parsed->sticks.zl_mode : parsed->sticks.zr_mode;
    const bool virtual_trigger = mode.code == jsm::JsmTriggerModeCode::Pad;
    // left is also false for the two numeric slots, so the slot is compared again before a flag is
    // set. The flag is set even when the change below is refused.
    if (virtual_trigger && slot == "ZL_MODE") c.left_virtual_trigger = true;
    if (virtual_trigger && slot == "ZR_MODE") c.right_virtual_trigger = true;
    const Check result = try_change(c, [&](Profile& p) -> Check {
      if (slot == "TRIGGER_THRESHOLD") {
        const float t = parsed->sticks.trigger_threshold;
        // Any negative threshold is stored as exactly -1, so -0.3 becomes -1.
        p.trigger_stages.soft_threshold = t < 0.0f ? -1.0f : t;
      } else if (slot == "TRIGGER_SKIP_DELAY") {
        // Seconds become milliseconds: 0.15 is stored as 150.
        p.trigger_stages.skip_delay_ms = parsed->sticks.trigger_skip_delay * 1000.0f;
      } else if (virtual_trigger) {
        // A virtual trigger needs a gamepad target and must drive its own side, pad 0 for left and
        // 1 for right. When it passes, no profile field changes; the flag set above carries the
        // information on.
        if (p.virtual_gamepad == records::GamepadTarget::none || mode.pad != (left ? 0 : 1)) {
          return refused("未启用完整标准虚拟手柄映射");
        }
      } else {
        (left ? p.trigger_stages.left_mode : p.trigger_stages.right_mode) =
            profile_trigger_mode(mode);
      }
      return {};
    });
    if (result) {
      c.set(line->line, "converted", kConverted);
    } else {
      c.refuse(line->line, result.error());
    }
  }
}

// GYRO_ON and GYRO_OFF share the GYRO_GATE slot, and the command kept in the assignment tells them
// apart. GYRO_ON with an input makes that input the activation; GYRO_OFF with an input leaves the
// gyro always active and makes it the pause input.
void gyro_switch(Conversion& c) {
  const JsmAssignment* gate = c.setting("GYRO_GATE");
  if (!gate) return;
  const Check result = try_change(c, [&](Profile& p) -> Check {
    // GYRO_ON = NONE leaves no way to turn the gyro on, so it is disabled. GYRO_OFF = NONE is the
    // opposite: nothing pauses it, and the values set below remain.
    if (gate->command == "GYRO_ON" && gate->value == "NONE") {
      p.gyro.enabled = false;
      return {};
    }
    // Both gate fields are reset first, so a gate already in the profile cannot stay active beside
    // the new one. gyro.enabled is left alone: a gate does not switch on a gyro that the
    // sensitivity switched off.
    p.gyro.activation = "always";
    p.gyro.pause_input.reset();
    if (gate->value == "NONE") return {};
    const auto input = jsm_input_name(gate->value);
    if (!input) return refused("体感开关需要一个支持的手柄输入");
    if (gate->command == "GYRO_ON") {
      p.gyro.activation = std::string(*input);
    } else {
      p.gyro.pause_input = std::string(*input);
    }
    return {};
  });
  if (result) {
    c.set(gate->line, "converted", kConverted);
  } else {
    c.refuse(gate->line, result.error());
  }
}

// Settings that take one number into one or two fields.
struct NumberRow {
  // The default argument lets plain rows leave out the message. The lambdas in the table capture
  // nothing, so they convert to function pointers and the table can be constexpr.
  constexpr NumberRow(std::string_view c, void (*a)(Profile&, float), std::string_view approx = {})
      : command(c), apply(a), approximate(approx) {}
  std::string_view command;
  void (*apply)(Profile&, float);
  std::string_view approximate;  // empty: "converted"
};

// Rows are found by position through listed_settings, which records each index, so they can be
// reordered freely. The ONE_EURO names come in two spellings that write the same field.
constexpr std::array kNumberRows{
    NumberRow{"ACCEL_POWER_VREF",
              [](Profile& p, float v) { p.gyro.acceleration.power_reference = v; }},
    NumberRow{"ACCEL_POWER_EXPONENT",
              [](Profile& p, float v) { p.gyro.acceleration.power_exponent = v; }},
    NumberRow{"ACCEL_NATURAL_VHALF",
              [](Profile& p, float v) { p.gyro.acceleration.natural_half = v; }},
    NumberRow{"ACCEL_SIGMOID_MID",
              [](Profile& p, float v) { p.gyro.acceleration.sigmoid_mid = v; }},
    NumberRow{"ACCEL_SIGMOID_WIDTH",
              [](Profile& p, float v) { p.gyro.acceleration.sigmoid_width = v; }},
    NumberRow{"ACCEL_JUMP_TAU", [](Profile& p, float v) { p.gyro.acceleration.jump_width = v; }},
    NumberRow{"GYRO_ANGLE_SNAP", [](Profile& p, float v) { p.gyro.motion.angle_snap = v; }},
    NumberRow{"ONE_EURO_MIN_CUTOFF",
              [](Profile& p, float v) { p.gyro.motion.one_euro_cutoff = v; }},
    NumberRow{"GYRO_ONE_EURO_MIN_CUTOFF",
              [](Profile& p, float v) { p.gyro.motion.one_euro_cutoff = v; }},
    NumberRow{"ONE_EURO_SPEED_COEFF", [](Profile& p, float v) { p.gyro.motion.one_euro_beta = v; }},
    NumberRow{"GYRO_ONE_EURO_BETA", [](Profile& p, float v) { p.gyro.motion.one_euro_beta = v; }},
    NumberRow{"ROLL_CONTRIBUTION",
              [](Profile& p, float v) { p.gyro.motion.roll_contribution = v; }},
    NumberRow{"GYRO_CUTOFF_SPEED", [](Profile& p, float v) { p.gyro.motion.cutoff_dps = v; }},
    NumberRow{"LOCAL_AXIS_OFFSET", [](Profile& p, float v) { p.gyro.motion.hold_angles[0] = v; }},
    NumberRow{"VIRTUAL_STICK_CALIBRATION",
              [](Profile& p, float v) { p.gyro.stick_full_scale_dps = v; }},
    NumberRow{"FLICK_TIME",
              [](Profile& p, float v) { p.gyro.motion.flick.smooth_ms = v * 1000.0f; }},
    NumberRow{"FLICK_TIME_EXPONENT",
              [](Profile& p, float v) { p.gyro.motion.flick.time_exponent = v; }},
    NumberRow{"FLICK_THRESHOLD", [](Profile& p, float v) { p.gyro.motion.flick.deadzone = v; }},
    NumberRow{"FLICK_DEADZONE_ANGLE",
              [](Profile& p, float v) { p.gyro.motion.flick.forward_deadzone = v; }},
    NumberRow{"FLICK_SNAP_STRENGTH",
              [](Profile& p, float v) { p.gyro.motion.flick.snap_strength = v; }},
    NumberRow{"ROTATE_SMOOTH_OVERRIDE",
              [](Profile& p, float v) { p.gyro.motion.flick.rotate_smooth_override = v; }},
    NumberRow{"STICK_DEADZONE_INNER",
              [](Profile& p, float v) {
                // The one legacy deadzone serves both the general stick field and stick-as-mouse.
                p.stick_deadzone = v;
                p.stick_mouse.deadzone = v;
              }},
    NumberRow{"LEFT_STICK_DEADZONE_INNER", [](Profile& p, float v) { p.input.deadzone_left = v; }},
    NumberRow{"RIGHT_STICK_DEADZONE_INNER",
              [](Profile& p, float v) { p.input.deadzone_right = v; }},
    NumberRow{"GYRO_SMOOTH_TIME",
              [](Profile& p, float v) {
                p.gyro.jsm_response.smooth_time_ms = v * 1000.0f;
                // Only times up to 50 ms also reach the profile's own smoothing: 0.04 stores 40 in
                // both fields, while 0.1 stores 100 in the first and leaves smoothing_ms as it
                // was.
                if (v * 1000.0f <= 50.0f) p.gyro.smoothing_ms = v * 1000.0f;
              }},
    NumberRow{"GYRO_SMOOTH_THRESHOLD",
              [](Profile& p, float v) {
                p.gyro.jsm_response.smooth_threshold_dps = v;
                // Values under 0.1, including the 0 that turns the first smoothing stage off,
                // leave decay_threshold unchanged.
                if (v >= 0.1f) p.gyro.motion.decay_threshold = v;
              },
              "已导入平滑阈值，设为 0 可关闭前置平滑"},
    NumberRow{"DECEL_BRAKE_THRESHOLD",
              [](Profile& p, float v) { p.gyro.motion.brake_threshold = v; },
              "已转换减速刹车阈值；历史窗口和手感请核验"},
    NumberRow{"DECEL_BRAKE_STRENGTH", [](Profile& p, float v) { p.gyro.motion.brake_strength = v; },
              "已转换减速刹车强度；历史窗口和手感请核验"},
};

// Settings read through the legacy mapper's own parser.
struct ParsedRow {
  std::string_view command;
  void (*apply)(Profile&, const jsm::JsmSettings&);
};

std::uint8_t axis_mask(const std::array<std::uint8_t, 3>& flags) {
  // The first axis is bit 0, the second bit 1 and the third bit 2, so flags {1, 0, 1} give 1 | 4 =
  // 5. Any non-zero flag counts as set.
  return static_cast<std::uint8_t>((flags[0] ? 1 : 0) | (flags[1] ? 2 : 0) | (flags[2] ? 4 : 0));
}

// Each row copies just its own field out of the parsed settings, because one line says nothing
// about the rest.
constexpr std::array kParsedRows{
    ParsedRow{"RIGHT_STICK_UNDEADZONE_INNER",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.right_undeadzone_inner =
                    s.virtual_sticks.right.undeadzone_inner;
              }},
    ParsedRow{"RIGHT_STICK_UNDEADZONE_OUTER",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.right_undeadzone_outer =
                    s.virtual_sticks.right.undeadzone_outer;
              }},
    ParsedRow{"RIGHT_STICK_UNPOWER",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.right_unpower = s.virtual_sticks.right.unpower;
              }},
    ParsedRow{"GYRO_CUTOFF_RECOVERY",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.cutoff_recovery_dps = s.gyro.gyro_cutoff_recovery;
              }},
    ParsedRow{"MOUSE_X_FROM_GYRO_AXIS",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.mouse_x_axes = axis_mask(s.gyro.mouse_x_from_gyro);
              }},
    ParsedRow{"MOUSE_Y_FROM_GYRO_AXIS",
              [](Profile& p, const jsm::JsmSettings& s) {
                p.gyro.jsm_response.mouse_y_axes = axis_mask(s.gyro.mouse_y_from_gyro);
              }},
};

// other_settings passes these over. Without an entry here a command would fall through to
// word_setting, which knows none of them, and be refused. The size is written out, so it must grow
// with the list; a size larger than the list would put an empty command in the index.
constexpr std::array<std::string_view, 14> kHandledElsewhere{"GYRO_ON",
                                                             "GYRO_OFF",
                                                             "GYRO_SENS",
                                                             "MIN_GYRO_SENS",
                                                             "MAX_GYRO_SENS",
                                                             "ZL_MODE",
                                                             "ZR_MODE",
                                                             "IN_GAME_SENS",
                                                             "REAL_WORLD_CALIBRATION",
                                                             "MIN_GYRO_THRESHOLD",
                                                             "MAX_GYRO_THRESHOLD",
                                                             "TRIGGER_THRESHOLD",
                                                             "TRIGGER_SKIP_DELAY",
                                                             "VIRTUAL_CONTROLLER"};

// other_setting reports these as converted and changes no profile field for them.
constexpr std::array<std::string_view, 4> kAcceptedHere{"LEFT_STICK_MODE", "RIGHT_STICK_MODE",
                                                        "STICK_SENS", "FLICK_STICK_OUTPUT"};

// These end as "ignored", which count_statuses leaves out of all three counts.
constexpr std::array<std::string_view, 9> kProgramSettings{
    "RUMBLE",        "AUTOLOAD",       "TICK_TIME",      "LIGHT_BAR",        "AUTOCONNECT",
    "JSM_DIRECTORY", "TELEMETRY_PORT", "HIDE_MINIMIZED", "TELEMETRY_ENABLED"};

// A status and message a setting ends with, or its error.
struct Outcome {
  // Both are views, so they may only point at text that outlives the call, such as literals and
  // the messages in the constant tables.
  std::string_view status = "converted";
  std::string_view message = kConverted;
};
using Result = std::expected<Outcome, Error>;

std::expected<bool, Error> on_off(std::string_view value) {
  // The match is exact: "on" or "1" is refused.
  if (value == "ON") return true;
  if (value == "OFF") return false;
  return refused("需要 ON 或 OFF");
}

// A change of one setting by its command; nothing when the command is in no table.
Result word_setting(Conversion& c, const JsmAssignment& a) {
  const std::string_view command = a.command;
  const std::string_view value = a.value;
  // Wraps try_change so that a kept change becomes a plain "converted" and a refusal passes
  // through as the error.
  auto change = [&](auto&& apply) -> Result {
    if (auto done = try_change(c, apply); !done) return std::unexpected(done.error());
    return Outcome{};
  };
  // The field value of the row whose word is the value, or the row set's refusal.
  auto choose = [&](const auto& rows, std::string_view refusal, auto set) -> Result {
    // The first row with exactly this word decides. The profile is not touched when no row
    // matches.
    for (const auto& [word, field] : rows) {
      if (value == word) {
        return change([&](Profile& p) -> Check {
          set(p, field);
          return {};
        });
      }
    }
    return refused(refusal);
  };
  if (command == "AUTO_CALIBRATE_GYRO" || command == "GYRO_ANGLE_SNAP_EASE") {
    const auto on = on_off(value);
    if (!on) return std::unexpected(on.error());
    return change([&](Profile& p) -> Check {
      (command == "AUTO_CALIBRATE_GYRO" ? p.gyro.jsm_response.auto_calibrate_gyro
                                        : p.gyro.motion.angle_snap_ease) = *on;
      return {};
    });
  }
  if (command == "GYRO_SMOOTHING_DECAY") {
    const auto on = on_off(value);
    if (!on) return std::unexpected(on.error());
    auto done = change([&](Profile& p) -> Check {
      // The choice goes to two places: the profile's smoothing kind and the legacy response flag.
      // ONE_EURO_FILTER writes the smoothing kind as well, so with both present the one visited
      // later in c.settings decides it.
      p.gyro.motion.smoothing = *on ? records::Smoothing::decay : records::Smoothing::ema;
      p.gyro.jsm_response.decay_smoothing = *on;
      return {};
    });
    if (!done) return done;
    return Outcome{"approximate", "已按原配置设置前置平滑方式"};
  }
  if (command == "ONE_EURO_FILTER") {
    // OFF turns the filter off; any other value turns it on as the legacy program's bare
    // command does.
    const bool off = value == "OFF";
    auto done = change([&](Profile& p) -> Check {
      p.gyro.jsm_response.one_euro = !off;
      // OFF clears only the one_euro flag and leaves the smoothing kind as it is, since another
      // setting may have chosen it.
      if (!off) p.gyro.motion.smoothing = records::Smoothing::one_euro;
      return {};
    });
    // A refusal and a plain OFF both leave here, OFF as "converted"; only turning the filter on is
    // approximate.
    if (!done || off) return done;
    return Outcome{"approximate", "已启用 One Euro，可与前置平滑叠加使用"};
  }
  if (command == "GYRO_SPACE") {
    using records::Space;
    // Several words may lead to one space: PLAYER and PLAYER_TURN are the same here, as are WORLD
    // and WORLD_TURN.
    static constexpr std::pair<std::string_view, Space> kSpaces[] = {
        {"LOCAL", Space::pitch_yaw},       {"PLAYER", Space::player},
        {"PLAYER_TURN", Space::player},    {"PLAYER_LEAN", Space::player_lean},
        {"WORLD", Space::world},           {"WORLD_TURN", Space::world},
        {"WORLD_LEAN", Space::world_lean}, {"YAW_PLUS_ROLL", Space::yaw_plus_roll}};
    return choose(kSpaces, "此坐标模式暂不支持",
                  [](Profile& p, Space v) { p.gyro.motion.space = v; });
  }
  if (command == "GYRO_AXIS_X" || command == "GYRO_AXIS_Y") {
    const bool keep = value == "1" || value == "STANDARD";
    const bool flip = value == "-1" || value == "INVERTED";
    if (!keep && !flip) return refused("轴向仅支持 STANDARD／INVERTED");
    return change([&](Profile& p) -> Check {
      bool& invert = command == "GYRO_AXIS_X" ? p.gyro.motion.invert_x : p.gyro.invert_y;
      // This flips the flag and does not set it, because a negative sensitivity may have set it
      // already: MIN -2 with INVERTED cancels out to not inverted. sensitivity() therefore has to
      // run first.
      if (flip) invert = !invert;
      return {};
    });
  }
  if (command == "GYRO_OUTPUT") {
    // This reads the profile as it stands, so the gamepad target must be set before the settings
    // are converted. RIGHT_STICK without a target is refused.
    const bool vg = c.profile.virtual_gamepad != records::GamepadTarget::none;
    if (value != "MOUSE" && !(value == "RIGHT_STICK" && vg)) {
      return refused(
          "此体感输出暂不支持；右摇杆需要完整标准虚拟手柄配置，PS_MOTION 原始传感器转发不支持");
    }
    return change([&](Profile& p) -> Check {
      p.gyro.output =
          value == "MOUSE" ? records::GyroOutput::mouse : records::GyroOutput::right_stick;
      return {};
    });
  }
  if (command == "ACCEL_CURVE") {
    using records::Curve;
    static constexpr std::pair<std::string_view, Curve> kCurves[] = {
        {"LINEAR", Curve::linear},       {"NATURAL", Curve::natural}, {"POWER", Curve::power},
        {"QUADRATIC", Curve::quadratic}, {"SIGMOID", Curve::sigmoid}, {"JUMP", Curve::jump}};
    return choose(kCurves, "此加速曲线暂不支持",
                  [](Profile& p, Curve v) { p.gyro.acceleration.curve = v; });
  }
  if (command == "FLICK_SNAP_MODE") {
    using records::FlickSnap;
    // The digit and the word are both accepted for each count.
    static constexpr std::pair<std::string_view, FlickSnap> kModes[] = {
        {"NONE", FlickSnap::none},
        {"4", FlickSnap::four},
        {"FOUR", FlickSnap::four},
        {"8", FlickSnap::eight},
        {"EIGHT", FlickSnap::eight}};
    return choose(kModes, "拨动角度吸附仅支持 NONE、4 或 8",
                  [](Profile& p, FlickSnap v) { p.gyro.motion.flick.snap_mode = v; });
  }
  // Reached by every command that is neither in a list nor handled above.
  return refused("此设置、按住切换设置或输入暂不支持");
}

constexpr std::array<std::string_view, 3> kOuterDeadzones{
    "STICK_DEADZONE_OUTER", "LEFT_STICK_DEADZONE_OUTER", "RIGHT_STICK_DEADZONE_OUTER"};

// Which of the lists above a command is in; the first list that names it decides, in the order
// other_settings and other_setting look through them.
enum class SettingList : std::uint8_t {
  elsewhere,
  number,
  outer_deadzone,
  parsed,
  accepted,
  program
};

struct ListedSetting {
  std::string_view command;
  SettingList list;
  std::uint8_t row;  // the row of kNumberRows or kParsedRows
};

// Every listed command, sorted, made once a process: a setting finds its list in one search
// instead of comparing its command with every row before it.
const std::vector<ListedSetting>& listed_settings() {
  // A function-local static is built on the first call, and the language guards that against
  // concurrent callers. The entries view the literals in the constant tables, so they stay valid.
  static const std::vector<ListedSetting> index = [] {
    std::vector<ListedSetting> out;
    auto add = [&](std::string_view command, SettingList list, std::size_t row) {
      // A command already present is dropped, so the order of the loops below is the precedence
      // between lists. It also keeps commands unique, which the search and the unstable sort both
      // count on.
      for (const ListedSetting& earlier : out) {
        if (earlier.command == command) return;
      }
      // The row is kept in eight bits, so a table may have at most 256 rows. Lists without rows
      // store 0, which nothing reads.
      out.push_back(ListedSetting{command, list, static_cast<std::uint8_t>(row)});
    };
    for (const std::string_view command : kHandledElsewhere)
      add(command, SettingList::elsewhere, 0);
    for (std::size_t i = 0; i < kNumberRows.size(); ++i) {
      add(kNumberRows[i].command, SettingList::number, i);
    }
    for (const std::string_view command : kOuterDeadzones) {
      add(command, SettingList::outer_deadzone, 0);
    }
    for (std::size_t i = 0; i < kParsedRows.size(); ++i) {
      add(kParsedRows[i].command, SettingList::parsed, i);
    }
    for (const std::string_view command : kAcceptedHere) add(command, SettingList::accepted, 0);
    for (const std::string_view command : kProgramSettings) add(command, SettingList::program, 0);
    std::sort(out.begin(), out.end(),
              [](const ListedSetting& x, const ListedSetting& y) { return x.command < y.command; });
    return out;
  }();
  return index;
}

const ListedSetting* listed_setting(std::string_view command) {
  const auto& index = listed_settings();
  // The comparison must match the order used for sorting, or the search would miss entries.
  const auto it = std::lower_bound(
      index.begin(), index.end(), command,
      [](const ListedSetting& entry, std::string_view key) { return entry.command < key; });
  // lower_bound stops at the first entry not less than the command, which for an unknown command
  // is a neighbour or the end; hence both tests. The pointer stays valid because the index does
  // not change once built.
  return it != index.end() && it->command == command ? &*it : nullptr;
}

// A listed row's change of the profile, kept only when the changed profile still passes.
template <class Row, class Value>
Check apply_row(Conversion& c, const Row& row, const Value& value) {
  // The row's own function cannot fail, so a refusal here comes from try_change and its check of
  // the changed profile.
  return try_change(c, [&](Profile& p) -> Check {
    row.apply(p, value);
    return {};
  });
}

Result other_setting(Conversion& c, const JsmAssignment& a, const ListedSetting* listed) {
  const std::string_view command = a.command;
  // Commands in no list, such as GYRO_SPACE or ACCEL_CURVE, take words and are handled by name.
  if (listed == nullptr) return word_setting(c, a);
  switch (listed->list) {
    case SettingList::number: {
      const NumberRow& row = kNumberRows[listed->row];
      const auto v = parse_single_number(a.value);
      if (!v) return std::unexpected(v.error());
      if (command == "FLICK_THRESHOLD") {
        // The old deadzone has to be saved before apply_row overwrites it. It is saved even if the
        // new value is then refused.
        c.flick_deadzone_before_threshold = c.profile.gyro.motion.flick.deadzone;
      }
      if (auto done = apply_row(c, row, *v); !done) return std::unexpected(done.error());
      if (row.approximate.empty()) return Outcome{};
      return Outcome{"approximate", row.approximate};
    }
    case SettingList::outer_deadzone: {
      const auto v = parse_single_number(a.value);
      if (!v) return std::unexpected(v.error());
      // The value is only checked and stored nowhere: 0.1 counts as converted, 0.96 is refused.
      // The negated form refuses NaN too.
      if (!(*v >= 0.0f && *v <= 0.95f)) return refused("命令参数无效");
      return Outcome{};
    }
    case SettingList::parsed: {
      const ParsedRow& row = kParsedRows[listed->row];
      const auto parsed = read_jsm_setting(a.command, a.value);
      if (!parsed) return refused("命令参数无效");
      if (auto done = apply_row(c, row, *parsed); !done) return std::unexpected(done.error());
      return Outcome{};
    }
    case SettingList::accepted:
      return Outcome{};
    case SettingList::program:
      return Outcome{"ignored", "已跳过仅适用于原程序的本机设置"};
    // other_settings filters these out before calling, so this case mainly keeps the switch
    // complete.
    case SettingList::elsewhere:
      break;
  }
  return word_setting(c, a);
}

void other_settings(Conversion& c) {
  // The lookup goes by the command and not by the slot, because the two can differ, as with
  // GYRO_GATE. Each setting succeeds or fails alone, and a refusal leaves the changes of earlier
  // ones in place.
  for (const auto& [slot, a] : c.settings) {
    const ListedSetting* listed = listed_setting(a.command);
    if (listed != nullptr && listed->list == SettingList::elsewhere) continue;
    const Result result = other_setting(c, a, listed);
    if (result) {
      c.set(a.line, result->status, result->message);
    } else {
      c.refuse(a.line, result.error());
    }
  }
}

// Turns the gyro off when a setting it depends on was skipped, since movement with a wrong axis,
// output or scale would be worse than none. It reads the statuses the other steps have written, so
// it must come after them.
void gyro_warning(Conversion& c) {
  for (const std::string_view slot :
       {"GYRO_GATE", "GYRO_SPACE", "GYRO_OUTPUT", "IN_GAME_SENS", "REAL_WORLD_CALIBRATION",
        "MOUSE_X_FROM_GYRO_AXIS", "MOUSE_Y_FROM_GYRO_AXIS"}) {
    const JsmAssignment* a = c.setting(slot);
    if (a && c.status_of(*a) == "skipped") {
      c.profile.gyro.enabled = false;
      c.gyro_warning = true;
      c.warnings.emplace_back(
          "体感的输出、坐标、开关或校准存在无法迁移的关键项，已关闭体感；核验后可在体感调校中手动"
          "开启。");
      // One skipped setting is enough, and returning here keeps the warning from appearing twice.
      return;
    }
  }
}

}  // namespace

// The order of the steps matters. The sensitivity sets the invert flags before GYRO_AXIS_X and
// GYRO_AXIS_Y in other_settings flip them, and gyro_switch may then disable what the sensitivity
// enabled.
void convert_settings(Conversion& c) {
  calibration(c);
  sensitivity(c);
  // Taken before the gate and the warning can clear the flag, so it records what the sensitivity
  // step left, even if GYRO_ON = NONE disables the gyro right after.
  c.gyro_enabled_after_sensitivity = c.profile.gyro.enabled;
  trigger_settings(c);
  gyro_switch(c);
  other_settings(c);
  gyro_warning(c);
}

}  // namespace pivora::desktop::jsm_import
