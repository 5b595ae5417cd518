// The reading rules of the engine's status parts, one table per record family: each row puts one
// value under one key of an otherwise minimal status line and names what the desktop's reader
// must answer ("read", or the exact message).

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json_text.h"
#include "desktop/records/engine_lines.h"
#include "desktop/records/sample_records.h"

namespace pivora::desktop {
namespace {

// The order here is the order in the built line. The values are equal to a default Status except
// for state, message and revision, which DefaultsOfAMinimalStatus relies on, so a changed value
// here must be changed there too.
const std::vector<std::pair<std::string, std::string>>& required_keys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"state", R"("s")"},
      {"message", R"("m")"},
      {"emitting", "false"},
      {"revision", "1"},
      {"reconnects", "0"},
      {"buttons", "[]"},
      {"axes", "[0,0,0,0,0,0]"},
      {"gyro", "[0,0,0]"},
      {"calibration_progress", "0"},
      {"input_serial", "0"},
      {"stats", R"({"gyro_events":0,"gyro_hz":0,"stale_events":0,"invalid_timestamps":0,)"
                R"("gaps":0,"process_p99_us":0,"queue_p99_us":0,"mouse_counts":[0,0]})"},
  };
  return keys;
}

// A status line with the eleven required keys, `value` under `key` (replacing a required key;
// a value "-" drops it).
std::string status_line(const std::string& key, const std::string& value) {
  std::string members;
  bool placed = false;
  for (const auto& [k, v] : required_keys()) {
    std::string use = v;
    if (k == key) {
      // Set before the drop is handled, so that a dropped key is not taken for an extra one and
      // appended after the loop.
      placed = true;
      if (value == "-") continue;
      use = value;
    }
    // The comma depends on what is already written, not on the index, so dropping the first key,
    // "state", leaves no stray comma at the front.
    if (!members.empty()) members += ',';
    members += '"' + k + "\":" + use;
  }
  // A key outside the required list goes last, for example ,"device":null after "stats". The list
  // is then complete, so the leading comma is right. Such a key cannot be given the value "-": the
  // dash would be written into the line.
  if (!placed) members += ",\"" + key + "\":" + value;
  return R"({"type":"status","status":{)" + members + "}}";
}

// The reader takes a whole engine line, so the status is tested through the same entry point as
// other events. Only the message is kept from an error, and it carries no line or column here,
// unlike the messages of the HidHide texts.
std::expected<protocol::Status, std::string> read_status(const std::string& line) {
  auto event = read_engine_event(line);
  if (!event) return std::unexpected(event.error().message);
  // The status is copied into the result because the event that leads to it ends with this
  // function. std::get throws if the line was read as another kind of event.
  return *std::get<protocol::StatusEvent>(*event).status;
}

struct Row {
  std::string key;
  std::string value;
  std::string expected;  // "read" or the whole message
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide those after it; the key and
// value printed with a failure identify the row.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto status = read_status(status_line(row.key, row.value));
    std::string got = status ? "read" : status.error();
    EXPECT_EQ(got, row.expected) << row.key << ": " << row.value;
  }
}

// The other members are valid and come first, so a refusal in a row built with this concerns the
// haptics value. The argument is a whole JSON value, and null is allowed.
std::string feedback(const std::string& haptics) {
  return R"({"active":true,"awaiting_new_command":false,"rumble":[0,0],"forwarded":0,"haptics":)" +
         haptics + "}";
}

// The comma before the argument is fixed, so a member must be given; an empty string would leave a
// trailing comma.
std::string preview(const std::string& member) {
  return R"({"generation":1,"mouse":[],)" + member + "}";
}

// A preview whose pad state has `value` under `key` (the twelve keys otherwise at zero).
std::string pad(const std::string& key, const std::string& value) {
  const char* keys[] = {"buttons",
                        "touchpad_click",
                        "left_trigger_pressed",
                        "right_trigger_pressed",
                        "left_trigger",
                        "right_trigger",
                        "left_x",
                        "left_y",
                        "right_x",
                        "right_y"};
  // The tested key is written first and skipped in the loop. Written twice, it would be refused as
  // a duplicate and the row would no longer test its value. A key that is not in the list, such as
  // "touches", is simply added to the ten.
  std::string members = '"' + key + "\":" + value;
  for (const char* k : keys) {
    if (key == k) continue;
    // Booleans and numbers do not stand in for each other in these records, so the filler has to
    // match the type: left_trigger_pressed gets false, while left_trigger and buttons get 0.
    bool flag = std::string_view(k).find("pressed") != std::string_view::npos ||
                std::string_view(k) == "touchpad_click";
    members += std::string(",\"") + k + "\":" + (flag ? "false" : "0");
  }
  return preview("\"pad\":{" + members + "}");
}

// Holds the eight members that must be present; the argument adds to them, mostly as "output",
// which may be left out.
std::string stats(const std::string& member) {
  return R"({"gyro_events":0,"gyro_hz":0,"stale_events":0,"invalid_timestamps":0,"gaps":0,)"
         R"("process_p99_us":0,"queue_p99_us":0,"mouse_counts":[0,0],)" +
         member + "}";
}

// The argument is one element of the "recent" list, given as an object or as an array. The closing
// brackets here end the list, hid_gamepad and output; stats() closes the outer object.
std::string sample(const std::string& member) {
  return stats(R"("output":{"hid_gamepad":{"recent":[)" + member + "]}}");
}

