#include "tavix/hidmaestro/registry.h"

#include <gtest/gtest.h>

#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"

namespace tavix::hidmaestro {
namespace {

namespace platform = pivora::platform;
using Bytes = std::vector<std::uint8_t>;

TEST(RegistryLayer, ReadRules) {
  platform::testing::ScratchDir dir("registry_layer");
  platform::testing::Elevated elevated;
  auto reg = platform::open_registry(dir.context());
  const std::string k = "SOFTWARE\\T";
  struct Value {
    const char* name;
    platform::RegType type;
    Bytes data;
  };
  const Value values[] = {
      {"dword", platform::RegType::Dword, {1, 2, 3, 4}},
      {"short", platform::RegType::Dword, {1, 2}},
      {"sz", platform::RegType::Sz, {'a', 0, 'b', 0, 0, 0, 'c', 0}},
      {"unterminated", platform::RegType::Sz, {'a', 0, 'b', 0}},
      {"lone", platform::RegType::Sz, {0x00, 0xD8, 'x', 0, 0, 0}},
      {"empty", platform::RegType::Sz, {}},
      {"expand", platform::RegType::ExpandSz, {'a', 0, 0, 0}},
      {"multi", platform::RegType::MultiSz, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
  };
  for (const Value& v : values) ASSERT_EQ(reg->set_value(k, v.name, {v.type, v.data}), 0u);
  EXPECT_EQ(read_dword(*reg, k, "dword"), 0x04030201u);
  EXPECT_EQ(read_dword(*reg, k, "short"), std::nullopt);
  EXPECT_EQ(read_dword(*reg, k, "sz"), std::nullopt);  // another type
  EXPECT_EQ(read_string(*reg, k, "sz"), "ab");         // up to the first NUL
  EXPECT_EQ(read_string(*reg, k, "unterminated"), "ab");
  EXPECT_EQ(read_string(*reg, k, "lone"), "\xEF\xBF\xBDx");
  EXPECT_EQ(read_string(*reg, k, "empty"), std::nullopt);
  EXPECT_EQ(read_string(*reg, k, "expand"), std::nullopt);
  EXPECT_EQ(read_string(*reg, k, "missing"), std::nullopt);
  EXPECT_EQ(read_multi_string(*reg, k, "multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_string(*reg, "SOFTWARE\\Nothing", "sz"), std::nullopt);
  EXPECT_EQ(list_subkeys(*reg, "SOFTWARE"), std::vector<std::string>{"T"});
  EXPECT_EQ(list_subkeys(*reg, "SOFTWARE\\Nothing"), std::nullopt);
  // Written forms: strings with their NUL, numbers little-endian, binary as given.
  ASSERT_TRUE(write_string(*reg, k, "w", "\xE4\xB8\xAD"));
  EXPECT_EQ(reg->query_value(k, "w")->data, (Bytes{0x2D, 0x4E, 0, 0}));
  ASSERT_TRUE(write_qword(*reg, k, "q", 0x0102030405060708ull));
  EXPECT_EQ(reg->query_value(k, "q")->data, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  ASSERT_TRUE(write_binary(*reg, k, "b", Bytes{}));
  EXPECT_EQ(reg->query_value(k, "b")->type, platform::RegType::Binary);
}

}  // namespace
}  // namespace tavix::hidmaestro
