#include "tavix/hidmaestro/encode.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "tavix/core/testing/alloc_counter.h"

namespace tavix::hidmaestro {
namespace {

// A gamepad: X, Y, Z, Rz as bytes 0-3 (0..255), Rx and Ry (triggers) as bytes 4-5, a 4-bit hat
// (0..7, null state) with 4 bits of padding in byte 6, 14 buttons in bytes 7-8.
constexpr const char* kPad =
    "05 01 09 05 A1 01"
    " 09 30 09 31 09 32 09 35 15 00 26 FF 00 75 08 95 04 81 02"
    " 09 33 09 34 95 02 81 02"
    " 09 39 15 00 25 07 75 04 95 01 81 42 75 04 95 01 81 03"
    " 05 09 19 01 29 0E 15 00 25 01 75 01 95 0E 81 02 05 01 75 02 95 01 81 03 C0";

DeviceModel make_model(const std::string& descriptor, const std::string& extra = "") {
  auto m =
      parse_model_profile(R"({"id": "t", "name": "T", "vid": "1", "pid": "2", "descriptor": ")" +
                          descriptor + "\"" + extra + "}");
  EXPECT_TRUE(m.has_value()) << m.error().display();
  return m ? std::move(*m) : DeviceModel{};
}

std::vector<std::uint8_t> encode(const DeviceModel& m, const PinState& s) {
  return encode_report(m, normalize_gamepad_state(s));
}

TEST(PinState, SetByName) {
  PinState s;
  s.set_named("left_stick_x", 2.5f, false);  // analog values are kept unclamped
  s.set_named("dpad_up", 0, true);
  s.set_named("touch2_active", 0, true);
  s.set_named("btn_mute", 0, true);
  s.set_named("btn_paddle_l2", 0, true);
  s.set_named("BTN_SOUTH", 0, true);  // names are exact
  s.set_named("nothing", 1, true);
  EXPECT_EQ(s.left_stick_x, 2.5f);
  EXPECT_TRUE(s.dpad_up);
  EXPECT_TRUE(s.touch2_active);
  EXPECT_EQ(s.buttons, 0x4000u | 0x40000u);
  s.set_named("btn_mute", 0, false);
  EXPECT_EQ(s.buttons, 0x40000u);

  // A digital trigger press pulls an idle analog trigger to full, and only then.
  s.set_named("btn_lt_dig", 0, true);
  EXPECT_EQ(s.left_trigger, 1.0f);
  EXPECT_EQ(s.buttons & 0x1000u, 0x1000u);
  s.set_named("btn_lt_dig", 0, false);
  EXPECT_EQ(s.left_trigger, 1.0f);
  s.set_named("right_trigger", 0.3f, false);
  s.set_named("btn_rt_dig", 0, true);
  EXPECT_EQ(s.right_trigger, 0.3f);
}

TEST(Normalize, HatTableCoversEveryCombination) {
  // U D L R in bits 3..0.
  const std::array<std::uint8_t, 16> expected = {0, 3, 7, 0, 5, 4, 6, 0, 1, 2, 8, 0, 1, 2, 6, 0};
  for (int i = 0; i < 16; ++i) {
    PinState s;
    s.dpad_up = (i & 8) != 0;
    s.dpad_down = (i & 4) != 0;
    s.dpad_left = (i & 2) != 0;
    s.dpad_right = (i & 1) != 0;
    EXPECT_EQ(normalize_gamepad_state(s).hat, expected[i]) << i;
  }
}

TEST(Normalize, SticksTriggersAndMotion) {
  PinState s;
  s.left_stick_x = -1;
  s.left_stick_y = 1;  // up
  s.right_stick_x = 3;
  s.right_stick_y = -0.5f;
  s.left_trigger = 1.5f;
  s.right_trigger = -1;
  s.gyro_x = 1;
  s.gyro_y = 2;
  s.gyro_z = 3;
  s.accel_x = 4;
  s.accel_y = 5;
  s.accel_z = 6;
  const NormalizedState n = normalize_gamepad_state(s);
  EXPECT_EQ(n.sticks, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.75f}));
  EXPECT_EQ(n.triggers, (std::array<float, 2>{1.0f, 0.0f}));
  // pitch = gyro y, yaw = -gyro z, roll = -gyro x, accel x = -accel y, y = accel z, z = -accel x
  EXPECT_EQ(n.motion, (std::array<float, 6>{2, -3, -1, -5, 6, -4}));
}

