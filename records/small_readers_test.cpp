#include "records/small_readers.h"

#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/profile_io.h"

namespace pivora::records {
namespace {

// What a text reader gave: the value and where it stopped, or the error message.
template <class T>
struct TextCase {
  std::string_view text;
  std::size_t offset;
  std::variant<T, std::string> want;
  std::size_t end = 0;  // offset past the value, when it was read
};

template <class T, class Reader>
void check_text_cases(std::span<const TextCase<T>> cases, Reader read) {
  for (const auto& c : cases) {
    auto got = read(c.text, c.offset);
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, *message) << c.text;
      EXPECT_TRUE(got.error().position) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(got->value, std::get<T>(c.want)) << c.text;
      EXPECT_EQ(got->offset, c.end) << c.text;
    }
  }
}

using Names = std::vector<std::string>;

TEST(StringListText, ReadsArraysOfStringsOnly) {
  const TextCase<Names> cases[] = {
      {R"(["south", "east"])", 0, Names{"south", "east"}, 17},
      {" \t\r\n[]", 0, Names{}, 6},
      {R"([ "a" , "b" ] , "rest")", 0, Names{"a", "b"}, 13},
      {R"({"buttons": ["a"]})", 11, Names{"a"}, 17},
      {R"(["\u00e9\n"])", 0, Names{"\xc3\xa9\n"}, 12},
      {"{}", 0, std::string("invalid type: map, expected a sequence")},
      {"{", 0, std::string("invalid type: map, expected a sequence")},
      {"[1]", 0, std::string("invalid type: integer `1`, expected a string")},
      {R"(["a", ["b"]])", 0, std::string("invalid type: sequence, expected a string")},
      {R"(["a", null])", 0, std::string("invalid type: null, expected a string")},
      {R"("south")", 0, std::string("invalid type: string \"south\", expected a sequence")},
      {"", 0, std::string("EOF while parsing a value")},
      {"  ", 0, std::string("EOF while parsing a value")},
      {"[]", 5, std::string("EOF while parsing a value")},
      {"x", 0, std::string("expected value")},
      {"[", 0, std::string("EOF while parsing a list")},
      {R"(["a")", 0, std::string("EOF while parsing a list")},
      {R"(["a",])", 0, std::string("trailing comma")},
      {R"(["a" "b"])", 0, std::string("expected `,` or `]`")},
      {R"(["a)", 0, std::string("EOF while parsing a string")},
  };
  check_text_cases<Names>(cases, deserialize_string_list_text);
}

TEST(StringListText, ErrorsPointAtTheOffendingValue) {
  auto got = deserialize_string_list_text(R"(["a", 1])", 0);
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().position);
  EXPECT_EQ(got.error().position->begin, 6u);
}

TEST(StringListText, ReadsTheBuiltInGamepadLayout) {
  // The layout as the engine carries it: one object of four lists, each read where it stands.
  constexpr std::string_view text = R"({
  "buttons": ["south", "east", "west", "north", "back", "guide", "start",
              "left_stick_click", "right_stick_click", "left_shoulder", "right_shoulder",
              "dpad_up", "dpad_down", "dpad_left", "dpad_right"],
  "sticks": ["left_stick", "right_stick"],
  "triggers": ["left_trigger", "right_trigger"],
  "dualshock_4": ["touchpad"]
})";
  const GamepadLayout& layout = gamepad_layout();
  const std::pair<std::string_view, std::span<const std::string_view>> lists[] = {
      {"\"buttons\":", layout.buttons},
      {"\"sticks\":", layout.sticks},
      {"\"triggers\":", layout.triggers},
      {"\"dualshock_4\":", layout.dualshock_4},
  };
  for (const auto& [key, want] : lists) {
    std::size_t at = text.find(key);
    ASSERT_NE(at, std::string_view::npos) << key;
    auto got = deserialize_string_list_text(text, at + key.size());
    ASSERT_TRUE(got) << key << ": " << got.error().message;
    EXPECT_EQ(got->value, Names(want.begin(), want.end())) << key;
    EXPECT_EQ(text[got->offset - 1], ']') << key;
  }
}

using Byte = std::optional<std::uint8_t>;

TEST(OptionalByteText, ReadsNullOrAByte) {
  const TextCase<Byte> cases[] = {
      {"null", 0, Byte{}, 4},
      {"71", 0, Byte{71}, 2},
      {" 0,", 0, Byte{0}, 2},
      {"255}", 0, Byte{255}, 3},
      {R"({"hid": 115, "extended": true})", 7, Byte{115}, 11},
      {"256", 0, std::string("invalid value: integer `256`, expected u8")},
      {"-1", 0, std::string("invalid value: integer `-1`, expected u8")},
      {"18446744073709551615", 0,
       std::string("invalid value: integer `18446744073709551615`, expected u8")},
      {"1.5", 0, std::string("invalid type: floating point `1.5`, expected u8")},
      {R"("71")", 0, std::string("invalid type: string \"71\", expected u8")},
      {"true", 0, std::string("invalid type: boolean `true`, expected u8")},
      {"[71]", 0, std::string("invalid type: sequence, expected u8")},
      {"{}", 0, std::string("invalid type: map, expected u8")},
      {"nil", 0, std::string("expected ident")},
      {"nul", 0, std::string("EOF while parsing a value")},
      {"", 0, std::string("EOF while parsing a value")},
      {"x", 0, std::string("expected value")},
  };
  check_text_cases<Byte>(cases, deserialize_optional_byte_text);
}

