/*
 * Checks the JSON reader and writer by feeding them literal texts and small trees, then comparing
 * values, byte spans, error messages and output. Reader errors are compared either as a bare
 * message with a byte position or rendered as line and column. The scanning tests slide a special
 * byte through plain filler, so that a fault tied to its place in a machine word shows up. On the
 * writer side, the counted size is held against the length really written, and a plain
 * byte-by-byte escaper serves as the reference for random texts. The tests share no state and can
 * run in any order.
 */
#include "codec/json_text.h"

#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "codec/json_repr.h"

namespace pivora::codec {
namespace {

TEST(JsonTextReader, KeepsDocumentOrderRepeatedKeysAndPositions) {
  auto node = parse_json_text(R"( {"b": 1, "a": [true, null], "b": "x"} )");
  ASSERT_TRUE(node) << node.error().message;
  ASSERT_EQ(node->entries.size(), 3u);
  EXPECT_EQ(node->entries[0].key, "b");
  EXPECT_EQ(node->entries[1].key, "a");
  EXPECT_EQ(node->entries[2].key, "b");
  EXPECT_EQ(node->entries[2].value.text, "x");
  // Spans are half-open byte ranges of the whole text, and a key's span takes in its quotes: with
  // the leading space at byte 0, the quote that opens "a" is byte 10 and the byte after its
  // closing quote is 13. The array runs from its bracket at 15 to just past the one at 26.
  EXPECT_EQ(node->entries[1].key_span, (Span{10, 13}));
  EXPECT_EQ(node->entries[1].value.span, (Span{15, 27}));
}

TEST(JsonTextReader, NumbersKeepTheirKind) {
  // The large values sit on the edges of 64-bit storage: 2^64-1 still fits the unsigned field,
  // -2^63 the signed one, and the last item, 2^64, fits neither.
  auto node = parse_json_text(
      "[18446744073709551615, -9223372036854775808, 0, -0, 1.5, 1e2, "
      "18446744073709551616]");
  ASSERT_TRUE(node);
  const auto& items = node->items;
  EXPECT_EQ(items[0].uint_value, 18446744073709551615ull);
  EXPECT_TRUE(items[1].negative);
  EXPECT_EQ(items[1].int_value, INT64_MIN);
  EXPECT_EQ(items[2].kind, Kind::integer);
  // Within 64 bits the spelling picks the kind, not the value: -0 has no fraction or exponent and
  // stays an integer, while 1e2 is floating though it equals 100.
  EXPECT_EQ(items[3].kind, Kind::integer);
  EXPECT_EQ(items[4].kind, Kind::floating);
  EXPECT_EQ(items[5].kind, Kind::floating);
  EXPECT_EQ(items[5].float_value, 100.0);
  // Past 64 bits an integer becomes a float rather than an error.
  EXPECT_EQ(items[6].kind, Kind::floating);
}

TEST(JsonTextReader, StringEscapes) {
  auto node = parse_json_text(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "中文"])");
  ASSERT_TRUE(node) << node.error().message;
  EXPECT_EQ(node->items[0].text, "a\"b\\c/\b\f\n\r\t");
  EXPECT_EQ(node->items[1].text, "é中😀");
  EXPECT_EQ(node->items[2].text, "中文");
}

struct BadCase {
  std::string text;
  const char* rendered;
};

TEST(JsonTextReader, StringBytesAtEveryPlaceInLongText) {
  // Plain runs are copied a word at a time: whatever ends a run is read wherever it falls.
  struct Special {
    std::string byte;
    std::string read;   // the string's value, or
    std::string error;  // the error at the byte's position
  };
  // The NUL is built with a count, because a string made from a "\0" literal would end before it
  // and be empty. 0x1f is the highest control byte refused, 0x7f is accepted, and 0xff can never
  // occur in UTF-8.
  const Special specials[] = {
      {"\\\"", "\"", ""},
      {"\\u00e9", "é", ""},
      {"é", "é", ""},
      {"\x7f", "\x7f", ""},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {std::string(1, '\0'), "",
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
      {"\\x", "", "invalid escape"},
  };
  const std::string filler = "abcdefghijklmnopqrstuvw";
  for (const Special& special : specials) {
    // With 23 filler bytes there are 24 places, from just after the opening quote to just before
    // the closing one, so each offset within an 8-byte word is met three times.
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      const std::string text =
          "\"" + filler.substr(0, at) + special.byte + filler.substr(at) + "\"";
      auto node = parse_json_text(text);
      if (special.error.empty()) {
        ASSERT_TRUE(node) << at << " " << node.error().message;
        EXPECT_EQ(node->text, filler.substr(0, at) + special.read + filler.substr(at)) << at;
      } else {
        ASSERT_FALSE(node) << at;
        EXPECT_EQ(node.error().message, special.error) << at;
        // The opening quote shifts positions by one. A bad escape is reported at the byte after
        // its backslash: with at = 0 the backslash is byte 1 and the error is at byte 2. Raw bytes
        // are reported where they stand.
        const std::uint32_t escape = special.byte.starts_with('\\') ? 1 : 0;
        EXPECT_EQ(node.error().position->begin, at + 1 + escape) << at;
      }
    }
  }
}

TEST(JsonTextReader, RefusesMalformedTextWithPosition) {
  const BadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul!", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto node = parse_json_text(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(render_json_text_error(node.error(), c.text), c.rendered) << c.text;
  }
}

