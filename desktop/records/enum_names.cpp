/*
 * Converts enumeration values between C++ and JSON by name, and writes out the trigger-stage mode.
 * The optional reader settles a missing or null argument itself and hands anything else to the
 * plain reader, which leaves the matching to the codec. The codec's name tables must be visible
 * before the instantiations at the end, and those instantiations are what other translation units
 * link to.
 */
#include "desktop/records/enum_names.h"

#include <nlohmann/json.hpp>

#include "codec/json_value.h"
#include "desktop/records/enum_tables.h"
#include "protocol/event_tables.h"

namespace pivora::desktop {

template <class E>
std::expected<E, codec::ReadError> read_enum_value(const nlohmann::json& value) {
  // Only a starting value: a failed read returns the error below, so this zero value never reaches
  // the caller.
  E out{};
  codec::Status status = codec::Codec<E>::read(codec::from_json_value(value), out,
                                               codec::Context{codec::Source::json_value});
  if (!status) return std::unexpected(codec::ReadError(std::move(status.error().message)));
  return out;
}

template <class E>
std::expected<std::optional<E>, codec::ReadError> read_opt_enum_value(const nlohmann::json* value) {
  // Null counts as absent only here; passed straight to read_enum_value, the same null goes to the
  // codec as a value to match.
  if (value == nullptr || value->is_null()) return std::optional<E>();
  auto read = read_enum_value<E>(*value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<E>(*read);
}

template <class E>
nlohmann::json enum_value(E value) {
  // Building a std::string gives the JSON value its own copy of the name.
  return std::string(codec::Codec<E>::name(value));
}

nlohmann::json jsm_trigger_mode_value(const records::JsmTriggerMode& mode) {
  return codec::to_json_value(codec::JsmTriggerModeCodec::to_node(mode));
}

void append_jsm_trigger_mode_json(std::string& out, const records::JsmTriggerMode& mode) {
  codec::JsmTriggerModeCodec::write_json(out, mode);
}

// The template bodies live in this source file, so another translation unit can link only to the
// types listed below. A new enumeration needs its line here as well as a name table.
#define PIVORA_ENUM_NAMES(E)                                                             \
  template std::expected<E, codec::ReadError> read_enum_value<E>(const nlohmann::json&); \
  template std::expected<std::optional<E>, codec::ReadError> read_opt_enum_value<E>(     \
      const nlohmann::json*);                                                            \
  template nlohmann::json enum_value<E>(E);

PIVORA_ENUM_NAMES(Language)
PIVORA_ENUM_NAMES(OverlayContent)
PIVORA_ENUM_NAMES(OverlayPosition)
PIVORA_ENUM_NAMES(UpdateSource)
PIVORA_ENUM_NAMES(PreviewSignal)
PIVORA_ENUM_NAMES(CurveDomain)
PIVORA_ENUM_NAMES(BatchCaptureAction)
PIVORA_ENUM_NAMES(FinishMode)
PIVORA_ENUM_NAMES(ComponentKind)
PIVORA_ENUM_NAMES(UninstallMethod)
PIVORA_ENUM_NAMES(records::Trigger)
PIVORA_ENUM_NAMES(records::GyroOutput)
PIVORA_ENUM_NAMES(records::LayerMode)
PIVORA_ENUM_NAMES(records::GyroActivationMode)
PIVORA_ENUM_NAMES(records::TimestampSource)
PIVORA_ENUM_NAMES(records::CurveModel)
PIVORA_ENUM_NAMES(records::Curve)
PIVORA_ENUM_NAMES(records::Space)
PIVORA_ENUM_NAMES(records::MotionMode)
PIVORA_ENUM_NAMES(records::Smoothing)
PIVORA_ENUM_NAMES(records::EdgeMode)
PIVORA_ENUM_NAMES(records::Stick)
PIVORA_ENUM_NAMES(records::FlickSnap)
PIVORA_ENUM_NAMES(records::Suppress)
PIVORA_ENUM_NAMES(records::AimOutput)
PIVORA_ENUM_NAMES(records::BindingMode)
PIVORA_ENUM_NAMES(records::StickDirections)
PIVORA_ENUM_NAMES(records::Stage)
PIVORA_ENUM_NAMES(records::NavCommand)
PIVORA_ENUM_NAMES(protocol::CalibrationControl)
PIVORA_ENUM_NAMES(protocol::OutputBackend)
PIVORA_ENUM_NAMES(protocol::GamepadBackend)

#undef PIVORA_ENUM_NAMES

}  // namespace pivora::desktop
