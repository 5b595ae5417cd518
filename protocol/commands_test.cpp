/*
 * Feeds JSON request lines to decode_request and checks which are accepted, which values come out,
 * and what write_request produces. A large table settles acceptance alone; the later tests open
 * the command variant with std::get and look at its fields. Two tests cover values with several
 * spellings on the wire, session ids and the virtual gamepad. The tests share constants and a
 * helper but no changing state, so they can run in any order.
 */
#include "protocol/commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pivora::protocol {
namespace {

// This is the spelling format_uuid gives back, lower case with hyphens, so the constant serves as
// input and as expected output.
constexpr std::string_view kSession = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// A schema version and a name are enough for a profile: the apply row that embeds this text along
// with a profile_file is accepted.
constexpr std::string_view kProfile = R"({"schema_version":1,"name":"p"})";

// Needs levels of at least 2: at 1 the key "x" would have no value, and at 0 the unsigned
// subtraction wraps. With 3 the value is [[]], which together with the object makes three levels.
std::string nested(std::size_t levels) {
  // The request object is one level; the rest are arrays under an unknown key.
  std::string inner(levels - 1, '[');
  inner.append(levels - 1, ']');
  // The line feed is already in the result, so callers pass it on as it is.
  return R"({"id":1,"type":"stop","x":)" + inner + "}\n";
}

// Limits are tested from both sides: id 18446744073709551615, the largest 64-bit unsigned value,
// passes and one more fails; type index 21 passes and 22 fails; percent 255 passes and 256 fails.
// Integer fields refuse a fraction or exponent even when the value is whole, as with 1.0 and 1e3.
TEST(Requests, OneRowPerRule) {
  struct Case {
    std::string line;
    bool ok;
  };
  const std::string p(kProfile);
  const std::string s(kSession);
  // Unknown keys pass in the envelope and in command variants, but "bogus" inside a profile or a
  // sensor calibration is refused. A skipped value must still be valid JSON, so "x":[1,] fails.
  // Repeating a known key fails even when both values are equal.
  const std::vector<Case> cases = {
      // "id" forms.
      {R"({"id":0,"type":"stop"})", true},
      {R"({"id":18446744073709551615,"type":"stop"})", true},
      {R"({"id":18446744073709551616,"type":"stop"})", false},
      {R"({"type":"stop"})", false},
      {R"({"id":null,"type":"stop"})", false},
      {R"({"id":-1,"type":"stop"})", false},
      {R"({"id":1.0,"type":"stop"})", false},
      {R"({"id":1e3,"type":"stop"})", false},
      {R"({"id":"1","type":"stop"})", false},
      {R"({"id":1,"id":1,"type":"stop"})", false},
      // "type" by name, by index, out of range.
      {R"({"type":"stop","id":1})", true},
      {R"({"id":1,"type":4})", true},
      {R"({"id":1,"type":21})", true},
      {R"({"id":1,"type":22})", false},
      {R"({"id":1,"type":-1})", false},
      {R"({"id":1,"type":4.0})", false},
      {R"({"id":1,"type":null})", false},
      {R"({"id":1,"type":"Stop"})", false},
      {R"({"id":1})", false},
      {R"({"id":1,"type":"stop","type":"stop"})", false},
      // Unknown keys: at the envelope, in variants without and with fields.
      {R"({"id":1,"type":"stop","extra":[1,{"a":null}]})", true},
      {R"({"id":1,"extra":{},"type":"scan","active":"x"})", true},
      {R"({"id":1,"type":"set_binding_capture","active":true,"note":[]})", true},
      // Each value type once.
      {R"({"id":1,"type":"set_binding_capture","active":1})", false},
      {R"({"id":1,"type":"set_binding_capture","active":"true"})", false},
      {R"({"id":1,"type":"set_binding_capture","active":null})", false},
      {R"({"id":1,"type":"set_binding_capture"})", false},
      {R"({"id":1,"type":"set_binding_capture","active":true,"active":true})", false},
      {R"({"id":1,"type":"start_curve_probe","session_id":")" + s +
           R"(","expected_revision":0,"percent":255})",
       true},
      {R"({"id":1,"type":"start_curve_probe","session_id":")" + s +
           R"(","expected_revision":0,"percent":256})",
       false},
      {R"({"id":1,"type":"start_curve_probe","session_id":")" + s +
           R"(","expected_revision":0,"percent":50.5})",
       false},
      {R"({"id":1,"type":"start_curve_probe","session_id":")" + s +
           R"(","expected_revision":0,"percent":"50"})",
       false},
      {R"({"id":1,"type":"calibrate_face","axis":-1,"positive":true})", false},
      {R"({"id":1,"type":"calibrate_face","axis":1.0,"positive":true})", false},
      {R"({"id":1,"type":"trial_turn","scale":2})", false},
      {R"({"id":1,"type":"trial_turn","scale":"2","expected_revision":1})", false},
      {R"({"id":1,"type":"navigate","device_path":7})", false},
      {R"({"id":1,"type":"mark_curve_probe","session_id":"6ba7b810-9dad11d1-80b4-00c04fd430c8"})",
       false},
      {R"({"id":1,"type":"mark_curve_probe","session_id":"6ba7b810-9dad-11d1-80b4-00c04fd430cg"})",
       false},
      {R"({"id":1,"type":"mark_curve_probe","session_id":7})", false},
      {R"({"id":1,"type":"set_pad_shortcuts","bindings":[]})", true},
      {R"({"id":1,"type":"set_pad_shortcuts","bindings":null})", false},
      {R"({"id":1,"type":"set_pad_shortcuts","bindings":{}})", false},
      {R"({"id":1,"type":"apply","profile_id":"a","profile":)" + p + "}", false},
      {R"({"id":1,"type":"apply","profile_id":"a","profile_file":"f","profile":{"schema_version":1,"name":"p","bogus":1}})",
       false},
      {R"({"id":1,"type":"apply","profile_id":"a","profile_file":"f","profile":)" + p + "}", true},
      {R"({"id":1,"type":"set_sensor_calibration","calibration":{"bogus":1}})", false},
      {R"({"id":1,"type":"set_sensor_calibration","calibration":{}})", true},
      // Required against optional null.
      {R"({"id":1,"type":"begin_measure","axis":"yaw","scale":null})", true},
      {R"({"id":1,"type":"begin_measure","axis":null})", false},
      {R"({"id":1,"type":"end_measure","expected_revision":null})", true},
      // Syntax faults anywhere.
      {R"({"id":1,"type":"stop",})", false},
      {R"({"id":1,"type":"stop","x":[1,]})", false},
  };
  for (const Case& c : cases) {
    // Rows are written without a line feed; it is added here to give the decoder a whole line as
    // the framing would.
    auto request = decode_request(c.line + "\n");
    // All rows fail at this same place, so the row's text is printed to tell them apart.
    EXPECT_EQ(request.has_value(), c.ok) << c.line;
  }
  // The nesting sits under an unknown key, so this pair also shows that skipped values count
  // towards the depth limit.
  EXPECT_TRUE(decode_request(nested(kLineMaxDepth)));
  EXPECT_FALSE(decode_request(nested(kLineMaxDepth + 1)));
}

