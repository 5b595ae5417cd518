#include "desktop/previews/preview_json.h"

#include "codec/record.h"
#include "desktop/records/snapshot.h"
#include "protocol/protocol_tables.h"
#include "records/profile_io.h"

namespace pivora::codec {

using Chart = ListCodec<records::ResponsePoint, ContentCodec<records::ResponsePoint>>;

template <>
struct RecordSpec<desktop::previews::RightStickPreview> {
  using R = desktop::previews::RightStickPreview;
  static constexpr std::string_view type_name = "tuple struct RightStickPreview";
  static constexpr bool tuple = true;
  static constexpr auto fields =
      std::make_tuple(required<Chart>("0", &R::samples), required("1", &R::travel));
};

template <>
struct RecordSpec<desktop::previews::BezierSplit> {
  using R = desktop::previews::BezierSplit;
  static constexpr std::string_view type_name = "tuple struct BezierSplit";
  static constexpr bool tuple = true;
  static constexpr auto fields =
      std::make_tuple(required("0", &R::points), required("1", &R::index));
};

template <>
struct RecordSpec<engine::StabilityPreview> {
  using R = engine::StabilityPreview;
  static constexpr std::string_view type_name = "struct StabilityPreview";
  static constexpr auto fields = std::make_tuple(
      required<Chart>("smoothing", &R::smoothing), required<Chart>("idle", &R::idle),
      required<Chart>("recovery", &R::recovery), required<Chart>("snap", &R::snap),
      required<Chart>("brake", &R::brake), required<Chart>("drift", &R::drift),
      required("measured_noise", &R::measured_noise), required("noise_floor", &R::noise_floor));
};

template <>
struct RecordSpec<desktop::previews::FilterPreviewPoint> {
  using R = desktop::previews::FilterPreviewPoint;
  static constexpr std::string_view type_name = "struct FilterPreviewPoint";
  static constexpr auto fields = std::make_tuple(required("t", &R::t), required("input", &R::input),
                                                 required("output", &R::output));
};

template <>
struct RecordSpec<desktop::previews::FilterPreview> {
  using R = desktop::previews::FilterPreview;
  static constexpr std::string_view type_name = "struct FilterPreview";
  static constexpr auto fields =
      std::make_tuple(required("points", &R::points),
                      required<ContentCodec<filters::FilterStatus>>("status", &R::status));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::previews::RightStickPreview>;
template struct pivora::codec::RecordIo<pivora::desktop::previews::BezierSplit>;
template struct pivora::codec::RecordIo<pivora::engine::StabilityPreview>;
template struct pivora::codec::RecordIo<pivora::desktop::previews::FilterPreview>;

namespace pivora::desktop::previews {

std::string serialize_chart(const std::vector<PreviewPoint>& chart) {
  return serialize_response_points_response(chart);
}

std::string serialize_right_stick_preview(const RightStickPreview& preview) {
  return codec::RecordIo<RightStickPreview>::to_json_text(preview);
}

std::string serialize_bezier_split(const BezierSplit& split) {
  return codec::RecordIo<BezierSplit>::to_json_text(split);
}

std::string serialize_stability_preview(const engine::StabilityPreview& preview) {
  return codec::RecordIo<engine::StabilityPreview>::to_json_text(preview);
}

std::string serialize_pairs(const std::vector<records::FloatPair>& pairs) {
  std::string out;
  codec::Codec<std::vector<records::FloatPair>>::write_json(out, pairs);
  return out;
}

std::string serialize_number(float value) {
  std::string out;
  codec::Codec<float>::write_json(out, value);
  return out;
}

std::string serialize_filter_preview(const FilterPreview& preview) {
  return codec::RecordIo<FilterPreview>::to_json_text(preview);
}

}  // namespace pivora::desktop::previews
