#include "desktop/components/recovery_rules.h"

#include <gtest/gtest.h>

#include "desktop/components/testing/component_fixture.h"

namespace pivora::desktop::components {
namespace {

using testing::ComponentFixture;
using Paths = std::vector<std::string>;

TEST(RecoveryRulesFile, WrittenByteForByte) {
  ComponentFixture f("recovery_rules");
  RecoveryRules rules;
  EXPECT_EQ(serialize_recovery_rules(rules),
            "{\n  \"groups\": {},\n  \"apps\": [],\n  \"added_devices\": []\n}");
  rules.groups["HID\\B\\1"] = {"HID\\B\\1"};
  rules.groups["HID\\A\\1"] = {"HID\\A\\1", "USB\\A\\0"};
  rules.apps = {"\\opt\\Pivora\\tessel"};
  rules.added_devices = {"HID\\A\\1"};
  ASSERT_TRUE(write_recovery_rules(f.context(), rules).has_value());
  EXPECT_EQ(testing::read_file(f.data_dir() / kRecoveryRulesFile),
            "{\n"
            "  \"groups\": {\n"
            "    \"HID\\\\A\\\\1\": [\n"
            "      \"HID\\\\A\\\\1\",\n"
            "      \"USB\\\\A\\\\0\"\n"
            "    ],\n"
            "    \"HID\\\\B\\\\1\": [\n"
            "      \"HID\\\\B\\\\1\"\n"
            "    ]\n"
            "  },\n"
            "  \"apps\": [\n"
            "    \"\\\\opt\\\\Pivora\\\\tessel\"\n"
            "  ],\n"
            "  \"added_devices\": [\n"
            "    \"HID\\\\A\\\\1\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_recovery_rules(f.context()).value(), rules);
}

TEST(RecoveryRulesFile, ReadTable) {
  ComponentFixture f("recovery_rules");
  EXPECT_EQ(read_recovery_rules(f.context()).value(), RecoveryRules{});
  const struct {
    const char* text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"apps":["a"],"comment":{"x":[1]}})", ""},
      {"{}  \n", ""},
      {R"({"groups":{},"groups":{}})",
       "Cannot read Pivora HidHide recovery rules: duplicate field `groups` at line 1 column 14"},
      {R"({"apps":[1]})",
       "Cannot read Pivora HidHide recovery rules: invalid type: integer `1`, expected a string at "
       "line 1 column 10"},
      {"{} x", "Cannot read Pivora HidHide recovery rules: trailing characters at line 1 column 4"},
      {"",
       "Cannot read Pivora HidHide recovery rules: EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    testing::write_file(f.data_dir() / kRecoveryRulesFile, c.text);
    auto read = read_recovery_rules(f.context());
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  std::filesystem::remove(f.data_dir() / kRecoveryRulesFile);
  std::filesystem::create_directory(f.data_dir() / kRecoveryRulesFile);
  EXPECT_EQ(read_recovery_rules(f.context()).error(),
            std::make_error_code(std::errc::is_a_directory).message());
}

TEST(NormalizeHidHidePath, Table) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {R"(\\?\UNC\srv\share\x.exe)", R"(\\srv\share\x.exe)"},
      {R"(\\?\unc\srv\x.exe)", R"(\\srv\x.exe)"},
      {R"(\\?\C:\x.exe)", R"(C:\x.exe)"},
      {R"(\??\C:\x.exe)", R"(C:\x.exe)"},
      {"C:/x.exe", R"(C:\x.exe)"},
      {"//?/C:/x.exe", R"(C:\x.exe)"},
      {R"(\Device\HarddiskVolume3\x.exe)", R"(\Device\HarddiskVolume3\x.exe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hidhide_path(c.path), c.normal) << c.path;
  EXPECT_TRUE(contains_normalized_path({R"(\\?\c:\X.EXE)"}, "C:/x.exe"));
  EXPECT_FALSE(contains_normalized_path({R"(C:\x.exe)"}, R"(C:\x.exe2)"));
  EXPECT_TRUE(contains_ignore_ascii_case({"HID\\A"}, "hid\\a"));
  EXPECT_FALSE(contains_ignore_ascii_case({"HID\\A"}, "HID\\A\\"));
}

TEST(RuleEdits, ADeviceHiddenBeforeIsNeverUnhidden) {
  RecoveryRules rules;
  merge_hidhide_entries(rules, {"hid\\a\\1"}, "HID\\A\\1", {"HID\\A\\1", "USB\\A\\0"});
  EXPECT_EQ(rules.groups.at("HID\\A\\1"), (Paths{"HID\\A\\1", "USB\\A\\0"}));
  EXPECT_EQ(rules.added_devices, Paths{"USB\\A\\0"});
  EXPECT_EQ(collect_matching_entries(rules, "HID\\A\\1"),
            (MatchingEntries{{"HID\\A\\1"}, {"USB\\A\\0"}}));
  EXPECT_EQ(collect_matching_entries(rules, std::nullopt),
            (MatchingEntries{{"HID\\A\\1"}, {"USB\\A\\0"}}));
}

TEST(RuleEdits, ASharedPathStaysHiddenUntilTheLastControllerIsShown) {
  RecoveryRules rules;
  merge_hidhide_entries(rules, {}, "HID\\A\\1", {"HID\\A\\1", "USB\\BASE\\0"});
  merge_hidhide_entries(rules, {"HID\\A\\1", "USB\\BASE\\0"}, "HID\\B\\1",
                        {"HID\\B\\1", "usb\\base\\0"});
  EXPECT_EQ(rules.added_devices, (Paths{"HID\\A\\1", "USB\\BASE\\0", "HID\\B\\1"}));
  EXPECT_EQ(rules.groups.at("HID\\B\\1"), (Paths{"HID\\B\\1", "usb\\base\\0"}));
  // Showing A leaves the base container to B; showing B then frees it.
  EXPECT_EQ(collect_matching_entries(rules, "HID\\A\\1"),
            (MatchingEntries{{"HID\\A\\1"}, {"HID\\A\\1"}}));
  rules.groups.erase("HID\\A\\1");
  std::erase(rules.added_devices, "HID\\A\\1");
  EXPECT_EQ(collect_matching_entries(rules, "HID\\B\\1"),
            (MatchingEntries{{"HID\\B\\1"}, {"HID\\B\\1", "usb\\base\\0"}}));
  // Restore takes every group at once.
  RecoveryRules both;
  merge_hidhide_entries(both, {}, "HID\\A\\1", {"HID\\A\\1", "USB\\BASE\\0"});
  merge_hidhide_entries(both, {}, "HID\\B\\1", {"HID\\B\\1", "USB\\BASE\\0"});
  EXPECT_EQ(
      collect_matching_entries(both, std::nullopt),
      (MatchingEntries{{"HID\\A\\1", "HID\\B\\1"}, {"HID\\A\\1", "USB\\BASE\\0", "HID\\B\\1"}}));
}

TEST(RuleEdits, AKeyInOtherLetterCaseFindsItsGroup) {
  RecoveryRules rules;
  merge_hidhide_entries(rules, {}, "HID\\VID_054C&PID_0CE6\\7&1", {"HID\\VID_054C&PID_0CE6\\7&1"});
  // Merging compares keys exactly: another spelling is another group.
  merge_hidhide_entries(rules, {}, "hid\\vid_054c&pid_0ce6\\7&1", {"HID\\VID_054C&PID_0CE6\\7&1"});
  EXPECT_EQ(rules.groups.size(), 2u);
  const auto matched = collect_matching_entries(rules, "Hid\\Vid_054c&Pid_0ce6\\7&1");
  EXPECT_EQ(matched.keys.size(), 2u);
  EXPECT_EQ(matched.paths, Paths{"HID\\VID_054C&PID_0CE6\\7&1"});
  EXPECT_EQ(collect_matching_entries(rules, "HID\\OTHER"), MatchingEntries{});
}

TEST(RuleEdits, RestoreAlsoTakesAddedDevicesOutsideAnyGroup) {
  RecoveryRules rules;
  rules.added_devices = {"HID\\LOOSE\\1"};
  EXPECT_EQ(collect_matching_entries(rules, std::nullopt),
            (MatchingEntries{{}, {"HID\\LOOSE\\1"}}));
  EXPECT_EQ(collect_matching_entries(rules, "HID\\LOOSE\\1"), MatchingEntries{});
}

}  // namespace
}  // namespace pivora::desktop::components