// The argument brings its own leading comma, unlike that of preview() and stats(), so that
// motion("") gives the plain record.
std::string motion(const std::string& member) {
  return R"({"accel_g":[0,0,0],"accel_fresh":true,"orientation":[0,0,0],)"
         R"("quantities":[0,0,0,0,0,0,0,0],"rotation_offset":0,"rotation_taken":false,)"
         R"("measured_degrees":0,"measurement_peak":0)" +
         member + "}";
}

// The id and the percentage are valid here, so rows about those two spell out the whole object
// instead.
std::string probe(const std::string& phase) {
  return R"({"session_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","percent":50,"phase":)" + phase +
         "}";
}

// The messages list the names in this order, so a command added or moved in the name table changes
// this text too.
constexpr const char* kNavNames =
    "`up`, `down`, `left`, `right`, `confirm`, `back`, `edit`, `save`, `sidebar`, `menu`, "
    "`previous_zone`, `next_zone`";

TEST(StatusReading, StatusRecord) {
  // Null is taken for device, profile_id, curve_probe and output_preview, but visibility and
  // mapping refuse it although they may be absent. A whole number is fine for a float, while a
  // fraction is the wrong type for an integer and a negative one the wrong value. Even 1e40, which
  // is beyond the range of a 32-bit float, is read. Arrays of fixed length have two messages, one
  // for too few elements and one for too many. Four flat touches fail on the first boolean,
  // because the outer pair holds pairs of contacts.
  check_rows({
      {"extra", R"({"a":[1,2,{"b":null}]})", "read"},
      {"State", R"("x")", "read"},
      {"state", "-", "missing field `state`"},
      {"stats", "-", "missing field `stats`"},
      {"gyro", "-", "missing field `gyro`"},
      {"visibility", "null", "invalid type: null, expected struct VisibilityStatus"},
      {"device", "null", "read"},
      {"profile_id", "null", "read"},
      {"curve_probe", "null", "read"},
      {"output_preview", "null", "read"},
      {"mapping", "null", "invalid type: null, expected a sequence"},
      {"calibration_progress", "1", "read"},
      {"calibration_progress", R"("1")", "invalid type: string \"1\", expected f32"},
      {"revision", "2.5", "invalid type: floating point `2.5`, expected u64"},
      {"revision", "-1", "invalid value: integer `-1`, expected u64"},
      {"emitting", "0", "invalid type: integer `0`, expected a boolean"},
      {"state", "null", "invalid type: null, expected a string"},
      {"axes", "[0,1,-1,0.5,1e40,0]", "read"},
      {"axes", "[0,0,0,0,0]", "invalid length 5, expected an array of length 6"},
      {"axes", "[0,0,0,0,0,0,0]", "invalid length 7, expected 6 elements in sequence"},
      {"buttons", "[true,0]", "invalid type: integer `0`, expected a boolean"},
      {"stick_regions", R"(["center",{"outer":null}])", "read"},
      {"stick_regions", R"(["edge","center"])",
       "unknown variant `edge`, expected one of `center`, `inner`, `outer`"},
      {"stick_regions", R"(["Center","center"])",
       "unknown variant `Center`, expected one of `center`, `inner`, `outer`"},
      {"stick_regions", R"([2,"center"])", "invalid type: integer `2`, expected string or map"},
      {"stick_regions", R"(["center"])", "invalid length 1, expected an array of length 2"},
      {"touches",
       R"([[[true,0.5,-0.25],{"y":-0.25,"x":0.5,"active":true}],)"
       R"([{"active":true,"x":1,"y":0,"pressure":3},[false,0,0]]])",
       "read"},
      {"touches", R"([[true,0,0],[true,0,0],[true,0,0],[true,0,0]])",
       "invalid type: boolean `true`, expected struct TouchContact"},
      {"touches", R"([[[true,0.5],[true,0,0]],[[true,0,0],[true,0,0]]])",
       "invalid length 2, expected struct TouchContact with 3 elements"},
      {"touches", R"([[{"active":true,"x":0.5},[true,0,0]],[[true,0,0],[true,0,0]]])",
       "missing field `y`"},
  });
  auto text = read_engine_event(R"({"type":"status","status":"x"})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "invalid type: string \"x\", expected struct Status");
  // Both "state" and the other required keys are missing here as well, yet the repeated key is
  // what gets reported: it is met while the members are read, before their completeness matters.
  auto twice = read_engine_event(R"({"type":"status","status":{"revision":1,"revision":1}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `revision`");
}

TEST(StatusReading, DefaultsOfAMinimalStatus) {
  // The extra key is undeclared and skipped, so the line holds just the eleven required keys.
  auto status = read_status(status_line("unused", "0"));
  ASSERT_TRUE(status) << status.error();
  // Comparing with a default object covers the members that were absent from the line too: a
  // default in the reader that differs from the one in the struct fails here.
  protocol::Status expected;
  expected.state = "s";
  expected.message = "m";
  expected.revision = 1;
  EXPECT_EQ(*status, expected);
  // Checks the value and not only the acceptance: an integer text must arrive as the float 1.
  auto one = read_status(status_line("calibration_progress", "1"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->calibration_progress, 1.0f);
}

// The status values in declaration order, as JSON texts.
std::vector<std::string> status_values(const protocol::Status& status) {
  // Going through the writer saves a second list of the members in this test. The result fits the
  // array form only if the writer puts out each member in declaration order; one left out would
  // shift those after it, which the caller catches by checking the count.
  std::string object;
  protocol::write_status(object, status);
  // The node is used without a check because the text was produced by the writer just above.
  auto node = codec::parse_json_text(object);
  std::vector<std::string> values;
  for (const codec::Entry& entry : node->entries) {
    values.push_back(codec::to_json_compact(entry.value));
  }
  return values;
}

std::string array_line(const std::vector<std::string>& values, std::size_t count) {
  std::string line = R"({"type":"status","status":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) line += ',';
    // Past the end of the values the line is padded with null, so a count of 42 over 41 values
    // adds one surplus element.
    line += i < values.size() ? values[i] : "null";
  }
  return line + "]}";
}

