// Import files: the bytes of a file an open dialog gave, and the preview of a profile text.
#include "desktop/sharing/import_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::sharing {
namespace {

// Each test gets its own fixture object, so chosen_ starts without picks and none carries over
// from another test.
class ImportFileTest : public ::testing::Test {
 protected:
  // A file the user picked in an open dialog.
  std::string picked(const std::string& name, std::string_view bytes) {
    const auto path = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the test reads them. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    chosen_.record(path, platform::ChosenKind::open);
    return path.string();
  }

  platform::testing::ScratchDir dir_{"import_files"};
  context::ChosenPaths chosen_;
};

TEST_F(ImportFileTest, TheWholeFileUpTo512KiB) {
  // 524,288 is 512 * 1024, the largest size accepted; the "y" appended below makes the first size
  // refused.
  const std::string full(524'288, 'x');
  auto whole = read_import_file(chosen_, picked("full.toml", full));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->bytes.size(), full.size());
  EXPECT_EQ(read_import_file(chosen_, picked("over.toml", full + "y")),
            std::unexpected(std::string("配置文件超过 512 KB")));

  auto empty = read_import_file(chosen_, picked("empty.toml", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->serialize_json(), R"({"name":"empty.toml","bytes":[]})");

  // The byte order mark is kept: EF BB BF appears as 239, 187, 191, followed by the four letters
  // of "name".
  auto marked = read_import_file(chosen_, picked("bom.toml", "\xEF\xBB\xBFname"));
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->serialize_json(),
            R"({"name":"bom.toml","bytes":[239,187,191,110,97,109,101]})");
}

TEST_F(ImportFileTest, NamesAsTheyAreOrWithReplacementCharacters) {
  auto wide = read_import_file(chosen_, picked("配置 α.toml", "a"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->name, "配置 α.toml");
  // FF never occurs in valid UTF-8, so one replacement character, EF BF BD, takes its place. The
  // test needs a file system that accepts such a byte in a name.
  auto raw = read_import_file(chosen_, picked("bad\xFF.toml", "a"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->name, "bad\xEF\xBF\xBD.toml");
}

TEST_F(ImportFileTest, OnlyAPathAnOpenDialogGaveIsRead) {
  const auto path = dir_.path() / "secret.toml";
  std::ofstream(path) << "secret";
  EXPECT_EQ(read_import_file(chosen_, path.string()),
            std::unexpected(std::string(context::kPickWithDialog)));
  // A pick in a save dialog gives no right to read, even for the same path.
  chosen_.record(path, platform::ChosenKind::save);
  EXPECT_EQ(read_import_file(chosen_, path.string()),
            std::unexpected(std::string(context::kPickWithDialog)));
  // Not even opened: a path no dialog gave that does not exist fails the same way.
  EXPECT_EQ(read_import_file(chosen_, (dir_.path() / "missing").string()),
            std::unexpected(std::string(context::kPickWithDialog)));

  // Recorded but never created, so this path passes the pick check and fails in fopen, which shows
  // the system's text.
  chosen_.record(dir_.path() / "gone.toml", platform::ChosenKind::open);
  EXPECT_EQ(read_import_file(chosen_, (dir_.path() / "gone.toml").string()),
            std::unexpected(std::string("No such file or directory (os error 2)")));
}

TEST(ProfileImportPreview, NameAndHeaderGame) {
  const std::string body = "schema_version = 1\nname = \"Aim\"\n";
  struct Case {
    std::string text;
    std::optional<std::string> game;
  };
  // A game name of 100 characters is kept and one of 101 is dropped as if there were no header;
  // the profile itself still previews.
  const Case cases[] = {
      {"# Pivora game: \"Halo\"\n" + body, "Halo"},
      {body, std::nullopt},
      {"# Pivora game: \"" + std::string(101, 'g') + "\"\n" + body, std::nullopt},
      {"# Pivora game: \"" + std::string(100, 'g') + "\"\n" + body, std::string(100, 'g')},
  };
  for (const Case& c : cases) {
    auto preview = preview_profile_import(c.text);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(*preview, (ProfileImportPreview{c.game, "Aim"}));
  }
  // A missing game is written as null, with its key still present.
  EXPECT_EQ(preview_profile_import(body)->serialize_json(), R"({"game_name":null,"name":"Aim"})");
  EXPECT_FALSE(preview_profile_import("name = = 1"));
  // The line is valid TOML, but 7.0 is out of range for the field, so it is checking that refuses
  // it, unlike the syntax error above.
  EXPECT_FALSE(preview_profile_import(body + "stick_deadzone = 7.0\n"));
}

}  // namespace
}  // namespace pivora::desktop::sharing
