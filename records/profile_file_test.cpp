/*
 * Checks read_text_file, write_file_atomic and is_valid_utf8 against real files in a temporary
 * folder that is made afresh for each test. The fixture creates and removes that folder, while its
 * helpers supply input files and count what is left. Failed reads are checked by their exact
 * message or their error code, and good ones by content. The write tests also look at the folder
 * afterwards, since a replaced file must leave no second entry beside it.
 */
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
    // The folder name joins the run's seed to the test's name and can recur, so whatever an
    // interrupted run left is removed before the folder is created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // FailedWriteKeepsTheOldFile takes write permission away, and without it the folder's entries
  // could not be deleted, so it is given back first. The error_code overloads keep a failed
  // clean-up from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Any folder named in `name` must exist already, as the stream creates none. The temporary
  // stream closes at the end of its statement, so the bytes are written out before the path is
  // returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Counts direct children only; a subfolder counts as one, whatever it holds.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

// The bytes read, at most one past the limit, are tested as UTF-8 before the size: a longer
// file whose read ends inside a character, even a character that would be whole past the
// bound, is not text; a longer file whose read ends on a whole character is too long.
TEST_F(ProfileFileTest, TestsTheBytesReadAsUtf8BeforeTheSize) {
  const std::string kTooLong = "File exceeds 512 KB";
  const std::string kNotText = "stream did not contain valid UTF-8";
  const auto ascii = [](std::size_t n) { return std::string(n, 'a'); };
  // With limit L, up to L + 1 bytes are read. L - 1 letters and a three-byte character put two of
  // its bytes in that range, so the text is cut and invalid; L - 2 letters and the same character
  // end exactly at L + 1, so the text is valid but too long.
  const std::size_t limit = kProfileSizeLimit;
  const struct {
    const char* what;
    std::string bytes;
    std::string error;  // empty: read whole
  } cases[] = {
      {"ASCII at the limit", ascii(limit), ""},
      {"a character ending at the limit", ascii(limit - 3) + "中", ""},
      {"ASCII over the limit", ascii(600'000), kTooLong},
      {"the bound cuts a three-byte character after its lead byte",
       ascii(limit - 1) + "中" + ascii(1000), kNotText},
      {"the bound cuts a four-byte character after its third byte",
       ascii(limit - 2) + "😀" + ascii(1000), kNotText},
      {"the bound falls on a two-byte character's lead byte", ascii(limit) + "é", kNotText},
      {"the bound falls on a four-byte character's lead byte", ascii(limit) + "😀", kNotText},
      {"the bound ends a two-byte character", ascii(limit - 1) + "é" + ascii(1000), kTooLong},
      {"the bound ends a three-byte character", ascii(limit - 2) + "中", kTooLong},
      {"a bad byte early in a longer file", "a\xff" + ascii(600'000), kNotText},
      {"bad bytes only, longer", std::string(600'000, '\xff'), kNotText},
      {"a bad byte past the bound is never read", ascii(limit + 1) + "\xff", kTooLong},
      {"a bad byte in a short file", "name = \"\xff\"", kNotText},
  };
  for (const auto& c : cases) {
    // The same file is truncated and rewritten for each case, so a long case leaves no tail behind
    // a short one.
    const auto read = read_text_file(write("case.toml", c.bytes));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().message;
      EXPECT_EQ(*read, c.bytes) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().message, c.error) << c.what;
      EXPECT_EQ(read.error().code,
                std::make_error_code(c.error == kTooLong ? std::errc::file_too_large
                                                         : std::errc::illegal_byte_sequence))
          << c.what;
    }
  }

  auto missing = read_text_file(dir_ / "none.toml");
  ASSERT_FALSE(missing);
  // Comparing with an errc goes through the portable error condition, so the system's own code for
  // a missing file matches.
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
  // This target is an ordinary file in the same folder, so the refusal comes from the link itself
  // and not from where it leads.
  fs::create_symlink(dir_ / "profiles" / "inside.toml", dir_ / "profiles" / "inside-link.toml");
  // The target never exists, yet the expected kind is still a symbolic link and not a missing
  // file.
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
    // The outer result is empty if the reader did not return in time; the inner one is the read's
    // own outcome.
    const auto read = platform::testing::returns_within([&] { return read_text_file(path); }, path);
    ASSERT_TRUE(read) << c.name << " held the reader";
    ASSERT_FALSE(*read) << c.name;
    EXPECT_EQ(read->error().message,
              path.string() + ": Not a regular file (" + std::string(c.kind) + ")");
  }
}

TEST_F(ProfileFileTest, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain 中文 😀"));
  // The two bytes would decode to 0x2F, a slash, which has to be written as one byte.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  // These bytes would decode to U+D800, the first surrogate.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));          // cut short
}

TEST_F(ProfileFileTest, WriteReplacesAtomicallyAndLeavesNothingBehind) {
  fs::path target = dir_ / "nested" / "deeper" / "p.toml";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(read_text_file(target).value(), "second");
  // One entry after two writes shows that the second took the first one's place and that no
  // temporary file stayed behind.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(target.parent_path()),
                                                   fs::directory_iterator())),
            1u);

  // A bare file name has an empty parent path, which is refused instead of being taken as the
  // current folder.
  auto no_parent = write_file_atomic("p.toml", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "Missing parent directory");
}

TEST_F(ProfileFileTest, FailedWriteKeepsTheOldFile) {
  fs::path target = write("p.toml", "old");
  // Without write permission no entry can be added or renamed here, though p.toml itself could
  // still be overwritten in place. The write must therefore fail, which an in-place overwrite
  // would not.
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
