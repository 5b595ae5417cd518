/*
 * Feeds small TOML texts to parse_toml and checks the resulting tree, or renders the error with
 * render_toml_error and compares the text. Spans are checked by cutting the source with them, so a
 * wrong byte offset shows up as a wrong piece of text. Many inputs hold characters of several
 * bytes, because byte offsets and character columns differ only there. Results are asserted before
 * use, since reading the value of a failed std::expected, or the error of a successful one, is
 * undefined.
 */
#include "codec/toml_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

// Copies the keys in the order the entries are stored, without sorting, so comparing the result
// checks order as well as content.
std::vector<std::string> keys_of(const Node& table) {
  std::vector<std::string> out;
  for (const Entry& e : table.entries) out.push_back(e.key);
  return out;
}

TEST(TomlReader, RestoresDocumentOrder) {
  const std::string text =
      "zeta = 1\nalpha = 2\nmid.inner = 3\n[gyro]\nz = 1\na = 2\n[[actions]]\nname = \"x\"\n"
      "[beta]\n[[actions]]\nname = \"y\"\n";
  auto root = parse_toml(text);
  // The streamed message is evaluated only when the assertion fails, which is exactly when error()
  // may be read.
  ASSERT_TRUE(root) << root.error().message;
  // Sorted order would begin with actions, alpha, beta. A dotted key puts its table where the key
  // stands (mid), and a repeated array header keeps the place of its first use, so actions comes
  // before beta.
  EXPECT_EQ(keys_of(*root),
            (std::vector<std::string>{"zeta", "alpha", "mid", "gyro", "actions", "beta"}));
  EXPECT_EQ(keys_of(*root->find("gyro")), (std::vector<std::string>{"z", "a"}));
  // The second [[actions]] stands after [beta] but still extends the same array, which is why two
  // items are expected under one entry.
  const Node* actions = root->find("actions");
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->array_of_tables);
  ASSERT_EQ(actions->items.size(), 2u);
  EXPECT_EQ(actions->items[1].find("name")->text, "y");
}

TEST(TomlReader, KeepsKindsApart) {
  // Each line is a near twin of another: a table made by braces or by a dotted key, and an array
  // of tables written as a value or by a [[header]]. Only the notation differs, and the flags have
  // to record it.
  auto root = parse_toml(
      "inline = {a = 1}\nsection.b = 2\narr = [{a = 1}]\nempty = []\ndate = 1979-05-27\n"
      "ldt = 1979-05-27T07:32:00\nf = 1.5\ni = -3\nbig = 9223372036854775807\nb = true\n"
      "[[aot]]\n");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_TRUE(root->find("inline")->inline_table);
  EXPECT_FALSE(root->find("section")->inline_table);
  EXPECT_FALSE(root->find("arr")->array_of_tables);
  EXPECT_FALSE(root->find("empty")->array_of_tables);
  EXPECT_TRUE(root->find("aot")->array_of_tables);
  EXPECT_EQ(root->find("date")->kind, Kind::datetime);
  EXPECT_EQ(root->find("date")->text, "1979-05-27");
  EXPECT_EQ(root->find("ldt")->text, "1979-05-27T07:32:00");
  EXPECT_EQ(root->find("f")->float_value, 1.5);
  // Negative integers are read from int_value, the others from uint_value. The writer picks the
  // field by the same split.
  EXPECT_EQ(root->find("i")->int_value, -3);
  EXPECT_EQ(root->find("big")->uint_value, 9223372036854775807ull);
  EXPECT_TRUE(root->find("b")->boolean);
}

TEST(TomlReader, NanKeepsItsSign) {
  auto root = parse_toml("a = -nan\nb = nan\nc = +nan\nd = [-nan]\ne = {f = -nan}\n");
  ASSERT_TRUE(root) << root.error().message;
  // A NaN is unequal even to itself, so the kind and the sign are tested separately. The three
  // nodes cover a plain value, an array item and an inline table member, as the sign has to
  // survive at each of these places.
  for (const Node* n : {root->find("a"), &root->find("d")->items[0], root->find("e")->find("f")}) {
    EXPECT_TRUE(std::isnan(n->float_value));
    EXPECT_TRUE(std::signbit(n->float_value));
  }
  EXPECT_FALSE(std::signbit(root->find("b")->float_value));
  EXPECT_FALSE(std::signbit(root->find("c")->float_value));
}

