#include "tavix/hidmaestro/answers_json.h"

#include <gtest/gtest.h>

#include <string>

#include "tavix/hidmaestro/answers.h"

namespace tavix::hidmaestro {
namespace {

std::string report(const std::string& extra) {
  return R"({"id": "x", "featureStubs": {"reports": [{"id": "05", "data": "05")" + extra + "}]}}";
}

std::string answer(const std::string& body) {
  return R"({"id": "x", "xusbAnswers": {"defaults": {"via": "v", "subType": "s", "flags": [],
"battery": {"type": "t", "level": "l"}}, "answers": [)" +
         body + "]}}";
}

constexpr const char* kAnswer =
    R"({"name": "n", "ioctl": "0x1", "minOutput": 0, "mode": "exact", "bytes": "")";

TEST(AnswersJson, MinimalAndComplete) {
  auto r = read_model_file(R"({"id": "x"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (ModelFile{"x", std::nullopt, std::nullopt, std::nullopt}));

  auto stubs = read_model_file(R"({"id": "x", "featureStubs": {"reports": []}, "comment": null})");
  ASSERT_TRUE(stubs.has_value()) << stubs.error();
  EXPECT_EQ(stubs->feature_stubs, FeatureStubs{});

  auto minimal_report = read_model_file(report(""));
  ASSERT_TRUE(minimal_report.has_value()) << minimal_report.error();
  EXPECT_EQ(minimal_report->feature_stubs->reports[0],
            (FeatureReport{"05", {}, {}, {}, "05", {}, {}, {}}));

  auto xusb = read_model_file(
      answer(std::string(kAnswer) + R"(, "size": null, "fields": [[8, "subType"]]})"));
  ASSERT_TRUE(xusb.has_value()) << xusb.error();
  const XusbAnswer& a = xusb->xusb_answers->answers[0];
  EXPECT_EQ(a.fields, (std::vector<XusbField>{{8, "subType"}}));
  EXPECT_FALSE(a.size.has_value());
  EXPECT_TRUE(xusb->xusb_answers->defaults.flags.empty());

  // The values held as text are not judged here.
  EXPECT_TRUE(read_model_file(report(R"(, "notify": null, "comment": "c")")).has_value());
  EXPECT_TRUE(read_model_file(
                  R"({"id": "x", "featureStubs": {"reports": [{"id": "0x100", "data": "0x05"}]}})")
                  .has_value());

  // Every built-in text reads.
  for (const char* id :
       {"xusb-companion", "sony-dualsense", "sony-dualshock4", "sony-dualsense-edge"}) {
    auto text = builtin_answers_text(id);
    ASSERT_TRUE(text.has_value()) << id;
    auto file = read_model_file(*text);
    ASSERT_TRUE(file.has_value()) << id << ": " << file.error();
    EXPECT_EQ(file->id, id);
  }
}

TEST(AnswersJson, ArrayForms) {
  auto field = read_model_file(answer(std::string(kAnswer) + R"(, "fields": [[8, "subType"]]})"));
  ASSERT_TRUE(field.has_value());
  auto six = read_model_file(answer(R"(["n", "0x1", 0, "exact", "", null])"));
  ASSERT_TRUE(six.has_value()) << six.error();
  EXPECT_TRUE(six->xusb_answers->answers[0].fields.empty());
  auto seven = read_model_file(
      R"({"id": "x", "featureStubs": [[["05", null, null, null, "05", true, null]]]})");
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_FALSE(seven->feature_stubs->reports[0].comment.has_value());
  EXPECT_EQ(seven->feature_stubs->reports[0].notify, true);
}

TEST(AnswersJson, RefusalsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // Missing keys in declaration order.
      {"{}", "missing field `id` at line 1 column 1"},
      {R"({"id": "x", "featureStubs": {}})", "missing field `reports` at line 1 column 29"},
      {R"({"id": "x", "featureStubs": {"reports": [{"data": "0"}]}})",
       "missing field `id` at line 1 column 42"},
      {R"({"id": "x", "featureStubs": {"reports": [{"id": "0"}]}})",
       "missing field `data` at line 1 column 42"},
      {report(R"(, "patch": [{"source": "s"}])"), "missing field `at` at line 1 column 79"},
      {report(R"(, "patch": [{"at": 1, "source": "s", "encoding": "e"}])"),
       "missing field `length` at line 1 column 79"},
      {R"({"id": "x", "xusbAnswers": {"answers": []}})",
       "missing field `defaults` at line 1 column 28"},
      {answer(R"({"name": "n"})"), "missing field `ioctl` at line 2 column 54"},
      {answer(R"({"name": "n", "ioctl": "0x1", "mode": "exact", "bytes": ""})"),
       "missing field `minOutput` at line 2 column 54"},
      {answer(std::string(kAnswer) + R"(, "fields": [{"value": "v"}]})"),
       "missing field `at` at line 2 column 141"},
      {R"({"id": "x", "xusbAnswers": {"defaults": {"via": "v", "subType": "s", "battery": {}},
          "answers": []}})",
       "missing field `type` at line 1 column 81"},
      {R"({"id": "x", "xusbAnswers": {"defaults": {"via": "v", "subType": "s", "battery": {"type": "t", "level": "l"}},
          "answers": []}})",
       "missing field `flags` at line 1 column 41"},
      // Unknown keys, with the record's key list.
      {R"({"Id": "x", "id": "x"})",
       "unknown field `Id`, expected one of `id`, `comment`, `featureStubs`, `xusbAnswers` at line "
       "1 column 2"},
      {report(R"(, "crc": 1)"),
       "unknown field `crc`, expected one of `id`, `size`, `minLength`, `sizes`, `data`, `notify`, "
       "`patch`, `comment` at line 1 column 69"},
      {R"({"id": "x", "featureStubs": {"reports": [], "more": 1}})",
       "unknown field `more`, expected `reports` at line 1 column 45"},
      {R"({"id": "x", "xusbAnswers": {"answers": [], "x": 1}})",
       "unknown field `x`, expected `defaults` or `answers` at line 1 column 44"},
      // Repeats, also after null.
      {R"({"id": "x", "comment": null, "comment": "c"})",
       "duplicate field `comment` at line 1 column 30"},
      {report(R"(, "size": 1, "size": 2)"), "duplicate field `size` at line 1 column 80"},
      // Types and ranges.
      {answer(R"({"name": "n", "ioctl": "0x1", "minOutput": 65536, "mode": "exact", "bytes": ""})"),
       "invalid value: integer `65536`, expected u16 at line 2 column 97"},
      {answer(R"({"name": "n", "ioctl": "0x1", "minOutput": -1, "mode": "exact", "bytes": ""})"),
       "invalid value: integer `-1`, expected u16 at line 2 column 97"},
      {report(R"(, "size": 64.0)"),
       "invalid type: floating point `64.0`, expected usize at line 1 column 77"},
      {report(R"(, "size": "64")"),
       "invalid type: string \"64\", expected usize at line 1 column 77"},
      {report(R"(, "minLength": -1)"),
       "invalid value: integer `-1`, expected usize at line 1 column 82"},
      {report(R"(, "sizes": [18446744073709551615, -1])"),
       "invalid value: integer `-1`, expected usize at line 1 column 101"},
      {answer(std::string(kAnswer) + R"(, "fields": null})"),
       "invalid type: unit value, expected a sequence at line 2 column 140"},
      {report(R"(, "notify": "yes")"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 79"},
      {R"({"id": "x", "featureStubs": "none"})",
       "invalid type: string \"none\", expected struct FeatureStubs at line 1 column 29"},
      {R"({"id": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"null", "invalid type: unit value, expected struct ModelFile at line 1 column 1"},
      // Array forms: only comments and an answer's fields may run out.
      {R"(["x"])",
       "invalid length 2, expected struct ModelFile with 4 elements at line 1 column 1"},
      {R"(["x", null, null, null, null])", "trailing characters at line 1 column 1"},
      {R"({"id": "x", "featureStubs": []})",
       "invalid length 0, expected struct FeatureStubs with 1 element at line 1 column 29"},
      {R"({"id": "x", "featureStubs": [[["05", null, null, null, "05", true]]]})",
       "invalid length 6, expected struct FeatureReport with 8 elements at line 1 column 31"},
      {answer(R"(["n", "0x1", 0, "exact"])"),
       "invalid length 4, expected struct XusbAnswer with 7 elements at line 2 column 54"},
      {answer(std::string(kAnswer) + R"(, "fields": [[8]]})"),
       "invalid length 1, expected struct XusbField with 2 elements at line 2 column 141"},
      // Text around the value.
      {R"({"id": "x"} {"id": "y"})", "trailing characters at line 1 column 13"},
      {R"({"id": "x"},)", "trailing characters at line 1 column 12"},
  };
  for (const Case& c : cases) {
    auto r = read_model_file(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tavix::hidmaestro
