#include "codec/lower_case.h"

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

TEST(LowerCase, FullMappingsFinalSigmaAndIllFormedBytes) {
  const struct {
    std::string_view text;
    std::string_view lower;
  } cases[] = {
      {"Reset_Mappings", "reset_mappings"},
      {"STRASSE", "strasse"},          // no letter becomes "ß"
      {"Straße", "straße"},            // which stays as it is
      {"İstanbul", "i\u0307stanbul"},  // one character becomes two
      {"ISPARTA", "isparta"},          // dotless and dotted i are not folded together
      {"ıspart", "ıspart"},
      {"ΟΔΟΣ", "οδος"},              // a capital sigma that ends a word is final
      {"ΣΑΣ ΣΟΦΟΣ.", "σας σοφος."},  // and only there
      {"ΌΣ'Α", "όσ'α"},              // an apostrophe inside the word does not end it
      {"Σ", "σ"},                    // alone it is no word's end
      {"ΑΣ\u0301", "ας\u0301"},      // a combining accent after it is skipped
      {"ǅ", "ǆ"},                    // title case
      {"ÉÇÑ", "éçñ"},
      {"配置 1,5", "配置 1,5"},
      {"\xFF"
       "A\xE3\x80",
       "\xFF"
       "a\xE3\x80"},                       // ill-formed bytes pass through
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},  // an encoded surrogate is no character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
  EXPECT_EQ(lower_case_of(0x10400).cp[0], 0x10428u);  // Deseret, outside the BMP
  EXPECT_EQ(lower_case_of(0x3A3).cp[0], 0x3C3u);      // out of context, the plain sigma
}

}  // namespace
}  // namespace pivora::codec
