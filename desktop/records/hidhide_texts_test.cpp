/*
 * Checks the JSON readers for the device inventory, the recovery rule lists and the installer map.
 * Each test first reads a text that mixes the accepted forms, then compares the exact messages for
 * refused ones, position included. The inventory and the installer map are also written out and
 * read again, which ties the writers to the readers.
 */
#include "desktop/records/hidhide_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace pivora::desktop {
namespace {

// A successful read gives an empty string, which matches none of the expected messages, so a text
// accepted by mistake fails the comparison.
template <class T>
std::string failure(const std::expected<T, std::string>& read) {
  return read ? std::string() : read.error();
}

TEST(HidHideTexts, Inventory) {
  // The first group mixes three device forms: an object, an array that stops after its first
  // member, and an empty object. The unknown "vendor" and "serial" are skipped, and so is
  // "DeviceInstancePath", whose capital D makes it a different key. The second group is itself an
  // array.
  auto inventory = read_inventory(R"([
    {"friendlyName": "Pad", "vendor": {"id": [1, 2]}, "devices": [
      {"deviceInstancePath": "HID\\VID_054C", "present": true, "serial": "x",
       "DeviceInstancePath": "ignored", "baseContainerDeviceCount": 2},
      [true],
      {}
    ]},
    ["Empty", []]
  ])");
  ASSERT_TRUE(inventory) << inventory.error();
  ASSERT_EQ(inventory->size(), 2u);
  const InventoryGroup& pad = (*inventory)[0];
  EXPECT_EQ(pad.friendly_name, "Pad");
  ASSERT_EQ(pad.devices.size(), 3u);
  EXPECT_EQ(pad.devices[0].device_instance_path, "HID\\VID_054C");
  EXPECT_TRUE(pad.devices[0].present);
  EXPECT_EQ(pad.devices[0].base_container_device_count, 2u);
  EXPECT_TRUE(pad.devices[1].present);
  EXPECT_EQ(pad.devices[2], InventoryDevice{});
  EXPECT_TRUE((*inventory)[1].devices.empty());
  // The written text need not equal the input, since skipped keys are gone and arrays may come
  // back as objects; only the records must match.
  auto again = read_inventory(serialize_inventory_json(*inventory));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *inventory);
  EXPECT_TRUE(read_inventory(" [] ")->empty());

  // The column tells which part was refused. A missing key points at the opening brace of its
  // record (column 2), a repeated key at its second occurrence (column 49), and a bad number at
  // the number itself (column 61). Nine elements for the eight device members are reported at the
  // start of the array. The last row shows that the value of a skipped key must still be
  // well-formed JSON.
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"friendlyName":"a"}])", "missing field `devices` at line 1 column 2"},
      {R"([{}])", "missing field `friendlyName` at line 1 column 2"},
      {R"([["a"]])", "invalid length 1, expected struct InventoryGroup with 2 elements at line 1 column 2"},
      {R"([1])", "invalid type: integer `1`, expected struct InventoryGroup at line 1 column 2"},
      {R"([{"friendlyName":"a","devices":{}}])",
       "invalid type: map, expected a sequence at line 1 column 32"},
      {R"([{"friendlyName":"a","devices":[null]}])",
       "invalid type: null, expected struct InventoryDevice at line 1 column 33"},
      {R"([{"friendlyName":"a","devices":[{"description":null}]}])",
       "invalid type: null, expected a string at line 1 column 48"},
      {R"([{"friendlyName":"a","devices":[{"present":true,"present":false}]}])",
       "duplicate field `present` at line 1 column 49"},
      {R"([{"friendlyName":"a","devices":[{"baseContainerDeviceCount":-1}]}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 61"},
      {R"([{"friendlyName":"a","devices":[{"baseContainerDeviceCount":4294967296}]}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 61"},
      {R"([{"friendlyName":"a","devices":[{"baseContainerDeviceCount":2.5}]}])",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 61"},
      {R"([{"friendlyName":"a","devices":[[true,true,"","","","","",0,1]]}])",
       "trailing characters at line 1 column 33"},
      {R"([] x)", "trailing characters at line 1 column 4"},
      {R"([{"friendlyName":"a","devices":[{"x":[}]}])", "expected value at line 1 column 39"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(failure(read_inventory(input)), message) << input;
  }
}