TEST(StatusReading, ArrayForm) {
  protocol::Status full = testing::sample_status();
  std::vector<std::string> values = status_values(full);
  // Must hold before the array form means anything: the sample has to set its optional members so
  // that each of the 41 positions is written. A new member of Status changes this number and those
  // in the cases below.
  ASSERT_EQ(values.size(), 41u);
  auto whole = read_status(array_line(values, 41));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, full);
  // The length in a message is the index of the first element that may not be left out, not the
  // number given. With 20 elements the indexes 20 to 24 fall back to defaults and index 25 cannot,
  // so the message says 25. With 40 the last element itself is needed, and a surplus one has the
  // other wording.
  const std::pair<std::size_t, std::string> cases[] = {
      {40, "invalid length 40, expected struct Status with 41 elements"},
      {20, "invalid length 25, expected struct Status with 41 elements"},
      {42, "invalid length 42, expected 41 elements in sequence"},
  };
  for (const auto& [count, expected] : cases) {
    auto status = read_status(array_line(values, count));
    ASSERT_FALSE(status) << count;
    EXPECT_EQ(status.error(), expected);
  }
}

TEST(StatusReading, PadNavigationAndHiding) {
  // A nullable member can be absent from an object but not from an array: visibility reads as an
  // object with three keys, while its array needs the fourth element, if only as null. Serials and
  // counts take whole numbers written as such, so 1.0 is refused for usize. A navigation command
  // is a name, or an object with that name as its one key and null or {} as its value. Names are
  // compared exactly, so "Back" and "nextzone" are unknown.
  check_rows({
      {"visibility", R"({"requested":true,"active":false,"hidden_paths":[]})", "read"},
      {"visibility", R"([true,false,[]])",
       "invalid length 3, expected struct VisibilityStatus with 4 elements"},
      {"visibility", R"([true,false,[],null])", "read"},
      {"visibility", R"({"requested":true,"active":false,"active":false,"hidden_paths":[]})",
       "duplicate field `active`"},
      {"visibility", R"({"requested":true,"active":1,"hidden_paths":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {"pad_shortcut_events", "[[3,1]]", "read"},
      {"pad_shortcut_events", "[[3]]",
       "invalid length 1, expected struct PadShortcutEvent with 2 elements"},
      {"pad_shortcut_events", "[[3,1,0]]", "invalid length 3, expected 2 elements in sequence"},
      {"pad_shortcut_events", "[[3,-1]]", "invalid value: integer `-1`, expected usize"},
      {"pad_shortcut_events", "[[3,1.0]]", "invalid type: floating point `1.0`, expected usize"},
      {"pad_shortcuts", R"([{"input":"a","target":"b","x":1}])", "read"},
      {"pad_shortcuts", R"([{"input":"a"}])", "missing field `target`"},
      {"pad_region_capture", R"({"serial":1,"chord":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {"navigation_events", R"([{"serial":1,"command":{"next_zone":null}}])", "read"},
      {"navigation_events", R"([{"serial":1,"command":"nextzone"}])",
       std::string("unknown variant `nextzone`, expected one of ") + kNavNames},
      {"navigation_held", R"(["back",{"edit":{}}])", "read"},
      {"navigation_held", R"(["Back"])",
       std::string("unknown variant `Back`, expected one of ") + kNavNames},
      {"device", R"({"id":1})", "missing field `name`"},
  });
}

TEST(StatusReading, OutputPreview) {
  // The array form of a preview may stop after four of its seven elements, but not after three,
  // since the fourth is nullable and still has to be there. An entry of key_mouse.recent must be
  // an object, and its "kind" decides what else is needed: "button" wants down, "wheel" a delta.
  // The kind may also be an index, where 1 is the wheel and 2 is out of range. Numbers are held to
  // the member's width: 40000 does not fit i16, 256 does not fit u8, and 2147483648 is one above
  // the i32 maximum.
  check_rows({
      {"output_preview", R"({"generation":5,"mouse":[]})", "read"},
      {"output_preview", R"({"generation":5})", "missing field `mouse`"},
      {"output_preview", R"([5,[],{"held":[],"recent":[]}])",
       "invalid length 3, expected struct OutputPreview with 7 elements"},
      {"output_preview", R"([5,[],{"held":[],"recent":[]},null])", "read"},
      {"output_preview", preview(R"("pad":null)"), "read"},
      {"output_preview", preview(R"("pad_trace":{})"), "invalid type: map, expected a sequence"},
      {"output_preview", preview(R"("pad_trace":null)"), "invalid type: null, expected a sequence"},
      {"output_preview",
       preview(R"("pad_trace":[{"sequence":1,"time_ms":2,"axes":[0,0,0,0],"x":true}])"), "read"},
      {"output_preview", preview(R"("pad_trace":[[1,2]])"),
       "invalid length 2, expected struct PadTracePoint with 3 elements"},
      {"output_preview", preview(R"("pad_trace":[[1,2,[0,0,0,0],9]])"),
       "invalid length 4, expected 3 elements in sequence"},
      {"output_preview", preview(R"("pad_trace":[[1,2,[0,0,0]]])"),
       "invalid length 3, expected an array of length 4"},
      {"output_preview", preview(R"("pad_trace":[[1,2,[0,0,0,0,0]]])"),
       "invalid length 5, expected 4 elements in sequence"},
      {"output_preview", preview(R"("pad_trace":[[1,2,[40000,0,0,0]]])"),
       "invalid value: integer `40000`, expected i16"},
      {"output_preview", preview(R"("pad_trace":[{"sequence":1,"axes":5}])"),
       "invalid type: integer `5`, expected an array of length 4"},
      {"output_preview", R"({"generation":1,"mouse":[[1,2,[-5,7]]]})", "read"},
      {"output_preview", R"({"generation":1,"mouse":[[1,2]]})",
       "invalid length 2, expected struct MouseTracePoint with 4 elements"},
      {"output_preview", R"({"generation":1,"mouse":[[1,2,[0,0],3,4]]})",
       "invalid length 5, expected 4 elements in sequence"},
      {"output_preview", R"({"generation":1,"mouse":[[-1,2,[0,0]]]})",
       "invalid value: integer `-1`, expected u64"},
      {"output_preview", R"({"generation":1,"mouse":[[1,2,[1]]]})",
       "invalid length 1, expected an array of length 2"},
      {"output_preview", R"({"generation":1,"mouse":[[1,2,[1,2.5]]]})",
       "invalid type: floating point `2.5`, expected i64"},
      {"output_preview", preview(R"("key_mouse":{"recent":[]})"), "missing field `held`"},
      {"output_preview", preview(R"("key_mouse":[["A"],[]])"), "read"},
      {"output_preview", preview(R"("key_mouse":[["A"]])"),
       "invalid length 1, expected struct KeyMousePreview with 2 elements"},
      {"output_preview",
       preview(
           R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":"wheel","delta":[1,0],"name":"x"}]})"),
       "read"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"kind":"wheel","delta":[1,0]}]})"),
       "missing field `age_ms`"},
      {"output_preview", preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":3}]})"),
       "missing field `kind`"},
      {"output_preview", preview(R"("key_mouse":{"held":[],"recent":[[3,"wheel"]]})"),
       "invalid type: sequence, expected struct KeyMouseEvent"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":"button","name":"k"}]})"),
       "missing field `down`"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":1,"delta":[0,1]}]})"),
       "read"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":2,"delta":[0,1]}]})"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":"scroll"}]})"),
       "unknown variant `scroll`, expected `button` or `wheel`"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"age_ms":5,"kind":"wheel"}]})"),
       "duplicate field `age_ms`"},
      {"output_preview",
       preview(R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":"wheel","delta":[1,2,3]}]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {"output_preview",
       preview(
           R"("key_mouse":{"held":[],"recent":[{"age_ms":5,"kind":"wheel","delta":[2147483648,0]}]})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"output_preview", pad("touches", "[null,[-5,7]]"), "read"},
      {"output_preview", pad("touches", "[[1,2]]"),
       "invalid length 1, expected an array of length 2"},
      {"output_preview", pad("touches", "[[1,2,3],null]"),
       "invalid length 3, expected 2 elements in sequence"},
      {"output_preview", pad("left_x", "40000"), "invalid value: integer `40000`, expected i16"},
      {"output_preview", pad("left_trigger", "256"), "invalid value: integer `256`, expected u8"},
      {"output_preview", preview(R"("pad":{"buttons":0})"), "missing field `touchpad_click`"},
  });
  // Acceptance alone would not show where the values went, so one accepted row is read again and
  // its members are looked at.
  auto status = read_status(status_line("output_preview", pad("touches", "[null,[-5,7]]")));
  ASSERT_TRUE(status) << status.error();
  // A reference into status, which has to outlive the checks below.
  const records::OutputPreview& got = *status->output_preview;
  EXPECT_FALSE(got.pad->mic_mute);
  // A null touch leaves its slot empty and does not move the next one forward: the pair stays at
  // index 1.
  EXPECT_FALSE(got.pad->touches[0]);
  EXPECT_EQ(got.pad->touches[1], (std::array<std::int16_t, 2>{-5, 7}));
  EXPECT_EQ(got.pad->left_x, 0);
  EXPECT_TRUE(got.pad_trace.empty());
  // Members that the line does not mention, such as sample_ms and pad_trace, keep their defaults.
  EXPECT_EQ(got.sample_ms, 0u);
}

