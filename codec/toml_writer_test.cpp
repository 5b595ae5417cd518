/*
 * Builds trees by hand, writes them with to_toml and compares the complete text, so order, blank
 * lines and quoting are all fixed. Most results are then parsed again with parse_toml, which shows
 * that the text is valid TOML and, where values are compared, that they survive. The tests
 * therefore depend on the reader as well, and a failure after the text comparison can come from
 * either side.
 */
#include "codec/toml_writer.h"

#include <gtest/gtest.h>

#include "codec/toml_reader.h"

namespace pivora::codec {
namespace {

// An array of two 32-bit floats. Two items are the fewest that make the writer spread an array
// over several lines.
Node pair(float a, float b) {
  Node n = Node::make_array();
  n.items.push_back(Node::make_f32(a));
  n.items.push_back(Node::make_f32(b));
  return n;
}

TEST(TomlWriter, PrettyLayout) {
  Node root = Node::make_table();
  root.add("schema_version", Node::make_uint(1));
  root.add("name", Node::make_string("空白 \"配置\""));
  Node absent = Node::make_null();
  // Marked absent, the null is left out of the output. Without the mark it would fail the whole
  // document, as ValuesTomlCannotHold shows.
  absent.absent = true;
  root.add("not_set", absent);
  // Each reference returned by add is used up before its parent gets another entry. Keep that
  // order when extending the tree, as adding a sibling may move the nodes a reference points to.
  Node& input = root.add("input", Node::make_table());
  input.add("center", pair(0.0f, 0.15f));
  Node one = Node::make_array();
  one.items.push_back(Node::make_f32(1.0f));
  input.add("radial", one);
  // Empty, so it is a plain value: it is written as "actions = []" above [input], although it was
  // added after it.
  root.add("actions", Node::make_array());
  Node& gyro = root.add("gyro", Node::make_table());
  Node& motion = gyro.add("motion", Node::make_table());
  motion.add("flick", Node::make_table());  // an empty record keeps its header
  // Added after flick but written before it, because points is an array of arrays and thus a plain
  // value of motion, and plain values precede sub-tables.
  Node& points = motion.add("points", Node::make_array());
  points.items.push_back(pair(0.0f, 1.0f));
  points.items.push_back(pair(180.0f, 2.0f));
  Node& layers = root.add("layers", Node::make_array());
  Node& layer = layers.items.emplace_back(Node::make_table());
  layer.add("id", Node::make_string("l1"));
  Node& settings = layer.add("settings", Node::make_table());
  settings.add("weird key", Node::make_bool(true));
  Node& act = layer.add("actions", Node::make_array());
  act.items.push_back(Node::make_table());
  act.items.back().add("name", Node::make_string("a"));

  auto text = to_toml(root);
  ASSERT_TRUE(text) << text.error().message;
  // There is no [gyro] header, as gyro holds only a sub-table. 0.15f appears as
  // 0.15000000596046448 because the 32-bit value is printed with the digits of its double, not as
  // the shorter decimal it was written from.
  EXPECT_EQ(*text,
            "schema_version = 1\n"
            "name = '空白 \"配置\"'\n"
            "actions = []\n"
            "\n[input]\n"
            "center = [\n    0.0,\n    0.15000000596046448,\n]\n"
            "radial = [1.0]\n"
            "\n[gyro.motion]\n"
            // Inner arrays spread with the same four spaces as the outer one.
            "points = [\n    [\n    0.0,\n    1.0,\n],\n    [\n    180.0,\n    2.0,\n],\n]\n"
            "\n[gyro.motion.flick]\n"
            "\n[[layers]]\n"
            "id = \"l1\"\n"
            "\n[layers.settings]\n"
            "\"weird key\" = true\n"
            "\n[[layers.actions]]\n"
            "name = \"a\"\n");
  // The text reads back to the same values.
  auto back = parse_toml(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->find("gyro")->find("motion")->find("points")->items[1].items[0].float_value,
            180.0);
  EXPECT_EQ(back->find("layers")->items[0].find("settings")->find("weird key")->boolean, true);
}

TEST(TomlWriter, ValuesTomlCannotHold) {
  Node with_null = Node::make_table();
  with_null.add("x", Node::make_null());
  auto a = to_toml(with_null);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "unsupported unit type");