TEST(Encode, NeutralPadAndFullDeflection) {
  const DeviceModel m = make_model(kPad);
  EXPECT_EQ(m.input_report_size, 9u);
  EXPECT_EQ(encode(m, PinState{}),
            (std::vector<std::uint8_t>{127, 127, 127, 127, 0, 0, 0x08, 0, 0}));
  PinState s;
  s.left_stick_y = 1;  // full up on a Y axis 0..255 is 0
  s.right_stick_x = 1;
  s.left_trigger = 1;
  EXPECT_EQ(encode(m, s), (std::vector<std::uint8_t>{127, 0, 255, 127, 255, 0, 0x08, 0, 0}));
}

TEST(Encode, SignedAxesRestAtTheirCentre) {
  const DeviceModel m = make_model("05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 02");
  EXPECT_EQ(encode(m, PinState{}), (std::vector<std::uint8_t>{0, 0}));
}

TEST(Encode, HatRanges) {
  const DeviceModel zero_based = make_model(kPad);
  const DeviceModel one_based =
      make_model("05 01 09 39 15 01 25 08 75 04 95 01 81 42 75 04 95 01 81 03");
  for (int h = 0; h <= 8; ++h) {
    NormalizedState n;
    n.hat = static_cast<std::uint8_t>(h);
    n.sticks = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(encode_report(zero_based, n)[6], h == 0 ? 8 : h - 1) << h;
    EXPECT_EQ(encode_report(one_based, n)[0], h == 0 ? 0 : h) << h;
  }
}

TEST(Encode, AxisMapMovesAnAxisToAnotherUsage) {
  // Rz (0x35) rests; right stick Y goes to the field of usage 0x36.
  const std::string d = "05 01 09 35 09 36 15 00 26 FF 00 75 08 95 02 81 02";
  PinState s;
  s.right_stick_y = -1;  // down: 255
  EXPECT_EQ(encode(make_model(d), s), (std::vector<std::uint8_t>{255, 0}));
  EXPECT_EQ(encode(make_model(d, R"(, "axisMap": {" 0x0x36 ": "RightStickY"})"), s),
            (std::vector<std::uint8_t>{0, 255}));
  // Keys that are no 16-bit number and unknown axis names are ignored.
  EXPECT_EQ(encode(make_model(d, R"(, "axisMap": {"0x10036": "rightStickY", "0x36": "rz"})"), s),
            (std::vector<std::uint8_t>{255, 0}));
  // A usage no field carries: the axis goes nowhere.
  EXPECT_EQ(encode(make_model(d, R"(, "axisMap": {"0x40": "rightStickY"})"), s),
            (std::vector<std::uint8_t>{0, 0}));
}

TEST(Encode, ButtonMap) {
  struct Case {
    std::string map;
    std::uint32_t buttons;
    std::uint8_t byte7;
    std::uint8_t byte8;
  };
  const Case cases[] = {
      {"", 0x1, 0x01, 0},
      {"", 0x2000, 0, 0x20},  // bit 13: the 14th field
      {"", 0x4000, 0, 0},     // bit 14: past the 14 fields
      {"", 0x78000, 0, 0},    // paddles never reach button fields
      {R"(, "buttonMap": [1, 2, 0, 3])", 0x1, 0x02, 0},
      {R"(, "buttonMap": [1, 2, 0, 3])", 0x4, 0x01, 0},
      {R"(, "buttonMap": [1, 2, 0, 3])", 0x10, 0x10, 0},  // past the map: own index
      {R"(, "buttonMap": [-1])", 0x1, 0, 0},
      {R"(, "buttonMap": [0,1,2,3,4,5,6,7,8,9,10,11,12,13])", 0x4000, 0, 0},
      {R"(, "buttonMap": [99])", 0x1, 0, 0},
  };
  for (const Case& c : cases) {
    NormalizedState n;
    n.buttons = c.buttons;
    const auto r = encode_report(make_model(kPad, c.map), n);
    EXPECT_EQ(r[7], c.byte7) << c.map << " " << c.buttons;
    EXPECT_EQ(r[8], c.byte8) << c.map << " " << c.buttons;
  }
}