TEST(TomlReader, PositionsAreByteRanges) {
  auto root = parse_toml("\"名\" = 1\n\"键\" = \"值值\"\nx = [1, 22]\n");
  ASSERT_TRUE(root) << root.error().message;
  const std::string t2 = "\"名\" = 1\n\"键\" = \"值值\"\nx = [1, 22]\n";
  // The first line takes 10 bytes but only 8 characters with its newline, so this key spans bytes
  // 10 to 15. Counting characters would start the cut two bytes early. The span of a quoted key or
  // string includes its quotes.
  const Entry& second = root->entries[1];
  EXPECT_EQ(t2.substr(second.key_span->begin, second.key_span->end - second.key_span->begin),
            "\"键\"");
  EXPECT_EQ(t2.substr(second.value.span->begin, second.value.span->end - second.value.span->begin),
            "\"值值\"");
  const Node& last = root->entries[2].value.items[1];
  EXPECT_EQ(t2.substr(last.span->begin, last.span->end - last.span->begin), "22");
}

TEST(TomlReader, PositionsFollowAWideCharacterAnywhereOnItsLine) {
  // Lines are told ASCII a word at a time; one wide character anywhere makes columns count
  // characters, so the value after it is still found by its bytes.
  for (std::size_t at = 0; at <= 20; ++at) {
    // The wide character starts at each byte from 6 to 26 of its line while the line keeps its
    // length, so every alignment within a word is met. The value 22 therefore sits at bytes 38 to
    // 40 of the text in every round.
    const std::string line =
        "x = [\"" + std::string(at, 'a') + "名" + std::string(20 - at, 'b') + "\", 22]";
    const std::string text = "a = 1\n" + line + "\n";
    auto root = parse_toml(text);
    ASSERT_TRUE(root) << root.error().message;
    const Node& last = root->find("x")->items[1];
    ASSERT_TRUE(last.span) << at;
    EXPECT_EQ(text.substr(last.span->begin, last.span->end - last.span->begin), "22") << at;
  }
}

// One refused input with the complete rendering expected for it, including the gutter, the caret
// and the final newline.
struct BadToml {
  std::string text;
  std::string rendered;
};

TEST(TomlReader, RepeatedKeysAreRefusedWithTheTableNamed) {
  // For a repeated key the caret stands under the second value, not under the key: in "a = 2" that
  // is column 5. For a repeated [t] header it stands under the opening bracket, and the table
  // named is the parent, here the document root.
  const BadToml cases[] = {
      {"a = 1\na = 2\n",
       "TOML parse error at line 2, column 5\n  |\n2 | a = 2\n  |     ^\n"
       "duplicate key `a` in document root\n"},
      {"[gyro]\nenabled = true\nenabled = false\n",
       "TOML parse error at line 3, column 11\n  |\n3 | enabled = false\n  |           ^\n"
       "duplicate key `enabled` in table `gyro`\n"},
      {"[t]\na = 1\n[t]\n",
       "TOML parse error at line 3, column 1\n  |\n3 | [t]\n  | ^\nduplicate key `t` in document "
       "root\n"},
      {"x = {a = 1, a = 2}\n",
       "TOML parse error at line 1, column 17\n  |\n1 | x = {a = 1, a = 2}\n  |                 ^\n"
       "duplicate key `a` in table `x`\n"},
      // Positions on lines with characters of several bytes, before the error and on its line,
      // and on a last line with no newline.
      {"n = \"值\"\nx = {a = \"名字\", a = 2}",
       "TOML parse error at line 2, column 20\n  |\n2 | x = {a = \"名字\", a = 2}\n  |" +
           std::string(20, ' ') + "^\nduplicate key `a` in table `x`\n"},
      {"a = \"é\"\nb = \"é\"\nb = 2\n",
       "TOML parse error at line 3, column 5\n  |\n3 | b = 2\n  |     ^\nduplicate key `b` in "
       "document "
       "root\n"},
  };
  for (const auto& c : cases) {
    auto root = parse_toml(c.text);
    ASSERT_FALSE(root) << c.text;
    // The error holds a position and no source line, so rendering needs the same text that was
    // parsed.
    EXPECT_EQ(render_toml_error(root.error(), c.text), c.rendered) << c.text;
  }
}

