// Named mutexes of the user's session as file locks: the lock file lives in the user's runtime
// directory, and a held flock is what makes the object "exist". The kernel drops the lock with
// the last descriptor, so a process that is killed can never leave the object behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "pivora/platform/shared_objects.h"
#include "platform/posix/runtime_directory.h"

namespace pivora::platform {
namespace {

std::string mutex_error_text(int error) {
  return std::strerror(error);
}

// "Local\PivoraOutput" -> "Local_PivoraOutput": any byte outside a plain file-name alphabet
// becomes '_', so no name can reach outside the directory.
std::string mutex_file_name(std::string_view name, std::string_view prefix = "mutex-") {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    out.push_back(plain ? c : '_');
  }
  return std::string(prefix) + out + ".lock";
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
  auto dir = posix::runtime_directory();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/" + mutex_file_name(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(path + ": " + mutex_error_text(errno));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return CreatedMutex{std::make_unique<FileLockMutex>(fd), false};
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return CreatedMutex{std::make_unique<FileLockMutex>(fd), true};
    const int e = errno;
    ::close(fd);
    return std::unexpected(path + ": " + mutex_error_text(e));
  }
}

std::expected<OwnedMutex, MutexError> acquire_named_mutex(std::string_view name,
                                                          std::chrono::milliseconds timeout) {
  auto dir = posix::runtime_directory();
  if (!dir) return std::unexpected(MutexError{MutexError::Step::create, dir.error()});
  const std::string path = *dir + "/" + mutex_file_name(name, "owner-");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(
        MutexError{MutexError::Step::create, path + ": " + mutex_error_text(errno)});
  }
  // Polled rather than a blocking flock, which no timeout bounds; a killed holder's lock goes
  // with its last descriptor, which is the abandoned case.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return OwnedMutex{std::make_unique<FileLockMutex>(fd)};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(MutexError{MutexError::Step::wait, path + ": " + mutex_error_text(e)});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return OwnedMutex{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace pivora::platform
