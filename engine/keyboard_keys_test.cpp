/*
 * Checks the key table for consistency, then the lookups, the name-to-usage parser, the reverse
 * table and the sending order, and finally compares the table with the front-end's JSON copy. The
 * expected numbers are written out by hand, so a change to the table or to a usage formula has to
 * be repeated here.
 */
#include "engine/keyboard_keys.h"

#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pivora::engine {
namespace {

// Distinct names keep key_by_name unambiguous, and distinct usages let the reverse table hold
// every row without one overwriting another.
TEST(KeyboardKeys, TableInvariants) {
  const auto keys = keyboard_catalogue();
  ASSERT_EQ(keys.size(), 115u);
  std::set<std::string_view> names;
  std::set<int> usages;
  std::map<std::string_view, int> groups;
  for (const KeyboardKey& key : keys) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    const auto usage = hid_usage_of(key);
    // An assertion rather than an expectation, because the next line dereferences the usage.
    ASSERT_TRUE(usage) << key.name;
    EXPECT_TRUE(usages.insert(*usage).second) << key.name;
    ++groups[key.group];
    for (char c : key.name)
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << key.name;
  }
  EXPECT_EQ(names.count("F12"), 0u);
  // The five group sizes add up to the whole table: 53 + 14 + 23 + 8 + 17 = 115.
  EXPECT_EQ(groups["typing"], 53);
  EXPECT_EQ(groups["navigation"], 14);
  EXPECT_EQ(groups["function"], 23);
  EXPECT_EQ(groups["modifier"], 8);
  EXPECT_EQ(groups["numpad"], 17);
  EXPECT_EQ(keys.front().name, "A");
  EXPECT_EQ(keys.back().name, "NUMPADDECIMAL");
}

// Covers the gap between F11 and F13 and the exact matching of both prefix and name, where a
// difference in case is enough to find nothing.
TEST(KeyboardKeys, LookupByOutputName) {
  EXPECT_EQ(key_for_output_name("key:F12"), nullptr);
  EXPECT_NE(key_for_output_name("key:F11"), nullptr);
  EXPECT_NE(key_for_output_name("key:F13"), nullptr);
  EXPECT_EQ(key_for_output_name("key:a"), nullptr);
  EXPECT_EQ(key_for_output_name("key:Enter"), nullptr);
  EXPECT_EQ(key_for_output_name("KEY:A"), nullptr);
  // Both Enter keys share virtual-key code 13, so the extended flag is what separates them there,
  // while their HID usages differ (0x28 and 88, which is 0x58).
  const KeyboardKey* enter = key_for_output_name("key:ENTER");
  const KeyboardKey* numpad_enter = key_for_output_name("key:NUMPADENTER");
  ASSERT_TRUE(enter && numpad_enter);
  EXPECT_EQ(enter->vk, 13);
  EXPECT_EQ(numpad_enter->vk, 13);
  EXPECT_FALSE(enter->extended);
  EXPECT_TRUE(numpad_enter->extended);
  EXPECT_EQ(hid_usage_of(*enter), 0x28);
  EXPECT_EQ(hid_usage_of(*numpad_enter), 0x58);
  const KeyboardKey* f24 = key_by_name("F24");
  ASSERT_TRUE(f24);
  EXPECT_EQ(f24->vk, 135);
  EXPECT_EQ(key_by_name("GRAVE")->label, "`");
  EXPECT_EQ(key_by_name("RALT")->modifier, 64);
}

// The cases visit the branches of the parser, including the edges: "f" alone is the letter, "f256"
// overflows the 8-bit number, "KEY_a" has a prefix in the wrong case, and the last name is longer
// than the folding buffer.
TEST(KeyboardKeys, HidUsageOfKeyNames) {
  const struct {
    std::string_view name;
    int usage;  // -1: nothing
  } cases[] = {
      {"A", 0x04},       {"key_a", 0x04},
      {"KEY_a", -1},     {"key_", -1},
      {"", -1},          {"num7", 0x24},
      {"numx", -1},      {"f20", 0x6F},
      {"f21", -1},       {"f05", 0x3E},
      {"f+5", 0x3E},     {"F1", 0x3A},
      {"f12", 0x45},     {"f0", -1},
      {"f+", -1},        {"f-", -1},
      {"f", 0x09},       {"f256", -1},
      {"return", 0x28},  {"PLUS", 0x2E},
      {"0", 0x27},       {"9", 0x26},
      {"#", -1},         {"arrowup", 0x52},
      {"key_F13", 0x68}, {"verylongkeyname_that_is_not_a_key", -1},
  };
  for (const auto& c : cases) {
    const auto usage = hid_usage_for_key_name(c.name);
    // A negative number cannot be a usage, so it marks the names that must give nothing.
    if (c.usage < 0) {
      EXPECT_FALSE(usage) << c.name;
    } else {
      EXPECT_EQ(usage, c.usage) << c.name;
    }
  }
}

