// The answers text's records, declared for the codec. Every record refuses keys it does not
// know. Optional values are `optional` (the array form must give them) except the comments and
// an answer's fields, which may run out there.

#include "tavix/hidmaestro/answers_json.h"

#include "codec/record.h"
#include "tavix/hidmaestro/record_text.h"

namespace pivora::codec {

namespace hm = tavix::hidmaestro;

using OptionalUsize = OptionalCodec<std::uint64_t, UsizeCodec>;
using UsizeList = OptionalCodec<std::vector<std::uint64_t>, ListCodec<std::uint64_t, UsizeCodec>>;

template <>
struct RecordSpec<hm::FeaturePatch> {
  using R = hm::FeaturePatch;
  static constexpr std::string_view type_name = "struct FeaturePatch";
  static constexpr auto fields = std::make_tuple(
      required<UsizeCodec>("at", &R::at), required<UsizeCodec>("length", &R::length),
      required("encoding", &R::encoding), required("source", &R::source));
};

template <>
struct RecordSpec<hm::FeatureReport> {
  using R = hm::FeatureReport;
  static constexpr std::string_view type_name = "struct FeatureReport";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), optional<OptionalUsize>("size", &R::size),
      optional<OptionalUsize>("minLength", &R::min_length), optional<UsizeList>("sizes", &R::sizes),
      required("data", &R::data), optional("notify", &R::notify), optional("patch", &R::patch),
      field("comment", &R::comment));
};

template <>
struct RecordSpec<hm::FeatureStubs> {
  using R = hm::FeatureStubs;
  static constexpr std::string_view type_name = "struct FeatureStubs";
  static constexpr auto fields = std::make_tuple(required("reports", &R::reports));
};

template <>
struct RecordSpec<hm::XusbBattery> {
  using R = hm::XusbBattery;
  static constexpr std::string_view type_name = "struct XusbBattery";
  static constexpr auto fields =
      std::make_tuple(required("type", &R::type), required("level", &R::level));
};

template <>
struct RecordSpec<hm::XusbDefaults> {
  using R = hm::XusbDefaults;
  static constexpr std::string_view type_name = "struct XusbDefaults";
  static constexpr auto fields =
      std::make_tuple(required("via", &R::via), required("subType", &R::sub_type),
                      required("flags", &R::flags), required("battery", &R::battery));
};

template <>
struct RecordSpec<hm::XusbField> {
  using R = hm::XusbField;
  static constexpr std::string_view type_name = "struct XusbField";
  static constexpr auto fields =
      std::make_tuple(required<UsizeCodec>("at", &R::at), required("value", &R::value));
};

template <>
struct RecordSpec<hm::XusbAnswer> {
  using R = hm::XusbAnswer;
  static constexpr std::string_view type_name = "struct XusbAnswer";
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name), required("ioctl", &R::ioctl),
                      required("minOutput", &R::min_output), required("mode", &R::mode),
                      required("bytes", &R::bytes), optional<OptionalUsize>("size", &R::size),
                      field("fields", &R::fields));
};

template <>
struct RecordSpec<hm::XusbModel> {
  using R = hm::XusbModel;
  static constexpr std::string_view type_name = "struct XusbModel";
  static constexpr auto fields =
      std::make_tuple(required("defaults", &R::defaults), required("answers", &R::answers));
};

template <>
struct RecordSpec<hm::ModelFile> {
  using R = hm::ModelFile;
  static constexpr std::string_view type_name = "struct ModelFile";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), field("comment", &R::comment),
      optional("featureStubs", &R::feature_stubs), optional("xusbAnswers", &R::xusb_answers));
};

}  // namespace pivora::codec

namespace tavix::hidmaestro {

std::expected<ModelFile, std::string> read_model_file(std::string_view text) {
  return read_record_text<ModelFile>(text);
}

}  // namespace tavix::hidmaestro
