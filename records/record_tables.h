/*
 * Describes the profile records to the generic codec as compile-time data, so that one table
 * serves reading, writing and the lists of expected names in error messages. Each record gets a
 * RecordSpec with a tuple that ties a key to a member and, where needed, to a rule for leaving the
 * key out when writing; each enumeration gets an EnumSpec with its names. Nested records are
 * reached through the type of the member, so the Profile table at the end leads to the others it
 * contains. The order of the entries matters: it is the order of keys in JSON text and in the
 * messages about unknown fields. Three value forms have hand-written codecs that are only declared
 * here.
 */
#pragma once

// The declarations of the profile records for the codec: one key table per record, one name
// list per enumeration, and the few value forms that no generic codec covers. Included only by
// the translation units that instantiate the readers and writers; users include profile_io.h.

#include <array>
#include <string_view>

#include "codec/record.h"
#include "records/profile.h"

namespace pivora::codec {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Enumerations

#define PIVORA_ENUM_SPEC(Type, TypeName, ...)               \
  template <>                                               \
  struct EnumSpec<pivora::records::Type> {                  \
    static constexpr std::string_view type_name = TypeName; \
    static constexpr std::array names = {__VA_ARGS__};      \
  }

// An entry carries a name and no enumerator, so position is all that ties the two together: the
// names must stand in the order in which the enumeration declares its values. The sv suffix is
// needed too, because without it the array would be deduced with elements of type const char*
// instead of string_view.
PIVORA_ENUM_SPEC(Trigger, "enum Trigger", "down"sv, "short"sv, "long"sv, "double"sv, "on_press"sv,
                 "on_release"sv);
// Not interchangeable with AimOutput below, although both have mouse and right_stick: this list
// adds the two imu targets, the other one adds both.
PIVORA_ENUM_SPEC(GyroOutput, "enum GyroOutput", "mouse"sv, "right_stick"sv, "ds4_imu"sv,
                 "dualsense_imu"sv);
// Serves only to check the value of the old aim_engine key in the gyro table; no member holds the
// result.
PIVORA_ENUM_SPEC(LegacyAimEngine, "enum LegacyAimEngine", "jsm"sv, "pivora"sv);
PIVORA_ENUM_SPEC(TimestampSource, "enum TimestampSource", "host"sv, "sensor"sv);
PIVORA_ENUM_SPEC(GyroActivationMode, "enum GyroActivationMode", "hold"sv, "toggle"sv);
// The same two names as GyroActivationMode, but a separate enumeration and so a separate entry
// with its own type name.
PIVORA_ENUM_SPEC(LayerMode, "enum LayerMode", "hold"sv, "toggle"sv);
PIVORA_ENUM_SPEC(Curve, "enum Curve", "linear"sv, "natural"sv, "power"sv, "quadratic"sv,
                 "sigmoid"sv, "jump"sv, "custom"sv, "bezier"sv);
PIVORA_ENUM_SPEC(Space, "enum Space", "pitch_yaw"sv, "pitch_roll"sv, "yaw_plus_roll"sv, "player"sv,
                 "player_lean"sv, "world"sv, "world_lean"sv);
PIVORA_ENUM_SPEC(MotionMode, "enum MotionMode", "pointer"sv, "steering"sv, "stick_rotation"sv);
PIVORA_ENUM_SPEC(Smoothing, "enum Smoothing", "ema"sv, "decay"sv, "one_euro"sv);
PIVORA_ENUM_SPEC(Stick, "enum Stick", "right"sv, "left"sv);
PIVORA_ENUM_SPEC(Suppress, "enum Suppress", "full"sv, "deadzone"sv, "off"sv);
PIVORA_ENUM_SPEC(FlickSnap, "enum FlickSnap", "none"sv, "four"sv, "eight"sv);
PIVORA_ENUM_SPEC(EdgeMode, "enum EdgeMode", "off"sv, "ramp"sv, "momentum"sv, "both"sv);
// Used for the output of a turn, where "keyboard" is refused with these three names listed in this
// order.
PIVORA_ENUM_SPEC(AimOutput, "enum AimOutput", "mouse"sv, "right_stick"sv, "both"sv);
// Adds turbo to the hold and toggle of the activation modes, so the three lists cannot be merged.
PIVORA_ENUM_SPEC(BindingMode, "enum BindingMode", "hold"sv, "toggle"sv, "turbo"sv);
// Records that choose a curve model leave the key out while it is points, so in written profiles
// normally only bezier is seen.
PIVORA_ENUM_SPEC(CurveModel, "enum CurveModel", "points"sv, "bezier"sv);
PIVORA_ENUM_SPEC(StickDirections, "enum StickDirections", "axis_threshold"sv, "eight_way"sv);
PIVORA_ENUM_SPEC(Stage, "enum Stage", "raw_gyro"sv, "before_builtin"sv, "after_builtin"sv);

#undef PIVORA_ENUM_SPEC

// GamepadTarget has a name list but is read by its own untagged codec below.
inline constexpr std::array kGamepadTargetNames = {"none"sv, "xbox_360"sv, "dualshock_4"sv,
                                                   "dualsense"sv};

// The seven names without data come first and pad, the only one that carries a number, comes last.
inline constexpr std::array kJsmTriggerModeNames = {
    "no_full"sv,  "no_skip"sv,     "no_skip_exclusive"sv, "must_skip"sv,
    "may_skip"sv, "must_skip_r"sv, "may_skip_r"sv,        "pad"sv};

// ---------------------------------------------------------------------------------------------
// Value forms of their own

// virtual_gamepad: a target name, or (from old profiles) a boolean: false is none, true is
// xbox_360; on the JSON sources also a one-member object whose value is null. Anything else fails
// with one message that does not say which form was meant.
struct GamepadTargetCodec {
  // Reading true gives xbox_360, the same value as the name does, and which form was used is not
  // remembered. A profile read from an old boolean is therefore written back with a name.
  static Status read(const Node& node, records::GamepadTarget& out, const Context& ctx);
  static void write_json(std::string& out, records::GamepadTarget value);
  static Node to_node(records::GamepadTarget value);
};

// JsmTriggerMode: the seven values without data by name (or a one-entry table/object), and
// pad only in the one-entry form with its number: {pad = n} / {"pad": n}.
struct JsmTriggerModeCodec {
  // Two shapes lead to one type: "no_skip" reads as a plain name, {"pad": 3} as the pad mode with
  // the number 3. The writers have to keep that split, since a bare "pad" would lose its number
  // and could not be read back.
  static Status read(const Node& node, records::JsmTriggerMode& out, const Context& ctx);
  static void write_json(std::string& out, const records::JsmTriggerMode& value);
  static Node to_node(const records::JsmTriggerMode& value);
};

// Choosing the codec by type lets the trigger stage fields use plain field(). GamepadTarget has no
// such specialisation, which is why its entry in the Profile table names its codec explicitly.
template <>
struct Codec<records::JsmTriggerMode> : JsmTriggerModeCodec {};

// A layer's settings: any table, read into a JSON object (a date-time becomes an object with
// the one private key holding its text) and normalised: legacy gyro keys are removed.
struct LayerSettingsCodec {
  // Because the settings are normalised while they are read, what is written later can differ from
  // the text the user gave. A second read of the written form must change nothing more, or the
  // round trip would not be stable.
  static Status read(const Node& node, JsonObject& out, const Context& ctx);
  static void write_json(std::string& out, const JsonObject& value);
  static Node to_node(const JsonObject& value);
};

// The choice goes by type alone, so a JsonObject member added to any other record would get the
// same treatment, including the removal of gyro keys.
template <>
struct Codec<JsonObject> : LayerSettingsCodec {};

// ---------------------------------------------------------------------------------------------
// Records

namespace records_detail {
using namespace pivora::records;

// Like the two functions below, this is a rule for writing: true leaves the key out, and reading
// then fills in the default. It has no effect on which keys a reader accepts.
inline bool jsm_response_default(const JsmResponse& v) {
  return v.is_default();
}
// A filter for which this holds is not written at all and comes back as the default one, so values
// survive a round trip only if is_off() is true for nothing but the default.
inline bool imu_filter_off(const ImuFilter& v) {
  return v.is_off();
}
// Relies on points being the default of each member it is used for; with another default, a chosen
// points model would be left out and read back as something else.
inline bool curve_model_points(const CurveModel& v) {
  return v == CurveModel::points;
}
}  // namespace records_detail

template <>
struct RecordSpec<records::ResponsePoint> {
  using R = records::ResponsePoint;
  static constexpr std::string_view type_name = "tuple struct ResponsePoint";
  // Makes the record an array instead of a table: a point is written as [x, y, exponent], and the
  // names "0", "1" and "2" below are positions, not keys.
  static constexpr bool tuple = true;
  // A profile document may leave a straight segment's exponent out; engine commands and JSON
  // text give all three numbers.
  static constexpr auto fields = std::make_tuple(required("0", &R::x), required("1", &R::y),
                                                 required_in_messages("2", &R::exponent));
};

// The three required entries have no default, so a document without one of them is refused.
// Entries made with field() keep the default of the member when the key is missing. The two
// optional times are left out when unset, so that unset stays different from a set 0.
template <>
struct RecordSpec<records::Action> {
  using R = records::Action;
  static constexpr std::string_view type_name = "struct Action";
  static constexpr auto fields = std::make_tuple(
      required("name", &R::name), required("input", &R::input), required("output", &R::output),
      field("toggle", &R::toggle), field("threshold", &R::threshold),
      field("repeat_ms", &R::repeat_ms, &omit_absent<std::uint32_t>), field("trigger", &R::trigger),
      field("trigger_ms", &R::trigger_ms), field("sustain", &R::sustain),
      field("turbo_ms", &R::turbo_ms, &omit_absent<std::uint32_t>),
      field("allow_simultaneous", &R::allow_simultaneous),
      field("chord_wait_ms", &R::chord_wait_ms));
};

// Close to Action but without name and repeat_ms, so an action copied here with either key is
// refused as having an unknown field. A new key meant for both records has to be added to both
// tables.
template <>
struct RecordSpec<records::GamepadBinding> {
  using R = records::GamepadBinding;
  static constexpr std::string_view type_name = "struct GamepadBinding";
  static constexpr auto fields = std::make_tuple(
      required("input", &R::input), required("output", &R::output), field("toggle", &R::toggle),
      field("threshold", &R::threshold), field("trigger", &R::trigger),
      field("trigger_ms", &R::trigger_ms), field("sustain", &R::sustain),
      field("turbo_ms", &R::turbo_ms, &omit_absent<std::uint32_t>),
      field("allow_simultaneous", &R::allow_simultaneous),
      field("chord_wait_ms", &R::chord_wait_ms));
};

// An unset exit_input is left out, not written as null. The settings go through LayerSettingsCodec
// because of their type, so this entry needs no codec of its own, and keys inside them are not
// checked against a record table here.
template <>
struct RecordSpec<records::Layer> {
  using R = records::Layer;
  static constexpr std::string_view type_name = "struct Layer";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("input", &R::input),
      field("activation_mode", &R::activation_mode),
      field("exit_input", &R::exit_input, &omit_absent<std::string>),
      field("activation_threshold", &R::activation_threshold),
      field("activation_hysteresis", &R::activation_hysteresis), field("settings", &R::settings),
      field("actions", &R::actions), field("disabled_inputs", &R::disabled_inputs));
};

