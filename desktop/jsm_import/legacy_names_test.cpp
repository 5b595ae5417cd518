/*
 * Pins down the readers of names, numbers and chords, and the bookkeeping that marks replaced
 * assignments. The readers are checked with tables of texts, including the exact error messages,
 * since which message appears depends on the order of the checks inside. Chord keys are compared
 * with the engine's own sorting for the pairs the reader can give. The assignment table is run
 * beside a plain map that finds live lines by a full search, so its line counts are held to a
 * simpler model.
 */
#include "desktop/jsm_import/legacy_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "engine/bindings.h"
#include "engine/chord_wait.h"

namespace pivora::desktop::jsm_import {
namespace {

using Name = std::optional<std::string_view>;

// Backslashes are stripped only from the end, so one inside a name stays and the lookup fails. A
// text of nothing but backslashes becomes empty and matches nothing.
TEST(JsmNameTables, VirtualButtonsDropTrailingBackslashesAndKeepCase) {
  const struct {
    std::string_view text;
    Name expected;
  } cases[] = {
      {"X_A", "south"},       {"X_A\\", "south"},           {"X_A\\\\\\", "south"},
      {"PS_CROSS", "south"},  {"PS_PAD_CLICK", "touchpad"}, {"X_GUIDE", "guide"},
      {"\\\\", std::nullopt}, {"", std::nullopt},           {"x_a", std::nullopt},
      {" X_A", std::nullopt}, {"X_LT", std::nullopt},       {"X_\\A", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jsm_virtual_button_name(c.text), c.expected) << c.text;
}

// The lookup is a binary search followed by an equality check. "MISC" lands on "MISC1" and must be
// refused by that check, while "ZRFF" and "~" sort after the last spelling, "ZRF", and must be
// refused before the iterator is read.
TEST(JsmNameTables, InputsAreExactNames) {
  const struct {
    std::string_view text;
    Name expected;
  } cases[] = {
      {"ZL", "left_trigger_soft"},
      {"ZLF", "left_trigger_full"},
      {"MIC", "misc1"},
      {"MISC1", "misc1"},
      {"MISC6", "misc6"},
      {"-", "back"},
      {"+", "start"},
      {"CAPTURE", "touchpad"},
      {"L4", "left_paddle1"},
      {"RP2", "right_paddle2"},
      {"RIGHT_PADDLE1", "right_paddle1"},
      {"RLEFT", "right_stick_left"},
      {"zl", std::nullopt},
      {" ZL", std::nullopt},
      {"ZL\\", std::nullopt},
      {"MISC7", std::nullopt},
      {"", std::nullopt},
      // The ends of the spellings in byte order, and texts beside them.
      {"ZRF", "right_trigger_full"},
      {"ZRFF", std::nullopt},
      {"MISC", std::nullopt},
      {"*", std::nullopt},
      {"~", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jsm_input_name(c.text), c.expected) << c.text;
}

// Copies of the readers' messages, so a change of wording there has to be made here too.
constexpr std::string_view kInvalid = "invalid float literal";
constexpr std::string_view kOneOrTwo = "需要一到两个有限数值";
constexpr std::string_view kOne = "需要一个数值";

// A single number fills both halves of the pair, as "1.5" gives {1.5, 1.5}. Every piece must first
// read as a number; only then are the count and finiteness judged. So "1 NaN" gets the one-or-two
// message, and "abc inf" the invalid one.
TEST(JsmNumbers, OneOrTwoNumbers) {
  using Pair = std::pair<float, float>;
  const struct {
    std::string_view text;
    std::optional<Pair> expected;
    std::string_view error;
  } cases[] = {
      {"1.5", Pair{1.5f, 1.5f}, ""},
      {"2 0.5", Pair{2.0f, 0.5f}, ""},
      {"  2\t0.5  ", Pair{2.0f, 0.5f}, ""},
      {"2\u00A00.5", Pair{2.0f, 0.5f}, ""},  // no-break space separates
      {"2\u30000.5", Pair{2.0f, 0.5f}, ""},  // ideographic space separates
      {"1.", Pair{1.0f, 1.0f}, ""},
      {".5", Pair{0.5f, 0.5f}, ""},
      {"+1", Pair{1.0f, 1.0f}, ""},
      {"-2e1", Pair{-20.0f, -20.0f}, ""},
      {"1e-60", Pair{0.0f, 0.0f}, ""},  // underflow reads as zero
      {"1 2 3", std::nullopt, kOneOrTwo},
      {"", std::nullopt, kOneOrTwo},
      {" \u3000 ", std::nullopt, kOneOrTwo},
      {"inf", std::nullopt, kOneOrTwo},
      {"1 NaN", std::nullopt, kOneOrTwo},
      {"1e60", std::nullopt, kOneOrTwo},  // overflow reads as infinity
      {"abc", std::nullopt, kInvalid},
      {"1,5", std::nullopt, kInvalid},
      {"1e", std::nullopt, kInvalid},
      {".", std::nullopt, kInvalid},
      {"abc inf", std::nullopt, kInvalid},  // the first bad piece stops the reading
      {"1 \xFF", std::nullopt, kInvalid},   // ill-formed bytes are not separators
  };
  for (const auto& c : cases) {
    const auto got = parse_one_or_two_numbers(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
}

TEST(JsmNumbers, SingleNumberAndAssignedNumber) {
  EXPECT_EQ(parse_single_number("3"), 3.0f);
  // Two numbers pass the shared reader and are refused by the later count check, hence a different
  // message from the empty text, which fails in the shared reader.
  EXPECT_EQ(parse_single_number("3 4").error().message, kOne);
  EXPECT_EQ(parse_single_number("").error().message, kOneOrTwo);
  EXPECT_EQ(parse_single_number("x").error().message, kInvalid);

  JsmAssignments table;
  std::vector<JsmReportLine> lines(2);
  record_assignment(table, "GYRO_SENS", {"GYRO_SENS", "2 3", 0}, lines);
  record_assignment(table, "MIN_GYRO_SENS", {"MIN_GYRO_SENS", "1.25", 1}, lines);
  EXPECT_EQ(assigned_number(table, "MAX_GYRO_SENS", 7.0f), 7.0f);
  EXPECT_EQ(assigned_number(table, "MIN_GYRO_SENS", 7.0f), 1.25f);
  // The fallback stands in for a missing key only; a value that is present but does not read as
  // one number is an error.
  EXPECT_EQ(assigned_number(table, "GYRO_SENS", 7.0f).error().message, kOne);
}

// The whole text is tried as one name first. Then each separator is tried from the left and counts
// only when both sides are names: "E+S+W" splits into "E" and "S+W", then "E+S" and "W", and
// neither split works. Only "*" leaves `together` false.
TEST(JsmChords, CombinationsOfTwoInputs) {
  const struct {
    std::string_view text;
    std::string_view input;  // empty when the reading fails
    bool together;
    std::string_view error;
  } cases[] = {
      {"ZL", "left_trigger_soft", false, ""},
      {"+", "start", false, ""},  // a whole name wins over the separator it spells
      {"ZL+E", "left_trigger_soft+east", true, ""},
      {"ZL*E", "left_trigger_soft+east", false, ""},
      {"N , S", "north+south", true, ""},
      {"E\u3000+\u00A0S", "east+south", true, ""},
      {"-+S", "back+south", true, ""},  // the first "+" fails, the second decides
      {"S+-", "south+back", true, ""},
      {"LUP+RUP", "left_stick_up+right_stick_up", true, ""},
      {"E,E", "", false, "双击触发暂不能迁移"},
      {"LUP+LDOWN", "", false, "这个组合包含互斥方向"},
      {"UP*DOWN", "", false, "这个组合包含互斥方向"},
      {"E+S+W", "", false, "输入、双击或按住切换设置暂不能迁移"},
      {"X_A+E", "", false, "输入、双击或按住切换设置暂不能迁移"},
      {"e+s", "", false, "输入、双击或按住切换设置暂不能迁移"},
      {"", "", false, "输入、双击或按住切换设置暂不能迁移"},
      {"E S", "", false, "输入、双击或按住切换设置暂不能迁移"},
      {"\xFF+E", "", false, "输入、双击或按住切换设置暂不能迁移"},
  };
  for (const auto& c : cases) {
    const auto got = parse_jsm_chord(c.text);
    // The reader without messages reads the same chords, and fails the same texts.
    const auto read = read_jsm_chord(c.text);
    if (!c.input.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(got->input, c.input) << c.text;
      EXPECT_EQ(got->together, c.together) << c.text;
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(read->input, c.input) << c.text;
      EXPECT_EQ(read->together, c.together) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
      EXPECT_FALSE(read) << c.text;
    }
  }
}

// A binding is recorded under the key the engine sorts its chord into; the reader's inputs are
// few enough to compare every one it can give.
TEST(JsmChords, KeyIsTheEnginesSortedChordForEveryInputTheReaderGives) {
  const std::vector<std::string_view> names = jsm_input_names();
  ASSERT_FALSE(names.empty());
  std::size_t pairs = 0;
  for (const std::string_view a : names) {
    EXPECT_EQ(jsm_chord_key(JsmInput{std::string(a), false}), engine::sorted_chord_key(a)) << a;
    // Both loops run over the full list, so each pair comes in both orders: "east+south" must stay
    // as it is and "south+east" must be turned round.
    for (const std::string_view b : names) {
      const std::string both = std::string(a) + "+" + std::string(b);
      // Skips what the reader refuses itself: the same input twice, and directions that exclude
      // each other.
      if (a == b || !engine::parse_input_chord(both)) continue;
      ++pairs;
      for (const bool together : {false, true}) {
        EXPECT_EQ(jsm_chord_key(JsmInput{both, together}), engine::sorted_chord_key(both)) << both;
      }
    }
  }
  // Without a pair let through by the filter, the inner comparisons would pass by never running.
  EXPECT_GT(pairs, 0u);
}

class JsmAssignmentTable : public ::testing::Test {
 protected:
  JsmAssignmentTable() {
    for (unsigned i = 0; i < 10; ++i) lines.push_back({"main.txt", i + 1, "X", "converted", "ok"});
  }
  void assign(std::string_view key, std::size_t line) {
    record_assignment(table, key, {std::string(key), "1", line}, lines);
  }
  JsmAssignments table;
  std::vector<JsmReportLine> lines;
};

TEST_F(JsmAssignmentTable, LaterAssignmentOverridesTheEarlierLine) {
  assign("K", 3);
  assign("K", 7);
  EXPECT_EQ(lines[3].status, "overridden");
  EXPECT_EQ(lines[3].message, "被后面的赋值覆盖");
  EXPECT_EQ(lines[7].status, "converted");
  ASSERT_NE(table.find("K"), table.end());
  EXPECT_EQ(table.find("K")->second.line, 7u);
}

// The table counts the keys of each line; whether a replaced line is overridden must be what
// looking through every key finds, in any order of keys and lines and after each clear.
TEST_F(JsmAssignmentTable, ReplacedLineIsOverriddenExactlyWhenNoKeyHasItLeft) {
  std::map<std::string, std::size_t> keys;  // the table as a plain map: key -> line
  std::vector<std::string> expected(lines.size(), "converted");
  std::uint32_t seed = 12345;
  // The fixed seed repeats the same 400 steps on each run. The result is taken from the upper bits
  // because the low bits of such a generator repeat after short cycles.
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 400; ++step) {
    if (step % 25 == 24) {  // a fresh start on the same lines, as after RESET_MAPPINGS
      // Clearing must drop the line counts along with the keys: a leftover count would keep a
      // replaced line looking live. It does not touch the report, so the statuses are reset by
      // hand.
      table.clear();
      keys.clear();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i].status = "converted";
        expected[i] = "converted";
      }
    }
    // Four keys over ten lines make replacements and shared lines frequent.
    const std::string key(1, static_cast<char>('A' + next(4)));
    const std::size_t line = next(10);
    const auto old = keys.find(key);
    // The old line is copied out here because `old` points into the map, and the next write to the
    // same key would change what it shows.
    const std::optional<std::size_t> replaced =
        old == keys.end() ? std::nullopt : std::optional<std::size_t>(old->second);
    keys[key] = line;
    record_assignment(table, key, {key, "1", line}, lines);
    if (replaced) {
      bool live = false;
      for (const auto& [_, l] : keys) live = live || l == *replaced;
      // Stays "overridden" even if a later step assigns from this line again, since recording does
      // not restore a status; only the fresh start does.
      if (!live) expected[*replaced] = "overridden";
    }
    // Compares all the lines, so a mark put on an unrelated line is caught as well.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].status, expected[i]) << "step " << step << ", line " << i;
    }
  }
}

TEST_F(JsmAssignmentTable, SameLineOrAnotherLiveKeyKeepsTheLine) {
  assign("K", 3);
  assign("K", 3);
  EXPECT_EQ(lines[3].status, "converted");

  assign("J", 4);
  assign("L", 4);
  assign("J", 8);  // line 4 still sets L
  EXPECT_EQ(lines[4].status, "converted");
  assign("L", 9);
  EXPECT_EQ(lines[4].status, "overridden");
}

TEST_F(JsmAssignmentTable, StatusSetters) {
  set_line_status(lines, 2, "approximate", "check it");
  EXPECT_EQ(lines[2].status, "approximate");
  EXPECT_EQ(lines[2].message, "check it");
  mark_line_skipped(lines, 5, "no");
  EXPECT_EQ(lines[5].status, "skipped");
  EXPECT_EQ(lines[5].message, "no");
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
