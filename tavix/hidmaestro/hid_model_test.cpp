#include "tavix/hidmaestro/hid_model.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::hidmaestro {
namespace {

// 63 bytes of input: 504 one-bit... rather 63 fields of 8 bits.
constexpr const char* k504Bits = "75 08 95 3F 81 02";

std::string hid_model_text(const std::string& descriptor, const std::string& extra = "") {
  return R"({"id": "pad", "name": "Pad", "vid": "045E", "pid": "028E", "descriptor": ")" +
         descriptor + "\"" + extra + "}";
}

TEST(DeviceModel, DefaultsOfAMinimalModel) {
  auto m = parse_model_profile(hid_model_text(k504Bits));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_EQ(m->id, "pad");
  EXPECT_EQ(m->name, "Pad");
  EXPECT_EQ(m->vid, 0x045E);
  EXPECT_EQ(m->pid, 0x028E);
  EXPECT_EQ(m->version_number, 0x0100u);
  EXPECT_EQ(m->function_mode, 0u);
  EXPECT_FALSE(m->requires_xusb_companion);
  EXPECT_FALSE(m->own_container);
  EXPECT_FALSE(m->product_string.has_value());
  EXPECT_TRUE(m->axis_map.empty());
  EXPECT_FALSE(m->button_map.has_value());
  EXPECT_TRUE(m->input_defaults.empty());
  EXPECT_EQ(m->offsets, ReportOffsets{});
  EXPECT_EQ(m->descriptor, (std::vector<std::uint8_t>{0x75, 0x08, 0x95, 0x3F, 0x81, 0x02}));
  EXPECT_EQ(m->input_report_size, 63u);
}

