#include "platform/sim/registry_sim.h"

#include <gtest/gtest.h>

#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

RegValue dword(std::uint32_t v) {
  return {RegType::Dword,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

TEST(RegistrySim, WritesNeedElevation) {
  testing::ScratchDir dir("registry_sim");
  auto reg = open_registry(dir.context());
  EXPECT_EQ(reg->set_value("SOFTWARE\\A", "V", dword(1)), 5u);
  EXPECT_EQ(reg->create_key("SOFTWARE\\A"), 5u);
  EXPECT_EQ(reg->query_value("SOFTWARE\\A", "V").error(), 2u);
  testing::Elevated elevated;
  EXPECT_EQ(reg->set_value("SOFTWARE\\A", "V", dword(1)), 0u);
  EXPECT_EQ(reg->query_value("software\\a", "v").value(), dword(1));
}

TEST(RegistrySim, KeysAndTrees) {
  testing::ScratchDir dir("registry_sim");
  testing::Elevated elevated;
  auto reg = open_registry(dir.context());
  ASSERT_EQ(reg->set_value("S\\Owners\\b\\Controllers\\PV1", "X", dword(1)), 0u);
  ASSERT_EQ(reg->create_key("S\\Owners\\A"), 0u);
  ASSERT_EQ(reg->create_key("S\\Owners\\c"), 0u);
  // Sorted without regard to case, direct children only, parents created on the way.
  EXPECT_EQ(reg->subkeys("S\\Owners").value(), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(reg->subkeys("s\\owners\\B").value(), (std::vector<std::string>{"Controllers"}));
  EXPECT_EQ(reg->subkeys("S\\Nothing").error(), 2u);
  // A value of the same name without regard to case is replaced in place.
  ASSERT_EQ(reg->set_value("S\\Owners\\A", "v", dword(7)), 0u);
  ASSERT_EQ(reg->set_value("S\\Owners\\A", "V", dword(8)), 0u);
  EXPECT_EQ(reg->query_value("S\\Owners\\A", "v").value(), dword(8));
  EXPECT_EQ(reg->query_value("S\\Owners\\A", "w").error(), 2u);
  EXPECT_EQ(reg->delete_tree("S\\OWNERS\\B"), 0u);
  EXPECT_EQ(reg->subkeys("S\\Owners").value(), (std::vector<std::string>{"A", "c"}));
  EXPECT_EQ(reg->delete_tree("S\\Owners\\B"), 2u);
  // A second process sees the same keys.
  EXPECT_EQ(open_registry(dir.context())->query_value("S\\Owners\\A", "V").value(), dword(8));
}

}  // namespace
}  // namespace pivora::platform::sim
