#include "records/profile_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/irregular_files.h"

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

  // The size decides before the bytes are read: a longer file is too long, whatever it holds,
  // even where the limit cuts a character in two.
  std::string cut(kProfileSizeLimit - 1, 'a');
  cut += "中";
  auto broken = read_text_file(write("cut.toml", cut));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "File exceeds 512 KB");
  auto long_and_bad = read_text_file(write("long-bad.toml", std::string(600'000, '\xff')));
  ASSERT_FALSE(long_and_bad);
  EXPECT_EQ(long_and_bad.error().message, "File exceeds 512 KB");

  auto invalid = read_text_file(write("bad.toml", "name = \"\xff\""));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "stream did not contain valid UTF-8");

  auto missing = read_text_file(dir_ / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

// Only a regular file is read. A named pipe with no writer is refused at once instead of holding
// the reader, and a link is not followed out of its folder; the error names the path and what
// it is.
TEST_F(ProfileFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const fs::path secret = write("outside/secret.txt", "password = \"hunter2\"\n");
  fs::create_directories(dir_ / "profiles");
  ASSERT_TRUE(platform::testing::make_named_pipe(dir_ / "profiles" / "pipe.toml"));
  fs::create_directory(dir_ / "profiles" / "folder.toml");
  fs::create_symlink(secret, dir_ / "profiles" / "outside.toml");
  write("profiles/inside.toml", "name = \"x\"");
  fs::create_symlink(dir_ / "profiles" / "inside.toml", dir_ / "profiles" / "inside-link.toml");
  fs::create_symlink(dir_ / "profiles" / "gone.toml", dir_ / "profiles" / "dangling.toml");
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"pipe.toml", "named pipe"},        {"folder.toml", "directory"},
      {"outside.toml", "symbolic link"},  {"inside-link.toml", "symbolic link"},
      {"dangling.toml", "symbolic link"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / "profiles" / c.name;
    const auto read = platform::testing::returns_within([&] { return read_text_file(path); }, path);
    ASSERT_TRUE(read) << c.name << " held the reader";
    ASSERT_FALSE(*read) << c.name;
    EXPECT_EQ(read->error().message,
              path.string() + ": Not a regular file (" + std::string(c.kind) + ")");
  }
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