  Node big = Node::make_table();
  // This is 2 to the power 63, one more than a signed 64-bit integer can hold. The value one lower
  // is accepted further down.
  big.add("n", Node::make_uint(9223372036854775808ull));
  auto b = to_toml(big);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "out-of-range value for u64 type");

  Node fine = Node::make_table();
  fine.add("n", Node::make_uint(9223372036854775807ull));
  fine.add("m", Node::make_int(-5));
  fine.add("f", Node::make_f64(std::numeric_limits<double>::quiet_NaN()));
  fine.add("s", Node::make_string(std::string("\x01\x7f\t", 3)));
  auto c = to_toml(fine);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "n = 9223372036854775807\nm = -5\nf = nan\ns = \"\\u0001\\u007F\\t\"\n");
}

// Every float the writer gives reads back as the same value: positional where 32-bit values
// reach, exponent form beyond, where a positional text would be too long to read.
TEST(TomlWriter, FloatsReadBack) {
  // The pairs sit on both sides of the switch between forms: 1e38 is positional and 1e39 is not,
  // 2.5e-45 is positional and 1e-46 is not. The extremes are the largest finite double and the
  // smallest subnormal one, for which "5e-324" is already enough to read back the same value.
  const std::pair<double, const char*> cases[] = {
      {1e300, "1e+300"},
      {-1e-300, "-1e-300"},
      {1e39, "1e+39"},
      {1e-46, "1e-46"},
      {4.9406564584124654e-324, "5e-324"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {1e-320, "1e-320"},
      {1e38, "100000000000000000000000000000000000000.0"},
      {2.5e-45, "0.0000000000000000000000000000000000000000000025"},
  };
  for (const auto& [value, text] : cases) {
    Node root = Node::make_table();
    root.add("x", Node::make_f64(value));
    auto written = to_toml(root);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, std::string("x = ") + text + "\n");
    auto back = parse_toml(*written);
    ASSERT_TRUE(back) << back.error().message;
    // Exact equality is intended: the text must carry enough digits to give back the same double,
    // not a close one.
    EXPECT_EQ(back->find("x")->float_value, value) << text;
  }
}

// Texts stand between double quotes unchanged where they can, else between single quotes, else
// escaped; keys that are not bare take the same forms. Every form reads back as the same text.
TEST(TomlWriter, StringsAndKeysTakeTheLightestQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "\"plain\""},
      {"体感鼠标", "\"体感鼠标\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\pads", "'C:\\pads'"},
      {"both \" and '", "\"both \\\" and '\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\tonly", "\"tab\\tonly\""},
      {"", "\"\""},
  };
  for (const auto& [text, written] : cases) {
    Node root = Node::make_table();
    root.add("v", Node::make_string(text));
    // The same text serves as value and as key, so one table of cases checks both. No case may be
    // "v", which would repeat the first key.
    root.add(text, Node::make_bool(true));
    auto toml = to_toml(root);
    ASSERT_TRUE(toml);
    // Only "plain" consists entirely of characters allowed in a bare key. All other cases, the
    // empty one included, must look the same as key and as value.
    bool bare = std::string_view(text) == "plain";
    EXPECT_EQ(*toml, std::string("v = ") + written + "\n" + (bare ? "plain" : written) + " = true\n");
    auto back = parse_toml(*toml);
    ASSERT_TRUE(back) << *toml << back.error().message;
    EXPECT_EQ(back->find("v")->text, text);
    ASSERT_NE(back->find(text), nullptr) << *toml;
  }
}

TEST(TomlWriter, InlineTablesInsidePlainArrays) {
  Node root = Node::make_table();
  Node& mixed = root.add("mixed", Node::make_array());
  // This number is what keeps the array plain. With tables alone it would be written as [[mixed]]
  // sections and the inline form would not be reached.
  mixed.items.push_back(Node::make_uint(1));
  Node& t = mixed.items.emplace_back(Node::make_table());
  t.add("a", Node::make_bool(false));
  mixed.items.push_back(Node::make_table());
  auto text = to_toml(root);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "mixed = [\n    1,\n    { a = false },\n    {},\n]\n");
  EXPECT_TRUE(parse_toml(*text));
}

}  // namespace
}  // namespace pivora::codec
