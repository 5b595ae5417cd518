#include "tavix/usbip/descriptors.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

using nlohmann::json;
using testing::fixture_descriptors;
using testing::read_fixture;

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

TEST(DescriptorSetTest, CompositeFixtureBuildsEveryTable) {
  DescriptorSet set = fixture_descriptors("composite.json");
  EXPECT_EQ(set.id(), "test-composite");
  EXPECT_EQ(set.vendor_id(), 0x054C);
  EXPECT_EQ(set.product_id(), 0x0CE6);
  EXPECT_EQ(set.bcd_device(), 0x0100);
  EXPECT_EQ(set.speed(), kSpeedHigh);
  EXPECT_EQ(set.hid_interface(), 3);
  EXPECT_EQ(set.num_interfaces(), 4);
  EXPECT_EQ(set.configuration_value(), 1);
  ASSERT_EQ(set.endpoints().size(), 4u);
  EXPECT_EQ(set.endpoints().at(0x01), (EndpointRecord{392, 0x01, 0x09, 1, 1, 1}));
  EXPECT_EQ(set.endpoints().at(0x84), (EndpointRecord{64, 0x84, 0x03, 6, 3, 0}));
  ASSERT_EQ(set.audio_streams().size(), 2u);
  EXPECT_EQ(set.audio_streams()[0], (StreamRecord{48000, 4, 16, 1, 1, false}));
  EXPECT_EQ(set.audio_streams()[1], (StreamRecord{48000, 2, 16, 2, 1, true}));
  ASSERT_EQ(set.audio_controls().size(), 2u);
  EXPECT_EQ(set.audio_controls()[0], (AudioControlRecord{2, 0, -25600, 0, 256, -2560}));
  EXPECT_EQ(set.audio_controls()[1], (AudioControlRecord{5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(set.hid_descriptor(kDescHid)->size(), 9u);
  EXPECT_EQ(set.hid_descriptor(kDescReport)->size(), 24u);
  EXPECT_FALSE(set.hid_descriptor(0x23));
}

TEST(DescriptorSetTest, StandardLookups) {
  DescriptorSet set = fixture_descriptors("composite.json", "AB");
  // iManufacturer 1, iProduct 2, iSerialNumber 0, no configuration string: the serial gets 3.
  EXPECT_EQ(set.device_descriptor()[16], 3);
  EXPECT_EQ(bytes_of(*set.descriptor(kDescDevice, 7)), bytes_of(set.device_descriptor()));
  EXPECT_EQ(set.descriptor(kDescConfiguration, 0)->size(), 0x6Du);
  EXPECT_FALSE(set.descriptor(kDescConfiguration, 1));
  EXPECT_EQ(bytes_of(*set.descriptor(kDescString, 0)),
            (std::vector<std::uint8_t>{0x04, 0x03, 0x09, 0x04}));
  EXPECT_EQ(bytes_of(*set.descriptor(kDescString, 3)),
            (std::vector<std::uint8_t>{0x06, 0x03, 'A', 0, 'B', 0}));
  EXPECT_EQ((*set.descriptor(kDescString, 2))[0], 2 + 2 * 29);
  EXPECT_FALSE(set.descriptor(kDescString, 9));
  EXPECT_EQ(bytes_of(*set.descriptor(kDescDeviceQualifier, 0)),
            (std::vector<std::uint8_t>{0x0A, 0x06, 0x00, 0x02, 0, 0, 0, 0x40, 0x01, 0x00}));
  EXPECT_FALSE(set.descriptor(kDescOtherSpeed, 0));
  EXPECT_FALSE(set.descriptor(0x0F, 0));

  DescriptorSet plain = fixture_descriptors("plain.json");
  EXPECT_EQ(plain.speed(), kSpeedFull);  // "FULL"
  EXPECT_FALSE(plain.descriptor(kDescDeviceQualifier, 0));
  // The profile's own serial wins and the descriptor's index stays.
  EXPECT_EQ(plain.serial(), "PLAIN-1");
  EXPECT_EQ(plain.device_descriptor()[16], 3);
  EXPECT_EQ((*plain.descriptor(kDescString, 3))[0], 2 + 2 * 7);
  EXPECT_EQ(plain.hid_interface(), 0);
}

TEST(DescriptorSetTest, StringIndicesCompareInOrder) {
  json p = json::parse(read_fixture("plain.json"));
  // iManufacturer 1 and iProduct 1: the manufacturer string answers index 1.
  p["usbConfiguration"]["deviceDescriptor"] =
      "12 01 10 01 00 00 00 08 34 12 78 56 01 00 01 01 00 01";
  p["manufacturerString"] = "maker";
  p["productString"] = "product";
  p["serialString"] = "";
  auto set = DescriptorSet::from_profile(p.dump(), "caller");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ((*set->descriptor(kDescString, 1))[0], 2 + 2 * 5);
  // An empty serialString counts as absent: the caller's serial at the first free index, 2.
  EXPECT_EQ(set->device_descriptor()[16], 2);
  EXPECT_EQ(set->serial(), "caller");
  // A string index whose string is absent answers nothing.
  p.erase("manufacturerString");
  auto without = DescriptorSet::from_profile(p.dump(), "caller");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->descriptor(kDescString, 1));
}

TEST(DescriptorSetTest, LongStringsAreCutTo126Units) {
  auto d = string_descriptor(std::string(200, 'x'));
  EXPECT_EQ(d.size(), 2u + 2 * kMaxStringUnits);
  EXPECT_EQ(d[0], 254);
  // A pair that would straddle the limit is left out whole.
  auto pairs = string_descriptor(std::string(125, 'x') + "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(pairs[0], 2 + 2 * 125);
  auto utf16 = string_descriptor("\xC3\xA9\xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf16, (std::vector<std::uint8_t>{8, 3, 0xE9, 0x00, 0x3C, 0xD8, 0xAE, 0xDF}));
}

TEST(DescriptorSetTest, HexRules) {
  EXPECT_EQ(*decode_hex("12 01,0a\nFF", "x"), (std::vector<std::uint8_t>{0x12, 0x01, 0x0A, 0xFF}));
  EXPECT_TRUE(decode_hex("", "x")->empty());
  EXPECT_EQ(decode_hex("123", "deviceDescriptor").error(),
            "deviceDescriptor: odd number of hex digits");
  struct Case {
    std::string text;
    std::variant<std::uint16_t, std::string> result;
  };
  const Case cases[] = {
      {"0x054c", std::uint16_t{0x054C}},
      {" 054C ", std::uint16_t{0x054C}},
      {"\t0X054C \n", std::uint16_t{0x054C}},
      {"+ff", std::uint16_t{0xFF}},
      {"0x0XfF", std::uint16_t{0xFF}},
      {"0x", std::string("0x: cannot parse integer from empty string")},
      {"  ", std::string("  : cannot parse integer from empty string")},
      {"+", std::string("+: invalid digit found in string")},
      {"0x0x1", std::string("0x0x1: invalid digit found in string")},
      {"-1", std::string("-1: invalid digit found in string")},
      {"54 C", std::string("54 C: invalid digit found in string")},
      {"10000", std::string("10000: number too large to fit in target type")},
      {"10000g", std::string("10000g: number too large to fit in target type")},
      {"1000g", std::string("1000g: invalid digit found in string")},
      {"ffffffffffffffffffff",
       std::string("ffffffffffffffffffff: number too large to fit in target type")},
  };
  for (const Case& c : cases) {
    auto r = parse_hex_u16(c.text);
    if (std::holds_alternative<std::uint16_t>(c.result)) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, std::get<std::uint16_t>(c.result)) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), std::get<std::string>(c.result)) << c.text;
    }
  }
}

