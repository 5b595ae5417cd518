#include "codec/utf8.h"

#include <string>
#include <string_view>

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
  // Counted eight bytes at a time: lone continuation bytes, lead bytes and text on either side
  // of each word boundary count as a byte-at-a-time count would.
  const std::string mixed = "ab配置\x80\xbf\xc0\xff层x\U0001F600\x7f\x40yz";
  for (std::size_t from = 0; from < mixed.size(); ++from) {
    for (std::size_t to = from; to <= mixed.size(); ++to) {
      const std::string_view part = std::string_view(mixed).substr(from, to - from);
      std::size_t expected = 0;
      for (unsigned char c : part) expected += (c & 0xC0) == 0x80 ? 0 : 1;
      ASSERT_EQ(count_scalars(part), expected) << from << ".." << to;
    }
  }
}

TEST(Utf8, CutsAfterScalarValues) {
  EXPECT_EQ(first_scalars("配置层", 2), "配置");
  EXPECT_EQ(first_scalars("a\U0001F600b", 2), "a\U0001F600");
  EXPECT_EQ(first_scalars("abc", 3), "abc");
  EXPECT_EQ(first_scalars("abc", 0), "");
  EXPECT_EQ(first_scalars("", 5), "");
}

TEST(Utf8, FindsWhiteSpaceAtAPlace) {
  using utf8_detail::white_space_length;
  EXPECT_EQ(white_space_length("a b", 1), 1u);
  EXPECT_EQ(white_space_length("a\u3000b", 1), 3u);
  EXPECT_EQ(white_space_length("a\u00A0", 1), 2u);
  EXPECT_EQ(white_space_length("ab", 0), 0u);
  EXPECT_EQ(white_space_length("\xE3\x80", 0), 0u);  // a cut sequence
  EXPECT_EQ(white_space_length("\xC2\x20", 0), 0u);  // a lead byte without its continuation
}

}  // namespace
}  // namespace pivora::codec
