#include "host/protocol/events.h"

#include "engine/records/status_tables.h"
#include "host/protocol/protocol_tables.h"

namespace pivora::codec {

template <>
struct EnumSpec<host::CalibrationControl> {
  static constexpr std::string_view type_name = "enum CalibrationControl";
  static constexpr std::array names = {"measure"sv, "apply"sv, "less"sv,
                                       "more"sv,    "mode"sv,  "back"sv};
};

template <>
struct RecordSpec<host::Hello> {
  using R = host::Hello;
  static constexpr std::string_view type_name = "struct Hello";
  static constexpr auto fields =
      std::make_tuple(required("protocol", &R::protocol), required("version", &R::version));
};

template <>
struct RecordSpec<host::Reply> {
  using R = host::Reply;
  static constexpr std::string_view type_name = "struct Reply";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("ok", &R::ok), field("error", &R::error),
      field("measurement", &R::measurement, &omit_absent<host::GameAngleMeasurement>));
};

template <>
struct RecordSpec<host::StatusEvent> {
  using R = host::StatusEvent;
  static constexpr std::string_view type_name = "struct Status";
  static constexpr auto fields = std::make_tuple(
      required<OwnedCodec<host::Status, ContentCodec<host::Status>>>("status", &R::status));
};

template <>
struct RecordSpec<host::DevicesEvent> {
  using R = host::DevicesEvent;
  static constexpr std::string_view type_name = "struct Devices";
  static constexpr auto fields = std::make_tuple(
      required<ListCodec<host::Device, ContentCodec<host::Device>>>("devices", &R::devices));
};

template <>
struct RecordSpec<host::CalibrationButton> {
  using R = host::CalibrationButton;
  static constexpr std::string_view type_name = "struct CalibrationButton";
  static constexpr auto fields =
      std::make_tuple(required("session_id", &R::session_id), required("button", &R::button));
};

template <>
struct RecordSpec<host::CalibrationEvent> {
  using R = host::CalibrationEvent;
  static constexpr std::string_view type_name = "struct Calibration";
  static constexpr auto fields =
      std::make_tuple(required("device_path", &R::device_path), required("bias", &R::bias),
                      required<ContentCodec<engine::SensorCalibration>>("sensor", &R::sensor));
};

template <>
struct RecordSpec<host::Log> {
  using R = host::Log;
  static constexpr std::string_view type_name = "struct Log";
  static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

template <>
struct TaggedSpec<host::Event> {
  static constexpr std::string_view type_name = "enum Event";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {
      "hello"sv,       "reply"sv, "status"sv, "devices"sv, "calibration_button"sv,
      "calibration"sv, "log"sv};
};

}  // namespace pivora::codec

namespace pivora::host {

void write_ipc_message(std::string& out, const Event& event) {
  codec::TaggedCodec<Event>::write_json(out, event);
}

}  // namespace pivora::host