template <>
struct RecordSpec<records::PadShortcut> {
  using R = records::PadShortcut;
  static constexpr std::string_view type_name = "struct PadShortcut";
  // The only table in this header that sets this. A key that is not listed is passed over here,
  // whereas a Profile with such a key is refused.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("input", &R::input), required("target", &R::target));
};

// The entries with omit_absent are optionals: unset is a state of its own and is not the same as 0
// or false. The template argument is the type inside the optional and must match the member, for
// example std::uint8_t for the two axes.
template <>
struct RecordSpec<records::JsmResponse> {
  using R = records::JsmResponse;
  static constexpr std::string_view type_name = "struct JsmResponse";
  // These keys appear only when the whole record differs from its default, because the gyro table
  // leaves out a default jsm_response altogether.
  static constexpr auto fields =
      std::make_tuple(field("auto_calibrate_gyro", &R::auto_calibrate_gyro),
                      field("mouse_x_axes", &R::mouse_x_axes, &omit_absent<std::uint8_t>),
                      field("mouse_y_axes", &R::mouse_y_axes, &omit_absent<std::uint8_t>),
                      field("smooth_time_ms", &R::smooth_time_ms, &omit_absent<float>),
                      field("smooth_threshold_dps", &R::smooth_threshold_dps, &omit_absent<float>),
                      field("decay_smoothing", &R::decay_smoothing, &omit_absent<bool>),
                      field("one_euro", &R::one_euro, &omit_absent<bool>),
                      field("cutoff_recovery_dps", &R::cutoff_recovery_dps),
                      field("right_undeadzone_inner", &R::right_undeadzone_inner),
                      field("right_undeadzone_outer", &R::right_undeadzone_outer),
                      field("right_unpower", &R::right_unpower));
};

