/*
 * Pins the JSON text of a status to the byte and checks the faster ways of producing it against
 * slower ones. Fixed cases compare a full and an idle status with stored files, look for single
 * fragments, and read written text back into a record. Random cases then take statuses from a
 * seeded generator, which reshapes a copy of the full status, and compare the direct writer with
 * the text of the value tree, and the stream's writer with the direct one. The full status is thus
 * both an expected output and the starting point of the random cases, so a change to it reaches
 * nearly every test here.
 */
#include "protocol/status.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "codec/json_text.h"
#include "protocol/events.h"

namespace pivora::protocol {
namespace {

// Reads a stored file by a path relative to the working directory. A file that can't be opened
// yields an empty string, so the comparison using it fails rather than the read itself.
std::string fixture(const char* name) {
  std::ifstream in(std::string("testdata/") + name, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as the declaration
  // of a function named text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing newlines are gone by now, since the writer ends its object without one while a stored
  // file may end with one.
  return text;
}

// write_status takes a string to write into, so each call here starts from an empty one and
// returns just that status.
std::string text(const Status& status) {
  std::string out;
  write_status(out, status);
  return out;
}

// The top-level keys of a status line, in order (nested objects skipped).
std::vector<std::string> top_keys(const std::string& json) {
  // A small scanner rather than a parser: it tracks nesting depth and whether it is inside a
  // string. It relies on compact output, because a key is recognised by the character directly
  // before its opening quote.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  bool expect_key = false;
  std::string current;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote doesn't end the string and a brace or
      // comma inside a text is never counted as structure. The escape is dropped from the
      // collected key, which is harmless for plain keys.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (expect_key) keys.push_back(current);
        expect_key = false;
      } else if (expect_key) {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
      // At depth 1 a string after an opening brace or a comma is a key, and one after a colon is a
      // value. In {"state":"running","message":""} this picks state and message. The depth test
      // comes first, so json[i - 1] is read only once a brace or bracket has been passed and i is
      // at least 1.
      expect_key = depth == 1 && (json[i - 1] == '{' || json[i - 1] == ',');
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// Members not set here keep the defaults of InputDevice; open_error is one the random statuses
// fill in later.
records::InputDevice pad_device() {
  records::InputDevice d;
  d.id = 3;
  d.name = "Pad";
  d.vendor = 0x054c;
  d.product = 0x0ce6;
  d.path = "usb-1";
  d.origin = records::DeviceOrigin::Physical;
  d.gyro = true;
  d.gamepad = true;
  d.accelerometer = true;
  d.touchpads = 1;
  d.rumble = true;
  d.lightbar = true;
  d.buttons = {"south"};
  return d;
}

// Every key present, every optional value given, every list holding one entry at least.
Status full_status() {
  Status s;
  s.state = "running";
  // Multi-byte text, so the stored line also fixes how characters outside ASCII are written.
  s.message = "映射中";
  s.profile_id = "p1";
  s.profile_name = "Aim";
  s.device = pad_device();
  s.emitting = true;
  s.binding_capture = false;
  s.active_layers = {"base"};
  // These aggregates are filled by position, so reordering the members of a record changes what
  // the values mean here, sometimes without a compile error where neighbours share a type.
  s.mapping = {{"jump", "south", "key:SPACE", records::Trigger::on_press, true, false, "active"}};
  s.visibility = {true, true, {"usb-1"}, std::nullopt};
  s.output_backend = OutputBackend::hid_maestro;
  GamepadStatus pad;
  pad.target = records::GamepadTarget::dualsense;
  pad.backend = GamepadBackend::usb_ip;
  pad.connected = true;
  pad.player_index = 1;
  pad.sensor_queue_drops = 4;
  pad.protected_devices = {"usb-1"};
  s.output_gamepad = pad;
  s.mouse_display_sync = DisplaySyncStatus{true, 144, 2, true, 60};
  records::OutputPreview preview;
  preview.generation = 9;
  preview.mouse = {{1, 16, {-5, 7}, 32}};
  preview.key_mouse.held = {"key:W"};
  preview.key_mouse.recent = {{10, records::WheelChange{{0, -1}}},
                              {20, records::ButtonChange{"mouse:left", true}}};
  records::PadState state;
  state.buttons = 0x1001;
  // Gives one touch a position and leaves the rest of the array at its default. The trigger and
  // stick values after it sit at the ends of their ranges, 255 for eight bits and -32768 for
  // sixteen signed bits.
  state.touches[0] = std::array<std::int16_t, 2>{100, -200};
  state.left_trigger = 255;
  state.left_x = -32768;
  preview.pad = state;
  preview.pad_trace = {{2, 16, {1, -1, 0, 32767}}};
  preview.pad_time_ms = 48;
  preview.sample_ms = 16;
  s.output_preview = preview;
  s.feedback = {true,
                false,
                {0.25f, 0.5f},
                std::array<float, 3>{1.0f, 0.0f, 0.5f},
                12,
                HapticStatus{"streaming", 1, 2, 3, 4, 5, 6, "late"}};
  // The largest 64-bit unsigned value, 2^64 - 1. A route through a double would round it to
  // 18446744073709551616, so the exact comparison catches a loss of precision.
  s.revision = 18446744073709551615u;
  s.reconnects = 2;
  s.reload_error = "bad";
  s.buttons = {true, false};
  s.axes = {0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.1f};
  // The NaN is deliberate: JSON has no such number, and it is written as null. The test that reads
  // the text back has to replace it first.
  s.processed_axes = {0.25f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0.0f, 0.0f};
  s.stick_regions = {StickRegion::outer, StickRegion::center};
  s.pad_region_capture = {5, {"left_stick", "south"}};
  s.pad_outer_capture = {0, {}};
  s.touches[0][0] = {true, 0.5f, 0.25f};
  s.gyro = {1.5f, -2.0f, 0.0f};
  s.calibration_progress = 0.75f;
  filters::FilterStatus filter;
  filter.id = "f1";
  filter.name = "Smooth";
  filter.stage = records::Stage::after_builtin;
  filter.enabled = true;
  filter.error = "slow";
  filter.calls = 10;
  filter.last_us = 3;
  filter.max_us = 9;
  s.motion.filters = {filter};
  s.motion.accel_g = {0.0f, 0.0f, 1.0f};
  s.motion.accel_fresh = true;
  s.motion.orientation_quat = std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f};
  s.motion.measuring = "yaw";
  // The parse result is dereferenced directly, so the literal has to be one that parse_uuid
  // accepts, here with braces and capital letters.
  s.curve_probe = CurveProbeStatus{*codec::parse_uuid("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"), 50,
                                   CurveProbeFinished{0.125}};
  s.input_serial = 77;
  s.pad_shortcuts = {{"options+south", "next"}};
  s.pad_shortcut_events = {{3, 0}};
  s.pad_shortcut_serial = 3;
  s.pad_shortcut_baseline = 1;
  s.last_input = "south";
  s.input_chord = {"south"};
  s.ui_navigation = true;
  s.navigation_serial = 4;
  s.navigation_events = {{4, NavCommand::previous_zone}};
  s.navigation_held = {NavCommand::confirm};
  s.stats.gyro_events = 1000;
  s.stats.gyro_hz = 1000.0;
  s.stats.mouse_counts = {-12, 34};
  HidGamepadStats hid;
  hid.ack_available = true;
  hid.hid_identity = std::array<std::uint16_t, 2>{0x054c, 0x0ce6};
  hid.submitted_reports = 5;
  hid.max_pending_reports = 2;
  // One sample with the last optional pair given and one optional number left empty, so both forms
  // appear within a single nested entry.
  hid.recent = {{10, 7, 6, 1, 400, std::nullopt, 1000, 20, std::array<std::uint8_t, 2>{128, 0}}};
  s.stats.output.queued = 8;
  s.stats.output.hid_gamepad = hid;
  return s;
}

TEST(StatusMessage, FullyPopulatedByteExact) {
  std::string line = text(full_status());
  EXPECT_EQ(line, fixture("status_full.json"));
  // One key for each member of Status. A new member makes this count and the stored line fail
  // together until both are brought up to date.
  EXPECT_EQ(top_keys(line).size(), 41u);
}

TEST(StatusMessage, IdleLeavesOutTheThreeOmittableKeys) {
  std::string line = text(Status{});
  EXPECT_EQ(line, fixture("status_idle.json"));
  std::vector<std::string> keys = top_keys(line);
  // The 41 keys of the full status less the three that are left out when absent.
  EXPECT_EQ(keys.size(), 38u);
  for (const char* key : {"mouse_display_sync", "output_preview", "curve_probe"}) {
    EXPECT_EQ(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  // Absent optional values that are not left out are written as null.
  EXPECT_NE(line.find(R"("device":null,)"), std::string::npos);
  EXPECT_NE(line.find(R"("output_backend":null,)"), std::string::npos);
}

TEST(StatusMessage, NestedOmissionsAndForms) {
  Status s;
  s.output_gamepad = GamepadStatus{};
  s.stats.output.hid_gamepad.reset();
  std::string line = text(s);
  // No sensor queue count: the key is left out; no player index: null.
  EXPECT_NE(line.find(R"("output_gamepad":{"target":"none","backend":"vigem","connected":false,)"
                      R"("player_index":null,"protected_devices":[]})"),
            std::string::npos);
  // Searches the whole line, as the key must be missing altogether and not merely null.
  EXPECT_EQ(line.find("hid_gamepad"), std::string::npos);
  // Non-finite 64-bit floats are written as null too.
  s.stats.gyro_hz = std::numeric_limits<double>::infinity();
  // Serialises again, because line was taken before gyro_hz changed. The motion check that follows
  // still reads the earlier line, which the change doesn't affect.
  EXPECT_NE(text(s).find(R"("gyro_hz":null,)"), std::string::npos);
  // Without custom filters the motion telemetry starts with "accel_g".
  EXPECT_NE(line.find(R"("motion":{"accel_g":[0.0,0.0,0.0],)"), std::string::npos);

  // Pairs each alternative of the variant with its text. The outer "phase" is the member of the
  // probe and the inner one is the tag naming the alternative; only the finished phase carries a
  // further value.
  struct Case {
    CurveProbePhase phase;
    std::string expected;
  };
  const Case cases[] = {
      {CurveProbeWaitingForMark{}, R"("phase":{"phase":"waiting_for_mark"}})"},
      {CurveProbeTiming{}, R"("phase":{"phase":"timing"}})"},
      {CurveProbeFinished{1.5}, R"("phase":{"phase":"finished","seconds":1.5}})"},
      {CurveProbeInterrupted{}, R"("phase":{"phase":"interrupted"}})"},
  };
  for (const Case& c : cases) {
    // A default Uuid gives the all-zero text expected below, so the expected fragment can run on
    // from the session id to the phase.
    s.curve_probe = CurveProbeStatus{codec::Uuid{}, 100, c.phase};
    EXPECT_NE(text(s).find(R"("curve_probe":{"session_id":"00000000-0000-0000-0000-000000000000",)"
                           R"("percent":100,)" +
                           c.expected),
              std::string::npos)
        << c.expected;
  }
}

// The desktop program reads what the engine writes: every record and union reads back.
TEST(StatusMessage, ReadsBackWhatItWrites) {
  Status status = full_status();
  status.processed_axes[1] = 0.0f;  // a non-finite value is written as null, which reads no float
  // Uses the same record description in the reading direction, so a member written under one key
  // and read under another would show up as an inequality.
  auto again = codec::RecordIo<Status>::from_json_text(text(status));
  ASSERT_TRUE(again) << again.error().message;
  // Compares through the defaulted operator==, member by member. A NaN would fail here even if it
  // could be read, since it never equals itself.
  EXPECT_EQ(*again, status);
  // Phases without data are told apart by their tag alone; the finished phase was already read
  // back above as part of the full status.
  for (const CurveProbePhase& phase :
       {CurveProbePhase{CurveProbeWaitingForMark{}}, CurveProbePhase{CurveProbeInterrupted{}}}) {
    status.curve_probe->phase = phase;
    auto read = codec::RecordIo<Status>::from_json_text(text(status));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->curve_probe, status.curve_probe);
  }
}

// The event holds its status by unique_ptr, and a default one must come out as the idle line
// inside the wrapper, with nothing added or reordered.
TEST(StatusMessage, StatusEventWrapsTheRecord) {
  Event event = StatusEvent{std::make_unique<Status>()};
  std::string out;
  write_ipc_message(out, event);
  EXPECT_EQ(out, R"({"type":"status","status":)" + fixture("status_idle.json") + "}");
}

// Varied values for the writer: texts needing every escape and holding multi-byte characters,
// floats of every class, integers at their limits, absent and empty values.
class StatusShaker {
 public:
  // Fixed seeds make a failing round repeatable with the same standard library. The engine's
  // sequence is standardised, but the distributions drawn from it are not, so another library may
  // give other values.
  explicit StatusShaker(std::uint32_t seed) : rng_(seed) {}

  std::string text() {
    using namespace std::string_view_literals;
    // The sv suffix carries the length, so "\0"sv is one zero byte; as a plain C string it would
    // be empty. Each multi-byte piece is a complete UTF-8 sequence, so any joining of pieces stays
    // valid UTF-8.
    static constexpr std::string_view pieces[] = {
        "a"sv,  "jump"sv, "\""sv, "\\"sv, "/"sv,  "\b"sv, "\f"sv, "\n"sv, "\r"sv, "\t"sv, "\x01"sv,
        "\x1f"sv, "\x7f"sv, "\0"sv, "é"sv, "映射"sv, "\xF0\x9F\x8E\xAE"sv, "key:SPACE"sv,
        "0123456789abcdef"sv, " "sv, "\xc3\xa9\"\\"sv};
    std::string out;
    // Zero pieces are allowed, which gives an empty text, distinct from an absent one.
    const int n = pick(0, 12);
    for (int i = 0; i < n; ++i) out += pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
    return out;
  }

  float f32() {
    // Values where number formatting tends to change: both zeros, very large and very small
    // magnitudes, the limits of the type, and the non-finite values.
    static const float specials[] = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     0.1f,
                                     9999999.0f,
                                     1e7f,
                                     1e12f,
                                     1e13f,
                                     1e-6f,
                                     1e-7f,
                                     -0.00000123456789f,
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::min(),
                                     std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::lowest(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN()};
    switch (pick(0, 3)) {
      case 0:
        return specials[pick(0, static_cast<int>(std::size(specials)) - 1)];
      case 1:
        // Any 32-bit pattern, which reaches subnormals and NaNs with arbitrary sign and payload
        // that arithmetic would rarely produce.
        return std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
      case 2:
        // Multiples of 1/64 between -625 and 625, all exact in a float, so they have short decimal
        // forms.
        return static_cast<float>(pick(-40000, 40000)) / 64.0f;
      default:
        return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_);
    }
  }

  double f64() {
    static const double specials[] = {0.0,    -0.0,   1000.0, 999.7948920778903, 1e15, 1e16,
                                      1e-5,   1e-6,   std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    // One third of the draws are special values. The next coin splits the rest evenly, so raw bit
    // patterns and ordinary rates also get a third each.
    if (pick(0, 2) == 0) return specials[pick(0, static_cast<int>(std::size(specials)) - 1)];
    if (pick(0, 1) == 0) {
      // The engine yields 32 bits at a time, so two draws make one pattern. The cast before the
      // shift matters, because shifting a 32-bit value by 32 is undefined.
      std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
      return std::bit_cast<double>(bits);
    }
    return std::uniform_real_distribution<double>(0.0, 2000.0)(rng_);
  }

  template <class I>
  I integer() {
    // Five equal branches weighted towards the limits. For an unsigned type min() is 0 as well, so
    // zero comes from two branches. The last branch truncates 64 random bits to the width of I.
    switch (pick(0, 4)) {
      case 0:
        return std::numeric_limits<I>::max();
      case 1:
        return std::numeric_limits<I>::min();
      case 2:
        return I{0};
      case 3:
        return static_cast<I>(pick(0, 9));
      default:
        return static_cast<I>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
    }
  }

  bool coin() { return pick(0, 1) == 1; }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // T can't be deduced from the callable and is named at each call. An absent value never runs
  // make, so it uses up one draw and no more.
  template <class T, class Make>
  std::optional<T> maybe(Make make) {
    if (coin()) return std::nullopt;
    return make();
  }

  template <class Make>
  auto list(Make make) {
    // The element type comes from what make returns, and decltype doesn't run it, so no random
    // value is used up here. The list holds zero to three entries.
    std::vector<decltype(make())> out;
    const int n = pick(0, 3);
    for (int i = 0; i < n; ++i) out.push_back(make());
    return out;
  }

  std::vector<std::string> texts() {
    return list([&] { return text(); });
  }

  template <class A>
  void fill(A& values) {
    for (auto& v : values) v = f32();
  }

  HidGamepadSample sample() {
    HidGamepadSample s;
    s.elapsed_us = integer<std::uint64_t>();
    s.submitted_seq = integer<std::uint32_t>();
    s.acknowledged_seq = maybe<std::uint32_t>([&] { return integer<std::uint32_t>(); });
    s.pending_reports = maybe<std::uint32_t>([&] { return integer<std::uint32_t>(); });
    s.since_ack_progress_us = maybe<std::uint64_t>([&] { return integer<std::uint64_t>(); });
    s.ack_observation_gap_us = maybe<std::uint64_t>([&] { return integer<std::uint64_t>(); });
    s.submit_gap_us = integer<std::uint64_t>();
    s.submit_call_us = integer<std::uint64_t>();
    // Both elements are std::uint8_t, so the array's type and its length of two are deduced from
    // the braces. Without the coin the member stays absent.
    if (coin()) s.ds4_right_stick = std::array{integer<std::uint8_t>(), integer<std::uint8_t>()};
    return s;
  }

  // Starts from the fully populated status and gives every member a new value, an absent one
  // or an empty one.
  Status status(Status s) {
    // Works on its own copy. The device, gamepad, display sync and preview are dereferenced below
    // without a test, so the argument must hold all four; every call here passes a full status.
    s.state = text();
    s.message = text();
    s.profile_id = maybe<std::string>([&] { return text(); });
    s.profile_name = maybe<std::string>([&] { return text(); });
    if (coin()) {
      s.device.reset();
    } else {
      s.device->id = integer<std::uint32_t>();
      s.device->name = text();
      s.device->vendor = integer<std::uint16_t>();
      s.device->path = text();
      s.device->touchpads = integer<std::uint16_t>();
      s.device->rumble = coin();
      s.device->buttons = texts();
      s.device->open_error = maybe<std::string>([&] { return text(); });
    }
    s.emitting = coin();
    s.binding_capture = coin();
    s.active_layers = texts();
    s.mapping = list([&] {
      return MappingStatus{text(), text(), text(), records::Trigger::on_release, coin(), coin(),
                           text()};
    });
    s.visibility = {coin(), coin(), texts(), maybe<std::string>([&] { return text(); })};
    // Either absent or still the backend of the status passed in.
    if (coin()) s.output_backend.reset();
    if (coin()) {
      s.output_gamepad.reset();
    } else {
      s.output_gamepad->player_index = maybe<std::uint32_t>([&] { return integer<std::uint32_t>(); });
      s.output_gamepad->sensor_queue_drops =
          maybe<std::uint64_t>([&] { return integer<std::uint64_t>(); });
      s.output_gamepad->protected_devices = texts();
    }
    if (coin()) {
      s.mouse_display_sync.reset();
    } else {
      s.mouse_display_sync->frame_hz = integer<std::uint32_t>();
    }
    if (coin()) {
      s.output_preview.reset();
    } else {
      auto& p = *s.output_preview;
      p.generation = integer<std::uint64_t>();
      p.mouse = list([&] {
        return records::MouseTracePoint{integer<std::uint64_t>(), integer<std::uint64_t>(),
                                        {integer<std::int64_t>(), integer<std::int64_t>()},
                                        integer<std::uint64_t>()};
      });
      p.key_mouse.held = texts();
      if (coin()) p.pad.reset();
      p.pad_trace = list([&] {
        return records::PadTracePoint{integer<std::uint64_t>(), integer<std::uint64_t>(),
                                      {integer<std::int16_t>(), integer<std::int16_t>(),
                                       integer<std::int16_t>(), integer<std::int16_t>()}};
      });
      p.pad_time_ms = integer<std::uint64_t>();
    }
    s.feedback.active = coin();
    fill(s.feedback.rumble);
    if (coin()) s.feedback.lightbar.reset();
    // Tested again because the line above may just have removed it; dereferencing an empty
    // optional is undefined.
    if (s.feedback.lightbar) fill(*s.feedback.lightbar);
    s.feedback.forwarded = integer<std::uint64_t>();
    if (coin()) {
      s.feedback.haptics.reset();
    } else if (s.feedback.haptics) {
      s.feedback.haptics->state = text();
      s.feedback.haptics->queued_ms = integer<std::uint64_t>();
      s.feedback.haptics->error = maybe<std::string>([&] { return text(); });
    }
    s.revision = integer<std::uint64_t>();
    s.reconnects = integer<std::uint64_t>();
    s.reload_error = maybe<std::string>([&] { return text(); });
    s.buttons.assign(static_cast<std::size_t>(pick(0, 30)), false);
    // Goes by index because vector<bool> hands out proxies, which a loop over auto& can't bind to.
    for (std::size_t i = 0; i < s.buttons.size(); ++i) s.buttons[i] = coin();
    fill(s.axes);
    fill(s.processed_axes);
    // Covers the three regions, numbered 0 to 2 in declaration order.
    s.stick_regions = {static_cast<StickRegion>(pick(0, 2)), static_cast<StickRegion>(pick(0, 2))};
    s.pad_region_capture = {integer<std::uint64_t>(), texts()};
    s.pad_outer_capture = {integer<std::uint64_t>(), texts()};
    for (auto& pad : s.touches) {
      for (auto& touch : pad) touch = {coin(), f32(), f32()};
    }
    fill(s.gyro);
    s.calibration_progress = f32();
    if (coin()) {
      s.motion.filters.clear();
    } else {
      // Changes the entries already there and adds none, so id and stage stay as passed in and the
      // list ends up either empty or at its former length.
      for (auto& filter : s.motion.filters) {
        filter.name = text();
        filter.error = maybe<std::string>([&] { return text(); });
        filter.calls = integer<std::uint64_t>();
      }
    }
    fill(s.motion.accel_g);
    fill(s.motion.orientation);
    if (coin()) s.motion.orientation_quat.reset();
    if (s.motion.orientation_quat) fill(*s.motion.orientation_quat);
    fill(s.motion.quantities);
    s.motion.rotation_offset = f32();
    s.motion.measured_degrees = f32();
    s.motion.measurement_peak = f32();
    s.motion.measuring = maybe<std::string>([&] { return text(); });
    s.motion.measurement_error = maybe<std::string>([&] { return text(); });
    if (coin()) {
      s.curve_probe.reset();
    } else if (s.curve_probe) {
      // Draws from the whole 0 to 255, beyond what a percentage means, since the text has to agree
      // for any value the member can hold.
      s.curve_probe->percent = integer<std::uint8_t>();
      s.curve_probe->phase = CurveProbeFinished{f64()};
    }
    s.input_serial = integer<std::uint64_t>();
    s.pad_shortcuts = list([&] { return records::PadShortcut{text(), text()}; });
    s.pad_shortcut_events =
        list([&] { return PadShortcutEvent{integer<std::uint64_t>(), integer<std::uint64_t>()}; });
    s.last_input = maybe<std::string>([&] { return text(); });
    s.input_chord = texts();
    s.navigation_serial = integer<std::uint64_t>();
    s.navigation_events = list([&] {
      // Takes for granted that 0 to 11 all name a NavCommand; the range has to follow that
      // enumeration if it shrinks.
      return NavEvent{integer<std::uint64_t>(), static_cast<NavCommand>(pick(0, 11))};
    });
    s.stats.gyro_events = integer<std::uint64_t>();
    s.stats.gyro_hz = f64();
    s.stats.process_p99_us = integer<std::uint64_t>();
    s.stats.mouse_counts = {integer<std::int64_t>(), integer<std::int64_t>()};
    s.stats.output.wait_max_us = integer<std::uint64_t>();
    if (coin()) {
      s.stats.output.hid_gamepad.reset();
    } else if (s.stats.output.hid_gamepad) {
      auto& hid = *s.stats.output.hid_gamepad;
      hid.max_pending_reports = integer<std::uint32_t>();
      hid.recent = list([&] { return sample(); });
      hid.stalls = list([&] { return sample(); });
    }
    return s;
  }

 private:
  // Shared by every helper, and each draw moves it on. Adding or removing a draw anywhere
  // therefore changes all later values of the same seed.
  std::mt19937 rng_;
};

// The text written straight from the members is the text of the value tree built from the same
// record tables (the general route every other form takes), byte for byte, on varied statuses.
TEST(StatusMessage, WrittenTextIsTheValueTreesText) {
  StatusShaker shaker(87);
  const Status base = full_status();
  for (int round = 0; round < 400; ++round) {
    // Round 0 is the full status and round 1 the idle one, so both extremes are tried whatever the
    // seed gives; the other 398 are reshaped from the full status.
    const Status status = round == 0 ? base : round == 1 ? Status{} : shaker.status(base);
    const std::string line = text(status);
    const std::string tree = codec::to_json_compact(codec::RecordIo<Status>::to_node(status));
    // ASSERT stops at the first mismatch, and the round it prints is enough to find the status
    // again, as the seed is fixed.
    ASSERT_EQ(line, tree) << round;
    // Appended after other text, the status writes the same bytes.
    std::string after = "{\"type\":\"status\",\"status\":";
    write_status(after, status);
    // The prefix is 26 characters long: 17 up to and including the comma, then 9 for "status" with
    // its quotes and colon. What follows must equal the status written alone.
    ASSERT_EQ(after.substr(26), line) << round;
  }
}

// The stream's writer keeps the texts of unchanged members: a run of statuses that change a few
// members at a time, stay the same, flip zeros to minus zeros and NaNs of the other sign, leave
// out and bring back members, writes each status exactly as the plain writer does, and the
// event line too.
TEST(StatusMessage, KeptMemberTextsWriteWhatThePlainWriterWrites) {
  StatusShaker shaker(66);
  using Change = void (*)(Status&, const Status&);
  // The lambdas capture nothing and so convert to plain function pointers. Most copy one member
  // from another status, leaving the rest equal to the previous step, which is when a kept text
  // can be used.
  const Change changes[] = {
      [](Status& s, const Status& o) { s.device = o.device; },
      [](Status& s, const Status& o) { s.message = o.message; },
      [](Status& s, const Status& o) { s.axes = o.axes; },
      [](Status& s, const Status& o) { s.processed_axes = o.processed_axes; },
      [](Status& s, const Status& o) { s.touches = o.touches; },
      [](Status& s, const Status& o) { s.motion = o.motion; },
      [](Status& s, const Status& o) { s.stats = o.stats; },
      [](Status& s, const Status& o) { s.output_preview = o.output_preview; },
      [](Status& s, const Status& o) { s.mouse_display_sync = o.mouse_display_sync; },
      [](Status& s, const Status& o) { s.curve_probe = o.curve_probe; },
      [](Status& s, const Status& o) { s.buttons = o.buttons; },
      [](Status& s, const Status& o) { s.mapping = o.mapping; },
      [](Status& s, const Status& o) { s.feedback = o.feedback; },
      [](Status& s, const Status& o) { s.profile_id = o.profile_id; },
      [](Status& s, const Status& o) { s.output_gamepad = o.output_gamepad; },
      [](Status& s, const Status& o) { s.navigation_events = o.navigation_events; },
      [](Status& s, const Status&) {
        // Equal values of other texts: the sign of zero, the sign of NaN.
        s.touches[1][0].x = -s.touches[1][0].x;
        s.gyro[2] = -s.gyro[2];
        s.feedback.rumble[0] = -s.feedback.rumble[0];
        s.motion.quantities[3] = -s.motion.quantities[3];
        s.stats.gyro_hz = -s.stats.gyro_hz;
        // The probe may be absent, and get_if returns null for any phase but the finished one, so
        // this part of the change is skipped then.
        if (s.curve_probe) {
          if (auto* done = std::get_if<CurveProbeFinished>(&s.curve_probe->phase)) {
            done->seconds = -done->seconds;
          }
        }
      },
      [](Status& s, const Status&) { s.processed_axes[1] = -s.processed_axes[1]; },
  };
  for (int run = 0; run < 20; ++run) {
    // A new writer for each run, so its first write has no earlier status to draw on and later
    // ones build on up to 59 before them.
    StatusWriter writer;
    // Even runs begin with everything present, including the NaN axis, and odd ones with the idle
    // status, so members both disappear and appear for the first time.
    Status status = run % 2 == 0 ? full_status() : Status{};
    for (int step = 0; step < 60; ++step) {
      const Status other = shaker.status(full_status());
      // Zero changes is a wanted case: the same status is written twice running, and the second
      // text must still be complete.
      const int count = shaker.pick(0, 3);
      for (int i = 0; i < count; ++i) {
        changes[shaker.pick(0, static_cast<int>(std::size(changes)) - 1)](status, other);
      }
      // Text already in the string has to survive, which shows that the writer appends and doesn't
      // count the prefix as part of a kept member.
      std::string kept = "line:";
      writer.write(kept, status);
      ASSERT_EQ(kept, "line:" + text(status)) << run << " " << step;
    }
  }
  // Through the event writer, with other events between the statuses.
  StatusWriter writer;
  // Unlike the runs above, each step takes an entirely new status, so many members change at once
  // between two writes.
  for (int step = 0; step < 40; ++step) {
    Status status = shaker.status(full_status());
    // Forces the device to null on steps 0, 3, 6 and so on, whatever the coin gave, so it goes
    // missing at regular points in the stream.
    if (step % 3 == 0) status.device.reset();
    const Event event = StatusEvent{std::make_unique<Status>(status)};
    std::string plain;
    std::string kept;
    write_ipc_message(plain, event);
    // The overload with a writer must give the same line as the one without, wrapper included,
    // while the writer carries its kept texts from step to step.
    write_ipc_message(kept, event, writer);
    ASSERT_EQ(kept, plain) << step;
    // A log event passes through the same writer between two statuses. It must come out as usual,
    // and the next step's comparison shows that it left the kept texts usable.
    const Event log = Log{"note"};
    plain.clear();
    kept.clear();
    write_ipc_message(plain, log);
    write_ipc_message(kept, log, writer);
    ASSERT_EQ(kept, plain);
  }
}

}  // namespace
}  // namespace pivora::protocol
