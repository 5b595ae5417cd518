#include "protocol/status.h"

#include "codec/kept_members.h"

#include "protocol/lease.h"
#include "protocol/protocol_tables.h"
#include "records/status_tables.h"

namespace pivora::codec {

template <>
struct EnumSpec<protocol::StickRegion> {
  static constexpr std::string_view type_name = "enum StickRegion";
  static constexpr std::array names = {"center"sv, "inner"sv, "outer"sv};
};

template <>
struct RecordSpec<protocol::GamepadStatus> {
  using R = protocol::GamepadStatus;
  static constexpr std::string_view type_name = "struct GamepadStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required<PlainGamepadTargetCodec>("target", &R::target), required("backend", &R::backend),
      required("connected", &R::connected), optional("player_index", &R::player_index),
      field("sensor_queue_drops", &R::sensor_queue_drops, &omit_absent<std::uint64_t>),
      required("protected_devices", &R::protected_devices));
};

template <>
struct RecordSpec<protocol::DisplaySyncStatus> {
  using R = protocol::DisplaySyncStatus;
  static constexpr std::string_view type_name = "struct DisplaySyncStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("live", &R::live), required("frame_hz", &R::frame_hz),
                      required("reports_per_frame", &R::reports_per_frame), field("vrr", &R::vrr),
                      field("fallback_hz", &R::fallback_hz));
};

template <>
struct RecordSpec<protocol::HapticStatus> {
  using R = protocol::HapticStatus;
  static constexpr std::string_view type_name = "struct HapticStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("state", &R::state), required("received_frames", &R::received_frames),
      required("sent_packets", &R::sent_packets), required("dropped_frames", &R::dropped_frames),
      required("underrun_samples", &R::underrun_samples),
      required("clipped_samples", &R::clipped_samples),
      required<UsizeCodec>("queued_ms", &R::queued_ms), optional("error", &R::error));
};

template <>
struct RecordSpec<protocol::FeedbackStatus> {
  using R = protocol::FeedbackStatus;
  static constexpr std::string_view type_name = "struct FeedbackStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("active", &R::active), required("awaiting_new_command", &R::awaiting_new_command),
      required("rumble", &R::rumble), optional("lightbar", &R::lightbar),
      required("forwarded", &R::forwarded), field("haptics", &R::haptics));
};

template <>
struct RecordSpec<protocol::PadRegionCapture> {
  using R = protocol::PadRegionCapture;
  static constexpr std::string_view type_name = "struct PadRegionCapture";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("serial", &R::serial), required("chord", &R::chord));
};

template <>
struct RecordSpec<protocol::TouchContact> {
  using R = protocol::TouchContact;
  static constexpr std::string_view type_name = "struct TouchContact";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("active", &R::active), required("x", &R::x), required("y", &R::y));
};

template <>
struct RecordSpec<filters::FilterStatus> {
  using R = filters::FilterStatus;
  static constexpr std::string_view type_name = "struct FilterStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("stage", &R::stage),
      required("enabled", &R::enabled), required("bypassed", &R::bypassed),
      optional("error", &R::error), required("calls", &R::calls), required("last_us", &R::last_us),
      required("max_us", &R::max_us));
};

template <>
struct RecordSpec<protocol::MotionTelemetry> {
  using R = protocol::MotionTelemetry;
  static constexpr std::string_view type_name = "struct MotionTelemetry";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      field("filters", &R::filters, &omit_empty<std::vector<filters::FilterStatus>>),
      required("accel_g", &R::accel_g), required("accel_fresh", &R::accel_fresh),
      required("orientation", &R::orientation), optional("orientation_quat", &R::orientation_quat),
      required("quantities", &R::quantities), required("rotation_offset", &R::rotation_offset),
      required("rotation_taken", &R::rotation_taken),
      required("measured_degrees", &R::measured_degrees),
      required("measurement_peak", &R::measurement_peak), optional("measuring", &R::measuring),
      optional("measurement_error", &R::measurement_error));
};

template <>
struct RecordSpec<protocol::CurveProbeWaitingForMark> {
  static constexpr std::string_view type_name = "struct variant CurveProbePhase::WaitingForMark";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordSpec<protocol::CurveProbeTiming> {
  static constexpr std::string_view type_name = "struct variant CurveProbePhase::Timing";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordSpec<protocol::CurveProbeFinished> {
  using R = protocol::CurveProbeFinished;
  static constexpr std::string_view type_name = "struct variant CurveProbePhase::Finished";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("seconds", &R::seconds));
};

template <>
struct RecordSpec<protocol::CurveProbeInterrupted> {
  static constexpr std::string_view type_name = "struct variant CurveProbePhase::Interrupted";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple();
};

template <>
struct TaggedSpec<protocol::CurveProbePhase> {
  static constexpr std::string_view type_name = "internally tagged enum CurveProbePhase";
  static constexpr std::string_view tag = "phase";
  static constexpr std::array names = {"waiting_for_mark"sv, "timing"sv, "finished"sv,
                                       "interrupted"sv};
};

template <>
struct Codec<protocol::CurveProbePhase> : TaggedCodec<protocol::CurveProbePhase> {};

template <>
struct RecordSpec<protocol::CurveProbeStatus> {
  using R = protocol::CurveProbeStatus;
  static constexpr std::string_view type_name = "struct CurveProbeStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("session_id", &R::session_id), required("percent", &R::percent),
                      required("phase", &R::phase));
};

template <>
struct RecordSpec<protocol::PadShortcutEvent> {
  using R = protocol::PadShortcutEvent;
  static constexpr std::string_view type_name = "struct PadShortcutEvent";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("serial", &R::serial), required<UsizeCodec>("index", &R::index));
};

