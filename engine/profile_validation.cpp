#include "engine/profile_validation.h"

#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "codec/float_format.h"
#include "codec/utf8.h"
#include "engine/bezier.h"
#include "engine/bindings.h"
#include "engine/gamepad_bindings.h"
#include "engine/layers.h"
#include "engine/motion_config.h"
#include "engine/record_names.h"
#include "engine/stick_response.h"
#include "records/profile_io.h"
#include "records/record_tables.h"

namespace pivora::engine {

namespace {

bool not_negative_at_most(float v, float max) {
  return v >= 0.0f && v <= max;
}

constexpr std::string_view kChordWait = "组合等待时间需为 0–500 ms";
constexpr std::string_view kTiming = "动作触发时间需为 10–5000 ms，连发周期需为 20–2000 ms";
constexpr std::string_view kThreshold = "动作触发阈值必须在 0–1 之间（不含 1）";
constexpr std::string_view kNeedsPad = "当前体感模式或动作需要选择虚拟手柄输出";
constexpr std::string_view kRightStickNeedsPad =
    "体感输出到右摇杆需要选择虚拟 Xbox 360 或 DualShock 4";

// What actions and gamepad bindings share: chord wait, timing and threshold.
template <class R>
Check check_timing(const R& r) {
  if (r.chord_wait_ms > 500) return refuse(std::string(kChordWait));
  if (r.trigger_ms < 10 || r.trigger_ms > 5000 ||
      (r.turbo_ms && (*r.turbo_ms < 20 || *r.turbo_ms > 2000))) {
    return refuse(std::string(kTiming));
  }
  if (!in_range_open(r.threshold, 0.0f, 1.0f)) return refuse(std::string(kThreshold));
  return {};
}

bool is_stick_output(std::string_view output) {
  return output == "left_stick" || output == "right_stick";
}

Check check_gamepad_bindings(const std::vector<GamepadBinding>& bindings) {
  if (bindings.size() > 64) return refuse("每个配置最多支持 64 条手柄映射");
  std::array<bool, 4> analog_seen{};
  constexpr std::array<std::string_view, 4> kAnalogOutputs = {"left_stick", "right_stick",
                                                              "left_trigger", "right_trigger"};
  for (const GamepadBinding& b : bindings) {
    if (auto r = check_timing(b); !r) return r;
    if (is_analog_binding(b) &&
        (b.trigger != Trigger::down || b.turbo_ms || b.toggle || b.allow_simultaneous)) {
      return refuse("模拟摇杆和扳机行程映射需要使用按住方式");
    }
    if (is_stick_output(b.output)) {
      if (!is_stick_output(b.input)) return refuse("虚拟摇杆需要绑定实体摇杆");
    } else if (!digital_pad_output(b.output) || !parse_input_chord(b.input)) {
      return refuse("手柄映射的输入或输出无效");
    }
    for (std::size_t i = 0; i < kAnalogOutputs.size(); ++i) {
      if (b.output != kAnalogOutputs[i]) continue;
      if (analog_seen[i]) return refuse("同一个虚拟摇杆或扳机只能绑定一条映射");
      analog_seen[i] = true;
    }
  }
  return {};
}

Check check_trigger_stages(const TriggerStagesConfig& t) {
  if (t.left_mode.kind == JsmTriggerMode::Kind::pad ||
      t.right_mode.kind == JsmTriggerMode::Kind::pad) {
    return refuse("双段扳机模式不支持改变虚拟扳机的输出方向");
  }
  if (!(t.soft_threshold == -1.0f || in_range_open(t.soft_threshold, 0.0f, 1.0f))) {
    return refuse("轻拉阈值必须在 0–1 之间（不含 1），或为 -1 表示随扳机移动触发");
  }
  if (!in_range(t.skip_delay_ms, 0.0f, 5000.0f)) {
    return refuse("快速全拉时间窗必须在 0–5000 毫秒之间");
  }
  return {};
}

Check check_feedback(const FeedbackConfig& f) {
  if (f.audio_haptics_enabled &&
      (f.dualsense_bt_haptics || f.dualsense_triggers || f.dualsense_speaker)) {
    return refuse("请选择与实体手柄型号匹配的反馈模式");
  }
  if (!in_range(f.audio_haptics_gain, 0.0f, 2.0f)) {
    return refuse("Audio haptics gain must be between 0 and 2");
  }
  if (!in_range(f.rumble_gain, 0.0f, 2.0f)) return refuse("震动强度必须在 0–2 之间");
  return {};
}

Check check_stick_zones(const StickZones& z) {
  if (!in_range(z.left_outer, 0.1f, 1.0f) || !in_range(z.right_outer, 0.1f, 1.0f) ||
      !in_range(z.hysteresis, 0.0f, 0.2f) ||
      !(z.hysteresis < std::min(z.left_outer, z.right_outer))) {
    return refuse("摇杆外圈阈值或回差无效");
  }
  return {};
}

Check check_action(const Action& a) {
  if (auto r = check_timing(a); !r) return r;
  const auto outputs = parse_output_chord(a.output);
  if (codec::trim_white_space(a.name).empty() || !parse_input_chord(a.input) || !outputs) {
    return refuse(fmt::format(
        "Invalid action: {}; use a supported input and key:SPACE / mouse:left style output",
        action_debug_text(a)));
  }
  if (a.repeat_ms &&
      (*a.repeat_ms < 20 || *a.repeat_ms > 2000 || !has_wheel_output(outputs->view()))) {
    return refuse("滚轮连续滚动间隔需为 20–2000 ms，且输出中需包含滚轮：" + a.name);
  }
  return {};
}

// With `before` (the gyro of a profile that passes), the checks of members equal in both pass
// again and are skipped; the others run in their order.
Check check_virtual_controller_need(const Profile& p, const Gyro* before) {
  const Gyro& g = p.gyro;
  auto changed = [&](auto member) { return before == nullptr || !(before->*member == g.*member); };
  const bool none = p.virtual_gamepad == GamepadTarget::none;
  if (g.output == GyroOutput::ds4_imu && p.virtual_gamepad != GamepadTarget::dualshock_4) {
    return refuse("传感器直通需要选择虚拟 DualShock 4");
  }
  if (g.output == GyroOutput::dualsense_imu && p.virtual_gamepad != GamepadTarget::dualsense) {
    return refuse("DualSense 传感器直通需要选择虚拟 DualSense（PS5）");
  }
  if (g.enabled && g.output == GyroOutput::mouse && g.motion.mode != MotionMode::pointer) {
    return refuse("姿态控制和体感旋转模式需要选择虚拟右摇杆输出");
  }
  if (changed(&Gyro::motion)) {
    if (auto r = validate_motion_config(g.motion); !r) return r;
  }
  if (changed(&Gyro::acceleration)) {
    if (auto r = validate_gyro_acceleration(g.acceleration); !r) return r;
  }
  if (changed(&Gyro::jsm_response)) {
    if (auto r = validate_jsm_response(g.jsm_response); !r) return r;
  }
  if (g.right_stick_curve && changed(&Gyro::right_stick_curve)) {
    if (auto r = validate_right_stick_curve(*g.right_stick_curve); !r) return r;
  }
  if (changed(&Gyro::ds4_imu_filter)) {
    if (auto r = validate_imu_filter(g.ds4_imu_filter.smoothing_ms, g.ds4_imu_filter.noise_gate);
        !r) {
      return r;
    }
  }
  bool stick_motion = g.motion.mode != MotionMode::pointer;
  for (const TurnBinding& t : g.motion.turns) {
    stick_motion =
        stick_motion || t.output == AimOutput::right_stick || t.output == AimOutput::both;
  }
  const bool pad_motion = has_pad_output(g.motion.bindings);
  if (g.enabled) {
    if (stick_motion && none) return refuse(std::string(kNeedsPad));
    if (!stick_motion && pad_motion && none) return refuse(std::string(kNeedsPad));
    if (!stick_motion && g.output == GyroOutput::right_stick && none) {
      return refuse(std::string(kRightStickNeedsPad));
    }
  } else if (g.output == GyroOutput::right_stick && g.motion.flick.standalone &&
             (g.motion.flick.stick_aim || g.motion.flick.enabled) && none) {
    return refuse(std::string(kRightStickNeedsPad));
  }
  return {};
}

Check check_stick_mouse(const StickMouse& s) {
  if ((s.stick != "right" && s.stick != "left") || !in_range(s.speed, 1.0f, 10000.0f) ||
      !in_range_open(s.deadzone, 0.0f, 0.95f) || !in_range(s.exponent, 1.0f, 4.0f)) {
    return refuse("摇杆鼠标参数无效");
  }
  if (s.response_points) {
    const auto& points = *s.response_points;
    if (auto r = validate_control_points("摇杆鼠标响应曲线", points, 1, 1); !r) return r;
    if (points.empty() || points.front() != FloatPair{0.0f, 0.0f} ||
        points.back() != FloatPair{1.0f, 1.0f}) {
      return refuse("摇杆鼠标响应的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。");
    }
  }
  if (!s.response_bezier.empty() || s.response_model == CurveModel::bezier) {
    return validate_bezier_curve(BezierKind::stick_mouse, s.response_bezier);
  }
  return {};
}

Check check_gyro_inputs(const Gyro& g) {
  if (g.activation == "always") {
    if (g.activation_mode == GyroActivationMode::toggle) {
      return refuse("按键切换体感需要指定开启按键");
    }
  } else if (!lookup_input_name(g.activation)) {
    return refuse("Unknown gyro activation: " + g.activation);
  }
  if (g.pause_input && (!lookup_input_name(*g.pause_input) || *g.pause_input == g.activation)) {
    return refuse("体感暂停按键必须有效，并与开启按键不同");
  }
  const struct {
    std::string_view key;
    float value, max;
  } limits[] = {{"counts_per_degree", g.counts_per_degree, 10000.0f},
                {"sensitivity", g.sensitivity, 100.0f},
                {"vertical_ratio", g.vertical_ratio, 10.0f}};
  for (const auto& l : limits) {
    if (!(std::isfinite(l.value) && l.value > 0.0f && l.value <= l.max)) {
      return refuse(
          fmt::format("{} must be finite and in (0, {}]", l.key, codec::format_plain_f32(l.max)));
    }
  }
  if (!in_range_open(g.activation_threshold, 0.0f, 1.0f)) {
    return refuse("Invalid gyro activation_threshold");
  }
  return {};
}

}  // namespace

namespace {

// A member's part of the size count, its comma included (the first member's stands for one of
// the braces, so the count is one plus the members' parts).
template <class R, class F>
std::size_t member_size_bound(const R& record, const F& f) {
  bool first = false;
  return codec::json_size_one(record, f, first);
}

// Which members of the profile's text differ between two profiles, by their place among the
// written members.
using ProfileChanges = std::array<bool, codec::field_count<Profile>>;

// The place of a member among the profile's written members.
template <auto Member, std::size_t I = 0>
constexpr std::size_t profile_field() {
  constexpr auto& fields = codec::RecordSpec<Profile>::fields;
  static_assert(I < codec::field_count<Profile>, "not a written member of the profile");
  using F = std::decay_t<decltype(std::get<I>(fields))>;
  if constexpr (!codec::is_ignored<F>::value &&
                std::is_same_v<typename F::value_type Profile::*, decltype(Member)>) {
    if constexpr (std::get<I>(fields).member == Member) {
      return I;
    } else {
      return profile_field<Member, I + 1>();
    }
  } else {
    return profile_field<Member, I + 1>();
  }
}

template <class F>
bool field_differs(const Profile& before, const Profile& after, const F& f) {
  if constexpr (codec::is_ignored<F>::value) {
    return false;
  } else {
    return !(before.*(f.member) == after.*(f.member));
  }
}

ProfileChanges profile_changes(const Profile& before, const Profile& after) {
  ProfileChanges out{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out[I] = field_differs(before, after, std::get<I>(codec::RecordSpec<Profile>::fields))), ...);
  }
  (std::make_index_sequence<codec::field_count<Profile>>{});
  return out;
}

