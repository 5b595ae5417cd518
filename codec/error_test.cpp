#include "codec/error.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/node.h"

namespace pivora::codec {
namespace {

using namespace std::string_view_literals;

TEST(MessageForms, NameLists) {
  constexpr std::array one = {"only"sv};
  constexpr std::array two = {"host"sv, "sensor"sv};
  constexpr std::array four = {"off"sv, "ramp"sv, "momentum"sv, "both"sv};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `only`");
  EXPECT_EQ(unknown_variant("", two), "unknown variant ``, expected `host` or `sensor`");
  EXPECT_EQ(unknown_variant("Off", four),
            "unknown variant `Off`, expected one of `off`, `ramp`, `momentum`, `both`");
  EXPECT_EQ(unknown_field("x", std::span<const std::string_view>()),
            "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("Name", two), "unknown field `Name`, expected `host` or `sensor`");
  EXPECT_EQ(duplicate_field("name"), "duplicate field `name`");
  EXPECT_EQ(missing_field("schema_version"), "missing field `schema_version`");
  EXPECT_EQ(invalid_length(1, "an array of length 2"),
            "invalid length 1, expected an array of length 2");
}

TEST(MessageForms, FoundValueDescriptions) {
  EXPECT_EQ(describe(Node::make_null()), "null");
  EXPECT_EQ(describe(Node::make_bool(true)), "boolean `true`");
  EXPECT_EQ(describe(Node::make_int(-1)), "integer `-1`");
  EXPECT_EQ(describe(Node::make_uint(4294967296)), "integer `4294967296`");
  EXPECT_EQ(describe(Node::make_f64(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe(Node::make_f64(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe(Node::make_string("a\"b\\c\n中")), "string \"a\\\"b\\\\c\\n中\"");
  EXPECT_EQ(describe(Node::make_array()), "sequence");
  EXPECT_EQ(describe(Node::make_table()), "map");
  Node date;
  date.kind = Kind::datetime;
  EXPECT_EQ(describe(date), "map");
  EXPECT_EQ(invalid_type(describe(Node::make_int(5)), "struct Gyro"),
            "invalid type: integer `5`, expected struct Gyro");
}

TEST(MessageForms, LossyUtf8) {
  EXPECT_EQ(lossy_utf8("dual中"), "dual中");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\uFFFDb");
  EXPECT_EQ(lossy_utf8("\xe4\xb8"), "\uFFFD");                  // cut short: one replacement
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogates are never valid
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98"), "\uFFFD");
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");
  // Well-formed runs before, between and after ill-formed sequences come through whole.
  EXPECT_EQ(lossy_utf8("配置\xff中文\xe4\xb8"
                       "cd\xff"),
            "配置\uFFFD中文\uFFFDcd\uFFFD");
}

TEST(MessageForms, LineAndColumnCountCharacters) {
  EXPECT_EQ(line_column("ab\n中文x", 9).line, 2u);
  EXPECT_EQ(line_column("ab\n中文x", 9).column, 3u);
  EXPECT_EQ(line_column("abc", 0).column, 1u);
}

}  // namespace
}  // namespace pivora::codec