template <>
struct RecordSpec<protocol::HidGamepadSample> {
  using R = protocol::HidGamepadSample;
  static constexpr std::string_view type_name = "struct HidGamepadSample";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("elapsed_us", &R::elapsed_us), required("submitted_seq", &R::submitted_seq),
      optional("acknowledged_seq", &R::acknowledged_seq),
      optional("pending_reports", &R::pending_reports),
      optional("since_ack_progress_us", &R::since_ack_progress_us),
      optional("ack_observation_gap_us", &R::ack_observation_gap_us),
      required("submit_gap_us", &R::submit_gap_us), required("submit_call_us", &R::submit_call_us),
      optional("ds4_right_stick", &R::ds4_right_stick));
};

template <>
struct RecordSpec<protocol::HidGamepadStats> {
  using R = protocol::HidGamepadStats;
  static constexpr std::string_view type_name = "struct HidGamepadStats";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      field("ack_available", &R::ack_available), field("hid_identity", &R::hid_identity),
      field("submitted_reports", &R::submitted_reports),
      field("ack_observations", &R::ack_observations),
      field("max_submit_gap_us", &R::max_submit_gap_us),
      field("max_submit_call_us", &R::max_submit_call_us),
      field("max_ack_gap_us", &R::max_ack_gap_us),
      field("max_pending_reports", &R::max_pending_reports), field("recent", &R::recent),
      field("last_motion", &R::last_motion), field("stalls", &R::stalls));
};

template <>
struct RecordSpec<protocol::OutputStats> {
  using R = protocol::OutputStats;
  static constexpr std::string_view type_name = "struct OutputStats";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      field<UsizeCodec>("queued", &R::queued), field("coalesced_motion", &R::coalesced_motion),
      field("direct_motion_reports", &R::direct_motion_reports),
      field("mouse_reports", &R::mouse_reports), field("keyboard_reports", &R::keyboard_reports),
      field("wait_total_us", &R::wait_total_us), field("wait_max_us", &R::wait_max_us),
      field("queue_max_us", &R::queue_max_us),
      field("hid_gamepad", &R::hid_gamepad, &omit_absent<protocol::HidGamepadStats>));
};

template <>
struct RecordSpec<protocol::Stats> {
  using R = protocol::Stats;
  static constexpr std::string_view type_name = "struct Stats";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("gyro_events", &R::gyro_events), required("gyro_hz", &R::gyro_hz),
      required("stale_events", &R::stale_events),
      required("invalid_timestamps", &R::invalid_timestamps), required("gaps", &R::gaps),
      required("process_p99_us", &R::process_p99_us), required("queue_p99_us", &R::queue_p99_us),
      required("mouse_counts", &R::mouse_counts), field("output", &R::output));
};

// Records whose tables this unit does not see, holding no floats: equal values, equal texts.
template <>
struct KeptByEquality<records::InputDevice> : std::true_type {};
template <>
struct KeptByEquality<records::KeyMouseEvent> : std::true_type {};

template <>
struct RecordSpec<protocol::Status> {
  using R = protocol::Status;
  static constexpr std::string_view type_name = "struct Status";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("state", &R::state), required("message", &R::message),
      optional("profile_id", &R::profile_id), optional("profile_name", &R::profile_name),
      optional<OptionalCodec<records::InputDevice, ContentCodec<records::InputDevice>>>("device",
                                                                                        &R::device),
      required("emitting", &R::emitting), field("binding_capture", &R::binding_capture),
      field("active_layers", &R::active_layers), field("mapping", &R::mapping),
      field("visibility", &R::visibility), field("output_backend", &R::output_backend),
      field("output_gamepad", &R::output_gamepad),
      field("mouse_display_sync", &R::mouse_display_sync,
            &omit_absent<protocol::DisplaySyncStatus>),
      field("output_preview", &R::output_preview, &omit_absent<records::OutputPreview>),
      field("feedback", &R::feedback), required("revision", &R::revision),
      required("reconnects", &R::reconnects), optional("reload_error", &R::reload_error),
      required("buttons", &R::buttons), required("axes", &R::axes),
      field("processed_axes", &R::processed_axes), field("stick_regions", &R::stick_regions),
      field("pad_region_capture", &R::pad_region_capture),
      field("pad_outer_capture", &R::pad_outer_capture), field("touches", &R::touches),
      required("gyro", &R::gyro), required("calibration_progress", &R::calibration_progress),
      field("motion", &R::motion),
      field("curve_probe", &R::curve_probe, &omit_absent<protocol::CurveProbeStatus>),
      required("input_serial", &R::input_serial), field("pad_shortcuts", &R::pad_shortcuts),
      field("pad_shortcut_events", &R::pad_shortcut_events),
      field("pad_shortcut_serial", &R::pad_shortcut_serial),
      field("pad_shortcut_baseline", &R::pad_shortcut_baseline),
      optional("last_input", &R::last_input), field("input_chord", &R::input_chord),
      field("ui_navigation", &R::ui_navigation), field("navigation_serial", &R::navigation_serial),
      field("navigation_events", &R::navigation_events),
      field("navigation_held", &R::navigation_held), required("stats", &R::stats));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::protocol::Status>;
template struct pivora::codec::RecordIo<pivora::filters::FilterStatus>;

namespace pivora::protocol {

void write_status(std::string& out, const Status& status) {
  codec::RecordIo<Status>::append_json_text(out, status);
}

struct StatusWriter::Kept {
  codec::KeptMembersWriter<Status> writer;
};

StatusWriter::StatusWriter() : kept_(std::make_unique<Kept>()) {}
StatusWriter::~StatusWriter() = default;

void StatusWriter::write(std::string& out, const Status& status) {
  kept_->writer.write(out, status);
}

}  // namespace pivora::protocol
