#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pivora/platform/shared_library.h"

namespace pivora::platform {
namespace {

TEST(SharedLibrary, LoadsByPathAndResolvesExportedNames) {
  auto lib = load_shared_library(PIVORA_SDL3_STUB_PATH);
  ASSERT_TRUE(lib.has_value()) << lib.error();
  EXPECT_TRUE((*lib)->symbol("SDL_Init").has_value());
  const auto missing = (*lib)->symbol("SDL_NoSuchFunction");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("SDL_NoSuchFunction"), std::string::npos) << missing.error();
}

TEST(SharedLibrary, RefusesWhatIsNotALibrary) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pivora_shared_library_test_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto text = dir / "not_a_library.so";
  std::ofstream(text) << "plain text\n";
  for (const auto& path : {text, dir / "absent.so"}) {
    const auto lib = load_shared_library(path);
    ASSERT_FALSE(lib.has_value()) << path;
    EXPECT_FALSE(lib.error().empty());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pivora::platform
