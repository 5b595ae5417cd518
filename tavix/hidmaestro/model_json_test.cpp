#include "tavix/hidmaestro/model_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::hidmaestro {
namespace {

// The five required keys; `extra` is spliced in before the closing brace.
std::string model(const std::string& extra = "") {
  return R"({"id": "pad", "name": "Pad", "vid": "0x045E", "pid": "0x028E", "descriptor": "0501")" +
         extra + "}";
}

TEST(ModelJson, TheRequiredKeysAloneMakeAModel) {
  auto r = read_raw_profile(model());
  ASSERT_TRUE(r.has_value()) << r.error();
  RawProfile expected;
  expected.id = "pad";
  expected.name = "Pad";
  expected.vid = "0x045E";
  expected.pid = "0x028E";
  expected.descriptor = "0501";
  EXPECT_EQ(*r, expected);
}

TEST(ModelJson, ReadsEveryKey) {
  const std::string text = R"({
    "id": "x", "name": "X", "vid": "1", "pid": "2", "inputReportSize": 18446744073709551615,
    "productString": "P", "deviceDescription": "D", "versionNumber": 4294967295,
    "descriptor": "", "axisMap": {"0x32": "rightStickX", "0x35": "a", "0x32": "b"},
    "buttonMap": [-2147483648, 2147483647],
    "extendedReport": {"fields": [{}, {"byte": 3, "bytes": "6-8", "type": "t", "semantic": "s",
                                      "bits": "0-3", "buttons": ["A"]}]},
    "extendedOutputReport": null, "requiresXusbCompanion": true, "functionMode": 0,
    "ownContainer": false, "inputDefaults": [{"byte": 1, "value": 255}, [2, 0]]
  })";
  auto r = read_raw_profile(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->input_report_size, 18446744073709551615ull);
  EXPECT_EQ(r->version_number, 4294967295u);
  // A repeated key inside the axis map replaces the earlier value.
  EXPECT_EQ(r->axis_map, (std::map<std::string, std::string>{{"0x32", "b"}, {"0x35", "a"}}));
  EXPECT_EQ(r->button_map, (std::vector<std::int32_t>{-2147483647 - 1, 2147483647}));
  ASSERT_TRUE(r->extended_report.has_value());
  ASSERT_EQ(r->extended_report->fields.size(), 2u);
  EXPECT_EQ(r->extended_report->fields[0], RawExtField{});
  EXPECT_EQ(r->extended_report->fields[1],
            (RawExtField{3, "6-8", "t", "s", "0-3", std::vector<std::string>{"A"}}));
  EXPECT_FALSE(r->extended_output_report.has_value());
  EXPECT_EQ(r->requires_xusb_companion, true);
  EXPECT_EQ(r->function_mode, 0u);
  EXPECT_EQ(r->own_container, false);
  EXPECT_EQ(r->input_defaults, (std::vector<RawInputDefault>{{1, 255}, {2, 0}}));
}

TEST(ModelJson, UnknownKeysAreSkippedAtEveryDepth) {
  const std::string noisy = R"({"vendor": {"deep": [[[{"x": null}]]]}, "id": "pad", "name": "Pad",
    "notes": "text", "VID": 7, "vid": "0x045E", "pid": "0x028E", "descriptor": "0501",
    "layout": [1, 2.5, true], "extendedReport": {"fields": [{"byte": 1, "comment": {"a": [1]}}],
    "version": 2}, "inputDefaults": [{"byte": 0, "value": 1, "why": "x"}]})";
  const std::string plain = R"({"id": "pad", "name": "Pad", "vid": "0x045E", "pid": "0x028E",
    "descriptor": "0501", "extendedReport": {"fields": [{"byte": 1}]},
    "inputDefaults": [{"byte": 0, "value": 1}]})";
  auto a = read_raw_profile(noisy);
  auto b = read_raw_profile(plain);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*a, *b);
}

