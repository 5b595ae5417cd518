/*
 * Checks the reader of event lines and the writer of request lines against the protocol's own
 * functions and against literal text. Events go through the engine's writer, back through
 * read_engine_event, and are compared as text written again. Commands go through
 * write_request_line into a sink in memory, back through decode_request, and are compared the same
 * way. Tables of hand-written lines fix the exact error texts and columns, and literal request
 * lines fix the bytes, which a round trip alone would not show.
 */
#include "desktop/records/engine_lines.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/records/sample_records.h"

namespace pivora::desktop {
namespace {

using protocol::Event;

// The result has no line feed; a test that wants the line as it is framed adds one itself.
std::string text(const Event& event) {
  std::string out;
  protocol::write_ipc_message(out, event);
  return out;
}

// Gives "read" for a line that is accepted, so that one table can hold both accepted lines and
// expected error messages.
std::string error_of(std::string_view line) {
  auto event = read_engine_event(line);
  if (event) return "read";
  return event.error().message;
}

// Keeps the written bytes and counts the calls. The count rises before the failure check, so a
// refused write is counted too, while `data` stays as it was.
class MemorySink final : public protocol::ByteSink {
 public:
  std::expected<void, codec::Error> write_all(std::string_view bytes) override {
    ++writes;
    if (fail) return std::unexpected(codec::Error("Broken pipe"));
    data.append(bytes);
    return {};
  }
  std::string data;
  int writes = 0;
  bool fail = false;
};

// The round trip test walks just this list, so a new event type is covered only once it has an
// entry here. Filled samples stand beside default-built ones, which exercises members both with
// and without content.
std::vector<Event> every_event() {
  std::vector<Event> events;
  events.push_back(protocol::Hello{33, "0.19.12"});
  events.push_back(protocol::Reply{7, true, std::nullopt, std::nullopt});
  // The id is the largest 64-bit unsigned value, 2^64 - 1. It comes back exact only if it is read
  // as an integer, since a double cannot hold it.
  events.push_back(
      protocol::Reply{18446744073709551615u, false, "busy",
                      records::GameAngleMeasurement{"yaw", 90.5f, 91.0f, "moved",
                                                    records::GyroOutput::dualsense_imu, 2.0f}});
  events.push_back(
      protocol::StatusEvent{std::make_unique<protocol::Status>(testing::sample_status())});
  events.push_back(protocol::StatusEvent{std::make_unique<protocol::Status>()});
  events.push_back(protocol::DevicesEvent{{testing::sample_device(), protocol::Device{}}});
  protocol::Device broken = testing::sample_device();
  broken.open_error = "access denied";
  events.push_back(protocol::DevicesEvent{{broken}});
  events.push_back(protocol::CalibrationButton{
      *codec::parse_uuid("6BA7B8109DAD11D180B400C04FD430C8"), protocol::CalibrationControl::mode});
  records::SensorCalibration sensor;
  // One value of the pair is set and the other is absent, so both states must survive within a
  // single face.
  sensor.accel_faces[0] = {1.0f, std::nullopt};
  sensor.gyro_noise_dps = 0.25f;
  events.push_back(protocol::CalibrationEvent{"dev", {0.5f, -1.0f, 3.0f}, sensor});
  // The raw line feed inside the message must be escaped by the writer, or the event would break
  // into two lines. Quotes, a control character and text outside ASCII are in the same string.
  events.push_back(protocol::Log{"a\nb \"q\" \x01 中文"});
  return events;
}

// The engine's writer and the desktop's reader share one declaration: whatever the one writes
// the other reads back as the same event.
TEST(EngineEvents, EveryVariantReadsBackEqual) {
  for (const Event& event : every_event()) {
    std::string line = text(event) + "\n";
    auto read = read_engine_event(line);
    ASSERT_TRUE(read) << line << "\n" << read.error().message;
    // A wrong index stops the test here, before std::get below could throw on the wrong
    // alternative.
    ASSERT_EQ(read->index(), event.index());
    EXPECT_EQ(text(*read) + "\n", line);
    // The status sits behind a pointer, so both sides are dereferenced to compare contents and not
    // addresses. This also covers members whose difference would not show in the written text.
    if (const auto* status = std::get_if<protocol::StatusEvent>(&event)) {
      EXPECT_EQ(*std::get<protocol::StatusEvent>(*read).status, *status->status);
    }
  }
}

TEST(EngineEvents, StatusPhasesReadBack) {
  // Puts each of these phases in turn into the sample status. The sample must have `curve_probe`
  // set, because the phase is assigned through it.
  for (const protocol::CurveProbePhase& phase :
       {protocol::CurveProbePhase{protocol::CurveProbeWaitingForMark{}},
        protocol::CurveProbePhase{protocol::CurveProbeTiming{}},
        protocol::CurveProbePhase{protocol::CurveProbeInterrupted{}}}) {
    protocol::Status status = testing::sample_status();
    status.curve_probe->phase = phase;
    auto read =
        read_engine_event(text(protocol::StatusEvent{std::make_unique<protocol::Status>(status)}));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*std::get<protocol::StatusEvent>(*read).status, status);
  }
}

// A status copy owns everything it holds.
TEST(EngineEvents, StatusCopyIsDeep) {
  protocol::Status original = testing::sample_status(3);
  protocol::Status copy = original;
  // Equality is asserted first, so that the differences found below can come only from the changes
  // made to the copy.
  ASSERT_EQ(copy, original);
  // Each change reaches a different nested part: a string in a list, a list inside the device, the
  // held keys of the preview and an optional error. Storage shared with the original would show up
  // in the checks that follow.
  copy.mapping[0].name = "changed";
  copy.device->buttons.push_back("west");
  copy.output_preview->key_mouse.held.clear();
  copy.motion.filters[0].error.reset();
  EXPECT_EQ(original.mapping[0].name, "action 0");
  EXPECT_EQ(original.device->buttons.size(), 2u);
  EXPECT_EQ(original.output_preview->key_mouse.held.size(), 2u);
  EXPECT_EQ(original.motion.filters[0].error, "slow");
}

TEST(EngineEvents, LineErrors) {
  // The object counts as one level, so 125 arrays make 126, which is within kEventMaxDepth of 127.
  // The member `x` is unknown to the log event and is ignored, but its nesting still counts.
  std::string deep_ok =
      R"({"type":"log","message":"m","x":)" + std::string(125, '[') + std::string(125, ']') + "}";
  // Here 127 arrays and the object make 128 levels. The text before the first bracket is 32
  // characters long, so the bracket that goes too deep, the 127th, stands at column 32 + 127 =
  // 159.
  std::string deep_bad =
      R"({"type":"log","message":"m","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    std::string line;
    std::string expected;
  };
  // Columns count from 1 and point at the start of the faulty key or value; for a missing tag they
  // point at the closing bracket. In the duplicate case the second `type` key opens at column 31,
  // and in the line without a tag the closing brace is character 29. Lengths in the array form
  // leave out the tag, so ["reply",1,true] has length 2.
  const Case cases[] = {
      // The tag anywhere among the members.
      {R"({"version":"1","protocol":33,"type":"hello"})", "read"},
      {R"({"type":"hello","version":"1","type":"hello","protocol":33})",
       "duplicate field `type` at line 1 column 31"},
      {R"({"version":"1","protocol":33})", "missing field `type` at line 1 column 29"},
      {R"({"type":"Hello","protocol":33,"version":"1"})",
       "unknown variant `Hello`, expected one of `hello`, `reply`, `status`, `devices`, "
       "`calibration_button`, `calibration`, `log` at line 1 column 9"},
      {"{\n  \"type\": 4}",
       "invalid type: integer `4`, expected variant identifier at line 2 column 11"},
      {R"({"type":["log"],"message":"m"})",
       "invalid type: sequence, expected variant identifier at line 1 column 9"},
      {R"("log")",
       "invalid type: string \"log\", expected internally tagged enum Event at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum Event at line 1 column 1"},
      // Around the object.
      {"  \n", "EOF while parsing a value at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"type\":\"log\",\"message\":\"m\"}  \r\n", "read"},
      {"{\"type\":\"log\",\"message\":\"m\"} x\n", "trailing characters at line 1 column 30"},
      {deep_ok, "read"},
      {deep_bad, "recursion limit exceeded at line 1 column 159"},
      // The variant's members: buffered content, no place.
      {R"({"type":"reply","id":1})", "missing field `ok`"},
      {R"({"type":"reply"})", "missing field `id`"},
      {R"({"type":"reply","id":1,"ok":true,"error":null,"measurement":null})", "read"},
      {R"({"type":"log","message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"type":"log","message":"a","extra":{"deep":[1,{"x":null}]}})", "read"},
      {R"({"type":"hello","protocol":33.0,"version":"1"})",
       "invalid type: floating point `33.0`, expected u32"},
      {R"({"type":"hello","protocol":-1,"version":"1"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"hello","protocol":4294967296,"version":"1"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hello","protocol":4294967295,"version":"1"})", "read"},
      {R"({"type":"calibration","device_path":"d","bias":[0,1],"sensor":{}})",
       "invalid length 2, expected an array of length 3"},
      {R"({"type":"calibration","device_path":"d","bias":[0,1,2,3],"sensor":{}})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"devices","devices":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"calibration_button","session_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c","button":"back"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {R"({"type":"calibration_button","session_id":"6ba7b810-9dad-11d1-80b4x00c04fd430c8","button":"back"})",
       "UUID parsing failed: expected a hyphen at position 24"},
      {R"({"type":"calibration_button","session_id":7,"button":"back"})",
       "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"type":"calibration_button","session_id":"6ba7b8109dad11d180b400c04fd430c8","button":{"back":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"calibration_button","session_id":"6ba7b8109dad11d180b400c04fd430c8","button":"Back"})",
       "unknown variant `Back`, expected one of `measure`, `apply`, `less`, `more`, `mode`, "
       "`back`"},
      // The array form.
      {R"(["reply",1,true,null,null])", "read"},
      {R"(["reply",1,true])",
       "invalid length 2, expected struct variant Event::Reply with 4 elements"},
      {R"(["log"])", "invalid length 0, expected struct variant Event::Log with 1 element"},
      {R"(["log","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["status"])", "invalid length 0, expected struct variant Event::Status with 1 element"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"([4,"a"])", "invalid type: integer `4`, expected variant identifier at line 1 column 2"},
  };
  // The line is added to the failure text because the loop gives each case the same source
  // position.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.line), c.expected) << c.line;
}

