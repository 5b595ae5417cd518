#include "platform/posix/runtime_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pivora::platform::posix {
namespace {

std::expected<void, std::string> private_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(path + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(path + ": not a private directory of this user");
  }
  return {};
}

}  // namespace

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

}  // namespace pivora::platform::posix