// Whether a member of `p` differs from `before`'s: every member does without `before`; with
// `changes` (found once for both profiles) the members are not compared again.
struct ProfileDiff {
  const Profile& p;
  const Profile* before;
  const ProfileChanges* changes;

  template <auto Member>
  bool changed() const {
    if (before == nullptr) return true;
    if (changes != nullptr) return (*changes)[profile_field<Member>()];
    return !(before->*Member == p.*Member);
  }
};

// The checks of validate_profile in their order. With `before` (a profile that passes them), a
// check whose inputs are the same in `p` passes again and is skipped: the first failure is the
// one the whole validation finds. The size of the text depends on every field: `size_bound`,
// p's size count, comes from profile_size_bound or from the count of `before` and the change.
Check validate_against(const Profile& p, const Profile* before, const ProfileChanges* changes,
                       std::size_t size_bound) {
  const ProfileDiff diff{p, before, changes};
  // The text is written only for a profile whose count is over the limit: the layer validation
  // measures up to 255 profiles in a row, and the legacy import one per converted line.
  if (size_bound > kMaxProfileJsonBytes &&
      codec::RecordIo<Profile>::to_json_text(p).size() > kMaxProfileJsonBytes) {
    return refuse("配置内容超过 256 KiB，请减少脚本或配置层中的重复内容");
  }
  if (diff.changed<&Profile::schema_version>() && p.schema_version != 1) {
    return refuse("Unsupported schema_version; expected 1");
  }
  if (diff.changed<&Profile::name>() &&
      (codec::trim_white_space(p.name).empty() || codec::count_scalars(p.name) > 100)) {
    return refuse("配置名需为 1–100 个字符");
  }
  if (diff.changed<&Profile::input>()) {
    if (auto r = validate_input_config(p.input); !r) return r;
  }
  if (p.gamepad_bindings && diff.changed<&Profile::gamepad_bindings>()) {
    if (auto r = check_gamepad_bindings(*p.gamepad_bindings); !r) return r;
  }
  if (diff.changed<&Profile::trigger_stages>()) {
    if (auto r = check_trigger_stages(p.trigger_stages); !r) return r;
  }
  if (diff.changed<&Profile::feedback>()) {
    if (auto r = check_feedback(p.feedback); !r) return r;
  }
  if (diff.changed<&Profile::touchpad>()) {
    if (auto r = validate_touchpad_speeds(p.touchpad); !r) return r;
  }
  if (diff.changed<&Profile::stick_deadzone>() && !in_range_open(p.stick_deadzone, 0.0f, 0.95f)) {
    return refuse("stick_deadzone must be between 0 and 0.95 (exclusive)");
  }
  if (p.actions.size() > 128) return refuse("每个配置最多支持 128 个动作");
  // Layers are checked on every profile they make with the rest, so a profile with layers has
  // them checked again after any change.
  if (!p.layers.empty() || diff.changed<&Profile::layers>() ||
      diff.changed<&Profile::layer_reset_input>()) {
    if (auto r = validate_layers(p); !r) return r;
  }
  if (diff.changed<&Profile::stick_rebound_ms>() && p.stick_rebound_ms &&
      (*p.stick_rebound_ms < 10 || *p.stick_rebound_ms > 150)) {
    return refuse("摇杆防回弹时间需为 10–150 ms");
  }
  if (diff.changed<&Profile::stick_zones>()) {
    if (auto r = check_stick_zones(p.stick_zones); !r) return r;
  }
  for (std::size_t i = 0; diff.changed<&Profile::actions>() && i < p.actions.size(); ++i) {
    const Action& a = p.actions[i];
    if (before != nullptr && i < before->actions.size() && before->actions[i] == a) continue;
    if (auto r = check_action(a); !r) return r;
  }
  const bool gyro_changed = diff.changed<&Profile::gyro>();
  if (gyro_changed || diff.changed<&Profile::virtual_gamepad>()) {
    if (auto r = check_virtual_controller_need(p, before ? &before->gyro : nullptr); !r) return r;
  }
  if (gyro_changed) {
    if (!in_range(p.gyro.stick_full_scale_dps, 30.0f, 1440.0f)) {
      return refuse("满杆角速度需为 30–1440 °/s");
    }
    if (!in_range(p.gyro.smoothing_ms, 0.0f, 50.0f) ||
        !in_range(p.gyro.noise_threshold, 0.0f, 5.0f)) {
      return refuse("平滑时间需为 0–50 ms，静止抑制需为 0–5 °/s");
    }
  }
  if (diff.changed<&Profile::stick_mouse>()) {
    if (auto r = check_stick_mouse(p.stick_mouse); !r) return r;
  }
  if (gyro_changed) return check_gyro_inputs(p.gyro);
  return {};
}

}  // namespace