TEST(EngineEvents, UuidFormsAndHexCase) {
  const codec::Uuid expected = *codec::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // The forms are hyphenated in upper case (36 characters), plain digits (32), in braces (38) and
  // with a URN prefix in mixed case (45). They must all give the same bytes.
  for (const char* form :
       {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b8109dad11d180b400c04fd430c8",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "URN:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    // The button is written as an object whose one key names the control and whose value is an
    // empty object. That reads like the plain string "apply", whereas a number in the value's
    // place is refused in LineErrors.
    std::string line = std::string(R"({"type":"calibration_button","session_id":")") + form +
                       R"(","button":{"apply":{}}})";
    auto read = read_engine_event(line);
    ASSERT_TRUE(read) << form << ": " << read.error().message;
    const auto& button = std::get<protocol::CalibrationButton>(*read);
    EXPECT_EQ(button.session_id, expected) << form;
    EXPECT_EQ(button.button, protocol::CalibrationControl::apply);
  }
}

// The engine writes a float that is not finite as null: one such value must not cut the link.
TEST(EngineEvents, NullFloatReadsAsNaN) {
  protocol::Status status = testing::sample_status();
  // NaN and both infinities go in, and all of them are written as null. The reader cannot tell
  // them apart afterwards, so each comes back as NaN.
  status.calibration_progress = std::numeric_limits<float>::quiet_NaN();
  status.stats.gyro_hz = std::numeric_limits<double>::infinity();
  status.axes[2] = -std::numeric_limits<float>::infinity();
  std::string line = text(protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
  // Makes sure that the line really holds a null; without it the checks below would say nothing
  // about reading one.
  ASSERT_NE(line.find(R"("calibration_progress":null)"), std::string::npos);
  auto read = read_engine_event(line);
  ASSERT_TRUE(read) << read.error().message;
  const protocol::Status& got = *std::get<protocol::StatusEvent>(*read).status;
  EXPECT_TRUE(std::isnan(got.calibration_progress));
  EXPECT_TRUE(std::isnan(got.stats.gyro_hz));
  EXPECT_TRUE(std::isnan(got.axes[2]));
  // The neighbour of the replaced axis keeps its sample value, so the null affects its own element
  // only.
  EXPECT_EQ(got.axes[1], -0.5f);
  // Null is still refused where no float belongs, and other kinds where one does.
  EXPECT_EQ(error_of(R"({"type":"hello","protocol":null,"version":"1"})"),
            "invalid type: null, expected u32");
  EXPECT_EQ(error_of(R"({"type":"calibration","device_path":"d","bias":[0,"1",2],"sensor":{}})"),
            "invalid type: string \"1\", expected f32");
  auto bias = read_engine_event(
      R"({"type":"calibration","device_path":"d","bias":[0,null,2],"sensor":{}})");
  ASSERT_TRUE(bias) << bias.error().message;
  EXPECT_TRUE(std::isnan(std::get<protocol::CalibrationEvent>(*bias).bias[1]));
}

// Every command the desktop writes is read back by the engine's own request reader.
TEST(RequestLines, EveryCommandReadsBack) {
  auto config = std::make_unique<protocol::RunConfig>();
  config->profile_id = "p";
  // The path is outside ASCII but valid UTF-8, so it passes the check made before writing.
  config->profile_file = "/profiles/游戏.toml";
  config->bias = {1.0f, 0.5f, -2.0f};
  const codec::Uuid session = *codec::parse_uuid("ab000000-0000-0000-0000-0000000000cd");
  std::vector<protocol::Command> commands;
  commands.emplace_back(protocol::Start{std::move(config)});
  commands.emplace_back(protocol::Navigate{"usb-1"});
  // The backslashes in this path have to be escaped in JSON and restored by the request reader.
  commands.emplace_back(
      protocol::Apply{"p", std::make_unique<records::Profile>(), "C:\\profiles\\a b.toml"});
  commands.emplace_back(protocol::ApplyCursor{"q", std::make_unique<records::Profile>(), "b.toml"});
  commands.emplace_back(protocol::Stop{});
  commands.emplace_back(protocol::RecoverVisibility{});
  commands.emplace_back(protocol::SetBindingCapture{true});
  commands.emplace_back(protocol::SetCalibrationControls{session, 5, true});
  commands.emplace_back(protocol::StartCurveProbe{session, 6, 40});
  commands.emplace_back(protocol::MarkCurveProbe{session});
  commands.emplace_back(protocol::CancelCurveProbe{session});
  commands.emplace_back(protocol::SetPadShortcuts{{{"options+south", "next"}, {"share", "prev"}}});
  commands.emplace_back(protocol::Scan{});
  commands.emplace_back(protocol::Calibrate{});
  commands.emplace_back(protocol::CalibrateFace{2, true});
  commands.emplace_back(
      protocol::SetSensorCalibration{std::make_unique<records::SensorCalibration>()});
  commands.emplace_back(protocol::BeginMeasure{"pitch", 1.5f, 9});
  commands.emplace_back(protocol::TrialTurn{0.75f, 10});
  commands.emplace_back(protocol::EndMeasure{11});
  commands.emplace_back(protocol::ResetPose{});
  commands.emplace_back(protocol::ResetFilters{});
  commands.emplace_back(protocol::Shutdown{});
  // Ties the list to the number of alternatives: a command added to the variant stops the test
  // here until the list grows with it.
  ASSERT_EQ(commands.size(), std::variant_size_v<protocol::Command>);
  std::uint64_t id = 100;
  for (const protocol::Command& command : commands) {
    MemorySink sink;
    ASSERT_TRUE(write_request_line(sink, id, command));
    // A single call shows that the request and its line feed reach the sink in one piece.
    EXPECT_EQ(sink.writes, 1);
    ASSERT_TRUE(sink.data.ends_with("\n"));
    auto request = protocol::decode_request(sink.data);
    ASSERT_TRUE(request) << sink.data << "\n" << request.error().message;
    EXPECT_EQ(request->id, id);
    EXPECT_EQ(request->command.index(), command.index());
    // Equal indexes prove only the kind of command. Writing the decoded request again and
    // comparing the bytes also shows a member that was lost or altered on the way.
    std::string again;
    protocol::write_request(again, *request);
    EXPECT_EQ(again + "\n", sink.data);
    ++id;
  }
}

// A failed write is recorded as a test failure but does not stop the caller, which then compares
// whatever the sink holds.
std::string request_line(std::uint64_t id, const protocol::Command& command) {
  MemorySink sink;
  auto written = write_request_line(sink, id, command);
  EXPECT_TRUE(written) << written.error();
  return sink.data;
}

TEST(RequestLines, ByteExact) {
  EXPECT_EQ(request_line(7, protocol::Stop{}), "{\"id\":7,\"type\":\"stop\"}\n");
  // The 22 characters of the object and the line feed make 23 bytes.
  EXPECT_EQ(request_line(7, protocol::Stop{}).size(), 23u);
  EXPECT_EQ(request_line(1, protocol::SetPadShortcuts{}),
            "{\"id\":1,\"type\":\"set_pad_shortcuts\",\"bindings\":[]}\n");
  // Optional members without a value are written as null and keep their key; they are not left
  // out.
  EXPECT_EQ(request_line(2, protocol::BeginMeasure{"yaw", std::nullopt, std::nullopt}),
            "{\"id\":2,\"type\":\"begin_measure\",\"axis\":\"yaw\",\"scale\":null,"
            "\"expected_revision\":null}\n");
  EXPECT_EQ(request_line(3, protocol::EndMeasure{}),
            "{\"id\":3,\"type\":\"end_measure\",\"expected_revision\":null}\n");
  codec::Uuid zero{};
  EXPECT_EQ(request_line(4, protocol::MarkCurveProbe{zero}),
            "{\"id\":4,\"type\":\"mark_curve_probe\",\"session_id\":"
            "\"00000000-0000-0000-0000-000000000000\"}\n");
  codec::Uuid mixed = zero;
  // The first byte becomes the first two digits and the last byte the final two. 0xAB shows that
  // digits are written in lower case, and 0x0F that a leading zero is kept.
  mixed.bytes[0] = 0xAB;
  mixed.bytes[15] = 0x0F;
  EXPECT_EQ(request_line(5, protocol::CancelCurveProbe{mixed}),
            "{\"id\":5,\"type\":\"cancel_curve_probe\",\"session_id\":"
            "\"ab000000-0000-0000-0000-00000000000f\"}\n");
  // A revision of 0 is a value and is written as 0, unlike the absent revision above, which gives
  // null.
  EXPECT_EQ(request_line(6, protocol::TrialTurn{0.5f, 0}),
            "{\"id\":6,\"type\":\"trial_turn\",\"scale\":0.5,\"expected_revision\":0}\n");
  EXPECT_EQ(request_line(18446744073709551615u, protocol::CalibrateFace{0, false}),
            "{\"id\":18446744073709551615,\"type\":\"calibrate_face\",\"axis\":0,"
            "\"positive\":false}\n");
}

TEST(RequestLines, RunConfigAndProfileForms) {
  auto config = std::make_unique<protocol::RunConfig>();
  config->profile_id = "p";
  config->profile.name = "n";
  config->profile_file = "f.toml";
  config->device_path = "usb-1";
  // The third value is not finite, so the expected text below has null in its place, while 1.0
  // keeps its decimal point.
  config->bias = {1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
  std::string line = request_line(9, protocol::Start{std::move(config)});
  EXPECT_TRUE(line.starts_with(R"({"id":9,"type":"start","config":{"profile_id":"p","profile":{)"
                               R"("schema_version":)"))
      << line;
  // Of the members in this stretch only the file, the device and the bias were set above. The
  // others show the defaults of RunConfig, so a changed default also changes this text.
  EXPECT_NE(
      line.find(R"("profile_file":"f.toml","device_path":"usb-1","emit":false,)"
                R"("auto_hide":true,"output_backend":"hid_maestro","gamepad_backend":"vigem",)"
                R"("mouse_display_sync":false,"io_rates":{"polling_hz":500,"output_hz":500},)"
                R"("bias":[1.0,0.5,null],"sensor_calibration":{"accel_offset":[0.0,0.0,0.0],)"),
      std::string::npos)
      << line;
  // A profile without layers, rebound time or reset input has none of those keys; a present but
  // empty binding list is still written.
  for (const char* key :
       {"\"layers\"", "\"stick_rebound_ms\"", "\"layer_reset_input\"", "\"gamepad_bindings\""}) {
    EXPECT_EQ(line.find(key), std::string::npos) << key;
  }
  auto profile = std::make_unique<records::Profile>();
  // Makes the list present but empty, which must be told apart from an absent one: it is written
  // as [] where the line above has no such key.
  profile->gamepad_bindings.emplace();
  std::string apply = request_line(10, protocol::Apply{"p", std::move(profile), "f"});
  EXPECT_NE(apply.find(R"("gamepad_bindings":[],)"), std::string::npos) << apply;
}

TEST(RequestLines, FailuresWriteNothing) {
  MemorySink sink;
  // The byte 0xFF cannot occur in UTF-8. The full stop after it also ends the hex escape, as it is
  // not a hex digit.
  std::string bad_path = "profiles/\xff.toml";
  auto apply = write_request_line(
      sink, 1, protocol::Apply{"p", std::make_unique<records::Profile>(), bad_path});
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error(), "path contains invalid UTF-8 characters");
  auto config = std::make_unique<protocol::RunConfig>();
  config->profile_file = bad_path;
  // Start holds its path inside the config and Apply holds it directly, so the two calls reach the
  // check by different routes.
  auto start = write_request_line(sink, 2, protocol::Start{std::move(config)});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "path contains invalid UTF-8 characters");
  // The sink would have accepted a write at this point, so a count of zero shows that the path was
  // refused before the sink was called.
  EXPECT_EQ(sink.writes, 0);
  EXPECT_TRUE(sink.data.empty());

  // Stop carries no path, so it passes the check and reaches the sink, whose own error text must
  // come back unchanged.
  sink.fail = true;
  auto broken = write_request_line(sink, 3, protocol::Stop{});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Broken pipe");
}

}  // namespace
}  // namespace pivora::desktop
