/*
 * Flushes, removes, creates and opens files through POSIX calls, and hands failures back as error
 * codes instead of throwing them. System failures carry errno in the generic category, while
 * open_regular_file also reports a path of the wrong kind through a category of its own, whose
 * values are FileKind numbers. make_temporary_directory picks the base folder and leaves the
 * creation to make_unique_directory. Where a descriptor has to be closed on a failure path, the
 * error is taken from errno first, because close may overwrite it.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pivora/platform/files.h"

namespace pivora::platform {

// The order matters: fflush moves the stream's buffered bytes into the kernel, and fsync then
// pushes what the kernel holds to the disk. An fsync alone would miss whatever still sits in the
// stream's buffer. The stream stays open and remains the caller's.
std::error_code flush_file_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return {errno, std::generic_category()};
  if (::fsync(::fileno(file)) != 0) return {errno, std::generic_category()};
  return {};
}

// A file's own fsync does not promise that its directory entry is on disk, so a created or renamed
// file needs this call on its folder too.
std::error_code flush_directory_to_disk(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  if (::fsync(fd) != 0) result = {errno, std::generic_category()};
  ::close(fd);
  return result;
}

// Uses unlink because std::remove would also take an empty directory.
std::error_code remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::expected<std::filesystem::path, std::error_code> make_unique_directory(
    const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp draws the six characters from ASCII letters and digits and creates the directory
  // with mode 0700, retrying while a name is taken.
  std::string pattern = (parent / prefix).string() + "XXXXXX";
  // mkdtemp writes the chosen characters over the six X's in place, so it needs a writable buffer,
  // and afterwards pattern holds the real name. The prefix has to be relative, since joining an
  // absolute one would discard the parent.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return std::filesystem::path(pattern);
}

std::expected<std::filesystem::path, std::error_code> make_temporary_directory(
    std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  return make_unique_directory(base, prefix);
}

std::expected<std::FILE*, std::error_code> create_new_file(const std::filesystem::path& path,
                                                           bool owner_executable) {
  // The process umask can still clear bits from this mode: under a umask of 077, 0644 becomes
  // 0600.
  const mode_t mode = owner_executable ? 0744 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // On success the stream owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::error_code(e, std::generic_category()));
  }
  return file;
}

namespace {

// An error of this category carries the FileKind as its number, so callers can compare codes as
// well as print them.
class NotRegularFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "not a regular file"; }
  std::string message(int value) const override {
    switch (static_cast<FileKind>(value)) {
      case FileKind::symbolic_link:
        return "Not a regular file (symbolic link)";
      case FileKind::named_pipe:
        return "Not a regular file (named pipe)";
      case FileKind::directory:
        return "Not a regular file (directory)";
      case FileKind::socket:
        return "Not a regular file (socket)";
      case FileKind::device:
        return "Not a regular file (device)";
      case FileKind::other:
        break;
    }
    return "Not a regular file";
  }
};

// The kind of a mode that is not a regular file's.
FileKind kind_of(mode_t mode) {
  // A link shows up here just from the lstat path, as fstat describes an object that was already
  // opened without following links.
  if (S_ISLNK(mode)) return FileKind::symbolic_link;
  if (S_ISFIFO(mode)) return FileKind::named_pipe;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
  return FileKind::other;
}

}  // namespace

// Error codes compare their categories by address, so all of them must refer to this one static
// object.
const std::error_category& not_regular_file_category() {
  static const NotRegularFileCategory category;
  return category;
}

std::error_code not_regular_file(FileKind kind) {
  return {static_cast<int>(kind), not_regular_file_category()};
}

std::expected<OpenedFile, std::error_code> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a named pipe for reading would wait for a writer. O_NOCTTY: a terminal
  // never becomes the program's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link (ELOOP under O_NOFOLLOW), a socket (ENXIO) or an unreadable directory is named
    // for what it is rather than by the open's error.
    struct stat link {};
    // A missing path skips the lstat and keeps ENOENT. A regular file that could not be opened,
    // for instance for lack of permission, also keeps the error of the open.
    if (err != ENOENT && ::lstat(path.c_str(), &link) == 0 && !S_ISREG(link.st_mode)) {
      return std::unexpected(not_regular_file(kind_of(link.st_mode)));
    }
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  // The check asks the open descriptor, not the path, so it describes the very file that will be
  // read even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular_file(kind_of(st.st_mode)));
  }
  // Reads of a regular file never wait anyway; the stream gets the usual blocking descriptor.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  return OpenedFile{UniqueFile(file), static_cast<std::uintmax_t>(st.st_size)};
}

std::expected<std::string, std::error_code> final_path_nt(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::error_code ec;
  // The link under /proc/self/fd reads as the absolute path of the open file with symbolic links
  // resolved, so the descriptor must stay open until it is read. A result of /home/a/b is returned
  // as \Device\home\a\b.
  const auto resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  ::close(fd);
  if (ec) return std::unexpected(ec);
  std::string out = "\\Device";
  for (const char c : resolved.string()) out.push_back(c == '/' ? '\\' : c);
  return out;
}

}  // namespace pivora::platform
