/*
 * Runs unpack_portable_update on real zip files and looks at both the result and what is left on
 * disk. The archives are built from Python source text: make_zip takes a list of entries and,
 * where needed, a script that alters the finished file to produce headers an ordinary writer would
 * not. The fixture keeps archive and staging base in one scratch folder, and staging_left tells
 * whether a refused archive left a staging folder behind. The last test calls is_enclosed_name
 * directly.
 */
#include "desktop/updates/portable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/updates/testing/update_fixture.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::updates {
namespace {

using testing::make_zip;
using testing::portable_entries;
using testing::read_file;

// Rewrites the declared uncompressed size of the entry `name` in both of its headers.
const std::string kPatchSize =
    "import struct\n"
    "def patch_size(path, name, size):\n"
    "    data = bytearray(open(path, 'rb').read())\n"
    "    i = 0\n"
    "    while True:\n"
    "        i = data.find(b'PK\\x01\\x02', i)\n"
    "        if i < 0: break\n"
    "        n = struct.unpack_from('<H', data, i + 28)[0]\n"
    "        local = struct.unpack_from('<I', data, i + 42)[0]\n"
    "        if bytes(data[i + 46:i + 46 + n]) == name.encode():\n"
    "            struct.pack_into('<I', data, i + 24, size)\n"
    "            struct.pack_into('<I', data, local + 22, size)\n"
    "        i += 4\n"
    "    open(path, 'wb').write(data)\n";

class PortableTest : public ::testing::Test {
 protected:
  std::filesystem::path base() const { return dir_.path() / "base"; }
  std::filesystem::path archive() const { return dir_.path() / "package.zip"; }
  std::expected<StagedDirectory, std::string> unpack() {
    std::filesystem::create_directories(base());
    // The package is a temporary string that lives until this call returns. That is long enough,
    // because the handle coming back holds a path and no view into the bytes.
    return unpack_portable_update(read_file(archive()), base());
  }
  bool staging_left() const {
    // The base folder must exist, or the iterator throws; unpack() creates it.
    for (const auto& item : std::filesystem::directory_iterator(base())) {
      if (item.path().filename().string().starts_with(kStagingPrefix)) return true;
    }
    return false;
  }
  platform::testing::ScratchDir dir_{"portable"};
};

TEST_F(PortableTest, UnpacksACompletePortableCopyAndDeletesItWithItsHandle) {
  make_zip(archive(), portable_entries(", ('docs/Read Me_1.txt', 'hello', 0o100644)"));
  std::filesystem::path unpacked;
  {
    auto staged = unpack();
    ASSERT_TRUE(staged) << staged.error();
    unpacked = staged->path();
    EXPECT_EQ(unpacked.parent_path(), base());
    const auto name = unpacked.filename().string();
    // The prefix has 15 characters, so the full name has 21. This has to hold before substr below,
    // which throws if the name is shorter than the prefix.
    ASSERT_EQ(name.size(), kStagingPrefix.size() + 6);
    for (const char c : name.substr(kStagingPrefix.size())) EXPECT_TRUE(std::isalnum(c)) << name;
    EXPECT_EQ(read_file(unpacked / "Pivora.exe"), "new program");
    EXPECT_EQ(read_file(unpacked / "docs" / "Read Me_1.txt"), "hello");
    using std::filesystem::perms;
    // The owner may run what a Unix host marked executable; no other mode bit is taken over.
    const auto program = std::filesystem::status(unpacked / "Pivora.exe").permissions();
    EXPECT_NE(program & perms::owner_exec, perms::none);
    EXPECT_EQ(program & (perms::group_exec | perms::others_exec | perms::group_write |
                         perms::others_write),
              perms::none);
    const auto dll = std::filesystem::status(unpacked / "resources" / "SDL3.dll").permissions();
    EXPECT_EQ(dll & perms::owner_exec, perms::none);
  }
  // The handle went out of scope with the block above, and its destructor must have removed the
  // folder and its contents.
  EXPECT_FALSE(std::filesystem::exists(unpacked));
}

TEST_F(PortableTest, RefusesArchivesAgainstThePortableRulesWithoutWritingAnything) {
  const std::string unsafe = kUnsafePathPrefix;
  struct Case {
    std::string entries;
    std::string error;
  };
  // Each case but the last three adds entries to an otherwise complete copy, so the refusal comes
  // from the addition. The expected text carries the name in its stored letter case, without a
  // trailing slash. "./Pivora2.exe" and "a/../b" stay below the start and so pass
  // is_enclosed_name; the stricter rule for components refuses them because "." and ".." end in a
  // dot.
  const Case cases[] = {
      {portable_entries(", ('./Pivora2.exe', 'x', 0)"), unsafe + "./Pivora2.exe"},
      {portable_entries(", ('a/../b', 'x', 0)"), unsafe + "a/../b"},
      {portable_entries(", ('../escape', 'x', 0)"), unsafe + "../escape"},
      {portable_entries(", ('/etc/passwd', 'x', 0)"), unsafe + "/etc/passwd"},
      {portable_entries(", ('C:/x', 'x', 0)"), unsafe + "C:/x"},
      {portable_entries(", ('a\\\\b', 'x', 0)"), unsafe + "a\\b"},
      {portable_entries(", ('a//b', 'x', 0)"), unsafe + "a//b"},
      {portable_entries(", ('x.', 'x', 0)"), unsafe + "x."},
      {portable_entries(", ('x ', 'x', 0)"), unsafe + "x "},
      {portable_entries(", ('nul.txt', 'x', 0)"), unsafe + "nul.txt"},
      {portable_entries(", ('com3', 'x', 0)"), unsafe + "com3"},
      {portable_entries(", ('data/LPT1.bin', 'x', 0)"), unsafe + "data/LPT1.bin"},
      {portable_entries(", ('Con .log', 'x', 0)"), unsafe + "Con .log"},
      {portable_entries(", ('a:b', 'x', 0)"), unsafe + "a:b"},
      {portable_entries(", ('\\u00fc.txt', 'x', 0)"), unsafe + "\xc3\xbc.txt"},
      {portable_entries(", ('bad./', '', 0o40755)"), unsafe + "bad."},
      // A Unix symbolic link, even to a harmless name.
      {portable_entries(", ('link', 'Pivora.exe', 0o120777)"), unsafe + "link"},
      // Names that differ only in letter case, and a directory beside a file of its name.
      {portable_entries(", ('Readme.txt', 'a', 0), ('README.TXT', 'b', 0)"), unsafe + "README.TXT"},
      {portable_entries(", ('x', 'a', 0), ('x/', '', 0o40755)"), unsafe + "x"},
      // A required file in another letter case.
      {"[('Pivora.exe', 'p', 0), ('resources/tessel.exe', 'e', 0), "
       "('Resources/SDL3.dll', 's', 0), ('resources/runtime-manifest.json', '{}', 0), "
       "('drivers/manifest.json', '{}', 0)]",
       kIncompleteArchive},
      {"[('Pivora.exe', 'p', 0)]", kIncompleteArchive},
      {"[('resources/', '', 0o40755), ('Pivora.exe/', '', 0o40755), ('resources/tessel.exe', "
       "'e', 0), ('resources/SDL3.dll', 's', 0), ('resources/runtime-manifest.json', '{}', 0), "
       "('drivers/manifest.json', '{}', 0)]",
       kIncompleteArchive},
  };
  // The base folder is shared by all cases, so a staging folder left by one of them would show up
  // in the check at the end of its round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    make_zip(archive(), c.entries);
    const auto staged = unpack();
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), c.error);
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(PortableTest, AcceptsTheNamesTheRulesAllow) {
  // Near misses of the refused names: "COM10" has five characters, "lpt" lacks its digit and
  // "console" merely begins with a reserved word. Blanks and dots are allowed inside a component,
  // just not at its end.
  make_zip(archive(), portable_entries(", ('COM10', 'x', 0), ('console', 'x', 0), "
                                       "('a.b.c-d_e f.txt', 'x', 0), ('lpt', 'x', 0)"));
  EXPECT_TRUE(unpack());
}

