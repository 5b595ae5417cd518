#include "hidmaestro_output/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "hidmaestro_output/testing/message_rows.h"

namespace pivora::hidmaestro_output {
namespace {

using hidmaestro_output::testing::check_rows;

TEST(OutputHelperMessages, WritersAreByteExact) {
  EXPECT_EQ(encode_message(Control{Begin{}}), R"({"type":"begin"})");
  EXPECT_EQ(encode_message(Control{Configure{records::GamepadTarget::xbox_360}}),
            R"({"type":"configure","target":"xbox_360"})");
  EXPECT_EQ(encode_message(Control{Heartbeat{}}), R"({"type":"heartbeat"})");
  EXPECT_EQ(encode_message(Control{Shutdown{}}), R"({"type":"shutdown"})");
  EXPECT_EQ(encode_message(Reply{Ready{Devices{3, 4, std::nullopt, {"SWD\\K", "SWD\\M"}}}}),
            R"({"type":"ready","devices":{"keyboard":3,"mouse":4,"pad":null,)"
            R"("protected":["SWD\\K","SWD\\M"]}})");
  EXPECT_EQ(encode_message(Reply{Ready{Devices{0, 4294967295u, 7, {}}}}),
            R"({"type":"ready","devices":{"keyboard":0,"mouse":4294967295,"pad":7,)"
            R"("protected":[]}})");
  EXPECT_EQ(encode_message(Reply{Ok{}}), R"({"type":"ok"})");
  EXPECT_EQ(encode_message(Reply{Error{"驱动 \"x\"\n"}}),
            R"({"type":"error","message":"驱动 \"x\"\n"})");
}

TEST(OutputHelperMessages, ControlDecoding) {
  check_rows<Control>({
      {R"({"type":"configure","target":"xbox_360"})",
       R"({"type":"configure","target":"xbox_360"})"},
      {R"({"target":"dualsense","type":"configure"})",
       R"({"type":"configure","target":"dualsense"})"},
      {" {\"type\":\"begin\"}\r\n", R"({"type":"begin"})"},
      {R"({"type":"heartbeat"})", R"({"type":"heartbeat"})"},
      {R"({"type":"shutdown"})", R"({"type":"shutdown"})"},
      // 1: one JSON object only.
      {R"(["begin"])", "error: invalid type: sequence, expected internally tagged enum Control"},
      {R"("begin")", "error: invalid type: string \"begin\""},
      {R"({"type":"begin"} {})", "error: trailing characters"},
      {"", "error: EOF while parsing a value"},
      // 2: the tag.
      {R"({})", "error: missing field `type`"},
      {R"({"type":"begin","type":"begin"})", "error: duplicate field `type`"},
      {R"({"type":"hello"})", "error: unknown variant `hello`"},
      {R"({"type":"Begin"})", "error: unknown variant `Begin`"},
      {R"({"type":0})", "error: invalid type: integer `0`, expected variant identifier"},
      // 3: configure.
      {R"({"type":"configure"})", "error: missing field `target`"},
      {R"({"type":"configure","target":"none","target":"none"})",
       "error: duplicate field `target`"},
      {R"({"type":"configure","target":"XBOX_360"})", "error: unknown variant `XBOX_360`"},
      {R"({"type":"configure","target":{"xbox_360":null}})", "error: invalid type: map"},
      {R"({"type":"configure","target":1})", "error: invalid type: integer `1`"},
      {R"({"type":"configure","target":"none","pad":1})", "error: unknown field `pad`"},
      // 4: no other key on the variants without fields.
      {R"({"type":"begin","x":1})", "error: unknown field `x`, there are no fields"},
      {R"({"x":null,"type":"heartbeat"})", "error: unknown field `x`"},
      {R"({"type":"shutdown","now":true})", "error: unknown field `now`"},
  });
}

TEST(OutputHelperMessages, ReplyDecoding) {
  const std::string ready_no_pad =
      R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":null,"protected":["a"]}})";
  check_rows<Reply>({
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":null,"protected":["a"]}})",
       ready_no_pad},
      {R"({"devices":{"protected":["a"],"mouse":2,"keyboard":1},"type":"ready"})", ready_no_pad},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":4294967295,"protected":[]}})",
       R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":4294967295,"protected":[]}})"},
      {R"({"type":"ok","detail":"x"})", R"({"type":"ok"})"},
      {R"({"type":"error","message":"boom"})", R"({"type":"error","message":"boom"})"},
      // 1: one object with one known tag.
      {R"([["ready"]])", "error: invalid type: sequence"},
      {R"({"type":"ok","type":"ok"})", "error: duplicate field `type`"},
      {R"({"type":"state"})", "error: unknown variant `state`"},
      {R"({"message":"x"})", "error: missing field `type`"},
      // 2: ready.
      {R"({"type":"ready"})", "error: missing field `devices`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":[]},"devices":null})",
       "error: duplicate field `devices`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":[]},"extra":1})",
       "error: unknown field `extra`"},
      {R"({"type":"ready","devices":[1,2,null,[]]})", "error: invalid type: sequence"},
      {R"({"type":"ready","devices":null})", "error: invalid type: null"},
      // Devices.
      {R"({"type":"ready","devices":{"mouse":2,"protected":[]}})",
       "error: missing field `keyboard`"},
      {R"({"type":"ready","devices":{"keyboard":1,"protected":[]}})",
       "error: missing field `mouse`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2}})",
       "error: missing field `protected`"},
      {R"({"type":"ready","devices":{"keyboard":1,"keyboard":1,"mouse":2,"protected":[]}})",
       "error: duplicate field `keyboard`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":null,"pad":1,"protected":[]}})",
       "error: duplicate field `pad`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":[],"hid":[]}})",
       "error: unknown field `hid`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":-1,"protected":[]}})",
       "error: invalid value: integer `-1`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"pad":4294967296,"protected":[]}})",
       "error: invalid value: integer `4294967296`"},
      {R"({"type":"ready","devices":{"keyboard":1.5,"mouse":2,"protected":[]}})",
       "error: invalid type: floating point `1.5`"},
      {R"({"type":"ready","devices":{"keyboard":"1","mouse":2,"protected":[]}})",
       "error: invalid type: string \"1\""},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":[1]}})",
       "error: invalid type: integer `1`"},
      {R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":"a"}})",
       "error: invalid type: string \"a\""},
      // 3: error.
      {R"({"type":"error"})", "error: missing field `message`"},
      {R"({"type":"error","message":"a","message":"b"})", "error: duplicate field `message`"},
      {R"({"type":"error","message":null})", "error: invalid type: null"},
      {R"({"type":"error","message":"a","code":5})", "error: unknown field `code`"},
  });
  // Absent and null pads alike mean no gamepad.
  auto absent =
      decode_message(R"({"type":"ready","devices":{"keyboard":1,"mouse":2,"protected":[]}})",
                     std::type_identity<Reply>{});
  ASSERT_TRUE(absent);
  EXPECT_EQ(std::get<Ready>(*absent).devices.pad, std::nullopt);
}

}  // namespace
}  // namespace pivora::hidmaestro_output
