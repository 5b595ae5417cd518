/*
 * Describes, as compile-time tables, how the engine's events map to JSON. The record tables pair
 * keys with struct members, and the last table binds the variants together under a "type" tag. The
 * tagged writer picks the name by the variant's index and then writes the members in table order,
 * so the order of entries is part of the wire format. Changing a key, an order or a null rule here
 * changes the bytes that the event tests compare.
 */
#pragma once

// The declarations of the engine's messages for the codec: each variant of the event union is
// open to keys it does not know. Included only by the translation units that read or write
// whole messages; users include events.h.

#include "protocol/events.h"
#include "protocol/protocol_tables.h"
#include "records/status_tables.h"

namespace pivora::codec {

// Names are matched to enumerators by position, so this array has to keep the order measure,
// apply, less, more, mode, back. Reordering one side alone would still compile and send the wrong
// name.
template <>
struct EnumSpec<protocol::CalibrationControl> {
  static constexpr std::string_view type_name = "enum CalibrationControl";
  static constexpr std::array names = {"measure"sv, "apply"sv, "less"sv,
                                       "more"sv,    "mode"sv,  "back"sv};
};

template <>
struct RecordSpec<protocol::Hello> {
  using R = protocol::Hello;
  static constexpr std::string_view type_name = "struct variant Event::Hello";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The fields follow the tag in this order, giving
  // {"type":"hello","protocol":33,"version":"..."}.
  static constexpr auto fields =
      std::make_tuple(required("protocol", &R::protocol), required("version", &R::version));
};

template <>
struct RecordSpec<protocol::Reply> {
  using R = protocol::Reply;
  static constexpr std::string_view type_name = "struct variant Event::Reply";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The two optional members differ when empty: "error" is written as null, while omit_absent
  // drops "measurement" with its key. A plain success therefore ends in "ok":true,"error":null.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("ok", &R::ok), optional("error", &R::error),
      optional("measurement", &R::measurement, &omit_absent<protocol::GameAngleMeasurement>));
};

template <>
struct RecordSpec<protocol::StatusEvent> {
  using R = protocol::StatusEvent;
  static constexpr std::string_view type_name = "struct variant Event::Status";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The status sits behind a unique_ptr, which is why it names an owning codec. The overload of
  // write_ipc_message that takes a StatusWriter builds its envelope from field 0 of this tuple and
  // closes the object straight after it, so "status" has to stay the sole member.
  static constexpr auto fields = std::make_tuple(
      required<OwnedCodec<protocol::Status, ContentCodec<protocol::Status>>>("status", &R::status));
};

template <>
struct RecordSpec<protocol::DevicesEvent> {
  using R = protocol::DevicesEvent;
  static constexpr std::string_view type_name = "struct variant Event::Devices";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // An empty list is still written, as "devices":[].
  static constexpr auto fields =
      std::make_tuple(required<ListCodec<protocol::Device, ContentCodec<protocol::Device>>>(
          "devices", &R::devices));
};

template <>
struct RecordSpec<protocol::CalibrationButton> {
  using R = protocol::CalibrationButton;
  static constexpr std::string_view type_name = "struct variant Event::CalibrationButton";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The button goes out by its name from the enum table above, for example "button":"back".
  static constexpr auto fields =
      std::make_tuple(required("session_id", &R::session_id), required("button", &R::button));
};

template <>
struct RecordSpec<protocol::CalibrationEvent> {
  using R = protocol::CalibrationEvent;
  static constexpr std::string_view type_name = "struct variant Event::Calibration";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The three bias values form a plain array, such as [0.5,-1.0,0.0], and the sensor calibration
  // is nested as an object of its own.
  static constexpr auto fields =
      std::make_tuple(required("device_path", &R::device_path), required("bias", &R::bias),
                      required<ContentCodec<records::SensorCalibration>>("sensor", &R::sensor));
};

template <>
struct RecordSpec<protocol::Log> {
  using R = protocol::Log;
  static constexpr std::string_view type_name = "struct variant Event::Log";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

// The position of a name is the index of its alternative in the Event variant: StatusEvent has
// index 2 and so gets "status". A new event needs its name at the matching place in both lists.
template <>
struct TaggedSpec<protocol::Event> {
  static constexpr std::string_view type_name = "internally tagged enum Event";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {
      "hello"sv,       "reply"sv, "status"sv, "devices"sv, "calibration_button"sv,
      "calibration"sv, "log"sv};
};

}  // namespace pivora::codec
