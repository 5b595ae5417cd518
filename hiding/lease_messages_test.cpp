#include "hiding/lease_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "hidmaestro_output/testing/message_rows.h"

namespace pivora::hiding {
namespace {

using hidmaestro_output::testing::check_rows;

TEST(LeaseMessages, WritersAreByteExact) {
  EXPECT_EQ(encode_message(Control{Acquire{"\\\\?\\hid#vid_054c", std::nullopt}}),
            R"({"type":"acquire","device_path":"\\\\?\\hid#vid_054c","gameinput_container":null})");
  EXPECT_EQ(encode_message(Control{Acquire{"ab", "{0-1}"}}),
            R"({"type":"acquire","device_path":"ab","gameinput_container":"{0-1}"})");
  EXPECT_EQ(encode_message(Control{Verify{{"SWD\\A", "ROOT\\B"}, true}}),
            R"({"type":"verify","protected":["SWD\\A","ROOT\\B"],"expect_gamepad":true})");
  EXPECT_EQ(encode_message(Control{Preparing{}}), R"({"type":"preparing"})");
  EXPECT_EQ(encode_message(Control{Heartbeat{}}), R"({"type":"heartbeat"})");
  EXPECT_EQ(encode_message(Control{Release{}}), R"({"type":"release"})");
  EXPECT_EQ(encode_message(Control{Recover{}}), R"({"type":"recover"})");
  EXPECT_EQ(encode_message(Control{Shutdown{}}), R"({"type":"shutdown"})");
  EXPECT_EQ(encode_message(Reply{State{records::VisibilityStatus{false, false, {}, std::nullopt}}}),
            R"({"type":"state","status":{"requested":false,"active":false,"hidden_paths":[],)"
            R"("error":null}})");
  EXPECT_EQ(
      encode_message(Reply{State{records::VisibilityStatus{true, true, {"HID\\1"}, "隐藏失败"}}}),
      R"({"type":"state","status":{"requested":true,"active":true,"hidden_paths":["HID\\1"],)"
      R"("error":"隐藏失败"}})");
  EXPECT_EQ(encode_message(Reply{Error{"x"}}), R"({"type":"error","message":"x"})");
}

TEST(LeaseMessages, ControlDecoding) {
  const std::string acquire_null =
      R"({"type":"acquire","device_path":"p","gameinput_container":null})";
  const std::string verify = R"({"type":"verify","protected":["a"],"expect_gamepad":false})";
  check_rows<Control>({
      {R"({"type":"acquire","device_path":"p"})", acquire_null},
      {R"({"type":"acquire","device_path":"p","gameinput_container":null})", acquire_null},
      {R"({"gameinput_container":"g","device_path":"p","type":"acquire"})",
       R"({"type":"acquire","device_path":"p","gameinput_container":"g"})"},
      {R"({"type":"verify","expect_gamepad":false,"protected":["a"]})", verify},
      {R"({"type":"preparing"})", R"({"type":"preparing"})"},
      // Limits on "protected" are the helper's, not the reader's.
      {R"({"type":"verify","protected":["1","2","3","4","5","6","7","8","9"],"expect_gamepad":true})",
       R"({"type":"verify","protected":["1","2","3","4","5","6","7","8","9"],"expect_gamepad":true})"},
      // 1: one object with one known tag.
      {R"(["heartbeat"])", "error: invalid type: sequence"},
      {R"({"device_path":"p"})", "error: missing field `type`"},
      {R"({"type":"release","type":"release"})", "error: duplicate field `type`"},
      {R"({"type":"hide"})", "error: unknown variant `hide`"},
      // 2: acquire.
      {R"({"type":"acquire"})", "error: missing field `device_path`"},
      {R"({"type":"acquire","device_path":"p","device_path":"p"})",
       "error: duplicate field `device_path`"},
      {R"({"type":"acquire","device_path":null})", "error: invalid type: null"},
      {R"({"type":"acquire","device_path":"p","gameinput_container":null,"gameinput_container":"g"})",
       "error: duplicate field `gameinput_container`"},
      {R"({"type":"acquire","device_path":"p","gameinput_container":5})",
       "error: invalid type: integer `5`"},
      {R"({"type":"acquire","device_path":"p","slot":1})", "error: unknown field `slot`"},
      // 3: verify.
      {R"({"type":"verify","expect_gamepad":true})", "error: missing field `protected`"},
      {R"({"type":"verify","protected":[]})", "error: missing field `expect_gamepad`"},
      {R"({"type":"verify","protected":[],"protected":[],"expect_gamepad":true})",
       "error: duplicate field `protected`"},
      {R"({"type":"verify","protected":[],"expect_gamepad":true,"expect_gamepad":true})",
       "error: duplicate field `expect_gamepad`"},
      {R"({"type":"verify","protected":[1],"expect_gamepad":true})",
       "error: invalid type: integer"},
      {R"({"type":"verify","protected":[],"expect_gamepad":"true"})",
       "error: invalid type: string \"true\""},
      {R"({"type":"verify","protected":[],"expect_gamepad":true,"x":0})",
       "error: unknown field `x`"},
      // 4: the variants without fields.
      {R"({"type":"preparing","x":1})", "error: unknown field `x`"},
      {R"({"type":"heartbeat","x":1})", "error: unknown field `x`"},
      {R"({"type":"release","x":1})", "error: unknown field `x`"},
      {R"({"type":"recover","x":1})", "error: unknown field `x`"},
      {R"({"type":"shutdown","x":1})", "error: unknown field `x`"},
  });
}

TEST(LeaseMessages, ReplyDecoding) {
  const std::string state_null =
      R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":["h"],"error":null}})";
  check_rows<Reply>({
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":["h"]}})",
       state_null},
      {R"({"type":"state","status":{"hidden_paths":["h"],"active":false,"requested":true,"new":1}})",
       state_null},
      {R"({"type":"error","message":"m"})", R"({"type":"error","message":"m"})"},
      // 1
      {R"([])", "error: invalid type: sequence"},
      {R"({"type":"ok"})", "error: unknown variant `ok`, expected `state` or `error`"},
      {R"({"type":"error","type":"error","message":"m"})", "error: duplicate field `type`"},
      // 2: state.
      {R"({"type":"state"})", "error: missing field `status`"},
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":[]},"status":{}})",
       "error: duplicate field `status`"},
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":[]},"x":1})",
       "error: unknown field `x`"},
      {R"({"type":"state","status":[true,false,[],null]})", "error: invalid type: sequence"},
      // The status record.
      {R"({"type":"state","status":{"active":false,"hidden_paths":[]}})",
       "error: missing field `requested`"},
      {R"({"type":"state","status":{"requested":true,"hidden_paths":[]}})",
       "error: missing field `active`"},
      {R"({"type":"state","status":{"requested":true,"active":false}})",
       "error: missing field `hidden_paths`"},
      {R"({"type":"state","status":{"requested":true,"requested":true,"active":false,"hidden_paths":[]}})",
       "error: duplicate field `requested`"},
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":[],"error":null,"error":null}})",
       "error: duplicate field `error`"},
      {R"({"type":"state","status":{"requested":1,"active":false,"hidden_paths":[]}})",
       "error: invalid type: integer `1`"},
      {R"({"type":"state","status":{"requested":true,"active":"no","hidden_paths":[]}})",
       "error: invalid type: string \"no\""},
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":"h"}})",
       "error: invalid type: string \"h\""},
      {R"({"type":"state","status":{"requested":true,"active":false,"hidden_paths":[],"error":1}})",
       "error: invalid type: integer `1`"},
      // 3: error.
      {R"({"type":"error"})", "error: missing field `message`"},
      {R"({"type":"error","message":"a","message":"a"})", "error: duplicate field `message`"},
      {R"({"type":"error","message":false})", "error: invalid type: boolean `false`"},
      {R"({"type":"error","message":"a","at":1})", "error: unknown field `at`"},
  });
}

TEST(LeaseMessages, ErrorReplyIsCutByCharacters) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += (i % 2 == 0) ? "隐" : "a";
  const Error cut = error_reply(text);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += (i % 2 == 0) ? "隐" : "a";
  EXPECT_EQ(cut.message, expected);
  EXPECT_EQ(error_reply("short").message, "short");
  // A stray byte counts as one character and is kept as it came.
  EXPECT_EQ(error_reply(std::string(999, 'x') + "\xff" + "yz").message,
            std::string(999, 'x') + "\xff");
}

}  // namespace
}  // namespace pivora::hiding
