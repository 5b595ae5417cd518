#include "records/status_records.h"

#include <string>

#include <gtest/gtest.h>

#include "codec/json_text.h"

namespace pivora::records {
namespace {

using codec::RecordIo;

// Key and mouse events are flat objects: "age_ms" and the change's "kind" with its members, in
// any order on reading, "age_ms" first on writing.
TEST(StatusRecords, KeyMouseEventsReadAndWriteFlat) {
  struct Case {
    std::string_view json;
    std::string error;  // empty: reads, and writes back as `written`
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"held":[],"recent":[{"kind":"button","down":true,"age_ms":5,"name":"key:A"}]})", "",
       R"({"held":[],"recent":[{"age_ms":5,"kind":"button","name":"key:A","down":true}]})"},
      {R"({"held":["mouse:left"],"recent":[{"age_ms":1,"kind":"wheel","delta":[-1,2]}]})", "",
       R"({"held":["mouse:left"],"recent":[{"age_ms":1,"kind":"wheel","delta":[-1,2]}]})"},
      {R"({"held":[],"recent":[{"kind":"wheel","delta":[0,1]}]})", "missing field `age_ms`", ""},
      {R"({"held":[],"recent":[{"age_ms":1,"age_ms":1,"kind":"wheel","delta":[0,1]}]})",
       "duplicate field `age_ms`", ""},
      {R"({"held":[],"recent":[{"age_ms":1,"delta":[0,1]}]})", "missing field `kind`", ""},
      {R"({"held":[],"recent":[{"age_ms":1,"kind":"key","name":"a","down":true}]})",
       "unknown variant `key`, expected `button` or `wheel`", ""},
      // Keys the variant does not declare are passed over.
      {R"({"held":[],"recent":[{"age_ms":1,"kind":"wheel","delta":[0,1],"down":true}]})", "",
       R"({"held":[],"recent":[{"age_ms":1,"kind":"wheel","delta":[0,1]}]})"},
      {R"({"held":[],"recent":[{"age_ms":-1,"kind":"wheel","delta":[0,1]}]})",
       "invalid value: integer `-1`, expected u64", ""},
      {R"({"held":[],"recent":[7]})", "invalid type: integer `7`, expected struct KeyMouseEvent",
       ""},
  };
  for (const Case& c : cases) {
    auto preview = RecordIo<KeyMousePreview>::from_json_text(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(preview) << c.json << ": " << preview.error().message;
      EXPECT_EQ(RecordIo<KeyMousePreview>::to_json_text(*preview), c.written);
    } else {
      EXPECT_EQ(preview ? std::string() : preview.error().message, c.error) << c.json;
    }
  }
}

TEST(StatusRecords, OutputPreviewRoundTrip) {
  OutputPreview preview;
  preview.generation = 3;
  preview.mouse = {{1, 16, {-5, 7}, 32}};
  preview.key_mouse = {{"key:W"}, {{10, WheelChange{{0, -1}}}, {20, ButtonChange{"key:W", false}}}};
  PadState pad;
  pad.touches[1] = std::array<std::int16_t, 2>{-1, 2};
  preview.pad = pad;
  preview.pad_trace = {{2, 16, {1, -1, 0, 32767}}};
  std::string text = RecordIo<OutputPreview>::to_json_text(preview);
  auto again = RecordIo<OutputPreview>::from_json_text(text);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, preview);
  // A pad whose first finger is up carries null in its place.
  EXPECT_NE(text.find(R"("touches":[null,[-1,2]])"), std::string::npos);

  preview.pad.reset();
  EXPECT_NE(RecordIo<OutputPreview>::to_json_text(preview).find(R"("pad":null,)"),
            std::string::npos);
}

TEST(StatusRecords, MappingNavigationAndMeasurement) {
  EXPECT_EQ(RecordIo<MappingStatus>::to_json_text(
                {"jump", "south", "key:SPACE", Trigger::double_, true, true, "waiting_double"}),
            R"({"name":"jump","input":"south","output":"key:SPACE","trigger":"double",)"
            R"("active":true,"latched":true,"reason":"waiting_double"})");
  EXPECT_EQ(RecordIo<NavEvent>::to_json_text({18446744073709551615u, NavCommand::next_zone}),
            R"({"serial":18446744073709551615,"command":"next_zone"})");
  EXPECT_EQ(RecordIo<GameAngleMeasurement>::to_json_text(
                {"yaw", 360.0f, 1.5f, "moved too little", GyroOutput::mouse, 0.5f}),
            R"({"axis":"yaw","degrees":360.0,"peak":1.5,"error":"moved too little",)"
            R"("output":"mouse","scale":0.5})");
}

}  // namespace
}  // namespace pivora::records
