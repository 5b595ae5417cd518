// Named mutexes of the user's session as file locks: the lock file lives in the user's runtime
// directory, and a held flock is what makes the object "exist". The kernel drops the lock with
// the last descriptor, so a process that is killed can never leave the object behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pivora/platform/shared_objects.h"

namespace pivora::platform {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

// A directory that only this user may enter: created with mode 0700, or an existing one that is
// a real directory (no symbolic link), owned by this user and closed to everyone else. Anything
// else could let another user hold or fake the lock.
std::expected<void, std::string> private_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(path + ": " + system_text(errno));
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(path + ": " + system_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(path + ": not a private directory of this user");
  }
  return {};
}

std::expected<std::string, std::string> runtime_directory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = std::string(xdg) + "/pivora";
  } else {
    base = "/tmp/pivora-" + std::to_string(::getuid());
  }
  if (auto made = private_directory(base); !made) return std::unexpected(made.error());
  return base;
}

// "Local\PivoraOutput" -> "Local_PivoraOutput": any byte outside a plain file-name alphabet
// becomes '_', so no name can reach outside the directory.
std::string file_name_of(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    out.push_back(plain ? c : '_');
  }
  return "mutex-" + out + ".lock";
}

class FileLockMutex final : public NamedMutexHandle {
 public:
  explicit FileLockMutex(int fd) : fd_(fd) {}
  ~FileLockMutex() override { ::close(fd_); }
  FileLockMutex(const FileLockMutex&) = delete;
  FileLockMutex& operator=(const FileLockMutex&) = delete;

 private:
  int fd_;
};

}  // namespace

std::expected<CreatedMutex, std::string> create_named_mutex(std::string_view name) {
  auto dir = runtime_directory();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/" + file_name_of(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(path + ": " + system_text(errno));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return CreatedMutex{std::make_unique<FileLockMutex>(fd), false};
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return CreatedMutex{std::make_unique<FileLockMutex>(fd), true};
    const int e = errno;
    ::close(fd);
    return std::unexpected(path + ": " + system_text(e));
  }
}

}  // namespace pivora::platform
