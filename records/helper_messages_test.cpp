#include "records/helper_messages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json_text.h"

namespace pivora::records {
namespace {

codec::Node content(std::string_view json) {
  auto node = codec::parse_json_text(json);
  EXPECT_TRUE(node.has_value()) << json;
  return node.value_or(codec::Node{});
}

template <class T>
std::string error_of(const std::expected<T, codec::ReadError>& result) {
  return result ? std::string("<ok>") : result.error().message;
}

TEST(HelperMessages, TagReaders) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::string expected;  // the tag's index, or the error
  };
  const Case replies[] = {
      {R"({"type":"ready"})", 8, "0 15"},
      {R"(  "ok")", 0, "1 6"},
      {"\n\t\"error\",", 0, "2 9"},
      {R"("Ready")", 0,
       "unknown variant `Ready`, expected one of `ready`, `ok`, `error` at line 1 "
       "column 1"},
      {R"({"type":"hello"})", 8,
       "unknown variant `hello`, expected one of `ready`, `ok`, `error` at line 1 column 9"},
      {"  5", 0, "invalid type: integer `5`, expected variant identifier at line 1 column 3"},
      {"\n[1,", 0, "invalid type: sequence, expected variant identifier at line 2 column 1"},
      {"{", 0, "invalid type: map, expected variant identifier at line 1 column 1"},
      {"null", 0, "invalid type: null, expected variant identifier at line 1 column 1"},
      {"true", 0, "invalid type: boolean `true`, expected variant identifier at line 1 column 1"},
      {"  ", 0, "EOF while parsing a value at line 1 column 3"},
      {"x", 0, "expected value at line 1 column 1"},
  };
  for (const Case& c : replies) {
    auto tag = output_helper::deserialize_reply_tag(c.text, c.offset);
    std::string got =
        tag ? std::to_string(static_cast<int>(tag->tag)) + " " + std::to_string(tag->end)
            : tag.error().message;
    EXPECT_EQ(got, c.expected) << c.text;
  }

  auto control = output_helper::deserialize_control_tag(R"("heartbeat")", 0);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->tag, output_helper::ControlTag::heartbeat);
  EXPECT_EQ(error_of(output_helper::deserialize_control_tag(R"("ready")", 0)),
            "unknown variant `ready`, expected one of `begin`, `configure`, `heartbeat`, "
            "`shutdown` at line 1 column 1");

  auto state = lease::deserialize_reply_tag(R"("state")", 0);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->tag, lease::ReplyTag::state);
  EXPECT_EQ(error_of(lease::deserialize_reply_tag(R"("ok")", 0)),
            "unknown variant `ok`, expected `state` or `error` at line 1 column 1");
}