// Each refusal, made by one change to a valid profile, in the order the checks run: a profile
// broken in two ways gets the earlier message.
TEST(DescriptorSetTest, RefusalsInOrder) {
  const json base = json::parse(read_fixture("composite.json"));
  using Edit = std::function<void(json&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string message;
  };
  auto usb = [](json& p) -> json& { return p["usbConfiguration"]; };
  const std::string config = base["usbConfiguration"]["configurationDescriptor"];
  const Case cases[] = {
      {"not JSON", [](json& p) { p = "x"; },
       "JSON: invalid type: string \"x\", expected struct RawProfile at line 1 column 1"},
      {"no configuration", [](json& p) { p.erase("usbConfiguration"); },
       "'test-composite' has no usbConfiguration"},
      {"null configuration", [](json& p) { p["usbConfiguration"] = nullptr; },
       "'test-composite' has no usbConfiguration"},
      {"Microsoft OS", [&](json& p) { usb(p)["microsoftOs"] = json::object(); },
       "Microsoft OS descriptors aren't supported"},
      {"odd device hex", [&](json& p) { usb(p)["deviceDescriptor"] = "12 01 0"; },
       "deviceDescriptor: odd number of hex digits"},
      {"odd configuration hex", [&](json& p) { usb(p)["configurationDescriptor"] = "1"; },
       "configurationDescriptor: odd number of hex digits"},
      {"odd other-speed hex", [&](json& p) { usb(p)["otherSpeedConfigurationDescriptor"] = "1"; },
       "otherSpeedConfigurationDescriptor: odd number of hex digits"},
      {"odd report hex", [](json& p) { p["descriptor"] = "05 0"; },
       "descriptor: odd number of hex digits"},
      {"short device", [&](json& p) { usb(p)["deviceDescriptor"] = "12 01"; },
       "deviceDescriptor is not an 18-byte device descriptor"},
      {"device type",
       [&](json& p) {
         usb(p)["deviceDescriptor"] = "12 02 00 02 00 00 00 40 4C 05 E6 0C 00 01 01 02 00 01";
       },
       "deviceDescriptor is not an 18-byte device descriptor"},
      {"vid", [](json& p) { p["vid"] = "0x"; }, "0x: cannot parse integer from empty string"},
      {"pid", [](json& p) { p["pid"] = "12345"; }, "12345: number too large to fit in target type"},
      {"id mismatch", [](json& p) { p["pid"] = " 0x0ce7"; },
       "deviceDescriptor 054C:0CE6 doesn't match the profile's 0x054C: 0x0ce7"},
      {"no header",
       [&](json& p) { usb(p)["configurationDescriptor"] = "09 04 00 00 00 00 00 00 00"; },
       "configurationDescriptor doesn't start with a configuration header"},
      {"eight bytes",
       [&](json& p) { usb(p)["configurationDescriptor"] = "09 02 08 00 00 01 00 00"; },
       "configurationDescriptor doesn't start with a configuration header"},
      {"total length", [&](json& p) { usb(p)["configurationDescriptor"] = config + " 00"; },
       "configurationDescriptor wTotalLength 109 != its 110 bytes"},
      {"runs past the end",
       [&](json& p) { usb(p)["configurationDescriptor"] = "09 02 0C 00 00 01 00 00 00 05 24 01"; },
       "configurationDescriptor is malformed at offset 9"},
      {"zero length",
       [&](json& p) { usb(p)["configurationDescriptor"] = "09 02 0B 00 00 01 00 00 00 00 24"; },
       "configurationDescriptor is malformed at offset 9"},
      {"interface count",
       [&](json& p) {
         std::string c = config;
         c[13] = '3';  // bNumInterfaces 4 -> 3
         usb(p)["configurationDescriptor"] = c;
       },
       "configurationDescriptor declares 3 interfaces but holds 4"},
      {"no HID",
       [&](json& p) {
         usb(p)["configurationDescriptor"] =
             "09 02 12 00 01 01 00 00 00 09 04 00 00 00 03 00 00 00";
       },
       "configurationDescriptor has no HID interface"},
      {"two HID",
       [&](json& p) {
         usb(p)["configurationDescriptor"] =
             "09 02 24 00 01 01 00 00 00 09 04 00 00 00 03 00 00 00 09 21 11 01 00 01 22 18 00"
             " 09 21 11 01 00 01 22 18 00";
       },
       "more than one HID interface isn't supported"},
      {"report length", [](json& p) { p["descriptor"] = std::string(p["descriptor"]) + " C0"; },
       "HID class descriptor declares a 24-byte report descriptor; the profile's is 25 bytes"},
      {"absent endpoint",
       [&](json& p) {
         usb(p)["interfaces"][3]["altSettings"][0]["endpoints"][0]["address"] = 0x85;
       },
       "spec endpoint 0x85 is absent from the configuration blob"},
      {"transfer type",
       [&](json& p) {
         usb(p)["interfaces"][3]["altSettings"][0]["endpoints"][0]["transferType"] = "Interrupt";
       },
       "endpoint 0x84: unknown transfer type Interrupt"},
      {"type disagrees",
       [&](json& p) {
         usb(p)["interfaces"][3]["altSettings"][0]["endpoints"][0]["transferType"] = "bulk";
       },
       "spec endpoint 0x84 disagrees with the blob"},
      {"packet size disagrees",
       [&](json& p) {
         usb(p)["interfaces"][1]["altSettings"][1]["endpoints"][0]["maxPacketSize"] = 384;
       },
       "spec endpoint 0x01 disagrees with the blob"},
      {"interval disagrees",
       [&](json& p) { usb(p)["interfaces"][3]["altSettings"][0]["endpoints"][1]["interval"] = 4; },
       "spec endpoint 0x03 disagrees with the blob"},
      {"stream on a HID interface",
       [&](json& p) {
         usb(p)["interfaces"][3]["altSettings"][0]["audioStream"] =
             json{{"channels", 2}, {"bitsPerSample", 16}, {"sampleRateHz", 48000}};
       },
       "interface 3 (hid) declares an audio stream"},
  };
  for (const Case& c : cases) {
    json p = base;
    c.edit(p);
    auto set = DescriptorSet::from_profile(p.dump(), "S");
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace tavix::usbip