// The lines here have no line feed, so these cases also show that decode_request does not insist
// on one.
TEST(Requests, DecodedValues) {
  // An id that passed through a double would come out as 2^64 and no longer fit; reading the
  // largest value back exactly rules that out.
  auto max_id = decode_request(R"({"type":"stop","id":18446744073709551615})");
  // An ASSERT, because the lines below look inside the result and must not run when decoding
  // failed.
  ASSERT_TRUE(max_id);
  EXPECT_EQ(max_id->id, 18446744073709551615u);
  EXPECT_TRUE(std::holds_alternative<Stop>(max_id->command));

  // Leaves out "scale" and "expected_revision" altogether; both must read as absent, just as an
  // explicit null is accepted for them in the table.
  auto begin = decode_request(R"({"id":2,"type":"begin_measure","axis":"yaw"})");
  ASSERT_TRUE(begin);
  const auto& measure = std::get<BeginMeasure>(begin->command);
  EXPECT_EQ(measure.axis, "yaw");
  EXPECT_FALSE(measure.scale);
  EXPECT_FALSE(measure.expected_revision);

  // The scale is written as an integer and must arrive as 2.0f: a float field takes an integer,
  // although an integer field does not take 1.0.
  auto turn = decode_request(R"({"id":2,"type":"trial_turn","scale":2,"expected_revision":9})");
  ASSERT_TRUE(turn);
  EXPECT_EQ(std::get<TrialTurn>(turn->command).scale, 2.0f);
  EXPECT_EQ(std::get<TrialTurn>(turn->command).expected_revision, 9u);

  // The key "x" inside the binding is unknown, so this shows that list elements skip unknown keys
  // too.
  auto shortcuts = decode_request(
      R"({"id":3,"type":"set_pad_shortcuts","bindings":[{"input":"a","target":"b","x":1}]})");
  ASSERT_TRUE(shortcuts);
  // The size has to be settled before element 0 is read below.
  ASSERT_EQ(std::get<SetPadShortcuts>(shortcuts->command).bindings.size(), 1u);
  EXPECT_EQ(std::get<SetPadShortcuts>(shortcuts->command).bindings[0].target, "b");
}