// A curve with the points model, no Bézier points and linearize_stick off is written with just
// enabled and points. An empty points list is still written, since that entry has no rule.
template <>
struct RecordSpec<records::RightStickCurve> {
  using R = records::RightStickCurve;
  static constexpr std::string_view type_name = "struct RightStickCurve";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), field("linearize_stick", &R::linearize_stick, &omit_false),
      field("points", &R::points), field("model", &R::model, &records_detail::curve_model_points),
      field("bezier_points", &R::bezier_points, &omit_empty<std::vector<records::FloatPair>>));
};

// The parameters of the different curves stand side by side and curve selects among them. They are
// written whichever curve is chosen, so switching to another curve and back does not lose the
// numbers; only an empty bezier_points is left out.
template <>
struct RecordSpec<records::GyroAcceleration> {
  using R = records::GyroAcceleration;
  static constexpr std::string_view type_name = "struct GyroAcceleration";
  static constexpr auto fields = std::make_tuple(
      field("fast_multiplier", &R::fast_multiplier), field("start_dps", &R::start_dps),
      field("full_dps", &R::full_dps), field("curve", &R::curve),
      field("natural_half", &R::natural_half), field("power_reference", &R::power_reference),
      field("power_exponent", &R::power_exponent), field("sigmoid_mid", &R::sigmoid_mid),
      field("sigmoid_width", &R::sigmoid_width), field("jump_width", &R::jump_width),
      field("points", &R::points),
      field("bezier_points", &R::bezier_points, &omit_empty<std::vector<records::FloatPair>>));
};