TEST(DeviceModel, FunctionModeFollowsTheCompanionUnlessGiven) {
  auto a = parse_model_profile(hid_model_text("", R"(, "requiresXusbCompanion": true)"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->function_mode, 1u);
  auto b = parse_model_profile(
      hid_model_text("", R"(, "requiresXusbCompanion": true, "functionMode": 0)"));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->function_mode, 0u);
  auto c = parse_model_profile(hid_model_text("", R"(, "versionNumber": 7, "ownContainer": true,
      "productString": "P", "deviceDescription": "D")"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->version_number, 7u);
  EXPECT_TRUE(c->own_container);
  EXPECT_EQ(c->product_string, "P");
  EXPECT_EQ(c->device_description, "D");
}

TEST(DeviceModel, ReportSizeWithAndWithoutReportId) {
  auto with_id = parse_model_profile(hid_model_text(std::string("85 01 ") + k504Bits));
  ASSERT_TRUE(with_id.has_value());
  EXPECT_EQ(with_id->layout.report_id, 1);
  EXPECT_EQ(with_id->input_report_size, 64u);
  auto explicit_size = parse_model_profile(hid_model_text(k504Bits, R"(, "inputReportSize": 10)"));
  ASSERT_TRUE(explicit_size.has_value());
  EXPECT_EQ(explicit_size->input_report_size, 10u);
  auto odd_bits = parse_model_profile(hid_model_text("75 01 95 09 81 02"));
  ASSERT_TRUE(odd_bits.has_value());
  EXPECT_EQ(odd_bits->input_report_size, 2u);
}

TEST(DeviceModel, DescriptorTextForms) {
  auto spaced = parse_model_profile(hid_model_text("05 01, 09\\n05"));
  auto packed = parse_model_profile(hid_model_text("05010905"));
  ASSERT_TRUE(spaced.has_value());
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(spaced->descriptor, packed->descriptor);
  // Each "0x" adds a digit 0: two such bytes read as three wrong bytes, without an error.
  auto prefixed = parse_model_profile(hid_model_text("0x05 0x01"));
  ASSERT_TRUE(prefixed.has_value());
  EXPECT_EQ(prefixed->descriptor, (std::vector<std::uint8_t>{0x00, 0x50, 0x01}));
}

TEST(DeviceModel, UsbIdForms) {
  for (const char* text : {"045E", "0x045E", "0x45e", "  0x0x45E\t", "0x0X45e", "+45e", "0X45E"}) {
    auto v = parse_hex_u16(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, 0x045E) << text;
  }
  EXPECT_EQ(parse_hex_u16("0X0x45"), std::unexpected(std::string("invalid digit found in string")));
  EXPECT_EQ(parse_hex_u16("0x"),
            std::unexpected(std::string("cannot parse integer from empty string")));
  EXPECT_EQ(parse_hex_u16(" "),
            std::unexpected(std::string("cannot parse integer from empty string")));
  EXPECT_EQ(parse_hex_u16("+"), std::unexpected(std::string("invalid digit found in string")));
  EXPECT_EQ(parse_hex_u16("10000"),
            std::unexpected(std::string("number too large to fit in target type")));
  EXPECT_EQ(parse_hex_u16("FFFF"), 0xFFFF);
}

TEST(DeviceModel, EveryErrorDisplayForm) {
  struct Case {
    std::string text;
    std::string display;
  };
  const Case cases[] = {
      {"{}", "profile JSON parse error: missing field `id` at line 1 column 1"},
      {hid_model_text("050"), "descriptor hex decode error: odd number of hex digits"},
      {R"({"id": "a", "name": "b", "vid": "04G5", "pid": "zz", "descriptor": ""})",
       "VID/PID parse error: 04G5: invalid digit found in string"},
      {R"({"id": "a", "name": "b", "vid": "1", "pid": " 0x1FFFF", "descriptor": ""})",
       "VID/PID parse error:  0x1FFFF: number too large to fit in target type"},
      {R"({"id": "a", "name": "b", "vid": "0x", "pid": "1", "descriptor": ""})",
       "VID/PID parse error: 0x: cannot parse integer from empty string"},
      // The descriptor is decoded before the ids.
      {R"({"id": "a", "name": "b", "vid": "x", "pid": "1", "descriptor": "1"})",
       "descriptor hex decode error: odd number of hex digits"},
  };
  for (const Case& c : cases) {
    auto m = parse_model_profile(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().display(), c.display);
  }
}

TEST(DeviceModel, ExtendedInputOffsets) {
  const std::string fields = R"(, "extendedReport": {"fields": [
      {"byte": 16, "semantic": "gyroPitch", "type": "int16-le"},
      {"byte": 18, "semantic": "gyroYaw"}, {"byte": 20, "semantic": "gyroRoll"},
      {"byte": 22, "semantic": "accelX"}, {"byte": 24, "semantic": "accelY"},
      {"byte": 26, "semantic": "accelZ"}, {"byte": 53, "semantic": "batteryLevel"},
      {"byte": 7, "semantic": "sequenceNum", "type": "uint8-rolling"},
      {"byte": 8, "semantic": "sequenceNum", "type": "uint8"},
      {"byte": 28, "semantic": "sensorTimestamp", "type": "uint32-le"},
      {"byte": 29, "semantic": "sensorTimestamp"},
      {"byte": 35, "semantic": "touch1", "type": "touchpad-finger"},
      {"byte": 39, "semantic": "anything", "type": "touchpad-finger"},
      {"byte": 43, "type": "touchpad-finger"},
      {"semantic": "gyroPitch"},
      {"byte": 99, "semantic": "mystery"},
      {"byte": 17, "semantic": "gyroPitch"}
    ]})";
  auto m = parse_model_profile(hid_model_text("", fields));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  const ReportOffsets& o = m->offsets;
  EXPECT_EQ(o.gyro_pitch, 17u);  // the later field wins
  EXPECT_EQ(o.gyro_yaw, 18u);
  EXPECT_EQ(o.gyro_roll, 20u);
  EXPECT_EQ(o.accel_x, 22u);
  EXPECT_EQ(o.accel_y, 24u);
  EXPECT_EQ(o.accel_z, 26u);
  EXPECT_EQ(o.battery_level, 53u);
  EXPECT_EQ(o.sequence_num, 7u);
  EXPECT_EQ(o.sensor_timestamp, 28u);
  EXPECT_EQ(o.touch_fingers, (std::vector<std::uint64_t>{35, 39}));
}