TEST(Encode, ByteButtonsAndReportId) {
  // Report id 5, two 8-bit button fields.
  const DeviceModel m = make_model("85 05 05 09 19 01 29 02 15 00 25 01 75 08 95 02 81 02");
  NormalizedState n;
  n.buttons = 0x2;
  EXPECT_EQ(encode_report(m, n), (std::vector<std::uint8_t>{5, 0, 1}));
}

constexpr const char* kExtended = R"(, "inputReportSize": 64, "extendedReport": {"fields": [
    {"byte": 16, "semantic": "gyroPitch"}, {"byte": 18, "semantic": "gyroYaw"},
    {"byte": 20, "semantic": "gyroRoll"}, {"byte": 22, "semantic": "accelX"},
    {"byte": 24, "semantic": "accelY"}, {"byte": 26, "semantic": "accelZ"},
    {"byte": 30, "semantic": "batteryLevel"},
    {"byte": 33, "semantic": "f", "type": "touchpad-finger"},
    {"byte": 37, "semantic": "f", "type": "touchpad-finger"},
    {"byte": 41, "semantic": "f", "type": "touchpad-finger"},
    {"byte": 9, "type": "button-mask", "bits": "6-7", "buttons": ["RightPaddle", "LeftPaddle"]}
  ]}, "inputDefaults": [{"byte": 31, "value": 171}, {"byte": 0, "value": 9}, {"byte": 99, "value": 1}])";