TEST(StatusReading, GamepadProbeAndFilters) {
  // Starts with a comma and closes the object, so a row supplies only the opening brace and the
  // target.
  const std::string gamepad_tail = R"(,"backend":"vigem","connected":true,"protected_devices":[]})";
  // Target and backend take a name or an object with a single key, and an index is refused. The
  // probe phase follows other rules: it must be an object or array that carries its tag, the tag
  // may stand after "seconds", and it may be an index, where 2 means finished. In the array form
  // the tag is not counted, so ["finished"] has length 0 and ["finished",1,2] length 2. Four
  // elements for output_gamepad give "length 5" because the fifth defaults and the sixth does not.
  check_rows({
      {"output_gamepad", R"({"target":"dualsense")" + gamepad_tail, "read"},
      {"output_gamepad", R"({"target":{"dualsense":null})" + gamepad_tail, "read"},
      {"output_gamepad", R"({"target":{"dualsense":{}})" + gamepad_tail, "read"},
      {"output_gamepad", R"({"target":{"dualsense":0})" + gamepad_tail,
       "invalid type: integer `0`, expected unit"},
      {"output_gamepad", R"({"target":{})" + gamepad_tail,
       "invalid value: map, expected map with a single key"},
      {"output_gamepad", R"({"target":{"none":null,"dualsense":null})" + gamepad_tail,
       "invalid value: map, expected map with a single key"},
      {"output_gamepad", R"({"target":3)" + gamepad_tail,
       "invalid type: integer `3`, expected string or map"},
      {"output_gamepad", R"({"target":true)" + gamepad_tail,
       "invalid type: boolean `true`, expected string or map"},
      {"output_gamepad", R"({"target":"DualSense")" + gamepad_tail,
       "unknown variant `DualSense`, expected one of `none`, `xbox_360`, `dualshock_4`, "
       "`dualsense`"},
      {"output_gamepad",
       R"({"target":"none","backend":"usbip","connected":true,"protected_devices":[]})",
       "unknown variant `usbip`, expected one of `vigem`, `hid_maestro`, `usb_ip`"},
      {"output_gamepad",
       R"({"target":"none","backend":"vigem","connected":true,"player_index":null})",
       "missing field `protected_devices`"},
      {"output_gamepad", R"(["none","vigem",true,null])",
       "invalid length 5, expected struct GamepadStatus with 6 elements"},
      {"output_gamepad", R"(["none","vigem",true,null,null,[]])", "read"},
      {"output_gamepad", R"(["none","vigem",true])",
       "invalid length 3, expected struct GamepadStatus with 6 elements"},
      {"output_backend", R"("legacy")", "read"},
      {"output_backend", R"({"legacy":{}})", "read"},
      {"output_backend", R"({"legacy":1})", "invalid type: integer `1`, expected unit"},
      {"output_backend", R"("LEGACY")",
       "unknown variant `LEGACY`, expected `hid_maestro` or `legacy`"},
      {"output_backend", "0", "invalid type: integer `0`, expected string or map"},
      {"output_backend", "{}", "invalid value: map, expected map with a single key"},
      {"mouse_display_sync", "[true,60,2]", "read"},
      {"mouse_display_sync", "[true,60]",
       "invalid length 2, expected struct DisplaySyncStatus with 5 elements"},
      {"curve_probe", probe(R"({"phase":"timing","extra":5})"), "read"},
      {"curve_probe", probe(R"({"phase":"finished","seconds":2})"), "read"},
      {"curve_probe", probe(R"({"seconds":1.5,"phase":"finished"})"), "read"},
      {"curve_probe", probe(R"({"phase":2,"seconds":1.5})"), "read"},
      {"curve_probe", probe(R"({"phase":4})"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"curve_probe", probe(R"({"phase":-1})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {"curve_probe", probe(R"({"phase":"finished"})"), "missing field `seconds`"},
      {"curve_probe", probe(R"({"phase":"finished","seconds":1,"seconds":2})"),
       "duplicate field `seconds`"},
      {"curve_probe", probe(R"({"seconds":1.0})"), "missing field `phase`"},
      {"curve_probe", probe(R"({"phase":"timing","phase":"finished"})"), "duplicate field `phase`"},
      {"curve_probe", probe(R"({"phase":"done"})"),
       "unknown variant `done`, expected one of `waiting_for_mark`, `timing`, `finished`, "
       "`interrupted`"},
      {"curve_probe", probe(R"("timing")"),
       "invalid type: string \"timing\", expected internally tagged enum CurveProbePhase"},
      {"curve_probe", probe("null"),
       "invalid type: null, expected internally tagged enum CurveProbePhase"},
      {"curve_probe", probe(R"(["finished",2.5])"), "read"},
      {"curve_probe", probe(R"(["finished"])"),
       "invalid length 0, expected struct variant CurveProbePhase::Finished with 1 element"},
      {"curve_probe", probe(R"(["finished",1,2])"),
       "invalid length 2, expected 1 element in sequence"},
      {"curve_probe", probe(R"(["timing",1])"),
       "invalid length 1, expected 0 elements in sequence"},
      {"curve_probe", probe("[]"), "missing field `phase`"},
      {"curve_probe", R"({"session_id":"x","percent":50,"phase":{"phase":"timing"}})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 1"},
      {"curve_probe", R"({"session_id":null,"percent":50,"phase":{"phase":"timing"}})",
       "invalid type: null, expected a formatted UUID string"},
      {"curve_probe",
       R"({"session_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","percent":300,"phase":{"phase":"timing"}})",
       "invalid value: integer `300`, expected u8"},
      {"motion", motion(R"(,"filters":[])"), "read"},
      {"motion",
       motion(R"(,"filters":[{"id":"a","name":"b","stage":"raw_gyro","enabled":true,)"
              R"("bypassed":false,"calls":1,"last_us":2,"max_us":3}])"),
       "read"},
      {"motion", motion(R"(,"filters":[["a","b","raw_gyro",true,false,null,1,2]])"),
       "invalid length 8, expected struct FilterStatus with 9 elements"},
      {"motion", motion(R"(,"filters":[["a","b","raw_gyro",1,false,null,1,2,3]])"),
       "invalid type: integer `1`, expected a boolean"},
      {"motion", motion(R"(,"filters":[["a","b","raw",true,false,null,1,2,3]])"),
       "unknown variant `raw`, expected one of `raw_gyro`, `before_builtin`, `after_builtin`"},
  });
}

TEST(StatusReading, MotionAndOutputStatistics) {
  // The output statistics can be empty in either form, since their members have defaults. A sample
  // lacks that freedom: when submit_gap_us and submit_call_us are both missing, the one declared
  // first is named. Its array needs nine elements even though an object may omit the nullable
  // ones. In the motion rows that hold a single short or long array, the bad value is reported
  // rather than the missing members, because values are checked as they are met.
  check_rows({
      {"stats", stats(R"("output":{})"), "read"},
      {"stats", stats(R"("output":[])"), "read"},
      {"stats", stats(R"("output":[5])"), "read"},
      {"stats", stats(R"("output":{"queued":-1})"), "invalid value: integer `-1`, expected usize"},
      {"stats", stats(R"("output":{"hid_gamepad":null})"), "read"},
      {"stats", stats(R"("output":{"hid_gamepad":{"ack_available":true}})"), "read"},
      {"stats", stats(R"("output":{"hid_gamepad":{"hid_identity":[1356]}})"),
       "invalid length 1, expected an array of length 2"},
      {"stats",
       sample(R"({"elapsed_us":1,"submitted_seq":2,"submit_gap_us":3,"submit_call_us":4})"),
       "read"},
      {"stats", sample(R"({"elapsed_us":1,"submitted_seq":2,"submit_gap_us":3})"),
       "missing field `submit_call_us`"},
      {"stats", sample(R"({"elapsed_us":1,"submitted_seq":2})"), "missing field `submit_gap_us`"},
      {"stats", sample(R"([1,2,null,null,null,null,3,4])"),
       "invalid length 8, expected struct HidGamepadSample with 9 elements"},
      {"stats",
       sample(
           R"({"elapsed_us":1,"submitted_seq":4294967296,"submit_gap_us":3,"submit_call_us":4})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"stats", sample(R"([1,2,null,null,null,null,3,4,[128,256]])"),
       "invalid value: integer `256`, expected u8"},
      {"motion", motion(""), "read"},
      {"motion", motion(R"(,"rotation_taken":false)"), "duplicate field `rotation_taken`"},
      {"motion",
       R"({"accel_g":[0,0,0],"accel_fresh":true,"orientation":[0,0,0],)"
       R"("quantities":[0,0,0,0,0,0,0,0],"rotation_offset":0,"measured_degrees":0,)"
       R"("measurement_peak":0})",
       "missing field `rotation_taken`"},
      {"motion", motion(R"(,"measuring":null)"), "read"},
      {"motion", "[[],[0,0,0],true,[0,0,0],null,[0,0,0,0,0,0,0,0],0,true,0,0,null]",
       "invalid length 11, expected struct MotionTelemetry with 12 elements"},
      {"motion", "[[],[0,0,0],true,[0,0,0],null,[0,0,0,0,0,0,0,0],0,true,0,0,null,null,1]",
       "invalid length 13, expected 12 elements in sequence"},
      {"motion", R"({"accel_g":[0,0]})", "invalid length 2, expected an array of length 3"},
      {"motion", R"({"quantities":[0,0,0,0,0,0,0]})",
       "invalid length 7, expected an array of length 8"},
      {"motion", R"({"quantities":[0,0,0,0,0,0,0,0,0]})",
       "invalid length 9, expected 8 elements in sequence"},
      {"motion", R"({"quantities":[0,0,0,0,0,0,0,"x"]})",
       "invalid type: string \"x\", expected f32"},
      {"motion", R"({"orientation_quat":[0,0,0]})",
       "invalid length 3, expected an array of length 4"},
  });
  // Shows which member the single element of the array form belongs to: 5 becomes queued, the
  // first one declared, and the gamepad part stays empty.
  auto status = read_status(status_line("stats", stats(R"("output":[5])")));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->stats.output.queued, 5u);
  EXPECT_FALSE(status->stats.output.hid_gamepad);
}

TEST(StatusReading, StatisticsMappingAndFeedback) {
  // Left without its closing brace so that a row can add the reason, repeat a key or close the
  // object early.
  const std::string mapping_entry =
      R"({"name":"n","input":"i","output":"o","trigger":"down","active":true,"latched":false)";
  // "output" may be absent from the statistics but not null. Where both gyro_events and gaps are
  // missing, gyro_events is named, being declared first. Mouse counts are signed, so -3 is fine,
  // while 9223372036854775808 is one above the i64 maximum. The text 1e3 counts as a floating
  // point number, and the message prints it as 1000.0. A key in another case is an unknown key:
  // "State" is skipped, and then "state" is missing.
  check_rows({
      {"stats", stats(R"("output":null)"), "invalid type: null, expected struct OutputStats"},
      {"stats",
       R"({"gyro_events":0,"gyro_hz":0,"stale_events":0,"invalid_timestamps":0,)"
       R"("process_p99_us":0,"queue_p99_us":0,"mouse_counts":[0,0]})",
       "missing field `gaps`"},
      {"stats",
       R"({"gyro_hz":0,"stale_events":0,"invalid_timestamps":0,)"
       R"("process_p99_us":0,"queue_p99_us":0,"mouse_counts":[0,0]})",
       "missing field `gyro_events`"},
      {"stats",
       R"({"gyro_events":0,"gyro_hz":0,"stale_events":0,"invalid_timestamps":0,"gaps":0,)"
       R"("process_p99_us":0,"queue_p99_us":0})",
       "missing field `mouse_counts`"},
      {"stats", R"({"gyro_events":12.0})", "invalid type: floating point `12.0`, expected u64"},
      {"stats", R"({"gyro_events":-1})", "invalid value: integer `-1`, expected u64"},
      {"stats", R"({"gyro_hz":"x"})", "invalid type: string \"x\", expected f64"},
      {"stats", "[0,1000,0,0,0,0,0,[-3,7]]", "read"},
      {"stats", "[0,1000,0,0,0,0,0]", "invalid length 7, expected struct Stats with 9 elements"},
      {"stats", "[0,1000,0,0,0,0,0,[-3,7],{},1]",
       "invalid length 10, expected 9 elements in sequence"},
      {"stats", "[0,1000,0,0,0,0,0,[9223372036854775808,7]]",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"mapping", "[]", "read"},
      {"mapping", "{}", "invalid type: map, expected a sequence"},
      {"mapping", R"(["x"])", "invalid type: string \"x\", expected struct MappingStatus"},
      {"mapping", "[" + mapping_entry + R"(,"reason":"r","extra":[{}]}])", "read"},
      {"mapping", "[" + mapping_entry + "}]", "missing field `reason`"},
      {"mapping", "[" + mapping_entry + R"(,"reason":null}])",
       "invalid type: null, expected a string"},
      {"mapping", "[" + mapping_entry + R"(,"latched":true,"reason":"r"}])",
       "duplicate field `latched`"},
      {"mapping", R"([["n","i","o",{"on_release":{}},true,false,"r"]])", "read"},
      {"mapping", R"([["n","i","o","On_release",true,false,"r"]])",
       "unknown variant `On_release`, expected one of `down`, `short`, `long`, `double`, "
       "`on_press`, `on_release`"},
      {"mapping", R"([["n","i","o",4,true,false,"r"]])",
       "invalid type: integer `4`, expected string or map"},
      {"mapping", R"([["n","i","o","down",true,false]])",
       "invalid length 6, expected struct MappingStatus with 7 elements"},
      {"feedback", R"({"active":true,"awaiting_new_command":false,"rumble":[0,0],"forwarded":0})",
       "read"},
      {"feedback", feedback("null"), "read"},
      {"feedback", R"({"active":true,"awaiting_new_command":false,"forwarded":0})",
       "missing field `rumble`"},
      {"feedback", "[true,false,[0,0],null,3]", "read"},
      {"feedback", "[true,false,[0,0]]",
       "invalid length 3, expected struct FeedbackStatus with 6 elements"},
      {"feedback", "[true,false,[0.5],null,3]", "invalid length 1, expected an array of length 2"},
      {"feedback", "[true,false,[0.5,1,0],null,3]",
       "invalid length 3, expected 2 elements in sequence"},
      {"feedback", "[true,false,[0,0],[1,0,0],3]", "read"},
      {"feedback",
       feedback(R"({"state":"s","received_frames":1,"sent_packets":2,"dropped_frames":3,)"
                R"("underrun_samples":4,"clipped_samples":5,"queued_ms":6,"extra":[1,2]})"),
       "read"},
      {"feedback", feedback(R"(["s",1,2,3,4,5,-1,null])"),
       "invalid value: integer `-1`, expected usize"},
      {"feedback", feedback(R"(["s",1,2,3,4,5,1.5,null])"),
       "invalid type: floating point `1.5`, expected usize"},
      {"feedback", feedback(R"(["s",1,2,3,4,5,1e3,null])"),
       "invalid type: floating point `1000.0`, expected usize"},
      {"feedback", feedback(R"(["s",1,2,3,4,5,6])"),
       "invalid length 7, expected struct HapticStatus with 8 elements"},
      {"feedback", feedback(R"(["s",1,2,3,4,5,6,null,9])"),
       "invalid length 9, expected 8 elements in sequence"},
      {"feedback", feedback(R"({"state":"s","state":"t"})"), "duplicate field `state`"},
      {"feedback",
       feedback(R"({"State":"s","received_frames":1,"sent_packets":2,)"
                R"("dropped_frames":3,"underrun_samples":4,"clipped_samples":5,"queued_ms":6})"),
       "missing field `state`"},
  });
}

// Takes the JSON text of one measurement and wraps it in a valid reply, so that a refusal comes
// from the measurement. It answers "read" on success, as the row tables do.
std::string reply_error(const std::string& measurement) {
  auto event =
      read_engine_event(R"({"type":"reply","id":1,"ok":true,"measurement":)" + measurement + "}");
  return event ? "read" : event.error().message;
}

TEST(StatusReading, MeasurementsAndDevices) {
  // The error text is optional: this object has it and the next one is refused only for its
  // missing scale.
  EXPECT_EQ(reply_error(
                R"({"axis":"yaw","degrees":90,"peak":1,"error":"e","output":"ds4_imu","scale":1})"),
            "read");
  EXPECT_EQ(reply_error(R"({"axis":"yaw","degrees":90,"peak":1,"output":"mouse"})"),
            "missing field `scale`");
  EXPECT_EQ(reply_error(R"({"axis":"yaw","degrees":90,"peak":1,"output":"dualsense","scale":1})"),
            "unknown variant `dualsense`, expected one of `mouse`, `right_stick`, `ds4_imu`, "
            "`dualsense_imu`");
  // The null keeps the place of the error text, so the sixth element, the scale, is the one that
  // is missing.
  EXPECT_EQ(reply_error(R"(["yaw",90,1,null,"mouse"])"),
            "invalid length 5, expected struct GameAngleMeasurement with 6 elements");
  // A reply with "ok" false still delivers its measurement, so the numbers and the error text must
  // both be kept.
  auto measured = read_engine_event(
      R"({"type":"reply","id":1,"ok":false,"measurement":{"axis":"pitch","degrees":90,"peak":1,"error":"e","output":"mouse","scale":2}})");
  ASSERT_TRUE(measured);
  // Refers into measured, so it stays valid only as long as that result does.
  const auto& reply = std::get<protocol::Reply>(*measured);
  EXPECT_EQ(reply.measurement->degrees, 90.0f);
  EXPECT_EQ(reply.measurement->error, "e");

  // Wraps one device in a list of its own. As above, the answer is "read" or the bare message.
  auto devices_error = [](const std::string& device) {
    auto event = read_engine_event(R"({"type":"devices","devices":[)" + device + "]}");
    return event ? "read" : event.error().message;
  };
  // Holds the required members except the id, with no comma in front and no brace behind, so that
  // rows can put text on either side. "buttons" has to stay last, because one row cuts it off by
  // length.
  const std::string tail = R"("name":"Pad","vendor":1,"product":2,"path":"p","gyro":true,)"
                           R"("gamepad":true,"accelerometer":true,"buttons":[])";
  // The key of a row is unused here and left empty. The cut of 13 characters removes ,"buttons":[]
  // from the tail. Vendor numbers end at 65535, so 65536 is refused. The array form needs its
  // fourteenth element, if only as null, although the object form does without it. An unknown key
  // such as "serial" is skipped.
  const Row rows[] = {
      {"", R"({"id":1,)" + tail + R"(,"serial":"x"})", "read"},
      {"",
       R"({"id":1,"vendor":65535,"product":0,"path":"p","gyro":true,"gamepad":true,)"
       R"("accelerometer":true,"buttons":[],"name":"n"})",
       "read"},
      {"", R"({"id":1,"vendor":65536})", "invalid value: integer `65536`, expected u16"},
      {"", R"({"id":1,"vendor":-1})", "invalid value: integer `-1`, expected u16"},
      {"", R"({"id":1,"vendor":1.0})", "invalid type: floating point `1.0`, expected u16"},
      {"", R"({"id":1,"vendor":"1"})", "invalid type: string \"1\", expected u16"},
      {"", R"({"vendor":1})", "missing field `id`"},
      {"", R"({"id":1,"name":"a","name":"a"})", "duplicate field `name`"},
      {"", R"({"id":1,"origin":"Physical",)" + tail + "}",
       "unknown variant `Physical`, expected one of `physical`, `virtual`, `unknown`"},
      {"", R"({"id":1,"origin":{"virtual":null},)" + tail + "}", "read"},
      {"", R"({"id":1,)" + tail.substr(0, tail.size() - 13) + "}", "missing field `buttons`"},
      {"", R"([1,"n",1,2,"p","physical",true,true,true,0,false,false,[]])",
       "invalid length 13, expected struct Device with 14 elements"},
      {"", R"([1,"n",1,2,"p","physical",true,true,true,0,false,false,[],null])", "read"},
      {"", R"([1,"n",1,2,"p","physical",true,true,true,0,false,false,[],null,1])",
       "invalid length 15, expected 14 elements in sequence"},
  };
  for (const Row& row : rows) EXPECT_EQ(devices_error(row.value), row.expected) << row.value;

  // The same tail without origin, touchpads or an open error: the origin falls back to Unknown and
  // the other two to zero and none.
  auto defaults = read_engine_event(R"({"type":"devices","devices":[{"id":1,)" + tail + "}]}");
  ASSERT_TRUE(defaults);
  const protocol::Device& device = std::get<protocol::DevicesEvent>(*defaults).devices.at(0);
  EXPECT_EQ(device.origin, records::DeviceOrigin::Unknown);
  EXPECT_EQ(device.touchpads, 0);
  EXPECT_FALSE(device.open_error);
  // The writer spells out defaulted members such as "origin" and "touchpads" but leaves out the
  // open error when there is none. The comparison is on the exact text, so it fixes the key order
  // as well.
  std::string written;
  protocol::write_device(written, device);
  EXPECT_EQ(written,
            R"({"id":1,"name":"Pad","vendor":1,"product":2,"path":"p","origin":"unknown",)"
            R"("gyro":true,"gamepad":true,"accelerometer":true,"touchpads":0,"rumble":false,)"
            R"("lightbar":false,"buttons":[]})");
}

}  // namespace
}  // namespace pivora::desktop