std::size_t profile_size_bound(const Profile& p) {
  return std::apply(
      [&](const auto&... f) { return (std::size_t{1} + ... + member_size_bound(p, f)); },
      codec::RecordSpec<Profile>::fields);
}

namespace {

// Whether a member is a record written as an object of its own members, whose count can follow
// the members of it that differ.
template <class F>
constexpr bool is_object_member() {
  if constexpr (codec::is_ignored<F>::value) {
    return false;
  } else {
    using T = typename F::value_type;
    if constexpr (codec::Record<T>) {
      return std::is_same_v<typename F::codec, codec::Codec<T>> && !codec::is_tuple_record<T>();
    } else {
      return false;
    }
  }
}

template <class R, class F>
bool member_written(const R& record, const F& f) {
  if constexpr (codec::is_ignored<F>::value) {
    return false;
  } else {
    return f.omit == nullptr || !f.omit(record.*(f.member));
  }
}

// What the members of `after` that differ from `before`'s count less what they counted there,
// modulo 2^64 (counts only ever meet as sums). A member written in both that is an object counts
// by its own members that differ in the same way. `written_changed` is set when a member is
// written in one and not in the other.
template <class R>
std::size_t members_size_change(const R& before, const R& after, bool& written_changed);

// The same for one object value: an object with no member written counts one more than its
// members' parts, for the brace the first member's part stands for.
template <class R>
std::size_t object_size_change(const R& before, const R& after) {
  bool written_changed = false;
  std::size_t change = members_size_change(before, after, written_changed);
  if (written_changed) {
    auto none_written = [](const R& r) {
      return std::apply([&](const auto&... f) { return (true && ... && !member_written(r, f)); },
                        codec::RecordSpec<R>::fields);
    };
    change += std::size_t{none_written(after)} - std::size_t{none_written(before)};
  }
  return change;
}

// The change of one member that differs.
template <class R, class F>
std::size_t member_size_change(const R& before, const R& after, const F& f, bool& written_changed) {
  if constexpr (codec::is_ignored<F>::value) {
    return 0;
  } else {
    const bool was = member_written(before, f);
    const bool is = member_written(after, f);
    if constexpr (is_object_member<F>()) {
      if (was && is) return object_size_change(before.*(f.member), after.*(f.member));
    }
    written_changed = written_changed || was != is;
    return member_size_bound(after, f) - member_size_bound(before, f);
  }
}

template <class R>
std::size_t members_size_change(const R& before, const R& after, bool& written_changed) {
  std::size_t change = 0;
  auto one = [&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (!codec::is_ignored<F>::value) {
      if (before.*(f.member) == after.*(f.member)) return;
      change += member_size_change(before, after, f, written_changed);
    }
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, codec::RecordSpec<R>::fields);
  return change;
}

// The count of `after` from `before`'s and the members that differ. The profile's own count is
// one plus its members' parts (it always writes a member).
std::size_t size_bound_after(const Profile& before, std::size_t before_size, const Profile& after,
                             const ProfileChanges& changes) {
  std::size_t size = before_size;
  bool written_changed = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((changes[I]
          ? (size += member_size_change(
                 before, after, std::get<I>(codec::RecordSpec<Profile>::fields), written_changed))
          : size),
     ...);
  }
  (std::make_index_sequence<codec::field_count<Profile>>{});
  return size;
}

}  // namespace