TEST(JsonTextReader, NestingDepthIsLimited) {
  // The outermost array is level one, so 128 nested brackets are the deepest text accepted and 129
  // the first refused.
  std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parse_json_text(ok));
  std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  auto node = parse_json_text(deep);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().message, "recursion limit exceeded");
  // Far deeper input must fail the same way, not exhaust the stack.
  std::string hostile(1'000'000, '{');
  EXPECT_FALSE(parse_json_text(hostile));
}

TEST(JsonTextReader, OneValueInsideALargerText) {
  // Reading stops right after the value; what follows is not looked at, even when malformed.
  constexpr std::string_view text = R"({"keys": [1, {"a": "b"}] ,, "hid": null})";
  // Offset 8 is the space before the array. The span starts at the bracket, byte 9, so skipped
  // white space is left out of it, and the end is 24, just past the closing bracket. The doubled
  // comma that follows would fail a parse of the whole text.
  auto list = parse_json_value_at(text, 8);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->value.kind, Kind::array);
  EXPECT_EQ(text.substr(list->end - 1, 3), "] ,");
  EXPECT_EQ(list->value.span, (Span{9, static_cast<std::uint32_t>(list->end)}));

  auto null = parse_json_value_at(text, text.find("null"));
  ASSERT_TRUE(null);
  EXPECT_EQ(null->value.kind, Kind::null);
  EXPECT_EQ(null->end, text.find("null") + 4);

  // Errors keep the positions of the whole text; an offset past the end is the end.
  auto bad = parse_json_value_at(text, text.find(",,") + 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "expected value");
  EXPECT_EQ(bad.error().position->begin, text.find(",,") + 1);
  auto past = parse_json_value_at("[]", 7);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "EOF while parsing a value");
}

TEST(JsonTextWriter, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  append_json_string(out, "q\"b\\\b\f\n\r\t\x01\x1f\x7f中");
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f中\"");
}

TEST(JsonTextWriter, EscapesAtEveryPlaceInLongText) {
  // Long runs are scanned a word at a time: every special byte is found wherever it falls, also
  // beside bytes of multi-byte characters and at the end.
  struct Special {
    std::string byte;
    std::string written;
  };
  const Special specials[] = {{"\"", "\\\""},
                              {"\\", "\\\\"},
                              {"\n", "\\n"},
                              {std::string(1, '\0'), "\\u0000"},
                              {"\x1f", "\\u001f"}};
  const std::string filler = "abcdefgh中文ijklmnopqrstuvwxyz";
  for (const Special& special : specials) {
    // Places are bytes, not characters: at 9, for one, the special byte splits a three-byte
    // character. The writer does not check UTF-8, so both halves must come out unchanged around
    // the escape.
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      std::string out;
      const std::string text = filler.substr(0, at) + special.byte + filler.substr(at);
      append_json_string(out, text);
      EXPECT_EQ(out, "\"" + filler.substr(0, at) + special.written + filler.substr(at) + "\"")
          << at;
      // The count must equal the written length exactly, because write_json_string may be given
      // just that much room; a count too low would let it write past the end.
      EXPECT_EQ(json_string_size(text), out.size()) << at;
    }
  }
  // 4099 is three more than a multiple of 8, so the last bytes lie in a tail shorter than an
  // 8-byte word. The text is also far past 256 bytes, where json_string_room counts the exact
  // size.
  std::string plain;
  append_json_string(plain, std::string(4099, 'x') + "\x7f\x80\xff");
  EXPECT_EQ(plain, "\"" + std::string(4099, 'x') + "\x7f\x80\xff\"");
  EXPECT_EQ(json_string_size(std::string(4099, 'x') + "\x7f\x80\xff"), plain.size());
}

