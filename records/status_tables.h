#pragma once

// The declarations of the status records of status_records.h for the codec. Included only by
// the translation units that read or write them; users include status_records.h.

#include <array>
#include <string_view>

#include "codec/record.h"
#include "codec/tagged.h"
#include "records/record_tables.h"
#include "records/status_records.h"

// The engine writes these records and the desktop program reads them: every one is open to keys
// it does not know, so an engine may add fields without cutting an older desktop off.

namespace pivora::codec {

// A gamepad target as a plain enumeration (a name, or a one-member map whose value is null or,
// on buffered content, an empty map): unlike the profile's target it takes no boolean.
struct PlainGamepadTargetCodec {
  static Status read(const Node& node, records::GamepadTarget& out, const Context& ctx) {
    auto parts = split_enum(node, ctx);
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto index = lookup_name(parts->name, kGamepadTargetNames, parts->name_span);
    if (!index) return std::unexpected(std::move(index.error()));
    Status status = check_unit_content(parts->content, ctx);
    if (!status) return status;
    out = static_cast<records::GamepadTarget>(*index);
    return {};
  }
  static void write_json(std::string& out, records::GamepadTarget value) {
    GamepadTargetCodec::write_json(out, value);
  }
  static Node to_node(records::GamepadTarget value) { return GamepadTargetCodec::to_node(value); }
};

template <>
struct RecordSpec<records::PadState> {
  using R = records::PadState;
  static constexpr std::string_view type_name = "struct PadState";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("buttons", &R::buttons), required("touchpad_click", &R::touchpad_click),
      field("mic_mute", &R::mic_mute), field("touches", &R::touches),
      required("left_trigger_pressed", &R::left_trigger_pressed),
      required("right_trigger_pressed", &R::right_trigger_pressed),
      required("left_trigger", &R::left_trigger), required("right_trigger", &R::right_trigger),
      required("left_x", &R::left_x), required("left_y", &R::left_y),
      required("right_x", &R::right_x), required("right_y", &R::right_y));
};

template <>
struct RecordSpec<records::MappingStatus> {
  using R = records::MappingStatus;
  static constexpr std::string_view type_name = "struct MappingStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("name", &R::name), required("input", &R::input), required("output", &R::output),
      required("trigger", &R::trigger), required("active", &R::active),
      required("latched", &R::latched), required("reason", &R::reason));
};

template <>
struct EnumSpec<records::NavCommand> {
  static constexpr std::string_view type_name = "enum NavCommand";
  static constexpr std::array names = {"up"sv,      "down"sv, "left"sv,          "right"sv,
                                       "confirm"sv, "back"sv, "edit"sv,          "save"sv,
                                       "sidebar"sv, "menu"sv, "previous_zone"sv, "next_zone"sv};
};

template <>
struct RecordSpec<records::NavEvent> {
  using R = records::NavEvent;
  static constexpr std::string_view type_name = "struct NavEvent";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("serial", &R::serial), required("command", &R::command));
};

template <>
struct RecordSpec<records::GameAngleMeasurement> {
  using R = records::GameAngleMeasurement;
  static constexpr std::string_view type_name = "struct GameAngleMeasurement";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("axis", &R::axis), required("degrees", &R::degrees), required("peak", &R::peak),
      optional("error", &R::error), required("output", &R::output), required("scale", &R::scale));
};

template <>
struct RecordSpec<records::MouseTracePoint> {
  using R = records::MouseTracePoint;
  static constexpr std::string_view type_name = "struct MouseTracePoint";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("sequence", &R::sequence), required("time_ms", &R::time_ms),
                      required("position", &R::position), field("age_ms", &R::age_ms));
};

template <>
struct RecordSpec<records::ButtonChange> {
  using R = records::ButtonChange;
  static constexpr std::string_view type_name = "struct variant KeyMouseChange::Button";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name), required("down", &R::down));
};

