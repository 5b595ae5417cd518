/*
 * Runs the file functions against real files, folders, links, a pipe and a socket in the system's
 * temporary directory. Most tests make a fresh folder with make_temporary_directory, which is
 * itself under test, and remove it at the end. Error codes convert to true when they hold an
 * error, so EXPECT_FALSE on a flush means that it succeeded. Where the exact error matters, it is
 * compared with a std::errc value or with not_regular_file.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "pivora/platform/files.h"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, FlushedFileKeepsItsBytesAndDirectoriesFlush) {
  const fs::path dir = fs::temp_directory_path() / "pivora-files-test";
  fs::create_directories(dir);
  const fs::path file = dir / "data.bin";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_GE(std::fputs("saved", f), 0);
  // The flush happens while the stream is still open, which it needs for both its buffer and its
  // descriptor.
  EXPECT_FALSE(flush_file_to_disk(f));
  std::fclose(f);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved");
  EXPECT_FALSE(flush_directory_to_disk(dir));
  fs::remove_all(dir);
}

TEST(Files, MissingDirectoryIsAnError) {
  EXPECT_EQ(flush_directory_to_disk("/nonexistent/pivora-no-such-dir"),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(Files, RemovingTakesFilesButNeverDirectories) {
  const auto dir = make_temporary_directory("pivora-files-test-");
  ASSERT_TRUE(dir);
  std::FILE* file = std::fopen((*dir / "f").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(remove_file(*dir / "f"), std::error_code());
  EXPECT_FALSE(fs::exists(*dir / "f"));
  // Removing a name a second time is an error, so a caller that accepts an absent file has to
  // allow for this code.
  EXPECT_EQ(remove_file(*dir / "f"), std::make_error_code(std::errc::no_such_file_or_directory));
  fs::create_directory(*dir / "d");
  // Just the failure is checked, not its code: Linux answers EISDIR here, where POSIX names EPERM.
  EXPECT_TRUE(remove_file(*dir / "d"));
  EXPECT_TRUE(fs::is_directory(*dir / "d"));
  fs::remove_all(*dir);
}

TEST(Files, TemporaryDirectoriesAreNewPrivateAndNamedByTheirPrefix) {
  const auto a = make_temporary_directory("pivora-files-test-");
  const auto b = make_temporary_directory("pivora-files-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const fs::path& dir : {*a, *b}) {
    EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(dir.filename().string().starts_with("pivora-files-test-")) << dir;
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    fs::remove_all(dir);
  }
  // The slash in the prefix makes the new folder's parent a directory that does not exist, and
  // mkdtemp does not create parents.
  EXPECT_EQ(make_temporary_directory("pivora-no-such-dir/x").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(Files, UniqueDirectoriesAreNewPrivateAndNamedAfterTheirPrefix) {
  const auto parent = make_temporary_directory("pivora-files-test-");
  ASSERT_TRUE(parent);
  const auto first = make_unique_directory(*parent, ".stage-");
  const auto second = make_unique_directory(*parent, ".stage-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& dir : {*first, *second}) {
    EXPECT_EQ(dir.parent_path(), *parent);
    const auto name = dir.filename().string();
    // Seven characters of ".stage-" and the six that mkdtemp fills in, thirteen in all.
    ASSERT_EQ(name.size(), 7u + 6u);
    EXPECT_TRUE(name.starts_with(".stage-"));
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    for (const char c : name.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_EQ(make_unique_directory(*parent / "missing", "x").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  fs::remove_all(*parent);
}

// Covers both modes in turn, then the refusal of a taken name.
TEST(Files, NewFilesAreNeverAnExistingFileOrALink) {
  const auto dir = make_temporary_directory("pivora-files-test-");
  ASSERT_TRUE(dir);
  for (const bool executable : {false, true}) {
    const auto path = *dir / (executable ? "program" : "data");
    auto created = create_new_file(path, executable);
    ASSERT_TRUE(created) << created.error().message();
    std::fputs("x", *created);
    std::fclose(*created);
    const auto perms = fs::status(path).permissions();
    // The checks avoid comparing the whole mode, since the umask may clear bits from it. What must
    // hold is that the owner's execute bit follows the argument and that nobody else may write or
    // execute.
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, executable);
    EXPECT_EQ(perms & (fs::perms::group_exec | fs::perms::others_exec | fs::perms::group_write |
                       fs::perms::others_write),
              fs::perms::none);
    // The file from the first call is still there, so the exclusive create has to fail rather than
    // truncate it.
    EXPECT_EQ(create_new_file(path, executable).error(),
              std::make_error_code(std::errc::file_exists));
  }
  // A link, even a dangling one, is not followed to create its target.
  fs::create_symlink(*dir / "target", *dir / "link");
  // The link's target does not exist, so an open that followed the link would create it; the next
  // check shows that it did not.
  EXPECT_FALSE(create_new_file(*dir / "link", false));
  EXPECT_FALSE(fs::exists(*dir / "target"));
  fs::remove_all(*dir);
}

// Only a regular file opens; whatever else the path names is refused at once and named, a
// named pipe without a writer included (the test would hang here otherwise).
TEST(Files, OnlyARegularFileOpensForReading) {
  const auto dir = make_temporary_directory("pivora-files-test-");
  ASSERT_TRUE(dir);
  // The temporary stream is destroyed at the end of this statement, so the twelve bytes are
  // written and the file is closed before it is opened below.
  std::ofstream(*dir / "data") << "twelve bytes";
  ASSERT_EQ(::mkfifo((*dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(*dir / "folder");
  fs::create_symlink(*dir / "data", *dir / "link");
  fs::create_symlink(*dir / "gone", *dir / "dangling");
  // Binding is enough to make the socket file; nothing has to listen, since opening the path fails
  // either way.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (*dir / "socket").string();
  // Strictly smaller, so that one zero byte of the cleared address remains after the path as its
  // terminator.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  auto opened = open_regular_file(*dir / "data");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->size, 12u);
  // Four bytes longer than the content, so the zeros left after the twelve read bytes end the
  // string compared below.
  char bytes[16] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof(bytes), opened->file.get()), 12u);
  EXPECT_EQ(std::string(bytes), "twelve bytes");

  // "link" leads to a readable regular file and is refused all the same, and "dangling" shows that
  // the link is examined and not its target. "missing" keeps the plain system error, as there is
  // nothing whose kind could be named.
  const struct {
    const char* name;
    std::error_code error;
    const char* message;
  } refused[] = {
      {"pipe", not_regular_file(FileKind::named_pipe), "Not a regular file (named pipe)"},
      {"folder", not_regular_file(FileKind::directory), "Not a regular file (directory)"},
      {"link", not_regular_file(FileKind::symbolic_link), "Not a regular file (symbolic link)"},
      {"dangling", not_regular_file(FileKind::symbolic_link), "Not a regular file (symbolic link)"},
      {"socket", not_regular_file(FileKind::socket), "Not a regular file (socket)"},
      {"missing", std::make_error_code(std::errc::no_such_file_or_directory),
       "No such file or directory"},
  };
  for (const auto& c : refused) {
    const auto result = open_regular_file(*dir / c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  // Unlike the link and the socket, a device opens successfully, so this one is refused by the
  // check on the open descriptor.
  const auto device = open_regular_file("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), not_regular_file(FileKind::device));
  ::close(listener);
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace pivora::platform
