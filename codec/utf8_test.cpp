#include "codec/utf8.h"

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\ra\r\n", "a"},
      {"\u3000\u00A0配置\u2028\u0085", "配置"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"   ", ""},
      {"", ""},
      {"\xFF  a  \xFF", "\xFF  a  \xFF"},  // stops at bytes that are not UTF-8
      {" \xE3\x80", "\xE3\x80"},           // a cut sequence is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, CountsScalarValues) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars("配置层"), 3u);
  EXPECT_EQ(count_scalars("a\U0001F600b"), 3u);
}

}  // namespace
}  // namespace pivora::codec