// Is itself written without omissions; the entry ds4_imu_filter in the gyro table decides whether
// the record appears at all.
template <>
struct RecordSpec<records::ImuFilter> {
  using R = records::ImuFilter;
  static constexpr std::string_view type_name = "struct ImuFilter";
  static constexpr auto fields =
      std::make_tuple(field("smoothing_ms", &R::smoothing_ms), field("noise_gate", &R::noise_gate),
                      field("use_custom_filters", &R::use_custom_filters));
};

// No key is required, so a filter given in part reads with defaults for the rest. Parameters are
// looked up by name, such as window in the test profile, and those names are not listed or checked
// in this table.
template <>
struct RecordSpec<records::FilterConfig> {
  using R = records::FilterConfig;
  static constexpr std::string_view type_name = "struct FilterConfig";
  static constexpr auto fields = std::make_tuple(
      field("api_version", &R::api_version), field("id", &R::id), field("name", &R::name),
      field("enabled", &R::enabled), field("requires_accel", &R::requires_accel),
      field("stage", &R::stage), field("source", &R::source), field("params", &R::params));
};

// Mode off does not shorten the record: the other values are still written, so they are there
// again when the mode is turned back on.
template <>
struct RecordSpec<records::Edge> {
  using R = records::Edge;
  static constexpr std::string_view type_name = "struct Edge";
  static constexpr auto fields = std::make_tuple(
      field("mode", &R::mode), field("zone", &R::zone), field("blend", &R::blend),
      field("ramp", &R::ramp), field("max_dps", &R::max_dps), field("momentum", &R::momentum),
      field("decay_s", &R::decay_s), field("gyro_keep", &R::gyro_keep),
      field("horizontal_only", &R::horizontal_only));
};

// The key stick takes the names right and left in lower case, from the Stick enumeration, and each
// entry falls back to the default of its member.
template <>
struct RecordSpec<records::Rotation> {
  using R = records::Rotation;
  static constexpr std::string_view type_name = "struct Rotation";
  static constexpr auto fields =
      std::make_tuple(field("stick", &R::stick), field("sensitivity", &R::sensitivity),
                      field("deadzone", &R::deadzone), field("smooth_ms", &R::smooth_ms),
                      field("relative", &R::relative), field("return_ms", &R::return_ms),
                      field("takeover", &R::takeover), field("takeover_dps", &R::takeover_dps),
                      field("outer", &R::outer));
};

