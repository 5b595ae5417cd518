// The model text's records, declared for the codec. Every record skips keys it does not know,
// so model texts may carry notes and layouts of their own; the array form gives every field.

#include "tavix/hidmaestro/model_json.h"

#include "codec/record.h"
#include "tavix/hidmaestro/record_text.h"

namespace pivora::codec {

using tavix::hidmaestro::RawExtendedReport;
using tavix::hidmaestro::RawExtField;
using tavix::hidmaestro::RawInputDefault;
using tavix::hidmaestro::RawProfile;

using OptionalUsize = OptionalCodec<std::uint64_t, UsizeCodec>;

template <>
struct RecordSpec<RawExtField> {
  using R = RawExtField;
  static constexpr std::string_view type_name = "struct RawExtField";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(optional<OptionalUsize>("byte", &R::byte), optional("bytes", &R::bytes),
                      optional("type", &R::type), optional("semantic", &R::semantic),
                      optional("bits", &R::bits), optional("buttons", &R::buttons));
};

template <>
struct RecordSpec<RawExtendedReport> {
  using R = RawExtendedReport;
  static constexpr std::string_view type_name = "struct RawExtendedReport";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("fields", &R::fields));
};

template <>
struct RecordSpec<RawInputDefault> {
  using R = RawInputDefault;
  static constexpr std::string_view type_name = "struct RawInputDefault";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required<UsizeCodec>("byte", &R::byte), required("value", &R::value));
};

template <>
struct RecordSpec<RawProfile> {
  using R = RawProfile;
  static constexpr std::string_view type_name = "struct RawProfile";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("vid", &R::vid),
      required("pid", &R::pid), optional<OptionalUsize>("inputReportSize", &R::input_report_size),
      optional("productString", &R::product_string),
      optional("deviceDescription", &R::device_description),
      optional("versionNumber", &R::version_number), required("descriptor", &R::descriptor),
      optional("axisMap", &R::axis_map), optional("buttonMap", &R::button_map),
      optional("extendedReport", &R::extended_report),
      optional("extendedOutputReport", &R::extended_output_report),
      optional("requiresXusbCompanion", &R::requires_xusb_companion),
      optional("functionMode", &R::function_mode), optional("ownContainer", &R::own_container),
      optional("inputDefaults", &R::input_defaults));
};

}  // namespace pivora::codec

namespace tavix::hidmaestro {

std::expected<RawProfile, std::string> read_raw_profile(std::string_view text) {
  return read_record_text<RawProfile>(text);
}

}  // namespace tavix::hidmaestro