TEST(ModelJson, RefusalsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // Missing keys, in declaration order.
      {R"({})", "missing field `id` at line 1 column 1"},
      {R"({"id": "a"})", "missing field `name` at line 1 column 1"},
      {R"({"id": "a", "name": "b", "VID": "1"})", "missing field `vid` at line 1 column 1"},
      {R"({"id": "a", "name": "b", "vid": "1"})", "missing field `pid` at line 1 column 1"},
      {R"({"id": "a", "name": "b", "vid": "1", "pid": "2"})",
       "missing field `descriptor` at line 1 column 1"},
      {model(R"(, "extendedReport": {})"), "missing field `fields` at line 1 column 104"},
      {model(R"(, "inputDefaults": [{"byte": 3}])"), "missing field `value` at line 1 column 104"},
      {model(R"(, "inputDefaults": [{"value": 1}])"), "missing field `byte` at line 1 column 104"},
      // Repeats, also after null.
      {model(R"(, "productString": null, "productString": "x")"),
       "duplicate field `productString` at line 1 column 109"},
      {model(R"(, "id": "again")"), "duplicate field `id` at line 1 column 86"},
      {model(R"(, "extendedReport": {"fields": [{"bits": "1", "bits": "2"}]})"),
       "duplicate field `bits` at line 1 column 130"},
      // Types and ranges at the edges.
      {model(R"(, "inputReportSize": -1)"),
       "invalid value: integer `-1`, expected usize at line 1 column 105"},
      {model(R"(, "inputReportSize": 18446744073709551616)"),
       "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column "
       "105"},
      {model(R"(, "inputReportSize": "64")"),
       "invalid type: string \"64\", expected usize at line 1 column 105"},
      {model(R"(, "inputReportSize": 64.0)"),
       "invalid type: floating point `64.0`, expected usize at line 1 column 105"},
      {model(R"(, "versionNumber": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 103"},
      {model(R"(, "buttonMap": [2147483648])"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 100"},
      {model(R"(, "buttonMap": [-2147483649])"),
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 100"},
      {model(R"(, "inputDefaults": [{"byte": 0, "value": 256}])"),
       "invalid value: integer `256`, expected u8 at line 1 column 125"},
      {R"({"id": "a", "name": "b", "vid": 1234})",
       "invalid type: integer `1234`, expected a string at line 1 column 33"},
      {model(R"(, "requiresXusbCompanion": 1)"),
       "invalid type: integer `1`, expected a boolean at line 1 column 111"},
      {model(R"(, "axisMap": {"0x30": 1})"),
       "invalid type: integer `1`, expected a string at line 1 column 106"},
      {model(R"(, "axisMap": [])"), "invalid type: sequence, expected a map at line 1 column 97"},
      {model(R"(, "buttonMap": {})"), "invalid type: map, expected a sequence at line 1 column 99"},
      {model(R"(, "extendedReport": "x")"),
       "invalid type: string \"x\", expected struct RawExtendedReport at line 1 column 104"},
      {model(R"(, "extendedReport": {"fields": null})"),
       "invalid type: unit value, expected a sequence at line 1 column 115"},
      {model(R"(, "inputDefaults": [null])"),
       "invalid type: unit value, expected struct RawInputDefault at line 1 column 104"},
      {R"({"id": null})", "invalid type: unit value, expected a string at line 1 column 8"},
      {"7", "invalid type: integer `7`, expected struct RawProfile at line 1 column 1"},
      // Array forms.
      {R"(["a", "b", "c", "d"])",
       "invalid length 4, expected struct RawProfile with 17 elements at line 1 column 1"},
      {R"(["a","b","c","d",null,null,null,null,"e",null,null,null,null,null,null,null,null,1])",
       "trailing characters at line 1 column 1"},
      {model(R"(, "inputDefaults": [[1]])"),
       "invalid length 1, expected struct RawInputDefault with 2 elements at line 1 column 104"},
      {model(R"(, "extendedReport": [])"),
       "invalid length 0, expected struct RawExtendedReport with 1 element at line 1 column 104"},
      {model(R"(, "extendedReport": {"fields": [[1, null, null, null, null]]})"),
       "invalid length 5, expected struct RawExtField with 6 elements at line 1 column 116"},
      // Text around the value.
      {model() + R"( {})", "trailing characters at line 1 column 86"},
      {model() + ",", "trailing characters at line 1 column 85"},
      {R"({"id": "a")", "EOF while parsing an object at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto r = read_raw_profile(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ModelJson, ArrayFormAndWhiteSpace) {
  auto r = read_raw_profile(
      " \n\t[\"a\",\"b\",\"c\",\"d\",null,null,null,null,\"e\",null,null,null,null,null,null,null,"
      "null]\r\n ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->descriptor, "e");
  EXPECT_FALSE(r->input_defaults.has_value());
}

TEST(ModelJson, NestingEndsAtTheReadersDepthLimit) {
  std::string deep = model(R"(, "x": )" + std::string(200, '[') + std::string(200, ']'));
  auto r = read_raw_profile(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tavix::hidmaestro