TEST(KeyboardKeys, ReverseTable) {
  const auto& table = hid_usage_to_output_name();
  // Entries reach the table by different routes: SCROLLLOCK, CONTEXT and F21 through `hid` (71,
  // 101 and 112), WIN through its modifier bit, and A through its `tavix` name.
  EXPECT_EQ(table[0x47], "key:SCROLLLOCK");
  EXPECT_EQ(table[0x65], "key:CONTEXT");
  EXPECT_EQ(table[0x70], "key:F21");
  EXPECT_EQ(table[0xE3], "key:WIN");
  EXPECT_EQ(table[0x45], "");
  EXPECT_EQ(table[0x04], "key:A");
  // Comparing addresses shows that a second call returns the same table and not a copy.
  EXPECT_EQ(&table, &hid_usage_to_output_name());
}

TEST(KeyboardKeys, KeyChangesSendModifiersAroundOtherNames) {
  // The set's byte order: "key:A" < "key:CTRL" < "key:RSHIFT" < "key:SPACE" < "mouse:left".
  const std::vector<std::string> names = {"key:A", "key:CTRL", "key:RSHIFT", "key:SPACE",
                                          "mouse:left"};
  // CTRL and RSHIFT move to the front but keep their order, as do the other three names behind
  // them.
  EXPECT_EQ(
      sort_key_changes(names, KeyOrder::press),
      (std::vector<std::string>{"key:CTRL", "key:RSHIFT", "key:A", "key:SPACE", "mouse:left"}));
  EXPECT_EQ(
      sort_key_changes(names, KeyOrder::release),
      (std::vector<std::string>{"key:A", "key:SPACE", "mouse:left", "key:CTRL", "key:RSHIFT"}));
  // Names outside the table (and "key:ctrl", not a row) count as ordinary names.
  EXPECT_EQ(
      sort_key_changes(std::vector<std::string>{"key:ctrl", "key:WIN", "pad:a"}, KeyOrder::press),
      (std::vector<std::string>{"key:WIN", "key:ctrl", "pad:a"}));
  EXPECT_TRUE(sort_key_changes(std::vector<std::string>{}, KeyOrder::release).empty());
}

// The front-end carries its own copy of the table as JSON; both must name the same keys with the
// same labels, groups, codes, virtual-key codes and modifier bits, row for row.
TEST(KeyboardKeys, FrontEndCopyMatchesRowByRow) {
  // The path is relative, so the test has to run from a directory whose sibling is the front-end
  // folder.
  std::ifstream file("../frontend/src/vocab/keyboard-keys.json");
  ASSERT_TRUE(file) << "the front-end's key catalogue is missing";
  const auto rows = nlohmann::json::parse(file);
  const auto keys = keyboard_catalogue();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(rows.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const KeyboardKey& key = keys[i];
    const auto& row = rows[i];
    // Adds the key's name to any failure message from this pass of the loop.
    SCOPED_TRACE(std::string(key.name));
    // Exactly the six fields compared below, so an extra field in the JSON fails too. `tavix`,
    // `hid` and `extended` have no counterpart there.
    EXPECT_EQ(row.size(), 6u);
    EXPECT_EQ(row.at("name").get<std::string>(), key.name);
    EXPECT_EQ(row.at("label").get<std::string>(), key.label);
    EXPECT_EQ(row.at("group").get<std::string>(), key.group);
    EXPECT_EQ(row.at("code").get<std::string>(), key.code);
    EXPECT_EQ(row.at("vk").get<int>(), key.vk);
    EXPECT_EQ(row.at("modifier").get<int>(), key.modifier);
  }
}

}  // namespace
}  // namespace pivora::engine
