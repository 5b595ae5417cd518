#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "pivora/platform/files.h"

namespace pivora::platform {

std::error_code flush_file_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return {errno, std::generic_category()};
  if (::fsync(::fileno(file)) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code flush_directory_to_disk(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  if (::fsync(fd) != 0) result = {errno, std::generic_category()};
  ::close(fd);
  return result;
}

std::error_code remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::expected<std::filesystem::path, std::error_code> make_unique_directory(
    const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp draws the six characters from ASCII letters and digits and creates the directory
  // with mode 0700, retrying while a name is taken.
  std::string pattern = (parent / prefix).string() + "XXXXXX";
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
  const mode_t mode = owner_executable ? 0744 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(std::error_code(e, std::generic_category()));
  }
  return file;
}

std::expected<std::string, std::error_code> final_path_nt(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::error_code ec;
  const auto resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  ::close(fd);
  if (ec) return std::unexpected(ec);
  std::string out = "\\Device";
  for (const char c : resolved.string()) out.push_back(c == '/' ? '\\' : c);
  return out;
}

}  // namespace pivora::platform
