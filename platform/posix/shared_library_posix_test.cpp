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

TEST(SharedLibrary, TellsTheFileItLoadedByPathOrBySearch) {
  auto by_path = load_shared_library(PIVORA_SDL3_STUB_PATH);
  ASSERT_TRUE(by_path.has_value()) << by_path.error();
  const auto file = (*by_path)->file();
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(std::filesystem::equivalent(*file, PIVORA_SDL3_STUB_PATH)) << *file;

  // A library of the C library, on every system's search path.
  auto by_name = load_shared_library("libresolv.so.2");
  ASSERT_TRUE(by_name.has_value()) << by_name.error();
  const auto found = (*by_name)->file();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->is_absolute()) << *found;
  EXPECT_EQ(found->filename(), "libresolv.so.2");
  EXPECT_TRUE((*by_name)->symbol("__b64_ntop").has_value());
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
