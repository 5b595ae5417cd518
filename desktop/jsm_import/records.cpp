/*
 * Describes the conversion result to the codec, tallies its report lines and writes it as JSON.
 * The tallies are stored fields, and to_json_text writes them as they stand, so count_statuses has
 * to run after the last change to the lines and before the text is made.
 */
#include "desktop/jsm_import/records.h"

#include "codec/record.h"
#include "records/record_tables.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::jsm_import::JsmReportLine> {
  using R = desktop::jsm_import::JsmReportLine;
  static constexpr std::string_view type_name = "struct JsmReportLine";
  // The tuple order is the key order in the JSON text.
  static constexpr auto fields = std::make_tuple(
      required("file", &R::file), required("line", &R::line), required("source", &R::source),
      required("status", &R::status), required("message", &R::message));
};

template <>
struct RecordSpec<desktop::jsm_import::JsmConversion> {
  using R = desktop::jsm_import::JsmConversion;
  static constexpr std::string_view type_name = "struct JsmConversion";
  static constexpr auto fields =
      std::make_tuple(required("profile", &R::profile), required("lines", &R::lines),
                      required("warnings", &R::warnings), required("converted", &R::converted),
                      required("approximate", &R::approximate), required("skipped", &R::skipped));
};

}  // namespace pivora::codec

namespace pivora::desktop::jsm_import {

StatusCounts count_statuses(std::span<const JsmReportLine> lines) {
  StatusCounts counts;
  // Other statuses, such as "ignored", add to no count, so the three may sum to less than the
  // number of lines.
  for (const auto& line : lines) {
    if (line.status == "converted") ++counts.converted;
    if (line.status == "approximate") ++counts.approximate;
    if (line.status == "skipped") ++counts.skipped;
  }
  return counts;
}

void count_statuses(JsmConversion& conversion) {
  const StatusCounts counts = count_statuses(conversion.lines);
  // The counts are assigned, not added to, so a repeated call gives the same numbers.
  conversion.converted = counts.converted;
  conversion.approximate = counts.approximate;
  conversion.skipped = counts.skipped;
}

std::string to_json_text(const JsmConversion& conversion) {
  return codec::RecordIo<JsmConversion>::to_json_text(conversion);
}

}  // namespace pivora::desktop::jsm_import
