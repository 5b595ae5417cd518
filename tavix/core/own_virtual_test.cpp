#include "tavix/core/own_virtual.h"

#include <gtest/gtest.h>

namespace tavix::core {
namespace {

TEST(OwnVirtual, SerialForm) {
  const std::pair<const char*, bool> cases[] = {
      {"TV000000000000", true},
      {"TV0123456789AB", true},
      {"TVFFFFFFFFFFFF", true},
      {"TV00000000000a", false},   // lowercase hex
      {"TV00000000000", false},    // 13 characters
      {"TV0000000000000", false},  // 15 characters
      {"TW000000000000", false},
      {"tv000000000000", false},
      {"TV00000G000000", false},
      {"TV00000 000000", false},
      {"", false},
  };
  for (const auto& [serial, own] : cases) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(is_own_virtual_serial(serial), own);
  }
  EXPECT_FALSE(
      is_own_virtual_serial(std::string_view("TV000000\0"
                                             "00000",
                                             14)));
}

}  // namespace
}  // namespace tavix::core