template <>
struct RecordSpec<records::Flick> {
  using R = records::Flick;
  static constexpr std::string_view type_name = "struct Flick";
  // The entry for output has no member behind it: SkipAny accepts a value of any shape and drops
  // it. Removing the entry would make old profiles that contain the key fail as having an unknown
  // field. The ignored key is never written.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), field("only", &R::only), field("rotate_only", &R::rotate_only),
      field("rotate_smooth_override", &R::rotate_smooth_override),
      field("snap_mode", &R::snap_mode), field("snap_strength", &R::snap_strength),
      field("standalone", &R::standalone), field("stick", &R::stick), ignored<SkipAny>("output"),
      field("enable_input", &R::enable_input), field("pause_input", &R::pause_input),
      field("deadzone", &R::deadzone), field("release_ratio", &R::release_ratio),
      field("time_exponent", &R::time_exponent), field("disengage_ms", &R::disengage_ms),
      field("smooth_ms", &R::smooth_ms), field("forward_deadzone", &R::forward_deadzone),
      field("release_ease", &R::release_ease), field("stabilise_ms", &R::stabilise_ms),
      field("speed_gate_ms", &R::speed_gate_ms), field("slow_lock", &R::slow_lock),
      field("suppress", &R::suppress), field("stick_aim", &R::stick_aim),
      field("aim_sensitivity", &R::aim_sensitivity), field("max_dps", &R::max_dps),
      field("vertical_ratio", &R::vertical_ratio));
};

// Either input may be unset. With no omission rule they then appear as null in JSON, unlike
// exit_input of a layer, and the tests rely on that null.
template <>
struct RecordSpec<records::Trackball> {
  using R = records::Trackball;
  static constexpr std::string_view type_name = "struct Trackball";
  static constexpr auto fields =
      std::make_tuple(field("horizontal_input", &R::horizontal_input),
                      field("vertical_input", &R::vertical_input), field("decay", &R::decay));
};

// Here turbo_ms is a plain fractional number, such as 50.5, that always has a value; in Action and
// GamepadBinding it is an optional whole number. The points of curve are pairs of 32-bit floats,
// so a string inside a pair is refused at its own position in the text.
template <>
struct RecordSpec<records::MotionBinding> {
  using R = records::MotionBinding;
  static constexpr std::string_view type_name = "struct MotionBinding";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("input", &R::input), field("output", &R::output),
      field("range", &R::range), field("threshold", &R::threshold), field("mode", &R::mode),
      field("turbo_ms", &R::turbo_ms), field("curve", &R::curve),
      field("curve_model", &R::curve_model, &records_detail::curve_model_points),
      field("curve_bezier", &R::curve_bezier, &omit_empty<std::vector<records::FloatPair>>));
};

// The output is an AimOutput, so both is allowed here and the imu names of the gyro output are
// not.
template <>
struct RecordSpec<records::TurnBinding> {
  using R = records::TurnBinding;
  static constexpr std::string_view type_name = "struct TurnBinding";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("input", &R::input), field("degrees", &R::degrees),
      field("duration_ms", &R::duration_ms), field("output", &R::output));
};

// Nests further records and lists of records. A misspelt key inside one of them is reported with
// the key list of that inner record, as for rnage in a motion binding, and not with the list given
// here.
template <>
struct RecordSpec<records::MotionConfig> {
  using R = records::MotionConfig;
  static constexpr std::string_view type_name = "struct MotionConfig";
  // The two inputs without a value are written as null in JSON, and the three lists at the end as
  // [] when empty. The tests compare that ending of the text, so a new entry placed last would
  // change it.
  static constexpr auto fields = std::make_tuple(
      field("space", &R::space), field("mode", &R::mode), field("hold_angles", &R::hold_angles),
      field("roll_contribution", &R::roll_contribution), field("invert_x", &R::invert_x),
      field("reset_input", &R::reset_input), field("neutral_input", &R::neutral_input),
      field("steering_range", &R::steering_range),
      field("steering_exclude_y", &R::steering_exclude_y),
      field("recenter_strength", &R::recenter_strength), field("reset_ease_ms", &R::reset_ease_ms),
      field("drift_correction", &R::drift_correction), field("smoothing", &R::smoothing),
      field("decay_threshold", &R::decay_threshold), field("one_euro_cutoff", &R::one_euro_cutoff),
      field("one_euro_beta", &R::one_euro_beta), field("angle_snap", &R::angle_snap),
      field("angle_snap_ease", &R::angle_snap_ease), field("brake_strength", &R::brake_strength),
      field("brake_threshold", &R::brake_threshold), field("cutoff_dps", &R::cutoff_dps),
      field("recovery_ms", &R::recovery_ms), field("noise_gate", &R::noise_gate),
      field("edge", &R::edge), field("rotation", &R::rotation), field("flick", &R::flick),
      field("trackball", &R::trackball), field("bindings", &R::bindings), field("turns", &R::turns),
      field("custom_filters", &R::custom_filters));
};