std::int16_t i16_at(const std::vector<std::uint8_t>& r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

TEST(Encode, MotionTouchBatteryPaddlesAndPresets) {
  const DeviceModel m = make_model(kPad, kExtended);
  NormalizedState n;
  n.motion = {1.0f, -1.0f, 2.0f, 0.5f, -0.00001f, std::numeric_limits<float>::quiet_NaN()};
  n.touch1 = {-1, 1, true};
  n.touch2 = {1, -1, true};
  n.buttons = 0x10000;  // left paddle
  std::vector<std::uint8_t> r(64, 0x11);
  encode_input_report(m, n, r);
  EXPECT_EQ(i16_at(r, 16), 32767);
  EXPECT_EQ(i16_at(r, 18), -32767);
  EXPECT_EQ(i16_at(r, 20), 32767);
  EXPECT_EQ(i16_at(r, 22), 16384);  // 16383.5 rounds away from zero
  EXPECT_EQ(i16_at(r, 24), 0);
  EXPECT_EQ(i16_at(r, 26), 0);
  EXPECT_EQ(r[30], 0x0A);
  EXPECT_EQ(r[31], 171);  // presets win over everything
  EXPECT_EQ(r[0], 9);
  EXPECT_EQ(r[9], 0x91);  // LeftPaddle at bit 7
  // Touch point 1 at the top left, point 2 at the bottom right, the third entry never touches.
  EXPECT_EQ(
      (std::vector<std::uint8_t>(r.begin() + 33, r.begin() + 45)),
      (std::vector<std::uint8_t>{0x00, 0, 0, 0, 0x01, 0x7F, 0x77, 0x43, 0x91, 0x11, 0x11, 0x11}));
  // Bytes past the layout's report length that no offset names keep what they held.
  EXPECT_EQ(r[50], 0x11);

  n.touch1.active = false;
  encode_input_report(m, n, r);
  EXPECT_EQ(r[33] & 0x80, 0x80);
}

TEST(Encode, AShortBufferGetsThePrefixOnly) {
  const DeviceModel m = make_model(kPad, kExtended);
  NormalizedState n;
  n.motion = {1, 1, 1, 1, 1, 1};
  n.touch1 = {0, 0, true};
  std::array<std::uint8_t, 40> storage;
  storage.fill(0xEE);
  // 17 bytes: gyro pitch at 16 would need byte 17; the finger at 33 is out of reach.
  encode_input_report(m, n, std::span(storage.data(), 17));
  EXPECT_EQ(storage[0], 9);
  EXPECT_EQ(storage[16], 0xEE);
  EXPECT_EQ(storage[17], 0xEE);
  std::array<std::uint8_t, 35> touch_cut;
  touch_cut.fill(0xEE);
  encode_input_report(m, n, touch_cut);  // a finger needs all of its 4 bytes
  EXPECT_EQ(touch_cut[33], 0xEE);
  encode_input_report(m, n, std::span<std::uint8_t>());
}

TEST(Encode, Gip) {
  NormalizedState neutral = normalize_gamepad_state(PinState{});
  EXPECT_EQ(gip_from_state(neutral).bytes,
            (std::array<std::uint8_t, 14>{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0,
                                          0, 0, 0}));
  NormalizedState n;
  n.sticks = {0.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  n.triggers = {1.0f, 0.5f};
  n.buttons = 0x1 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x4000;
  n.hat = 8;
  const GipData g = gip_from_state(n);
  EXPECT_EQ(g.bytes, (std::array<std::uint8_t, 14>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFC, 0x03,
                                                   0xFE, 0x01, 0xE1, 0x23}));
}

DeviceModel model_file(const std::string& name) {
  std::ifstream in("testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto m = parse_model_profile(text.str());
  EXPECT_TRUE(m.has_value()) << name << ": " << (m ? "" : m.error().display());
  return m ? std::move(*m) : DeviceModel{};
}

TEST(Encode, ModelsShapedLikeRealPads) {
  const DeviceModel ds = model_file("dualsense_like.json");
  EXPECT_EQ(ds.layout.report_id, 1);
  EXPECT_EQ(ds.input_report_size, 64u);
  EXPECT_EQ(ds.offsets.sensor_timestamp, 28u);
  EXPECT_EQ(ds.offsets.lightbar, 45u);
  EXPECT_EQ(ds.offsets.paddles, (std::vector<PaddleBit>{{10, 0x8000, 4}, {10, 0x10000, 5}}));
  PinState s;
  s.set_named("btn_south", 0, true);  // mapped to the second button field
  s.set_named("dpad_left", 0, true);
  const auto r = encode_report(ds, normalize_gamepad_state(s));
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin(), r.begin() + 11)),
            (std::vector<std::uint8_t>{1, 127, 127, 127, 127, 0, 0, 0, 0x26, 0, 0}));
  EXPECT_EQ(r[33], 128);   // preset
  EXPECT_EQ(r[34], 0x80);  // no finger on the pad
  EXPECT_EQ(r[38], 0x80);
  EXPECT_EQ(r[54], 0x0A);

  const DeviceModel xbox = model_file("xbox_like.json");
  EXPECT_TRUE(xbox.requires_xusb_companion);
  EXPECT_EQ(xbox.function_mode, 1u);
  EXPECT_EQ(xbox.input_report_size, 14u);
}

TEST(Encode, EveryReportPathAllocatesNothing) {
  const DeviceModel m = make_model(kPad, kExtended);
  std::array<std::uint8_t, 64> buffer{};
  PinState s;
  tavix::testing::AllocationCounter counter;
  s.set_named("left_stick_x", 0.25f, false);
  s.set_named("btn_south", 0, true);
  const NormalizedState n = normalize_gamepad_state(s);
  encode_input_report(m, n, buffer);
  const GipData g = gip_from_state(n);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(g.bytes[12], 1);
}

}  // namespace
}  // namespace tavix::hidmaestro
