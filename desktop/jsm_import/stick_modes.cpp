// The virtual controller, stick modes, the flick threshold and the cross-checks that settle the
// last statuses: STICK_SENS, FLICK_STICK_OUTPUT, the smoothing defaults and the standard
// gamepad bindings.
#include <algorithm>
#include <array>

#include "desktop/jsm_import/conversion.h"
#include "records/profile_io.h"

namespace pivora::desktop::jsm_import {

namespace {

using engine::Check;
using records::GamepadTarget;
using records::Profile;

// These modes all share the one flick record of the profile, so at most one stick may hold one of
// them.
bool is_aim_type(std::string_view mode) {
  return mode == "AIM" || mode == "FLICK" || mode == "FLICK_ONLY" || mode == "ROTATE_ONLY";
}

// An unset slot gives an empty view, which matches no mode name, so callers can compare without a
// null check. The view borrows text and makes no copy.
std::string_view setting_value(const Conversion& c, std::string_view slot) {
  const JsmAssignment* a = c.setting(slot);
  return a ? std::string_view(a->value) : std::string_view();
}

// A button counts only when it is bound to its own virtual counterpart. A missing binding, a value
// that names no virtual button and a swapped pair all return false.
bool layout_button_bound(const Conversion& c, std::string_view button) {
  const auto it = c.bindings.find(button);
  if (it == c.bindings.end()) return false;
  const auto named = jsm_virtual_button_name(it->second.value);
  return named && *named == button;
}

}  // namespace

// Accepts a gamepad only as a whole layout; otherwise the line is skipped and virtual_gamepad
// keeps its earlier value. The stick modes, the flick output and the standard bindings all read
// that field, so this has to run before convert_stick_modes.
void convert_virtual_controller(Conversion& c) {
  const JsmAssignment* line = c.setting("VIRTUAL_CONTROLLER");
  if (!line) return;
  const std::string_view value = line->value;
  // Stays empty for an unknown value, which then ends in the skip below however complete the
  // layout is.
  std::optional<GamepadTarget> target;
  if (value == "XBOX" || value == "X360") target = GamepadTarget::xbox_360;
  if (value == "DS4") target = GamepadTarget::dualshock_4;
  if (value == "OFF" || value == "NONE") target = GamepadTarget::none;
  // Keyboard and mouse output needs no layout, so this returns before the completeness check. An
  // empty target does not compare equal to none and so does not enter here.
  if (target == GamepadTarget::none) {
    c.profile.virtual_gamepad = GamepadTarget::none;
    c.set(line->line, "converted", "已选择键鼠输出");
    return;
  }
  const std::string_view left = setting_value(c, "LEFT_STICK_MODE");
  const std::string_view right = setting_value(c, "RIGHT_STICK_MODE");
  std::string_view aiming;
  // Names the stick that aims while the other one passes through to the gamepad. LEFT_STICK_MODE =
  // LEFT_STICK with RIGHT_STICK_MODE = FLICK gives "right_stick". With two aiming sticks neither
  // condition holds, aiming stays empty and the layout counts as incomplete.
  if (right == "RIGHT_STICK" && is_aim_type(left)) aiming = "left_stick";
  if (left == "LEFT_STICK" && is_aim_type(right)) aiming = "right_stick";
  const std::string_view zl = setting_value(c, "ZL_MODE");
  const std::string_view zr = setting_value(c, "ZR_MODE");
  const bool complete =
      std::all_of(records::gamepad_layout().buttons.begin(),
                  records::gamepad_layout().buttons.end(),
                  [&](std::string_view b) { return layout_button_bound(c, b); }) &&
      (!aiming.empty() || (left == "LEFT_STICK" && right == "RIGHT_STICK")) &&
      (zl == "X_LT" || zl == "PS_L2") && (zr == "X_RT" || zr == "PS_R2");
  if (!target || !complete) {
    c.skip(line->line, "导入支持完整的标准 Xbox／DS4 布局。可在动作映射中手动绑定自定义键位");
    return;
  }
  c.profile.virtual_gamepad = *target;
  // With both sticks passed through, gamepad_bindings is left alone here; standard_bindings fills
  // it in later if it is still unset.
  if (aiming.empty()) {
    c.set(line->line, "converted", "已填入标准虚拟手柄布局");
    return;
  }
  auto bindings = records::default_gamepad_bindings(*target);
  // Without this the aiming stick would keep its default gamepad binding as well. Storing the
  // reduced list also stops standard_bindings from putting the full default back.
  std::erase_if(bindings, [&](const records::GamepadBinding& b) { return b.input == aiming; });
  c.profile.gamepad_bindings = std::move(bindings);
  c.set(line->line, "converted", "已填入虚拟手柄布局，瞄准用摇杆交给快速转向设置");
}

namespace {

void stick_modes(Conversion& c) {
  std::vector<const JsmAssignment*> modes;
  for (const std::string_view slot : {"LEFT_STICK_MODE", "RIGHT_STICK_MODE"}) {
    if (const JsmAssignment* a = c.setting(slot)) modes.push_back(a);
  }
  std::sort(modes.begin(), modes.end(),
            [](const JsmAssignment* x, const JsmAssignment* y) { return x->line < y->line; });
  bool aimed = false;  // an earlier aim-type line that was not skipped
  for (const JsmAssignment* a : modes) {
    const std::string_view value = a->value;
    const bool left = a->command.starts_with("LEFT");
    // Starts out as success; the branches below replace it only when they refuse or try a change.
    Check result;
    if (is_aim_type(value)) {
      if (aimed) {
        result = refused("当前只能把一个摇杆用于瞄准／拨动，请手动选择");
      } else if (c.gyro_warning) {
        result = refused("体感存在无法等价迁移的关键项，请核验摇杆瞄准／拨动设置");
      } else {
        // Horizontal and vertical speed, used as they stand when there is no STICK_SENS line. A
        // STICK_SENS that does not parse refuses the mode line too, with the parser's error.
        std::pair<float, float> sens{360.0f, 360.0f};
        if (const JsmAssignment* s = c.setting("STICK_SENS")) {
          const auto read = parse_one_or_two_numbers(s->value);
          if (read) sens = *read;
          if (!read) result = std::unexpected(read.error());
        }
        if (result) {
          result = try_change(c, [&](Profile& p) -> Check {
            auto& flick = p.gyro.motion.flick;
            flick.stick = left ? records::Stick::left : records::Stick::right;
            // Depends on gyro.enabled being settled already: the flick stands alone exactly when
            // the gyro is off.
            flick.standalone = !p.gyro.enabled;
            const bool aim = value == "AIM";
            // AIM and the flick modes exclude each other: one sets stick_aim, the others set
            // enabled. Plain FLICK leaves both only and rotate_only false. stick_sens_status later
            // tells the cases apart by these flags.
            flick.enabled = !aim;
            flick.only = value == "FLICK_ONLY";
            flick.rotate_only = value == "ROTATE_ONLY";
            flick.stick_aim = aim;
            if (aim) {
              flick.max_dps = sens.first;
              // The vertical speed is kept as a share of the horizontal one: "300 150" becomes
              // max_dps 300 with ratio 0.5, and the default pair gives 1.
              flick.vertical_ratio = sens.second / sens.first;
            } else {
              flick.release_ease = 0.5f;
            }
            return {};
          });
        }
      }
      if (result) {
        // Set only on success, so after a refused first aim line the second stick still gets its
        // try.
        aimed = true;
        c.set(a->line, "approximate", "已转换为摇杆瞄准／拨动；摇杆加速度、门限和独立轴设置需核验");
        continue;
      }
    } else if (value == "NO_MOUSE") {
      result = try_change(c, [&](Profile& p) -> Check {
        (left ? p.input.lstick_directions : p.input.rstick_directions) =
            records::StickDirections::eight_way;
        return {};
      });
      if (result) {
        c.set(a->line, "converted", "已转换");
        continue;
      }
    } else if ((value == "LEFT_STICK" || value == "RIGHT_STICK") &&
               c.profile.virtual_gamepad != GamepadTarget::none) {
      // The mode needs no profile change of its own, but it makes sense only with a virtual
      // gamepad; without one the line falls through to the refusal.
      c.set(a->line, "converted", "已转换");
      continue;
    } else {
      result = refused("该摇杆模式暂不能迁移");
    }
    // Every successful path has already continued, so result holds an error here.
    c.refuse(a->line, result.error());
  }
}

// The flick deadzone from FLICK_THRESHOLD when it is the last of the lines that set it. A value
// whose deadzone the profile refuses leaves the line skipped and the deadzone as it was before
// that line.
void flick_threshold(Conversion& c) {
  const JsmAssignment* threshold = c.setting("FLICK_THRESHOLD");
  if (!threshold || c.status_of(*threshold) == "skipped") return;
  // Reads the stick that stick_modes has just chosen, so only that stick's outer deadzone competes
  // with the threshold.
  const std::string_view outer = c.profile.gyro.motion.flick.stick == records::Stick::left
                                     ? "LEFT_STICK_DEADZONE_OUTER"
                                     : "RIGHT_STICK_DEADZONE_OUTER";
  for (const std::string_view slot : {std::string_view("FLICK_DEADZONE_ANGLE"), outer}) {
    const JsmAssignment* other = c.setting(slot);
    // A later line that took effect wins over the threshold; a skipped one does not count,
    // wherever it stands.
    if (other && c.status_of(*other) != "skipped" && other->line > threshold->line) return;
  }
  const auto value = parse_single_number(threshold->value);
  if (!value) return;  // it was read when the line was converted
  const Check result = try_change(c, [&](Profile& p) -> Check {
    // The threshold counts from the centre and the deadzone from the rim, so 0.9 becomes 0.1.
    p.gyro.motion.flick.deadzone = 1.0f - *value;
    return {};
  });
  if (result) return;
  c.refuse(threshold->line, result.error());
  const float before = c.flick_deadzone_before_threshold;
  (void)try_change(c, [&](Profile& p) -> Check {
    p.gyro.motion.flick.deadzone = before;
    return {};
  });
}

// Judges the line by what stick_modes really applied. When an AIM stick was converted neither
// branch runs and the status set earlier stays.
void stick_sens_status(Conversion& c) {
  const JsmAssignment* sens = c.setting("STICK_SENS");
  if (!sens) return;
  const auto& flick = c.profile.gyro.motion.flick;
  const bool any_aim =
      setting_value(c, "LEFT_STICK_MODE") == "AIM" || setting_value(c, "RIGHT_STICK_MODE") == "AIM";
  // Looking at the requested modes as well separates a line that never mattered from one whose AIM
  // stick was refused: the first is ignored, the second skipped.
  if (flick.enabled && !any_aim) {
    c.set(sens->line, "ignored", "STICK_SENS 仅影响 AIM 摇杆瞄准");
  } else if (!flick.stick_aim) {
    c.skip(sens->line, "未转换对应的 AIM 摇杆瞄准模式，灵敏度未应用");
  }
}

void flick_stick_output(Conversion& c) {
  const JsmAssignment* line = c.setting("FLICK_STICK_OUTPUT");
  if (!line) return;
  const Check result = try_change(c, [&](Profile& p) -> Check {
    std::optional<records::GyroOutput> output;
    if (line->value == "MOUSE") output = records::GyroOutput::mouse;
    if (line->value == "RIGHT_STICK" && p.virtual_gamepad != GamepadTarget::none) {
      output = records::GyroOutput::right_stick;
    }
    if (!output) return refused("拨动需要鼠标或已启用的虚拟右摇杆");
    // The gyro and the flick share one output field. Only a flick without gyro may choose it
    // freely; otherwise the line must agree with the current output. With the gyro on mouse, MOUSE
    // converts without a change and RIGHT_STICK is refused.
    if (p.gyro.motion.flick.enabled && !p.gyro.enabled && !c.gyro_warning) {
      p.gyro.output = *output;
    } else if (*output != p.gyro.output || c.gyro_warning) {
      return refused("体感和拨动需要使用同一个输出目标");
    }
    return {};
  });
  if (result) {
    c.set(line->line, "converted", "已转换");
  } else {
    c.refuse(line->line, result.error());
  }
}

// Completes the smoothing group once at least one of its lines took effect. If GYRO_SMOOTH_TIME
// alone converted, its value stays and the other three get defaults; if none did, the fields
// remain as they are.
void smoothing_defaults(Conversion& c) {
  static constexpr std::array<std::string_view, 4> kSmoothing{
      "GYRO_SMOOTH_TIME", "GYRO_SMOOTH_THRESHOLD", "GYRO_SMOOTHING_DECAY", "ONE_EURO_FILTER"};
  const bool any = std::any_of(kSmoothing.begin(), kSmoothing.end(), [&](std::string_view slot) {
    const JsmAssignment* a = c.setting(slot);
    return a && (c.status_of(*a) == "converted" || c.status_of(*a) == "approximate");
  });
  if (!any) return;
  auto& r = c.profile.gyro.jsm_response;
  if (!r.smooth_time_ms) r.smooth_time_ms = 125.0f;
  if (!r.smooth_threshold_dps) r.smooth_threshold_dps = 0.0f;
  if (!r.decay_smoothing) r.decay_smoothing = false;
  if (!r.one_euro) r.one_euro = false;
}

// Bindings already present are kept, including the list from which convert_virtual_controller
// removed the aiming stick.
void standard_bindings(Conversion& c) {
  if (c.profile.virtual_gamepad != GamepadTarget::none && !c.profile.gamepad_bindings) {
    c.profile.gamepad_bindings = records::default_gamepad_bindings(c.profile.virtual_gamepad);
  }
}

}  // namespace

// The order matters: stick_modes fills the flick record that the next three steps read. The
// smoothing step looks only at line statuses and its own fields.
void convert_stick_modes(Conversion& c) {
  stick_modes(c);
  flick_threshold(c);
  stick_sens_status(c);
  flick_stick_output(c);
  smoothing_defaults(c);
  standard_bindings(c);
}

}  // namespace pivora::desktop::jsm_import
