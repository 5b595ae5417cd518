#pragma once

// The declarations of the engine's messages for the codec: each variant of the event union is
// open to keys it does not know. Included only by the translation units that read or write
// whole messages; users include events.h.

#include "engine/records/status_tables.h"
#include "host/protocol/events.h"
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
  static constexpr std::string_view type_name = "struct variant Event::Hello";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("protocol", &R::protocol), required("version", &R::version));
};

template <>
struct RecordSpec<host::Reply> {
  using R = host::Reply;
  static constexpr std::string_view type_name = "struct variant Event::Reply";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("ok", &R::ok), optional("error", &R::error),
      optional("measurement", &R::measurement, &omit_absent<host::GameAngleMeasurement>));
};

template <>
struct RecordSpec<host::StatusEvent> {
  using R = host::StatusEvent;
  static constexpr std::string_view type_name = "struct variant Event::Status";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required<OwnedCodec<host::Status, ContentCodec<host::Status>>>("status", &R::status));
};

template <>
struct RecordSpec<host::DevicesEvent> {
  using R = host::DevicesEvent;
  static constexpr std::string_view type_name = "struct variant Event::Devices";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required<ListCodec<host::Device, ContentCodec<host::Device>>>("devices", &R::devices));
};

template <>
struct RecordSpec<host::CalibrationButton> {
  using R = host::CalibrationButton;
  static constexpr std::string_view type_name = "struct variant Event::CalibrationButton";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("session_id", &R::session_id), required("button", &R::button));
};

template <>
struct RecordSpec<host::CalibrationEvent> {
  using R = host::CalibrationEvent;
  static constexpr std::string_view type_name = "struct variant Event::Calibration";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("device_path", &R::device_path), required("bias", &R::bias),
                      required<ContentCodec<engine::SensorCalibration>>("sensor", &R::sensor));
};

template <>
struct RecordSpec<host::Log> {
  using R = host::Log;
  static constexpr std::string_view type_name = "struct variant Event::Log";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

template <>
struct TaggedSpec<host::Event> {
  static constexpr std::string_view type_name = "internally tagged enum Event";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {
      "hello"sv,       "reply"sv, "status"sv, "devices"sv, "calibration_button"sv,
      "calibration"sv, "log"sv};
};

}  // namespace pivora::codec
