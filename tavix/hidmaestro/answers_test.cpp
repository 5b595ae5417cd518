#include "tavix/hidmaestro/answers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tavix::hidmaestro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixture: the table's bytes as hexadecimal text (white space ignored).
Bytes fixture(const std::string& name) {
  std::ifstream in("testdata/" + name);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  Bytes out;
  std::string digits;
  for (char c : text.str()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Answers, BuiltInTablesMatchTheirFixtures) {
  struct Case {
    const char* fixture;
    Bytes table;
  };
  const Case cases[] = {
      {"xusb_045E_02FF_index2.hex", build_xusb_answers(0x045E, 0x02FF, 2)},
      {"feature_dualsense_index3.hex", build_feature_stubs(0x054C, 0x0CE6, 3)},
      {"feature_dualshock4_index3.hex", build_feature_stubs(0x054C, 0x09CC, 3)},
      {"feature_dualsense_edge_index3.hex", build_feature_stubs(0x054C, 0x0DF2, 3)},
      {"feature_empty.hex", build_feature_stubs(0x045E, 0x02FF, 3)},
      {"feature_empty.hex", empty_feature_table()},
      {"xusb_empty.hex", build_xusb_answers_from("{}", 1, 2, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table, fixture(c.fixture)) << c.fixture;
}

TEST(Answers, FeatureTextChosenByProductId) {
  const Bytes ds4 = fixture("feature_dualshock4_index3.hex");
  for (std::uint16_t pid : {0x05C4, 0x09CC, 0x0BA0})
    EXPECT_EQ(build_feature_stubs(0x054C, pid, 3), ds4);
  EXPECT_EQ(build_feature_stubs(0x054C, 0x1234, 3), fixture("feature_dualsense_index3.hex"));
  EXPECT_NE(ds4, fixture("feature_dualsense_index3.hex"));
}

TEST(Answers, DualSenseFeatureTableLayout) {
  const Bytes t = build_feature_stubs(0x054C, 0x0CE6, 3);
  ASSERT_EQ(t.size(), 425u);
  EXPECT_EQ(u32_at(t, 0), 425u);
  EXPECT_EQ(t[8], 7);
  // Report 0x09 (the second) carries the pairing address ending in the index, then zeros.
  const std::size_t payload09 = 16 + 7 * 16 + (t[16 + 16 + 12] | (t[16 + 16 + 13] << 8));
  EXPECT_EQ(t[16 + 16], 0x09);
  EXPECT_EQ(
      Bytes(t.begin() + payload09, t.begin() + payload09 + 20),
      (Bytes{0x09, 0x02, 0x48, 0x4D, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Report 0x02 (the sixth): length 41, min length 37, sizes 41 then 37 before its data.
  const std::size_t e = 16 + 5 * 16;
  EXPECT_EQ(t[e], 0x02);
  EXPECT_EQ(t[e + 1], 0x10);
  EXPECT_EQ(t[e + 8], 41);
  EXPECT_EQ(t[e + 9], 37);
  EXPECT_EQ(t[e + 10], 2);
  const std::size_t p = 16 + 7 * 16 + (t[e + 12] | (t[e + 13] << 8));
  EXPECT_EQ(t[p], 41);
  EXPECT_EQ(t[p + 1], 37);
  EXPECT_EQ(t[p + 2], 0x02);
}

TEST(Answers, XusbTableLayout) {
  const Bytes t = build_xusb_answers(0x045E, 0x02FF, 2);
  ASSERT_EQ(t.size(), 212u);
  EXPECT_EQ(u32_at(t, 8), 5u);
  // Data lengths 12, 24, 36, 4, 64; the capabilities answer is the third.
  const std::size_t data = 12 + 5 * 12;
  const std::size_t caps = data + 12 + 24;
  EXPECT_EQ(t[caps + 3], 0x01);
  EXPECT_EQ(t[caps + 4], 0x0C);
  EXPECT_EQ(t[caps + 5], 0x00);
  EXPECT_EQ(t[caps + 6], 0x5E);
  EXPECT_EQ(t[caps + 7], 0x04);
  EXPECT_EQ(t[caps + 8], 0xFF);
  EXPECT_EQ(t[caps + 9], 0x02);
  EXPECT_EQ(t[caps + 12], 0x02);
  const std::size_t battery = caps + 36;
  EXPECT_EQ(t[battery + 2], 0x01);
  EXPECT_EQ(t[battery + 3], 0x03);
  // The extended information answer is padded to 64 bytes before the ids are written.
  const std::size_t ex = battery + 4;
  EXPECT_EQ((Bytes(t.begin() + ex, t.begin() + ex + 12)),
            (Bytes{3, 1, 1, 1, 0, 0, 0, 0, 0x5E, 0x04, 0xFF, 0x02}));
  EXPECT_EQ(t[12 + 4 * 12 + 6], 1);  // mode upTo
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Answers, ATextBreakingAnyBoundGivesTheEmptyXusbTable) {
  const std::string base(*builtin_answers_text("xusb-companion"));
  ASSERT_EQ(build_xusb_answers_from(base, 1, 2, 3).size(), 212u);
  // n answers of `size` bytes each.
  auto answers = [](int n, int size) {
    std::string text = R"({"id": "x", "xusbAnswers": {"defaults": {"via": "xusbCompanion",
        "subType": "gamepad", "flags": [], "battery": {"type": "wired", "level": "full"}},
        "answers": [)";
    for (int i = 0; i < n; ++i) {
      text += (i ? "," : "") +
              std::string(R"({"name": "n", "ioctl": "0x1", "minOutput": 0, "mode": "exact",)") +
              R"("bytes": "00", "size": )" + std::to_string(size) + "}";
    }
    return text + "]}}";
  };
  EXPECT_EQ(build_xusb_answers_from(answers(8, 1), 1, 2, 3).size(), 12u + 8 * 13);
  EXPECT_EQ(build_xusb_answers_from(answers(6, 64), 1, 2, 3).size(), 12u + 6 * 76);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"no answers", R"({"id": "x"})"},
      {"via", replaced(base, "\"xusbCompanion\"", "\"companion\"")},
      {"subType", replaced(base, "\"gamepad\"", "\"pad\"")},
      {"flag", replaced(base, "\"pmd\"", "\"rumble\"")},
      {"battery type", replaced(base, "\"wired\"", "\"cable\"")},
      {"battery level", replaced(base, "\"full\"", "\"high\"")},
      {"more than 8 answers", answers(9, 1)},
      {"over 512 bytes", answers(7, 64)},
      {"ioctl without prefix", replaced(base, "\"0x80006000\"", "\"80006000\"")},
      {"ioctl prefix alone", replaced(base, "\"0x80006000\"", "\"0x\"")},
      {"ioctl past 32 bits", replaced(base, "\"0x80006000\"", "\"0x180006000\"")},
      {"mode", replaced(base, "\"upTo\"", "\"upto\"")},
      {"odd bytes", replaced(base, "\"00 00 00 00\"", "\"00 00 00 0\"")},
      {"prefixed bytes", replaced(base, "\"00 00 00 00\"", "\"0x00 00 00\"")},
      {"size above 64", replaced(base, "\"size\": 64", "\"size\": 65")},
      {"size below the bytes", replaced(base, "\"size\": 64", "\"size\": 3")},
      {"size 0", replaced(base, "\"size\": 64", "\"size\": 0")},
      {"field past the end", replaced(base, "{\"at\": 3, \"value\": \"battery.level\"}",
                                      "{\"at\": 4, \"value\": \"battery.level\"}")},
      {"wide field past the end", replaced(base, "{\"at\": 2, \"value\": \"battery.type\"}",
                                           "{\"at\": 3, \"value\": \"flags\"}")},
      {"unknown value", replaced(base, "\"controllerIndex\"", "\"index\"")},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(build_xusb_answers_from(c.text, 1, 2, 3).empty()) << c.what;
  // The ioctl takes a "+" after its prefix, and the empty bytes text pads to its size.
  EXPECT_EQ(build_xusb_answers_from(replaced(base, "\"0x80006000\"", "\"0X+80006000\""), 1, 2, 3),
            build_xusb_answers_from(base, 1, 2, 3));
}

TEST(Answers, ATextBreakingAnyBoundGivesTheEmptyFeatureTable) {
  const std::string base(*builtin_answers_text("sony-dualsense"));
  const Bytes empty = empty_feature_table();
  ASSERT_EQ(build_feature_stubs_from(base, 3).size(), 425u);
  const std::string report = R"({"id": "1", "data": "01"})";
  std::string many = R"({"id": "x", "featureStubs": {"reports": [)";
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + report;
  many += "]}}";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "]"},
      {"no feature stubs", R"({"id": "x"})"},
      {"more than 64 reports", many},
      {"id above 0xFF", replaced(base, "\"0x22\"", "\"0x122\"")},
      {"id prefix alone", replaced(base, "\"0x22\"", "\"0x\"")},
      {"id with two prefixes", replaced(base, "\"0x22\"", "\"0x0x22\"")},
      {"data with a prefix", replaced(base, "\"data\": \"22\"", "\"data\": \"0x22\"")},
      {"odd data", replaced(base, "\"data\": \"22\"", "\"data\": \"222\"")},
      {"five sizes", replaced(base, "[41, 37]", "[41, 37, 1, 2, 3]")},
      {"size entry 0", replaced(base, "[41, 37]", "[41, 0]")},
      {"size entry 65", replaced(base, "[41, 37]", "[65, 37]")},
      {"sizes below the data", replaced(base, "[41, 37]", "[30, 20]")},
      {"length below the data", replaced(base, "\"size\": 49", "\"size\": 48")},
      {"length above 64", replaced(base, "\"size\": 64, \"minLength\": 64, \"data\": \"22\"",
                                   "\"size\": 65, \"minLength\": 1, \"data\": \"22\"")},
      {"min length above the length", replaced(base, "\"minLength\": 49", "\"minLength\": 50")},
      {"patch encoding", replaced(base, "\"uint8\"", "\"uint16\"")},
      {"patch source", replaced(base, "\"index\"", "\"serial\"")},
      {"patch length", replaced(base, "\"length\": 1", "\"length\": 2")},
      {"patch past the length", replaced(base, "\"at\": 6", "\"at\": 20")},
  };
  for (const auto& c : cases) EXPECT_EQ(build_feature_stubs_from(c.text, 3), empty) << c.what;

  // Without sizes: size 0 falls back to the data's length, min length to 0.
  const Bytes t = build_feature_stubs_from(
      R"({"id": "x", "featureStubs": {"reports": [{"id": "5", "size": 0, "data": "05 06", "sizes": []}]}})",
      9);
  EXPECT_EQ(t, (Bytes{34, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5,
                      0,  0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 5, 6}));
}

}  // namespace
}  // namespace tavix::hidmaestro
