#include "hiding/instance_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace pivora::hiding {
namespace {

TEST(InstanceIds, VirtualInstances) {
  const struct {
    std::string id;
    bool is_virtual;
  } cases[] = {
      {"SWD\\HIDMAESTRO\\TV0123456789AB", true},
      {"swd\\anything", true},
      {"ROOT\\SYSTEM\\0001", true},
      {"root\\hidmaestroxusb\\0000", true},
      {"ROOT\\ACPI_HAL\\0000", false},
      {"HID\\VID_045E&PID_028E&IG_00\\vigem&1", true},
      {"USB\\VID_1234&PID_5678\\ViGEm&2", true},
      {"HID\\HIDCLASS\\1&2", true},
      {"USB\\VID_054C&PID_0CE6\\TV0123456789AB", true},
      {"USB\\VID_054C&PID_0CE6\\tv0123456789ab", true},
      {"USB\\VID_054C&PID_0CE6\\TV0123", false},
      {"USB\\VID_054C&PID_0CE6\\TV0123456789AG", false},
      {"USB\\VID_054C&PID_0CE6\\TV0123456789ABC", false},
      {"USB\\", false},
      {"HID\\VID_054C&PID_0CE6&MI_03\\7&1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_virtual_instance(c.id), c.is_virtual) << c.id;
}

TEST(InstanceIds, HideableInstances) {
  const struct {
    std::string id;
    bool hideable;
  } cases[] = {
      {"HID\\VID_054C&PID_0CE6&MI_03\\7&1", true},
      {"usb\\vid_054c&pid_0ce6\\5&2", true},
      {"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\8&1", true},
      {"BTHLE\\DEV_0123456789AB\\7&1", false},
      {"USB\\ROOT_HUB30\\4&3", false},
      {"HID\\", true},
      {"HID", false},
      {"HID\\" + std::string(252, 'A'), true},
      {"HID\\" + std::string(253, 'A'), false},
      {"HID\\A\nB", false},
      {"HID\\A\rB", false},
      {std::string("HID\\A\0B", 7), false},
      {"SWD\\HIDMAESTRO\\1", false},
      {"HID\\VID_045E&PID_028E&IG_00\\vigem&1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hideable_instance(c.id), c.hideable) << c.id;
}

TEST(InstanceIds, CaseInsensitiveComparisonsAreAsciiOnly) {
  EXPECT_TRUE(same_id("usb\\VID_1", "USB\\vid_1"));
  EXPECT_FALSE(same_id("USB\\VID_1", "USB\\VID_12"));
  EXPECT_FALSE(same_id("\xC3\xA9", "\xC3\x89"));  // é and É differ outside ASCII
  EXPECT_TRUE(contains_ci("abc&ig_00", "&IG_"));
  EXPECT_TRUE(starts_with_ci("bthenum\\dev_1", "BTHENUM\\DEV_"));
}

}  // namespace
}  // namespace pivora::hiding