template <>
struct RecordSpec<records::Gyro> {
  using R = records::Gyro;
  static constexpr std::string_view type_name = "struct Gyro";
  // Three kinds of omission meet here. The key aim_engine is only checked as a name and never
  // written; jsm_response and ds4_imu_filter always have a value and are left out when it equals
  // the resting state; right_stick_curve may be truly absent and is left out only then, so a curve
  // that is present but disabled is kept.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), ignored<CheckEnum<records::LegacyAimEngine>>("aim_engine"),
      field("jsm_response", &R::jsm_response, &records_detail::jsm_response_default),
      field("right_stick_curve", &R::right_stick_curve, &omit_absent<records::RightStickCurve>),
      field("output", &R::output), field("activation", &R::activation),
      field("activation_mode", &R::activation_mode),
      field("activation_threshold", &R::activation_threshold),
      field("pause_input", &R::pause_input), field("counts_per_degree", &R::counts_per_degree),
      field("stick_full_scale_dps", &R::stick_full_scale_dps),
      field("sensitivity", &R::sensitivity), field("vertical_ratio", &R::vertical_ratio),
      field("invert_y", &R::invert_y), field("timestamp_source", &R::timestamp_source),
      field("smoothing_ms", &R::smoothing_ms), field("noise_threshold", &R::noise_threshold),
      field("acceleration", &R::acceleration),
      field("ds4_imu_filter", &R::ds4_imu_filter, &records_detail::imu_filter_off),
      field("motion", &R::motion));
};

// The two deadzones and the two overlap angles are optional and left out when unset, so a written
// 0 is a deliberate setting and not a missing one. The other entries always appear.
template <>
struct RecordSpec<records::InputConfig> {
  using R = records::InputConfig;
  static constexpr std::string_view type_name = "struct InputConfig";
  static constexpr auto fields = std::make_tuple(
      field("deadzone_left", &R::deadzone_left, &omit_absent<float>),
      field("deadzone_right", &R::deadzone_right, &omit_absent<float>),
      field("lstick_directions", &R::lstick_directions),
      field("rstick_directions", &R::rstick_directions),
      field("lstick_overlap_degrees", &R::lstick_overlap_degrees, &omit_absent<float>),
      field("rstick_overlap_degrees", &R::rstick_overlap_degrees, &omit_absent<float>),
      field("lstick_center", &R::lstick_center), field("rstick_center", &R::rstick_center),
      field("lstick_radial", &R::lstick_radial), field("rstick_radial", &R::rstick_radial),
      field("ltrig_min", &R::ltrig_min), field("ltrig_max", &R::ltrig_max),
      field("rtrig_min", &R::rtrig_min), field("rtrig_max", &R::rtrig_max),
      field("digital_triggers", &R::digital_triggers),
      field("ltrig_digital_threshold", &R::ltrig_digital_threshold),
      field("rtrig_digital_threshold", &R::rtrig_digital_threshold),
      field("trig_hysteresis", &R::trig_hysteresis),
      field("trig_debounce_ms", &R::trig_debounce_ms));
};

template <>
struct RecordSpec<records::StickMouse> {
  using R = records::StickMouse;
  static constexpr std::string_view type_name = "struct StickMouse";
  // The two point lists follow different rules. As an optional, response_points keeps an empty
  // list apart from an unset one and writes it. For response_bezier, which is a plain list, empty
  // and missing mean the same and the key is left out.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), field("stick", &R::stick), field("speed", &R::speed),
      field("deadzone", &R::deadzone), field("exponent", &R::exponent),
      field("response_points", &R::response_points, &omit_absent<std::vector<records::FloatPair>>),
      field("response_model", &R::response_model, &records_detail::curve_model_points),
      field("response_bezier", &R::response_bezier, &omit_empty<std::vector<records::FloatPair>>));
};

// A table given in part is enough: left_outer, right_outer and hysteresis each keep their default
// when missing, and all three are written.
template <>
struct RecordSpec<records::StickZones> {
  using R = records::StickZones;
  static constexpr std::string_view type_name = "struct StickZones";
  static constexpr auto fields =
      std::make_tuple(field("left_outer", &R::left_outer), field("right_outer", &R::right_outer),
                      field("hysteresis", &R::hysteresis));
};