// Compares through format_uuid, so forms that differ in case, hyphens, braces or prefix must all
// end in the one canonical text.
TEST(Requests, UuidFormsReadToTheSameValue) {
  const std::vector<std::string> same = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
  };
  for (const std::string& form : same) {
    auto request =
        decode_request(R"({"id":1,"type":"cancel_curve_probe","session_id":")" + form + "\"}");
    ASSERT_TRUE(request) << form;
    EXPECT_EQ(codec::format_uuid(std::get<CancelCurveProbe>(request->command).session_id),
              kSession);
  }
  // The first has the right length but its first hyphen one place early; the others are braces
  // around the form without hyphens, a prefix with nothing after it, and a trailing blank.
  for (const std::string_view bad :
       {"6ba7b81-09dad-11d1-80b4-00c04fd430c8", "{6ba7b8109dad11d180b400c04fd430c8}",
        "urn:uuid:", "6ba7b810-9dad-11d1-80b4-00c04fd430c8 "}) {
    EXPECT_FALSE(codec::parse_uuid(bad)) << bad;
  }
}

TEST(Requests, VirtualGamepadAsAOnePairMapNeedsANullValue) {
  // Ends in a comma because the lambda below continues the same object with "profile".
  const std::string head = R"({"id":1,"type":"apply","profile_id":"a","profile_file":"f",)";
  // The target is inserted as raw JSON, so callers supply their own quotes or braces. The two
  // closing braces end the profile and then the request.
  auto with = [&](std::string_view target) {
    return decode_request(head + R"("profile":{"schema_version":1,"name":"p","virtual_gamepad":)" +
                          std::string(target) + "}}");
  };
  auto named = with(R"("dualsense")");
  ASSERT_TRUE(named);
  EXPECT_EQ(std::get<Apply>(named->command).profile->virtual_gamepad,
            records::GamepadTarget::dualsense);
  // The map form names the target by its key, and the null stands for a variant without content.
  auto pair = with(R"({"xbox_360":null})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::get<Apply>(pair->command).profile->virtual_gamepad,
            records::GamepadTarget::xbox_360);
  // The right key with an object as its value is refused, and so is a map without a pair.
  EXPECT_FALSE(with(R"({"xbox_360":{}})"));
  EXPECT_FALSE(with("{}"));
}

// Expected texts are compared byte for byte, so the order of members is fixed here as well as
// their values.
TEST(Requests, WrittenLinesReadBack) {
  // The absent revision is written as null rather than left out, and 1.5 is exact in binary, which
  // lets the value be compared with equality after the round trip.
  Request request{7, BeginMeasure{"yaw", 1.5f, std::nullopt}};
  std::string line;
  write_request(line, request);
  EXPECT_EQ(line,
            R"({"id":7,"type":"begin_measure","axis":"yaw","scale":1.5,"expected_revision":null})");
  auto back = decode_request(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<BeginMeasure>(back->command).scale, 1.5f);

  line.clear();
  // A command without fields adds no members after "type".
  write_request(line, Request{8, Stop{}});
  EXPECT_EQ(line, R"({"id":8,"type":"stop"})");

  line.clear();
  SetCalibrationControls controls;
  // Parsed from upper case without hyphens on purpose: the written line must show the canonical
  // form, whatever spelling the id came from.
  controls.session_id = *codec::parse_uuid("6BA7B8109DAD11D180B400C04FD430C8");
  controls.expected_revision = 3;
  controls.active = true;
  write_request(line, Request{9, controls});
  EXPECT_EQ(line, R"({"id":9,"type":"set_calibration_controls","session_id":")" +
                      std::string(kSession) + R"(","expected_revision":3,"active":true})");
}

}  // namespace
}  // namespace pivora::protocol
