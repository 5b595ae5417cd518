// Readers and writers of the profile root and its non-gyro sections.

#include "records/profile_io.h"
#include "records/record_tables.h"

// Emits the RecordIo code for the profile root and its other sections, then exposes the profile's
// fields by position. A key's place in the span from profile_field_keys is the index
// copy_profile_field takes for that field.
template struct pivora::codec::RecordIo<pivora::records::Profile>;
template struct pivora::codec::RecordIo<pivora::records::Layer>;
template struct pivora::codec::RecordIo<pivora::records::Action>;
template struct pivora::codec::RecordIo<pivora::records::GamepadBinding>;
template struct pivora::codec::RecordIo<pivora::records::PadShortcut>;
template struct pivora::codec::RecordIo<pivora::records::InputConfig>;
template struct pivora::codec::RecordIo<pivora::records::StickMouse>;
template struct pivora::codec::RecordIo<pivora::records::StickZones>;
template struct pivora::codec::RecordIo<pivora::records::TriggerStagesConfig>;
template struct pivora::codec::RecordIo<pivora::records::TouchpadConfig>;
template struct pivora::codec::RecordIo<pivora::records::FeedbackConfig>;
template struct pivora::codec::RecordIo<pivora::records::SensorCalibration>;

namespace pivora::records {

std::span<const std::string_view> profile_field_keys() {
  return codec::record_keys<Profile>;
}

void copy_profile_field(Profile& to, const Profile& from, std::size_t index) {
  std::size_t i = 0;
  // The comma fold visits the field descriptors in table order while i counts them, so index 2
  // assigns the third member. An index at or past the field count matches nothing and leaves `to`
  // unchanged.
  std::apply(
      [&](const auto&... f) {
        ((i++ == index ? void(to.*(f.member) = from.*(f.member)) : void()), ...);
      },
      codec::RecordSpec<Profile>::fields);
}

}  // namespace pivora::records