// Both modes use JsmTriggerModeCodec through their type, so in JSON text one side can be a plain
// name while the other is an object such as {"pad":3}.
template <>
struct RecordSpec<records::TriggerStagesConfig> {
  using R = records::TriggerStagesConfig;
  static constexpr std::string_view type_name = "struct TriggerStagesConfig";
  static constexpr auto fields = std::make_tuple(
      field("left_mode", &R::left_mode), field("right_mode", &R::right_mode),
      field("soft_threshold", &R::soft_threshold), field("skip_delay_ms", &R::skip_delay_ms));
};

// In JSON text the keys come in this order, passthrough directly after enabled; a dumped JSON
// value sorts them by name and puts natural_scroll there instead.
template <>
struct RecordSpec<records::TouchpadConfig> {
  using R = records::TouchpadConfig;
  static constexpr std::string_view type_name = "struct TouchpadConfig";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), field("passthrough", &R::passthrough),
      field("pointer_speed", &R::pointer_speed), field("scroll_speed", &R::scroll_speed),
      field("natural_scroll", &R::natural_scroll));
};

// No entry has an omission rule, so a written profile states each switch and gain even when it is
// at its default.
template <>
struct RecordSpec<records::FeedbackConfig> {
  using R = records::FeedbackConfig;
  static constexpr std::string_view type_name = "struct FeedbackConfig";
  static constexpr auto fields = std::make_tuple(
      field("rumble_enabled", &R::rumble_enabled), field("rumble_gain", &R::rumble_gain),
      field("lightbar_enabled", &R::lightbar_enabled),
      field("audio_haptics_enabled", &R::audio_haptics_enabled),
      field("audio_haptics_gain", &R::audio_haptics_gain),
      field("dualsense_triggers", &R::dualsense_triggers),
      field("dualsense_speaker", &R::dualsense_speaker),
      field("dualsense_bt_haptics", &R::dualsense_bt_haptics));
};

// Nothing is required and nothing is omitted: an empty table reads as the default calibration, and
// a written one lists all eight keys.
template <>
struct RecordSpec<records::SensorCalibration> {
  using R = records::SensorCalibration;
  static constexpr std::string_view type_name = "struct SensorCalibration";
  static constexpr auto fields = std::make_tuple(
      field("accel_offset", &R::accel_offset), field("accel_scale", &R::accel_scale),
      field("gyro_sign", &R::gyro_sign), field("accel_sign", &R::accel_sign),
      field("mounting", &R::mounting), field("gyro_noise_dps", &R::gyro_noise_dps),
      field("accel_noise_g", &R::accel_noise_g), field("accel_faces", &R::accel_faces));
};

// The root of a profile document. Only schema_version and name are required, so a text with just
// these two reads as a profile that is otherwise at its defaults.
template <>
struct RecordSpec<records::Profile> {
  using R = records::Profile;
  static constexpr std::string_view type_name = "struct Profile";
  // The list gamepad_bindings is an optional because absence has a meaning: after reading,
  // parse_profile_toml fills in defaults only where the list is unset, and an empty list means no
  // bindings. For layers there is no such difference, so an empty list is simply left out. The
  // blank profile therefore writes none of gamepad_bindings, stick_rebound_ms, layers and
  // layer_reset_input.
  static constexpr auto fields = std::make_tuple(
      required("schema_version", &R::schema_version), required("name", &R::name),
      field<GamepadTargetCodec>("virtual_gamepad", &R::virtual_gamepad),
      field("gamepad_bindings", &R::gamepad_bindings,
            &omit_absent<std::vector<records::GamepadBinding>>),
      field("stick_deadzone", &R::stick_deadzone), field("input", &R::input),
      field("feedback", &R::feedback), field("touchpad", &R::touchpad),
      field("stick_mouse", &R::stick_mouse), field("gyro", &R::gyro), field("actions", &R::actions),
      field("trigger_stages", &R::trigger_stages), field("stick_zones", &R::stick_zones),
      field("stick_rebound_ms", &R::stick_rebound_ms, &omit_absent<std::uint32_t>),
      field("layers", &R::layers, &omit_empty<std::vector<records::Layer>>),
      field("layer_reset_input", &R::layer_reset_input, &omit_absent<std::string>));
};

}  // namespace pivora::codec