TEST(BoolText, ReadsTheTwoLiterals) {
  const TextCase<bool> cases[] = {
      {"true", 0, true, 4},
      {"false", 0, false, 5},
      {"\n true}", 0, true, 6},
      {R"({"extended": false})", 12, false, 18},
      {"tru", 0, std::string("EOF while parsing a value")},
      {"", 0, std::string("EOF while parsing a value")},
      {"trust", 0, std::string("expected ident")},
      {"fals e", 0, std::string("expected ident")},
      {R"("true")", 0, std::string("invalid type: string \"true\", expected a boolean")},
      {"1", 0, std::string("invalid type: integer `1`, expected a boolean")},
      {"null", 0, std::string("invalid type: null, expected a boolean")},
      {"[true]", 0, std::string("invalid type: sequence, expected a boolean")},
      {"{}", 0, std::string("invalid type: map, expected a boolean")},
      {"yes", 0, std::string("expected value")},
  };
  check_text_cases<bool>(cases, deserialize_bool_text);
}

TEST(F32ListValue, ReadsArraysOfNumbers) {
  using Floats = std::vector<float>;
  const struct {
    const char* json;
    std::variant<Floats, std::string> want;
  } cases[] = {
      {"[]", Floats{}},
      {"[1, 0.5, 2]", Floats{1.0f, 0.5f, 2.0f}},
      {"[0.1, -3, 18446744073709551615]", Floats{0.1f, -3.0f, 18446744073709551615.0f}},
      {R"([1, "a"])", std::string("invalid type: string \"a\", expected f32")},
      {"[1, null]", std::string("invalid type: null, expected f32")},
      {"[[1]]", std::string("invalid type: sequence, expected f32")},
      {"{}", std::string("invalid type: map, expected a sequence")},
      {"null", std::string("invalid type: null, expected a sequence")},
      {"1", std::string("invalid type: integer `1`, expected a sequence")},
  };
  for (const auto& c : cases) {
    auto got = deserialize_f32_list_value(nlohmann::json::parse(c.json));
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error().message, *message) << c.json;
    } else {
      ASSERT_TRUE(got) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, std::get<Floats>(c.want)) << c.json;
    }
  }
}

TEST(F32ListValue, IsTheReaderOfTheStickRadialTables) {
  auto config = codec::RecordIo<InputConfig>::from_json_value(
      nlohmann::json::parse(R"({"lstick_radial": [0.25, 1], "rstick_radial": {}})"));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "invalid type: map, expected a sequence");
  config = codec::RecordIo<InputConfig>::from_json_value(
      nlohmann::json::parse(R"({"lstick_radial": [0.25, 1]})"));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->lstick_radial, (std::vector<float>{0.25f, 1.0f}));
}

TEST(VirtualGamepadRule, NameFirstThenLegacyBoolean) {
  constexpr const char* kUntagged = "data did not match any variant of untagged enum Value";
  const struct {
    const char* value;
    std::variant<GamepadTarget, std::string> want;
  } cases[] = {
      {R"("none")", GamepadTarget::none},
      {R"("xbox_360")", GamepadTarget::xbox_360},
      {R"("dualshock_4")", GamepadTarget::dualshock_4},
      {R"("dualsense")", GamepadTarget::dualsense},
      {"false", GamepadTarget::none},
      {"true", GamepadTarget::xbox_360},
      {R"("xbox")", std::string(kUntagged)},
      {R"("DualSense")", std::string(kUntagged)},
      {R"("true")", std::string(kUntagged)},
      {"1", std::string(kUntagged)},
      {"0", std::string(kUntagged)},
      {"null", std::string(kUntagged)},
      {"[]", std::string(kUntagged)},
  };
  for (const auto& c : cases) {
    nlohmann::json profile = {{"schema_version", 1}, {"name", "x"}};
    profile["virtual_gamepad"] = nlohmann::json::parse(c.value);
    auto got = codec::RecordIo<Profile>::from_json_value(profile);
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().message, *message) << c.value;
    } else {
      ASSERT_TRUE(got) << c.value << ": " << got.error().message;
      EXPECT_EQ(got->virtual_gamepad, std::get<GamepadTarget>(c.want)) << c.value;
    }
  }
}

}  // namespace
}  // namespace pivora::records