// Members that compare equal count the same: numbers count their longest form whatever their
// value, and the rest count what they hold.
std::size_t profile_size_bound_after(const Profile& before, std::size_t before_size,
                                     const Profile& after) {
  return size_bound_after(before, before_size, after, profile_changes(before, after));
}

Check validate_profile(const Profile& p) {
  return validate_against(p, nullptr, nullptr, profile_size_bound(p));
}

Check validate_profile(const Profile& p, std::size_t size_bound) {
  return validate_against(p, nullptr, nullptr, size_bound);
}

Check validate_profile_change(const Profile& before, const Profile& after) {
  const ProfileChanges changes = profile_changes(before, after);
  return validate_against(after, &before, &changes, profile_size_bound(after));
}

Check validate_profile_change(const Profile& before, std::size_t before_size, const Profile& after,
                              std::size_t& after_size) {
  const ProfileChanges changes = profile_changes(before, after);
  after_size = size_bound_after(before, before_size, after, changes);
  return validate_against(after, &before, &changes, after_size);
}

Check validate_input_config(const InputConfig& in) {
  for (const auto* overlap : {&in.lstick_overlap_degrees, &in.rstick_overlap_degrees}) {
    if (*overlap && !in_range(**overlap, 0.0f, 90.0f)) {
      return refuse("摇杆斜向重叠角度必须在 0–90 度之间");
    }
  }
  for (const auto* deadzone : {&in.deadzone_left, &in.deadzone_right}) {
    if (*deadzone && !in_range_open(**deadzone, 0.0f, 0.95f)) {
      return refuse("摇杆输入死区必须在 0–0.95 之间（不含 0.95）");
    }
  }
  for (float v :
       {in.lstick_center[0], in.lstick_center[1], in.rstick_center[0], in.rstick_center[1]}) {
    if (!in_range(v, -1.0f, 1.0f)) return refuse("摇杆中心偏移必须为 -1–1 的有限数值");
  }
  for (const auto* radial : {&in.lstick_radial, &in.rstick_radial}) {
    // in_range with finite limits, without a branch per value: NaN and the infinities fail a
    // comparison with a finite limit.
    bool ok = radial->size() == 72;
    for (float v : *radial) ok &= (v >= 0.05f) & (v <= 20.0f);
    if (!ok) return refuse("摇杆圆周校准需要 72 个 0.05–20 的有限倍率");
  }
  for (const auto& [min, max] :
       {std::pair{in.ltrig_min, in.ltrig_max}, std::pair{in.rtrig_min, in.rtrig_max}}) {
    if (!(std::isfinite(min) && min >= 0.0f && std::isfinite(max) && max <= 1.0f &&
          max - min >= 0.01f)) {
      return refuse("扳机校准范围必须在 0–1 之内，最大值需至少高出最小值 0.01");
    }
  }
  if (!not_negative_at_most(in.ltrig_digital_threshold, 1.0f) ||
      !not_negative_at_most(in.rtrig_digital_threshold, 1.0f)) {
    return refuse("扳机数字阈值必须在 0–1 之间");
  }
  if (!in_range(in.trig_hysteresis, 0.0f, 0.5f)) return refuse("扳机回差必须在 0–0.5 之间");
  if (!in_range(in.trig_debounce_ms, 4.0f, 5000.0f)) {
    return refuse("扳机松开防抖时间必须在 4–5000 毫秒之间");
  }
  return {};
}

Check validate_touchpad_speeds(const TouchpadConfig& t) {
  if (!in_range(t.pointer_speed, 0.1f, 5.0f) || !in_range(t.scroll_speed, 0.1f, 5.0f)) {
    return refuse("触摸板速度必须在 0.1–5 之间");
  }
  return {};
}

Check validate_imu_filter(float smoothing_ms, float noise_gate) {
  if (!(smoothing_ms >= 0.0f && smoothing_ms <= 120.0f)) {
    return refuse("Sensor smoothing must be between 0 and 120 ms");
  }
  if (!(noise_gate >= 0.0f && noise_gate <= 5.0f)) {
    return refuse("Sensor noise gate must be between 0 and 5");
  }
  return {};
}

}  // namespace pivora::engine