TEST(DeviceModel, Paddles) {
  struct Case {
    const char* field;
    std::vector<PaddleBit> paddles;
  };
  const Case cases[] = {
      {R"({"byte": 10, "type": "button-mask", "bits": "4-7",
           "buttons": ["X", "A", "B", "RightPaddle", "LeftPaddle"]})",
       {{10, 0x8000, 7}}},
      {R"({"byte": 11, "type": "button-mask",
           "buttons": ["RightPaddle2", "LeftPaddle2", "LeftPaddle", "RightPaddle"]})",
       {{11, 0x20000, 0}, {11, 0x40000, 1}, {11, 0x10000, 2}, {11, 0x8000, 3}}},
      {R"({"byte": 12, "type": "button-mask", "bits": " +2 - 5", "buttons": ["RightPaddle"]})",
       {{12, 0x8000, 2}}},
      {R"({"byte": 12, "type": "button-mask", "bits": "x", "buttons": ["RightPaddle"]})",
       {{12, 0x8000, 0}}},
      {R"({"byte": 12, "type": "button-mask", "bits": "300", "buttons": ["RightPaddle"]})",
       {{12, 0x8000, 0}}},
      {R"({"byte": 12, "type": "button-mask", "bits": "8", "buttons": ["RightPaddle"]})", {}},
      {R"({"type": "button-mask", "buttons": ["RightPaddle"]})", {}},
      {R"({"byte": 12, "type": "buttons", "buttons": ["RightPaddle"]})", {}},
  };
  for (const Case& c : cases) {
    auto m = parse_model_profile(
        hid_model_text("", std::string(R"(, "extendedReport": {"fields": [)") + c.field + "]}"));
    ASSERT_TRUE(m.has_value()) << c.field;
    EXPECT_EQ(m->offsets.paddles, c.paddles) << c.field;
  }
}

TEST(DeviceModel, ExtendedOutputOffsets) {
  const std::string fields = R"(, "extendedOutputReport": {"fields": [
      {"byte": 3, "semantic": "rightMotor"}, {"byte": 4, "semantic": "leftMotor"},
      {"bytes": "45-47", "semantic": "lightbar"}, {"bytes": " 44 ", "semantic": "playerIndicator"},
      {"byte": 9, "bytes": "1-2", "semantic": "muteLed"},
      {"bytes": "11-21", "semantic": "rightTriggerEffect"},
      {"bytes": "22-32", "semantic": "leftTriggerEffect"},
      {"byte": 1, "semantic": "validFlag0"}, {"byte": 2, "semantic": "validFlag1"},
      {"bytes": "x-1", "semantic": "leftMotor"}, {"byte": 5}, {"byte": 6, "semantic": "rumble"}
    ]})";
  auto m = parse_model_profile(hid_model_text("", fields));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  const ReportOffsets& o = m->offsets;
  EXPECT_EQ(o.right_motor, 3u);
  EXPECT_EQ(o.left_motor, 4u);
  EXPECT_EQ(o.lightbar, 45u);
  EXPECT_EQ(o.player_indicator, 44u);
  EXPECT_EQ(o.mute_led, 9u);
  EXPECT_EQ(o.right_trigger_effect, 11u);
  EXPECT_EQ(o.left_trigger_effect, 22u);
  EXPECT_EQ(o.valid_flag0, 1u);
  EXPECT_EQ(o.valid_flag1, 2u);
  // Output fields never set input offsets, and the other way round.
  EXPECT_FALSE(o.gyro_pitch.has_value());
}

TEST(DeviceModel, MapsAndPresetsAsWritten) {
  auto m = parse_model_profile(hid_model_text("", R"(, "axisMap": {"0x32": "rightStickX"},
      "buttonMap": [1, -1], "inputDefaults": [{"byte": 0, "value": 1}, {"byte": 0, "value": 2}])"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->axis_map.at("0x32"), "rightStickX");
  EXPECT_EQ(m->button_map, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(m->input_defaults, (std::vector<InputDefault>{{0, 1}, {0, 2}}));
}

}  // namespace
}  // namespace tavix::hidmaestro