TEST(HidHideTexts, RecoveryRuleLists) {
  // The name "b" comes twice: the later list replaces the earlier one instead of joining it, and
  // the map holds two entries with "a" first.
  auto groups = read_text_list_map(R"({"b": ["x"], "a": [], "b": ["y"]})");
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ(groups->begin()->first, "a");
  EXPECT_EQ(groups->at("b"), std::vector<std::string>{"y"});
  EXPECT_EQ(failure(read_text_list(R"(["x", 1])")),
            "invalid type: integer `1`, expected a string at line 1 column 7");
  EXPECT_EQ(failure(read_text_list("{}")), "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(failure(read_text_list_map("[]")), "invalid type: sequence, expected a map at line 1 column 1");
  EXPECT_EQ(failure(read_text_list(" ")), "EOF while parsing a value at line 1 column 2");
  // With 127 levels the depth is still allowed, so the refusal is about the second bracket, which
  // stands where a string belongs. One level more fails on the depth instead.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(failure(read_text_list(deep)), "invalid type: sequence, expected a string at line 1 column 2");
  deep = std::string(128, '[');
  EXPECT_TRUE(failure(read_text_list(deep)).starts_with("recursion limit exceeded"))
      << failure(read_text_list(deep));
}

TEST(HidHideTexts, InstallerManifest) {
  // A repeated installer name keeps its later entry, so "vigem" ends with vigem.exe. The size of
  // "hidhide" is the largest 64-bit unsigned value and must come through without loss.
  auto installers = read_installer_map(R"({
    "vigem": {"file": "old.exe", "sha256": "00", "size": 1},
    "usbip": ["usbip.exe", "ab", 7],
    "hidhide": {"version": "1.5", "url": "https://x", "releaseUrl": "", "sourceUrl": "",
                "license": "MIT", "licenseFile": "l.txt", "file": "hh.exe",
                "sha256": "cd", "size": 18446744073709551615},
    "vigem": {"file": "vigem.exe", "sha256": "ef", "size": 2}
  })");
  ASSERT_TRUE(installers) << installers.error();
  ASSERT_EQ(installers->size(), 3u);
  EXPECT_EQ(installers->begin()->first, "hidhide");
  EXPECT_EQ(installers->at("hidhide").size, 18446744073709551615ull);
  EXPECT_EQ(installers->at("usbip"), (Installer{"usbip.exe", "ab", 7}));
  EXPECT_EQ(installers->at("vigem").file, "vigem.exe");
  auto again = read_installer_map(serialize_installer_map_json(*installers));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *installers);
  EXPECT_TRUE(read_installer_map("{}")->empty());

  // Inside one installer a repeated key is an error, unlike a repeated name in the map around it.
  // The size takes neither a negative, a fraction nor a boolean.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"a":{"file":"f","sha256":"s"}})", "missing field `size` at line 1 column 6"},
      {R"({"a":{"sha256":"s"}})", "missing field `file` at line 1 column 6"},
      {R"({"a":{"file":"f","file":"g"}})", "duplicate field `file` at line 1 column 18"},
      {R"({"a":{"file":"f","sha256":"s","size":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 38"},
      {R"({"a":{"file":"f","sha256":"s","size":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
      {R"({"a":{"file":"f","sha256":"s","size":true}})",
       "invalid type: boolean `true`, expected u64 at line 1 column 38"},
      {R"({"a":["f"]})", "invalid length 1, expected struct Installer with 3 elements at line 1 column 6"},
      {R"({"a":"f"})", "invalid type: string \"f\", expected struct Installer at line 1 column 6"},
      {R"(null)", "invalid type: null, expected a map at line 1 column 1"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(failure(read_installer_map(input)), message) << input;
  }
}

}  // namespace
}  // namespace pivora::desktop
