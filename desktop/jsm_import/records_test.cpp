/*
 * Pins the two things readers of the result rely on: which status words are counted, and the exact
 * JSON text with its key order and escaping.
 */
#include "desktop/jsm_import/records.h"

#include <gtest/gtest.h>

#include "records/profile_io.h"

namespace pivora::desktop::jsm_import {
namespace {

TEST(JsmConversionRecord, CountsOnlyTheThreeVerdicts) {
  JsmConversion c;
  // Three valid statuses outside the counted ones must leave all counts at zero.
  for (const char* status : {"ignored", "included", "overridden"})
    c.lines.push_back({"a.txt", 1, "X", status, ""});
  count_statuses(c);
  EXPECT_EQ(c.converted + c.approximate + c.skipped, 0u);

  c.lines.push_back({"a.txt", 2, "Y", "converted", ""});
  c.lines.push_back({"a.txt", 3, "Z", "skipped", ""});
  c.lines.push_back({"a.txt", 4, "W", "skipped", ""});
  c.lines.push_back({"a.txt", 5, "V", "Converted", ""});  // exact words only
  // The second call sees all seven lines and must replace the earlier counts.
  count_statuses(c);
  EXPECT_EQ(c.converted, 1u);
  EXPECT_EQ(c.approximate, 0u);
  EXPECT_EQ(c.skipped, 2u);
}

TEST(JsmConversionRecord, JsonKeysInDeclarationOrderWithTheCompactProfile) {
  JsmConversion c;
  c.profile.name = "导入";
  c.lines.push_back({"main.txt", 7, "GYRO_SENS = 2", "converted", "已转换"});
  c.warnings.push_back("note \"1\"");
  count_statuses(c);
  // The profile part comes from its own codec, so new profile fields do not break the expected
  // text below.
  const std::string profile = codec::RecordIo<records::Profile>::to_json_text(c.profile);
  EXPECT_EQ(to_json_text(c),
            "{\"profile\":" + profile +
                ",\"lines\":[{\"file\":\"main.txt\",\"line\":7,\"source\":\"GYRO_SENS = "
                "2\",\"status\":\"converted\",\"message\":\"已转换\"}],\"warnings\":[\"note "
                "\\\"1\\\"\"],\"converted\":1,\"approximate\":0,\"skipped\":0}");
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
