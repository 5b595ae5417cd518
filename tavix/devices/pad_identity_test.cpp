#include "tavix/devices/pad_identity.h"

#include <gtest/gtest.h>

namespace tavix::devices {
namespace {

TEST(PadIdentity, KindFromIdsThenName) {
  struct Case {
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    const char* name;
    PadKind kind;
  };
  const Case cases[] = {
      {0x054C, 0x0CE6, "Wireless Controller", PadKind::DualSense},
      {std::nullopt, std::nullopt, "Wireless Controller", PadKind::Generic},
      {std::nullopt, std::nullopt, "Sony Wireless Controller", PadKind::Ds4},
      {0x054C, 0x09CC, "", PadKind::Ds4},
      {0x054C, 0x1234, "DualSense Edge", PadKind::DualSense},  // other Sony: by name
      {0x054C, 0x1234, "", PadKind::Generic},
      {0x057E, std::nullopt, "", PadKind::SwitchPro},
      {0x057E, 0x2009, "", PadKind::SwitchPro},
      {0x057E, 0x2066, "", PadKind::JoyCon2Right},
      {0x057E, 0x2071, "", PadKind::JoyCon2Left},
      {0x045E, 0x0B13, "", PadKind::XInput},
      {0x045E, std::nullopt, "", PadKind::Generic},
      {0x1234, 0x0001, "Pro Controller", PadKind::SwitchPro},
      {std::nullopt, std::nullopt, "MICROSOFT pad", PadKind::XInput},
      {std::nullopt, std::nullopt, "DUALSHOCK 4", PadKind::Ds4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_pad(c.vendor, c.product, c.name), c.kind) << c.name;
  }
  EXPECT_EQ(pad_kind_text(PadKind::JoyCon2Left), "joycon2_l");
  EXPECT_EQ(pad_kind_text(PadKind::SwitchPro), "switch_pro");
}

TEST(PadIdentity, KeysAndHidMaestroPads) {
  EXPECT_EQ(pad_key_from_serial("A0:B1:C2:D3:E4:F5"), "a0b1c2d3e4f5");
  EXPECT_EQ(pad_key_from_serial(":::"), std::nullopt);
  EXPECT_EQ(pad_key_from_serial(""), std::nullopt);
  EXPECT_EQ(pad_key_from_serial("\xC3\xA9x-1"), "x1");
  EXPECT_TRUE(is_hidmaestro_pad(0x045E, 0x02FF, ""));
  EXPECT_TRUE(is_hidmaestro_pad(1, 2, "a HiDmAeStRo pad"));
  EXPECT_FALSE(is_hidmaestro_pad(0x045E, 0x028E, "Xbox"));
}

}  // namespace
}  // namespace tavix::devices