// The escaping written out one byte at a time, as the rule says it: what the writer's word-wise
// scan and in-place copy must give.
std::string escaped_byte_by_byte(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for controls
    // below; as unsigned they stay above 0x20 and are copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(JsonTextWriter, EscapesAsTheByteByByteRuleOnVariedTexts) {
  // Mostly plain bytes with specials sprinkled in, of every length around the word size and
  // the sizes where the writer changes how it reserves room, appended after text already there.
  std::mt19937 rng(87);
  const std::string_view bytes_of_interest = "\"\\\b\f\n\r\t\x01\x1f\x7f/\x80\xc3\xa9\xe6\x98\xa0";
  for (int round = 0; round < 3000; ++round) {
    // The first 600 rounds go through the sizes 0 to 299 twice, crossing 256, where
    // json_string_room changes from the worst case to the exact count.
    const std::size_t size = round < 600 ? static_cast<std::size_t>(round % 300)
                                         : std::uniform_int_distribution<std::size_t>(0, 5000)(rng);
    const int special_every = std::uniform_int_distribution<int>(1, 64)(rng);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
      // Both ends of the range can be rolled: with special_every at 1 no plain letters appear, and
      // at 64 about 2 bytes in 65 come from the first two branches.
      const auto roll = std::uniform_int_distribution<int>(0, special_every)(rng);
      if (roll == 0) {
        text[i] = bytes_of_interest[rng() % bytes_of_interest.size()];
      } else if (roll == 1) {
        // Brings in NUL, which bytes_of_interest lacks, and broken UTF-8.
        text[i] = static_cast<char>(rng() % 256);
      } else {
        text[i] = static_cast<char>('a' + rng() % 26);
      }
    }
    // Up to 19 bytes already in the string shift where writing starts. They must survive it, and
    // the size check below leaves them out.
    const std::string before(rng() % 20, 'p');
    std::string out = before;
    append_json_string(out, text);
    ASSERT_EQ(out, before + escaped_byte_by_byte(text)) << round;
    ASSERT_EQ(json_string_size(text), out.size() - before.size()) << round;
  }
  // A text of nothing but escapes, long enough that escapes could outgrow a guessed room.
  for (const char c : {'\x01', '"', '\n'}) {
    // The byte 0x01 takes six bytes each time, giving 6 * 70000 + 2 = 420002, exactly
    // json_string_most; quotes and newlines give 140002.
    const std::string text(70000, c);
    std::string out;
    append_json_string(out, text);
    ASSERT_EQ(out, escaped_byte_by_byte(text));
  }
}

TEST(JsonTextWriter, StringSizeCountsEveryByteAsWritten) {
  // Every byte value, alone and between plain runs that the word-wise scan skips.
  for (int c = 0; c < 256; ++c) {
    for (const std::string& around : {std::string(), std::string(9, 'a')}) {
      // Nine plain bytes are more than an 8-byte word, so the tested byte follows a full word;
      // with nothing around it, it is met in a text shorter than a word.
      const std::string text = around + static_cast<char>(c) + around;
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(json_string_size(text), out.size()) << c;
    }
  }
}

TEST(JsonTextWriter, CompactAndPrettyForms) {
  Node root = Node::make_table();
  root.add("n", Node::make_f32(0.1f));
  root.add("d", Node::make_f64(0.1));
  // The reference is used only before the next add, so it need not stay valid while the table
  // grows.
  Node& list = root.add("l", Node::make_array());
  list.items.push_back(Node::make_int(-3));
  list.items.push_back(Node::make_uint(7));
  root.add("e", Node::make_array());
  root.add("o", Node::make_table());
  // Both tenths print as 0.1 because the single one uses 32-bit digits; widened to double it would
  // read 0.10000000149011612.
  EXPECT_EQ(to_json_compact(root), R"({"n":0.1,"d":0.1,"l":[-3,7],"e":[],"o":{}})");
  EXPECT_EQ(to_json_pretty(root),
            "{\n  \"n\": 0.1,\n  \"d\": 0.1,\n  \"l\": [\n    -3,\n    7\n  ],\n  \"e\": [],\n"
            "  \"o\": {}\n}");
  // Writing and reading again gives the same tree.
  auto back = parse_json_text(to_json_pretty(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json_compact(*back), R"({"n":0.1,"d":0.1,"l":[-3,7],"e":[],"o":{}})");
}

TEST(JsonTextWriter, ReprSpellingOfDoubles) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds from 1e-4 to below 1e16, with .0 added to whole values. Outside that
  // range the exponent has a sign and at least two digits, so 1e-5 becomes 1e-05. Values that are
  // not finite become null, as JSON has no number for them.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {-2.5e-10, "-2.5e-10"},
      {1.5e-7, "1.5e-07"},
      {3.0517578125e-05, "3.0517578125e-05"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_repr_f64(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  Node root = Node::make_table();
  root.add("small", Node::make_f64(1e-5));
  root.add("list", Node::make_array()).items.push_back(Node::make_f64(2e20));
  root.add("n", Node::make_int(-3));
  // The two spellings part at 1e-5, which is 1e-05 here and 0.00001 in the record form; 2e20 reads
  // the same in both.
  EXPECT_EQ(to_json_pretty_repr(root),
            "{\n  \"small\": 1e-05,\n  \"list\": [\n    2e+20\n  ],\n  \"n\": -3\n}");
  // The record spelling stays as it was.
  EXPECT_EQ(to_json_pretty(root),
            "{\n  \"small\": 0.00001,\n  \"list\": [\n    2e+20\n  ],\n  \"n\": -3\n}");
}

}  // namespace
}  // namespace pivora::codec
