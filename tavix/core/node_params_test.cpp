/*
 * Checks the parameter readers against small JSON texts, for both the top-level map and nested
 * objects. Most cases pass a fallback that differs from the stored value, so a result shows which
 * of the two was returned. Integers get separate tests for parsed text and for values built in
 * code, because the JSON library stores these differently. Element readers run through read_list,
 * as they would for a list parameter.
 */
#include "tavix/core/node_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavix/core/param_table.h"

namespace tavix::core {
namespace {

// Parameters as the mapping engine's JSON reader leaves them: integers written without a
// fraction are unsigned when non-negative, floats stay floats even when whole.
Json parse(const char* text) {
  return Json::parse(text);
}

NodeParams params_of(const char* text) {
  NodeParams out;
  // The parsed object needs a name here: items() only refers to it, and a temporary would be gone
  // before the loop body ran.
  const Json object = parse(text);
  for (const auto& [k, v] : object.items()) out.emplace(k, v);
  return out;
}

// The fallback 9 occurs nowhere in the data, so getting 9 proves that the value was refused.
TEST(NodeParams, NumbersAcceptEveryNumberFormAndNothingElse) {
  const NodeParams p = params_of(R"({
    "u": 3, "i": -2, "f": 1.5, "s": "0.5", "b": true, "n": null, "a": [1], "o": {"x": 1}
  })");
  EXPECT_EQ(param_f32(p, "u", 9.0f), 3.0f);
  EXPECT_EQ(param_f32(p, "i", 9.0f), -2.0f);
  EXPECT_EQ(param_f32(p, "f", 9.0f), 1.5f);
  EXPECT_EQ(param_f64(p, "f", 9.0), 1.5);
  // "U" is present only as "u", which shows that names are matched by case. The text "0.5" is
  // refused although it looks like a number.
  for (const char* name : {"s", "b", "n", "a", "o", "missing", "U"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(param_f32(p, name, 9.0f), 9.0f);
    EXPECT_EQ(param_f64(p, name, 9.0), 9.0);
  }
}

TEST(NodeParams, IntegersGoThrough64BitFloats) {
  const NodeParams p = params_of(R"({
    "i24": 16777217, "max": 18446744073709551615, "neg": -9007199254740993, "f": 0.1
  })");
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold. It lies halfway between two floats and
  // rounds to the even one, 16777216.
  EXPECT_EQ(param_f32(p, "i24", 0.0f), 16777216.0f);
  EXPECT_EQ(param_f32(p, "max", 0.0f), 1.8446744e19f);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so it rounds up to 2^64.
  EXPECT_EQ(param_f64(p, "max", 0.0), 18446744073709551616.0);
  // This is -(2^53 + 1), the first magnitude at which doubles skip an integer; the tie goes to
  // -2^53.
  EXPECT_EQ(param_f64(p, "neg", 0.0), -9007199254740992.0);
  EXPECT_EQ(param_f32(p, "f", 0.0f), 0.1f);
  EXPECT_EQ(param_f64(p, "f", 0.0), 0.1);
}

TEST(NodeParams, IndexReadsTakeOnlyNonNegativeIntegers) {
  const NodeParams p = params_of(R"({
    "two": 2, "float_two": 2.0, "minus": -1, "text": "2", "big": 4294967297, "zero": 0
  })");
  EXPECT_EQ(param_u64(p, "two", 0), 2u);
  // The fallback 7 shows that a stored zero counts as a value and not as missing.
  EXPECT_EQ(param_u64(p, "zero", 7), 0u);
  // 2.0 is whole but held as a float, so the fallback 0 comes back and not 2.
  EXPECT_EQ(param_u64(p, "float_two", 0), 0u);
  EXPECT_EQ(param_u64(p, "minus", 0), 0u);
  EXPECT_EQ(param_u64(p, "text", 0), 0u);
  EXPECT_EQ(param_u64(p, "missing", 5), 5u);
  // A 32-bit destination keeps the low 32 bits: item 4294967297 is item 1.
  EXPECT_EQ(static_cast<std::uint32_t>(param_u64(p, "big", 0)), 1u);
}

TEST(NodeParams, IndexBuiltInCodeFromSignedType) {
  // A value built from an int is held as a signed integer; it is still a non-negative integer.
  NodeParams p;
  // An int makes a signed JSON integer, whereas parsing the text 3 would make an unsigned one.
  // This reaches the second branch of param_u64.
  p.emplace("pin_index", Json(3));
  p.emplace("neg", Json(-3));
  p.emplace("float", Json(3.0));
  EXPECT_EQ(param_u64(p, "pin_index", 0), 3u);
  EXPECT_EQ(param_u64(p, "neg", 0), 0u);
  EXPECT_EQ(param_u64(p, "float", 0), 0u);
}

