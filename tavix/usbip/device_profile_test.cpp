#include "tavix/usbip/device_profile.h"

#include <gtest/gtest.h>

namespace tavix::usbip {
namespace {

std::string with_config(const std::string& config) {
  return R"({"id":"p","vid":"054C","pid":"0CE6","descriptor":"",)"
         R"("usbConfiguration":{"deviceDescriptor":"","configurationDescriptor":"",)" +
         config + "}}";
}

TEST(DeviceProfileTest, MinimalProfileAndOptionalValues) {
  auto p = parse_device_profile(R"({"id":"a","vid":"1","pid":"2","descriptor":"00"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "a");
  EXPECT_FALSE(p->usb_configuration);
  EXPECT_FALSE(p->product_string);
  auto n = parse_device_profile(
      R"({"id":"a","vid":"1","pid":"2","descriptor":"","productString":null,"usbConfiguration":null})");
  ASSERT_TRUE(n) << n.error();
  EXPECT_FALSE(n->product_string);
  EXPECT_FALSE(n->usb_configuration);
}

TEST(DeviceProfileTest, UnknownKeysAreSkippedAtEveryLevel) {
  auto p = parse_device_profile(with_config(
      R"("configurationValue":1,"interfaces":[{"interfaceNumber":3,"function":"hid","x":[1,{"y":2}],)"
      R"("altSettings":[{"altSetting":1,"interfaceClass":3,"audioStream":{"channels":2,"bitsPerSample":16,)"
      R"("sampleRateHz":48000,"channelConfig":3},"endpoints":[{"address":129,"transferType":"interrupt",)"
      R"("maxPacketSize":64,"interval":4,"note":"n"}]}]}],"audioControls":[{"unitId":2,"volumeMinRaw":-25600,"z":0}])"));
  ASSERT_TRUE(p) << p.error();
  const auto& usb = *p->usb_configuration;
  ASSERT_EQ(usb.interfaces.size(), 1u);
  const auto& alt = usb.interfaces[0].alt_settings.at(0);
  EXPECT_EQ(alt.alt_setting, 1);
  EXPECT_EQ(alt.audio_stream->sample_rate_hz, 48000u);
  EXPECT_EQ(alt.endpoints.at(0).address, 129);
  EXPECT_EQ(usb.audio_controls.at(0).volume_min_raw, -25600);
  EXPECT_FALSE(usb.microsoft_os.present);
}

TEST(DeviceProfileTest, ArrayForms) {
  auto p = parse_device_profile(with_config(
      R"("audioControls":[[2]],"interfaces":[[0,"hid",[[0,[[129,"interrupt",64,4]],null]]]])"));
  ASSERT_TRUE(p) << p.error();
  const auto& control = p->usb_configuration->audio_controls.at(0);
  EXPECT_EQ(control.unit_id, 2);
  EXPECT_EQ(control.volume_cur_raw, 0);
  EXPECT_EQ(p->usb_configuration->interfaces.at(0).alt_settings.at(0).endpoints.at(0).interval, 4);
  // The whole profile as an array needs all nine values, null standing for an absent one.
  auto whole = parse_device_profile(R"(["a","1","2","",null,null,null,null,null])");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->id, "a");
}

TEST(DeviceProfileTest, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"id":"a","pid":"2","descriptor":""})", "missing field `vid` at line 1 column 1"},
      {R"({"id":"a","vid":"1","vid":"1","pid":"2","descriptor":""})",
       "duplicate field `vid` at line 1 column 21"},
      {with_config(
           R"("interfaces":[{"interfaceNumber":0,"function":"hid","altSettings":[{"altSetting":0,)"
           R"("endpoints":[{"address":1,"transferType":"bulk","maxPacketSize":64,"interval":256}]}]}])"),
       "invalid value: integer `256`, expected u8 at line 1 column 285"},
      {with_config(
           R"("interfaces":[{"interfaceNumber":0,"function":"hid","altSettings":[{"altSetting":0,)"
           R"("endpoints":[{"address":1,"transferType":"bulk","maxPacketSize":392.0,"interval":1}]}]}])"),
       "invalid type: floating point `392.0`, expected u16 at line 1 column 271"},
      {with_config(
           R"("interfaces":[{"interfaceNumber":0,"function":"hid","altSettings":[{"altSetting":0,)"
           R"("endpoints":[[1,"bulk",64]]}]}])"),
       "invalid length 3, expected struct RawEndpoint with 4 elements at line 1 column 220"},
      {with_config(R"("audioControls":[{"unitId":1,"muteCur":32768}])"),
       "invalid value: integer `32768`, expected i16 at line 1 column 163"},
      {R"(["a","1","2","",null,null,null,null])",
       "invalid length 8, expected struct RawProfile with 9 elements at line 1 column 1"},
      {R"({"id":"a","vid":"1","pid":"2","descriptor":""} x)",
       "trailing characters at line 1 column 48"},
      {R"({"id":"a","vid":1,"pid":"2","descriptor":""})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
  };
  for (const Case& c : cases) {
    auto p = parse_device_profile(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error(), c.message) << c.text;
  }
}

TEST(DeviceProfileTest, MicrosoftOsIsHeldAsPresentOrNot) {
  auto absent = parse_device_profile(with_config(R"("microsoftOs":null)"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->usb_configuration->microsoft_os.present);
  auto present = parse_device_profile(with_config(R"("microsoftOs":{})"));
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->usb_configuration->microsoft_os.present);
}

}  // namespace
}  // namespace tavix::usbip
