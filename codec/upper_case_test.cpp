#include "codec/upper_case.h"

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

TEST(UpperCase, FullMappingsAndIllFormedBytes) {
  const struct {
    std::string_view text;
    std::string_view upper;
  } cases[] = {
      {"reset_mappings", "RESET_MAPPINGS"},
      {"straße", "STRASSE"},  // one character becomes two
      {"ﬃ", "FFI"},           // and three
      {"ŉ", "\u02BCN"},       // special mapping to a modifier letter and N
      {"ǰ", "J\u030C"},       // with a combining mark
      {"ǆ", "Ǆ"},             // simple mapping of a title-case triple
      {"éçñ", "ÉÇÑ"},
      {"ω ά", "Ω Ά"},
      {"ﬀ\u0345", "FF\u0399"},  // iota subscript upper-cases to capital iota
      {"İ", "İ"},               // already upper case
      {"配置 1,5", "配置 1,5"},
      {"\xFF"
       "a\xE3\x80",
       "\xFF"
       "A\xE3\x80"},                       // ill-formed bytes pass through
      {"\xED\xA0\x80x", "\xED\xA0\x80X"},  // an encoded surrogate is no character
      {"\xC0\xAFz", "\xC0\xAFZ"},          // nor is an overlong form
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.text), c.upper) << c.text;
  EXPECT_EQ(upper_case_of(0x10428).cp[0], 0x10400u);  // Deseret, outside the BMP
  EXPECT_EQ(upper_case_of(0x10FFFF).cp[0], 0x10FFFFu);
}

}  // namespace
}  // namespace pivora::codec
