#pragma once

// The declarations of the control protocol's records for the codec. Included only by the
// protocol's own translation units; users include the headers of the records.

#include <array>
#include <string_view>

#include "codec/record.h"
#include "codec/tagged.h"
#include "protocol/commands.h"
#include "protocol/run_config.h"
#include "records/profile_io.h"

namespace pivora::codec {

using namespace std::string_view_literals;

// A profile record nested in a message, read and written through its own instantiated reader
// (under the message's context) rather than instantiated again here.
template <class T>
struct ContentCodec {
  static Status read(const Node& node, T& out, const Context& ctx) {
    auto value = RecordIo<T>::from_content(node, ctx);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  }
  static void write_json(std::string& out, const T& value) {
    RecordIo<T>::append_json_text(out, value);
  }
  static Node to_node(const T& value) { return RecordIo<T>::to_node(value); }
};

template <class T>
using OwnedContent = OwnedCodec<T, ContentCodec<T>>;

template <>
struct EnumSpec<protocol::OutputBackend> {
  static constexpr std::string_view type_name = "enum OutputBackend";
  static constexpr std::array names = {"hid_maestro"sv, "legacy"sv};
};

template <>
struct EnumSpec<protocol::GamepadBackend> {
  static constexpr std::string_view type_name = "enum GamepadBackend";
  static constexpr std::array names = {"vigem"sv, "hid_maestro"sv, "usb_ip"sv};
};

template <>
struct RecordSpec<protocol::IoRates> {
  using R = protocol::IoRates;
  static constexpr std::string_view type_name = "struct IoRates";
  static constexpr auto fields =
      std::make_tuple(field("polling_hz", &R::polling_hz), field("output_hz", &R::output_hz));
};

template <>
struct RecordSpec<protocol::RunConfig> {
  using R = protocol::RunConfig;
  static constexpr std::string_view type_name = "struct RunConfig";
  static constexpr auto fields = std::make_tuple(
      required("profile_id", &R::profile_id),
      required<ContentCodec<records::Profile>>("profile", &R::profile),
      required("profile_file", &R::profile_file), required("device_path", &R::device_path),
      required("emit", &R::emit), field("auto_hide", &R::auto_hide),
      field("output_backend", &R::output_backend), field("gamepad_backend", &R::gamepad_backend),
      field("mouse_display_sync", &R::mouse_display_sync), field("io_rates", &R::io_rates),
      field("bias", &R::bias),
      field<ContentCodec<records::SensorCalibration>>("sensor_calibration",
                                                      &R::sensor_calibration));
};

// Commands: each open to keys it does not know.
#define PIVORA_COMMAND_SPEC(Type, ...)                             \
  template <>                                                      \
  struct RecordSpec<protocol::Type> {                              \
    using R = protocol::Type;                                      \
    static constexpr std::string_view type_name = "struct " #Type; \
    static constexpr UnknownKeys unknown_keys = UnknownKeys::skip; \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);   \
  }

PIVORA_COMMAND_SPEC(Start, required<OwnedCodec<protocol::RunConfig>>("config", &R::config));
PIVORA_COMMAND_SPEC(Navigate, required("device_path", &R::device_path));
PIVORA_COMMAND_SPEC(Apply, required("profile_id", &R::profile_id),
                    required<OwnedContent<records::Profile>>("profile", &R::profile),
                    required("profile_file", &R::profile_file));
PIVORA_COMMAND_SPEC(ApplyCursor, required("profile_id", &R::profile_id),
                    required<OwnedContent<records::Profile>>("profile", &R::profile),
                    required("profile_file", &R::profile_file));
PIVORA_COMMAND_SPEC(Stop);
PIVORA_COMMAND_SPEC(RecoverVisibility);
PIVORA_COMMAND_SPEC(SetBindingCapture, required("active", &R::active));
PIVORA_COMMAND_SPEC(SetCalibrationControls, required("session_id", &R::session_id),
                    required("expected_revision", &R::expected_revision),
                    required("active", &R::active));
PIVORA_COMMAND_SPEC(StartCurveProbe, required("session_id", &R::session_id),
                    required("expected_revision", &R::expected_revision),
                    required("percent", &R::percent));
PIVORA_COMMAND_SPEC(MarkCurveProbe, required("session_id", &R::session_id));
PIVORA_COMMAND_SPEC(CancelCurveProbe, required("session_id", &R::session_id));
PIVORA_COMMAND_SPEC(SetPadShortcuts,
                    required<ListCodec<records::PadShortcut, ContentCodec<records::PadShortcut>>>(
                        "bindings", &R::bindings));
PIVORA_COMMAND_SPEC(Scan);
PIVORA_COMMAND_SPEC(Calibrate);
PIVORA_COMMAND_SPEC(CalibrateFace, required("axis", &R::axis), required("positive", &R::positive));
PIVORA_COMMAND_SPEC(SetSensorCalibration,
                    required<OwnedContent<records::SensorCalibration>>("calibration",
                                                                       &R::calibration));
PIVORA_COMMAND_SPEC(BeginMeasure, required("axis", &R::axis), field("scale", &R::scale),
                    field("expected_revision", &R::expected_revision));
PIVORA_COMMAND_SPEC(TrialTurn, required("scale", &R::scale),
                    required("expected_revision", &R::expected_revision));
PIVORA_COMMAND_SPEC(EndMeasure, field("expected_revision", &R::expected_revision));
PIVORA_COMMAND_SPEC(ResetPose);
PIVORA_COMMAND_SPEC(ResetFilters);
PIVORA_COMMAND_SPEC(Shutdown);

#undef PIVORA_COMMAND_SPEC

template <>
struct TaggedSpec<protocol::Command> {
  static constexpr std::string_view type_name = "enum Command";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {"start"sv,
                                       "navigate"sv,
                                       "apply"sv,
                                       "apply_cursor"sv,
                                       "stop"sv,
                                       "recover_visibility"sv,
                                       "set_binding_capture"sv,
                                       "set_calibration_controls"sv,
                                       "start_curve_probe"sv,
                                       "mark_curve_probe"sv,
                                       "cancel_curve_probe"sv,
                                       "set_pad_shortcuts"sv,
                                       "scan"sv,
                                       "calibrate"sv,
                                       "calibrate_face"sv,
                                       "set_sensor_calibration"sv,
                                       "begin_measure"sv,
                                       "trial_turn"sv,
                                       "end_measure"sv,
                                       "reset_pose"sv,
                                       "reset_filters"sv,
                                       "shutdown"sv};
};

}  // namespace pivora::codec