TEST_F(PortableTest, CountsEntriesUpToTheLimit) {
  // The complete copy has six entries; the rest are small files.
  for (const std::size_t total : {kMaxArchiveEntries, kMaxArchiveEntries + 1}) {
    SCOPED_TRACE(total);
    // Six entries come from the copy and total - 6 from the range, so the rounds have 4000
    // entries, which is still accepted, and 4001, which is not.
    make_zip(archive(), portable_entries() + " + [('f/%d' % i, '', 0) for i in range(" +
                            std::to_string(total - 6) + ")]");
    const auto staged = unpack();
    if (total == kMaxArchiveEntries) {
      EXPECT_TRUE(staged) << staged.error();
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), kTooManyFiles);
    }
  }
}

TEST_F(PortableTest, BoundsTheDeclaredSizesBeforeExtracting) {
  // The entries of the copy hold 24 bytes; the patched entry declares the rest.
  constexpr std::uint64_t kCopyBytes = 11 + 6 + 3 + 2 + 2;
  for (const std::uint64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // Together with the 24 bytes of the copy, the first round declares exactly 536870912 bytes.
    // The limit itself is allowed, so that round gets past the size check and fails later for
    // another reason. One byte more trips the check.
    const auto declared = kMaxUnpackedBytes - kCopyBytes + extra;
    make_zip(archive(), portable_entries(", ('big.bin', 'b', 0)"),
             kPatchSize + "patch_size(sys.argv[1], 'big.bin', " + std::to_string(declared) + ")\n");
    const auto staged = unpack();
    ASSERT_FALSE(staged);  // the patched entry cannot be read back at its declared size
    if (extra == 0) {
      EXPECT_NE(staged.error(), kArchiveTooLarge);
    } else {
      EXPECT_EQ(staged.error(), kArchiveTooLarge);
    }
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(PortableTest, NeverWritesAnEntryPastItsDeclaredSize) {
  // A stored entry whose content is longer than its headers declare.
  const std::string script = kPatchSize +
                             "with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_STORED) as z:\n"
                             "    z.writestr('long.bin', 'x' * 5000)\n"
                             "patch_size(sys.argv[1], 'long.bin', 10)\n";
  make_zip(archive(), portable_entries(), script);
  const auto staged = unpack();
  ASSERT_FALSE(staged);
  EXPECT_FALSE(staging_left());
}

TEST_F(PortableTest, RefusesANulInAStoredName) {
  // The reader shows the NUL as a blank, which the name rules would allow.
  const std::string script =
      "data = bytearray(open(sys.argv[1], 'rb').read())\n"
      "open(sys.argv[1], 'wb').write(data.replace(b'docs/aQb.txt', b'docs/a\\x00b.txt'))\n";
  // The replacement has the same length as the original, 12 bytes, so offsets in the archive stay
  // valid. It changes the name wherever it is stored, in the local header and in the directory.
  // The expected message shows a blank, as it is built from the name the reader returned.
  make_zip(archive(), portable_entries(", ('docs/aQb.txt', 'x', 0)"), script);
  const auto staged = unpack();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), std::string(kUnsafePathPrefix) + "docs/a b.txt");
  EXPECT_FALSE(staging_left());
}

TEST_F(PortableTest, ReportsTheReadersErrorForSomethingThatIsNotAnArchive) {
  // This test bypasses unpack(), so it has to create the base folder itself; staging_left() could
  // not list it otherwise.
  std::filesystem::create_directories(base());
  const auto staged = unpack_portable_update("not a zip archive", base());
  ASSERT_FALSE(staged);
  EXPECT_FALSE(staged.error().empty());
  EXPECT_FALSE(staging_left());
}

TEST(EnclosedName, RefusesNamesThatLeaveTheirStart) {
  EXPECT_TRUE(is_enclosed_name("a/b/../c"));
  EXPECT_TRUE(is_enclosed_name("a/./b"));
  EXPECT_FALSE(is_enclosed_name("a/../../b"));
  // The length is given explicitly, because a view made from the bare literal would end at the NUL
  // and see just "a".
  EXPECT_FALSE(is_enclosed_name(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_enclosed_name("\\server\\share"));
  // A drive letter without a slash is still refused, since such a path is relative to that drive's
  // current folder and not to the start.
  EXPECT_FALSE(is_enclosed_name("c:file"));
  EXPECT_FALSE(is_enclosed_name(".."));
}

}  // namespace
}  // namespace pivora::desktop::updates