TEST(NodeParams, BoolStringArrayObjectReads) {
  const NodeParams p = params_of(R"({
    "t": true, "one": 1, "s": "down", "empty": "", "a": [1, "x"], "o": {"z": 2}, "n": null
  })");
  EXPECT_TRUE(param_bool(p, "t", false));
  // The number 1 is not taken for true. The next line uses the opposite fallback, so a reader that
  // simply returned false for a wrong type would be caught.
  EXPECT_FALSE(param_bool(p, "one", false));
  EXPECT_TRUE(param_bool(p, "s", true));
  EXPECT_EQ(param_str(p, "s", "x"), "down");
  // An empty text is present and wins over the fallback "x".
  EXPECT_EQ(param_str(p, "empty", "x"), "");
  EXPECT_EQ(param_str(p, "one", "x"), "x");
  EXPECT_EQ(param_str(p, "Mode", "down"), "down");
  ASSERT_TRUE(param_array(p, "a").has_value());
  EXPECT_EQ(param_array(p, "a")->size(), 2u);
  EXPECT_FALSE(param_array(p, "o").has_value());
  EXPECT_FALSE(param_array(p, "s").has_value());
  const Json* o = param_object(p, "o");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(param_u64(*o, "z", 0), 2u);
  EXPECT_EQ(param_u64(*o, "Z", 0), 0u);
  EXPECT_EQ(param_object(p, "a"), nullptr);
  EXPECT_EQ(param_object(p, "n"), nullptr);
  // Reading a name inside something that is not an object finds nothing.
  EXPECT_EQ(find_param(p.at("a"), "0"), nullptr);
  // Comparing addresses shows that the object itself is returned, not a copy.
  EXPECT_EQ(&object_or_empty(p.at("o")), &p.at("o"));
  EXPECT_EQ(object_or_empty(p.at("a")), Json::object());
  // Two different non-objects lead to the same shared empty object.
  EXPECT_EQ(&object_or_empty(p.at("a")), &object_or_empty(p.at("n")));
}

// The element readers as a list row uses them.
template <class T, class Element>
std::vector<T> read_items(const Json& list, const Element& element) {
  std::vector<T> out;
  read_list(&list, element, out);
  return out;
}

TEST(NodeParams, ListReaders) {
  const Json numbers = parse(R"([1, "x", null, 2.5, true, -3])");
  // Skipped elements leave no gap: six go in, and the three numbers come out in order. The boolean
  // true does not count as a number.
  EXPECT_EQ(read_items<float>(numbers, f32_item), (std::vector<float>{1.0f, 2.5f, -3.0f}));

  const Json strings = parse(R"(["a", "", 3, "b"])");
  const auto& items = strings.get_ref<const Json::array_t&>();
  // The four readers see the same input and differ in two ways: whether the empty text is kept,
  // and whether the result owns its strings.
  EXPECT_EQ(json_string_list(items), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(json_str_list(items), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(json_nonempty_str_list(items), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(json_nonempty_string_list(items), (std::vector<std::string>{"a", "b"}));

  const Json points = parse(R"([[0, 0], [1], [2, "y"], [3, 4, 5], "p", [6.5, -1], ["1", 2], 7])");
  // [1] is too short, and [2, "y"] and ["1", 2] each hold a text where a number is needed. [3, 4,
  // 5] is kept with its third element ignored.
  EXPECT_EQ(read_items<Point>(points, point_item),
            (std::vector<Point>{{0, 0}, {3, 4}, {6.5f, -1}}));

  const Json empty = parse("[]");
  const auto& none = empty.get_ref<const Json::array_t&>();
  EXPECT_TRUE(read_items<float>(empty, f32_item).empty());
  EXPECT_TRUE(json_string_list(none).empty());
  EXPECT_TRUE(read_items<Point>(empty, point_item).empty());
  const Json words = parse(R"(["a", [1, 2], {"x": 1}])");
  EXPECT_TRUE(read_items<float>(words, f32_item).empty());
  // The list holds plain numbers but no pairs, so the point reader skips every element.
  EXPECT_TRUE(read_items<Point>(numbers, point_item).empty());
}

TEST(NodeParams, ParamStringList) {
  const NodeParams p = params_of(R"({"out": ["a", "", 1, "b"], "text": "a"})");
  EXPECT_EQ(param_string_list(p, "out"), (std::vector<std::string>{"a", "", "b"}));
  // A single text is not treated as a list of one.
  EXPECT_TRUE(param_string_list(p, "text").empty());
  EXPECT_TRUE(param_string_list(p, "missing").empty());
  // Nested entries read the same way.
  const Json item = parse(R"({"in": ["x"], "out": ["y", "z"], "z": 4294967297})");
  EXPECT_EQ(param_string_list(item, "out"), (std::vector<std::string>{"y", "z"}));
  // 4294967297 is 2^32 + 1, so the cast to 32 bits leaves 1, as it does for a top-level parameter.
  EXPECT_EQ(static_cast<std::uint32_t>(param_u64(item, "z", 0)), 1u);
}

TEST(NodeParams, BorrowedAndOwnedNameHelpers) {
  const std::vector<std::string> owned = {"a", "", "b"};
  const auto borrowed = nonempty_str_list(owned);
  EXPECT_EQ(borrowed, (std::vector<std::string_view>{"a", "b"}));
  // Equal data pointers prove that the view looks at the original string and that nothing was
  // copied.
  EXPECT_EQ(borrowed[0].data(), owned[0].data());
  // Unlike nonempty_str_list, collect_names keeps the empty text. The braced list forms a
  // temporary vector, which the rvalue parameter requires.
  EXPECT_EQ(collect_names({"x", "", "y"}), (std::vector<std::string>{"x", "", "y"}));
}

}  // namespace
}  // namespace tavix::core