template <>
struct RecordSpec<records::WheelChange> {
  using R = records::WheelChange;
  static constexpr std::string_view type_name = "struct variant KeyMouseChange::Wheel";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("delta", &R::delta));
};

template <>
struct TaggedSpec<records::KeyMouseChange> {
  static constexpr std::string_view type_name = "internally tagged enum KeyMouseChange";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array names = {"button"sv, "wheel"sv};
};

// A key and mouse event: its own "age_ms" followed by the members of its change, flattened into
// one object.
struct KeyMouseEventCodec {
  static constexpr std::string_view kAgeKey = "age_ms";

  static Status read(const Node& node, records::KeyMouseEvent& out, const Context& ctx) {
    if (node.kind != Kind::table) {
      return std::unexpected(
          std::move(ReadError(invalid_type(describe(node), "struct KeyMouseEvent")).at(node.span)));
    }
    records::KeyMouseEvent value;
    std::array<std::size_t, 1> taken{};
    bool seen = false;
    for (std::size_t at = 0; at < node.entries.size(); ++at) {
      const Entry& entry = node.entries[at];
      if (entry.key != kAgeKey) continue;
      if (seen) {
        ReadError e(duplicate_field(kAgeKey));
        e.position = entry.key_span;
        return std::unexpected(std::move(e));
      }
      Status status = Codec<std::uint64_t>::read(entry.value, value.age_ms, ctx);
      if (!status) {
        status.error().at(entry.value.span).prepend_key(kAgeKey);
        return status;
      }
      seen = true;
      taken[0] = at;
    }
    if (!seen) {
      return std::unexpected(std::move(ReadError(missing_field(kAgeKey)).at(node.span)));
    }
    Status status = read_tagged(node, value.change, ctx, taken);
    if (status) out = std::move(value);
    return status;
  }
  static void write_json(std::string& out, const records::KeyMouseEvent& value) {
    out += "{\"age_ms\":";
    Codec<std::uint64_t>::write_json(out, value.age_ms);
    write_tagged_members(out, value.change, false);
    out += '}';
  }
  static Node to_node(const records::KeyMouseEvent& value) {
    Node table = Node::make_table();
    table.add(std::string(kAgeKey), Node::make_uint(value.age_ms));
    Node change = TaggedCodec<records::KeyMouseChange>::to_node(value.change);
    for (Entry& e : change.entries) table.entries.push_back(std::move(e));
    return table;
  }
};

template <>
struct Codec<records::KeyMouseEvent> : KeyMouseEventCodec {};

template <>
struct RecordSpec<records::KeyMousePreview> {
  using R = records::KeyMousePreview;
  static constexpr std::string_view type_name = "struct KeyMousePreview";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("held", &R::held), required("recent", &R::recent));
};

template <>
struct RecordSpec<records::PadTracePoint> {
  using R = records::PadTracePoint;
  static constexpr std::string_view type_name = "struct PadTracePoint";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("sequence", &R::sequence), required("time_ms", &R::time_ms),
                      required("axes", &R::axes));
};

template <>
struct RecordSpec<records::OutputPreview> {
  using R = records::OutputPreview;
  static constexpr std::string_view type_name = "struct OutputPreview";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("generation", &R::generation), required("mouse", &R::mouse),
                      field("key_mouse", &R::key_mouse), optional("pad", &R::pad),
                      field("pad_trace", &R::pad_trace), field("pad_time_ms", &R::pad_time_ms),
                      field("sample_ms", &R::sample_ms));
};

// "error" is none when its key is absent but must be given in the array form.
template <>
struct RecordSpec<records::VisibilityStatus> {
  using R = records::VisibilityStatus;
  static constexpr std::string_view type_name = "struct VisibilityStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("requested", &R::requested), required("active", &R::active),
                      required("hidden_paths", &R::hidden_paths), optional("error", &R::error));
};

}  // namespace pivora::codec