TEST(TomlReader, SyntaxErrorsArePositioned) {
  const std::string text = "a = 1\nb = [1, 2\n";
  auto root = parse_toml(text);
  ASSERT_FALSE(root);
  std::string rendered = render_toml_error(root.error(), text);
  // A search limited to index 0 is a test for a prefix. The wording after it is left open, as it
  // is not fixed by this test.
  EXPECT_EQ(rendered.rfind("TOML parse error at line ", 0), 0u) << rendered;

  // On lines with wide characters the error still points at a character's first byte of the
  // text (or its end), whether it is the line's only position or not.
  for (const std::string wide : {"名 = 1", "\"名\" = [1, 2", "\"名\" = \"值\" \"值\"",
                                 "{\"名字\":\"值\",\"键\":[1,2]}", "\"名\" = 1\n\"名\" = 2\n"}) {
    auto bad = parse_toml(wide);
    ASSERT_FALSE(bad) << wide;
    ASSERT_TRUE(bad.error().position) << wide;
    const std::uint32_t at = bad.error().position->begin;
    ASSERT_LE(at, wide.size()) << wide;
    // An error at the end of the input has no byte to look at. Otherwise the top two bits tell:
    // continuation bytes look like 10xxxxxx, so 0x90 masked with 0xC0 gives 0x80 and fails, while
    // a lead byte such as 0xE5 gives 0xC0 and passes.
    if (at < wide.size()) {
      EXPECT_NE(static_cast<unsigned char>(wide[at]) & 0xC0, 0x80) << wide;
    }
  }
}

TEST(TomlErrorRendering, MarksTheSpanOrNamesTheKeyPath) {
  const std::string text = "[gyro]\nsensitivty = 2.0\n";
  ReadError with_position("unknown field `sensitivty`");
  // The end is exclusive: "[gyro]" and its newline fill bytes 0 to 6, and the ten letters of the
  // key fill 7 to 16, giving ten carets.
  with_position.position = Span{7, 17};
  EXPECT_EQ(render_toml_error(with_position, text),
            "TOML parse error at line 2, column 1\n  |\n2 | sensitivty = 2.0\n  | ^^^^^^^^^^\n"
            "unknown field `sensitivty`\n");

  ReadError without("missing field `name`");
  EXPECT_EQ(render_toml_error(without, text), "missing field `name`\n");
  // Without a position there is no source excerpt. The key path, when there is one, is joined with
  // dots on a line of its own.
  without.key_path = {"gyro", "acceleration", "start_dps"};
  EXPECT_EQ(render_toml_error(without, text),
            "missing field `name`\nin `gyro.acceleration.start_dps`\n");

  // Columns count characters; the marker never runs past the line.
  const std::string wide = "名字 = \"值\"\nx = 1\n";
  ReadError value_error("bad");
  // Byte 9 is the opening quote, which is character column 6 because the two wide characters
  // before it take six bytes. The line ends at byte 14, so a span up to 20 is cut to three carets:
  // quote, character, quote.
  value_error.position = Span{9, 20};
  EXPECT_EQ(render_toml_error(value_error, wide),
            "TOML parse error at line 1, column 6\n  |\n1 | 名字 = \"值\"\n  |      ^^^\nbad\n");

  // A ten-line document widens the gutter.
  std::string ten(9, '\n');
  ten += "oops\n";
  ReadError late("late");
  late.position = Span{9, 13};
  EXPECT_EQ(render_toml_error(late, ten),
            "TOML parse error at line 10, column 1\n   |\n10 | oops\n   | ^^^^\nlate\n");
}

TEST(TomlReader, HostileNestingFailsCleanly) {
  // Both nested texts are balanced, so depth is the only ground for refusing them. Just the
  // failure is checked here, while the dotted keys below also pin the message.
  std::string deep = "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  EXPECT_FALSE(parse_toml(deep));
  std::string inline_tables = "a = ";
  for (int i = 0; i < 5000; ++i) inline_tables += "{b=";
  inline_tables += "1" + std::string(5000, '}') + "\n";
  EXPECT_FALSE(parse_toml(inline_tables));
  // Long dotted keys and headers are refused before the parser builds a table per part.
  for (std::string prefix : {"", "["}) {
    std::string dotted = prefix + "a";
    for (int i = 0; i < 200000; ++i) dotted += ".a";
    dotted += prefix.empty() ? " = 1\n" : "]\n";
    auto result = parse_toml(dotted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "key has too many dotted parts");
  }
  // The limit is on a key's dots: 127 are fine, 128 are not.
  for (int dots : {127, 128}) {
    std::string key = "a";
    for (int i = 0; i < dots; ++i) key += ".a";
    auto result = parse_toml(key + " = 1\n");
    EXPECT_EQ(static_cast<bool>(result), dots < 128) << dots;
  }
  // Ordinary dotted keys, dots inside strings and comments, and floats are fine.
  std::string ordinary = "a.b.c.d = 1.5\ns = \"" + std::string(1000, '.') + "\"\n# " +
                         std::string(1000, '.') + "\nt = \"\"\"\n" + std::string(1000, '.') +
                         "\n\"\"\"\n[x.y.z]\nf = [1.5, 2.5]\n";
  auto fine = parse_toml(ordinary);
  EXPECT_TRUE(fine) << fine.error().message;
}

}  // namespace
}  // namespace pivora::codec