TEST(HelperMessages, DevicesContent) {
  const output_helper::Devices plain{1, 2, std::nullopt, {}};
  struct Case {
    std::string_view json;
    std::string error;  // empty: reads as `value`
    output_helper::Devices value;
  };
  const Case cases[] = {
      {R"({"keyboard":1,"mouse":2,"pad":null,"protected":[]})", "", plain},
      {R"({"protected":[],"mouse":2,"keyboard":1})", "", plain},
      {R"([1,2,3,["usb-1"]])", "", {1, 2, 3, {"usb-1"}}},
      {R"([1,2,null,[]])", "", plain},
      {R"([1,2,null])", "invalid length 3, expected struct Devices with 4 elements", {}},
      {R"([1,2])", "invalid length 2, expected struct Devices with 4 elements", {}},
      {R"([1,2,3,[],5])", "invalid length 5, expected 4 elements in sequence", {}},
      {R"({"keyboard":1,"keyboard":1,"mouse":2,"protected":[]})", "duplicate field `keyboard`", {}},
      // The repeat is refused before its value is looked at.
      {R"({"keyboard":1,"keyboard":"x"})", "duplicate field `keyboard`", {}},
      {R"({"keyboard":1,"extra":{},"mouse":2,"protected":[]})",
       "unknown field `extra`, expected one of `keyboard`, `mouse`, `pad`, `protected`",
       {}},
      {R"({"keyboard":1,"mouse":2})", "missing field `protected`", {}},
      {R"({"protected":[]})", "missing field `keyboard`", {}},
      {R"({"keyboard":4294967296,"mouse":2,"protected":[]})",
       "invalid value: integer `4294967296`, expected u32",
       {}},
      {R"({"keyboard":-1,"mouse":2,"protected":[]})",
       "invalid value: integer `-1`, expected u32",
       {}},
      {R"({"keyboard":1.0,"mouse":2,"protected":[]})",
       "invalid type: floating point `1.0`, expected u32",
       {}},
      {R"({"keyboard":1,"mouse":2,"pad":"3","protected":[]})",
       R"(invalid type: string "3", expected u32)",
       {}},
      {R"({"keyboard":1,"mouse":2,"protected":["a",5]})",
       "invalid type: integer `5`, expected a string",
       {}},
      {R"({"keyboard":1,"mouse":2,"protected":null})",
       "invalid type: null, expected a sequence",
       {}},
      {"7", "invalid type: integer `7`, expected struct Devices", {}},
  };
  for (const Case& c : cases) {
    auto devices = output_helper::deserialize_devices_content(content(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(devices) << c.json << ": " << devices.error().message;
      EXPECT_EQ(*devices, c.value) << c.json;
    } else {
      EXPECT_EQ(error_of(devices), c.error) << c.json;
    }
  }
}

TEST(HelperMessages, GamepadTargetAndStringList) {
  struct Case {
    std::string_view json;
    std::string expected;  // the target's index, or the error
  };
  const Case targets[] = {
      {R"("xbox_360")", "1"},
      {R"({"xbox_360":null})", "1"},
      {R"({"dualsense":{}})", "3"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"none":null,"dualsense":null})", "invalid value: map, expected map with a single key"},
      {R"({"dualsense":1})", "invalid type: integer `1`, expected unit"},
      {R"({"ps5":1})",
       "unknown variant `ps5`, expected one of `none`, `xbox_360`, `dualshock_4`, `dualsense`"},
      {R"("Dualsense")",
       "unknown variant `Dualsense`, expected one of `none`, `xbox_360`, `dualshock_4`, "
       "`dualsense`"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const Case& c : targets) {
    auto target = deserialize_gamepad_target_content(content(c.json));
    std::string got = target ? std::to_string(static_cast<int>(*target)) : target.error().message;
    EXPECT_EQ(got, c.expected) << c.json;
  }

  auto list = deserialize_string_list_content(content(R"(["a","","中文"])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "", "中文"}));
  EXPECT_EQ(error_of(deserialize_string_list_content(content(R"(["a",5])"))),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(deserialize_string_list_content(content("null"))),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(deserialize_string_list_content(content(R"({"a":"b"})"))),
            "invalid type: map, expected a sequence");
}

TEST(HelperMessages, VisibilityStatusContent) {
  const VisibilityStatus idle{false, false, {}, std::nullopt};
  struct Case {
    std::string_view json;
    std::string error;  // empty: reads as `value`
    VisibilityStatus value;
  };
  const Case cases[] = {
      {R"({"requested":false,"active":false,"hidden_paths":[],"error":null})", "", idle},
      {R"({"requested":false,"active":false,"hidden_paths":[]})", "", idle},
      {R"({"note":[1,{"x":null}],"requested":false,"active":false,"hidden_paths":[]})", "", idle},
      {R"({"requested":true,"active":true,"hidden_paths":["p"],"error":"busy"})",
       "",
       {true, true, {"p"}, "busy"}},
      {R"([false,false,[],null])", "", idle},
      {R"([true,false,["p"],"e"])", "", {true, false, {"p"}, "e"}},
      {R"([false,false,[]])",
       "invalid length 3, expected struct VisibilityStatus with 4 elements",
       {}},
      {R"([false,false,[],null,1])", "invalid length 5, expected 4 elements in sequence", {}},
      {R"({"requested":false,"hidden_paths":[]})", "missing field `active`", {}},
      {R"({"active":false})", "missing field `requested`", {}},
      {R"({"requested":false,"active":false,"active":false,"hidden_paths":[]})",
       "duplicate field `active`",
       {}},
      {R"({"requested":1,"active":false,"hidden_paths":[]})",
       "invalid type: integer `1`, expected a boolean",
       {}},
      {R"({"requested":null,"active":false,"hidden_paths":[]})",
       "invalid type: null, expected a boolean",
       {}},
      {R"({"requested":false,"active":false,"hidden_paths":[],"error":0})",
       "invalid type: integer `0`, expected a string",
       {}},
      {R"({"requested":false,"active":false,"hidden_paths":"p"})",
       R"(invalid type: string "p", expected a sequence)",
       {}},
      {"5", "invalid type: integer `5`, expected struct VisibilityStatus", {}},
  };
  for (const Case& c : cases) {
    auto status = deserialize_visibility_status_content(content(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(status) << c.json << ": " << status.error().message;
      EXPECT_EQ(*status, c.value) << c.json;
    } else {
      EXPECT_EQ(error_of(status), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace pivora::records
