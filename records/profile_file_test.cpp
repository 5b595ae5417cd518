#include "records/profile_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pivora::records {
namespace {

namespace fs = std::filesystem;

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pivora-records-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(ProfileFileTest, ReadsUpToTheLimit) {
  auto exact = read_text_file(write("exact.toml", std::string(kProfileSizeLimit, 'a')));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kProfileSizeLimit);

  auto over = read_text_file(write("over.toml", std::string(600'000, 'a')));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "File exceeds 512 KB");

  // The byte after the limit cuts a three-byte character: the encoding check comes first.
  std::string cut(kProfileSizeLimit - 1, 'a');
  cut += "中";
  auto broken = read_text_file(write("cut.toml", cut));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "stream did not contain valid UTF-8");

  auto invalid = read_text_file(write("bad.toml", "name = \"\xff\""));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "stream did not contain valid UTF-8");

  auto missing = read_text_file(dir_ / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(ProfileFileTest, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain 中文 😀"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));          // cut short
}

TEST_F(ProfileFileTest, WriteReplacesAtomicallyAndLeavesNothingBehind) {
  fs::path target = dir_ / "nested" / "deeper" / "p.toml";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(read_text_file(target).value(), "second");
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(target.parent_path()),
                                                   fs::directory_iterator())),
            1u);

  auto no_parent = write_file_atomic("p.toml", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "Missing parent directory");
}

TEST_F(ProfileFileTest, FailedWriteKeepsTheOldFile) {
  fs::path target = write("p.toml", "old");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  // A privileged user writes anyway; then there is no failure to observe.
  if (std::FILE* probe = std::fopen((dir_ / "probe").c_str(), "wb")) {
    std::fclose(probe);
    GTEST_SKIP() << "directory permissions are not enforced for this user";
  }
  auto result = write_file_atomic(target, "new");
  EXPECT_FALSE(result);
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(read_text_file(target).value(), "old");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace pivora::records
